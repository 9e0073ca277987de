/*
 * Shows desktop notifications through org.freedesktop.Notifications and reports whether a
 * notification server is there. DBusNotifier builds each method call, awaits it through callDBus
 * with callTimeout_, and turns any message other than a reply into error text. MemoryNotifier
 * records every request and answers with the failure and settings it was given.
 */
#include "Notifier.h"

#include <QDBusMessage>
#include <QVariantMap>

#include "DBusCall.h"
#include "Log.h"

namespace pm {

namespace {

const QString kNotificationsService = QStringLiteral("org.freedesktop.Notifications");
const QString kNotificationsPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kNotificationsInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kApplicationName = QStringLiteral("Parcelmoor");
// Let the server decide how long a notification stays.
constexpr int kServerDefaultExpiry = -1;
// The sound theme's event for a message that came in; without a hint the server plays nothing.
const QString kSoundHint = QStringLiteral("sound-name");
const QString kDefaultSound = QStringLiteral("message-new-instant");

QDBusMessage notificationsCall(const QString& method) {
  return QDBusMessage::createMethodCall(kNotificationsService, kNotificationsPath, kNotificationsInterface,
                                        method);
}

// Prefers the readable message and falls back to the error's name when the message is empty.
QString errorText(const QDBusMessage& reply) {
  return reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
}

}  // namespace

DBusNotifier::DBusNotifier(QDBusConnection connection, std::chrono::milliseconds callTimeout)
    : connection_(std::move(connection)), callTimeout_(callTimeout) {}

QCoro::Task<std::optional<QString>> DBusNotifier::add(NotificationRequest request) {
  QDBusMessage call = notificationsCall(QStringLiteral("Notify"));
  const QVariantMap hints{{kSoundHint, kDefaultSound}};
  // Notify's arguments in order: application name, replaces-id 0 for a new notification, no icon,
  // summary, body, no actions, hints, expiry.
  call << kApplicationName << 0u << QString() << request.title << request.body << QStringList() << hints
       << kServerDefaultExpiry;
  const QDBusMessage reply = co_await callDBus(connection_, call, callTimeout_);
  if (reply.type() != QDBusMessage::ReplyMessage) co_return errorText(reply);
  // The reply's first argument is the server's id for the notification, logged only.
  qCDebug(lcNotifications) << "Notification" << request.identifier << "shown as"
                           << reply.arguments().value(0).toUInt();
  co_return std::nullopt;
}

QCoro::Task<NotificationPermission> DBusNotifier::settings() {
  QDBusMessage call = notificationsCall(QStringLiteral("GetServerInformation"));
  const QDBusMessage reply = co_await callDBus(connection_, call, callTimeout_);
  if (reply.type() != QDBusMessage::ReplyMessage) {
    qCDebug(lcNotifications) << "No notification server answers:" << errorText(reply);
    co_return NotificationPermission{NotificationAuthorization::notDetermined, NotificationAlertStyle::none};
  }
  // Only the fact that a server answers is used; the information it returns is not read.
  co_return NotificationPermission{NotificationAuthorization::authorized, NotificationAlertStyle::banner};
}

QCoro::Task<std::optional<QString>> MemoryNotifier::add(NotificationRequest request) {
  requests_.append(std::move(request));
  // A copy: co_return would move out of the member and the next call would report no failure.
  std::optional<QString> failure = failure_;
  co_return failure;
}

QCoro::Task<NotificationPermission> MemoryNotifier::settings() {
  // Copied for the same reason as in add(), so the member keeps its value for later calls.
  NotificationPermission settings = settings_;
  co_return settings;
}

}  // namespace pm
