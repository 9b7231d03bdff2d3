// How the step events move over the pattern and how long each step lasts.
#include <gtest/gtest.h>

#include <cstdint>

#include "support/rig.h"

namespace {

using namespace support;
using Steps = std::vector<int32_t>;

TEST(Advance, ForwardAndBackwardMoveByTheStrideAndWrapAtThePatternLength) {
    // Step lengths all "1"; the stride comes from the Divider. From the
    // restart after Open, one step event per clock edge.
    const struct {
        const char* name;
        int16_t direction;
        int steps; // "Length"
        int16_t divider;
        Steps emitted;
    } cases[] = {
        {"Forward, 4 steps", choice::Forward, 4, choice::divideBy(1), {0, 1, 2, 3, 0, 1}},
        {"Backward, 4 steps", choice::Backward, 4, choice::divideBy(1), {0, 3, 2, 1, 0, 3}},
        {"Forward, stride 3", choice::Forward, 16, choice::multiplyBy(3), {0, 3, 6, 9, 12, 15, 2, 5}},
        {"Backward, stride 3", choice::Backward, 16, choice::multiplyBy(3), {0, 13, 10, 7, 4, 1, 14}},
        {"Forward, stride 8 over 5", choice::Forward, 5, choice::multiplyBy(8), {0, 3, 1, 4, 2, 0}},
        {"Backward, stride 8 over 5", choice::Backward, 5, choice::multiplyBy(8), {0, 2, 4, 1, 3, 0}},
        {"one step", choice::Forward, 1, choice::multiplyBy(2), {0, 0, 0}},
    };
    for (const auto& c : cases) {
        Rig rig;
        rig.change(pin::Direction, c.direction);
        rig.change(pin::Length, choice::steps(c.steps));
        rig.change(pin::Divider, c.divider);
        EXPECT_EQ(rig.edges(static_cast<int>(c.emitted.size())), c.emitted) << c.name;
    }
}

TEST(Advance, ALoweredLengthEmitsTheStepBeyondItThenFoldsBack) {
    Rig rig;
    Steps first;
    for (int32_t s = 0; s < 12; ++s) first.push_back(s);
    EXPECT_EQ(rig.edges(12), first); // step 12 is due next
    EXPECT_TRUE(rig.change(pin::Length, choice::steps(4)).empty());
    EXPECT_EQ(rig.edges(5), (Steps{12, 1, 2, 3, 0}));
}

// The edges on which step events fall, and the steps they emit, after a
// jump to step 0 has taken that step's length into the rate.
struct Timing {
    Steps eventEdges; // 1-based
    Steps steps;
};

Timing timeAfterJump(Rig& rig, int edges) {
    rig.change(pin::ManualPos, 0);
    Timing t;
    for (int e = 1; e <= edges; ++e) {
        const std::vector<StepEvent> events = rig.edge();
        if (events.empty()) continue;
        t.eventEdges.push_back(e);
        t.steps.push_back(events.front().step());
    }
    return t;
}

TEST(Advance, DividerAndStepLengthAddOnTheDividerScale) {
    // A step of n edges: the jumped-to step 0 comes again after n edges and
    // step 1 after n more. A stride s: every edge a step event, s steps apart.
    const struct {
        const char* divider;
        int16_t dividerIndex;
        int units; // step length "1".."8"
        int edges; // edges per step, or 0 for a stride
        int stride;
    } cases[] = {
        {"1/8", choice::divideBy(8), 1, 8, 1}, {"1/8", choice::divideBy(8), 8, 15, 1},
        {"1/4", choice::divideBy(4), 3, 6, 1}, {"1/2", choice::divideBy(2), 1, 2, 1},
        {"1/2", choice::divideBy(2), 2, 3, 1}, {"1", choice::divideBy(1), 1, 1, 1},
        {"1", choice::divideBy(1), 8, 8, 1},   {"2", choice::multiplyBy(2), 1, 0, 2},
        {"2", choice::multiplyBy(2), 2, 1, 1}, {"2", choice::multiplyBy(2), 8, 7, 1},
        {"4", choice::multiplyBy(4), 1, 0, 4}, {"4", choice::multiplyBy(4), 2, 0, 3},
        {"4", choice::multiplyBy(4), 4, 1, 1}, {"4", choice::multiplyBy(4), 8, 5, 1},
        {"8", choice::multiplyBy(8), 1, 0, 8}, {"8", choice::multiplyBy(8), 7, 0, 2},
        {"8", choice::multiplyBy(8), 8, 1, 1},
    };
    for (const auto& c : cases) {
        Rig rig;
        for (int32_t k = 0; k < 16; ++k) rig->setChoice(pin::stepLength(k), choice::units(c.units));
        rig.change(pin::Divider, c.dividerIndex);
        const std::string name = std::string("Divider ") + c.divider + ", length " + std::to_string(c.units);
        if (c.edges > 0) {
            const Timing t = timeAfterJump(rig, 2 * c.edges);
            EXPECT_EQ(t.eventEdges, (Steps{c.edges, 2 * c.edges})) << name;
            EXPECT_EQ(t.steps, (Steps{0, 1})) << name;
        } else {
            // The jump leaves the running countdown (1 since Open) alone.
            const Timing t = timeAfterJump(rig, 3);
            EXPECT_EQ(t.eventEdges, (Steps{1, 2, 3})) << name;
            EXPECT_EQ(t.steps, (Steps{0, c.stride, (2 * c.stride) % 16})) << name;
        }
    }
}

TEST(Advance, TheRestartStepLastsAsLongAsTheStepBeforeTheReset) {
    // Divider "1", "Length6" "4": step 5 lasts 4 edges, and so does the
    // restart step 0 that follows a Reset during it; "Length1" is not read.
    Rig rig;
    rig.change(pin::stepLength(5), choice::units(4));
    EXPECT_EQ(rig.edges(6), (Steps{0, 1, 2, 3, 4, 5}));
    EXPECT_TRUE(rig.call({0.0f}, {1.0f}).empty());
    EXPECT_EQ(rig.edges(9), (Steps{-1, -1, -1, 0, -1, -1, -1, 1, 2}));
}

TEST(Advance, RandomOrderWithOneStepAlwaysLandsOnStepZero) {
    Rig rig;
    rig.change(pin::Direction, choice::Random);
    rig.change(pin::Length, choice::steps(1));
    EXPECT_EQ(rig.edges(8), Steps(8, 0));
    rig.call({0.0f}, {1.0f}); // the restart path draws too
    EXPECT_TRUE(rig.edge().front().restart());
    EXPECT_EQ(rig.edges(4), Steps(4, 0));
}

TEST(Advance, RandomOrderStaysInThePatternAndStepsOnEveryEdgeWhateverTheStride) {
    // Divider "4" with step lengths "2" is a stride of 3; Random ignores it.
    Rig rig;
    for (int32_t k = 0; k < 16; ++k) rig->setChoice(pin::stepLength(k), choice::units(2));
    rig.change(pin::Divider, choice::multiplyBy(4));
    rig.change(pin::Direction, choice::Random);
    rig.change(pin::Length, choice::steps(5));
    std::vector<int> seen(16, 0);
    for (int round = 0; round < 20; ++round) {
        for (int32_t s : rig.edges(20)) {
            ASSERT_GE(s, 0) << "an edge without a step event";
            ASSERT_LE(s, 4);
            ++seen[s];
        }
        rig.call({0.0f}, {1.0f}); // and through the restart path
    }
    int distinct = 0;
    for (int n : seen) distinct += n > 0 ? 1 : 0;
    EXPECT_GT(distinct, 1) << "400 random steps all on one step";
}

TEST(Advance, ALengthStoredWithoutItsEventStillBoundsTheMove) {
    // The host stored "Length" "4" but sent no event for it.
    Rig rig;
    rig->setChoice(pin::Length, choice::steps(4));
    EXPECT_EQ(rig.edges(6), (Steps{0, 1, 2, 3, 0, 1}));
    rig->setChoice(pin::Length, choice::steps(3));
    rig.change(pin::Direction, choice::Random);
    for (int32_t s : rig.edges(40)) EXPECT_LE(s, 2);
}

// One step event as far as the random order shows it.
struct RandomEvent {
    bool restart; // the event took the restart path
    bool drew;    // Random order was set when it moved on
    int32_t step; // the step it emitted
};

// Whether a generator seeded with word A 0x67452301 and some word B gives
// exactly these events: one draw per step event in Random order, the next
// step being bits restartShift..+3 of the new word B after a restart and
// bits stepShift..+3 otherwise (the pattern has 16 steps; the module keeps
// 8 and 16). Sums and exclusive ors carry only upwards, so bits 0..19 of
// word B settle every observed bit: all 2^20 of them are tried.
bool someSeedGives(const std::vector<RandomEvent>& events, unsigned restartShift = 8, unsigned stepShift = 16) {
    constexpr uint32_t kMask = 0xFFFFFu;
    for (uint32_t seed = 0; seed <= kMask; ++seed) {
        uint32_t a = 0x67452301u & kMask;
        uint32_t b = seed;
        bool all = true;
        for (size_t i = 0; all && i + 1 < events.size(); ++i) {
            if (!events[i].drew) continue;
            const uint32_t oldA = a;
            b = (b + a) & kMask;
            a = b ^ oldA;
            const RandomEvent& next = events[i + 1];
            if (next.restart) continue; // emits step 0 whatever was drawn
            const uint32_t expected = (b >> (events[i].restart ? restartShift : stepShift)) & 15u;
            all = expected == static_cast<uint32_t>(next.step);
        }
        if (all) return true;
    }
    return false;
}

TEST(Advance, RandomOrderDrawsOncePerStepEventAndNowhereElse) {
    // Its seed is the time-stamp counter, so the test finds a seed that
    // explains every step seen: Random with Resets in between, a stretch of
    // Forward order that must not draw, and Random again.
    Rig rig;
    rig.change(pin::Direction, choice::Random);
    std::vector<RandomEvent> events;
    int16_t mode = choice::Random;
    for (int i = 0; i < 60; ++i) {
        if (i == 25) mode = choice::Forward;
        if (i == 32) mode = choice::Random;
        rig.change(pin::Direction, mode);
        const bool reset = i % 6 == 5;
        const std::vector<StepEvent> e = rig.call({1.0f, 0.0f}, {0.0f, reset ? 1.0f : 0.0f});
        ASSERT_EQ(e.size(), 1u);
        events.push_back({e[0].restart(), mode == choice::Random, e[0].step()});
    }
    EXPECT_TRUE(someSeedGives(events));
    // A generator that drew in Forward order too, or took the same bits on
    // both paths, explains none of them.
    std::vector<RandomEvent> drawingAlways = events;
    for (RandomEvent& e : drawingAlways) e.drew = true;
    EXPECT_FALSE(someSeedGives(drawingAlways));
    EXPECT_FALSE(someSeedGives(events, 16, 16));
    EXPECT_FALSE(someSeedGives(events, 8, 8));
}

TEST(Advance, TheFirstRestartRunsAtTheRateOfAOneUnitStepAtTheDividerOfOpen) {
    // Divider stored before Open, and no event for it: the restart step
    // lasts and moves as a step of length "1" at that Divider would.
    const struct {
        const char* name;
        int16_t divider;
        Steps emitted;
    } cases[] = {{"1/2", choice::divideBy(2), {0, -1, 1, -1, 2}},
                 {"4", choice::multiplyBy(4), {0, 4, 8, 12, 0}},
                 {"1", choice::divideBy(1), {0, 1, 2, 3, 4}}};
    for (const auto& c : cases) {
        Rig rig(Rig::options(), /*openNow=*/false);
        rig->setChoice(pin::Divider, c.divider);
        rig->setChoice(pin::stepLength(0), choice::units(8)); // not read by the restart
        rig->open();
        EXPECT_EQ(rig.edges(5), c.emitted) << c.name;
    }
}

} // namespace
