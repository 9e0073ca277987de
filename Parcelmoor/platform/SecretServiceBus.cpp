#include "SecretServiceBus.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QMap>

#include <chrono>
#include <mutex>

#include "Log.h"

namespace pm {

namespace {

constexpr auto kServiceName = "org.freedesktop.secrets";
constexpr auto kServicePath = "/org/freedesktop/secrets";
constexpr auto kServiceInterface = "org.freedesktop.Secret.Service";
constexpr auto kItemInterface = "org.freedesktop.Secret.Item";
constexpr auto kSessionInterface = "org.freedesktop.Secret.Session";
constexpr auto kCollectionInterface = "org.freedesktop.Secret.Collection";
constexpr auto kDefaultCollection = "/org/freedesktop/secrets/aliases/default";

using Attributes = QMap<QString, QString>;

// A secret as the Secret Service takes it (oayays): in a plain session, the value as it is.
struct PlainSecret {
  QDBusObjectPath session;
  QByteArray parameters;
  QByteArray value;
  QString contentType;
};

QDBusArgument& operator<<(QDBusArgument& argument, const PlainSecret& secret) {
  argument.beginStructure();
  argument << secret.session << secret.parameters << secret.value << secret.contentType;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PlainSecret& secret) {
  argument.beginStructure();
  argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
  argument.endStructure();
  return argument;
}

// Short next to D-Bus's 25 s. A service that does not answer in time is not asked again through libsecret,
// whose calls may wait for it without end.
constexpr std::chrono::milliseconds kTimeout = std::chrono::seconds(5);

QDBusMessage call(const QDBusConnection& connection, const QString& path, const char* interface,
                  const char* method, const QVariantList& arguments = {}) {
  QDBusMessage message = QDBusMessage::createMethodCall(QLatin1String(kServiceName), path,
                                                        QLatin1String(interface), QLatin1String(method));
  message.setArguments(arguments);
  return connection.call(message, QDBus::Block, int(kTimeout.count()));
}

// The call's time ran out, or the bus lost the service before it answered.
bool unanswered(const QDBusMessage& reply) {
  if (reply.type() != QDBusMessage::ErrorMessage) return false;
  const QString error = reply.errorName();
  return error == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
         error == QLatin1String("org.freedesktop.DBus.Error.Timeout");
}

bool answered(const QDBusMessage& reply, int arguments) {
  return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() >= arguments;
}

// The secret of a "plain" session's (oayays) reply, or nothing when the reply is not one.
std::optional<QByteArray> plainSecret(const QVariant& argument) {
  if (!argument.canConvert<QDBusArgument>()) return std::nullopt;
  const QDBusArgument secret = argument.value<QDBusArgument>();
  if (secret.currentSignature() != QLatin1String("(oayays)")) return std::nullopt;
  QDBusObjectPath session;
  QByteArray parameters;
  QByteArray value;
  QString contentType;
  secret.beginStructure();
  secret >> session >> parameters >> value >> contentType;
  secret.endStructure();
  return value;
}

// Closes the session it was given when it goes, whatever the lookup found.
class PlainSession {
 public:
  explicit PlainSession(const QDBusConnection& connection) : connection_(connection) {
    const QDBusMessage reply =
        call(connection_, QLatin1String(kServicePath), kServiceInterface, "OpenSession",
             {QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))});
    if (answered(reply, 2)) path_ = reply.arguments().at(1).value<QDBusObjectPath>().path();
    unanswered_ = unanswered(reply);
  }
  ~PlainSession() {
    if (!path_.isEmpty()) call(connection_, path_, kSessionInterface, "Close");
  }
  PlainSession(const PlainSession&) = delete;
  PlainSession& operator=(const PlainSession&) = delete;

  bool isOpen() const { return !path_.isEmpty(); }
  // The service gave no answer in time to the opening.
  bool wasUnanswered() const { return unanswered_; }
  const QString& path() const { return path_; }

