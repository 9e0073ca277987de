/*
 * Tests AccountStore, which runs the device-code sign-in, refreshes the stored session against the
 * service, reacts to requests the service refuses, rechecks the subscription and ends sessions on
 * the server. The fixture connects the store to a fake service through ServiceHarness, records
 * each account state written to the defaults with RecordingDefaults, and swaps the pause between
 * polls for PollTimer, which moves a manual clock and can be held shut to freeze polling. Tests
 * drive the store's coroutines with test::wait or the event loop, then look at the published
 * states, the requests the service saw, the stored token, the posted signals and the log.
 */
#include <QJsonObject>
#include <QSet>

#include <QCoroSignal>
#include <QCoroTask>

#include <gtest/gtest.h>

#include <ostream>

#include "DeviceTokenPath.h"
#include "core/AccountState.h"
#include "core/AccountStore.h"
#include "core/SessionIssuer.h"
#include "core/UploadError.h"
#include "platform/Log.h"
#include "platform/SharedDefaults.h"
#include "platform/SharedNames.h"
#include "platform/Signals.h"
#include "support/LogCapture.h"
#include "support/ServiceHarness.h"
#include "support/TestSupport.h"

namespace pm {

// Placed in namespace pm so that gtest finds it by argument-dependent lookup and prints a failing
// AccountState as its JSON.
static void PrintTo(const AccountState& state, std::ostream* out) { *out << state.toJson().constData(); }

namespace {

using namespace std::chrono_literals;
using test::FakeService;
using Reply = FakeService::Reply;
using Approval = FakeService::Approval;

const QString kCode = QStringLiteral("auth/device/code");
const QString kSession = QStringLiteral("auth/get-session");
const QString kEmail = QStringLiteral("ada@example.com");

// Shorthand so the expected-state tables stay short.
AccountState failed(AccountState::Failure failure) { return AccountState::failed(failure); }

// A suite that remembers every account state stored in it, in order.
class RecordingDefaults final : public SharedDefaults {
 public:
  // Reads go straight to the in-memory suite, so load sees what set stored.
  QVariant object(const QString& key) const override { return inner_.object(key); }
  // Each write to the account key is decoded and recorded before it is stored; a value that does
  // not decode is recorded as signedOut, matching what load would give.
  bool set(const QString& key, const QVariant& value) override {
    if (key == QLatin1String(names::key::kAccountState))
      states.append(AccountState::fromJson(value.toByteArray()).value_or(AccountState::signedOut()));
    return inner_.set(key, value);
  }
  // Writes made through update are passed on without being recorded in states.
  QVariant update(const QString& key, const Change& change, bool* ok) override {
    return inner_.update(key, change, ok);
  }

  // Tests clear this list to count only the writes that come after.
  QList<AccountState> states;

 private:
  MemorySharedDefaults inner_;
};

// Pauses between polls that move a manual clock instead of waiting, and that a test can hold shut.
class PollTimer {
 public:
  // The sleep captures this, so the timer must outlive the store; the fixture declares timer
  // before store, and members are destroyed in reverse order, so that holds.
  AccountStore::Timing timing() {
    AccountStore::Timing timing;
    timing.sleep = [this](std::chrono::milliseconds duration, CancelTokenPtr cancel) {
      return pause(duration, std::move(cancel));
    };
    return timing;
  }

  // Pauses that begin after this block until release or until their sign-in is cancelled.
  void hold() { open_ = false; }
  // Reopens the timer and wakes any pause already blocked in hold.
  void release() {
    open_ = true;
    Q_EMIT opened_.woke();
  }

  test::ManualClock clock;
  QList<std::chrono::milliseconds> pauses;

 private:
  // Records the requested duration and moves the manual clock by it before any waiting, so
  // deadlines read from the clock run as if the full pause passed, while the real wait is only 1
  // ms. When the timer is held, the pause blocks until release or until its cancel token fires;
  // the result of the final short sleep, which also sees the cancel token, is what the store gets
  // back.
  QCoro::Task<bool> pause(std::chrono::milliseconds duration, CancelTokenPtr cancel) {
    pauses.append(duration);
    clock.advance(duration);
    if (!open_) {
      Waker waker;
      // Both release and cancellation feed the one waker, so whichever comes first ends the block.
      QObject::connect(&opened_, &Waker::woke, &waker, &Waker::woke);
      QObject::connect(cancel.get(), &CancelToken::cancelled, &waker, &Waker::woke);
      co_await qCoro(&waker, &Waker::woke);
    }
    co_return co_await sleepFor(1ms, cancel);
  }

