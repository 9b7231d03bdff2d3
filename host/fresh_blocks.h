// The garbage a new heap block of the module's is given while freed blocks
// are held back (alloc_counter.h): it differs from block to block, as memory
// reused from the heap does, so that state a module never set differs
// between its instances, where fresh pages would give zeros alike. The
// Linux allocator of this program and the Windows import hooks fill alike.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/heap_counters.h"

namespace host {

inline std::atomic<uint32_t> freshBlocks{0};

// Only the blocks allocated inside calls into the module move the sequence
// on, so that two runs alike get the same garbage however many blocks the
// host allocated between their calls. Every other block zeros, so that a
// field never set is zero in one instance and not in the next. A block
// allocated outside a call (the host's own, or a module's own thread's)
// gets garbage of its own and moves nothing. 0xFF (the poison of a freed
// block) never comes.
inline void fillFreshBlock(void* block, size_t bytes) noexcept {
    if (block == nullptr) return;
    if (moduleCallDepth <= 0) {
        std::memset(block, 0x5A, bytes);
        return;
    }
    const uint32_t n = freshBlocks.fetch_add(1, std::memory_order_relaxed);
    std::memset(block, n % 2 == 0 ? 0 : static_cast<int>(0x11u + (n * 0x3Bu) % 0xE0u), bytes);
}

// The garbage of new blocks starts again from its first pattern: two runs
// that allocate alike are given alike garbage.
inline void restartFreshBlocks() noexcept { freshBlocks.store(0, std::memory_order_relaxed); }

} // namespace host
