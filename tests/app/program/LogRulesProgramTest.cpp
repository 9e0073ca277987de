#include <gtest/gtest.h>

#include "AgentProgramFixture.h"

namespace pm::test {
namespace {

using LogRules = AgentProgramFixture;

// A terminal that starts the agent shows its warnings and errors, not the steps of every start; the rules
// a developer sets bring them back (the other program tests run with every line on).
TEST_F(LogRules, AUsersTerminalShowsNoStartUpSteps) {
  ASSERT_NO_FATAL_FAILURE(startService(QStringLiteral("ada@example.com")));
  agent->logAsForAUser();
  // The link is handled after the start-up sequence, which has then run to its end.
  ASSERT_NO_FATAL_FAILURE(startAgent({QStringLiteral("parcelmoor://settings")}));
  // Its start on two busy cores has taken over 30 s.
  ASSERT_TRUE(runUntil([&] { return agent->settingsProgramLaunches() == 1; }, std::chrono::seconds(90)))
      << agent->log().toStdString();
  agent->stop();
  EXPECT_FALSE(agent->log().contains(QLatin1String("start-up:"))) << agent->log().toStdString();
  EXPECT_FALSE(agent->log().contains(QLatin1String("quitting on signal"))) << "an info line, shown only when asked";
}

}  // namespace
}  // namespace pm::test
