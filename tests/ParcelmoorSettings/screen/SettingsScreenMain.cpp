// The settings windows on a desktop of their own: an X server (run under xvfb-run) with a wallpaper, a
// window manager, a compositing manager and a settings manager that switches the desktop's theme, the way
// a user meets them. The text density comes from PM_SCREEN_DPI (Xft.dpi), put before Qt reads it.
#include <QApplication>
#include <QStyle>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "DesktopGround.h"
#include "platform/Async.h"
#include "platform/DesktopPalette.h"
#include "support/PrivateBus.h"
#include "views/SettingsStyle.h"

int main(int argc, char** argv) {
  // A session bus of these windows' own: a settings portal's stand-in put on the tests' shared bus would
  // turn the agents and windows of tests running meanwhile dark, and two such stand-ins fight for its name.
  const pm::test::PrivateBus bus;
  qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
  // The theme is the settings manager's, as on a desktop, not one forced on the process.
  qunsetenv("GTK_THEME");
  // The theme the settings program chooses on a desktop, not one the user chose.
  qunsetenv("QT_QPA_PLATFORMTHEME");
  std::vector<char*> qtArguments(argv, argv + argc);
  const bool followsDesktopScheme = pm::chooseDesktopTheme(qtArguments);
  const auto ground =
      std::make_unique<pm::settings::test::DesktopGround>(qEnvironmentVariableIntValue("PM_SCREEN_DPI"));
  int qtArgumentCount = int(qtArguments.size());
  qtArguments.push_back(nullptr);
  QApplication app(qtArgumentCount, qtArguments.data());
  QApplication::setApplicationDisplayName(QStringLiteral("Parcelmoor Settings"));
  // As the settings program starts.
  pm::settings::useSettingsStyle();
  const auto styles = [] { return QApplication::style()->standardPalette(); };
  if (followsDesktopScheme) {
    pm::followDesktopColorScheme(styles);
  } else {
    pm::followDesktopPalette(styles);
  }
  ::testing::InitGoogleTest(&qtArgumentCount, qtArguments.data());
  const int status = RUN_ALL_TESTS();
  pm::finishWorkerPools();
  return status;
}
