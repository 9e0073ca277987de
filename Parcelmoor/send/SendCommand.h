#pragma once

#include <QDBusConnection>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

#include "platform/Paths.h"
#include "platform/SingleInstance.h"

class QTextStream;

namespace pm {

class SharedDefaults;

// Where `Parcelmoor send` leaves its batch and whom it wakes. The defaults are the real ones; tests point
// them elsewhere.
struct SendCommandEnvironment {
  Paths paths = Paths::standard();
  // The agent started when none runs; empty means this very program (the agent's own binary).
  QString agentProgram;
  QDBusConnection connection = QDBusConnection::sessionBus();
  QString serviceName = QString::fromLatin1(SingleInstance::kServiceName);
  // The suite whose connections --connection must name; without it no connection is known.
  const SharedDefaults* defaults = nullptr;
  // Checks the synced folder as an agent does when it starts, recording what it finds in the suite. A send
  // runs it wherever the folder's state decides what happens (a send to it, or while other files wait);
  // without it the last check on record stands.
  std::function<void()> checkSyncedFolder;
  // How long a started agent may take to own its name before the send gives up on it.
  std::chrono::milliseconds agentStartWait{60'000};
  // How long the agent that runs, or owns its name, may take to take up a batch for a chosen connection.
  std::chrono::milliseconds batchTakenWait{60'000};
};

// How `Parcelmoor send` is used, as --help and a wrong argument print it; it ends with the program's
// version line.
QString sendCommandUsage();

// `Parcelmoor send [--connection <NAME or UUID>] [--] PATH…`: `arguments` are those after "send". Leaves
// one inbox batch of the absolute paths and the wake marker, then asks the running agent to Reopen (it
// drains the inbox) or starts the agent, detached, when none runs, and waits until it owns its name.
// Nothing is written when an argument is wrong, a path is missing, or --connection names no single stored
// connection, one that cannot take files now, or one whose files would join another connection's bucket:
// the one the running agent has open, or the one the earliest waiting batch opens. The usage asked for
// with --help, and the version line asked for with --version, go to `out`; errors go to `err`, a wrong
// argument as its one line and where the usage is (argumentError::report). Needs a
// QCoreApplication (a GUI one is not needed). Returns the process exit code: 0 sent, 1 not sent, 2 usage,
// 3 left in the inbox but taken up by no agent yet (the running one did not answer; the one started ended
// as it started, could not be started, or is still starting). A batch for a connection --connection named
// is never left so: the send answers 0 once an agent took it, and otherwise takes it back and answers 1 (as
// it does when the agent started for it took it and ended).
int runSendCommand(const QStringList& arguments, QTextStream& out, QTextStream& err,
                   const SendCommandEnvironment& environment = SendCommandEnvironment{});

}  // namespace pm
