#include <gtest/gtest.h>

#include "AgentProgramFixture.h"

namespace pm::test {
namespace {

using StartupLibraries = AgentProgramFixture;

// libcurl (with its TLS, LDAP and SSH libraries) and libcanberra (with its codecs) are loaded with the
// first transfer and the first sound, not while the agent starts.
TEST_F(StartupLibraries, AStartedAgentHasNotLoadedTheLibrariesOfTransfersAndSounds) {
  ASSERT_NO_FATAL_FAILURE(startService(QStringLiteral("ada@example.com")));
  ASSERT_NO_FATAL_FAILURE(startAgent());
  // Its start-up sequence has run to its last step.
  ASSERT_TRUE(runUntil([&] { return agent->log().contains(QLatin1String("start-up: daily session check")); }))
      << agent->log().toStdString();
  ASSERT_TRUE(agent->hasMapped("libQt6Core")) << "the map of the agent could not be read";
  EXPECT_FALSE(agent->hasMapped("libcurl"));
  EXPECT_FALSE(agent->hasMapped("libcanberra"));
}

}  // namespace
}  // namespace pm::test
