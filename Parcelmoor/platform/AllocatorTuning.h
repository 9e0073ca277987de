#pragma once

namespace pm {

// The C library's allocator, told how the agent uses memory. A batch of a hundred thousand files passes
// through short-lived lists, plans and documents on the main thread and on the workers, and the
// allocator keeps what they freed for the thread that freed it, up to eight arenas a core.

// At most two arenas: the workers share one, so what one freed serves the next. Call it first in main(),
// before any thread starts.
void limitAllocatorArenas();

// Hands the pages that a large piece of work freed back to the system, on a worker: the freed memory lies
// between blocks still in use, where the allocator would otherwise keep it resident.
void releaseFreedMemorySoon();

}  // namespace pm
