/*
 * Runs a dbus-daemon of its own for the object's lifetime and takes the bus address it prints as
 * its first line. The constructor throws when the daemon does not start, or when it prints nothing
 * during a five-second wait.
 */
#include "PrivateBus.h"

#include <QUuid>

#include <stdexcept>

#include "support/PrivateDesktopSession.h"

namespace pm::test {

QStringList privateBusDaemonArguments() {
  const QString testBus = qEnvironmentVariable("PARCELMOOR_TEST_BUS");
  return {testBus.isEmpty() ? QStringLiteral("--session")
                            : QStringLiteral("--config-file=%1/session.conf").arg(testBus),
          QStringLiteral("--nofork"), QStringLiteral("--print-address=1")};
}

PrivateBus::PrivateBus() {
  daemon_.start(QStringLiteral("dbus-daemon"), privateBusDaemonArguments());
  if (!daemon_.waitForStarted(5000)) throw std::runtime_error("dbus-daemon did not start");
  while (!daemon_.canReadLine()) {
    if (!daemon_.waitForReadyRead(5000)) throw std::runtime_error("dbus-daemon printed no address");
  }
  address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
}

PrivateBus::~PrivateBus() {
  daemon_.terminate();
  // The daemon gets three seconds to end after terminate, then is killed.
  if (!daemon_.waitForFinished(3000)) daemon_.kill();
}

QDBusConnection PrivateBus::connect() const {
  // connectToBus hands back any existing connection of the same name, so the random name makes
  // each call a separate connection.
  return QDBusConnection::connectToBus(address_,
                                       QStringLiteral("test-") + QUuid::createUuid().toString(QUuid::Id128));
}

void PrivateBus::postFromAnotherProcess(const QString& fullName) const {
  postAgentSignal(address_, fullName);
}

}  // namespace pm::test
