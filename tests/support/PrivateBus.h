#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace pm::test {

// The arguments that start a session bus daemon of a test's own in the foreground, printing its address:
// configured as the test session's own bus (PARCELMOOR_TEST_BUS, from scripts/test-session), which starts
// nothing of the machine's on demand, and as a plain session bus outside that session.
QStringList privateBusDaemonArguments();

// A D-Bus daemon of the test's own, so signals posted in one test never reach another test running at
// the same time on the session bus.
class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const QString& address() const { return address_; }
  // A new connection to the bus, named uniquely for this process.
  QDBusConnection connect() const;
  // Posts a signal from another process (dbus-send), the way the settings program's would arrive.
  void postFromAnotherProcess(const QString& fullName) const;

 private:
  QProcess daemon_;
  QString address_;
};

}  // namespace pm::test
