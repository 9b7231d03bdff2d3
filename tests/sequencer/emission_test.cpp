// What a step event writes and how it tells the host: the full emission and
// the reduced one that restarts the pattern.
#include <gtest/gtest.h>

#include <cstring>

#include "host/float_bits.h"
#include "support/rig.h"

namespace {

using namespace support;

// Output pins the tests fill with a value no emission writes, to see which
// buffers an emission touched.
constexpr float kUntouched = 9.0f;

void markAllOutputs(Rig& rig) {
    for (int32_t k = 0; k < 16; ++k) rig->fill(pin::out(k), kUntouched);
    rig->fill(pin::Output, kUntouched);
    rig->fill(pin::Position, kUntouched);
}

TEST(Emission, ClearsThePreviousStepThenWritesAndReportsEachPinInOrder) {
    Rig rig;
    rig->fill(pin::in(2), 0.25f);
    EXPECT_EQ(stepsOf(rig.edge()), std::vector<int32_t>{0}); // the restart
    EXPECT_EQ(stepsOf(rig.edge()), std::vector<int32_t>{1});
    markAllOutputs(rig);
    rig->setChoice(pin::PositionChoice, 9);

    const std::vector<StepEvent> events = rig.edge();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].shape,
              emissionShape({pin::out(1), pin::out(2), pin::Output, pin::Position, pin::PositionChoice}));
    EXPECT_TRUE(events[0].freshStamps);
    EXPECT_TRUE(rig.holds(pin::out(1), 0.0f));
    EXPECT_TRUE(rig.holds(pin::out(2), 0.25f));
    EXPECT_TRUE(rig.holds(pin::Output, 0.25f));
    EXPECT_EQ(host::bitsOf(rig->buffer(pin::Position)[0]), 0x3E4CCCCDu);
    EXPECT_TRUE(rig.holds(pin::Position, rig->buffer(pin::Position)[0]));
    EXPECT_EQ(rig->choice(pin::PositionChoice), 2);
    for (int32_t k = 3; k < 16; ++k) EXPECT_TRUE(rig.holds(pin::out(k), kUntouched)) << "Out" << k + 1;
    EXPECT_TRUE(rig.holds(pin::out(0), kUntouched));
    EXPECT_EQ(rig->guardDamage(), "");
}

// Sees each SetPinStatus from inside the module's call: what the reported
// pin and the pins still to come hold at that moment. It also moves the
// host's clock on after every report, so that a report stamped with an
// earlier clock shows.
class ReportWatcher final : public host::RequestObserver {
public:
    explicit ReportWatcher(host::Host& h) : host_(h) { host_.setObserver(this); }
    ~ReportWatcher() { host_.setObserver(nullptr); }

    struct Seen {
        int32_t pin;
        float out2, out3, output, position;
        int16_t choice;
    };
    std::vector<Seen> seen;

    void onRequest(const host::Request& r) noexcept override {
        if (!r.is(HostRequest::SetPinStatus)) return;
        if (seen.size() < seen.capacity())
            seen.push_back({r.index, host_.buffer(pin::out(1))[0], host_.buffer(pin::out(2))[0],
                            host_.buffer(pin::Output)[0], host_.buffer(pin::Position)[0],
                            host_.choice(pin::PositionChoice)});
        host_.setClocks(host_.bufferStartClock(), host_.sampleClock() + 1);
    }

private:
    host::Host& host_;
};

