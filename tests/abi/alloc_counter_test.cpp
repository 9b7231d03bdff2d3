#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "host/alloc_counter.h"

// The counter itself must see what it is there to see.
TEST(AllocationCounter, SeesNewAndMalloc) {
    host::AllocationScope scope;
    // Through a volatile pointer, so that the compiler cannot drop the pair.
    void* (*volatile allocate)(std::size_t) = &::operator new;
    void (*volatile release)(void*) = &::operator delete;
    release(allocate(16));
    EXPECT_GE(scope.counts().allocations, 1u);
    EXPECT_GE(scope.counts().releases, 1u);
    if (host::countsMallocFamily()) {
        host::AllocationScope mallocScope;
        void* (*volatile allocateBytes)(std::size_t) = &std::malloc;
        std::free(allocateBytes(40));
        EXPECT_EQ(mallocScope.counts().allocations, 1u);
        EXPECT_EQ(mallocScope.counts().releases, 1u);
    }
}

TEST(AllocationCounter, CountsNothingWhenNothingIsAllocated) {
    host::AllocationScope scope;
    volatile int x = 0;
    for (int i = 0; i < 100; ++i) x = x + i;
    EXPECT_EQ(scope.counts().allocations, 0u);
}
