#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace pm::dev {

// A lock taken in the order it was asked for. A plain mutex lets the thread that just gave it back take it
// again before a waiter wakes up, so a writer going through many short transactions in a row would keep
// every other writer waiting until it is done; here each waiter gets its turn after those before it.
class TurnLock {
 public:
  void lock() {
    std::unique_lock guard(mutex_);
    const std::uint64_t turn = nextTurn_++;
    turnChanged_.wait(guard, [&] { return serving_ == turn; });
  }

  void unlock() {
    {
      const std::lock_guard guard(mutex_);
      ++serving_;
    }
    turnChanged_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable turnChanged_;
  std::uint64_t nextTurn_ = 0;
  std::uint64_t serving_ = 0;
};

}  // namespace pm::dev
