#include <gtest/gtest.h>

#include "AgentProgramFixture.h"
#include "platform/VersionText.h"

namespace pm::test {
namespace {

class CommandLineProgram : public AgentProgramFixture {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(startService()); }
};

// Asked from a terminal without a desktop, the program answers and ends; no agent starts. The usage asked
// for is the answer, on standard output (so `Parcelmoor --help | less` works). A wrong argument (a
// mistyped command, an unknown option, a file, another scheme, a send of nothing) is answered on standard
// error with its one line, in one wording for both command lines, and where the usage is.
TEST_F(CommandLineProgram, HelpPrintsTheUsageAndAWrongArgumentItsOneLineAndNoAgentStarts) {
  const QString tryAgentHelp = QStringLiteral("Try 'Parcelmoor --help'.\n");
  const QString trySendHelp = QStringLiteral("Try 'Parcelmoor send --help'.\n");
  const struct {
    QStringList arguments;
    int exitCode;
    const char* usage;  // how the usage asked for begins, on standard output
    QString errors;     // all of standard error
  } rows[] = {
      {{QStringLiteral("--help")}, 0, "Usage: Parcelmoor [--help] [--version] [LINK...]\n", {}},
      {{QStringLiteral("send"), QStringLiteral("--help")}, 0, "Usage: Parcelmoor send [--connection", {}},
      {{QStringLiteral("sned"), QStringLiteral("x.png")},
       2,
       nullptr,
       QStringLiteral("Parcelmoor: \"sned\" is neither a command nor a parcelmoor:// link.\n") + tryAgentHelp},
      {{QStringLiteral("https://example.com/"), QStringLiteral("/etc/passwd")},
       2,
       nullptr,
       QStringLiteral("Parcelmoor: \"https://example.com/\" is neither a command nor a parcelmoor:// link.\n") +
           tryAgentHelp},
      {{QStringLiteral("--bogus")}, 2, nullptr, QStringLiteral("Parcelmoor: Unknown option '--bogus'.\n") + tryAgentHelp},
      {{QStringLiteral("-session"), QStringLiteral("s1"), QStringLiteral("--bogus")},
       2,
       nullptr,
       QStringLiteral("Parcelmoor: Unknown option '--bogus'.\n") + tryAgentHelp},
      {{QStringLiteral("send"), QStringLiteral("--bogus"), QStringLiteral("/tmp")},
       2,
       nullptr,
       QStringLiteral("Parcelmoor send: Unknown option '--bogus'.\n") + trySendHelp},
      {{QStringLiteral("send")},
       2,
       nullptr,
       QStringLiteral("Parcelmoor send: No files or folders to send.\n") + trySendHelp},
  };
  for (const auto& row : rows) {
    const AgentProcess::Finished finished = agent->launch(row.arguments, true);
    const std::string label = row.arguments.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(finished.exitCode, row.exitCode) << label << ": " << finished.errors.toStdString();
    EXPECT_EQ(finished.errors, row.errors) << label;
    if (row.usage) {
      EXPECT_TRUE(finished.output.startsWith(QLatin1String(row.usage))) << label << ": " << finished.output.toStdString();
      EXPECT_TRUE(finished.output.endsWith(QLatin1Char('\n') + programVersionLine() + QLatin1Char('\n'))) << label;
    } else {
      EXPECT_TRUE(finished.output.isEmpty()) << label << ": " << finished.output.toStdString();
    }
    EXPECT_FALSE(AgentProcess::nameIsOwned()) << label;
  }
}

// The installed program names its version as the settings program's Advanced page shows it, the
// project's version with the build number, also when asked as `send --version`, and the usage of `send`
// ends with the same line.
TEST_F(CommandLineProgram, VersionIsTheProjectsAndSendsHelpSaysIt) {
  const QString line = programVersionLine();
  EXPECT_TRUE(line.startsWith(QStringLiteral("Parcelmoor " PM_PROJECT_VERSION " ("))) << line.toStdString();
  const QStringList asked[] = {{QStringLiteral("--version")}, {QStringLiteral("send"), QStringLiteral("--version")}};
  for (const QStringList& arguments : asked) {
    const AgentProcess::Finished version = agent->launch(arguments, true);
    const std::string label = arguments.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(version.exitCode, 0) << label << ": " << version.errors.toStdString();
    EXPECT_EQ(version.output, line + QLatin1Char('\n')) << label;
    EXPECT_TRUE(version.errors.isEmpty()) << label << ": " << version.errors.toStdString();
  }
  const AgentProcess::Finished help = agent->launch({QStringLiteral("send"), QStringLiteral("--help")}, true);
  EXPECT_EQ(help.exitCode, 0) << help.errors.toStdString();
  EXPECT_TRUE(help.output.endsWith(QLatin1Char('\n') + line + QLatin1Char('\n'))) << help.output.toStdString();
  EXPECT_FALSE(AgentProcess::nameIsOwned());
}

// A session manager restoring a login starts its programs with Qt's own -session option; the platform
// options come from users and scripts. The application object takes them and the agent runs.
TEST_F(CommandLineProgram, QtsOwnOptionsStartTheAgent) {
  const QStringList rows[] = {
      {QStringLiteral("-session"), QStringLiteral("10d5c3a1b2e4f6000171234560000000010_1765400000_123456")},
      {QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("--reverse")},
  };
  for (const QStringList& arguments : rows) {
    const std::string label = arguments.join(QLatin1Char(' ')).toStdString();
    ASSERT_NO_FATAL_FAILURE(startAgent(arguments)) << label;
    agent->stop();
    EXPECT_FALSE(agent->log().contains(QLatin1String("Unknown option"))) << label;
  }
}

}  // namespace
}  // namespace pm::test
