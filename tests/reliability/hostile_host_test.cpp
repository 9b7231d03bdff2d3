// The module against hosts unlike ours: a block size raised without new
// buffers, calls that run past the block or start before it, a sample clock
// across its wrap, null pointers where a record or an object belongs, and
// another rounding mode. The blocks sit against inaccessible pages, so an
// access outside them faults at the instruction that makes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "host/driver.h"
#include "host/float_bits.h"
#include "host/fp_state.h"
#include "harness/pins.h"
#include "support/rig.h"

namespace {

namespace pin = support::pin;

constexpr int32_t kBlock = 64;

host::HostOptions options(host::GuardPages pages) {
    host::HostOptions o;
    o.blockSize = kBlock;
    o.guardPages = pages;
    return o;
}

// The SetPinStatus reports of pin p in the trace.
size_t reportsOf(const host::Host& h, int32_t p) {
    const std::vector<int32_t> reported = h.trace().reportedPins();
    return static_cast<size_t>(std::count(reported.begin(), reported.end(), p));
}

TEST(HostileHost, ARaisedBlockSizeWithoutNewBuffersIsNeverWrittenPast) {
    // Buffers of 64 samples, each ending at a no-access page; the host then
    // says 128 (or more) and keeps the buffers.
    for (int32_t raised : {kBlock + 1, 2 * kBlock, 4096}) {
        support::Rig rig(options(host::GuardPages::AfterBlock));
        host::Host& h = rig.host();
        h.fill(pin::in(0), 0.5f);
        h.declareBlockSize(raised);
        h.buffer(pin::Clock)[10] = 1.0f;
        h.process(0, kBlock); // the restart: Out1 and Output
        EXPECT_TRUE(rig.holds(pin::out(0), 0.5f)) << raised;
        h.change(pin::ManualPos, 3); // a jump: every output of the step
        EXPECT_TRUE(rig.holds(pin::out(3), 0.5f)) << raised;
        EXPECT_TRUE(rig.holds(pin::Position, 0.3f)) << raised;
        EXPECT_EQ(h.choice(pin::PositionChoice), 3) << raised;
        h.nextBlock();
        h.trace().clear();
        h.process(0, kBlock); // a step event at sample 10
        EXPECT_EQ(reportsOf(h, pin::Position), 1u) << raised;
        EXPECT_TRUE(rig.holds(pin::Position, h.buffer(pin::Position)[0])) << raised;
        EXPECT_EQ(h.guardDamage(), "") << raised;
    }
}

TEST(HostileHost, LevelAdjIsReadAtTheCurrentSampleAcrossTheClocksWrap) {
    // Level Adj holds a ramp; a step event at sample `at` of a block whose
    // start clock lies just before the wrap takes ramp[at] into Output.
    struct Case {
        int32_t start;
        int32_t at;
    };
    const Case cases[] = {{INT_MAX, 1}, {INT_MAX, 63}, {INT_MAX - 39, 40}, {INT_MAX - 9, 9}, {-20, 30}};
    for (const Case& c : cases) {
        support::Rig rig(options(host::GuardPages::AfterBlock));
        host::Host& h = rig.host();
        h.fill(pin::in(0), 1.0f);
        float* level = h.buffer(pin::LevelAdj);
        for (int32_t i = 0; i < kBlock; ++i) level[i] = 0.125f * static_cast<float>(i + 1);
        h.buffer(pin::Clock)[c.at] = 1.0f;
        h.setClocks(c.start, c.start);
        h.process(c.at, kBlock - c.at); // the current clock is start + at
        EXPECT_EQ(h.buffer(pin::Output)[0], 0.125f * static_cast<float>(c.at + 1))
            << "start " << c.start << ", edge at sample " << c.at;
    }
}

TEST(HostileHost, ACallAcrossEitherEndOfTheBlockScansOnlyTheBlock) {
    // (offset, count) against a block of 64; the edge at `edge` lies inside
    // the block and must be seen; the call's words outside the block are
    // never read.
    struct Case {
        host::GuardPages pages;
        int32_t offset;
        int32_t count;
        int32_t edge;
    };
    const Case cases[] = {
        {host::GuardPages::AfterBlock, 48, 32, 60},      {host::GuardPages::AfterBlock, 0, 4096, 63},
        {host::GuardPages::AfterBlock, 63, INT_MAX, 63}, {host::GuardPages::BeforeBlock, -8, 16, 0},
        {host::GuardPages::BeforeBlock, -4096, 4100, 3}, {host::GuardPages::BeforeBlock, -100, 164, 2},
    };
    for (const Case& c : cases) {
        support::Rig rig(options(c.pages));
        host::Host& h = rig.host();
        h.buffer(pin::Clock)[c.edge] = 1.0f;
        h.processAnyRange(c.offset, c.count);
        EXPECT_EQ(reportsOf(h, pin::out(0)), 1u) << "process(" << c.offset << ", " << c.count << ")";
    }
    // Whole calls outside the block scan nothing.
    support::Rig rig(options(host::GuardPages::AfterBlock));
    host::Host& h = rig.host();
    h.fill(pin::Clock, 1.0f);
    for (const auto& call : std::vector<std::pair<int32_t, int32_t>>{{64, 100}, {-100, 50}, {INT_MAX, 1}}) {
        h.processAnyRange(call.first, call.second);
        EXPECT_EQ(reportsOf(h, pin::out(0)), 0u) << "process(" << call.first << ", " << call.second << ")";
    }
}

TEST(HostileHost, AHighWordPastTheClockBlockMakesNoStep) {
    // In ordinary memory a read past the block does not fault; a 1.0 there
    // would be an edge that no host sent.
    support::Rig rig(options(host::GuardPages::None));
    host::Host& h = rig.host();
    float* clock = h.buffer(pin::Clock);
    clock[kBlock] = 1.0f; // the first canary after the block
    h.processAnyRange(kBlock - 8, 16);
    clock[kBlock] = h.buffer(pin::Reset)[kBlock]; // the canary back as it was
    EXPECT_EQ(h.trace().count(HostRequest::SetPinStatus), 0u);
    EXPECT_EQ(h.guardDamage(), "");
}

TEST(HostileHost, NullRecordsAndObjectsAreRefused) {
    auto library = host::ModuleLibrary::load(host::defaultModulePath());
    EXPECT_EQ(library->getModuleProperties(0, nullptr), 0);
    EXPECT_EQ(library->getModuleProperties(1, nullptr), 0);

    host::Host h(*library, options(host::GuardPages::AfterBlock));
    EXPECT_EQ(h.dispatch(toInt(DispatchOpcode::DescribePin), 0, 0, nullptr), 0);
    h.open();
    EXPECT_EQ(h.dispatch(toInt(DispatchOpcode::DescribePin), 5, 0, nullptr), 0);
    h.fill(pin::Clock, 1.0f);
    // Both process functions: scanning, then scanning towards sleep.
    for (int pass = 0; pass < 2; ++pass) {
        h.record()->process(nullptr, 0, kBlock);
        h.record()->process(nullptr, -5, INT_MAX);
        h.change(pin::Divider, 7); // neither input streams: the sleeping scan
    }
    EXPECT_EQ(h.trace().count(HostRequest::RequestSleep), 0u);
    // The instance is as it was: its first edge is still the restart.
    h.process(0, kBlock);
    EXPECT_EQ(reportsOf(h, pin::out(0)), 1u);
}

TEST(HostileHost, PositionIsTheSameInEveryRoundingMode) {
    // step x 0x3DCCCCCD, rounded once to nearest.
    constexpr uint32_t kPosition[16] = {0x00000000u, 0x3DCCCCCDu, 0x3E4CCCCDu, 0x3E99999Au, 0x3ECCCCCDu, 0x3F000000u,
                                        0x3F19999Au, 0x3F333333u, 0x3F4CCCCDu, 0x3F666667u, 0x3F800000u, 0x3F8CCCCDu,
                                        0x3F99999Au, 0x3FA66667u, 0x3FB33333u, 0x3FC00000u};
    support::Rig rig(options(host::GuardPages::AfterBlock));
    host::Host& h = rig.host();
    for (const host::RoundingMode& mode : host::kRoundingModes) {
        for (int16_t step = 0; step < 16; ++step) {
            {
                const host::ScopedRounding rounding(mode);
                h.change(pin::ManualPos, step);
            }
            EXPECT_EQ(host::bitsOf(h.buffer(pin::Position)[0]), kPosition[step])
                << "step " << step << ", rounding " << mode.name;
            EXPECT_TRUE(rig.holds(pin::Position, h.buffer(pin::Position)[0]));
        }
    }
}

} // namespace
