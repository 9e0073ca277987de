/*
 * Exports itself at the portal's object path, slots and signals both, and claims the portal's
 * name; if the name is refused, it unregisters the object again before throwing. Reads arrive
 * through QDBusContext. While reads are held, each read's message is kept and answered later,
 * either with a value or with an error.
 */
#include "SettingsPortalStandIn.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>

#include <stdexcept>
#include <utility>

namespace pm::test {

namespace {

const QString kPortalName = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kColorScheme = QStringLiteral("color-scheme");

// The value as the portal answers a read: wrapped in a second variant.
QDBusVariant readAnswer(uint colorScheme) {
  return QDBusVariant(QVariant::fromValue(QDBusVariant(colorScheme)));
}

}  // namespace

SettingsPortalStandIn::SettingsPortalStandIn(QDBusConnection bus, uint colorScheme)
    : bus_(std::move(bus)), colorScheme_(colorScheme) {
  qRegisterMetaType<QDBusVariant>();
  if (!bus_.registerObject(kPortalPath, this,
                           QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals))
    throw std::runtime_error("the bus refused the settings portal's object");
  if (!bus_.registerService(kPortalName)) {
    bus_.unregisterObject(kPortalPath);
    throw std::runtime_error("another settings portal holds its name on the bus");
  }
}

SettingsPortalStandIn::~SettingsPortalStandIn() {
  bus_.unregisterService(kPortalName);
  bus_.unregisterObject(kPortalPath);
}

void SettingsPortalStandIn::setColorScheme(uint colorScheme) {
  colorScheme_ = colorScheme;
  // The signal carries the value in one variant, unlike the answer to a read, which readAnswer
  // wraps twice.
  Q_EMIT SettingChanged(kAppearance, kColorScheme, QDBusVariant(colorScheme_));
}

QDBusVariant SettingsPortalStandIn::Read(const QString& group, const QString& key) {
  // Any other group or key gets an empty variant, not an error.
  if (group != kAppearance || key != kColorScheme) return QDBusVariant(QVariant());
  if (holding_) {
    // With a delayed reply the returned value is discarded; answerHeldReads or refuseHeldReads
    // answers the kept message later.
    setDelayedReply(true);
    held_.append(message());
    return {};
  }
  return readAnswer(colorScheme_);
}

void SettingsPortalStandIn::answerHeldReads(uint colorScheme) {
  // std::exchange empties the list before any reply goes out, so each held read is answered once.
  for (const QDBusMessage& read : std::exchange(held_, {}))
    bus_.send(read.createReply(QVariant::fromValue(readAnswer(colorScheme))));
}

void SettingsPortalStandIn::refuseHeldReads() {
  for (const QDBusMessage& read : std::exchange(held_, {}))
    bus_.send(read.createErrorReply(QDBusError::Failed, QStringLiteral("The setting could not be read.")));
}

}  // namespace pm::test
