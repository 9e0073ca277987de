/*
 * Copies HOME and whichever XDG folder variables are set in this process into the session bus's
 * activation environment, so services the bus later starts on demand use the same folders. Without
 * a connected bus it does nothing; the call waits at most five seconds and its reply is ignored.
 */
#include "BusActivationEnvironment.h"

#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusMessage>
#include <QMap>

namespace pm::test {

void shareHomeWithBusActivatedServices() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  // The bus takes the environment as a string-to-string dictionary, so the map's type must be
  // registered before it can be sent.
  qDBusRegisterMetaType<QMap<QString, QString>>();
  QMap<QString, QString> environment;
  for (const char* name : {"HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR",
                           "XDG_STATE_HOME"}) {
    if (qEnvironmentVariableIsSet(name)) environment.insert(QString::fromLatin1(name), qEnvironmentVariable(name));
  }
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("UpdateActivationEnvironment"));
  call << QVariant::fromValue(environment);
  bus.call(call, QDBus::Block, 5000);
}

}  // namespace pm::test
