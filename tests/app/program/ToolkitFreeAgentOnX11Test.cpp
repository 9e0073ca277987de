#include <gtest/gtest.h>

#include "AgentProgramFixture.h"

namespace pm::test {
namespace {

using ToolkitFreeAgentOnX11 = AgentProgramFixture;

// The agent runs all day and draws every surface itself: on every desktop, GNOME's kin among them, whose
// names lead Qt to its GTK theme, it loads no second toolkit. A theme the user chose is loaded as asked.
TEST_F(ToolkitFreeAgentOnX11, OnEveryDesktopTheAgentLoadsNoToolkitUnlessTheUserChoseItsTheme) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "runs under xvfb-run";
  ASSERT_NO_FATAL_FAILURE(startService());
  const struct {
    QStringList desktop;
    bool usersGtkTheme;
    QStringList arguments;
  } cases[] = {
      {{QStringLiteral("XDG_CURRENT_DESKTOP=GNOME")}, false, {}},
      {{QStringLiteral("XDG_CURRENT_DESKTOP=ubuntu:GNOME")}, false, {}},
      {{QStringLiteral("XDG_CURRENT_DESKTOP=XFCE")}, false, {}},
      // Where XDG_CURRENT_DESKTOP is missing, Qt names the desktop by the older variables.
      {{QStringLiteral("DESKTOP_SESSION=gnome")}, false, {}},
      {{QStringLiteral("XDG_CURRENT_DESKTOP=openbox")}, false, {}},
      {{QStringLiteral("XDG_CURRENT_DESKTOP=GNOME")}, true, {}},
      {{QStringLiteral("XDG_CURRENT_DESKTOP=openbox")},
       false,
       {QStringLiteral("-platformtheme"), QStringLiteral("gtk3")}},
  };
  int run = 0;
  for (const auto& c : cases) {
    const bool chosen = c.usersGtkTheme || !c.arguments.isEmpty();
    const std::string label = (c.desktop.join(QLatin1Char(' ')) +
                               (c.usersGtkTheme ? QStringLiteral(" QT_QPA_PLATFORMTHEME=gtk3") : QString()) +
                               QLatin1Char(' ') + c.arguments.join(QLatin1Char(' ')))
                                  .toStdString();
    SCOPED_TRACE(label);
    agent = std::make_unique<AgentProcess>(root.file(QStringLiteral("agent-%1").arg(run++)), service->url());
    agent->showOnDisplay();
    agent->followDesktopSettings(c.desktop);
    if (c.usersGtkTheme) agent->useDesktopTheme(QStringLiteral("Adwaita"));
    ASSERT_NO_FATAL_FAILURE(startAgent(c.arguments));
    // Qt has chosen its platform theme by the time the agent serves on the bus.
    ASSERT_TRUE(agent->hasMapped("libQt6Gui")) << "the agent's map could not be read";
    EXPECT_EQ(agent->hasMapped("libqgtk3"), chosen);
    EXPECT_EQ(agent->hasMapped("libgtk-3"), chosen);
    agent->stop();
  }
}

}  // namespace
}  // namespace pm::test
