// Reading an Audio input at the current sample clock.
#include <gtest/gtest.h>

#include <climits>

#include "probe_module.h"

namespace {

using probe::ModuleDeclaration;
using probe::PinDeclaration;

constexpr int32_t kBlock = 64;

// Pin 0: an Audio input with the module's own variable; pin 1: one without,
// which takes the block the host answers for it.
constexpr PinDeclaration kPins[] = {{toInt(PinDatatype::Audio), 0, true}, {toInt(PinDatatype::Audio), 0, false}};
constexpr ModuleDeclaration kAudioIn{kPins, 2};

struct CurrentSample : ::testing::Test {
    std::unique_ptr<host::ModuleLibrary> library = probe::library<&kAudioIn>();
    host::Host h{*library, options()};
    probe::ProbeModule& m = probe::module(h);

    static host::HostOptions options() {
        host::HostOptions o;
        o.blockSize = kBlock;
        return o;
    }
    void SetUp() override {
        h.open();
        for (int32_t p : {0, 1}) {
            float* block = h.buffer(p);
            for (int32_t i = 0; i < kBlock; ++i) block[i] = static_cast<float>(i + 100 * p);
        }
        m.setProcessFunction({&probe::ProbeModule::sampleFirstPin, 0, 0, 0});
        h.trace().clear();
    }
};

TEST_F(CurrentSample, ReadsThePositionOfTheCurrentClockInTheBlock) {
    h.setClocks(1000, 1000);
    h.process(40, 1); // the current clock is 1040 during the call
    EXPECT_EQ(m.lastSample, 40.0f);

    // Both clocks are asked for, the buffer start first, on every call.
    const auto& requests = h.trace().requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].is(HostRequest::GetBufferStartClock));
    EXPECT_EQ(requests[0].index, 0);
    EXPECT_TRUE(requests[1].is(HostRequest::GetSampleClock));
    EXPECT_EQ(requests[1].index, 0);

    h.process(0, 1);
    EXPECT_EQ(m.lastSample, 0.0f);
    EXPECT_EQ(h.trace().size(), 4u);
}

TEST_F(CurrentSample, AClockOutsideTheBlockReadsItsNearestEnd) {
    struct Case {
        int32_t start;
        int32_t now;
        float expected;
    };
    const Case cases[] = {
        {1000, 1000, 0.0f},
        {1000, 1063, 63.0f},
        {1000, 1064, 63.0f},
        {1000, 999, 0.0f},
        {1000, 1000 + 100000, 63.0f},
        {1000, -5000, 0.0f},
        // The clock wraps: INT_MIN follows INT_MAX, one sample on.
        {INT_MAX, INT_MIN, 1.0f},
        {INT_MAX - 9, INT_MIN + 20, 30.0f},
        {INT_MIN, INT_MAX, 0.0f},
        {INT_MAX, INT_MIN + 100, 63.0f},
    };
    for (const Case& c : cases) {
        h.setClocks(c.start, c.now);
        EXPECT_EQ(probe::pinRecord(h, 0)->currentSample(), c.expected) << c.start << " / " << c.now;
    }
}

TEST_F(CurrentSample, AfterTheBlockSizeGrowsTheReadStaysInTheBlocksOfOpen) {
    // The host has raised the block size but not yet handed over larger
    // buffers: a clock past the old block reads its last sample.
    h.declareBlockSize(2 * kBlock);
    h.setClocks(0, kBlock + 10);
    EXPECT_EQ(probe::pinRecord(h, 0)->currentSample(), 63.0f);
    h.declareBlockSize(kBlock / 2);
    EXPECT_EQ(probe::pinRecord(h, 0)->currentSample(), 31.0f);
}

TEST_F(CurrentSample, APinWithFrameStorageReadsTheHostsBlock) {
    h.setClocks(0, 5);
    EXPECT_EQ(probe::pinRecord(h, 1)->currentSample(), 105.0f);
    EXPECT_EQ(h.trace().only(HostRequest::GetBufferStartClock).at(0).index, 1);
}

TEST_F(CurrentSample, NoBlockOrNoBlockSizeReadsZero) {
    h.setClocks(0, 3);
    h.dispatch(toInt(DispatchOpcode::SetBlockSize), 0, 0);
    EXPECT_EQ(probe::pinRecord(h, 0)->currentSample(), 0.0f);
    h.dispatch(toInt(DispatchOpcode::SetBlockSize), 0, -8);
    EXPECT_EQ(probe::pinRecord(h, 0)->currentSample(), 0.0f);
    h.dispatch(toInt(DispatchOpcode::SetBlockSize), 0, kBlock);

    float* none = nullptr;
    *static_cast<float**>(m.slot(0)) = none; // the host has given pin 0 no block
    EXPECT_EQ(probe::pinRecord(h, 0)->currentSample(), 0.0f);
}

TEST(CurrentSampleWithoutCallback, BothClocksCountAsZeroAndNoBlockReadsZero) {
    auto library = probe::library<&kAudioIn>();
    host::HostOptions o;
    o.blockSize = kBlock;
    o.withCallback = false;
    o.pinCount = 2;
    host::Host h(*library, o);
    h.open();
    // Without a callback there is no table; a record set up by hand shows
    // what a pin reads: the buffer start and the current clock are both 0.
    SEPin pin;
    pin.initPin(probe::module(h).slot(0), &probe::module(h), 0, toInt(PinDatatype::Audio));
    h.buffer(0)[0] = 7.0f;
    h.buffer(0)[1] = 8.0f;
    h.setClocks(0, 1);
    h.process(1, 1); // stores the block pointers
    EXPECT_EQ(pin.currentSample(), 7.0f);
    SEPin unbound;
    unbound.initPin(nullptr, &probe::module(h), 1, toInt(PinDatatype::Audio));
    EXPECT_EQ(unbound.storage.audio, nullptr) << "GetPinBuffer counts as 0";
    EXPECT_EQ(unbound.currentSample(), 0.0f);
}

} // namespace
