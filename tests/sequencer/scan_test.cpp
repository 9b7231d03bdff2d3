// The Clock and Reset scan: which samples are rising edges, in any
// floating-point mode; the Fixed length mode; Reset against Clock.
#include <gtest/gtest.h>

#include <xmmintrin.h>

#include <cmath>
#include <limits>

#include "host/float_bits.h"
#include "support/rig.h"

namespace {

using namespace support;
using Steps = std::vector<int32_t>;

constexpr uint32_t kDenormalsAreZero = 0x0040;
constexpr uint32_t kFlushToZero = 0x8000;

// The host's floating-point mode, set for the length of a scope.
class FloatMode {
public:
    explicit FloatMode(uint32_t bits) : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | bits); }
    ~FloatMode() { _mm_setcsr(saved_); }

private:
    uint32_t saved_;
};

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = host::floatOf(0x7FC00000u);
const float kNegativeNaN = host::floatOf(0xFFC00000u);
const float kSignallingNaN = host::floatOf(0x7F800001u);
const float kSmallestSubnormal = host::floatOf(0x00000001u);
const float kLargestSubnormal = host::floatOf(0x007FFFFFu);
const float kNegativeSubnormal = host::floatOf(0x80000001u);

struct EdgeCase {
    const char* name;
    float previous, current;
    bool edge;
};

const EdgeCase kEdgeCases[] = {
    {"0 -> 1", 0.0f, 1.0f, true},
    {"-0 -> 0.5", -0.0f, 0.5f, true},
    {"-1 -> 1", -1.0f, 1.0f, true},
    {"-inf -> 1", -kInf, 1.0f, true},
    {"0 -> +inf", 0.0f, kInf, true},
    {"0 -> smallest subnormal", 0.0f, kSmallestSubnormal, true},
    {"-0 -> largest subnormal", -0.0f, kLargestSubnormal, true},
    {"negative subnormal -> 1", kNegativeSubnormal, 1.0f, true},
    {"1 -> 1", 1.0f, 1.0f, false},
    {"+inf -> 1", kInf, 1.0f, false},
    {"subnormal -> 1", kSmallestSubnormal, 1.0f, false},
    {"0 -> 0", 0.0f, 0.0f, false},
    {"0 -> -0", 0.0f, -0.0f, false},
    {"0 -> -1", 0.0f, -1.0f, false},
    {"0 -> negative subnormal", 0.0f, kNegativeSubnormal, false},
    {"0 -> NaN", 0.0f, kNaN, false},
    {"0 -> -NaN", 0.0f, kNegativeNaN, false},
    {"NaN -> 1", kNaN, 1.0f, false},
    {"-NaN -> 1", kNegativeNaN, 1.0f, false},
    {"signalling NaN -> 1", kSignallingNaN, 1.0f, false},
};

// Clock: every edge is a step event once the restart has run (Divider "1").
bool clockEdge(Rig& rig, float previous, float current) {
    rig.call({previous});
    return !rig.call({current}).empty();
}

// Reset: an edge makes the next step event a restart.
bool resetEdge(Rig& rig, float previous, float current) {
    rig.call({0.0f}, {previous});
    rig.call({1.0f, 0.0f}, {previous, previous}); // takes any restart the first sample made
    rig.call({0.0f}, {current});
    const std::vector<StepEvent> events = rig.edge();
    return !events.empty() && events.front().restart();
}

TEST(EdgeRule, RisingEdgesOfClockAndResetInEveryFloatingPointMode) {
    for (uint32_t mode : {0u, kDenormalsAreZero | kFlushToZero}) {
        for (const EdgeCase& c : kEdgeCases) {
            const std::string name = std::string(c.name) + (mode != 0 ? " with DAZ and FTZ" : "");
            {
                Rig rig;
                rig.edges(2); // the restart, then step 1
                FloatMode fp(mode);
                EXPECT_EQ(clockEdge(rig, c.previous, c.current), c.edge) << "Clock " << name;
            }
            {
                Rig rig;
                rig.edges(2);
                FloatMode fp(mode);
                EXPECT_EQ(resetEdge(rig, c.previous, c.current), c.edge) << "Reset " << name;
            }
        }
    }
}

