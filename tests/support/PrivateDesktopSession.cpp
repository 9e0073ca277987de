/*
 * Builds a desktop session under `root`. It starts a private dbus-daemon the way PrivateBus does
 * and connects to it. It then starts a gnome-keyring-daemon whose environment points at that bus
 * and whose home and data folders lie under `root`. The constructor returns only once the keyring
 * holds the Secret Service name on the private bus, so a test can store and load secrets through
 * the helper program straight away. Signals go out with dbus-send to the same address, and the
 * destructor drops the connection before stopping the keyring and then the bus.
 */
#include "PrivateDesktopSession.h"

#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QUuid>

#include <stdexcept>

#include "platform/SingleInstance.h"
#include "support/PrivateBus.h"

namespace pm::test {

PrivateDesktopSession::PrivateDesktopSession(const QString& root) : root_(root) {
  QDir().mkpath(root_ + QLatin1String("/data/keyrings"));
  bus_.start(QStringLiteral("dbus-daemon"), privateBusDaemonArguments());
  if (!bus_.waitForStarted(5000)) throw std::runtime_error("dbus-daemon did not start");
  while (!bus_.canReadLine()) {
    if (!bus_.waitForReadyRead(5000)) throw std::runtime_error("dbus-daemon printed no address");
  }
  address_ = QString::fromUtf8(bus_.readLine()).trimmed();
  connection_ = QDBusConnection::connectToBus(
      address_, QStringLiteral("session-") + QUuid::createUuid().toString(QUuid::Id128));

  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  // DBUS_SESSION_BUS_ADDRESS is set first, so the keyring registers on the private bus and not on
  // the machine's.
  addTo(environment);
  environment.insert(QStringLiteral("HOME"), root_);
  environment.insert(QStringLiteral("XDG_DATA_HOME"), root_ + QLatin1String("/data"));
  environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), root_);
  keyring_.setProcessEnvironment(environment);
  keyring_.setStandardOutputFile(QProcess::nullDevice());
  keyring_.setStandardErrorFile(root_ + QLatin1String("/keyring.log"));
  keyring_.start(
      QStringLiteral("gnome-keyring-daemon"),
      {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
  if (!keyring_.waitForStarted(5000)) throw std::runtime_error("gnome-keyring-daemon did not start");
  // With --unlock the daemon reads the password from its standard input; closing the channel ends
  // that input.
  keyring_.write("pw\n");
  keyring_.waitForBytesWritten(5000);
  keyring_.closeWriteChannel();
  QElapsedTimer timer;
  timer.start();
  // Polled every 10 ms and given up after 10 s, since the name appears only once the keyring is
  // ready.
  while (!connection_.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets"))) {
    if (timer.elapsed() > 10'000) throw std::runtime_error("the keyring never appeared on the private bus");
    QThread::msleep(10);
  }
}

PrivateDesktopSession::~PrivateDesktopSession() {
  QDBusConnection::disconnectFromBus(connection_.name());
  // The keyring goes before the bus it sits on. Each process gets three seconds after terminate,
  // then is killed and waited on again.
  for (QProcess* process : {&keyring_, &bus_}) {
    process->terminate();
    if (!process->waitForFinished(3000)) process->kill();
    process->waitForFinished(3000);
  }
}

void PrivateDesktopSession::addTo(QProcessEnvironment& environment) const {
  environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_);
}

void postAgentSignal(const QString& busAddress, const QString& fullName) {
  const int exitCode = QProcess::execute(
      QStringLiteral("dbus-send"), {QStringLiteral("--bus=") + busAddress, QStringLiteral("--type=signal"),
                                    QStringLiteral("/com/wrenfold/Parcelmoor"), fullName});
  if (exitCode != 0) throw std::runtime_error("dbus-send failed");
}

void PrivateDesktopSession::post(const QString& fullName) const {
  postAgentSignal(address_, fullName);
}

QByteArray PrivateDesktopSession::runKeychainItem(const QStringList& arguments) const {
  QProcess helper;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  addTo(environment);
  helper.setProcessEnvironment(environment);
  helper.start(QStringLiteral(PM_KEYCHAIN_ITEM_PROGRAM), arguments);
  if (!helper.waitForFinished(20'000) || helper.exitStatus() != QProcess::NormalExit)
    throw std::runtime_error("the keychain helper did not finish");
  // Exit code 2 throws, 0 returns what the helper printed, and any other code returns nothing,
  // which loadSecret turns into std::nullopt.
  if (helper.exitCode() == 2) throw std::runtime_error("the private keyring refused the item");
  return helper.exitCode() == 0 ? helper.readAllStandardOutput() : QByteArray();
}

void PrivateDesktopSession::storeSecret(const QString& service, const QString& account,
                                        const QByteArray& value) const {
  // The value is passed as base64 so any bytes survive as a command-line argument; loadSecret
  // decodes it after trimming the printed line end.
  runKeychainItem({QStringLiteral("store"), service, account, QString::fromLatin1(value.toBase64())});
}

std::optional<QByteArray> PrivateDesktopSession::loadSecret(const QString& service,
                                                            const QString& account) const {
  const QByteArray printed = runKeychainItem({QStringLiteral("load"), service, account});
  if (printed.isEmpty()) return std::nullopt;
  return QByteArray::fromBase64(printed.trimmed());
}

bool PrivateDesktopSession::agentIsServing() const {
  return SingleInstance::isRunning(connection_);
}

}  // namespace pm::test
