#pragma once

#include <QWidget>

#include <functional>

#include "platform/InstallOrigin.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace pm {
class BundleInfo;
class NotificationSettings;
class Signals;
}  // namespace pm

namespace pm::settings {

class AppSettings;
class FormSection;

// The preferences that belong to no connection: the agent's notification permission, the panel's edge, the
// three sounds, and the version with where updates come from. Controls write through `settings` at once;
// update checks and notification access are the agent's, so the page only asks for them by signal. No
// toggle for automatic update checks: nothing on this system acts on one (a repository's package is updated
// by the package manager as the system is set up to, a clone or a package file by whoever installs anew).
class AdvancedSettingsView final : public QWidget {
  Q_OBJECT

 public:
  // `origin` tells how this copy was installed; it may run processes, so it runs off the main thread and
  // the sentence about updates shows once it is known.
  AdvancedSettingsView(AppSettings& settings, Signals& signals, NotificationSettings& notificationSettings,
                       const BundleInfo& bundle, std::function<InstallOrigin()> origin, QWidget* parent = nullptr);

  // The line under the version: where newer versions of a copy of `origin` come from.
  void showInstallOrigin(InstallOrigin origin);

 private:
  void buildGeneral();
  void buildAppearance();
  void buildSounds();
  void buildAbout(const BundleInfo& bundle);
  QCheckBox* addToggle(FormSection* section, const QString& label, const char* objectName,
                       bool (AppSettings::*read)() const, void (AppSettings::*write)(bool),
                       void (AppSettings::*changed)());
  void showNotificationAccess();
  void showPanelEdge();

  AppSettings& settings_;
  Signals& signals_;
  NotificationSettings& notificationSettings_;

  FormSection* general_ = nullptr;
  QWidget* notificationRow_ = nullptr;
  QLabel* notificationTitle_ = nullptr;
  QLabel* notificationCaption_ = nullptr;
  QPushButton* requestNotifications_ = nullptr;
  QPushButton* openNotificationSettings_ = nullptr;
  QComboBox* panelLocation_ = nullptr;
  QLabel* updatesNote_ = nullptr;
};

}  // namespace pm::settings
