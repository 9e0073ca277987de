#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "PasswordAttempts.h"
#include "support/TestSupport.h"

namespace pm::dev {
namespace {

using namespace std::chrono_literals;
using Clock = PasswordAttempts::Clock;
using Outcome = PasswordAttempts::Outcome;

const QString kBox = QStringLiteral("box-1");
const QByteArray kRight = "right";
const QByteArray kOpening = "the key the right password derives";

// Attempts on a clock the test moves, counting the derivations; the entry "right" opens every box.
class Attempts {
 public:
  explicit Attempts(PasswordAttempts::Limits limits) : attempts(limits, [this] { return now; }) {}

  PasswordAttempts::Result attempt(const QByteArray& entry, const QString& box = kBox) {
    return attempts.attempt(
        box, entry,
        [&]() -> std::optional<QByteArray> {
          ++derived;
          return entry == kRight ? kOpening : QByteArray("another key");
        },
        [](const QByteArray& key) { return key == kOpening; });
  }

  Clock::time_point now{};
  int derived = 0;
  PasswordAttempts attempts;
};

PasswordAttempts::Limits limits(int wrong, int openings, Clock::duration remembered = 1min) {
  PasswordAttempts::Limits limits;
  limits.wrong = wrong;
  limits.openings = openings;
  limits.window = 10min;
  limits.remembered = remembered;
  return limits;
}

TEST(PasswordAttempts, ABoxTakesItsWrongEntriesWithinTheWindowThenWaitsForTheOldestToAgeOut) {
  Attempts attempts(limits(3, 10));
  const Clock::time_point start = attempts.now;
  for (const auto after : {0min, 2min, 4min}) {
    attempts.now = start + after;
    EXPECT_EQ(attempts.attempt("wrong " + QByteArray::number(after.count())).outcome, Outcome::wrong);
  }
  attempts.now = start + 5min;
  const PasswordAttempts::Result refused = attempts.attempt(kRight);
  EXPECT_EQ(refused.outcome, Outcome::tooManyWrong) << "the right password too";
  EXPECT_EQ(refused.again, start + 10min);
  EXPECT_EQ(attempts.derived, 3);

  attempts.now = start + 10min - 1s;
  EXPECT_EQ(attempts.attempt("another").outcome, Outcome::tooManyWrong) << "a refusal takes no place";
  attempts.now = start + 10min;
  EXPECT_EQ(attempts.attempt("another").outcome, Outcome::wrong);
  EXPECT_EQ(attempts.attempt(kRight).again, start + 12min);
  EXPECT_EQ(attempts.attempt("wrong", QStringLiteral("box-2")).outcome, Outcome::wrong) << "each box its own";
}

// A repeat of an entry that opened the box costs no derivation while it is remembered; derivations that
// open the box have an allowance of their own, which takes nothing from the wrong entries'.
TEST(PasswordAttempts, AnEntryThatOpenedIsRememberedAndOpeningsHaveAnAllowanceOfTheirOwn) {
  Attempts attempts(limits(2, 3, 1min));
  const Clock::time_point start = attempts.now;
  const PasswordAttempts::Result opened = attempts.attempt(kRight);
  EXPECT_EQ(opened.outcome, Outcome::opened);
  EXPECT_EQ(opened.derived, kOpening);
  attempts.now = start + 59s;
  EXPECT_EQ(attempts.attempt(kRight).outcome, Outcome::opened);
  EXPECT_EQ(attempts.derived, 1);
  EXPECT_EQ(attempts.attempt(kRight, QStringLiteral("box-2")).outcome, Outcome::opened);
  EXPECT_EQ(attempts.derived, 2) << "remembered for its own box only";

  // Each time after it was forgotten.
  attempts.now = start + 1min;
  EXPECT_EQ(attempts.attempt(kRight).outcome, Outcome::opened);
  attempts.now = start + 2min;
  EXPECT_EQ(attempts.attempt(kRight).outcome, Outcome::opened);
  EXPECT_EQ(attempts.derived, 4);
  attempts.now = start + 3min;
  const PasswordAttempts::Result refused = attempts.attempt(kRight);
  EXPECT_EQ(refused.outcome, Outcome::tooManyOpenings);
  EXPECT_EQ(refused.again, start + 10min);
  EXPECT_EQ(attempts.derived, 4);
  EXPECT_EQ(attempts.attempt("wrong").outcome, Outcome::tooManyOpenings);

  // Once two of the three have aged out.
  attempts.now = start + 12min;
  EXPECT_EQ(attempts.attempt(kRight).outcome, Outcome::opened);
  EXPECT_EQ(attempts.attempt("wrong").outcome, Outcome::wrong);
  EXPECT_EQ(attempts.attempt("wrong again").outcome, Outcome::wrong);
  EXPECT_EQ(attempts.attempt(kRight).outcome, Outcome::tooManyWrong) << "remembered, and still locked";
  EXPECT_EQ(attempts.derived, 7);
}

// A derivation that blocks until the test lets it end, on a thread of its own.
class HeldDerivation {
 public:
  HeldDerivation(PasswordAttempts& attempts, const QString& box, const QByteArray& entry) {
    result_ = std::async(std::launch::async, [&attempts, box, entry, this] {
      return attempts.attempt(
          box, entry,
          [this]() -> std::optional<QByteArray> {
            started_ = true;
            released_.get_future().wait();
            return kOpening;
          },
          [](const QByteArray& key) { return key == kOpening; });
    });
    EXPECT_TRUE(test::runUntil([&] { return started_.load(); }));
  }
  PasswordAttempts::Result end() {
    released_.set_value();
    return result_.get();
  }

