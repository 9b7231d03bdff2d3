/*
 * Builds the seed sessions that pelorin_replay writes into a directory, one file for each entry. A
 * builder makes its own SessionWriter, chains calls that describe what a host does, in the order
 * it does them, and returns the writer's bytes. The builders share only the constants, so one can
 * change without touching another's output. Those constants are selectors rather than the values
 * they stand for, and they have to agree with session.cpp. seedSessions() runs the builders afresh
 * on each call and pairs their bytes with names.
 */
#include "seeds.h"

#include <initializer_list>

#include "session.h"

namespace session {

namespace {

// Header selectors (see session.cpp): block sizes 16 and 64, status
// selectors, special values and input selectors by name.
constexpr uint8_t kBlock16 = 6, kBlock64 = 8, kBlock127 = 9, kBlock1024 = 0;
constexpr uint8_t kIdle = 0, kChanged = 1, kStreaming = 2;
// One byte picks a whole sample value, which lets a plain byte list carry NaN, infinities and
// subnormals. The numbering has gaps: 9 to 11, 13 and 14 have no name here.
constexpr uint8_t kZero = 0, kOne = 1, kMinusZero = 2, kMinusOne = 3, kNaN = 4, kInf = 5, kMinusInf = 6, kSubnormal = 7,
                  kMinusSubnormal = 8, kHalf = 12, kTen = 15;
constexpr uint8_t kClock = 0, kReset = 1, kLevel = 2, kStepOut = 3, kIn1 = 4;
// Second argument of changeChoice. kLength1 is the base of a run: dividerAndLengths adds 2 and 4
// to it and so changes choices 8 and 10.
constexpr uint8_t kDivider = 0, kDirection = 1, kLength = 2, kStepMode = 3, kManualPos = 4, kLengthMode = 5,
                  kLength1 = 6;
// Open pin-count selectors.
constexpr uint8_t kPins61 = 0, kPins0 = 1, kPins1 = 2, kPins60 = 3, kPins70 = 5, kPinsMinus1 = 6, kPinsMin = 7,
                  kPinsMax = 8, kPinsHuge = 9;

// The plainest session: no choice is changed, so it shows the module's behaviour with the choices
// it opens with.
std::vector<uint8_t> forwardRun() {
    SessionWriter w({{0, kBlock64}});
    w.open(0, kPins61).clockResetStatus(0, false, kStreaming);
    w.pulses(0, kClock, 4, 2, kOne, kZero).runBlocks(0, 16);
    return w.bytes();
}

std::vector<uint8_t> dividerAndLengths() {
    SessionWriter w({{0, kBlock64}});
    w.open(0).clockResetStatus(0, false, kStreaming).pulses(0, kClock, 3, 1, kOne, kZero);
    w.changeChoice(0, kDirection, 1).changeChoice(0, kLength, 5);
    w.changeChoice(0, kLength1 + 2, 3).changeChoice(0, kLength1 + 4, 7);
    // Four blocks run after each divider, so each of the five values is in force for a while
    // before the next replaces it.
    for (int16_t d : std::initializer_list<int16_t>{0, 3, 7, 8, 14}) w.changeChoice(0, kDivider, d).runBlocks(0, 4);
    w.changeChoice(0, kLength, 15).changeChoice(0, kDirection, 0).runBlocks(0, 8);
    return w.bytes();
}

// Runs 16, 8 and 16 blocks under lengths 4, 0 and 15, keeping direction 2 and length mode 1
// throughout, so the length changes in the middle of a run.
std::vector<uint8_t> randomFixed() {
    SessionWriter w({{0, kBlock16}});
    w.open(0).clockResetStatus(0, false, kStreaming).pulses(0, kClock, 2, 1, kOne, kMinusOne);
    w.changeChoice(0, kDirection, 2).changeChoice(0, kLengthMode, 1).changeChoice(0, kLength, 4);
    w.runBlocks(0, 16).changeChoice(0, kLength, 0).runBlocks(0, 8);
    w.changeChoice(0, kDivider, 14).changeChoice(0, kLength, 15).runBlocks(0, 16);
    return w.bytes();
}

std::vector<uint8_t> resetAndManual() {
    SessionWriter w({{0, kBlock64}});
    w.open(0).pulses(0, kClock, 8, 4, kOne, kZero).pulses(0, kReset, 64, 3, kHalf, kZero);
    w.clockResetStatus(0, false, kStreaming).clockResetStatus(0, true, kStreaming).runBlocks(0, 6);
    // The list ends with both limits of int16_t. Spelling out the element type makes the compiler
    // reject a literal that does not fit, such as 32768, instead of converting it in the loop. A
    // process call follows each change, so no value is replaced before a call has come after it.
    for (int16_t m : std::initializer_list<int16_t>{9, 0, 15, -1, 100, 32767, -32768})
        w.changeChoice(0, kManualPos, m).process(0, 5, 20);
    w.changeChoice(0, kLength, 3).changeChoice(0, kManualPos, 10).runBlocks(0, 4);
    return w.bytes();
}

std::vector<uint8_t> sleepAndWake() {
    SessionWriter w({{0, kBlock16}});
    w.open(0).clockResetStatus(0, false, kIdle).runBlocks(0, 8);
    // This change comes while the clock's status is still idle, and four blocks follow before the
    // status turns to streaming, which keeps an event during idling apart from waking by the
    // signal.
    w.changeChoice(0, kDivider, 6).runBlocks(0, 4);
    w.clockResetStatus(0, false, kStreaming).pulses(0, kClock, 2, 1, kOne, kZero).runBlocks(0, 4);
    w.clockResetStatus(0, false, kChanged).clockResetStatus(0, true, kIdle).runBlocks(0, 16);
    w.setBlockSize(0, 0).changeChoice(0, kStepMode, 0).runBlocks(0, 4);
    return w.bytes();
}

std::vector<uint8_t> hostilePinCounts() {
    SessionWriter w({{0, kBlock16}});
    // These calls come before the first open, so the status, the choice and two blocks reach an
    // instance that has not been opened yet.
    w.statusOnPin(0, 1, kChanged).changeChoice(0, kManualPos, 3).runBlocks(0, 2);
    for (uint8_t sel : {kPins0, kPins1, kPins60, kPins70, kPinsMinus1, kPinsMin, kPinsMax, kPinsHuge}) {
        w.open(0, sel).pulses(0, kClock, 2, 1, kOne, kZero).runBlocks(0, 2);
        // With 61 pins the indices run from 0 to 60, so 60 is the last pin and 61 the first one
        // past the end; with 70 pins, 69 below is the last. The same indices are used for every
        // count, so a pin that exists in one turn is missing in another.
        w.changeChoice(0, kManualPos, 7).statusOnPin(0, 60, kChanged).statusOnPin(0, 61, kStreaming);
        w.statusOnPin(0, -1, kChanged).statusOnPin(0, INT32_MIN, kStreaming).statusOnPin(0, 69, 5);
    }
    w.open(0, 10 + 7).runBlocks(0, 2); // seven pins: Level Adj and every output missing
    return w.bytes();
}

std::vector<uint8_t> blockSizesAndOffsets() {
    SessionWriter w({{0, kBlock127}});
    w.setSampleRate(0, 0x7FC00000u).setSampleRate(0, 0).setSampleRate(0, 0xC7000000u);
    w.open(0).pulses(0, kClock, 5, 2, kOne, kZero).clockResetStatus(0, false, kStreaming);
    for (uint16_t n : std::initializer_list<uint16_t>{1, 3, 4095, 4096, 2, 1023, 0, 17}) {
        w.setBlockSize(0, n).process(0, 1, 1).process(0, 3, 500).runBlocks(0, 2);
        // The clock jumps forwards and backwards as n does: n = 1 gives -499000, 4096 gives
        // 3596000 and 0 gives -500000. The products stay far inside int32_t.
        w.setClocks(0, static_cast<int32_t>(n) * 1000 - 500000);
    }
    return w.bytes();
}

std::vector<uint8_t> threeInstances() {
    SessionWriter w({{0, kBlock64}, {1, kBlock16}, {0, kBlock1024}});
    for (int i = 0; i < 3; ++i)
        w.open(i).clockResetStatus(i, false, kStreaming).pulses(i, kClock, static_cast<uint8_t>(2 + i), 1, kOne, kZero);
    w.changeChoice(1, kDirection, 1).changeChoice(2, kDirection, 2).changeChoice(0, kDivider, 10);
    // The instances take turns one block at a time instead of running one after another, so state
    // that leaked from one instance to another would have a chance to show.
    for (int b = 0; b < 8; ++b)
        for (int i = 0; i < 3; ++i) w.runBlocks(i, 1);
    // Instance 1 closes while the others stay open, and instance 0 runs on before 1 is opened
    // again.
    w.close(1).runBlocks(0, 2).open(1).runBlocks(1, 2);
    return w.bytes();
}

std::vector<uint8_t> specialSamples() {
    SessionWriter w({{0, kBlock64}});
    w.open(0).clockResetStatus(0, false, kStreaming).clockResetStatus(0, true, kStreaming);
    // The neighbours matter as much as the values, since an edge depends on two samples: kOne
    // stands between two NaNs, and kMinusInf is followed directly by kInf. Ordered comparisons
    // with NaN are false, so a test and its negated opposite can disagree here.
    w.samples(
        0, kClock,
        {kZero, kSubnormal, kMinusZero, kNaN, kOne, kNaN, kMinusInf, kInf, kMinusSubnormal, kSubnormal, kZero, kInf});
    w.samples(0, kReset, {kNaN, kSubnormal, kZero, kMinusZero, kSubnormal, kMinusInf, kInf});
    w.constant(0, kLevel, kNaN).constant(0, kIn1, kInf).constant(0, kIn1 + 1, kMinusInf);
    w.runBlocks(0, 8).constant(0, kLevel, kSubnormal).runBlocks(0, 4);
    return w.bytes();
}

std::vector<uint8_t> stepOutMode() {
    SessionWriter w({{0, kBlock16}});
    w.open(0).changeChoice(0, kStepMode, 1).constant(0, kStepOut, kTen).constant(0, kLevel, kHalf);
    w.clockResetStatus(0, false, kStreaming).pulses(0, kClock, 2, 1, kOne, kZero).runBlocks(0, 16);
    w.changeChoice(0, kStepMode, -5).constant(0, kStepOut, kNaN).runBlocks(0, 8);
    return w.bytes();
}

std::vector<uint8_t> oddCalls() {
    SessionWriter w({{0, kBlock16}});
    w.badMakeModule(1, 1).badMakeModule(0, 2).badMakeModule(-1, 0);
    w.unknownOpcode(0, 6, 1000, 0, 0).unknownOpcode(0, 6, -1, 0, 0).unknownOpcode(0, 13, 0, 0, 0);
    w.unknownOpcode(0, 8, 5, 0, 0).unknownOpcode(0, 12, 3, 4, 0).unknownOpcode(0, -7, 0, 0, 0);
    w.open(0).runOperation(0, 0).runOperation(0, -1).runOperation(0, 0x7FFFFFFF);
    w.shortEvent(0, 5, 0x12345678).unknownEvent(0, 99, 1, 2).unknownEvent(0, -1, 0, 61);
    // Ordinary pulses, blocks and a reopening come last, so that harm left behind by the odd calls
    // can still show.
    w.pulses(0, kClock, 2, 1, kOne, kZero).runBlocks(0, 4).close(0).open(0).runBlocks(0, 2);
    return w.bytes();
}

// Hosts unlike ours. Each of these once found a fault of the module and is
// kept in tests/reliability/regressions/ as well, under the fault's name.
// Instance flags: an inaccessible page right after every block (the
// default) or right before it.
constexpr uint8_t kPageAfter = 0, kPageBefore = 0x08;
constexpr uint8_t kNearWrap = 0;
constexpr uint8_t kPastTheEnd = 0, kBeforeTheStart = 1, kRawRange = 2;
constexpr uint8_t kNullDescription = 0, kNullObject = 1, kNullProperties = 2, kNullEvent = 3, kNullBlock = 4;
// Selectors for setRounding, not the FE_ constants of <cfenv>, whose values depend on the
// platform.
constexpr uint8_t kToNearest = 0, kDown = 1, kUp = 2, kTowardZero = 3;

// SetBlockSize 128 and then 4096 with the buffers of 64 kept: step events
// and Manual pos jumps fill only the 64 samples the buffers hold.
std::vector<uint8_t> grownBlockSizeWithoutBuffers() {
    SessionWriter w({{kPageAfter, kBlock64}});
    w.open(0).clockResetStatus(0, false, kStreaming).pulses(0, kClock, 8, 4, kOne, kZero);
    w.declareBlockSize(0, 128).runBlocks(0, 2).changeChoice(0, kManualPos, 3);
    w.process(0, 0, 64).changeChoice(0, kManualPos, 9).declareBlockSize(0, 4096).runBlocks(0, 2);
    // The declared size now drops below the 64 samples the buffers hold, then returns to 64, where
    // the two agree again.
    w.declareBlockSize(0, 16).runBlocks(0, 2).declareBlockSize(0, 64).runBlocks(0, 1);
    return w.bytes();
}

// A block across the clock's wrap (it starts 20 samples before INT32_MAX);
// Level Adj is 1.0 up to sample 29 and 0.5 from sample 30, where the call
// starts: every step event of the call takes 0.5.
std::vector<uint8_t> clockWrapLevelAdj() {
    SessionWriter w({{kPageAfter, kBlock64}});
    std::vector<uint8_t> level(64, kHalf);
    // The 30 has to match the start of the process call below, which covers samples 30 to 63 (30 +
    // 34 = 64). Samples 0 to 29 hold 1.0, so a level read from before the call would differ from
    // the expected 0.5.
    for (size_t i = 0; i < 30; ++i) level[i] = kOne;
    w.open(0).clockResetStatus(0, false, kStreaming).samples(0, kLevel, level);
    w.pulses(0, kClock, 4, 2, kOne, kZero).setClockAnywhere(0, kNearWrap, 20).process(0, 30, 34);
    w.runBlocks(0, 2).setClockAnywhere(0, 1, INT32_MIN).process(0, 10, 40);
    return w.bytes();
}

// Calls that run past the end of the block, start before it, or take any
// offset and count.
std::vector<uint8_t> callsAcrossTheBlock() {
    SessionWriter w({{kPageAfter, kBlock64}, {kPageBefore, kBlock64}});
    for (int i = 0; i < 2; ++i) w.open(i).clockResetStatus(i, false, kStreaming).pulses(i, kClock, 2, 1, kOne, kZero);
    // Each instance is overrun on the side where its inaccessible page lies: instance 0 past the
    // end, instance 1 before the start.
    w.processAnyRange(0, kPastTheEnd, 48, 16).processAnyRange(1, kBeforeTheStart, 7, 20);
    // 63 + INT32_MAX does not fit in 32 bits, so an end computed as int would overflow. The second
    // range, -4096 with a count of 4100, covers -4096 to 3 and so touches only the first four
    // samples of the block.
    w.processAnyRange(0, kRawRange, 63, INT32_MAX).processAnyRange(1, kRawRange, -4096, 4100);
    w.constant(0, kClock, kOne).processAnyRange(0, kRawRange, 64, 100).runBlocks(0, 1).runBlocks(1, 1);
    return w.bytes();
}

// Null where a record or an object belongs, and pins without a block.
std::vector<uint8_t> nullPointers() {
    SessionWriter w({{kPageAfter, kBlock64}});
    w.nullPointer(0, kNullProperties, 0).nullPointer(0, kNullDescription, 0).open(0);
    w.nullPointer(0, kNullDescription, 5).nullPointer(0, kNullObject, 0, 64);
    w.clockResetStatus(0, false, kStreaming).pulses(0, kClock, 2, 1, kOne, kZero);
    w.nullPointer(0, kNullBlock, 0).nullPointer(0, kNullBlock, 1).nullPointer(0, kNullEvent, 42, 1);
    w.changeChoice(0, kDivider, 7).nullPointer(0, kNullObject, 3, 20).nullPointer(0, kNullBlock, 2);
    w.runBlocks(0, 2);
    return w.bytes();
}

// Every step under each rounding mode: Position stays k x 0.1f rounded to
// nearest, 0x3F666667 for step 9 and 0x3FA66667 for step 13.
std::vector<uint8_t> positionUnderRounding() {
    SessionWriter w({{kPageAfter, kBlock16}});
    w.open(0).clockResetStatus(0, false, kStreaming).pulses(0, kClock, 2, 1, kOne, kZero);
    for (uint8_t mode : {kTowardZero, kDown, kUp}) {
        w.setRounding(mode);
        // The steps complement each other. The exact products of 9, 13 and 3 with 0.1f lie nearer
        // the float above, so rounding down or toward zero would change them: step 9 would give
        // 0x3F666666. The product for 7 lies nearer the float below, so only rounding up would
        // change it. Dropping 7 would leave kUp without a step that can tell it from nearest.
        for (int16_t step : std::initializer_list<int16_t>{9, 13, 3, 7}) w.changeChoice(0, kManualPos, step);
        w.runBlocks(0, 2);
    }
    w.setRounding(kToNearest).runBlocks(0, 1);
    return w.bytes();
}

} // namespace

// A builder is written out only if it is listed here. The names become file names and have to
// differ, because a second entry with the same name would overwrite the first one's file.
std::vector<Seed> seedSessions() {
    return {
        {"forward-run", forwardRun()},
        {"divider-and-lengths", dividerAndLengths()},
        {"random-fixed", randomFixed()},
        {"reset-and-manual", resetAndManual()},
        {"sleep-and-wake", sleepAndWake()},
        {"hostile-pin-counts", hostilePinCounts()},
        {"block-sizes-and-offsets", blockSizesAndOffsets()},
        {"three-instances", threeInstances()},
        {"special-samples", specialSamples()},
        {"step-out-mode", stepOutMode()},
        {"odd-calls", oddCalls()},
        {"grown-block-size-without-buffers", grownBlockSizeWithoutBuffers()},
        {"clock-wrap-level-adj", clockWrapLevelAdj()},
        {"calls-across-the-block", callsAcrossTheBlock()},
        {"null-pointers", nullPointers()},
        {"position-under-rounding", positionUnderRounding()},
    };
}

} // namespace session
