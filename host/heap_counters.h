// Three counters of heap calls, for the counting allocators and hooks.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "host/allocation_counts.h"

namespace host {

// The allocations the calling thread made, counted beside the counters
// below: a check of a call counts the calling thread's alone, not those a
// module's own thread makes meanwhile.
inline thread_local uint64_t threadAllocations = 0;

// How deep the calling thread is in calls into the module, less the module's
// requests back to the host: the blocks the module allocates are told from
// the host's own by it, whatever the host allocated in between.
inline thread_local int32_t moduleCallDepth = 0;

struct HeapCounters {
    std::atomic<uint64_t> allocations{0};
    std::atomic<uint64_t> releases{0};
    std::atomic<uint64_t> reallocations{0}; // of a block already held: no new block

    void allocation() noexcept {
        allocations.fetch_add(1, std::memory_order_relaxed);
        ++threadAllocations;
    }
    void release() noexcept { releases.fetch_add(1, std::memory_order_relaxed); }
    void reallocation() noexcept { reallocations.fetch_add(1, std::memory_order_relaxed); }
    // realloc(block, bytes): an allocation; of a block already held also a
    // reallocation, and a release when `bytes` is 0 (glibc and the Windows C
    // runtime then free the block and answer null).
    void resize(const void* block, size_t bytes) noexcept {
        allocation();
        if (block != nullptr) {
            reallocation();
            if (bytes == 0) release();
        }
    }
    void reset() noexcept {
        allocations.store(0, std::memory_order_relaxed);
        releases.store(0, std::memory_order_relaxed);
        reallocations.store(0, std::memory_order_relaxed);
    }
    AllocationCounts read() const noexcept {
        AllocationCounts c;
        c.allocations = allocations.load(std::memory_order_relaxed);
        c.releases = releases.load(std::memory_order_relaxed);
        c.reallocations = reallocations.load(std::memory_order_relaxed);
        return c;
    }
};

} // namespace host
