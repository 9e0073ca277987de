#pragma once

#include <QString>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "HeldSleeps.h"
#include "SyncMachine.h"
#include "SyncTestAccount.h"
#include "support/FakeServiceSync.h"
#include "support/LogCapture.h"
#include "support/TestSupport.h"

namespace pm {

// Where the service keeps the account's sealed copy of the synced settings.
inline const QString kCopy = QStringLiteral("sync/uploaders");
// Where the settings program leaves a typed pairing code for the agent.
inline const QString kPendingCode = QStringLiteral("pendingSyncCode");

namespace test {

// Computers of the user's around one fake service, with the coordinator's flows driven as the user would:
// turning sync on, offering a code, typing it on another computer.
class SyncCoordinatorFixture : public ::testing::Test {
 protected:
  std::unique_ptr<SyncMachine> machine(SyncCoordinator::Timings timings = SyncMachine::fastTimings(),
                                       bool unreachable = false, const QString& account = kAccount) {
    return std::make_unique<SyncMachine>(service, service.createSession(account, true), clock, timings,
                                         unreachable);
  }
  // A machine on the manual clock whose waits end only when `sleeps` releases them.
  std::unique_ptr<SyncMachine> heldMachine(const QString& account = kAccount) {
    SyncCoordinator::Timings timings = SyncMachine::fastTimings();
    timings.sleep = sleeps.sleep();
    return std::make_unique<SyncMachine>(service, service.createSession(account, true), manual, timings);
  }
  static bool reaches(const SyncMachine& m, const SyncState& state) {
    return eventually([&] { return m.state() == state; });
  }
  static bool idle(const SyncMachine& m) {
    return eventually([&] { return m.coordinator.isIdle(); });
  }
  // Turns sync on in `m` from scratch and waits until it is on.
  QString turnOnFromScratch(SyncMachine& m) {
    m.coordinator.turnOn();
    if (!reaches(m, SyncState::on())) throw std::runtime_error("sync did not come on");
    return *m.syncKey();
  }
  void offerFrom(SyncMachine& m) {
    const QString key = *m.syncKey();
    m.coordinator.startFlow([&m, key] { return m.coordinator.offer(key); });
  }
  // The code `m` shows once its offer is open.
  QString shownCode(const SyncMachine& m) {
    if (!eventually([&] { return m.state().kind() == SyncState::Case::offering; }))
      throw std::runtime_error("no offer shown");
    return m.state().code();
  }
  void typeCode(SyncMachine& m, const QString& typed) {
    m.defaults.set(kPendingCode, typed);
    m.coordinator.submitPendingCode();
  }
  // Opens a pairing from `offering`'s account, lets `joining` answer the typed code and hands it `key`.
  void handOver(SyncMachine& offering, SyncMachine& joining, const QString& key) {
    const QString code = QStringLiteral("7K2MXQ");
    const QByteArray salt = SyncPairing::makeSalt();
    finish(offering.pairing.open(salt));
    typeCode(joining, code);
    std::optional<QByteArray> publicKey;
    if (!eventually(
            [&] { return (publicKey = finish(offering.pairing.fetchAnswer(code, salt))).has_value(); }))
      throw std::runtime_error("no answer to the pairing");
    finish(offering.pairing.handOver(key, *publicKey, code));
  }

  SystemClock clock;
  ManualClock manual;
  HeldSleeps sleeps;
  FakeService service;
  FakeServiceSync sync{service};
  LogCapture log;
};

}  // namespace test
}  // namespace pm
