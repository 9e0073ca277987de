#include "SendCommand.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QTextStream>
#include <QUuid>

#include <algorithm>
#include <optional>
#include <variant>

#include "core/BatchConnection.h"
#include "core/InboxBatchWriter.h"
#include "core/InboxTurn.h"
#include "core/SharedInbox.h"
#include "core/StoredConnections.h"
#include "platform/RunningProcess.h"
#include "platform/SharedDefaults.h"
#include "platform/SharedNames.h"
#include "send/AgentLaunch.h"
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
    if (argument == QLatin1String("--")) {
      optionsEnded = true;
    } else if (argument == QLatin1String("-h") || argument == QLatin1String("--help")) {
      request.help = true;
    } else if (argument == QLatin1String("--connection") ||
               argument.startsWith(QLatin1String("--connection="))) {
      if (argument.contains(QLatin1Char('='))) {
        request.connection = argument.section(QLatin1Char('='), 1);
      } else if (i + 1 < arguments.size()) {
        request.connection = arguments.at(++i);
      } else {
        return UsageError{sendText("--connection needs a connection's name or identifier.")};
      }
    } else {
      return UsageError{sendText("Unknown option: %1").arg(argument)};
    }
  }
  if (!request.help && request.paths.isEmpty()) return UsageError{sendText("No files or folders to send.")};
  return request;
}

// The bucket the running agent has open. An entry while no agent runs, or one older than the agent that
// runs, is what a crashed one left: the agent clears it as it starts, a moment after it takes its name.
std::optional<SharedInbox::OpenBucket> openBucket(const SendCommandEnvironment& environment) {
  if (!SingleInstance::isRunning(environment.connection, environment.serviceName)) return std::nullopt;
  const std::optional<QByteArray> entry =
      environment.defaults->dataValue(QString::fromLatin1(names::key::kOpenBucket));
  std::optional<SharedInbox::OpenBucket> open =
      entry ? SharedInbox::OpenBucket::fromJson(*entry) : std::nullopt;
  if (!open) return std::nullopt;
  const QDBusReply<uint> agent = environment.connection.interface()->servicePid(environment.serviceName);
  if (agent.isValid()) {
    const std::optional<QDateTime> started = processStartedAt(agent.value());
    if (started && open->startedAt < *started) return std::nullopt;
  }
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

// The connection `asked` names, or why no batch may be left for it. The agent sends a batch whose
// connection cannot take files to its first ready connection, and every batch while a bucket is open to
// that bucket's connection, both without a word: the user's choice is known only here.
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
  // An agent that starts for this batch checks the synced folder before it takes any batch: the last
  // check on record may be from before the folder went or came back, and decides both whether the chosen
  // folder can take files and where the waiting batches go.
  const bool syncedFolderCounts =
      connection.kind == UploaderConfig::Kind::icloud ||
      (!waiting.isEmpty() &&
       std::any_of(stored->configs().cbegin(), stored->configs().cend(),
                   [](const UploaderConfig& config) { return config.kind == UploaderConfig::Kind::icloud; }));
  if (syncedFolderCounts && environment.checkSyncedFolder &&
      !SingleInstance::isRunning(environment.connection, environment.serviceName))
    environment.checkSyncedFolder();
  if (const std::optional<QString> why = ConnectionChoice::cannotTakeFiles(connection, *environment.defaults))
    return sendText("%1 cannot take files now. %2").arg(ConnectionChoice::describe(connection), *why);
  if (const std::optional<QString> why =
          wouldJoinAnotherBucket(environment, connection, stored->configs(), waiting))
    return *why;
  return connection;
}

}  // namespace

QString sendCommandUsage() {
  return sendText(
      "Usage: Parcelmoor send [--connection <NAME or UUID>] [--] PATH...\n"
      "Hands files and folders to the running Parcelmoor (starting it when needed), which uploads them\n"
      "to the connection named by --connection (its name as Parcelmoor Settings shows it, or its\n"
      "identifier), or to its first ready connection. While a bucket is open, files join that bucket.\n"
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
      "  3  the files wait in the inbox for an agent that has not taken them up yet\n");
}

