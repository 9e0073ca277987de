#include <gtest/gtest.h>

#include "PasswordAttempts.h"

namespace pm::dev {
namespace {

using namespace std::chrono_literals;
using Clock = PasswordAttempts::Clock;

const QString kBox = QStringLiteral("box-1");
const Clock::time_point kStart{};

TEST(PasswordAttempts, ABoxTakesItsTriesWithinTheWindowThenWaitsForTheOldestToAgeOut) {
  PasswordAttempts attempts(3, 10min);
  EXPECT_TRUE(attempts.begin(kBox, kStart).allowed);
  EXPECT_TRUE(attempts.begin(kBox, kStart + 2min).allowed);
  EXPECT_TRUE(attempts.begin(kBox, kStart + 4min).allowed);

  const PasswordAttempts::Attempt refused = attempts.begin(kBox, kStart + 5min);
  EXPECT_FALSE(refused.allowed);
  EXPECT_EQ(refused.time, kStart + 10min);
  EXPECT_FALSE(attempts.begin(kBox, kStart + 10min - 1s).allowed) << "a refusal takes no place";
  EXPECT_TRUE(attempts.begin(kBox, kStart + 10min).allowed);
  EXPECT_FALSE(attempts.begin(kBox, kStart + 11min).allowed);
  EXPECT_EQ(attempts.begin(kBox, kStart + 11min).time, kStart + 12min);

  EXPECT_TRUE(attempts.begin(QStringLiteral("box-2"), kStart + 11min).allowed) << "each box counts its own";
}

TEST(PasswordAttempts, ATryThatOpensTheBoxGivesItsPlaceBack) {
  PasswordAttempts attempts(2, 10min);
  const PasswordAttempts::Attempt right = attempts.begin(kBox, kStart);
  ASSERT_TRUE(right.allowed);
  ASSERT_TRUE(attempts.begin(kBox, kStart + 1min).allowed);
  EXPECT_FALSE(attempts.begin(kBox, kStart + 2min).allowed);

  attempts.opened(kBox, right.time);
  EXPECT_TRUE(attempts.begin(kBox, kStart + 2min).allowed);
  EXPECT_FALSE(attempts.begin(kBox, kStart + 3min).allowed);
  attempts.opened(QStringLiteral("box-unknown"), kStart);  // nothing to give back
  EXPECT_FALSE(attempts.begin(kBox, kStart + 3min).allowed);
}

}  // namespace
}  // namespace pm::dev
