// When the sequencer asks the host to sleep: never while Clock or Reset
// streams; otherwise once a count of samples has run out, and again at the
// end of every later call until a control change re-arms the count.
#include <gtest/gtest.h>

#include <climits>

#include "support/rig.h"

namespace {

using namespace support;
using Calls = std::vector<int32_t>;

// Runs process calls of the given sizes, each at the start of a block of its
// own (inputs as they stand), and gives, per call, the sleep requests made.
Calls run(Rig& rig, const Calls& sizes) {
    Calls requests;
    for (int32_t size : sizes) {
        const size_t from = rig.trace().size();
        rig->process(0, size);
        rig->nextBlock();
        int32_t n = 0;
        for (size_t i = from; i < rig.trace().size(); ++i) n += rig.trace().requests()[i].is(HostRequest::RequestSleep);
        requests.push_back(n);
    }
    return requests;
}

size_t processChanges(const Rig& rig) { return rig.trace().count(HostRequest::ProcessFunctionChanged); }

// Into "Sleep requested": a control change while nothing streams, then the
// block-size count of samples used up.
void fallAsleep(Rig& rig) {
    rig.change(pin::stepLength(0), 0);
    const Calls requests = run(rig, {rig->blockSize()});
    ASSERT_EQ(requests, Calls{1});
}

TEST(Sleep, WhileNothingStreamsTheRequestFollowsEachCallOnceTheCountIsUsedUp) {
    Rig rig;
    // Open installs the plain scan: it never asks to sleep.
    EXPECT_EQ(run(rig, {64, 64, 64}), (Calls{0, 0, 0}));
    // The first control change installs the counting scan; the count set at
    // Open is one block size.
    const size_t changes = processChanges(rig);
    rig.change(pin::stepLength(0), 0);
    EXPECT_EQ(processChanges(rig), changes + 1);
    EXPECT_EQ(run(rig, {64, 64, 64}), (Calls{1, 1, 1}));
    // Every change re-arms the count while asleep: one block more, then ask.
    rig.change(pin::stepLength(0), 0);
    EXPECT_EQ(processChanges(rig), changes + 1) << "the same process function is not announced again";
    EXPECT_EQ(run(rig, {64, 64}), (Calls{1, 1}));
    EXPECT_EQ(rig->sleepRequests(), 5);
}

TEST(Sleep, TheCountRunsDownOverCallsOfAnySize) {
    // Each row: a Rig, put to sleep first or not, then phases of a control
    // change (or none) and a run of calls with the requests each call makes.
    constexpr int32_t kNoChange = -1;
    struct Phase {
        int32_t change; // the pin changed before the calls, or kNoChange
        Calls sizes;
        Calls requests;
    };
    const struct {
        const char* name;
        bool asleep;       // through fallAsleep() first
        int32_t blockSize; // set before the first phase; 0: the one from Open
        std::vector<Phase> phases;
    } cases[] = {
        {"calls of 40 and 24 ask after the 24", true, 0, {{pin::stepLength(0), {40, 24, 40, 24}, {0, 1, 1, 1}}}},
        // Counting down from 64.
        {"a call of no samples repeats the request once the count is used up",
         false,
         0,
         {{pin::stepLength(0), {0, 40, 0}, {0, 0, 0}}, {kNoChange, {24, 0, 0}, {1, 1, 1}}}},
        // Not asleep yet when the second change comes: the 24 left stay.
        {"changes while counting down do not re-arm the count",
         false,
         0,
         {{pin::stepLength(0), {40}, {0}}, {pin::stepLength(1), {24}, {1}}}},
        {"the re-armed count is the block size the host holds now",
         true,
         32,
         {{pin::stepLength(0), {16, 16, 16}, {0, 1, 1}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        if (c.asleep) fallAsleep(rig);
        if (c.blockSize != 0) rig->setBlockSize(c.blockSize);
        for (const Phase& phase : c.phases) {
            if (phase.change != kNoChange) rig.change(phase.change, 0);
            EXPECT_EQ(run(rig, phase.sizes), phase.requests);
        }
    }
}

TEST(Sleep, NeverWhileClockOrResetStreams) {
    for (int32_t streaming : {pin::Clock, pin::Reset}) {
        for (int32_t status : {2, 3}) {
            Rig rig;
            fallAsleep(rig);
            rig->sendStatus(streaming, status);
            EXPECT_EQ(run(rig, {64, 64, 0, 40}), (Calls{0, 0, 0, 0})) << "pin " << streaming;
            // Other changes while it streams keep the plain scan.
            const size_t changes = processChanges(rig);
            rig.change(pin::Divider, choice::divideBy(1));
            EXPECT_EQ(processChanges(rig), changes);
            EXPECT_EQ(run(rig, {64}), Calls{0}) << "pin " << streaming;
        }
    }
}

TEST(Sleep, WhenStreamingEndsACountAlreadyUsedUpAsksAfterTheFirstCall) {
    Rig rig;
    fallAsleep(rig);
    rig->sendStatus(pin::Clock, 2);
    EXPECT_EQ(run(rig, {64, 64}), (Calls{0, 0}));
    rig->sendStatus(pin::Clock, 0); // back to counting down, the count not re-armed
    EXPECT_EQ(run(rig, {16, 16}), (Calls{1, 1}));
}

TEST(Sleep, AnEventOnAnyPinReArmsTheCountWhileAsleep) {
    // Outputs and inputs the sequencer does not read included.
    for (int32_t p : {pin::Output, pin::PositionChoice, pin::in(2), pin::LengthMode, pin::Clock}) {
        Rig rig;
        fallAsleep(rig);
        rig->sendStatus(p, 1);
        EXPECT_EQ(run(rig, {40, 24}), (Calls{0, 1})) << "pin " << p;
    }
}

TEST(Sleep, ScanningGoesOnWhileCountingAndAfterTheRequest) {
    Rig rig;
    fallAsleep(rig);
    EXPECT_TRUE(rig.edge().front().restart());
    EXPECT_EQ(stepsOf(rig.edge()), Calls{1});
}

TEST(Sleep, TheCountStopsAtTheBottomOfItsRange) {
    // A host that went on calling for hours after the request would take
    // the count past the bottom of a signed 32-bit number. A block size just
    // above that bottom, given to the module alone, brings it there at once:
    // the count stays at the bottom and the requests go on.
    Rig rig;
    fallAsleep(rig);
    rig->dispatch(toInt(DispatchOpcode::SetBlockSize), 0, INT32_MIN + 10);
    rig.change(pin::stepLength(0), 0); // re-armed with that block size
    EXPECT_EQ(run(rig, {64, 64, 64}), (Calls{1, 1, 1}));
}

} // namespace
