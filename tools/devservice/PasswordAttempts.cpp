#include "PasswordAttempts.h"

#include <algorithm>

namespace pm::dev {

PasswordAttempts::Attempt PasswordAttempts::begin(const QString& box, Clock::time_point now) {
  const std::lock_guard lock(mutex_);
  std::deque<Clock::time_point>& tries = tries_[box];
  while (!tries.empty() && tries.front() + window_ <= now) tries.pop_front();
  if (int(tries.size()) >= limit_) return {false, tries.front() + window_};
  tries.push_back(now);
  return {true, now};
}

void PasswordAttempts::opened(const QString& box, Clock::time_point begun) {
  const std::lock_guard lock(mutex_);
  const auto found = tries_.find(box);
  if (found == tries_.end()) return;
  std::deque<Clock::time_point>& tries = found.value();
  const auto entry = std::find(tries.begin(), tries.end(), begun);
  if (entry != tries.end()) tries.erase(entry);
  if (tries.empty()) tries_.erase(found);
}

}  // namespace pm::dev
