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

} // namespace host