  bool open_ = true;
  Waker opened_;
};

// Wraps signIn so a detached task can leave the returned verification URL where the test can see
// it.
QCoro::Task<> openSignIn(AccountStore& store, std::optional<QUrl>& opened) { opened = co_await store.signIn(); }

// The store is declared last, because it takes the harness's API client and keychain, the
// recording defaults, the signals and the timer's clock and timing.
struct AccountStoreTest : ::testing::Test {
  // The client's service: the one every session of this store belongs to.
  QString here() const { return serviceIdentity(harness.service.baseUrl()); }
  // Builds the signed-in state the store publishes for its own service, optionally with the status
  // of a session check that got no answer.
  AccountState signedIn(const QString& email, bool subscribed, std::optional<int> checkFailure = {}) const {
    return AccountState::signedIn(email, subscribed, here(), checkFailure);
  }
  // The published states, a waiting one without its code (the code test looks at codes).
  QList<AccountState> states() const {
    QList<AccountState> published = defaults.states;
    for (AccountState& state : published) {
      if (state.kind() == AccountState::Case::waiting) state = AccountState::waiting();
    }
    return published;
  }
  // Runs the event loop until at least count states are recorded, returning runUntil's result.
  bool waitForStates(qsizetype count) {
    return test::runUntil([&] { return defaults.states.size() >= count; });
  }
  // Counts the token polls the fake service received.
  int polls() const { return harness.service.count("POST", kToken); }
  // Stores a state as an earlier run would have left it, then clears the record so only the
  // store's own writes are counted; save also posts a change signal.
  void publish(const AccountState& state) {
    state.save(defaults, signals);
    defaults.states.clear();
  }

