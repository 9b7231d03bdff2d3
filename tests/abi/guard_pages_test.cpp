// The headless host's blocks against inaccessible pages: where the block
// lies, what stays checked by canaries, and that an access past the guarded
// end stops the program at once.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "host/block_memory.h"
#include "host/driver.h"

namespace {

using host::BlockMemory;
using host::GuardPages;

// A result of 0 means the address starts a page. The one-past-the-end address of a block may be
// passed too, since it is only turned into a number and never read.
uintptr_t pageOffset(const void* p) { return reinterpret_cast<uintptr_t>(p) % BlockMemory::pageSize(); }

TEST(GuardPages, TheBlockMeetsThePageAtTheGuardedEnd) {
    // The sizes include the empty block and some that fill no whole page. For example, 64 samples
    // take 256 bytes, so with 4096-byte pages the AfterBlock case has to start its block at page
    // offset 3840 for the end to meet the boundary.
    for (int32_t samples : {0, 1, 17, 64, 1024, 4096}) {
        const BlockMemory after(samples, 16, GuardPages::AfterBlock);
        // The inaccessible page begins right behind the last sample, which leaves no room for
        // canaries there; only the 16 in front remain.
        EXPECT_EQ(pageOffset(after.block() + samples), 0u) << samples;
        EXPECT_EQ(after.canariesBefore(), 16);
        EXPECT_EQ(after.canariesAfter(), 0);

        const BlockMemory before(samples, 16, GuardPages::BeforeBlock);
        EXPECT_EQ(pageOffset(before.block()), 0u) << samples;
        EXPECT_EQ(before.canariesBefore(), 0);
        EXPECT_EQ(before.canariesAfter(), 16);

        // Every sample of the block and of its canaries can be written.
        for (const BlockMemory* m : {&after, &before}) {
            // The write starts at the first canary, or at the block itself where none lie in
            // front. For 0 samples it still covers 16 floats. A wrongly placed page would stop the
            // program here rather than fail an expectation.
            float* first = m->block() - m->canariesBefore();
            std::memset(first, 0, (m->canariesBefore() + samples + m->canariesAfter()) * sizeof(float));
        }
    }
}

TEST(GuardPages, TheHostChecksTheCanariesThatRemain) {
    auto library = host::ModuleLibrary::load(host::defaultModulePath());
    for (GuardPages pages : {GuardPages::None, GuardPages::AfterBlock, GuardPages::BeforeBlock}) {
        host::HostOptions o;
        o.blockSize = 64;
        o.guardPages = pages;
        host::Host h(*library, o);
        h.open();
        h.processBlock();
        // Checked before the test does its own damage, so that what is found below comes from that
        // write and not from the module's processing.
        EXPECT_EQ(h.guardDamage(), "");
        ASSERT_FALSE(h.canarySpans().empty());
        const host::Host::Span span = h.canarySpans().front();
        EXPECT_EQ(span.samples, 16);
        // One overwritten sample, the last of the first span, must be enough to be noticed.
        span.first[span.samples - 1] = 0.0f;
        EXPECT_NE(h.guardDamage(), "") << static_cast<int>(pages);
        // Resized blocks keep the placement.
        h.setBlockSize(100);
        // The end is measured at the new size of 100 samples. With GuardPages::None there is no
        // page to meet, so neither placement check applies.
        if (pages == GuardPages::AfterBlock) {
            EXPECT_EQ(pageOffset(h.buffer(0) + 100), 0u);
        }
        if (pages == GuardPages::BeforeBlock) {
            EXPECT_EQ(pageOffset(h.buffer(0)), 0u);
        }
    }
}

#if GTEST_HAS_DEATH_TEST && !defined(_WIN32)
TEST(GuardPagesDeathTest, AnAccessPastTheGuardedEndFaults) {
    // In this style the child process runs the test program afresh up to the death statement
    // instead of continuing from a bare fork, which matters if other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const BlockMemory after(64, 16, GuardPages::AfterBlock);
    // Index 64 is the first sample behind the block. The volatile access keeps the compiler from
    // dropping a store whose value nobody uses.
    EXPECT_DEATH(static_cast<volatile float*>(after.block())[64] = 1.0f, "");
    const BlockMemory before(64, 16, GuardPages::BeforeBlock);
    // The mirror case, and a read instead of a write: both kinds of access must fault.
    EXPECT_DEATH((void)static_cast<volatile float*>(before.block())[-1], "");
}
#endif

} // namespace
