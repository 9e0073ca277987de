#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QList>
#include <QObject>

namespace pm::test {

// The desktop's settings portal as far as the appearance goes: it owns the portal's name on `bus`, answers
// reads of "org.freedesktop.appearance" "color-scheme" (0 no preference, 1 dark, 2 light) as the portal
// does, the value wrapped in a second variant, and tells a change with the portal's signal. It gives the
// name up when destroyed. A portal slow to answer is played by holding the reads and answering them later.
class SettingsPortalStandIn final : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

 public:
  // Throws std::runtime_error when the name is taken or the bus refuses.
  SettingsPortalStandIn(QDBusConnection bus, uint colorScheme);
  ~SettingsPortalStandIn() override;

  void setColorScheme(uint colorScheme);

  // From now on a read waits, unanswered, until one of the two below answers it.
  void holdReads() { holding_ = true; }
  int heldReads() const { return int(held_.size()); }
  // Answers the held reads with `colorScheme`, whatever the setting is by then.
  void answerHeldReads(uint colorScheme);
  // Answers the held reads with an error, as a portal that fails to read the setting does.
  void refuseHeldReads();

 public Q_SLOTS:
  QDBusVariant Read(const QString& group, const QString& key);

 Q_SIGNALS:
  void SettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

 private:
  QDBusConnection bus_;
  uint colorScheme_;
  bool holding_ = false;
  QList<QDBusMessage> held_;
};

}  // namespace pm::test
