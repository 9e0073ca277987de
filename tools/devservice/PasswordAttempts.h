#pragma once

#include <QHash>
#include <QString>

#include <chrono>
#include <deque>
#include <mutex>

namespace pm::dev {

// How many passwords a box's page tries. Each try derives a key at a cost set high on purpose, so a page
// that took every guess would let anyone spend the service's processors, and guess at leisure. A box takes
// at most `limit` tries within `window` that did not open it; a try counts from its start, so guesses sent
// side by side are counted before any of them is answered, and one that opens the box gives its place back.
// Kept in memory: a restart forgets them. Safe on any thread.
class PasswordAttempts {
 public:
  using Clock = std::chrono::steady_clock;

  struct Attempt {
    bool allowed = false;
    // Allowed: when the try began, to hand back to opened(). Refused: when the box takes a try again.
    Clock::time_point time;
  };

  PasswordAttempts(int limit, Clock::duration window) : limit_(limit), window_(window) {}

  Attempt begin(const QString& box, Clock::time_point now);
  // The try that began at `begun` opened the box: it no longer counts.
  void opened(const QString& box, Clock::time_point begun);

 private:
  const int limit_;
  const Clock::duration window_;
  std::mutex mutex_;
  QHash<QString, std::deque<Clock::time_point>> tries_;  // per box, oldest first
};

}  // namespace pm::dev
