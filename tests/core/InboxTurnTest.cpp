#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "core/InboxTurn.h"
#include "support/TestSupport.h"

namespace pm {
namespace {

using namespace std::chrono_literals;

// A sender's look and the batch it leaves, or a drain's take and the bucket it opens, are one turn: the
// next turn begins only once the one before is over.
TEST(InboxTurn, OneTurnAtATimeAndTheNextOnceItIsOver) {
  test::TempRoot root;
  std::optional<InboxTurn> first(std::in_place, root.paths(), 0ms);
  ASSERT_TRUE(first->isTaken());
  EXPECT_FALSE(InboxTurn(root.paths(), 50ms).isTaken()) << "taken while another is under way";

  std::atomic<bool> waiting{false};
  std::atomic<bool> taken{false};
  std::thread next([&] {
    waiting = true;
    taken = InboxTurn(root.paths(), 30s).isTaken();
  });
  ASSERT_TRUE(test::runUntil([&] { return waiting.load(); }));
  first.reset();
  next.join();
  EXPECT_TRUE(taken) << "taken once the one before is over";
}

}  // namespace
}  // namespace pm
