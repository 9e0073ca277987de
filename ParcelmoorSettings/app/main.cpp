// The settings program: one window over the shared preferences, alive as long as the agent runs.
#include <QApplication>
#include <QStyle>
#include <QDBusConnection>
#include <QNetworkAccessManager>
#include <QProcessEnvironment>
#include <QTextStream>

#include <vector>

#include "app/SettingsAppDelegate.h"
#include "app/TestSeeding.h"
#include "core/ParcelmoorAPI.h"
#include "model/AppSettings.h"
#include "model/LiveConnectionChecks.h"
#include "platform/Async.h"
#include "platform/BundleInfo.h"
#include "platform/Clock.h"
#include "platform/DesktopPalette.h"
#include "platform/Keychain.h"
#include "platform/LogRules.h"
#include "platform/NotificationSettings.h"
#include "platform/Paths.h"
#include "platform/SharedDefaults.h"
#include "platform/SharedNames.h"
#include "platform/Signals.h"
#include "platform/SingleInstance.h"
#include "views/SettingsStyle.h"
#include "views/SettingsView.h"
#include "views/WindowPlacement.h"

namespace {

constexpr char kSettingsBusName[] = "com.wrenfold.ParcelmoorSettings";

// showNormal restores a minimized window before it is raised and given focus.
void bringForward(QWidget& window) {
  window.showNormal();
  window.raise();
  window.activateWindow();
}

}  // namespace

// The order matters: the display check comes before QApplication so Qt never aborts on its own,
// and the single-instance claim comes before the shared defaults open, so a second launch writes
// nothing. Objects are declared before the ones that hold references to them, so they are
// destroyed after them when main returns.
int main(int argc, char** argv) {
  pm::logWarningsOnlyUnlessAsked();
  // Qt gets this vector, in the state chooseDesktopTheme leaves it in, rather than argv itself.
  std::vector<char*> qtArguments(argv, argv + argc);
  const bool followsDesktopScheme = pm::chooseDesktopTheme(qtArguments);
  // Qt would abort with a message of its own; a window without a screen is the user's error to read.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    QTextStream(stderr) << "Parcelmoor Settings needs a graphical display and found none (neither DISPLAY "
                           "nor WAYLAND_DISPLAY is set). Open it from a desktop session.\n";
    return 1;
  }
  // The count is taken before the null terminator is appended, so the terminator sits at
  // argv[argc]. QApplication keeps references to both the count and the array, and as locals of
  // main they outlive it.
  int qtArgumentCount = int(qtArguments.size());
  qtArguments.push_back(nullptr);
  QApplication application(qtArgumentCount, qtArguments.data());
  QApplication::setApplicationName(QStringLiteral("ParcelmoorSettings"));
  QApplication::setApplicationDisplayName(QApplication::translate("main", "Parcelmoor Settings"));
  // This name lets the desktop match the window to its desktop entry.
  QGuiApplication::setDesktopFileName(QStringLiteral("com.wrenfold.ParcelmoorSettings"));
  pm::settings::useSettingsStyle();
  // Light or dark as the desktop chose, as the agent is; under a theme the user chose, that theme's.
  const auto styles = [] { return QApplication::style()->standardPalette(); };
  if (followsDesktopScheme) {
    pm::followDesktopColorScheme(styles);
  } else {
    pm::followDesktopPalette(styles);
  }

  // One settings window per session: a second launch raises the open one and ends before it writes
  // anything.
  pm::SingleInstance instance(QDBusConnection::sessionBus(), QString::fromLatin1(kSettingsBusName));
  // A second launch forwards an empty argument list; only the raise it triggers matters.
  switch (instance.claimOrForward({})) {
    case pm::SingleInstance::Launch::forwarded:
      return 0;
    case pm::SingleInstance::Launch::unanswered:
      QTextStream(stderr) << "Another Parcelmoor Settings holds its place on the session bus but does not "
                             "answer; not opening a second window.\n";
      return 1;
    case pm::SingleInstance::Launch::primary:
    case pm::SingleInstance::Launch::noBus:
      // Without a session bus the window opens with no check for another instance.
      break;
  }

  const bool testSuite = pm::settings::isTestSuite();
  const pm::Paths paths = pm::Paths::standard();
  const std::unique_ptr<pm::SharedDefaults> defaults =
      pm::openSharedDefaults(paths, QString::fromLatin1(pm::names::kBundleIdentifier));
  // The test state is seeded into the defaults before any object below reads them.
  pm::settings::seedTestState(*defaults, QProcessEnvironment::systemEnvironment(), testSuite);

  pm::DBusSignals signals;
  pm::SecretServiceKeychain keychain;
  pm::SystemClock clock;
  pm::settings::AppSettings settings(*defaults, signals, keychain, clock);
  pm::DesktopNotificationSettings notificationSettings;
  const pm::BundleInfo bundle = pm::BundleInfo::compiledIn();

  pm::settings::SettingsAppDelegate delegate(signals, {.testSuite = testSuite});
  // A terminate request from the delegate quits the event loop, so exec returns and main ends
  // normally.
  QObject::connect(&delegate, &pm::settings::SettingsAppDelegate::terminateRequested, &application,
                   &QCoreApplication::quit);

  QNetworkAccessManager network;
  pm::settings::LiveConnectionChecks checks(network, keychain, *defaults, signals, clock, bundle,
                                            pm::serviceBaseUrl());
  pm::settings::SettingsView window(settings, *defaults, signals, notificationSettings, bundle, keychain, checks);
  pm::settings::placeWindow(window, pm::settings::SettingsView::kSize);
  // When another launch is forwarded here, this window is brought forward instead of a second one
  // opening.
  QObject::connect(&instance, &pm::SingleInstance::reopenRequested, &window,
                   [&window] { bringForward(window); });

  delegate.finishLaunching(window);
  const int status = QApplication::exec();
  // The worker pools are finished after the event loop ends, while the window and settings objects
  // still exist.
  pm::finishWorkerPools();
  return status;
}
