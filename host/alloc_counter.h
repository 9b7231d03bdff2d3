// Counting heap allocations made in this process, to prove that a module's
// process and event calls allocate nothing.
//
// Linked into a program, this replaces the global operator new and delete.
// On Linux it also counts the malloc family: through the sanitizer's hooks
// in a sanitizer build, and by wrapping glibc's allocator otherwise. On
// Windows only operator new and delete are counted.
#pragma once

#include "host/allocation_counts.h"

namespace host {

// Counts every allocation made between its construction and count() or its end.
class AllocationScope {
public:
    AllocationScope() noexcept;
    ~AllocationScope();
    AllocationScope(const AllocationScope&) = delete;
    AllocationScope& operator=(const AllocationScope&) = delete;

    // What was counted so far in this scope.
    AllocationCounts counts() const noexcept;

private:
    AllocationCounts start_;
};

// Whether the malloc family is counted too, not only operator new.
bool countsMallocFamily() noexcept;

// Freed blocks held back and poisoned (every byte 0xFF: a NaN as a sample,
// an address that faults as a pointer) instead of given back at once, so
// that a read after free reads poison and a second free of a block is seen,
// whatever the C library would have noticed; and a new block from
// malloc holds garbage that differs from block to block, as reused memory
// does, so that state never set differs between instances. The handler is told of a
// second free from inside it, allocating nothing; the block is not freed
// again. On Windows the frees of a loaded library are held, and its new
// blocks given garbage, while a HeldFrees (import_hooks.h) of it lives. The
// garbage is fresh_blocks.h's. In a sanitizer build, which has its own, this
// does nothing and answers false.
using HeapFaultHandler = void (*)(const char* what) noexcept;
bool holdFreedBlocks(HeapFaultHandler handler) noexcept;

} // namespace host
