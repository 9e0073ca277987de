#include <gtest/gtest.h>

#include <memory>

#include "platform/ColorSchemePortal.h"
#include "platform/DesktopColorScheme.h"
#include "support/PrivateBus.h"
#include "support/SettingsPortalStandIn.h"
#include "support/TestSupport.h"

namespace pm {
namespace {

constexpr uint kNoPreference = 0;
constexpr uint kPrefersDark = 1;
constexpr uint kPrefersLight = 2;

TEST(DarkThemeName, TellsDarkThemesByTheirNames) {
  const struct {
    const char* name;
    bool dark;
  } cases[] = {
      {"Adwaita", false},       {"Adwaita-dark", true}, {"Adwaita:dark", true}, {"Yaru-blue-dark", true},
      {"Arc-Dark-solid", true}, {"Arc-Darker", false},  {"Breeze-Dark", true},  {"HighContrastInverse", true},
      {"HighContrast", false},  {"Nordic", true},       {"Darkroom", false},    {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isDarkThemeName(QString::fromLatin1(c.name)), c.dark) << c.name;
}

class ColorSchemePortalTest : public ::testing::Test {
 protected:
  test::PrivateBus bus;
  QDBusConnection portalSide = bus.connect();
  QDBusConnection agentSide = bus.connect();
};

TEST_F(ColorSchemePortalTest, ReadsTheChoiceAtStartAndFollowsEachChange) {
  test::SettingsPortalStandIn portal(portalSide, kPrefersDark);
  ColorSchemePortal scheme(agentSide);
  ASSERT_TRUE(test::runUntil([&] { return scheme.prefersDark() == std::optional<bool>(true); }));

  int changes = 0;
  QObject::connect(&scheme, &ColorSchemePortal::changed, &scheme, [&] { ++changes; });
  portal.setColorScheme(kPrefersLight);
  ASSERT_TRUE(test::runUntil([&] { return scheme.prefersDark() == std::optional<bool>(false); }));
  portal.setColorScheme(kNoPreference);
  ASSERT_TRUE(test::runUntil([&] { return !scheme.prefersDark().has_value(); }));
  portal.setColorScheme(kPrefersDark);
  ASSERT_TRUE(test::runUntil([&] { return scheme.prefersDark() == std::optional<bool>(true); }));
  EXPECT_EQ(changes, 3);
}

TEST_F(ColorSchemePortalTest, APortalThatStartsLaterIsReadAndOneThatGoesTakesItsChoiceAlong) {
  ColorSchemePortal scheme(agentSide);
  EXPECT_FALSE(scheme.prefersDark().has_value()) << "no portal runs";
  auto portal = std::make_unique<test::SettingsPortalStandIn>(portalSide, kPrefersDark);
  ASSERT_TRUE(test::runUntil([&] { return scheme.prefersDark() == std::optional<bool>(true); }));
  portal.reset();
  ASSERT_TRUE(test::runUntil([&] { return !scheme.prefersDark().has_value(); }));
}

// Without the desktop's settings manager (no X display here) the portal alone decides, and where it has no
// choice the desktop counts as light.
TEST_F(ColorSchemePortalTest, TheDesktopIsDarkAsThePortalSaysAndElseLight) {
  test::SettingsPortalStandIn portal(portalSide, kPrefersDark);
  ColorSchemePortal source(agentSide);
  DesktopColorScheme scheme(&source, nullptr);
  ASSERT_TRUE(test::runUntil([&] { return scheme.isDark(); }));
  QList<bool> switches;
  QObject::connect(&scheme, &DesktopColorScheme::darkChanged, &scheme, [&](bool dark) { switches << dark; });
  portal.setColorScheme(kNoPreference);
  ASSERT_TRUE(test::runUntil([&] { return !scheme.isDark(); }));
  portal.setColorScheme(kPrefersLight);
  portal.setColorScheme(kPrefersDark);
  ASSERT_TRUE(test::runUntil([&] { return scheme.isDark(); }));
  EXPECT_EQ(switches, (QList<bool>{false, true})) << "a change between two light answers is no switch";
}

}  // namespace
}  // namespace pm
