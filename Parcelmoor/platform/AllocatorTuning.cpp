/*
 * Caps the allocator's arenas and trims freed pages on a pool worker.
 */
#include "AllocatorTuning.h"

#include <QThreadPool>

#include <malloc.h>

namespace pm {

void limitAllocatorArenas() { mallopt(M_ARENA_MAX, 2); }

void releaseFreedMemorySoon() {
  QThreadPool::globalInstance()->start([] { malloc_trim(0); });
}

}  // namespace pm
