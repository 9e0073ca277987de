#pragma once

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>

namespace pm::test {

// The desktop's settings portal as far as the appearance goes: it owns the portal's name on `bus`, answers
// reads of "org.freedesktop.appearance" "color-scheme" (0 no preference, 1 dark, 2 light) as the portal
// does, the value wrapped in a second variant, and tells a change with the portal's signal. It gives the
// name up when destroyed.
class SettingsPortalStandIn final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

 public:
  // Throws std::runtime_error when the name is taken or the bus refuses.
  SettingsPortalStandIn(QDBusConnection bus, uint colorScheme);
  ~SettingsPortalStandIn() override;

  void setColorScheme(uint colorScheme);

 public Q_SLOTS:
  QDBusVariant Read(const QString& group, const QString& key);

 Q_SIGNALS:
  void SettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

 private:
  QDBusConnection bus_;
  uint colorScheme_;
};

}  // namespace pm::test