TEST(Emission, EachReportFollowsItsOwnWriteAndCarriesAFreshClock) {
    Rig rig;
    rig->fill(pin::in(2), 0.25f);
    rig.edges(2); // steps 0 and 1
    markAllOutputs(rig);
    rig->setChoice(pin::PositionChoice, 9);
    ReportWatcher watcher(rig.host());
    watcher.seen.reserve(16);

    const std::vector<StepEvent> events = rig.edge();
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(watcher.seen.size(), 5u);
    const float x = kUntouched;
    const float pos = rig->buffer(pin::Position)[0];
    // pin, Out2, Out3, Output, Position, choice: each pin is written just
    // before its report, and no later pin is written before it.
    const ReportWatcher::Seen expected[] = {
        {pin::out(1), 0.0f, x, x, x, 9},
        {pin::out(2), 0.0f, 0.25f, x, x, 9},
        {pin::Output, 0.0f, 0.25f, 0.25f, x, 9},
        {pin::Position, 0.0f, 0.25f, 0.25f, pos, 9},
        {pin::PositionChoice, 0.0f, 0.25f, 0.25f, pos, 2},
    };
    for (size_t i = 0; i < 5; ++i) {
        const auto& s = watcher.seen[i];
        const auto& e = expected[i];
        EXPECT_EQ(s.pin, e.pin) << "report " << i;
        EXPECT_EQ(s.out2, e.out2) << "report " << i;
        EXPECT_EQ(s.out3, e.out3) << "report " << i;
        EXPECT_EQ(s.output, e.output) << "report " << i;
        EXPECT_EQ(s.position, e.position) << "report " << i;
        EXPECT_EQ(s.choice, e.choice) << "report " << i;
    }
    // The host's clock moves on after each report: each stamp is asked afresh.
    const int32_t first = events[0].stamps[0];
    EXPECT_EQ(events[0].stamps, (std::vector<int32_t>{first, first + 1, first + 2, first + 3, first + 4}));
    EXPECT_TRUE(events[0].freshStamps);
}

TEST(Emission, TheFirstStepEventWritesOnlyOut1AndOutput) {
    Rig rig;
    markAllOutputs(rig);
    rig->setChoice(pin::PositionChoice, 9);
    rig->fill(pin::in(0), 0.3f);

    const std::vector<StepEvent> events = rig.edge();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].shape, emissionShape({pin::out(0), pin::Output}));
    EXPECT_TRUE(events[0].restart());
    EXPECT_TRUE(events[0].freshStamps);
    EXPECT_TRUE(rig.holds(pin::out(0), 0.3f));
    EXPECT_TRUE(rig.holds(pin::Output, 0.3f));
    EXPECT_TRUE(rig.holds(pin::Position, kUntouched));
    EXPECT_EQ(rig->choice(pin::PositionChoice), 9);
    for (int32_t k = 1; k < 16; ++k) EXPECT_TRUE(rig.holds(pin::out(k), kUntouched)) << "Out" << k + 1;
}

TEST(Emission, ARestartLeavesThePreviousStepLitAndThePositionShown) {
    Rig rig;
    rig->fill(pin::in(5), 0.3f);
    EXPECT_EQ(rig.edges(6), (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_TRUE(rig.call({0.0f}, {1.0f}).empty()); // Reset edge: nothing at once
    rig->fill(pin::in(0), 0.125f);

    const std::vector<StepEvent> events = rig.edge();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].pins, (std::vector<int32_t>{pin::out(0), pin::Output}));
    EXPECT_TRUE(rig.holds(pin::out(0), 0.125f));
    EXPECT_TRUE(rig.holds(pin::Output, 0.125f));
    EXPECT_TRUE(rig.holds(pin::out(5), 0.3f)) << "Out6 keeps its level next to Out1";
    EXPECT_TRUE(rig.holds(pin::Position, 0.5f));
    EXPECT_EQ(rig->choice(pin::PositionChoice), 5);

    // The sequence goes on from step 0; Out6 is cleared only once step 5 has
    // been emitted again and the sequence moves on from it.
    EXPECT_EQ(rig.edges(5), (std::vector<int32_t>{1, 2, 3, 4, 5}));
    EXPECT_TRUE(rig.holds(pin::out(5), 0.3f));
    const std::vector<StepEvent> next = rig.edge();
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].pins, emissionPins(5, 6));
    EXPECT_TRUE(rig.holds(pin::out(5), 0.0f));
}

