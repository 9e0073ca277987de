#include "InboxTurn.h"

namespace pm {

InboxTurn::InboxTurn(const Paths& paths, std::chrono::milliseconds wait) {
  if (!ensurePrivateDirectory(paths.groupContainer)) return;
  lock_ = std::make_unique<QLockFile>(paths.groupContainer + QLatin1String("/inbox.lock"));
  // A turn lasts a few file operations; one held longer than this belongs to a process that hangs.
  lock_->setStaleLockTime(30'000);
  taken_ = lock_->tryLock(int(wait.count()));
}

InboxTurn::~InboxTurn() {
  if (taken_) lock_->unlock();
}

}  // namespace pm
