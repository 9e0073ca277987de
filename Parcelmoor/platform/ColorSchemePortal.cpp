#include "platform/ColorSchemePortal.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>

namespace pm {

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString kColorSchemeKey = QStringLiteral("color-scheme");

// A portal that does not answer leaves the choice to the desktop's other settings.
constexpr int kReadTimeoutMs = 5000;

// The setting's values: 0 the user chose neither, 1 prefers dark, 2 prefers light. Older portals answer a
// read with the value wrapped in one more variant.
std::optional<bool> preference(QVariant value) {
  while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
    value = value.value<QDBusVariant>().variant();
  bool ok = false;
  const uint scheme = value.toUInt(&ok);
  if (!ok) return std::nullopt;
  if (scheme == 1) return true;
  if (scheme == 2) return false;
  return std::nullopt;
}

}  // namespace

ColorSchemePortal::ColorSchemePortal(QDBusConnection bus, QObject* parent)
    : QObject(parent),
      bus_(std::move(bus)),
      watcher_(
          new QDBusServiceWatcher(kPortalService, bus_, QDBusServiceWatcher::WatchForOwnerChange, this)) {
  if (!bus_.isConnected()) return;
  // The signal's value arrives as a variant, which the bus hands to a slot only once the type is known.
  qRegisterMetaType<QDBusVariant>();
  bus_.connect(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("SettingChanged"), this,
               SLOT(settingChanged(QString, QString, QDBusVariant)));
  // A portal that starts after the agent, or starts again, is read anew; one that goes takes its choice.
  connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
          [this](const QString&, const QString&, const QString& owner) {
            if (owner.isEmpty()) {
              ++news_;
              take(std::nullopt);
            } else {
              read();
            }
          });
  read();
}

void ColorSchemePortal::read() {
  QDBusMessage message =
      QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("Read"));
  message << kAppearanceGroup << kColorSchemeKey;
  message.setAutoStartService(false);
  // Answered on the event loop, which a local portal does before the first bar is drawn; the agent's
  // start waits for nothing. The portal tells every change after the read with its signal, so an answer
  // (or a time-out) that comes after such news, or after a later read, is older than what is known.
  const quint64 sent = ++news_;
  auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(message, kReadTimeoutMs), this);
  connect(pending, &QDBusPendingCallWatcher::finished, this, [this, sent](QDBusPendingCallWatcher* call) {
    call->deleteLater();
    if (sent != news_) return;
    const QDBusPendingReply<QDBusVariant> reply = *call;
    take(reply.isValid() ? preference(reply.argumentAt(0)) : std::nullopt);
  });
}

void ColorSchemePortal::settingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
  if (group != kAppearanceGroup || key != kColorSchemeKey) return;
  ++news_;
  take(preference(value.variant()));
}

void ColorSchemePortal::take(std::optional<bool> prefersDark) {
  if (prefersDark == prefersDark_) return;
  prefersDark_ = prefersDark;
  Q_EMIT changed();
}

}  // namespace pm
