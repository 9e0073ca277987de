#include "AgentCommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include "platform/SingleInstance.h"
#include "platform/VersionText.h"
#include "send/ArgumentError.h"
#include "send/SendCommand.h"

namespace pm {

namespace {

QString commandLineText(const char* text) {
  return QCoreApplication::translate("AgentCommandLine", text);
}

QString usage() {
  return commandLineText(
             "Usage: Parcelmoor [--help] [--version] [LINK...]\n"
             "Starts the Parcelmoor agent, which uploads the files dropped on its bar or sent to it and "
             "hands "
             "back\n"
             "share links. A second start hands its parcelmoor:// links to the agent that runs, or opens "
             "the\n"
             "settings when it has none.\n"
             "\n"
             "Options:\n"
             "  -h, --help  Show this help and exit.\n"
             "  --version   Show the version and exit.\n"
             "\n") +
         sendCommandUsage();
}

// The options QApplication takes out of the command line itself, with one or two dashes; those of the
// X11 platform too, whichever platform runs, since a session restored on another desktop passes them on.
void addQtOptions(QCommandLineParser& parser) {
  static constexpr const char* kWithValue[] = {
      "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon",
      "qwindowtitle", "session", "display", "geometry", "title", "icon", "name", "style", "stylesheet",
      "qmljsdebugger", "dialogs", "fontengine"};
  static constexpr const char* kFlags[] = {"reverse", "widgetcount", "testability", "nograb", "dograb", "sync"};
  for (const char* name : kWithValue) {
    QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(option);
  }
  for (const char* name : kFlags) {
    QCommandLineOption option(QString::fromLatin1(name));
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(option);
  }
}

// The fault of a command line the parser refused, worded as `Parcelmoor send` words it: an unknown option
// as it was typed, dashes and all (the parser keeps only its name).
QString faultOf(const QCommandLineParser& parser, const QStringList& arguments) {
  const QStringList unknown = parser.unknownOptionNames();
  if (unknown.isEmpty()) return parser.errorText();
  for (const QString& argument : arguments) {
    if (argument == QLatin1String("--")) break;
    const QString name = argument.section(QLatin1Char('='), 0, 0);
    const qsizetype dashes = name.startsWith(QLatin1String("--")) ? 2 : 1;
    if (name.size() > dashes && name.startsWith(QLatin1Char('-')) && name.mid(dashes) == unknown.first())
      return argumentError::unknownOption(name);
  }
  return argumentError::unknownOption(QStringLiteral("--") + unknown.first());
}

}  // namespace

std::optional<int> handleAgentCommandLine(const QStringList& arguments, QTextStream& out, QTextStream& err) {
  QCommandLineParser parser;
  // "-help" is the word help, not the letters h, e, l and p; "-session" is Qt's option, not seven letters.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
  parser.addOption(help);
  const QCommandLineOption version(QStringLiteral("version"));
  parser.addOption(version);
  addQtOptions(parser);
  parser.addPositionalArgument(QStringLiteral("links"), QString(), QStringLiteral("[LINK...]"));
  // The parser skips the first entry as the program's name.
  const QString command = QStringLiteral("Parcelmoor");
  if (!parser.parse(QStringList{command} + arguments))
    return argumentError::report(err, command, faultOf(parser, arguments));
  if (parser.isSet(help)) {
    out << usage() << Qt::flush;
    return 0;
  }
  if (parser.isSet(version)) {
    out << programVersionLine() << '\n' << Qt::flush;
    return 0;
  }
  // A mistyped command ("sned") or a file name would otherwise start the agent and be ignored by it.
  for (const QString& argument : parser.positionalArguments()) {
    if (SingleInstance::schemeUrls({argument}).isEmpty())
      return argumentError::report(
          err, command, commandLineText("\"%1\" is neither a command nor a parcelmoor:// link.").arg(argument));
  }
  return std::nullopt;
}

}  // namespace pm
