// The settings program itself on a real X server, on a bus of the test's own: the platform theme it draws
// its window with, as the libraries it has mapped show.
#include <gtest/gtest.h>

#include <QDBusConnectionInterface>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "support/PrivateBus.h"
#include "support/TestSupport.h"

namespace pm::settings {
namespace {

bool hasMapped(const QProcess& process, const QByteArray& library) {
  QFile maps(QStringLiteral("/proc/%1/maps").arg(process.processId()));
  return maps.open(QIODevice::ReadOnly) && maps.readAll().contains(library);
}

// On a window manager of its own, where Qt would pick no theme, the program takes Qt's GTK theme by its
// own command line; a theme the user names there is the one loaded.
TEST(SettingsProgramOnX11, TheProgramTakesQtsGtkThemeUnlessTheUserNamedOneOnItsCommandLine) {
  ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "runs under xvfb-run";
  const struct {
    QStringList arguments;
    bool gtks;
  } cases[] = {
      {{}, true},
      {{QStringLiteral("-platformtheme"), QStringLiteral("gnome")}, false},
      {{QStringLiteral("--platformtheme"), QStringLiteral("gnome")}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
    QTemporaryDir home;
    test::PrivateBus bus;
    QDBusConnection watcher = bus.connect();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("openbox"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("PARCELMOOR_TEST_SUITE"), QString());
    for (const char* variable : {"QT_QPA_PLATFORMTHEME", "GTK_THEME", "DESKTOP_SESSION", "KDE_FULL_SESSION"})
      environment.remove(QString::fromLatin1(variable));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    program.start(QStringLiteral(PM_SETTINGS_PROGRAM), c.arguments);
    ASSERT_TRUE(program.waitForStarted(5000));
    // Its application, and with it the platform theme, is made before it takes its name on the bus.
    ASSERT_TRUE(test::runUntil([&] {
      return watcher.interface()
          ->isServiceRegistered(QStringLiteral("com.wrenfold.ParcelmoorSettings"))
          .value();
    })) << "the program serves on its bus";
    ASSERT_TRUE(hasMapped(program, "libQt6Gui")) << "the program's map could not be read";
    EXPECT_EQ(hasMapped(program, "libqgtk3"), c.gtks);
    program.kill();
    program.waitForFinished(3000);
  }
}

}  // namespace
}  // namespace pm::settings
