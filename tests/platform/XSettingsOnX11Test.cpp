#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QList>

#include <memory>
#include <optional>

#include "platform/XSettings.h"
#include "support/TestSupport.h"
#include "support/XSettingsManager.h"

namespace pm {
namespace {

const QByteArray kTheme = "Net/ThemeName";

// The theme names the reader held at each change it told, in order.
class ToldThemes {
 public:
  explicit ToldThemes(XSettings& settings) : settings_(settings) {
    QObject::connect(&settings, &XSettings::changed, &settings, [this] { told_ << settings_.text(kTheme); });
  }
  // Runs the event loop until the reader holds `theme`.
  bool reach(const std::optional<QByteArray>& theme) const {
    return test::runUntil([&] { return settings_.text(kTheme) == theme; });
  }
  const QList<std::optional<QByteArray>>& told() const { return told_; }

 private:
  XSettings& settings_;
  QList<std::optional<QByteArray>> told_;
};

// The desktop's settings manager is a program of its own: it may start after the agent, change a setting
// any time, go, and be replaced by another one, each of which the reader follows.
TEST(XSettingsOnX11, FollowsAManagerThatStartsLaterChangesGoesAndIsReplaced) {
  ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb")) << "runs on X (under xvfb-run)";
  XSettings settings;
  ToldThemes themes(settings);
  EXPECT_FALSE(settings.text(kTheme).has_value()) << "no manager runs yet";

  auto first = std::make_unique<test::XSettingsManager>();
  first->set(kTheme, "Adwaita");
  ASSERT_TRUE(themes.reach("Adwaita")) << "a manager that starts later is heard of";
  first->set(kTheme, "Adwaita-dark");
  ASSERT_TRUE(themes.reach("Adwaita-dark")) << "a change is followed";
  first.reset();
  ASSERT_TRUE(themes.reach(std::nullopt)) << "a manager that goes takes its settings along";

  test::XSettingsManager second;
  second.set(kTheme, "Yaru");
  ASSERT_TRUE(themes.reach("Yaru")) << "the next manager is heard of";
  // A third one takes the selection while the second still runs: from then on only its settings count.
  test::XSettingsManager third;
  third.set(kTheme, "Arc-Dark");
  ASSERT_TRUE(themes.reach("Arc-Dark"));
  second.set(kTheme, "Yaru-dark");
  third.set(kTheme, "Arc");
  ASSERT_TRUE(themes.reach("Arc"));
  EXPECT_FALSE(themes.told().contains(std::optional<QByteArray>("Yaru-dark")))
      << "the replaced manager's change is not followed";

  // A reader made while a manager runs reads its settings at once.
  XSettings later;
  ASSERT_TRUE(test::runUntil([&] { return later.text(kTheme) == std::optional<QByteArray>("Arc"); }));
}

}  // namespace
}  // namespace pm
