#include <gtest/gtest.h>

#include <memory>

#include "platform/ColorSchemePortal.h"
#include "platform/DesktopColorScheme.h"
#include "platform/GtkSettingsFile.h"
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
      // Dark themes whose names do not say so, beside light ones of the same families.
      {"Nordic-darker", true}, {"Nordic-bluish-accent", true}, {"Nordic-Polar", false},
      {"Nordic-Polar-standard-buttons", false}, {"Flat-Remix-GTK-Blue-Darkest", true},
      {"Flat-Remix-GTK-Blue-Darkest-Solid", true}, {"Mint-Y-Darker", false}, {"Sweet", true},
      {"Juno", true}, {"Ant-Dracula", true}, {"Plata-Noir", true}, {"BlackMATE", true},
      {"Plata", false}, {"Ant", false}, {"Sweetness", false},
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

// The portal tells each change with its signal; the answer to a read sent before that change, late or
// failed (a time-out ends the read as a failure does), is older and leaves the change in place.
TEST(ColorSchemePortal, AReadAnsweredAfterAChangeWasToldKeepsTheChange) {
  const struct {
    const char* answer;
    std::optional<uint> scheme;
    // The next change, which the portal tells after its answer, and so arrives after it.
    uint next;
  } cases[] = {
      {"failed", std::nullopt, kPrefersLight},
      {"light, as before the change", kPrefersLight, kNoPreference},
  };
  for (const auto& c : cases) {
    // A bus of each case's own: no word of the previous case's portal reaches this one.
    test::PrivateBus bus;
    test::SettingsPortalStandIn portal(bus.connect(), kPrefersLight);
    portal.holdReads();
    ColorSchemePortal scheme(bus.connect());
    QList<std::optional<bool>> seen;
    QObject::connect(&scheme, &ColorSchemePortal::changed, &scheme, [&] { seen << scheme.prefersDark(); });
    ASSERT_TRUE(test::runUntil([&] { return portal.heldReads() == 1; })) << c.answer;
    portal.setColorScheme(kPrefersDark);
    ASSERT_TRUE(test::runUntil([&] { return scheme.prefersDark() == std::optional<bool>(true); }))
        << c.answer;

    if (c.scheme) {
      portal.answerHeldReads(*c.scheme);
    } else {
      portal.refuseHeldReads();
    }
    portal.setColorScheme(c.next);
    const std::optional<bool> next = c.next == kNoPreference ? std::nullopt : std::optional<bool>(false);
    ASSERT_TRUE(test::runUntil([&] { return scheme.prefersDark() == next; })) << c.answer;
    EXPECT_EQ(seen, (QList<std::optional<bool>>{true, next})) << c.answer;
  }
}

// Without the desktop's settings manager (no X display here) the portal alone decides, and where it has no
// choice the desktop counts as light.
TEST_F(ColorSchemePortalTest, TheDesktopIsDarkAsThePortalSaysAndElseLight) {
  test::SettingsPortalStandIn portal(portalSide, kPrefersDark);
  ColorSchemePortal source(agentSide);
  DesktopColorScheme scheme(&source, nullptr, nullptr);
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

// The user's choice in the portal comes before GTK's settings file, which decides where the user made none.
TEST_F(ColorSchemePortalTest, ThePortalsChoiceComesBeforeGtksSettingsFile) {
  const test::TempRoot root;
  root.write(QStringLiteral("config/gtk-3.0/settings.ini"), "[Settings]\ngtk-theme-name=Adwaita-dark\n");
  GtkSettingsFile file(root.file(QStringLiteral("config")));
  test::SettingsPortalStandIn portal(portalSide, kPrefersLight);
  ColorSchemePortal source(agentSide);
  ASSERT_TRUE(test::runUntil([&] { return source.prefersDark() == std::optional<bool>(false); }));
  DesktopColorScheme scheme(&source, nullptr, &file);
  EXPECT_FALSE(scheme.isDark()) << "the portal says light";
  portal.setColorScheme(kNoPreference);
  ASSERT_TRUE(test::runUntil([&] { return scheme.isDark(); })) << "no choice: the file's dark theme";
  portal.setColorScheme(kPrefersLight);
  ASSERT_TRUE(test::runUntil([&] { return !scheme.isDark(); }));
}

}  // namespace
}  // namespace pm
