/*
 * Meters password derivations per box under one mutex. attempt checks, in a fixed order, the box's
 * lock, a remembered opening, an identical derivation under way and the openings budget. It then
 * either starts a derivation or waits on the condition variable and checks everything again.
 * derive runs the caller's derivation with the mutex released. Back under the mutex, it records
 * the start in the box's wrong or openings history, remembers an opening, marks the shared
 * Derivation done and wakes every waiter. Boxes with no history and nothing running are dropped
 * from the map.
 */
#include "PasswordAttempts.h"

#include <QLoggingCategory>

#include <algorithm>

#include "platform/Crypto.h"

namespace pm::dev {

namespace {

// Off unless asked for, as the service's request lines are: a line per derivation.
Q_LOGGING_CATEGORY(lcPasswords, "com.wrenfold.Parcelmoor.devservice", QtWarningMsg)

// Looks at every byte, so the time taken tells nothing of where two tags differ.
bool sameTag(const QByteArray& a, const QByteArray& b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  // The OR of every byte difference is zero only when all bytes match, and the loop never exits
  // early.
  for (qsizetype i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

// The deque is in ascending start order, so pruning stops at the first start still inside the
// window. With a 15-minute window, a start at 10:00 counts until exactly 10:15, when start +
// window <= now drops it.
void prune(std::deque<PasswordAttempts::Clock::time_point>& starts, PasswordAttempts::Clock::time_point now,
           PasswordAttempts::Clock::duration window) {
  while (!starts.empty() && starts.front() + window <= now) starts.pop_front();
}

// Derivations end in any order; the oldest start stays first.
void record(std::deque<PasswordAttempts::Clock::time_point>& starts,
            PasswordAttempts::Clock::time_point start) {
  // upper_bound keeps the deque sorted when a derivation that started earlier ends after a later
  // one. prune and the front() used for `again` both rely on that order.
  starts.insert(std::upper_bound(starts.begin(), starts.end(), start), start);
}

}  // namespace

// The HMAC key is 32 fresh random bytes per instance, so tags from one instance never match those
// from another.
PasswordAttempts::PasswordAttempts(Limits limits, std::function<Clock::time_point()> now)
    : limits_(limits), now_(std::move(now)), key_(crypto::requireRandomBytes(32)) {}

PasswordAttempts::Result PasswordAttempts::attempt(const QString& box, const QByteArray& entry,
                                                   const Derive& derive, const Opens& opens) {
  // The NUL byte separates the box name from the entry in the HMAC input.
  const QByteArray tag = crypto::hmacSha256(key_, box.toUtf8() + '\0' + entry);
  // The deadline is fixed once before any wait, so every pass through the loop shares one
  // longestWait in total.
  const auto deadline = std::chrono::steady_clock::now() + limits_.longestWait;
  std::unique_lock lock(mutex_);
  for (;;) {
    const Clock::time_point now = now_();
    // The box is looked up anew on each pass, because a reference into the QHash may not survive
    // the mutex being released in wait.
    Box& state = boxes_[box];
    prune(state.wrong, now, limits_.window);
    prune(state.openings, now, limits_.window);
    // First, so that no entry, however it is answered, tells a guess from the password once it is locked.
    if (int(state.wrong.size()) >= limits_.wrong) {
      // `again` is when the oldest wrong start leaves the window and frees one place.
      const Result refused{Outcome::tooManyWrong, {}, state.wrong.front() + limits_.window};
      forgetIfIdle(box);
      return refused;
    }
    if (std::optional<Result> remembered = rememberedFor(box, tag, now)) {
      forgetIfIdle(box);
      return *std::move(remembered);
    }
    const auto same = std::find_if(state.running.begin(), state.running.end(),
                                   [&](const auto& running) { return sameTag(running->tag, tag); });
    if (same != state.running.end()) {
      const std::shared_ptr<Derivation> derivation = *same;
      // This waiter takes no place and counts nothing. The shared_ptr keeps the Derivation alive
      // after derive erases it from `running`, so its result can still be read.
      if (!wait(lock, deadline, [&] { return derivation->done; })) return Result{Outcome::busy, {}, {}};
      return derivation->result;
    }
    if (int(state.openings.size()) >= limits_.openings) {
      const Result refused{Outcome::tooManyOpenings, {}, state.openings.front() + limits_.window};
      forgetIfIdle(box);
      return refused;
    }
    const int running = int(state.running.size());
    // Each running derivation counts as both a possible wrong and a possible opening. Example:
    // with wrong = 5, three wrong starts and two running make 5, which is not below 5, so a sixth
    // entry waits for one of the two to end.
    if (int(state.wrong.size()) + running < limits_.wrong &&
        int(state.openings.size()) + running < limits_.openings && running_ < limits_.atOnce) {
      const auto derivation = std::make_shared<Derivation>();
      derivation->tag = tag;
      derivation->started = now;
      state.running.push_back(derivation);
      ++running_;
      return this->derive(lock, box, derivation, derive, opens);
    }
    // Every place is taken by derivations under way: the next to end may free one, or lock the box.
    forgetIfIdle(box);
    // The lambda captures the current endings_ count by value, so it is satisfied once any
    // derivation has ended since, and a spurious wakeup alone does not satisfy it.
    if (!wait(lock, deadline, [this, ends = endings_] { return endings_ != ends; }))
      return Result{Outcome::busy, {}, {}};
  }
}

bool PasswordAttempts::wait(std::unique_lock<std::mutex>& lock,
                            std::chrono::steady_clock::time_point deadline,
                            const std::function<bool()>& done) {
  // When the waiting room is full, the entry is answered busy at once without queueing.
  if (waiting_ >= limits_.mostWaiting) return false;
  ++waiting_;
  const bool came = changed_.wait_until(lock, deadline, done);
  --waiting_;
  return came;
}

PasswordAttempts::Result PasswordAttempts::derive(std::unique_lock<std::mutex>& lock, const QString& box,
                                                  const std::shared_ptr<Derivation>& derivation,
                                                  const Derive& derive, const Opens& opens) {
  // The mutex is released for the slow derivation so other entries and waiters can proceed;
  // everything after the relock reads shared state afresh.
  lock.unlock();
  Result result{Outcome::unreadable, {}, {}};
  try {
    if (const std::optional<QByteArray> derived = derive()) {
      if (opens(*derived)) {
        result = Result{Outcome::opened, *derived, {}};
      } else {
        result.outcome = Outcome::wrong;
      }
    }
  } catch (...) {
    // Counted all the same: the processor was spent.
  }
  lock.lock();
  qCInfo(lcPasswords, "box %s: a password was derived; it %s", qPrintable(box),
         result.outcome == Outcome::opened ? "opens the box" : "does not open it");
  // The box is looked up again after relocking. It cannot have been forgotten meanwhile, since
  // this derivation is still in its `running` list.
  Box& state = boxes_[box];
  std::erase(state.running, derivation);
  --running_;
  // A derivation is recorded by its start time, so the window counts from when it began.
  // Unreadable and wrong outcomes both go to `wrong`.
  record(result.outcome == Outcome::opened ? state.openings : state.wrong, derivation->started);
  if (result.outcome == Outcome::opened) remember(box, derivation->tag, result.derived, now_());
  derivation->result = result;
  // done and endings_ both change before notify_all, so waiters on the same tag and waiters for a
  // place both find their condition met.
  derivation->done = true;
  ++endings_;
  forgetIfIdle(box);
  changed_.notify_all();
  return result;
}

std::optional<PasswordAttempts::Result> PasswordAttempts::rememberedFor(const QString& box,
                                                                        const QByteArray& tag,
                                                                        Clock::time_point now) {
  const auto found = remembered_.find(box);
  if (found == remembered_.end()) return std::nullopt;
  // An expired memory is erased here, so a lookup after `until` derives again.
  if (found->until <= now) {
    remembered_.erase(found);
    return std::nullopt;
  }
  // Only one entry per box is remembered, so a different entry is not answered from here and goes
  // on to derive.
  if (!sameTag(found->tag, tag)) return std::nullopt;
  return Result{Outcome::opened, found->derived, {}};
}

void PasswordAttempts::remember(const QString& box, const QByteArray& tag, const QByteArray& derived,
                                Clock::time_point now) {
  // Only a new box can grow the map. Expired entries are swept first, and if the map is still at
  // boxesRemembered, the one whose memory ends soonest is dropped to make room.
  if (!remembered_.contains(box) && remembered_.size() >= limits_.boxesRemembered) {
    remembered_.removeIf([&](QHash<QString, Remembered>::iterator entry) { return entry->until <= now; });
    if (remembered_.size() >= limits_.boxesRemembered) {
      const auto soonest =
          std::min_element(remembered_.begin(), remembered_.end(),
                           [](const Remembered& a, const Remembered& b) { return a.until < b.until; });
      remembered_.erase(soonest);
    }
  }
  // insert replaces a box's earlier memory and restarts its period from now.
  remembered_.insert(box, Remembered{tag, derived, now + limits_.remembered});
}

// Stops boxes_ from holding boxes with no history, while a box that is locked or has a derivation
// running stays.
void PasswordAttempts::forgetIfIdle(const QString& box) {
  const auto found = boxes_.find(box);
  if (found != boxes_.end() && found->wrong.empty() && found->openings.empty() && found->running.empty())
    boxes_.erase(found);
}

}  // namespace pm::dev