TEST(Emission, PositionIsTheStepTimesTheSinglePrecisionTenth) {
    // position x 0x3DCCCCCD rounded once: 9 and 13 differ from position / 10.
    const struct {
        int16_t step;
        uint32_t bits;
    } cases[] = {{0, 0x00000000u},  {5, 0x3F000000u},  {9, 0x3F666667u},
                 {10, 0x3F800000u}, {13, 0x3FA66667u}, {15, 0x3FC00000u}};
    for (const auto& c : cases) {
        Rig rig;
        rig.change(pin::ManualPos, c.step);
        EXPECT_EQ(host::bitsOf(rig->buffer(pin::Position)[0]), c.bits) << "step " << c.step;
        EXPECT_TRUE(rig.holds(pin::Position, rig->buffer(pin::Position)[0]));
        EXPECT_EQ(rig->choice(pin::PositionChoice), c.step);
    }
}

TEST(Emission, StepOutModeCarriesStepOutUnscaledWhileOutputKeepsTheStepLevel) {
    // Level Adj 0.5, step input 0.4, StepOut 0.7; on the restart path and the normal one.
    const float product = 0.5f * 0.4f;
    const struct {
        const char* name;
        int16_t mode;
        bool restart;
        float stepOut;
    } cases[] = {{"In->Out, restart", choice::InToOut, true, product},
                 {"In->Out, normal", choice::InToOut, false, product},
                 {"StepOut->Out, restart", choice::StepOutToOut, true, 0.7f},
                 {"StepOut->Out, normal", choice::StepOutToOut, false, 0.7f}};
    for (const auto& c : cases) {
        Rig rig;
        rig->fill(pin::LevelAdj, 0.5f);
        rig->fill(pin::StepOut, 0.7f);
        for (int32_t k = 0; k < 16; ++k) rig->fill(pin::in(k), 0.4f);
        rig.change(pin::StepMode, c.mode);
        if (!c.restart) rig.edge();
        const std::vector<StepEvent> events = rig.edge();
        ASSERT_EQ(events.size(), 1u) << c.name;
        ASSERT_EQ(events[0].restart(), c.restart) << c.name;
        const int32_t step = events[0].step();
        EXPECT_TRUE(rig.holds(pin::out(step), c.stepOut)) << c.name;
        EXPECT_TRUE(rig.holds(pin::Output, product)) << c.name;
        EXPECT_EQ(host::bitsOf(rig->buffer(pin::Output)[0]), host::bitsOf(0.2f)) << c.name;
    }
}

TEST(Emission, StepOutModeCopiesTheSampleBitForBit) {
    // Written and read as bit patterns only: a float that travels through a
    // function result on i386 would be quieted on the x87 stack.
    const struct {
        const char* name;
        uint32_t bits;
    } cases[] = {{"signalling NaN", 0x7F800001u},
                 {"negative NaN with payload", 0xFFC12345u},
                 {"minus zero", 0x80000000u},
                 {"smallest subnormal", 0x00000001u},
                 {"infinity", 0x7F800000u}};
    for (const auto& c : cases) {
        for (bool restart : {true, false}) {
            Rig rig;
            float* stepOut = rig->buffer(pin::StepOut);
            for (int32_t i = 0; i < rig->blockSize(); ++i) std::memcpy(&stepOut[i], &c.bits, sizeof c.bits);
            rig.change(pin::StepMode, choice::StepOutToOut);
            if (!restart) rig.edge();
            const std::vector<StepEvent> events = rig.edge();
            ASSERT_EQ(events.size(), 1u) << c.name;
            const float* out = rig->buffer(pin::out(events[0].step()));
            for (int32_t i = 0; i < rig->blockSize(); ++i) {
                uint32_t written;
                std::memcpy(&written, &out[i], sizeof written);
                ASSERT_EQ(written, c.bits) << c.name << (restart ? ", restart" : ", normal") << " at " << i;
            }
        }
    }
}

