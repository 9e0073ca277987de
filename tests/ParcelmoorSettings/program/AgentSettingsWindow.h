#pragma once

#include <QAbstractButton>
#include <QDBusConnection>
#include <QDir>
#include <QNetworkAccessManager>

#include <stdexcept>
#include <string>

#include "app/SettingsAppDelegate.h"
#include "model/AppSettings.h"
#include "model/LiveConnectionChecks.h"
#include "platform/BundleInfo.h"
#include "platform/Clock.h"
#include "platform/NotificationSettings.h"
#include "platform/SharedDefaults.h"
#include "platform/Signals.h"
#include "support/AgentProcess.h"
#include "support/PrivateDesktopSession.h"
#include "support/SessionKeychain.h"
#include "support/TestSupport.h"
#include "views/AccountSettingsView.h"
#include "views/SettingsView.h"

namespace pm::settings {

// Nothing to open on a test machine.
class NoNotificationSettings final : public NotificationSettings {
 public:
  bool isAvailable() const override { return false; }
  bool open() override { return false; }
};

// The settings window beside a real agent: over the agent's suite, on its desktop session's bus and keyring,
// testing connections against `service`, made as the program makes it. It runs in this process rather than
// as its own program because the program has no way to be driven from outside; what it is made of is the
// same. launch() does what the program does once its window is made.
struct AgentSettingsWindow {
  AgentSettingsWindow(const pm::test::PrivateDesktopSession& session, const pm::test::AgentProcess& agent,
                      const QUrl& service, const QString& name)
      : busName(QLatin1String("settings-") + name),
        bus(QDBusConnection::connectToBus(session.busAddress(), busName)),
        signals(bus),
        keychain(session),
        defaults(agent.suiteFile()),
        settings(defaults, signals, keychain, clock),
        checks(network, keychain, defaults, signals, clock, bundle, service),
        window(settings, defaults, signals, notifications, bundle, keychain, checks),
        delegate(signals, {.bus = bus}) {}
  ~AgentSettingsWindow() {
    window.close();
    QDBusConnection::disconnectFromBus(busName);
  }
  AgentSettingsWindow(const AgentSettingsWindow&) = delete;
  AgentSettingsWindow& operator=(const AgentSettingsWindow&) = delete;

  void launch() { delegate.finishLaunching(window); }

  AccountSettingsView& account() const { return *window.findChild<AccountSettingsView*>(); }
  template <typename W = QWidget>
  W* find(const char* objectName) const {
    return window.findChild<W*>(QString::fromLatin1(objectName));
  }
  bool shows(const char* objectName) const {
    const QWidget* widget = find(objectName);
    return widget && widget->isVisible();
  }
  void click(const char* objectName) const {
    auto* button = find<QAbstractButton>(objectName);
    if (button == nullptr) throw std::runtime_error(std::string("no button ") + objectName);
    button->click();
  }
  // Saves `widget` as build/test-artifacts/<name>.png for a reviewer to look at.
  static void screenshot(QWidget& widget, const QString& name) {
    QDir().mkpath(pm::test::artifactsDirectory());
    widget.grab().save(QDir(pm::test::artifactsDirectory()).filePath(name + QLatin1String(".png")));
  }

  const QString busName;
  QDBusConnection bus;
  DBusSignals signals;
  pm::test::SessionKeychain keychain;
  FileSharedDefaults defaults;
  SystemClock clock;
  const BundleInfo bundle = BundleInfo::compiledIn();
  NoNotificationSettings notifications;
  QNetworkAccessManager network;
  AppSettings settings;
  LiveConnectionChecks checks;
  SettingsView window;
  SettingsAppDelegate delegate;
};

}  // namespace pm::settings