int runSendCommand(const QStringList& arguments, QTextStream& out, QTextStream& err,
                   const SendCommandEnvironment& environment) {
  const auto parsed = parse(arguments);
  if (const auto* wrong = std::get_if<UsageError>(&parsed)) {
    err << "Parcelmoor send: " << wrong->message << '\n' << sendCommandUsage() << Qt::flush;
    return 2;
  }
  const SendRequest& request = std::get<SendRequest>(parsed);
  if (request.help) {
    out << sendCommandUsage() << Qt::flush;
    return 0;
  }
  const auto refuse = [&err](const QStringList& reasons) {
    for (const QString& reason : reasons) err << "Parcelmoor send: " << reason << '\n';
    err << "Parcelmoor send: " << sendText("Nothing was sent.") << '\n' << Qt::flush;
    return 1;
  };
  {
    // What waits and what is open stay as checked until the batch is left beside them.
    const InboxTurn turn(environment.paths, kTurnWait);
    if (!turn.isTaken()) return refuse({sendText("Another send is still leaving its files; try again.")});
    const QList<SharedInbox::Batch> waiting = SharedInbox::waitingIn(environment.paths.inbox());
    std::optional<QUuid> connection = connectionOfWaitingBatches(waiting);
    if (request.connection) {
      const auto chosen = chosenConnection(environment, *request.connection, waiting);
      if (const auto* refusal = std::get_if<QString>(&chosen)) return refuse({*refusal});
      connection = std::get<UploaderConfig>(chosen).id;
    }
    const InboxBatchWriter::Outcome outcome =
        InboxBatchWriter(environment.paths).write(request.paths, connection);
    if (!outcome.ok()) return refuse(outcome.problems);
  }
  // Past the turn: the drain the batch set off need not wait for it.
  InboxBatchWriter(environment.paths).wake();

  // Asked by name first: a plain forward to an absent agent would only log a bus error.
  if (SingleInstance::isRunning(environment.connection, environment.serviceName)) {
    if (SingleInstance::forwardToRunning({}, environment.connection, environment.serviceName)) return 0;
    // A second agent would only find the name taken; the running one takes the batch when it next drains.
    err << "Parcelmoor send: "
        << sendText(
               "Parcelmoor is running but did not answer. The files wait in the inbox and are taken when "
               "it next looks.")
        << '\n'
        << Qt::flush;
    return kLeftWaiting;
  }
  // The agent drains the inbox as it starts. Should another start meanwhile, the single-instance
  // claim turns this one into a forwarder.
  const QString program =
      environment.agentProgram.isEmpty() ? QCoreApplication::applicationFilePath() : environment.agentProgram;
  const AgentLaunch launch =
      launchAgent(program, environment.connection, environment.serviceName, environment.agentStartWait);
  const QString waiting = sendText("The files wait in the inbox and are taken when Parcelmoor next starts.");
  switch (launch.outcome) {
    case AgentLaunch::Outcome::running:
      return 0;
    case AgentLaunch::Outcome::ended:
      err << "Parcelmoor send: "
          << (launch.said.isEmpty() ? sendText("Parcelmoor ended as it started, without saying why.")
                                    : sendText("Parcelmoor ended as it started:"))
          << '\n';
      for (const QString& line : launch.said.split(QLatin1Char('\n'))) {
        if (!line.isEmpty()) err << "  " << line << '\n';
      }
      err << "Parcelmoor send: " << waiting << '\n' << Qt::flush;
      return kLeftWaiting;
    case AgentLaunch::Outcome::notStarted:
      err << "Parcelmoor send: " << sendText("Parcelmoor could not be started (%1).").arg(program) << ' '
          << waiting << '\n'
          << Qt::flush;
      return kLeftWaiting;
    case AgentLaunch::Outcome::slow:
      err << "Parcelmoor send: "
          << sendText("Parcelmoor is still starting. The files wait in the inbox and are taken once it runs.")
          << '\n'
          << Qt::flush;
      return kLeftWaiting;
  }
  return kLeftWaiting;
}

}  // namespace pm
