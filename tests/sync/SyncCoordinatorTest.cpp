/*
 * Drives the sync coordinator through what a user does with it: turning sync on and off, offering
 * a pairing code on one computer and typing it on another, pulling, debounced pushing, cancelling,
 * and the failures along the way. Each test builds one or more SyncMachines on the fixture's
 * single FakeService, so a copy one machine pushes is the copy another pulls, and checks the
 * published SyncState, the keychain's key and the requests the service logged. Tests on
 * heldMachine hold every wait until HeldSleeps releases it and move time with ManualClock, so a
 * check can land between a wait and what follows it. Tests on machine() run on the system clock
 * with fast timings and poll with eventually.
 */
#include <QElapsedTimer>
#include <QSemaphore>

#include <gtest/gtest.h>

#include "EnvelopeByHand.h"
#include "PairingsPath.h"
#include "SyncCoordinatorFixture.h"
#include "SyncKeychainService.h"
#include "SyncTestAccount.h"
#include "platform/SharedNames.h"
#include "support/TestSupport.h"

namespace pm {
namespace {

using Failure = SyncState::Failure;
using Reply = test::FakeService::Reply;
using namespace std::chrono_literals;

// Empty subclass: the suite name for TEST_F, with every helper and all shared state taken from the
// fixture.
class SyncCoordinatorTest : public test::SyncCoordinatorFixture {};

// The state is already starting right after turnOn returns. It then reaches on with a 20-character
// key and a service copy at version 1, so the first push is what created the copy.
TEST_F(SyncCoordinatorTest, TurningOnAgainstAnEmptyServiceMakesAKeyPushesAndPolls) {
  const auto a = machine();
  a->coordinator.turnOn();
  EXPECT_EQ(a->state(), SyncState::starting());
  ASSERT_TRUE(reaches(*a, SyncState::on()));
  ASSERT_TRUE(a->syncKey());
  EXPECT_EQ(a->syncKey()->size(), 20);
  EXPECT_EQ(sync.copy(kAccount)->version, 1);
  EXPECT_TRUE(a->coordinator.isPolling());
  EXPECT_TRUE(log.contains(QStringLiteral("sync started on this computer")));
}

// B finds a's copy but holds no key, so it asks for a code instead of making a key of its own,
// which could not open a's copy.
TEST_F(SyncCoordinatorTest, ACopyOnTheServiceAsksForACode) {
  const auto a = machine();
  turnOnFromScratch(*a);
  const auto b = machine();
  b->coordinator.turnOn();
  ASSERT_TRUE(reaches(*b, SyncState::enterCode()));
  EXPECT_EQ(b->syncKey(), std::nullopt);
}

// The code is typed lowercase with a hyphen after three characters: a shown "7K2MXQ" becomes
// "7k2-mxq". Joining still succeeds, so case and that hyphen are accepted.
TEST_F(SyncCoordinatorTest, AnOfferAndAJoinBringTheSecondComputerIn) {
  const auto a = machine();
  const QString key = turnOnFromScratch(*a);
  const S3Credentials keys{QStringLiteral("AKIA1"), QStringLiteral("secret")};
  const UploaderConfig added = a->addS3(QStringLiteral("photos"), keys);
  test::finish(a->syncService.push(key));

  const auto b = machine();
  offerFrom(*a);
  const QString code = shownCode(*a);
  typeCode(*b, code.left(3).toLower() + QLatin1Char('-') + code.mid(3).toLower());
  // Joining is published before submitPendingCode returns, not later from the flow.
  EXPECT_EQ(b->state(), SyncState::joining());
  ASSERT_TRUE(reaches(*b, SyncState::on()));
  ASSERT_TRUE(reaches(*a, SyncState::on()));

  EXPECT_EQ(b->syncKey(), key);
  EXPECT_EQ(b->names(), QStringList{QStringLiteral("photos")});
  EXPECT_EQ(S3Credentials::load(b->keychain, added.id), keys);
  EXPECT_TRUE(b->coordinator.isPolling());
  // The typed code is consumed, so it is not submitted a second time.
  EXPECT_FALSE(b->defaults.contains(kPendingCode));
  EXPECT_TRUE(test::eventually([&] { return !a->coordinator.hasFlow() && !b->coordinator.hasFlow(); }));
}

// Only the first character is changed. A leading '0' becomes '1' and anything else becomes '0', so
// the typed code differs from the shown one in exactly one place.
TEST_F(SyncCoordinatorTest, AWrongCodeFailsBothSides) {
  const auto a = machine();
  turnOnFromScratch(*a);
  const auto b = machine();
  offerFrom(*a);
  const QString code = shownCode(*a);
  typeCode(*b, code.front() == QLatin1Char('0') ? QStringLiteral("1") + code.mid(1)
                                                : QStringLiteral("0") + code.mid(1));
  // The offerer keeps its key (true) and removes the pairing with exactly one DELETE. The joiner
  // sees the pairing gone and fails with false and no key.
  ASSERT_TRUE(reaches(*a, SyncState::failed(Failure::mismatch, true)));
  EXPECT_EQ(service.count("DELETE", kPairings), 1);
  ASSERT_TRUE(reaches(*b, SyncState::failed(Failure::mismatch, false))) << "the pairing is gone";
  EXPECT_EQ(b->syncKey(), std::nullopt);
}

// HandOver gives b a key that does not open a's copy. B therefore seals its own "mine" connection
// under that key and writes it over the copy, which opening with otherKey confirms.
TEST_F(SyncCoordinatorTest, AJoinWhoseKeyDoesNotOpenTheCopyReplacesItWithThisComputers) {
  const auto a = machine();
  turnOnFromScratch(*a);
  const auto b = machine();
  b->addS3(QStringLiteral("mine"));
  const QString otherKey = QStringLiteral("ZZZZZZZZZZZZZZZZZZZZ");
  handOver(*a, *b, otherKey);

  ASSERT_TRUE(reaches(*b, SyncState::on()));
  EXPECT_EQ(b->syncKey(), otherKey);
  const SyncPayload stored =
      SyncStore::open(QByteArray::fromBase64(sync.copy(kAccount)->blob.toLatin1()), otherKey);
  ASSERT_EQ(stored.uploaders.size(), 1);
  EXPECT_EQ(stored.uploaders.first().config.name, QStringLiteral("mine"));
  EXPECT_TRUE(log.contains(QStringLiteral("replacing it with this computer's connections")));
}

// The copy is sealed by hand with the right key, but its contents cannot be read as settings. B
// ends refused and leaves the copy untouched: version 7 and the same blob.
TEST_F(SyncCoordinatorTest, AJoinWhoseKeyOpensACopyItCannotReadLeavesTheCopyAlone) {
  const auto a = machine();
  const QString key = turnOnFromScratch(*a);
  const QByteArray unreadable =
      test::sealByHand(R"({"uploaders":{"a":1}})", key, 1000, QByteArray(16, '\x01'), QByteArray(12, '\x02'));
  sync.setCopy(kAccount, QString::fromLatin1(unreadable.toBase64()), 7);
  const auto b = machine();
  b->addS3(QStringLiteral("mine"));
  handOver(*a, *b, key);

  ASSERT_TRUE(reaches(*b, SyncState::failed(Failure::refused, false)));
  EXPECT_EQ(sync.copy(kAccount)->version, 7);
  EXPECT_EQ(sync.copy(kAccount)->blob, QString::fromLatin1(unreadable.toBase64()));
  EXPECT_FALSE(log.contains(QStringLiteral("replacing it with this computer's connections")));
}

// B opens its own pairing, so nobody ever hands it a key. The first claim comes only after the
// first wait. The first release posts one claim and waits again. After the clock passes
// pairingDeadline, the second release posts a second claim, and only then does the join end as
// expired.
TEST_F(SyncCoordinatorTest, AJoinThatReceivesNoKeyExpires) {
  const auto b = heldMachine();
  test::finish(b->pairing.open(SyncPairing::makeSalt()));
  typeCode(*b, QStringLiteral("7K2MXQ"));
  ASSERT_TRUE(test::eventually([&] { return sleeps.waiting() == 1; }));
  EXPECT_EQ(service.count("POST", kPairingClaims), 0) << "the first claim comes a poll after the answer";

  sleeps.releaseOne();
  ASSERT_TRUE(
      test::eventually([&] { return service.count("POST", kPairingClaims) == 1 && sleeps.waiting() == 1; }));
  EXPECT_EQ(b->state(), SyncState::joining());
  manual.advance(test::SyncMachine::fastTimings().pairingDeadline);
  sleeps.releaseOne();
  ASSERT_TRUE(reaches(*b, SyncState::failed(Failure::expired, false)));
  EXPECT_EQ(service.count("POST", kPairingClaims), 2);
}

// No pairing is open on the service for this account, so the typed code has nothing to answer.
TEST_F(SyncCoordinatorTest, ACodeTypedWithoutAnOpenPairing) {
  const auto b = machine();
  typeCode(*b, QStringLiteral("7K2MXQ"));
  ASSERT_TRUE(reaches(*b, SyncState::failed(Failure::noPairing, false)));
}

// "7k-2mx" is six characters, but only five once the hyphen is dropped, so the length is judged
// without the hyphen. The code is removed with no flow, no signal and no request.
TEST_F(SyncCoordinatorTest, APendingCodeOfAnotherLengthIsDroppedSilently) {
  const auto b = machine();
  typeCode(*b, QStringLiteral("7k-2mx"));
  EXPECT_FALSE(b->defaults.contains(kPendingCode));
  EXPECT_FALSE(b->coordinator.hasFlow());
  EXPECT_TRUE(b->signals.posted().isEmpty());
  EXPECT_TRUE(service.requests().isEmpty());
}

// There are three gates. With no key, pull does nothing. With a key but a flow running, pull still
// does nothing. Once the flow ends, two quick pulls start one pull, so the copy is fetched once.
TEST_F(SyncCoordinatorTest, PullsOnlyWithAKeyWithoutAFlowAndOneAtATime) {
  const auto a = machine();
  a->coordinator.pull();
  EXPECT_FALSE(a->coordinator.isPulling());

  saveSyncKey(a->keychain, QStringLiteral("7K2MXQ9PDRT4VB8N3WHC"));
  // This flow only occupies the coordinator for 200 ms.
  a->coordinator.startFlow([]() -> QCoro::Task<> { co_await sleepFor(200ms); });
  a->coordinator.pull();
  EXPECT_FALSE(a->coordinator.isPulling());
  ASSERT_TRUE(test::eventually([&] { return !a->coordinator.hasFlow(); }));

  a->coordinator.pull();
  a->coordinator.pull();
  EXPECT_TRUE(a->coordinator.isPulling());
  ASSERT_TRUE(test::eventually([&] { return !a->coordinator.isPulling(); }));
  EXPECT_EQ(service.count("GET", kCopy), 1);
}

// Five schedulePush calls leave a single held wait and no PUT. Releasing that wait yields exactly
// one PUT, and no further PUT follows once the coordinator is idle.
TEST_F(SyncCoordinatorTest, ABurstOfChangesLeadsToOnePush) {
  const auto a = heldMachine();
  turnOnFromScratch(*a);
  service.clearLog();
  for (int change = 0; change < 5; ++change) a->coordinator.schedulePush();
  ASSERT_TRUE(test::eventually([&] { return sleeps.waiting() == 1; })) << "each change restarts the wait";
  EXPECT_EQ(service.count("PUT", kCopy), 0);
  sleeps.releaseOne();
  ASSERT_TRUE(test::eventually([&] { return service.count("PUT", kCopy) == 1; }));
  ASSERT_TRUE(idle(*a));
  EXPECT_EQ(service.count("PUT", kCopy), 1);
}

// At launch the keychain may still be connecting: starting to poll does not wait for the key, and the
// first pull follows once the key has been read.
TEST_F(SyncCoordinatorTest, StartingToPollDoesNotWaitForTheKeychain) {
  // Keychain reads block on this semaphore until it is released. StartPolling must still return
  // within 10 s and report polling but not pulling. Releasing the permits lets the read finish,
  // and then exactly one pull follows.
  QSemaphore keychainAnswers;
  test::SyncMachine a(service, service.createSession(kAccount, true), manual);
  saveSyncKey(a.keychain, QStringLiteral("7K2MXQ9PDRT4VB8N3WHC"));
  a.keychain.readGate = &keychainAnswers;
  QElapsedTimer timer;
  timer.start();
  a.coordinator.startPolling();
  EXPECT_LT(timer.elapsed(), 10'000) << "the key was read on this thread";
  EXPECT_TRUE(a.coordinator.isPolling());
  EXPECT_FALSE(a.coordinator.isPulling());
  keychainAnswers.release(1000);
  ASSERT_TRUE(test::eventually([&] { return service.count("GET", kCopy) == 1; }));
  ASSERT_TRUE(test::eventually([&] { return !a.coordinator.isPulling(); }));
}

// The quiet time is counted from lastApplied. At 2900 ms after it, schedulePush schedules nothing.
// At 3100 ms after it, a push is pending and does reach the service.
TEST_F(SyncCoordinatorTest, NoPushIsScheduledWithinTheQuietTimeAfterAPull) {
  test::SyncMachine a(service, service.createSession(kAccount, true), manual);
  saveSyncKey(a.keychain, QStringLiteral("7K2MXQ9PDRT4VB8N3WHC"));
  a.coordinator.pull();
  ASSERT_TRUE(test::eventually([&] { return !a.coordinator.isPulling(); }));
  const QDateTime applied = a.coordinator.lastApplied();

  manual.set(applied.addMSecs(2900));
  a.coordinator.schedulePush();
  EXPECT_FALSE(a.coordinator.hasPendingPush());

  manual.set(applied.addMSecs(3100));
  a.coordinator.schedulePush();
  EXPECT_TRUE(a.coordinator.hasPendingPush());
  ASSERT_TRUE(test::eventually([&] { return service.count("PUT", kCopy) == 1; }));
}

// Turning off while the push still waits cancels it: no PUT is made. The key is deleted, polling
// stops and the account's pairing is deleted once. The service's copy is left at version 1.
TEST_F(SyncCoordinatorTest, TurningOffDuringThePushWaitPushesNothing) {
  const auto a = machine();
  turnOnFromScratch(*a);
  service.clearLog();
  a->coordinator.schedulePush();
  a->coordinator.turnOff();
  ASSERT_TRUE(idle(*a));
  EXPECT_EQ(service.count("PUT", kCopy), 0);
  EXPECT_EQ(a->syncKey(), std::nullopt);
  EXPECT_EQ(a->state(), SyncState::off());
  EXPECT_FALSE(a->coordinator.isPolling());
  EXPECT_EQ(service.count("DELETE", kPairings), 1);
  EXPECT_EQ(sync.copy(kAccount)->version, 1) << "the service's copy stays for the other computers";
}

// The push's GET of the copy is held back 5 s, so turnOff arrives while the push is between its
// wait and its PUT. No PUT follows.
TEST_F(SyncCoordinatorTest, TurningOffStopsAPushPastItsWait) {
  const auto a = heldMachine();
  turnOnFromScratch(*a);
  service.clearLog();
  service.delayNext("GET", kCopy, 5s);
  a->coordinator.schedulePush();
  ASSERT_TRUE(test::eventually([&] { return sleeps.waiting() == 1; }));
  sleeps.releaseOne();
  ASSERT_TRUE(test::eventually([&] { return service.count("GET", kCopy) == 1; })) << "the push is under way";
  a->coordinator.turnOff();
  ASSERT_TRUE(idle(*a));
  EXPECT_EQ(service.count("PUT", kCopy), 0);
  EXPECT_EQ(a->state(), SyncState::off());
}

// The offer's deadline has passed and its closing DELETE is held back 5 s. TurnOff lands while
// that DELETE is in progress. The state must still read off once the flow has ended, so the
// expired offer does not publish its failure over off.
TEST_F(SyncCoordinatorTest, TurningOffStopsAnOfferPastItsDeadlineFromPublishing) {
  const auto a = heldMachine();
  turnOnFromScratch(*a);
  offerFrom(*a);
  shownCode(*a);
  ASSERT_TRUE(test::eventually([&] { return sleeps.waiting() == 1; }));
  manual.advance(test::SyncMachine::fastTimings().pairingDeadline);
  service.delayNext("DELETE", kPairings, 5s);
  sleeps.releaseOne();
  ASSERT_TRUE(test::eventually([&] { return service.count("DELETE", kPairings) == 1; }))
      << "the expired offer is closing its pairing";
  a->coordinator.turnOff();
  EXPECT_EQ(a->state(), SyncState::off());
  ASSERT_TRUE(idle(*a));
  EXPECT_EQ(a->state(), SyncState::off()) << "nothing is published after turning off";
}

// TurnOff deletes the key, so it is saved again before turnOn resumes with it. The second half
// reaches on through cancelPairing with a stored key, and it must start polling as well.
TEST_F(SyncCoordinatorTest, TurningOnAgainWithTheStoredKeyPollsAgain) {
  const auto a = machine();
  const QString key = turnOnFromScratch(*a);
  a->coordinator.turnOff();
  EXPECT_FALSE(a->coordinator.isPolling());
  saveSyncKey(a->keychain, key);
  a->coordinator.turnOn();
  ASSERT_TRUE(reaches(*a, SyncState::on()));
  EXPECT_TRUE(a->coordinator.isPolling());

  a->coordinator.turnOff();
  saveSyncKey(a->keychain, key);
  a->coordinator.cancelPairing();
  EXPECT_EQ(a->state(), SyncState::on());
  EXPECT_TRUE(a->coordinator.isPolling()) << "every way to \"on\" polls";
}

// A opened the pairing, and b's answer is the single PUT. Cancelling leaves b off because it never
// received a key. No DELETE is sent because the pairing is not b's to close.
TEST_F(SyncCoordinatorTest, CancellingAJoinWithoutKeyIsOffAndSendsNoDelete) {
  const auto a = machine();
  test::finish(a->pairing.open(SyncPairing::makeSalt()));
  const auto b = machine();
  typeCode(*b, QStringLiteral("7K2MXQ"));
  ASSERT_TRUE(test::eventually([&] { return service.count("PUT", kPairings) == 1; }));
  b->coordinator.cancelPairing();
  EXPECT_EQ(b->state(), SyncState::off());
  ASSERT_TRUE(idle(*b));
  EXPECT_EQ(b->state(), SyncState::off()) << "the cancelled flow publishes nothing";
  EXPECT_EQ(service.count("DELETE", kPairings), 0);
}

// The offerer keeps its key, so cancelling returns it to on. Its pairing is deleted from the
// service.
TEST_F(SyncCoordinatorTest, CancellingAnOfferIsOnAndDeletesThePairing) {
  const auto a = machine();
  turnOnFromScratch(*a);
  offerFrom(*a);
  shownCode(*a);
  a->coordinator.cancelPairing();
  EXPECT_EQ(a->state(), SyncState::on());
  ASSERT_TRUE(test::eventually([&] { return service.count("DELETE", kPairings) == 1; }));
  EXPECT_EQ(sync.pairing(kAccount), std::nullopt);
}

// On turnOn, a stored key that does not open the copy ends in mismatch with false, and the key is
// deleted. The polling path in the next test keeps the key instead.
TEST_F(SyncCoordinatorTest, AStoredKeyTheCopyRejectsIsDeleted) {
  const auto a = machine();
  turnOnFromScratch(*a);
  const auto b = machine();
  saveSyncKey(b->keychain, QStringLiteral("ZZZZZZZZZZZZZZZZZZZZ"));
  b->coordinator.turnOn();
  ASSERT_TRUE(reaches(*b, SyncState::failed(Failure::mismatch, false)));
  EXPECT_EQ(b->syncKey(), std::nullopt);
}

// On the polling path the wrong key gives keyMismatch with true. The timer stops, but the key
// stays.
TEST_F(SyncCoordinatorTest, AWrongKeyInThePolledPullStopsTheTimer) {
  const auto a = machine();
  turnOnFromScratch(*a);
  const auto b = machine();
  saveSyncKey(b->keychain, QStringLiteral("ZZZZZZZZZZZZZZZZZZZZ"));
  b->coordinator.startPolling();
  ASSERT_TRUE(reaches(*b, SyncState::failed(Failure::keyMismatch, true)));
  EXPECT_FALSE(b->coordinator.isPolling());
  EXPECT_TRUE(b->syncKey()) << "the key stays: sync is still on";
  EXPECT_TRUE(log.contains(QStringLiteral("this computer's sync key does not open the stored connections")));
}

// While this computer's key does not open the service's copy, the copy is the other computers' settings:
// neither a push that was waiting when the mismatch came to light, nor a change made after it, nor a push
// before any pull found it, stores anything over it.
TEST_F(SyncCoordinatorTest, AComputerWhoseKeyDoesNotOpenTheCopyStoresNothingOverIt) {
  const auto a = machine();
  const QString key = turnOnFromScratch(*a);
  a->addS3(QStringLiteral("theirs"));
  test::finish(a->syncService.push(key));
  // A snapshot of a's copy, to show that b's pushes leave both the version and the blob unchanged.
  const dev::SyncRecords::Copy copy = *sync.copy(kAccount);
  const QString otherKey = QStringLiteral("ZZZZZZZZZZZZZZZZZZZZ");

  for (const bool pulledFirst : {true, false}) {
    SCOPED_TRACE(pulledFirst ? "a push waiting when a pull finds the mismatch" : "a push before any pull");
    const auto b = heldMachine();
    saveSyncKey(b->keychain, otherKey);
    b->addS3(QStringLiteral("mine"));
    // The push wait starts before any pull, so in the second case nothing has yet found the
    // mismatch when the push runs.
    b->coordinator.schedulePush();
    ASSERT_TRUE(test::eventually([&] { return sleeps.waiting() == 1; }));
    if (pulledFirst) {
      b->coordinator.pull();
      ASSERT_TRUE(reaches(*b, SyncState::failed(Failure::keyMismatch, true)));
    }
    sleeps.releaseOne();
    ASSERT_TRUE(idle(*b));
    EXPECT_EQ(b->state(), SyncState::failed(Failure::keyMismatch, true));

    // A minute on passes any quiet time after a pull, so a refused push can only be refused
    // because of the mismatch.
    manual.advance(1min);
    b->coordinator.schedulePush();
    EXPECT_FALSE(b->coordinator.hasPendingPush()) << "a change made while the key does not open the copy";
    ASSERT_TRUE(idle(*b));
    EXPECT_EQ(sync.copy(kAccount)->version, copy.version);
    EXPECT_EQ(sync.copy(kAccount)->blob, copy.blob);
    EXPECT_EQ(b->syncKey(), otherKey) << "sync stays on with the key";
  }
  // A still opens the copy with its own key and reads its own connection.
  a->coordinator.pull();
  ASSERT_TRUE(test::eventually([&] { return !a->coordinator.isPulling(); }));
  EXPECT_EQ(a->state(), SyncState::on());
  EXPECT_EQ(a->names(), QStringList{QStringLiteral("theirs")});
}

// A keyMismatch is left by saving the right key and turning on again. After that, a push stores
// b's settings as version 2 over a's version 1, and a pulls them.
TEST_F(SyncCoordinatorTest, AKeyThatOpensTheCopyAgainPushesAgain) {
  const auto a = machine();
  const QString key = turnOnFromScratch(*a);
  const auto b = heldMachine();
  saveSyncKey(b->keychain, QStringLiteral("ZZZZZZZZZZZZZZZZZZZZ"));
  b->coordinator.pull();
  ASSERT_TRUE(reaches(*b, SyncState::failed(Failure::keyMismatch, true)));

  saveSyncKey(b->keychain, key);  // typed from the recovery kit
  b->coordinator.turnOn();
  ASSERT_TRUE(reaches(*b, SyncState::on()));
  // The flow from turnOn must be over before the push is scheduled, since a push needs the
  // coordinator free of flows.
  ASSERT_TRUE(test::eventually([&] { return !b->coordinator.hasFlow(); }));
  b->addS3(QStringLiteral("mine"));
  // Moves past any quiet time after turnOn's pull, so the push is scheduled.
  manual.advance(1min);
  b->coordinator.schedulePush();
  ASSERT_TRUE(test::eventually([&] { return sleeps.waiting() == 1; }));
  sleeps.releaseOne();
  ASSERT_TRUE(test::eventually([&] { return sync.copy(kAccount)->version == 2; }));
  a->coordinator.pull();
  ASSERT_TRUE(test::eventually([&] { return a->names() == QStringList{QStringLiteral("mine")}; }));
}

// A computer whose key does not open the service's copy hands that key to nobody: the joiner would replace
// the copy with its own settings under it, and every other computer would lose its connections from the
// service and fall into the same mismatch. Whether the mismatch is on record, not yet found since the
// agent started, or comes about while the code is shown, the other computers keep their copy.
TEST_F(SyncCoordinatorTest, AComputerWhoseKeyDoesNotOpenTheCopyLetsNobodyIn) {
  // Each row uses its own account, so one row's copy and pairing do not reach the next. A holds
  // theirKey, b holds ownKey and c holds no key.
  enum class Found { byAPullBefore, notYet, whileTheCodeIsShown };
  const struct {
    const char* account;
    Found found;
    bool codeShown;
  } cases[] = {
      {"pulled@example.com", Found::byAPullBefore, false},
      {"restarted@example.com", Found::notYet, false},
      {"moved@example.com", Found::whileTheCodeIsShown, true},
  };
  const QString theirKey = QStringLiteral("AAAAAAAAAAAAAAAAAAAA");
  const QString ownKey = QStringLiteral("BBBBBBBBBBBBBBBBBBBB");
  const SyncState mismatch = SyncState::failed(Failure::keyMismatch, true);
  for (const auto& row : cases) {
    const QString account = QString::fromLatin1(row.account);
    SCOPED_TRACE(row.account);
    const auto computer = [&] {
      return std::make_unique<test::SyncMachine>(service, service.createSession(account, true), clock);
    };
    const auto a = computer();
    saveSyncKey(a->keychain, theirKey);
    a->addS3(QStringLiteral("theirs"));
    const auto b = computer();
    saveSyncKey(b->keychain, ownKey);
    b->addS3(QStringLiteral("mine"));
    const auto c = computer();

    // In the code-shown row, b's push makes its key open the copy, so the offer opens a pairing. A
    // moves the copy to theirKey only after the code is shown. In the other rows a seals the copy
    // under theirKey first.
    test::finish(row.found == Found::whileTheCodeIsShown ? b->syncService.push(ownKey)
                                                         : a->syncService.replace(theirKey));
    if (row.found == Found::byAPullBefore) {
      b->coordinator.pull();
      ASSERT_TRUE(reaches(*b, mismatch));
      // The settings window came to the front: the agent says "on" for any computer with a key.
      SyncState::on().save(b->defaults, b->signals);
    }
    service.clearLog();
    offerFrom(*b);
    // Whether a code is shown at all depends on the row, so either outcome ends the wait.
    ASSERT_TRUE(test::eventually(
        [&] { return b->state().kind() == SyncState::Case::offering || b->state() == mismatch; }));
    if (b->state().kind() == SyncState::Case::offering) {
      if (row.found == Found::whileTheCodeIsShown) test::finish(a->syncService.replace(theirKey));
      typeCode(*c, b->state().code());
    }
    ASSERT_TRUE(idle(*b));
    ASSERT_TRUE(idle(*c));

    EXPECT_EQ(b->state(), mismatch);
    // A pairing is opened with a POST, and only in the code-shown row. In the other rows the offer
    // stops before opening one.
    EXPECT_EQ(service.count("POST", kPairings), row.codeShown ? 1 : 0) << "pairings opened";
    EXPECT_EQ(sync.pairing(account), std::nullopt);
    EXPECT_EQ(c->syncKey(), std::nullopt) << "the key was handed over";
    // A pulls with theirKey, and the copy must still open and hold only a's "theirs" connection.
    // Otherwise c would have replaced it.
    a->coordinator.pull();
    ASSERT_TRUE(test::eventually([&] { return !a->coordinator.isPulling(); }));
    EXPECT_NE(a->state(), mismatch) << "the other computer fell into the mismatch";
    const std::optional<QByteArray> json =
        test::openByHand(QByteArray::fromBase64(sync.copy(account)->blob.toLatin1()), theirKey);
    ASSERT_TRUE(json) << "the copy is no longer under the other computers' key";
    const std::optional<SyncPayload> copy = SyncPayload::fromJson(*json);
    ASSERT_TRUE(copy && copy->uploaders.size() == 1);
    EXPECT_EQ(copy->uploaders.first().config.name, QStringLiteral("theirs"));
  }
}

// A push made while the code is shown finds the copy moved to another key: the offer does not wait out its
// time showing a code it will not honour, but closes the pairing at once.
TEST_F(SyncCoordinatorTest, AMismatchFoundWhileTheCodeIsShownWithdrawsTheOffer) {
  // B pushes its own copy, so its offer opens normally and the first held wait is the offer's
  // poll.
  const auto b = heldMachine();
  const QString key = QStringLiteral("BBBBBBBBBBBBBBBBBBBB");
  saveSyncKey(b->keychain, key);
  test::finish(b->syncService.push(key));
  offerFrom(*b);
  shownCode(*b);
  ASSERT_TRUE(test::eventually([&] { return sleeps.waiting() == 1; }));

  const auto a = machine();
  saveSyncKey(a->keychain, QStringLiteral("AAAAAAAAAAAAAAAAAAAA"));
  // A seals the copy under its own key. From now on b's key no longer opens it.
  test::finish(a->syncService.replace(*a->syncKey()));
  b->coordinator.schedulePush();
  // Two waits are now held: the offer's poll and the push.
  ASSERT_TRUE(test::eventually([&] { return sleeps.waiting() == 2; }));
  sleeps.releaseOne();  // the offer's poll: nobody has answered yet
  ASSERT_TRUE(test::eventually([&] { return sleeps.waiting() == 2; }));
  sleeps.releaseOne();  // the push
  ASSERT_TRUE(reaches(*b, SyncState::failed(Failure::keyMismatch, true)));
  // The offer's next poll sees the mismatch the push found, and closes the pairing at once with
  // one DELETE.
  sleeps.releaseOne();
  ASSERT_TRUE(idle(*b));
  EXPECT_EQ(b->state(), SyncState::failed(Failure::keyMismatch, true));
  EXPECT_EQ(service.count("DELETE", kPairings), 1);
  EXPECT_EQ(sync.pairing(kAccount), std::nullopt);
}

// The twin: once this computer's key opens the copy again, its offer lets the other computer in as ever.
TEST_F(SyncCoordinatorTest, AnOfferWorksAgainOnceThePullOpensTheCopy) {
  // B first falls into keyMismatch, then is given the right key. One successful pull is enough for
  // its next offer to hand the key over and bring c in with a's connections.
  const auto a = machine();
  const QString key = turnOnFromScratch(*a);
  a->addS3(QStringLiteral("theirs"));
  test::finish(a->syncService.push(key));
  const auto b = machine();
  saveSyncKey(b->keychain, QStringLiteral("ZZZZZZZZZZZZZZZZZZZZ"));
  b->coordinator.pull();
  ASSERT_TRUE(reaches(*b, SyncState::failed(Failure::keyMismatch, true)));

  saveSyncKey(b->keychain, key);
  b->coordinator.pull();
  ASSERT_TRUE(test::eventually([&] { return !b->coordinator.isPulling(); }));
  const auto c = machine();
  offerFrom(*b);
  typeCode(*c, shownCode(*b));
  ASSERT_TRUE(reaches(*c, SyncState::on()));
  ASSERT_TRUE(reaches(*b, SyncState::on()));
  EXPECT_EQ(c->syncKey(), key);
  EXPECT_EQ(c->names(), QStringList{QStringLiteral("theirs")});
}

// With the service unreachable and no key, turnOn fails as network with false. With a stored key
// it fails as network with true and keeps the key.
TEST_F(SyncCoordinatorTest, AnUnreachableServiceIsANetworkFailure) {
  const auto a = machine(test::SyncMachine::fastTimings(), true);
  a->coordinator.turnOn();
  ASSERT_TRUE(reaches(*a, SyncState::failed(Failure::network, false)));

  saveSyncKey(a->keychain, QStringLiteral("7K2MXQ9PDRT4VB8N3WHC"));
  a->coordinator.turnOn();
  ASSERT_TRUE(reaches(*a, SyncState::failed(Failure::network, true)));
  EXPECT_TRUE(a->syncKey()) << "a key that may be right is kept";
}

// A scripted 500 on the copy's GET fails a resume as refused with true, and the stored key is
// kept.
TEST_F(SyncCoordinatorTest, ARefusedResumeKeepsTheKey) {
  const auto a = machine();
  saveSyncKey(a->keychain, QStringLiteral("7K2MXQ9PDRT4VB8N3WHC"));
  service.script("GET", kCopy, Reply::error(500, QStringLiteral("INTERNAL"), QStringLiteral("Try later.")));
  a->coordinator.turnOn();
  ASSERT_TRUE(reaches(*a, SyncState::failed(Failure::refused, true)));
  EXPECT_TRUE(a->syncKey());
}

// The keychain refuses to store under kSyncService. TurnOn fails as refused before any PUT of the
// copy, so no copy is pushed under a key that was not kept, and polling never starts.
TEST_F(SyncCoordinatorTest, AKeychainThatRefusesTheKeyPushesNothing) {
  const auto a = machine();
  a->keychain.refusedService = kSyncService;
  a->coordinator.turnOn();
  ASSERT_TRUE(reaches(*a, SyncState::failed(Failure::refused, false)));
  EXPECT_EQ(service.count("PUT", kCopy), 0);
  EXPECT_FALSE(a->coordinator.isPolling());
}

// The joiner cannot store the handed-over key, so the join ends as refused with no polling.
TEST_F(SyncCoordinatorTest, AJoinerWhoseKeyRefusesTheKeychainIsRefused) {
  const auto a = machine();
  turnOnFromScratch(*a);
  const auto b = machine();
  b->keychain.refusedService = kSyncService;
  offerFrom(*a);
  typeCode(*b, shownCode(*a));
  ASSERT_TRUE(reaches(*b, SyncState::failed(Failure::refused, false)));
  EXPECT_FALSE(b->coordinator.isPolling());
}

}  // namespace
}  // namespace pm
