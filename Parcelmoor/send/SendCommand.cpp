#include "SendCommand.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTextStream>
#include <QUuid>

#include <optional>
#include <variant>

#include "core/InboxBatchWriter.h"
#include "core/SharedInbox.h"
#include "core/StoredConnections.h"
#include "platform/SharedDefaults.h"
#include "platform/SharedNames.h"
#include "send/ConnectionChoice.h"

namespace pm {

namespace {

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

// The bucket the running agent has open. An entry while no agent runs is what a crashed one left: the next
// agent clears it before it takes any batch.
std::optional<SharedInbox::OpenBucket> openBucket(const SendCommandEnvironment& environment) {
  if (!SingleInstance::isRunning(environment.connection, environment.serviceName)) return std::nullopt;
  const std::optional<QByteArray> entry =
      environment.defaults->dataValue(QString::fromLatin1(names::key::kOpenBucket));
  return entry ? SharedInbox::OpenBucket::fromJson(*entry) : std::nullopt;
}

// The connection `asked` names, or why no batch may be left for it. The agent sends a batch whose
// connection cannot take files to its first ready connection, and every batch while a bucket is open to
// that bucket's connection, both without a word: the user's choice is known only here.
std::variant<UploaderConfig, QString> chosenConnection(const SendCommandEnvironment& environment,
                                                       const QString& asked) {
  const std::optional<StoredConnections> stored =
      environment.defaults ? StoredConnections::load(*environment.defaults) : std::nullopt;
  if (!stored)
    return sendText("The connections could not be read just now, so \"%1\" could not be checked.").arg(asked);
  auto resolved = ConnectionChoice::resolve(asked, stored->configs());
  if (const auto* refusal = std::get_if<ConnectionChoice::Refusal>(&resolved)) return refusal->message;
  const UploaderConfig& connection = std::get<UploaderConfig>(resolved);
  if (const std::optional<QString> why = ConnectionChoice::cannotTakeFiles(connection, *environment.defaults))
    return sendText("%1 cannot take files now. %2").arg(ConnectionChoice::describe(connection), *why);
  if (const std::optional<SharedInbox::OpenBucket> open = openBucket(environment);
      open && open->uploaderID != connection.id)
    return sendText(
               "Parcelmoor has a bucket of \"%1\" open, and files sent now would join it instead of going to "
               "%2. Finish that bucket first (the check-mark button on the bar), or send to \"%1\".")
        .arg(open->displayName, ConnectionChoice::describe(connection));
  return connection;
}

}  // namespace

QString sendCommandUsage() {
  return sendText(
      "Usage: Parcelmoor send [--connection <NAME or UUID>] [--] PATH...\n"
      "Hands files and folders to the running Parcelmoor (starting it when needed), which uploads them\n"
      "to the connection named by --connection (its name as Parcelmoor Settings shows it, or its\n"
      "identifier), or to its first ready connection. While a bucket is open, files join that bucket.\n");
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
  std::optional<QUuid> connection;
  if (request.connection) {
    const auto chosen = chosenConnection(environment, *request.connection);
    if (const auto* refusal = std::get_if<QString>(&chosen)) {
      err << "Parcelmoor send: " << *refusal << '\n'
          << "Parcelmoor send: " << sendText("Nothing was sent.") << '\n'
          << Qt::flush;
      return 1;
    }
    connection = std::get<UploaderConfig>(chosen).id;
  }

  const InboxBatchWriter::Outcome outcome = InboxBatchWriter(environment.paths).write(request.paths, connection);
  if (!outcome.ok()) {
    for (const QString& problem : outcome.problems) err << "Parcelmoor send: " << problem << '\n';
    err << "Parcelmoor send: " << sendText("Nothing was sent.") << '\n' << Qt::flush;
    return 1;
  }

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
    return 1;
  }
  // The agent drains the inbox as it starts. Should another start meanwhile, the single-instance
  // claim turns this one into a forwarder.
  const QString program =
      environment.agentProgram.isEmpty() ? QCoreApplication::applicationFilePath() : environment.agentProgram;
  QProcess agent;
  agent.setProgram(program);
  // The agent outlives this command, and the terminal or pipe that ran the command may be gone by the
  // time it writes (a write into a closed pipe would end it), so it gets no standard channels of ours.
  agent.setStandardInputFile(QProcess::nullDevice());
  agent.setStandardOutputFile(QProcess::nullDevice());
  agent.setStandardErrorFile(QProcess::nullDevice());
  if (!agent.startDetached()) {
    err << "Parcelmoor send: "
        << sendText(
               "The files wait in the inbox, but Parcelmoor could not be started (%1). They are taken "
               "when Parcelmoor next starts.")
               .arg(program)
        << '\n'
        << Qt::flush;
    return 1;
  }
  return 0;
}

}  // namespace pm