TEST(EdgeRule, EachSampleBecomesThePreviousOneOfTheNext) {
    Rig rig;
    rig.edges(1);
    // 0, 1, 1, 0, 1: edges at the second and the fifth sample only.
    Steps events;
    for (float s : {0.0f, 1.0f, 1.0f, 0.0f, 1.0f}) events.push_back(static_cast<int32_t>(rig.call({s}).size()));
    EXPECT_EQ(events, (Steps{0, 1, 0, 0, 1}));
    // NaN blocks the edge at its own sample and at the next; a low sample
    // then lets the following one rise.
    events.clear();
    for (float s : {0.0f, kNaN, 1.0f, 0.0f, 1.0f}) events.push_back(static_cast<int32_t>(rig.call({s}).size()));
    EXPECT_EQ(events, (Steps{0, 0, 0, 0, 1}));
}

TEST(EdgeRule, AProcessCallOfNoSamplesReadsNothing) {
    Rig rig;
    rig->buffer(pin::Clock)[0] = 1.0f;
    rig->buffer(pin::Reset)[0] = 1.0f;
    const size_t before = rig.trace().size();
    rig->process(0, 0);
    EXPECT_EQ(rig.trace().size(), before);
    rig->nextBlock();
    // The 1.0 was never taken as the previous sample: this is still an edge,
    // and the Reset sample did not mark a restart beyond the one since Open.
    EXPECT_TRUE(rig.edge().front().restart());
    EXPECT_EQ(stepsOf(rig.edge()), Steps{1});
}

TEST(EdgeRule, AClockHeldHighAcrossBlocksRisesOnce) {
    Rig rig;
    const std::vector<StepEvent> events = rig.play(PulseScript().clockHeld(10, 200), 256);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].clock, 0);
    // Already high at the first sample after Open: an edge, as after a 0.0.
    Rig high;
    EXPECT_EQ(high.play(PulseScript().clockHeld(0, 64), 128).size(), 1u);
}

TEST(Scan, SeveralStepEventsInOneBlockRunInSampleOrder) {
    Rig rig;
    rig->fill(pin::in(1), 0.25f);
    const std::vector<StepEvent> events = rig.play(PulseScript().clock({3, 10, 20, 40}).reset({15}), 64);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_TRUE(events[0].restart());
    EXPECT_EQ(events[1].pins, emissionPins(0, 1));
    EXPECT_TRUE(events[2].restart()) << "the Reset at 15 restarts at the edge at 20";
    EXPECT_EQ(events[3].pins, emissionPins(0, 1));
    for (const StepEvent& e : events) EXPECT_EQ(e.clock, 0); // all inside the block's one call
    EXPECT_TRUE(rig.holds(pin::out(1), 0.25f));
}

TEST(Scan, AResetOnTheSampleOfAStepEventActsAfterIt) {
    Rig rig;
    EXPECT_EQ(rig.edges(2), (Steps{0, 1}));
    const std::vector<StepEvent> both = rig.edge(/*reset=*/true);
    ASSERT_EQ(both.size(), 1u);
    EXPECT_EQ(both[0].pins, emissionPins(1, 2)) << "the due step is emitted as usual";
    EXPECT_TRUE(rig.edge().front().restart());
    EXPECT_EQ(rig.edges(1), Steps{1});
}

TEST(Scan, AResetHeldHighRestartsOnce) {
    Rig rig;
    const std::vector<StepEvent> events =
        rig.play(PulseScript().clock({5, 15, 25, 70, 80, 130}).resetHeld(10, 192), 192);
    ASSERT_EQ(events.size(), 6u);
    EXPECT_TRUE(events[0].restart());
    EXPECT_TRUE(events[1].restart());
    EXPECT_EQ(stepsOf({events.begin() + 2, events.end()}), (Steps{1, 2, 3, 4}));
}

TEST(Scan, AResetWaitsForTheRunningCountdown) {
    // Divider "1/4": a Reset edge in the middle of a step restarts at the
    // step event the countdown was heading for, not at the next edge.
    Rig rig;
    rig.change(pin::Divider, choice::divideBy(4));
    EXPECT_EQ(rig.edges(8), (Steps{-1, -1, -1, 0, -1, -1, -1, 1}));
    rig.edge();
    rig.call({0.0f}, {1.0f});
    const std::vector<int32_t> after = rig.edges(3);
    EXPECT_EQ(after, (Steps{-1, -1, 0}));
}

// Fixed length mode: back to step 0 at every (length + 1)-th Clock edge.

