#include <gtest/gtest.h>

#include <functional>

#include "PairingsPath.h"
#include "SampleSyncKey.h"
#include "SyncCoordinatorFixture.h"
#include "support/FailedServiceAnswers.h"

namespace pm {
namespace {

using Answer = test::FailedServiceAnswer;
using Failure = SyncState::Failure;
using Reply = test::FakeService::Reply;

const QString kShownCode = QStringLiteral("7K2MXQ");

// What the account page says once a request failed with `answer`: only the service's own refusal is a
// refusal; whatever leaves open what the service did says that Parcelmoor could not be reached.
Failure failureFor(const Answer& answer) {
  return answer.refusedByService ? Failure::refused : Failure::network;
}

bool isSuccessPage(const Answer& answer) {
  return !answer.reply.passesToRoute && answer.reply.status >= 200 && answer.reply.status <= 299;
}

std::string sentenceOf(const test::SyncMachine& m) {
  return m.state().sentence().toStdString();
}

// Every request of sync meets every way its answer can go wrong: the service's own refusals, a gateway's
// page in the service's place or after the service acted, pages of 404 and 200, a cut connection. What
// the computer then says, and what stays as it was, follow who answered.
class SyncCoordinatorAnswersTest : public test::SyncCoordinatorFixture {
 protected:
  // Runs `check` once per answer, each on an account of its own. A request whose answer body goes unread
  // counts a 2xx by its status, as the service need not send a body: it meets no 200 page.
  void forEachAnswer(const std::function<void(const Answer&, const QString& account)>& check,
                     bool bodyRead = true) {
    int index = 0;
    for (const Answer& answer : test::failedServiceAnswersAndPages()) {
      ++index;
      if (!bodyRead && isSuccessPage(answer)) continue;
      SCOPED_TRACE(answer.name);
      check(answer, QStringLiteral("answer%1@example.com").arg(index));
    }
  }
  std::unique_ptr<test::SyncMachine> computer(const QString& account) {
    return machine(test::SyncMachine::fastTimings(), false, account);
  }
  // A computer in sync with kKey, whose copy on the service holds one connection of another computer's.
  std::unique_ptr<test::SyncMachine> inSync(const QString& account, bool held = false) {
    const auto other = computer(account);
    saveSyncKey(other->keychain, kKey);
    other->addS3(QStringLiteral("theirs"));
    test::finish(other->syncService.push(kKey));
    auto m = held ? heldMachine(account) : computer(account);
    saveSyncKey(m->keychain, kKey);
    return m;
  }
  // A computer that typed the code of the pairing open on `account` and answered it; its claims wait for
  // `sleeps`.
  std::unique_ptr<test::SyncMachine> answeredJoiner(const QString& account, const QByteArray& salt) {
    const auto offering = computer(account);
    test::finish(offering->pairing.open(salt));
    auto joining = heldMachine(account);
    typeCode(*joining, kShownCode);
    if (!test::eventually([&] { return sleeps.waiting() == 1; })) throw std::runtime_error("no answer");
    return joining;
  }
};

TEST_F(SyncCoordinatorAnswersTest, TurningOnFromScratchWhenTheLookAtTheCopyFails) {
  forEachAnswer([&](const Answer& answer, const QString& account) {
    const auto a = computer(account);
    service.clearLog();
    service.script("GET", kCopy, answer.reply);
    a->coordinator.turnOn();
    ASSERT_TRUE(idle(*a));
    EXPECT_EQ(a->state(), SyncState::failed(failureFor(answer), false)) << sentenceOf(*a);
    EXPECT_EQ(a->syncKey(), std::nullopt) << "a key was made";
    EXPECT_EQ(service.count("PUT", kCopy), 0);
  });
}

TEST_F(SyncCoordinatorAnswersTest, TurningOnFromScratchWhenStoringTheFirstCopyFails) {
  forEachAnswer([&](const Answer& answer, const QString& account) {
    const auto a = computer(account);
    service.script("PUT", kCopy, answer.reply);
    a->coordinator.turnOn();
    ASSERT_TRUE(idle(*a));
    EXPECT_EQ(a->state(), SyncState::failed(failureFor(answer), false)) << sentenceOf(*a);
    // The key stays: a copy the service may have stored opens with it.
    ASSERT_TRUE(a->syncKey());
    const std::optional<dev::SyncRecords::Copy> copy = sync.copy(account);
    ASSERT_EQ(copy.has_value(), answer.serviceActs);
    if (copy) {
      EXPECT_NO_THROW(SyncStore::open(QByteArray::fromBase64(copy->blob.toLatin1()), *a->syncKey()));
    }
  });
}

TEST_F(SyncCoordinatorAnswersTest, TurningOnWithTheStoredKeyWhenTheLookAtTheCopyFails) {
  forEachAnswer([&](const Answer& answer, const QString& account) {
    const auto a = inSync(account);
    a->addS3(QStringLiteral("mine"));
    a->defaults.written.clear();
    service.script("GET", kCopy, answer.reply);
    a->coordinator.turnOn();
    ASSERT_TRUE(idle(*a));
    EXPECT_EQ(a->state(), SyncState::failed(failureFor(answer), true)) << sentenceOf(*a);
    EXPECT_EQ(a->syncKey(), kKey);
    EXPECT_TRUE(a->coordinator.isPolling()) << "sync stays on and tries again";
    EXPECT_EQ(a->names(), QStringList{QStringLiteral("mine")});
    EXPECT_FALSE(a->defaults.written.contains(QStringLiteral("uploaderConfigs")));
    EXPECT_EQ(sync.copy(account)->version, 1);
  });
}

TEST_F(SyncCoordinatorAnswersTest, TurningOnWithTheStoredKeyWhenStoringTheMergeFails) {
  forEachAnswer([&](const Answer& answer, const QString& account) {
    const auto a = inSync(account);
    a->addS3(QStringLiteral("mine"));
    service.script("PUT", kCopy, answer.reply);
    a->coordinator.turnOn();
    ASSERT_TRUE(idle(*a));
    EXPECT_EQ(a->state(), SyncState::failed(failureFor(answer), true)) << sentenceOf(*a);
    EXPECT_EQ(a->syncKey(), kKey);
    EXPECT_EQ(sync.copy(account)->version, answer.serviceActs ? 2 : 1);
  });
}

TEST_F(SyncCoordinatorAnswersTest, AnOfferWhenTheLookAtTheCopyFails) {
  forEachAnswer([&](const Answer& answer, const QString& account) {
    const auto a = inSync(account);
    service.clearLog();
    service.script("GET", kCopy, answer.reply);
    offerFrom(*a);
    ASSERT_TRUE(idle(*a));
    EXPECT_EQ(a->state(), SyncState::failed(failureFor(answer), true)) << sentenceOf(*a);
    EXPECT_EQ(service.count("POST", kPairings), 0) << "a code was shown for a copy nobody looked at";
    EXPECT_EQ(a->syncKey(), kKey);
  });
}

TEST_F(SyncCoordinatorAnswersTest, AnOfferWhenOpeningThePairingFails) {
  forEachAnswer(
      [&](const Answer& answer, const QString& account) {
        const auto a = inSync(account);
        service.clearLog();
        service.script("POST", kPairings, answer.reply);
        offerFrom(*a);
        ASSERT_TRUE(idle(*a));
        EXPECT_EQ(a->state(), SyncState::failed(failureFor(answer), true)) << sentenceOf(*a);
        EXPECT_EQ(sync.pairing(account).has_value(), answer.serviceActs);
        EXPECT_EQ(service.count("DELETE", kPairings), 0);
      },
      false);
}

// The offering computer looks for the answer to its code: only the service's own 404 ends the offer (the
// pairing is gone) and a cut connection fails it; any other answer, the service's refusals and every
// page in its place, leaves the code up and the next look comes a poll later.
TEST_F(SyncCoordinatorAnswersTest, AnOfferWhenTheLookForTheAnswerFails) {
  forEachAnswer([&](const Answer& answer, const QString& account) {
    const auto a = inSync(account, true);
    offerFrom(*a);
    const QString code = shownCode(*a);
    ASSERT_TRUE(test::eventually([&] { return sleeps.waiting() == 1; }));
    service.clearLog();
    service.script("GET", kPairings, answer.reply);
    sleeps.releaseOne();

    const bool gone = answer.refusedByService && answer.reply.status == 404;
    if (gone || answer.reply.cutsConnection) {
      ASSERT_TRUE(idle(*a));
      EXPECT_EQ(a->state(), gone ? SyncState::on() : SyncState::failed(Failure::network, true))
          << sentenceOf(*a);
      return;
    }
    ASSERT_TRUE(
        test::eventually([&] { return sleeps.waiting() == 1 && service.count("GET", kPairings) == 1; }));
    EXPECT_EQ(a->state(), SyncState::offering(code));
    sleeps.releaseOne();
    ASSERT_TRUE(test::eventually([&] { return service.count("GET", kPairings) == 2; })) << "no look again";
    EXPECT_TRUE(sync.pairing(account));
    a->coordinator.cancelPairing();
    ASSERT_TRUE(idle(*a));
  });
}

TEST_F(SyncCoordinatorAnswersTest, AnOfferWhenHandingTheKeyOverFails) {
  forEachAnswer(
      [&](const Answer& answer, const QString& account) {
        const auto a = inSync(account, true);
        const auto b = computer(account);
        offerFrom(*a);
        const QString code = shownCode(*a);
        ASSERT_TRUE(test::eventually([&] { return sleeps.waiting() == 1; }));
        test::finish(b->pairing.answer(code));
        service.clearLog();
        service.script("PUT", kPairings, answer.reply);
        sleeps.releaseOne();
        ASSERT_TRUE(idle(*a));
        EXPECT_EQ(a->state(), SyncState::failed(failureFor(answer), true)) << sentenceOf(*a);
        // Left open: the other computer collects a handover the service may have stored.
        EXPECT_EQ(service.count("DELETE", kPairings), 0);
        ASSERT_TRUE(sync.pairing(account));
        EXPECT_EQ(sync.pairing(account)->handover.has_value(), answer.serviceActs);
      },
      false);
}

TEST_F(SyncCoordinatorAnswersTest, AJoinWhenTheLookForThePairingFails) {
  forEachAnswer([&](const Answer& answer, const QString& account) {
    const auto a = computer(account);
    test::finish(a->pairing.open(SyncPairing::makeSalt()));
    const auto b = computer(account);
    service.clearLog();
    service.script("GET", kPairings, answer.reply);
    typeCode(*b, kShownCode);
    ASSERT_TRUE(idle(*b));
    // "No code is being shown right now" is the service's to say.
    const Failure failure = answer.refusedByService ? Failure::noPairing : Failure::network;
    EXPECT_EQ(b->state(), SyncState::failed(failure, false)) << sentenceOf(*b);
    EXPECT_EQ(service.count("PUT", kPairings), 0);
    EXPECT_FALSE(sync.pairing(account)->publicKey);
    EXPECT_EQ(b->syncKey(), std::nullopt);
  });
}

TEST_F(SyncCoordinatorAnswersTest, AJoinWhenAnsweringThePairingFails) {
  forEachAnswer(
      [&](const Answer& answer, const QString& account) {
        const auto a = computer(account);
        test::finish(a->pairing.open(SyncPairing::makeSalt()));
        const auto b = computer(account);
        service.script("PUT", kPairings, answer.reply);
        typeCode(*b, kShownCode);
        ASSERT_TRUE(idle(*b));
        EXPECT_EQ(b->state(), SyncState::failed(failureFor(answer), false)) << sentenceOf(*b);
        EXPECT_EQ(sync.pairing(account)->publicKey.has_value(), answer.serviceActs);
        EXPECT_EQ(b->syncKey(), std::nullopt);
      },
      false);
}

// The joining computer's claim meets each answer, and then its time runs out: only while the service
// itself said "not yet" does the code count as expired; after a page in its place, its word never came.
// A cut connection ends the join at once, as the client's transport failure.
TEST_F(SyncCoordinatorAnswersTest, AJoinWhenAClaimFails) {
  forEachAnswer([&](const Answer& answer, const QString& account) {
    const auto b = answeredJoiner(account, SyncPairing::makeSalt());
    service.clearLog();
    service.script("POST", kPairingClaims, answer.reply);
    sleeps.releaseOne();
    if (answer.reply.cutsConnection) {
      ASSERT_TRUE(idle(*b));
      EXPECT_EQ(b->state(), SyncState::failed(Failure::network, false)) << sentenceOf(*b);
    } else {
      ASSERT_TRUE(test::eventually(
          [&] { return sleeps.waiting() == 1 && service.count("POST", kPairingClaims) == 1; }));
      EXPECT_EQ(b->state(), SyncState::joining()) << "the join waits on";
      // The last claim before the time runs out meets the same answer.
      service.script("POST", kPairingClaims, answer.reply);
      manual.advance(test::SyncMachine::fastTimings().pairingDeadline);
      sleeps.releaseOne();
      ASSERT_TRUE(idle(*b));
      EXPECT_EQ(service.count("POST", kPairingClaims), 2);
      const Failure failure = answer.refusedByService ? Failure::expired : Failure::network;
      EXPECT_EQ(b->state(), SyncState::failed(failure, false)) << sentenceOf(*b);
    }
    EXPECT_TRUE(sync.pairing(account)) << "the pairing is left as it was";
    EXPECT_EQ(b->syncKey(), std::nullopt);
  });
}

// The service handed the key over to a claim whose answer was then lost, and let the pairing go: the
// next claim hears "gone", which now says nothing of the codes, which matched.
TEST_F(SyncCoordinatorAnswersTest, AClaimWhoseAnswerWasLostIsNoMismatch) {
  std::vector<Answer> answers;
  for (const Answer& answer : test::failedServiceAnswersAndPages()) {
    if (answer.serviceActs) answers.push_back(answer);
  }
  answers.push_back(
      {"a 200 page after the service acted",
       Reply::routedAnswerLost(Reply::raw(200, "<html><body>Welcome</body></html>", "text/html")), true,
       false});
  int index = 0;
  for (const Answer& answer : answers) {
    SCOPED_TRACE(answer.name);
    const QString account = QStringLiteral("lost%1@example.com").arg(++index);
    const QByteArray salt = SyncPairing::makeSalt();
    const auto b = answeredJoiner(account, salt);
    const auto a = computer(account);
    const std::optional<QByteArray> publicKey = test::finish(a->pairing.fetchAnswer(kShownCode, salt));
    ASSERT_TRUE(publicKey);
    test::finish(a->pairing.handOver(kKey, *publicKey, kShownCode));
    service.script("POST", kPairingClaims, answer.reply);
    sleeps.releaseOne();
    if (!answer.reply.cutsConnection) {
      ASSERT_TRUE(test::eventually([&] { return sleeps.waiting() == 1; }));
      EXPECT_EQ(sync.pairing(account), std::nullopt) << "the service let the pairing go with the key";
      sleeps.releaseOne();
    }
    ASSERT_TRUE(idle(*b));
    EXPECT_EQ(b->state(), SyncState::failed(Failure::network, false)) << sentenceOf(*b);
    EXPECT_EQ(b->syncKey(), std::nullopt);
  }
}

}  // namespace
}  // namespace pm
