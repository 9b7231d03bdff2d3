// Heap calls counted: what the counting allocator (alloc_counter.h) and the
// counters behind it (heap_counters.h) both speak.
#pragma once

#include <cstdint>

namespace host {

// Heap calls counted, here or through a library's import table
// (import_hooks.h says which functions count there).
struct AllocationCounts {
    uint64_t allocations = 0; // operator new and malloc, calloc, realloc
    uint64_t releases = 0;    // operator delete and free
    // realloc of a block already held: one of `allocations`, but the number
    // of blocks held stays the same.
    uint64_t reallocations = 0;

    // Blocks obtained minus blocks released.
    int64_t blocksHeld() const noexcept {
        return static_cast<int64_t>(allocations - reallocations) - static_cast<int64_t>(releases);
    }
};

} // namespace host