  test::ServiceHarness harness;
  RecordingDefaults defaults;
  LocalSignals signals;
  PollTimer timer;
  test::LogCapture log;
  AccountStore store{harness.api, harness.keychain, defaults, signals, timer.clock, timer.timing()};
};

// ---- sign-in --------------------------------------------------------------------------------------------

TEST_F(AccountStoreTest, ASignInWaitsThenStoresTheTokenAndPublishesTheAccount) {
  // Two pending answers are queued ahead of the approval, so only the third poll gets the token.
  harness.service.script("POST", kToken, Reply::error(400, QStringLiteral("authorization_pending")));
  harness.service.script("POST", kToken, Reply::error(400, QStringLiteral("authorization_pending")));
  harness.service.setApproval(Approval::approved, kEmail, true);

  // signIn returns as soon as the code arrives, with the verification URL that carries the user
  // code; polling goes on after it returns.
  const auto url = test::wait(store.signIn());
  ASSERT_TRUE(url);
  EXPECT_EQ(url->path(), QStringLiteral("/device"));
  EXPECT_TRUE(url->query().startsWith(QLatin1String("user_code=")));
  EXPECT_EQ(states(), QList{AccountState::waiting()});
  // The settings window shows the code and where to enter it, for a browser that did not open.
  const AccountState::SignInCode code = defaults.states.first().signInCode();
  // The first code the fake service hands out.
  EXPECT_EQ(code.userCode, QStringLiteral("WDJB-0001"));
  EXPECT_EQ(QUrl(code.verificationUri).path(), QStringLiteral("/device"));
  EXPECT_EQ(QUrl(code.verificationUriComplete), *url);

  // Two pending polls and the approving one make three, each after a 5 s pause, the first poll
  // included.
  ASSERT_TRUE(waitForStates(2));
  EXPECT_EQ(states(), (QList{AccountState::waiting(), signedIn(kEmail, true)}));
  EXPECT_EQ(harness.storedToken(), harness.service.lastIssuedToken());
  EXPECT_EQ(polls(), 3);
  EXPECT_EQ(timer.pauses, (QList<std::chrono::milliseconds>{5s, 5s, 5s})) << "the first poll waits one pause";
  // Two change notifications: one for waiting and one for signed in.
  EXPECT_EQ(signals.posted().count(QStringLiteral("com.wrenfold.Parcelmoor.accountChanged")), 2);
  EXPECT_TRUE(log.contains(QStringLiteral("signed in")));
}

// The service approves but the keychain refuses the token, so the sign-in ends in the keychain
// failure and never logs a sign-in.
TEST_F(AccountStoreTest, AnApprovalTheKeychainDoesNotTakeIsAFailureNotASignIn) {
  harness.service.setApproval(Approval::approved, kEmail, true);
  harness.keychain.setFailing(true);
  test::wait(store.signIn());
  ASSERT_TRUE(waitForStates(2));
  test::spin(20ms);
  EXPECT_EQ(states(), (QList{AccountState::waiting(), failed(AccountState::Failure::keychain)}));
  EXPECT_TRUE(log.contains(QStringLiteral(
      "The keychain did not accept your sign-in: is a keyring (Secret Service) running and unlocked?")));
  EXPECT_FALSE(log.contains(QStringLiteral("signed in")));

  // Once the keychain works again it holds nothing, so the refused token was not kept aside
  // either.
  harness.keychain.setFailing(false);
  EXPECT_FALSE(harness.storedToken());
}

// Trace: 5 s, then slow_down; the pause becomes 10 s and stays there for the pending poll and for
// the approving one.
TEST_F(AccountStoreTest, SlowDownLengthensEveryLaterPause) {
  harness.service.script("POST", kToken, Reply::error(400, QStringLiteral("slow_down")));
  harness.service.script("POST", kToken, Reply::error(400, QStringLiteral("authorization_pending")));
  harness.service.setApproval(Approval::approved);
  test::wait(store.signIn());
  ASSERT_TRUE(waitForStates(2));
  EXPECT_EQ(timer.pauses, (QList<std::chrono::milliseconds>{5s, 10s, 10s}));
}

// The service's interval is 0 and then -3; both are raised to a 1 s pause, and the approval on the
// first poll leaves a single pause. The same store runs both sign-ins, so a new sign-in may start
// after one that ended signed in.
TEST_F(AccountStoreTest, PollsComeNoFasterThanTheFloor) {
  for (const qint64 interval : {0, -3}) {
    SCOPED_TRACE(interval);
    timer.pauses.clear();
    defaults.states.clear();
    harness.service.setCodeTiming(900, interval);
    harness.service.setApproval(Approval::approved);
    test::wait(store.signIn());
    ASSERT_TRUE(waitForStates(2));
    EXPECT_EQ(timer.pauses, QList<std::chrono::milliseconds>{1s});
  }
}

// A denial or an expiry on the first poll ends the sign-in with the matching failure after exactly
// one poll, and no token is stored.
TEST_F(AccountStoreTest, FinalPollAnswers) {
  const struct {
    Approval approval;
    AccountState outcome;
  } table[] = {{Approval::denied, failed(AccountState::Failure::denied)},
               {Approval::expired, failed(AccountState::Failure::expired)}};
  for (const auto& row : table) {
    SCOPED_TRACE(row.outcome.toJson().constData());
    defaults.states.clear();
    harness.service.clearLog();
    harness.service.setApproval(row.approval);
    test::wait(store.signIn());
    ASSERT_TRUE(waitForStates(2));
    test::spin(20ms);
    EXPECT_EQ(states(), (QList{AccountState::waiting(), row.outcome}));
    EXPECT_EQ(polls(), 1);
    EXPECT_FALSE(harness.storedToken());
  }
}

// The expiry is counted on the manual clock: with 12 s and 5 s pauses, three polls go out and then
// the sign-in ends as expired; with 0 it ends without any poll.
TEST_F(AccountStoreTest, TheDeadlineEndsTheSignIn) {
  const struct {
    qint64 expiresIn;
    int polls;
  } table[] = {{12, 3}, {0, 0}};
  for (const auto& row : table) {
    SCOPED_TRACE(row.expiresIn);
    defaults.states.clear();
    harness.service.clearLog();
    log.clear();
    harness.service.setCodeTiming(row.expiresIn, 5);
    test::wait(store.signIn());
    ASSERT_TRUE(waitForStates(2));
    EXPECT_EQ(states(), (QList{AccountState::waiting(), failed(AccountState::Failure::expired)}));
    EXPECT_EQ(polls(), row.polls);
    EXPECT_TRUE(log.contains(QStringLiteral("sign-in expired without approval")));
  }
}

// A 502 with an HTML page on the first poll is only logged; the second poll gets the approval.
TEST_F(AccountStoreTest, AFailedPollIsLoggedAndPollingGoesOn) {
  harness.service.script("POST", kToken, Reply::raw(502, "<html>Bad gateway</html>", "text/html"));
  harness.service.setApproval(Approval::approved);
  test::wait(store.signIn());
  ASSERT_TRUE(waitForStates(2));
  EXPECT_EQ(states().last(), signedIn(kEmail, true));
  EXPECT_EQ(polls(), 2);
  EXPECT_TRUE(log.contains(QStringLiteral("poll failed: ")));
}

// When the session lookup after approval fails, the sign-in still counts: the account is published
// with an empty email and the token is stored.
TEST_F(AccountStoreTest, ApprovalSurvivesAFailedSessionLookup) {
  harness.service.setApproval(Approval::approved, kEmail, true);
  harness.service.script("GET", kSession, Reply::raw(500, ""));
  test::wait(store.signIn());
  ASSERT_TRUE(waitForStates(2));
  EXPECT_EQ(states().last(), signedIn(QString(), true));
  EXPECT_EQ(harness.storedToken(), harness.service.lastIssuedToken());
}

// When the code request fails, signIn returns nothing, publishes a network failure and never
// polls.
TEST_F(AccountStoreTest, AFailedCodeRequestPublishesANetworkFailure) {
  harness.service.script("POST", kCode, Reply::raw(503, ""));
  EXPECT_EQ(test::wait(store.signIn()), std::nullopt);
  test::spin(20ms);
  EXPECT_EQ(states(), QList{failed(AccountState::Failure::network)});
  EXPECT_EQ(polls(), 0);
}

// While the first sign-in's code request is delayed, a second call returns nothing at once and
// sends no code request of its own.
TEST_F(AccountStoreTest, ASecondSignInWhileTheFirstStartsDoesNothing) {
  harness.service.delayNext("POST", kCode, 200ms);
  auto first = store.signIn();
  EXPECT_EQ(test::wait(store.signIn()), std::nullopt);
  EXPECT_TRUE(log.contains(QStringLiteral("sign-in already starting")));
  EXPECT_TRUE(test::wait(std::move(first)));
  EXPECT_EQ(harness.service.count("POST", kCode), 1);
}

// The timer is held so that the second sign-in cannot poll before the first one's late code comes
// back.
TEST_F(AccountStoreTest, ACancelDuringTheCodeRequestDropsTheCode) {
  timer.hold();
  harness.service.delayNext("POST", kCode, 300ms);
  auto cancelled = store.signIn();
  ASSERT_TRUE(test::runUntil([&] { return harness.service.count("POST", kCode) == 1; }));
  // Cancelling while the code request is still under way publishes signedOut at once, without
  // waiting for the request.
  store.cancelSignIn();
  EXPECT_EQ(states(), QList{AccountState::signedOut()});
  EXPECT_TRUE(log.contains(QStringLiteral("sign-in cancelled")));

  // A new sign-in started meanwhile is the one that goes on; the late code never polls.
  harness.service.setApproval(Approval::approved);
  EXPECT_TRUE(test::wait(store.signIn()));
  // The late code gives the cancelled call no URL, and the distinct device codes across all polls
  // must number one, the new sign-in's.
  EXPECT_EQ(test::wait(std::move(cancelled)), std::nullopt);
  timer.release();
  ASSERT_TRUE(waitForStates(3));
  test::spin(30ms);
  EXPECT_EQ(states(), (QList{AccountState::signedOut(), AccountState::waiting(), signedIn(kEmail, true)}));
  QSet<QString> polledCodes;
  for (const auto& poll : harness.service.requests("POST", kToken))
    polledCodes.insert(poll.json().value(QStringLiteral("device_code")).toString());
  EXPECT_EQ(polledCodes.size(), 1);
}

// With nothing running, a cancel writes no state.
TEST_F(AccountStoreTest, CancelWithoutASignInPublishesNothing) {
  store.cancelSignIn();
  EXPECT_TRUE(states().isEmpty());
}

// After at least two polls, a cancel publishes signedOut, and at most one more poll may reach the
// service, the one already sent.
TEST_F(AccountStoreTest, CancelDuringThePollStopsIt) {
  test::wait(store.signIn());
  ASSERT_TRUE(test::runUntil([&] { return polls() >= 2; }));
  store.cancelSignIn();
  const int pollsAtCancel = polls();
  EXPECT_TRUE(waitForStates(2));
  test::spin(50ms);  // a poll that would go on shows by now
  EXPECT_EQ(states(), (QList{AccountState::waiting(), AccountState::signedOut()}));
  EXPECT_LE(polls(), pollsAtCancel + 1) << "at most the poll already under way";
}

TEST_F(AccountStoreTest, ALocalSignOutDuringThePollForgetsEverything) {
  // A session is stored before the sign-in, so forgetSession has a token to drop as well as a poll
  // to stop.
  harness.signIn();
  test::wait(store.signIn());
  ASSERT_TRUE(test::runUntil([&] { return polls() >= 1; }));
  // Forgetting the session stops the poll: the approval given afterwards publishes nothing and
  // stores no token.
  store.forgetSession();
  harness.service.setApproval(Approval::approved);
  EXPECT_TRUE(waitForStates(2));
  test::spin(50ms);  // an approval the forgotten sign-in would still take shows by now
  EXPECT_EQ(states(), (QList{AccountState::waiting(), AccountState::signedOut()}));
  EXPECT_FALSE(harness.storedToken());
}

// The old poll's answer is held back by the service until the restarted sign-in waits for its own.
TEST_F(AccountStoreTest, ARestartNeverLetsTheOldPollPublish) {
  const struct {
    Approval lateAnswer;
    const char* logged;
  } table[] = {{Approval::approved, "approved; session valid"}, {Approval::denied, "refused in the browser"}};
  for (const auto& row : table) {
    SCOPED_TRACE(row.logged);
    defaults.states.clear();
    harness.service.clearLog();
    // Drops the token the previous row's final sign-in stored, so the check that nothing is stored
    // starts from empty.
    harness.keychain.remove(QStringLiteral("com.wrenfold.Parcelmoor"), QStringLiteral("session-token"));
    log.clear();
    timer.release();
    // The first poll is held in flight for 300 ms and is still unanswered when the sign-in
    // restarts.
    harness.service.setApproval(Approval::pending);
    harness.service.delayNext("POST", kToken, 300ms);

    test::wait(store.signIn());
    ASSERT_TRUE(test::runUntil([&] { return polls() == 1; }));
    // Held, so the restarted sign-in cannot poll until the old poll's answer has come back and
    // been logged.
    timer.hold();
    harness.service.setApproval(row.lateAnswer);
    EXPECT_TRUE(test::wait(store.signIn()));
    EXPECT_TRUE(log.contains(QStringLiteral("sign-in restarted with a fresh code")));

    ASSERT_TRUE(test::runUntil([&] { return log.contains(QString::fromLatin1(row.logged)); }));
    test::spin(20ms);
    // The old answer, approval or denial alike, is only logged: nothing beyond the two waiting
    // states is published and no token is stored.
    EXPECT_EQ(states(), (QList{AccountState::waiting(), AccountState::waiting()}));
    EXPECT_FALSE(harness.storedToken());

    // The restarted sign-in still owns the poll: its own answer is published.
    harness.service.setApproval(Approval::approved);
    timer.release();
    ASSERT_TRUE(waitForStates(3));
    EXPECT_EQ(states().last(), signedIn(kEmail, true));
    EXPECT_EQ(harness.storedToken(), harness.service.lastIssuedToken());
  }
}

// ---- refresh --------------------------------------------------------------------------------------------

TEST_F(AccountStoreTest, RefreshWithoutATokenPublishesSignedOut) {
  // With no token stored, refresh publishes signedOut without sending any request.
  test::wait(store.refresh());
  EXPECT_EQ(states(), QList{AccountState::signedOut()});
  EXPECT_TRUE(harness.service.requests().isEmpty());
}

// The settings program asks for a refresh whenever it becomes active: just when the user comes back from
// approving the code in the browser.
TEST_F(AccountStoreTest, ARefreshDuringASignInLeavesItWaiting) {
  // Held, so the sign-in waits in its first pause while refresh runs; refresh must not write over
  // the waiting state.
  timer.hold();
  harness.service.setApproval(Approval::approved, kEmail, true);
  test::wait(store.signIn());
  test::wait(store.refresh());
  EXPECT_EQ(states(), QList{AccountState::waiting()});

  timer.release();
  ASSERT_TRUE(waitForStates(2));
  EXPECT_EQ(states(), (QList{AccountState::waiting(), signedIn(kEmail, true)}));
  EXPECT_EQ(harness.storedToken(), harness.service.lastIssuedToken());
}

// Refresh first republishes what it already knows: a matching stored account unchanged, or, when
// nothing is stored or a sign-in was left waiting, a signed-in state with empty email and no
// subscription. The service's answer follows as the second state.
TEST_F(AccountStoreTest, RefreshShowsTheStoredAccountAtOnceThenTheServicesAnswer) {
  const struct {
    std::optional<AccountState> stored;
    AccountState atOnce;
  } table[] = {{signedIn(kEmail, false), signedIn(kEmail, false)},
               {std::nullopt, signedIn(QString(), false)},
               {AccountState::waiting(), signedIn(QString(), false)}};
  for (const auto& row : table) {
    SCOPED_TRACE(row.atOnce.toJson().constData());
    if (row.stored) publish(*row.stored);
    else defaults.remove(QStringLiteral("accountState"));
    defaults.states.clear();
    harness.signIn(kEmail, true);
    test::wait(store.refresh());
    EXPECT_EQ(states(), (QList{row.atOnce, signedIn(kEmail, true)}));
  }
}

// The service does not know the token: the provisional signed-in state is followed by signedOut,
// and the token is deleted.
TEST_F(AccountStoreTest, RefreshForgetsASessionTheServiceNoLongerKnows) {
  harness.storeToken(QStringLiteral("stale"));
  test::wait(store.refresh());
  EXPECT_EQ(states(), (QList{signedIn(QString(), false), AccountState::signedOut()}));
  EXPECT_FALSE(harness.storedToken());
  EXPECT_TRUE(log.contains(QStringLiteral("stored session no longer valid")));
}

// The session stays, and the account says that its check got no answer: the status that came instead, or
// 0 when nothing answered. The next answer clears it.
TEST_F(AccountStoreTest, RefreshKeepsTheStoredAccountWhenTheServiceFails) {
  // A 500 from the session check keeps the session and the stored account, now carrying 500 as its
  // check failure.
  publish(signedIn(kEmail, true));
  harness.signIn();
  harness.service.script("GET", kSession, Reply::raw(500, ""));
  test::wait(store.refresh());
  EXPECT_EQ(states(), (QList{signedIn(kEmail, true), signedIn(kEmail, true, 500)}));
  EXPECT_TRUE(log.contains(QStringLiteral("could not reach the service at launch: The service responded with HTTP 500.")));

  // A lookup of the subscription that fails keeps the flag this user had.
  defaults.states.clear();
  // Here the session check answers, which clears the 500, while a 500 on the subscription lookup
  // leaves the paid flag as it was.
  harness.service.script("GET", QStringLiteral("me"), Reply::raw(500, ""));
  test::wait(store.refresh());
  EXPECT_EQ(states(), (QList{signedIn(kEmail, true, 500), signedIn(kEmail, true)}));
}

// A harness whose address nothing answers: the check failure is 0, and the token stays stored for
// that service.
TEST_F(AccountStoreTest, RefreshSaysWhenNothingAnsweredAtTheServicesAddress) {
  test::ServiceHarness far(harness.unreachableOptions());
  RecordingDefaults farDefaults;
  AccountStore farStore(far.api, far.keychain, farDefaults, signals, timer.clock, timer.timing());
  const QString service = serviceIdentity(far.api.baseUrl());
  AccountState::signedIn(kEmail, true, service).save(farDefaults, signals);
  ASSERT_TRUE(storeSession(far.keychain, QStringLiteral("token"), service));
  farDefaults.states.clear();
  test::wait(farStore.refresh());
  EXPECT_EQ(farDefaults.states, (QList{AccountState::signedIn(kEmail, true, service),
                                       AccountState::signedIn(kEmail, true, service, 0)}));
  EXPECT_EQ(far.storedToken(), QStringLiteral("token"));
}

// ---- the session of another service ---------------------------------------------------------------------

// A token another service issued (the development service's, say, seen from an agent aimed at the built-in
// address) is signed out here: nothing goes to this service with it, and it stays for its own service.
TEST_F(AccountStoreTest, TheSessionOfAnotherServiceIsSignedOutHereSentNowhereAndKept) {
  // The account and the token are stored for another service, and the token is tied to that
  // service in the keychain.
  const QString there = QStringLiteral("http://127.0.0.1:47600");
  const QString token = QStringLiteral("issued-there");
  publish(AccountState::signedIn(kEmail, true, there));
  ASSERT_TRUE(storeSession(harness.keychain, token, there));
  harness.api.sessionToken().forget();

  // Refresh signs out here, naming the service the session is kept for, and sends nothing.
  test::wait(store.refresh());
  EXPECT_EQ(states(), QList{AccountState::signedOut(there)});
  EXPECT_TRUE(log.contains(QStringLiteral("the stored session is one of http://127.0.0.1:47600, not of ") + here() +
                           QStringLiteral(": signed out here")));
  // An authorised request fails with signedOut instead of going out with the other service's
  // token.
  try {
    test::wait(harness.api.authorizedRequest(QStringLiteral("buckets"), "POST", QJsonValue(QJsonObject())));
    ADD_FAILURE() << "an authorised request went out";
  } catch (const UploadError& error) {
    EXPECT_EQ(error.kind(), UploadError::Kind::signedOut);
  }
  // A sign-out here, a refused request's check, a cancel: none of them touches that session.
  store.forgetSession();
  test::wait(store.confirmSessionGone());
  EXPECT_EQ(states().last(), AccountState::signedOut(there));
  EXPECT_TRUE(harness.service.requests().isEmpty());
  EXPECT_EQ(lookupSession(harness.keychain, there), (StoredSession{true, token, std::nullopt}));

  // Signing in here replaces it: one session is kept, this service's.
  harness.service.setApproval(Approval::approved, kEmail, true);
  test::wait(store.signIn());
  ASSERT_TRUE(test::runUntil([&] { return states().last() == signedIn(kEmail, true); }));
  EXPECT_EQ(lookupSession(harness.keychain, here()),
            (StoredSession{true, harness.service.lastIssuedToken(), std::nullopt}));
  EXPECT_EQ(lookupSession(harness.keychain, there), (StoredSession{true, std::nullopt, here()}));
  EXPECT_TRUE(log.contains(QStringLiteral("the session kept for http://127.0.0.1:47600 is replaced")));
  for (const FakeService::Request& request : harness.service.requests())
    EXPECT_NE(request.bearerToken(), token) << request.target.toStdString();
}

// Before the first batch is judged: a signed-in state that another service's session published is signed
// out at once; this service's, or one an earlier version published (which names none), waits for the check.
TEST_F(AccountStoreTest, AtLaunchAnAccountPublishedForAnotherServiceIsSignedOut) {
  // Only a signed-in state naming another service is rewritten, at once and to plain signedOut;
  // this service's state, one naming no service, and waiting are left alone, and no request is
  // sent.
  const struct {
    AccountState published;
    bool signsOut;
  } table[] = {{AccountState::signedIn(kEmail, true, QStringLiteral("http://127.0.0.1:47600")), true},
               {signedIn(kEmail, true), false},
               {AccountState::signedIn(kEmail, true), false},
               {AccountState::waiting(), false}};
  for (const auto& row : table) {
    SCOPED_TRACE(row.published.toJson().constData());
    publish(row.published);
    store.disownOtherServicesState();
    EXPECT_EQ(states(), row.signsOut ? QList{AccountState::signedOut()} : QList<AccountState>{});
    EXPECT_TRUE(harness.service.requests().isEmpty());
  }
}

// The first refresh's session lookup is delayed; a second refresh returns without publishing and
// sends no lookup of its own.
TEST_F(AccountStoreTest, ASecondRefreshWhileOneRunsReturnsAtOnce) {
  harness.signIn();
  harness.service.delayNext("GET", kSession, 200ms);
  auto first = store.refresh();
  ASSERT_TRUE(test::runUntil([&] { return harness.service.count("GET", kSession) == 1; }));
  const qsizetype published = states().size();
  test::wait(store.refresh());
  EXPECT_EQ(states().size(), published);
  test::wait(std::move(first));
  EXPECT_EQ(harness.service.count("GET", kSession), 1);
}

// Whoever waits for the service's word on the account (the inbox drain) hears once, when it is published:
// an answer, no answer, a session the service no longer knows, or no session at all. A refresh that
// returns at once while another runs says nothing of its own.
TEST_F(AccountStoreTest, ARefreshSaysOnceThatItIsOverWhenWhatItLearntIsPublished) {
  enum class Session { live, stale, none };
  const struct {
    const char* what;
    Session session;
    std::optional<Reply> answer;
    AccountState published;
  } table[] = {
      {"answered", Session::live, std::nullopt, signedIn(kEmail, true)},
      {"no answer", Session::live, Reply::raw(502, ""), signedIn(kEmail, true, 502)},
      {"a session no longer known", Session::stale, std::nullopt, AccountState::signedOut()},
      {"no session", Session::none, std::nullopt, AccountState::signedOut()},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.what);
    publish(signedIn(kEmail, true));
    // A live session the service answers for, a token the service does not know, or no token at
    // all.
    if (row.session == Session::live) harness.signIn(kEmail, true);
    if (row.session == Session::stale) harness.storeToken(QStringLiteral("stale"));
    if (row.answer) harness.service.script("GET", kSession, *row.answer);
    harness.service.clearLog();
    QList<AccountState> heard;
    // The lambda captures the loop-local list by reference, so it is disconnected before the list
    // goes out of scope.
    const QMetaObject::Connection connection = QObject::connect(
        &store, &AccountStore::sessionChecked, [&] { heard.append(AccountState::load(defaults)); });
    auto refresh = store.refresh();
    // Before the event loop turns: the first waits for the service (a session without one may be over).
    if (row.session != Session::none) test::wait(store.refresh());
    test::wait(std::move(refresh));
    QObject::disconnect(connection);
    // sessionChecked fires once, and load at that moment already gives the final state, so the
    // state is published before the signal.
    EXPECT_EQ(heard, QList{row.published});
    EXPECT_EQ(harness.service.count("GET", kSession), row.session == Session::none ? 0 : 1);
  }
}

// A new session stored while the stale token's check is still in flight is neither deleted nor
// overwritten, and nothing is published.
TEST_F(AccountStoreTest, RefreshLeavesASessionStoredMeanwhileAlone) {
  harness.storeToken(QStringLiteral("stale"));
  harness.service.delayNext("GET", kSession, 200ms);
  auto refresh = store.refresh();
  ASSERT_TRUE(test::runUntil([&] { return harness.service.count("GET", kSession) == 1; }));
  const QString fresh = harness.signIn();
  publish(signedIn(kEmail, true));
  test::wait(std::move(refresh));
  EXPECT_EQ(harness.storedToken(), fresh);
  EXPECT_TRUE(states().isEmpty());
}

// ---- reactions to the service client --------------------------------------------------------------------

TEST_F(AccountStoreTest, TwoRefusedRequestsStartOneSessionCheckAndOneSignIn) {
  // The app shell's handler of the sign-in signal.
  QObject shell;
  std::optional<QUrl> opened;
  signals.observeDarwinNotification(QString::fromLatin1(names::signal::kSignIn));
  signals.onNotification(QString::fromLatin1(names::signal::kSignIn), &shell,
                         [&] { detachTask(openSignIn(store, opened), lcAuth(), "sign-in"); });
  // Held, so the sign-in this test provokes waits without polling.
  timer.hold();
  publish(signedIn(kEmail, true));
  harness.storeToken(QStringLiteral("revoked"));
  // The session check is delayed so that the second refused request arrives while the first one's
  // check is still running.
  harness.service.delayNext("GET", kSession, 200ms);

  auto first = harness.api.authorizedRequest(QStringLiteral("me"), "GET");
  auto second = harness.api.authorizedRequest(QStringLiteral("me"), "GET");
  EXPECT_THROW(test::wait(std::move(first)), UploadError);
  EXPECT_THROW(test::wait(std::move(second)), UploadError);

  // Both refusals lead to one session check and one sign-in signal: the account goes to signedOut,
  // then to waiting, and the revoked token is removed.
  ASSERT_TRUE(waitForStates(2));
  EXPECT_EQ(states(), (QList{AccountState::signedOut(), AccountState::waiting()}));
  EXPECT_EQ(harness.service.count("GET", kSession), 1);
  EXPECT_EQ(signals.posted().count(QStringLiteral("com.wrenfold.Parcelmoor.signIn")), 1);
  EXPECT_FALSE(harness.storedToken());
  EXPECT_TRUE(log.contains(QStringLiteral("session refused and confirmed gone; signing in again")));
  ASSERT_TRUE(test::runUntil([&] { return opened.has_value(); }));
  // Ends the sign-in the handler started, so that its poll does not outlive the test.
  store.cancelSignIn();
}

// Only the service itself can say the session is gone: a page served in its place keeps the token too.
TEST_F(AccountStoreTest, ASessionCheckThatFindsTheSessionChangesNothing) {
  // A valid session, a 500 and a 200 carrying an HTML page all leave the token in place; the store
  // publishes and signals nothing.
  const QString token = harness.signIn();
  test::wait(store.confirmSessionGone());
  harness.service.script("GET", kSession, Reply::raw(500, ""));
  test::wait(store.confirmSessionGone());
  harness.service.script("GET", kSession, Reply::raw(200, "<html><body>Maintenance</body></html>", "text/html"));
  test::wait(store.confirmSessionGone());
  EXPECT_EQ(harness.storedToken(), token);
  EXPECT_TRUE(states().isEmpty());
  EXPECT_TRUE(signals.posted().isEmpty());
}

// The check finds the old token revoked, but a new token stored meanwhile is kept and nothing is
// published.
TEST_F(AccountStoreTest, ASessionCheckLeavesASessionStoredMeanwhileAlone) {
  harness.storeToken(QStringLiteral("revoked"));
  harness.service.delayNext("GET", kSession, 200ms);
  auto check = store.confirmSessionGone();
  ASSERT_TRUE(test::runUntil([&] { return harness.service.count("GET", kSession) == 1; }));
  const QString fresh = harness.signIn();
  test::wait(std::move(check));
  EXPECT_EQ(harness.storedToken(), fresh);
  EXPECT_TRUE(states().isEmpty());
  EXPECT_TRUE(signals.posted().isEmpty());
}

// A 402 with SUBSCRIPTION_REQUIRED makes the store look the account up again and publish the
// subscription the service now reports.
TEST_F(AccountStoreTest, ASubscriptionDemandPublishesTheNewFlag) {
  publish(signedIn(kEmail, false));
  harness.signIn(kEmail, true);
  harness.service.script("POST", QStringLiteral("boxes"), Reply::error(402, QStringLiteral("SUBSCRIPTION_REQUIRED")));
  EXPECT_THROW(test::wait(harness.api.authorizedRequest(QStringLiteral("boxes"), "POST")), UploadError);
  ASSERT_TRUE(waitForStates(1));
  EXPECT_EQ(states(), QList{signedIn(kEmail, true)});
}

TEST_F(AccountStoreTest, ASubscriptionRecheckPublishesOnlyForTheSameSignedInAccount) {
  harness.signIn(kEmail, true);

  // While a sign-in is waiting there is no signed-in account, so the recheck sends no lookup.
  publish(AccountState::waiting());
  test::wait(store.refreshSubscription());
  EXPECT_EQ(harness.service.count("GET", QStringLiteral("me")), 0);

  publish(signedIn(kEmail, true));
  harness.service.script("GET", QStringLiteral("me"), Reply::raw(500, ""));
  test::wait(store.refreshSubscription());
  EXPECT_TRUE(states().isEmpty()) << "a failed lookup keeps the paid flag";

  // The third recheck's lookup is delayed, and the account changes to another user meanwhile; the
  // count is 2 because the failed lookup above is included. The answer, meant for the earlier
  // account, is dropped.
  harness.service.delayNext("GET", QStringLiteral("me"), 200ms);
  auto recheck = store.refreshSubscription();
  ASSERT_TRUE(test::runUntil([&] { return harness.service.count("GET", QStringLiteral("me")) == 2; }));
  publish(signedIn(QStringLiteral("grace@example.com"), false));
  test::wait(std::move(recheck));
  EXPECT_TRUE(states().isEmpty());
}

// The given token's session ends on the service; with no token, nothing is sent, so the service
// saw a single request.
TEST_F(AccountStoreTest, ServerSignOutEndsTheGivenSession) {
  const QString token = harness.service.createSession(kEmail);
  test::wait(store.signOutOnServer(token));
  EXPECT_FALSE(harness.service.hasSession(token));
  test::wait(store.signOutOnServer(std::nullopt));
  EXPECT_EQ(harness.service.requests().size(), 1);
}

}  // namespace
}  // namespace pm
