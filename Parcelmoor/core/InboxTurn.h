#pragma once

#include <QLockFile>

#include <chrono>
#include <memory>

#include "platform/Paths.h"

namespace pm {

// Senders and the agent's drain take turns on the inbox. A sender looks at what waits and which bucket is
// open, then leaves its batch; a drain takes a batch and opens a bucket for it. Without turns a sender
// could look in between, when the batch is taken but its bucket not yet published, and leave files for
// another connection that would then join that bucket. The turn is a lock file beside the Inbox folder,
// so taking it never wakes a drain; one left by a process that ended is taken over.
class InboxTurn {
 public:
  // Waits up to `wait` for the turn.
  InboxTurn(const Paths& paths, std::chrono::milliseconds wait);
  ~InboxTurn();
  InboxTurn(const InboxTurn&) = delete;
  InboxTurn& operator=(const InboxTurn&) = delete;

  bool isTaken() const { return taken_; }

 private:
  std::unique_ptr<QLockFile> lock_;
  bool taken_ = false;
};

}  // namespace pm