 private:
  const QDBusConnection& connection_;
  QString path_;
  bool unanswered_ = false;
};

const Keychain::Lookup kNoAnswer{Keychain::Status::Failed, {}};

void registerTypes() {
  static std::once_flag registered;
  std::call_once(registered, [] {
    qDBusRegisterMetaType<Attributes>();
    qDBusRegisterMetaType<PlainSecret>();
  });
}

}  // namespace

std::optional<Keychain::Lookup> findOnSecretServiceBus(const QString& service, const QString& account) {
  registerTypes();
  const QDBusConnection connection = QDBusConnection::sessionBus();
  if (!connection.isConnected()) return std::nullopt;
  const PlainSession session(connection);
  if (session.wasUnanswered()) return kNoAnswer;
  if (!session.isOpen()) return std::nullopt;

  const Attributes attributes{{QStringLiteral("service"), service}, {QStringLiteral("account"), account}};
  const QDBusMessage search = call(connection, QLatin1String(kServicePath), kServiceInterface, "SearchItems",
                                   {QVariant::fromValue(attributes)});
  if (unanswered(search)) return kNoAnswer;
  if (!answered(search, 2)) return std::nullopt;
  const auto unlocked = qdbus_cast<QList<QDBusObjectPath>>(search.arguments().at(0));
  const auto locked = qdbus_cast<QList<QDBusObjectPath>>(search.arguments().at(1));
  if (unlocked.isEmpty()) {
    // A locked item needs the service's unlock prompt.
    if (!locked.isEmpty()) return std::nullopt;
    return Keychain::Lookup{Keychain::Status::NotFound, {}};
  }

  const QDBusMessage secret = call(connection, unlocked.first().path(), kItemInterface, "GetSecret",
                                   {QVariant::fromValue(QDBusObjectPath(session.path()))});
  if (unanswered(secret)) return kNoAnswer;
  if (!answered(secret, 1)) return std::nullopt;
  std::optional<QByteArray> value = plainSecret(secret.arguments().at(0));
  if (!value) {
    qCDebug(lcKeychain, "the Secret Service's answer was no plain secret; asking again through libsecret");
    return std::nullopt;
  }
  return Keychain::Lookup{Keychain::Status::Found, *std::move(value)};
}

BusStore storeOnSecretServiceBus(const QString& service, const QString& account, const QString& label,
                                 const QByteArray& data) {
  registerTypes();
  const QDBusConnection connection = QDBusConnection::sessionBus();
  if (!connection.isConnected()) return BusStore::libsecretOnly;
  const PlainSession session(connection);
  if (session.wasUnanswered()) return BusStore::failed;
  if (!session.isOpen()) return BusStore::libsecretOnly;

  const Attributes attributes{{QStringLiteral("service"), service},
                              {QStringLiteral("account"), account},
                              {QStringLiteral("xdg:schema"), QLatin1String(kKeychainItemSchema)}};
  const QVariantMap properties{
      {QStringLiteral("org.freedesktop.Secret.Item.Label"), label},
      {QStringLiteral("org.freedesktop.Secret.Item.Attributes"), QVariant::fromValue(attributes)}};
  const PlainSecret secret{
      QDBusObjectPath(session.path()), {}, data, QStringLiteral("application/octet-stream")};
  const QDBusMessage reply = call(connection, QLatin1String(kDefaultCollection), kCollectionInterface,
                                  "CreateItem", {properties, QVariant::fromValue(secret), true});
  if (unanswered(reply)) return BusStore::failed;
  // A locked collection, no default one, or a service that will not take a plain secret: libsecret can
  // unlock, make the collection or negotiate a session.
  if (!answered(reply, 2)) return BusStore::libsecretOnly;
  // A prompt wanted first (to unlock, say), which only libsecret shows.
  if (reply.arguments().at(1).value<QDBusObjectPath>().path() != QLatin1String("/"))
    return BusStore::libsecretOnly;
  return BusStore::stored;
}

}  // namespace pm
