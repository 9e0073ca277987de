#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <vector>

namespace pm::dev {

// What the store's readers pass to begin a read, side by side, and what emptying the log closes: the readers
// under way end, those that come meanwhile wait until it opens again, and none is left reading what the log
// held, however long a read takes. A closing waits only for the readers inside when it began, so a stream of
// readers cannot hold it off; it closes only now and then (once the log has grown by a few thousand pages),
// so it holds off no reader for long either.
//
// A thread that is inside already passes a closed gate (a read within a read): waiting there would wait for
// itself. So does a thread that holds what a closing takes once the readers have left (a read within a
// write, which holds the writers' lock): the closing waits for that thread anyway, and its read ends first.
class ReaderGate {
 public:
  // Inside the gate while it lives.
  class Reading {
   public:
    explicit Reading(ReaderGate& gate) : gate_(gate) { gate_.enter(); }
    ~Reading() { gate_.leave(); }
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;

   private:
    ReaderGate& gate_;
  };

  // The gate closed while it lives, with no reader inside.
  class Closed {
   public:
    explicit Closed(ReaderGate& gate) : gate_(gate) { gate_.close(); }
    ~Closed() { gate_.open(); }
    Closed(const Closed&) = delete;
    Closed& operator=(const Closed&) = delete;

   private:
    ReaderGate& gate_;
  };

  // This thread passes the gate while it lives, closed or not.
  class Passing {
   public:
    explicit Passing(const ReaderGate& gate) : gate_(gate) { passing().push_back(&gate_); }
    ~Passing() { forget(passing(), gate_); }
    Passing(const Passing&) = delete;
    Passing& operator=(const Passing&) = delete;

   private:
    const ReaderGate& gate_;
  };

  // Whether this thread is inside: it must not close the gate, which would wait for itself.
  bool isInsideOnThisThread() const { return holds(entered(), *this); }

 private:
  using Gates = std::vector<const ReaderGate*>;
  // The gates this thread is inside, once for each read under way, and those it passes.
  static Gates& entered() {
    thread_local Gates gates;
    return gates;
  }
  static Gates& passing() {
    thread_local Gates gates;
    return gates;
  }
  static bool holds(const Gates& gates, const ReaderGate& gate) {
    return std::find(gates.cbegin(), gates.cend(), &gate) != gates.cend();
  }
  static void forget(Gates& gates, const ReaderGate& gate) {
    gates.erase(std::find(gates.begin(), gates.end(), &gate));
  }

  void enter() {
    const bool passes = isInsideOnThisThread() || holds(passing(), *this);
    std::unique_lock guard(mutex_);
    if (!passes) changed_.wait(guard, [&] { return !closed_; });
    ++inside_;
    entered().push_back(this);
  }

  void leave() {
    {
      const std::lock_guard guard(mutex_);
      --inside_;
      forget(entered(), *this);
    }
    changed_.notify_all();
  }

  void close() {
    std::unique_lock guard(mutex_);
    // One closing at a time; a second waits for the first to open again.
    changed_.wait(guard, [&] { return !closed_; });
    closed_ = true;
    changed_.wait(guard, [&] { return inside_ == 0; });
  }

  void open() {
    {
      const std::lock_guard guard(mutex_);
      closed_ = false;
    }
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t inside_ = 0;
  bool closed_ = false;
};

}  // namespace pm::dev
