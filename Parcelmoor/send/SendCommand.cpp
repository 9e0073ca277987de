#include "SendCommand.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <functional>
#include <optional>
#include <variant>

#include "core/BatchConnection.h"
#include "core/InboxBatchWriter.h"
#include "core/InboxTurn.h"
#include "core/SharedInbox.h"
#include "core/StoredConnections.h"
#include "platform/ProcessMark.h"
#include "platform/RunningProcess.h"
#include "platform/SharedDefaults.h"
#include "platform/SharedNames.h"
#include "platform/VersionText.h"
#include "send/AgentLaunch.h"
#include "send/ArgumentError.h"
#include "send/ConnectionChoice.h"

namespace pm {

namespace {

// The batch is in the inbox, but no agent took it up yet: it is taken when one next looks.
constexpr int kLeftWaiting = 3;

// A turn lasts a few file operations, unless another send hangs.
constexpr std::chrono::milliseconds kTurnWait{10'000};

QString sendText(const char* text) {
  return QCoreApplication::translate("SendCommand", text);
}

struct SendRequest {
  std::optional<QString> connection;  // as given: a name or an identifier
  QStringList paths;
  bool help = false;
  bool version = false;
};

struct UsageError {
  QString message;
};

std::variant<SendRequest, UsageError> parse(const QStringList& arguments) {
  SendRequest request;
  bool optionsEnded = false;
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& argument = arguments.at(i);
    if (optionsEnded || !argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-")) {
      request.paths.append(argument);
      continue;
    }
    const QString option = argument.section(QLatin1Char('='), 0, 0);
    const bool valueGiven = argument.contains(QLatin1Char('='));
    if (argument == QLatin1String("--")) {
      optionsEnded = true;
    } else if (option == QLatin1String("-h") || option == QLatin1String("--help") ||
               option == QLatin1String("--version")) {
      if (valueGiven) return UsageError{argumentError::unexpectedValue(option)};
      (option == QLatin1String("--version") ? request.version : request.help) = true;
    } else if (option == QLatin1String("--connection")) {
      if (valueGiven) {
        request.connection = argument.section(QLatin1Char('='), 1);
      } else if (i + 1 < arguments.size()) {
        request.connection = arguments.at(++i);
      } else {
        return UsageError{argumentError::missingValue(option)};
      }
    } else {
      return UsageError{argumentError::unknownOption(argument)};
    }
  }
  if (!request.help && !request.version && request.paths.isEmpty())
    return UsageError{sendText("No files or folders to send.")};
  return request;
}

// The bucket the running agent has open. An entry while no agent runs, or one another agent wrote, is what
// a crashed one left: the agent clears it as it starts, a moment after it takes its name. The entry names
// its agent by the process, which no setting of the clock changes; an earlier build's entry tells only when
// its bucket opened, and counts as stale when that was before the running agent started.
std::optional<SharedInbox::OpenBucket> openBucket(const SendCommandEnvironment& environment) {
  if (!SingleInstance::isRunning(environment.connection, environment.serviceName)) return std::nullopt;
  const std::optional<QByteArray> entry =
      environment.defaults->dataValue(QString::fromLatin1(names::key::kOpenBucket));
  std::optional<SharedInbox::OpenBucket> open =
      entry ? SharedInbox::OpenBucket::fromJson(*entry) : std::nullopt;
  if (!open) return std::nullopt;
  const QDBusReply<uint> agent = environment.connection.interface()->servicePid(environment.serviceName);
  if (!agent.isValid()) return open;
  if (!open->agent.isEmpty()) return ProcessMark::names(open->agent, agent.value()) ? open : std::nullopt;
  const std::optional<QDateTime> started = processStartedAt(agent.value());
  if (started && open->startedAt < *started) return std::nullopt;
  return open;
}

// Why files sent now to `connection` would go elsewhere: into the open bucket of another connection, or
// into the bucket the waiting batches open when the agent next takes them (every batch joins the first
// one's bucket, and batches left in one clock tick may be taken in either order).
std::optional<QString> wouldJoinAnotherBucket(const SendCommandEnvironment& environment,
                                              const UploaderConfig& connection,
                                              const QList<UploaderConfig>& connections,
                                              const QList<SharedInbox::Batch>& waiting) {
  if (const std::optional<SharedInbox::OpenBucket> open = openBucket(environment)) {
    if (open->uploaderID == connection.id) return std::nullopt;
    return sendText(
               "Parcelmoor has a bucket of \"%1\" open, and files sent now would join it instead of going to "
               "%2. Finish that bucket first (the check-mark button on the bar), or send to \"%1\".")
        .arg(open->displayName, ConnectionChoice::describe(connection));
  }
  for (const SharedInbox::Batch& batch : waiting) {
    const std::optional<UploaderConfig> goesTo =
        connectionForBatch(batch.uploaderID, connections, *environment.defaults);
    if (!goesTo || goesTo->id == connection.id) continue;
    // With no agent running, no bucket holds them yet: one opens when Parcelmoor starts and takes them up.
    const QString next = SingleInstance::isRunning(environment.connection, environment.serviceName)
                             ? sendText("Send again once that bucket is finished.")
                             : sendText("Start Parcelmoor to send them, and send again once their bucket is "
                                        "finished.");
    return sendText(
               "Files sent earlier still wait for Parcelmoor and go to %1, and files sent now would join "
               "them instead of going to %2. %3")
        .arg(ConnectionChoice::describe(*goesTo), ConnectionChoice::describe(connection), next);
  }
  return std::nullopt;
}

// A send without a choice joins what waits: it names the connection of a batch waiting before it, so the
// order the agent takes them in cannot send the earlier batch to this one's bucket.
std::optional<QUuid> connectionOfWaitingBatches(const QList<SharedInbox::Batch>& waiting) {
  for (const SharedInbox::Batch& batch : waiting) {
    if (batch.uploaderID) return batch.uploaderID;
  }
  return std::nullopt;
}

// The connection `asked` names, or why no batch may be left for it. The agent gives back a batch for a
// connection that cannot take files or while another connection's bucket is open, but the reason is best
// told before anything is left.
std::variant<UploaderConfig, QString> chosenConnection(const SendCommandEnvironment& environment,
                                                       const QString& asked,
                                                       const QList<SharedInbox::Batch>& waiting) {
  const std::optional<StoredConnections> stored =
      environment.defaults ? StoredConnections::load(*environment.defaults) : std::nullopt;
  if (!stored)
    return sendText("The connections could not be read just now, so \"%1\" could not be checked.").arg(asked);
  auto resolved = ConnectionChoice::resolve(asked, stored->configs());
  if (const auto* refusal = std::get_if<ConnectionChoice::Refusal>(&resolved)) return refusal->message;
  const UploaderConfig& connection = std::get<UploaderConfig>(resolved);
  // The last check on record may be from before the folder went or came back (a disk unmounted or
  // mounted, the folder removed or made again), and it decides both whether the chosen folder can take
  // files and where the waiting batches go. It is one look at one folder, so it is made again here, with
  // or without an agent running: the agent's drain reads the answer it records.
  const bool syncedFolderCounts =
      connection.kind == UploaderConfig::Kind::icloud ||
      (!waiting.isEmpty() &&
       std::any_of(stored->configs().cbegin(), stored->configs().cend(),
                   [](const UploaderConfig& config) { return config.kind == UploaderConfig::Kind::icloud; }));
  if (syncedFolderCounts && environment.checkSyncedFolder) environment.checkSyncedFolder();
  if (const std::optional<QString> why =
          ConnectionChoice::refusedBeforeSending(connection, *environment.defaults))
    return sendText("%1 cannot take files now. %2").arg(ConnectionChoice::describe(connection), *why);
  if (const std::optional<QString> why =
          wouldJoinAnotherBucket(environment, connection, stored->configs(), waiting))
    return *why;
  return connection;
}

// What became of a batch this send left for a chosen connection, as far as the inbox tells.
struct Fate {
  enum class Kind { waiting, taken, refused } kind;
  QString why;  // the agent's reason, for a batch it gave back
};

Fate fateOf(const Paths& paths, const SharedInbox::Batch& batch) {
  if (QFileInfo::exists(batch.file)) return {Fate::Kind::waiting, {}};
  // The agent leaves its reason before it deletes a batch it gives back, so it is there by now.
  if (std::optional<QString> why = SharedInbox::takeRefusal(paths.inbox(), batch.id))
    return {Fate::Kind::refused, *why};
  return {Fate::Kind::taken, {}};
}

// What became of the batch once an agent took or gave it back, or `wait` passed.
Fate fateWithin(const Paths& paths, const SharedInbox::Batch& batch, std::chrono::milliseconds wait) {
  const QDeadlineTimer deadline(wait);
  while (QFileInfo::exists(batch.file) && !deadline.hasExpired()) QThread::msleep(25);
  return fateOf(paths, batch);
}

// Takes back a batch this send left, unless an agent took or gave it back first. Only one of the two can
// delete the file, so no turn on the inbox is needed, and another send that holds the turn cannot keep
// this batch waiting. It stays only when the file cannot be deleted at all.
std::variant<std::monostate, Fate> takeBack(const Paths& paths, const SharedInbox::Batch& batch) {
  if (QFile::remove(batch.file)) return std::monostate{};
  return fateOf(paths, batch);
}

}  // namespace

QString sendCommandUsage() {
  return sendText(
      "Usage: Parcelmoor send [--connection <NAME or UUID>] [--] PATH...\n"
      "Hands files and folders to the running Parcelmoor (starting it when needed), which uploads them\n"
      "to the connection named by --connection (its name as Parcelmoor Settings shows it, or its\n"
      "identifier), or to its first ready connection. While a bucket is open, files join that bucket.\n"
      "Files for a named connection go there or nowhere: when no Parcelmoor takes them up, none are sent,\n"
      "and when it finds the connection unable to take them after all, it gives them back and says why.\n"
      "\n"
      "Nothing is sent when a path does not exist or is no regular file or folder; when --connection\n"
      "names no connection, or several; when it names one that cannot take files now (the own service\n"
      "before you sign in, the synced folder while it is switched off, a drive without its account); or\n"
      "when the files would join another connection's bucket: the one open, or the one that files sent\n"
      "earlier open once Parcelmoor takes them up.\n"
      "\n"
      "Exit status:\n"
      "  0  the files were handed over\n"
      "  1  nothing was sent\n"
      "  2  wrong arguments\n"
      "  3  the files wait in the inbox for an agent that has not taken them up yet\n"
      "\n") + programVersionLine() + QLatin1Char('\n');
}

int runSendCommand(const QStringList& arguments, QTextStream& out, QTextStream& err,
                   const SendCommandEnvironment& environment) {
  const auto parsed = parse(arguments);
  if (const auto* wrong = std::get_if<UsageError>(&parsed))
    return argumentError::report(err, QStringLiteral("Parcelmoor send"), wrong->message);
  const SendRequest& request = std::get<SendRequest>(parsed);
  if (request.help) {
    out << sendCommandUsage() << Qt::flush;
    return 0;
  }
  if (request.version) {
    out << programVersionLine() << '\n' << Qt::flush;
    return 0;
  }
  const auto refuse = [&err](const QStringList& reasons) {
    for (const QString& reason : reasons) err << "Parcelmoor send: " << reason << '\n';
    err << "Parcelmoor send: " << sendText("Nothing was sent.") << '\n' << Qt::flush;
    return 1;
  };
  std::optional<UploaderConfig> chosen;
  SharedInbox::Batch left;
  {
    // What waits and what is open stay as checked until the batch is left beside them.
    const InboxTurn turn(environment.paths, kTurnWait);
    if (!turn.isTaken()) return refuse({sendText("Another send is still leaving its files; try again.")});
    const QList<SharedInbox::Batch> waiting = SharedInbox::waitingIn(environment.paths.inbox());
    std::optional<QUuid> connection = connectionOfWaitingBatches(waiting);
    if (request.connection) {
      const auto resolved = chosenConnection(environment, *request.connection, waiting);
      if (const auto* refusal = std::get_if<QString>(&resolved)) return refuse({*refusal});
      chosen = std::get<UploaderConfig>(resolved);
      connection = chosen->id;
    }
    const InboxBatchWriter::Outcome outcome =
        InboxBatchWriter(environment.paths).write(request.paths, connection, chosen.has_value());
    if (!outcome.ok()) return refuse(outcome.problems);
    left = *outcome.batch;
  }
  // Past the turn: the drain the batch set off need not wait for it.
  InboxBatchWriter(environment.paths).wake();

  // No agent took the batch up: `why` says so, `waits` what becomes of the batch, on the same line or on a
  // line of its own. A batch of no choice waits for the next agent. One for a chosen connection goes there
  // or nowhere, and the agent never carries it elsewhere; but an agent that takes it later, when the
  // connection might no longer take files, could only give it back with nobody waiting to hear it. The send
  // takes it back, unless a drain took it or gave it back meanwhile.
  const auto notTakenUp = [&](const QString& why, const QString& waits, bool waitsOnItsOwnLine,
                              bool agentEnded) {
    if (chosen) {
      const auto back = takeBack(environment.paths, left);
      if (std::holds_alternative<std::monostate>(back))
        return refuse({why, sendText("Files sent to %1 do not wait in the inbox: it might no longer take "
                                     "files by the time Parcelmoor takes them.")
                                .arg(ConnectionChoice::describe(*chosen))});
      const Fate& fate = std::get<Fate>(back);
      switch (fate.kind) {
        case Fate::Kind::refused:
          return refuse({fate.why});
        case Fate::Kind::taken:
          if (!agentEnded) return 0;
          err << "Parcelmoor send: " << why << "\nParcelmoor send: "
              << sendText("It took the files before it ended, so some or all of them may not have been sent.")
              << '\n'
              << Qt::flush;
          return 1;
        case Fate::Kind::waiting:
          break;
      }
    }
    err << "Parcelmoor send: " << why << (waitsOnItsOwnLine ? "\nParcelmoor send: " : " ") << waits << '\n'
        << Qt::flush;
    return kLeftWaiting;
  };

  // An agent runs and was told. A batch of no choice is handed over; one for a chosen connection only once
  // the agent took it, since an agent that ends before its drain would leave it for the next one, and one
  // whose connection can no longer take files is given back.
  const auto handedOver = [&] {
    if (!chosen) return 0;
    const Fate fate = fateWithin(environment.paths, left, environment.batchTakenWait);
    if (fate.kind == Fate::Kind::taken) return 0;
    if (fate.kind == Fate::Kind::refused) return refuse({fate.why});
    return notTakenUp(sendText("Parcelmoor did not take the files up within %1 s.")
                          .arg(std::chrono::duration_cast<std::chrono::seconds>(environment.batchTakenWait).count()),
                      sendText("The files wait in the inbox and are taken when it next looks."), false, false);
  };

  // Asked by name first: a plain forward to an absent agent would only log a bus error.
  if (SingleInstance::isRunning(environment.connection, environment.serviceName)) {
    if (SingleInstance::forwardToRunning({}, environment.connection, environment.serviceName))
      return handedOver();
    // A second agent would only find the name taken; the running one takes the batch when it next drains.
    return notTakenUp(sendText("Parcelmoor is running but did not answer."),
                      sendText("The files wait in the inbox and are taken when it next looks."), false, false);
  }
  // The agent drains the inbox as it starts. Should another start meanwhile, the single-instance
  // claim turns this one into a forwarder.
  const QString program =
      environment.agentProgram.isEmpty() ? QCoreApplication::applicationFilePath() : environment.agentProgram;
  // Without a session bus only the batch tells whether the agent started took it up.
  const std::function<bool()> takenUp = [&] { return !QFileInfo::exists(left.file); };
  const AgentLaunch launch = launchAgent(program, environment.connection, environment.serviceName,
                                         environment.agentStartWait, chosen ? takenUp : nullptr);
  const QString waiting = sendText("The files wait in the inbox and are taken when Parcelmoor next starts.");
  switch (launch.outcome) {
    case AgentLaunch::Outcome::running:
      return handedOver();
    case AgentLaunch::Outcome::ended: {
      QString why = launch.said.isEmpty() ? sendText("Parcelmoor ended as it started, without saying why.")
                                          : sendText("Parcelmoor ended as it started:");
      for (const QString& line : launch.said.split(QLatin1Char('\n'))) {
        if (!line.isEmpty()) why += QStringLiteral("\n  ") + line;
      }
      return notTakenUp(why, waiting, true, true);
    }
    case AgentLaunch::Outcome::notStarted:
      return notTakenUp(sendText("Parcelmoor could not be started (%1).").arg(program), waiting, false, false);
    case AgentLaunch::Outcome::slow:
      return notTakenUp(sendText("Parcelmoor is still starting."),
                        sendText("The files wait in the inbox and are taken once it runs."), false, false);
  }
  return kLeftWaiting;
}

}  // namespace pm