TEST(Emission, InputsAreReadAtIndexZeroAndLevelAdjAtTheCurrentClock) {
    for (bool restart : {true, false}) {
        Rig rig;
        for (int32_t k = 0; k < 16; ++k) {
            rig->fill(pin::in(k), 0.9f);
            rig->buffer(pin::in(k))[0] = 0.1f;
        }
        rig->fill(pin::LevelAdj, 1.0f);
        rig->buffer(pin::LevelAdj)[0] = 0.25f;
        rig->buffer(pin::LevelAdj)[20] = 0.5f;
        rig->buffer(pin::LevelAdj)[25] = 0.75f;
        if (!restart) rig.edge();
        rig->nextBlock();
        // The call starts at sample 20 and the edge falls on sample 25: the
        // current clock is the call's start.
        float* clock = rig->buffer(pin::Clock);
        std::fill_n(clock, 64, 0.0f);
        clock[25] = 1.0f;
        const size_t from = rig.trace().size();
        rig->process(20, 20);
        const std::vector<StepEvent> events = stepEvents(rig.trace(), from);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].restart(), restart);
        EXPECT_EQ(events[0].clock, rig->bufferStartClock() + 20);
        EXPECT_TRUE(rig.holds(pin::Output, 0.5f * 0.1f)) << (restart ? "restart" : "normal");
        EXPECT_TRUE(rig.holds(pin::out(events[0].step()), 0.5f * 0.1f));
    }
}

TEST(Emission, WholeBlocksAreWrittenFromIndexZeroWhateverTheCallOffset) {
    Rig rig;
    rig.edge();
    rig->nextBlock();
    markAllOutputs(rig);
    float* clock = rig->buffer(pin::Clock);
    std::fill_n(clock, 64, 0.0f);
    clock[40] = 1.0f;
    rig->process(32, 32);
    EXPECT_TRUE(rig.holds(pin::out(0), 0.0f));
    EXPECT_TRUE(rig.holds(pin::out(1), 0.5f));
    EXPECT_TRUE(rig.holds(pin::Output, 0.5f));
    EXPECT_TRUE(rig.holds(pin::Position, 0.1f));
    EXPECT_EQ(rig->guardDamage(), "");
}

TEST(Emission, FillsTheSmallerOfTheBlockSizeAtOpenAndTheBlockSizeNow) {
    // Blocks shrink or grow after Open (Open at 64): a shrunk block is
    // filled whole; a grown one only as far as the blocks of Open reach, so
    // no write goes past a buffer of a host that has not handed over larger
    // ones yet.
    for (int32_t size : {32, 128, 2}) {
        Rig rig;
        rig->setBlockSize(size);
        markAllOutputs(rig);
        rig.edge();                    // restart: Out1, Output
        rig.change(pin::ManualPos, 4); // jump: clears Out2, the step due next
        rig.edge();                    // emits step 4 again
        EXPECT_EQ(rig->guardDamage(), "") << "block size " << size;
        const int32_t filled = size < 64 ? size : 64;
        const std::pair<int32_t, float> expected[] = {
            {pin::out(0), 0.5f}, {pin::out(1), 0.0f}, {pin::out(4), 0.5f}, {pin::Position, 0.4f}};
        for (const auto& e : expected) {
            const float* block = rig->buffer(e.first);
            for (int32_t i = 0; i < size; ++i)
                EXPECT_EQ(host::bitsOf(block[i]), host::bitsOf(i < filled ? e.second : kUntouched))
                    << "block size " << size << ", pin " << e.first << ", sample " << i;
        }
    }
}

TEST(Emission, WithBlocksOfZeroSamplesNothingIsWrittenAndEveryReportIsSent) {
    Rig rig;
    rig->setBlockSize(0);
    const std::vector<StepEvent> events = rig.change(pin::ManualPos, 3);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].pins, emissionPins(15, 3));
    EXPECT_EQ(rig->guardDamage(), "");
}

TEST(Emission, TheSameStepTwiceIsClearedFilledAndReportedTwice) {
    Rig rig;
    rig.change(pin::Length, choice::steps(1));
    rig->fill(pin::in(0), 0.375f);
    EXPECT_TRUE(rig.edge()[0].restart());
    const std::vector<StepEvent> events = rig.edge();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].pins, emissionPins(0, 0));
    EXPECT_TRUE(rig.holds(pin::out(0), 0.375f));
}

} // namespace
