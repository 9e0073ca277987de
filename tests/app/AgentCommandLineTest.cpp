#include <QTextStream>

#include <gtest/gtest.h>

#include "app/AgentCommandLine.h"
#include "platform/BundleInfo.h"
#include "platform/VersionText.h"

namespace pm {
namespace {

struct CommandLineRow {
  QStringList arguments;
  std::optional<int> exitCode;  // nothing: the agent starts
  QString fault;                // the one line on standard error after a wrong argument
};

// The usage asked for is the answer (standard output). A wrong argument is answered with its one line and
// where the usage is, on standard error: the whole usage after a typo would bury the line that matters.
TEST(AgentCommandLine, HelpPrintsTheUsageAWrongArgumentItsOneLineAndLinksStartTheAgent) {
  const QList<CommandLineRow> rows{
      {{}, std::nullopt, {}},
      {{QStringLiteral("parcelmoor://oauth/?state=s&code=c")}, std::nullopt, {}},
      {{QStringLiteral("PARCELMOOR://settings")}, std::nullopt, {}},
      // A mistyped command or a file name is no link: the agent would start and ignore it.
      {{QStringLiteral("sned"), QStringLiteral("beach.png")},
       2,
       QStringLiteral("\"sned\" is neither a command nor a parcelmoor:// link.")},
      {{QStringLiteral("parcelmoor://settings"), QStringLiteral("/home/me/beach.png")},
       2,
       QStringLiteral("\"/home/me/beach.png\" is neither a command nor a parcelmoor:// link.")},
      {{QStringLiteral("--"), QStringLiteral("-not-an-option")},
       2,
       QStringLiteral("\"-not-an-option\" is neither a command nor a parcelmoor:// link.")},
      {{QStringLiteral("--help")}, 0, {}},
      {{QStringLiteral("-h")}, 0, {}},
      {{QStringLiteral("parcelmoor://x"), QStringLiteral("--help")}, 0, {}},
      {{QStringLiteral("-help")}, 0, {}},
      // Unknown options as they were typed, in the words `Parcelmoor send` uses.
      {{QStringLiteral("--bogus")}, 2, QStringLiteral("Unknown option '--bogus'.")},
      {{QStringLiteral("-v")}, 2, QStringLiteral("Unknown option '-v'.")},
      {{QStringLiteral("-x")}, 2, QStringLiteral("Unknown option '-x'.")},
      {{QStringLiteral("--connection=0F8E2A4C-6B1D-4E3F-9A7C-2D5B8E1F4A6C")},
       2,
       QStringLiteral("Unknown option '--connection'.")},
      // Qt's own options, which the application object takes, as a session manager or a user passes them.
      {{QStringLiteral("-session"), QStringLiteral("10d5c3a1b2e4f6000171234560000000010_1765400000_123456")},
       std::nullopt,
       {}},
      {{QStringLiteral("--session=10d5c3a1"), QStringLiteral("parcelmoor://x")}, std::nullopt, {}},
      {{QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("-display"), QStringLiteral(":0"),
        QStringLiteral("-style=Fusion"), QStringLiteral("-reverse")},
       std::nullopt,
       {}},
      {{QStringLiteral("-session")}, 2, QStringLiteral("Missing value after '-session'.")},
      {{QStringLiteral("-session"), QStringLiteral("s1"), QStringLiteral("--bogus")},
       2,
       QStringLiteral("Unknown option '--bogus'.")},
  };
  for (const CommandLineRow& row : rows) {
    const std::string label = row.arguments.join(QLatin1Char(' ')).toStdString();
    QString shown;
    QString said;
    QTextStream out(&shown);
    QTextStream err(&said);
    EXPECT_EQ(handleAgentCommandLine(row.arguments, out, err), row.exitCode) << label;
    if (!row.exitCode) {
      EXPECT_TRUE(said.isEmpty()) << label << ": " << said.toStdString();
      EXPECT_TRUE(shown.isEmpty()) << label;
    } else if (*row.exitCode == 0) {
      EXPECT_TRUE(said.isEmpty()) << label << ": " << said.toStdString();
      EXPECT_TRUE(shown.startsWith(QLatin1String("Usage: Parcelmoor [--help] [--version] [LINK...]\n"))) << label;
      EXPECT_TRUE(
          shown.contains(QLatin1String("Usage: Parcelmoor send [--connection <NAME or UUID>] [--] PATH...")))
          << label;
      EXPECT_TRUE(shown.endsWith(QLatin1Char('\n') + programVersionLine() + QLatin1Char('\n'))) << label;
    } else {
      EXPECT_TRUE(shown.isEmpty()) << label;
      EXPECT_EQ(said, QStringLiteral("Parcelmoor: ") + row.fault + QStringLiteral("\nTry 'Parcelmoor --help'.\n"))
          << label;
    }
  }
}

// --version answers with the version the settings program's Advanced page shows, also beside links, and
// nothing starts.
TEST(AgentCommandLine, VersionPrintsTheVersionOfTheAdvancedPage) {
  const QString line = QStringLiteral("Parcelmoor ") + versionText(BundleInfo::compiledIn());
  EXPECT_EQ(programVersionLine(), line);
  EXPECT_FALSE(line.contains(QChar(u'\u2014'))) << line.toStdString();
  const QStringList rows[] = {
      {QStringLiteral("--version")},
      {QStringLiteral("-version")},
      {QStringLiteral("parcelmoor://settings"), QStringLiteral("--version")},
  };
  for (const QStringList& arguments : rows) {
    const std::string label = arguments.join(QLatin1Char(' ')).toStdString();
    QString shown;
    QString said;
    QTextStream out(&shown);
    QTextStream err(&said);
    EXPECT_EQ(handleAgentCommandLine(arguments, out, err), std::optional<int>(0)) << label;
    EXPECT_EQ(shown, line + QLatin1Char('\n')) << label;
    EXPECT_TRUE(said.isEmpty()) << label << ": " << said.toStdString();
  }
}

}  // namespace
}  // namespace pm