TEST(FixedMode, WrapsToTheFirstStepAtEveryLengthPlusOneEdges) {
    // "Length" "4", Divider "1/2" (2 edges a step): without Fixed the steps
    // would go 0, 1, 2, 3; Fixed sends them back to 0 every 4 edges, and
    // on an edge that also ends the countdown the step emitted is step 0.
    const struct {
        const char* name;
        int16_t mode;
        Steps emitted;
    } cases[] = {
        {"Freerun", choice::Freerun, {-1, 0, -1, 1, -1, 2, -1, 3, -1, 0}},
        {"Fixed", choice::Fixed, {-1, 0, -1, 0, -1, 1, -1, 0, -1, 1}},
        {"a LengthMode of 5 is Fixed", 5, {-1, 0, -1, 0, -1, 1, -1, 0, -1, 1}},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.change(pin::LengthMode, c.mode);
        rig.change(pin::Length, choice::steps(4));
        rig.change(pin::Divider, choice::divideBy(2));
        EXPECT_EQ(rig.edges(10), c.emitted) << c.name;
    }
}

TEST(FixedMode, AWrapStepTakesTheNormalPathEvenAfterAReset) {
    Rig rig;
    rig.change(pin::LengthMode, choice::Fixed);
    rig.change(pin::Length, choice::steps(4));
    rig.change(pin::Divider, choice::divideBy(2));
    EXPECT_EQ(rig.edges(3), (Steps{-1, 0, -1}));
    rig.call({0.0f}, {1.0f}); // a restart is pending; the 4th edge wraps first
    const std::vector<StepEvent> events = rig.edge();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].pins, emissionPins(0, 0));
}

TEST(FixedMode, AWrapBeforeAnyStepWasEmittedClearsNothing) {
    // The first step event after Open comes on a wrap, so it takes the
    // normal path with no previous step: it writes Out1, Output and both
    // Position outputs, and clears and reports no other output.
    const struct {
        const char* name;
        int steps;
        int16_t divider;
        int edges; // to the first step event
    } cases[] = {{"Length 1, first edge", 1, choice::divideBy(1), 1},
                 {"Length 4, Divider 1/4", 4, choice::divideBy(4), 4}};
    for (const auto& c : cases) {
        Rig rig;
        rig.change(pin::LengthMode, choice::Fixed);
        rig.change(pin::Length, choice::steps(c.steps));
        rig.change(pin::Divider, c.divider);
        for (int32_t k = 0; k < 16; ++k) rig->fill(pin::out(k), 9.0f);
        rig->fill(pin::in(0), 0.125f);
        for (int e = 1; e < c.edges; ++e) EXPECT_TRUE(rig.edge().empty()) << c.name;
        const std::vector<StepEvent> events = rig.edge();
        ASSERT_EQ(events.size(), 1u) << c.name;
        EXPECT_EQ(events[0].shape, emissionShape({pin::out(0), pin::Output, pin::Position, pin::PositionChoice}))
            << c.name;
        EXPECT_TRUE(rig.holds(pin::out(0), 0.125f)) << c.name;
        EXPECT_TRUE(rig.holds(pin::Position, 0.0f)) << c.name;
        for (int32_t k = 1; k < 16; ++k) EXPECT_TRUE(rig.holds(pin::out(k), 9.0f)) << c.name << " Out" << k + 1;
        EXPECT_EQ(rig->guardDamage(), "") << c.name;
    }
}

TEST(FixedMode, FreerunFreezesTheEdgeCountAndFixedGoesOnFromIt) {
    Rig rig;
    rig.change(pin::LengthMode, choice::Fixed);
    rig.change(pin::Length, choice::steps(4));
    EXPECT_EQ(rig.edges(2), (Steps{0, 1})); // 2 edges counted
    rig.change(pin::LengthMode, choice::Freerun);
    EXPECT_EQ(rig.edges(4), (Steps{2, 3, 0, 1})); // not counted
    rig.change(pin::LengthMode, choice::Fixed);
    EXPECT_EQ(rig.edges(3), (Steps{2, 0, 1})); // the 4th counted edge wraps
}

TEST(FixedMode, ALoweredLengthBelowTheCountWrapsAtTheNextEdge) {
    Rig rig;
    rig.change(pin::LengthMode, choice::Fixed);
    EXPECT_EQ(rig.edges(6), (Steps{0, 1, 2, 3, 4, 5}));
    rig.change(pin::Length, choice::steps(4));
    EXPECT_EQ(rig.edges(5), (Steps{0, 1, 2, 3, 0}));
}

} // namespace