 private:
  std::atomic<bool> started_ = false;
  std::promise<void> released_;
  std::future<PasswordAttempts::Result> result_;
};

// While derivations are under way their places are taken: in the box, as one that may not open it, and
// in the whole service. With no entry let to wait for a place, the next is refused as busy, not as wrong.
TEST(PasswordAttempts, DerivationsUnderWayHoldTheirPlacesInTheBoxAndInTheService) {
  PasswordAttempts::Limits held = limits(1, 10);
  held.atOnce = 2;
  held.mostWaiting = 0;
  Attempts attempts(held);
  HeldDerivation first(attempts.attempts, kBox, "first");
  EXPECT_EQ(attempts.attempt("second").outcome, Outcome::busy);
  EXPECT_EQ(attempts.attempt("first").outcome, Outcome::busy) << "no place to wait for the same entry";
  HeldDerivation other(attempts.attempts, QStringLiteral("box-2"), "other");
  EXPECT_EQ(attempts.attempt("third", QStringLiteral("box-3")).outcome, Outcome::busy);
  EXPECT_EQ(attempts.derived, 0);

  EXPECT_EQ(first.end().outcome, Outcome::opened);
  EXPECT_EQ(attempts.attempt("second").outcome, Outcome::wrong) << "its place given back";
  EXPECT_EQ(other.end().outcome, Outcome::opened);
  EXPECT_EQ(attempts.attempt("third", QStringLiteral("box-3")).outcome, Outcome::wrong);
}

// Entries sent side by side with the one being derived wait for its outcome instead of deriving again.
TEST(PasswordAttempts, TheSameEntrySentWhileItIsDerivedWaitsForThatDerivation) {
  Attempts attempts(limits(5, 10));
  HeldDerivation first(attempts.attempts, kBox, kRight);
  std::vector<std::future<PasswordAttempts::Result>> repeats;
  for (int i = 0; i < 4; ++i)
    repeats.push_back(std::async(std::launch::async, [&] {
      return attempts.attempts.attempt(
          kBox, kRight, [] { return std::optional<QByteArray>(QByteArray("derived again")); },
          [](const QByteArray&) { return true; });
    }));
  EXPECT_EQ(first.end().outcome, Outcome::opened);
  for (auto& repeat : repeats) {
    const PasswordAttempts::Result result = repeat.get();
    EXPECT_EQ(result.outcome, Outcome::opened);
    EXPECT_EQ(result.derived, kOpening);
  }
}

}  // namespace
}  // namespace pm::dev
