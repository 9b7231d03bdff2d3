// What each reported control change does at once and what it leaves to
// the next step event.
#include <gtest/gtest.h>

#include "support/rig.h"

namespace {

using namespace support;
using Steps = std::vector<int32_t>;

TEST(Direction, RandomKeepsTheDirectionOfTravel) {
    // After "Random" the direction stays as it was; a value that is neither
    // Forward nor Backward (7) leaves it too, and then shows which it is.
    const struct {
        const char* name;
        int16_t before;
        Steps emitted; // restart, then 4 moves, over 4 steps
    } cases[] = {{"Backward, Random, 7", choice::Backward, {0, 3, 2, 1, 0}},
                 {"Forward, Random, 7", choice::Forward, {0, 1, 2, 3, 0}}};
    for (const auto& c : cases) {
        Rig rig;
        rig.change(pin::Length, choice::steps(4));
        rig.change(pin::Direction, c.before);
        rig.change(pin::Direction, choice::Random);
        rig.change(pin::Direction, 7);
        EXPECT_EQ(rig.edges(5), c.emitted) << c.name;
    }
}

TEST(Direction, TakesEffectAtTheNextMove) {
    Rig rig;
    EXPECT_EQ(rig.edges(3), (Steps{0, 1, 2})); // step 3 is due
    EXPECT_TRUE(rig.change(pin::Direction, choice::Backward).empty());
    EXPECT_EQ(rig.edges(3), (Steps{3, 2, 1}));
    rig.change(pin::Direction, choice::Random);
    rig.change(pin::Direction, choice::Forward);
    EXPECT_EQ(rig.edges(2), (Steps{0, 1}));
}

TEST(Length, ChangesNeitherThePositionNorAPendingRestart) {
    Rig rig;
    EXPECT_TRUE(rig.change(pin::Length, choice::steps(2)).empty());
    EXPECT_TRUE(rig.edge().front().restart());
    EXPECT_EQ(rig.edges(3), (Steps{1, 0, 1}));
    rig.change(pin::Length, choice::steps(3));
    EXPECT_EQ(rig.edges(3), (Steps{0, 1, 2}));
}

TEST(ManualPos, JumpsAtOnceBoundedByTheLength) {
    // "Manual pos" "11" with "Length" "4": step 3.
    Rig rig;
    rig.change(pin::Length, choice::steps(4));
    rig->fill(pin::in(3), 0.375f);
    const std::vector<StepEvent> events = rig.change(pin::ManualPos, 10);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].shape, emissionShape(emissionPins(15, 3)));
    EXPECT_TRUE(events[0].freshStamps);
    EXPECT_TRUE(rig.holds(pin::out(3), 0.375f));
    EXPECT_TRUE(rig.holds(pin::Output, 0.375f));
    EXPECT_TRUE(rig.holds(pin::Position, 0.3f));
    EXPECT_EQ(rig->choice(pin::PositionChoice), 3);
}

TEST(ManualPos, ClearsTheStepDueNextAndLeavesTheActiveOneLit) {
    // Step 5 ("Out6") active, step 6 due: a jump to step 9 clears "Out7",
    // writes "Out10", and "Out6" keeps its level.
    Rig rig;
    rig->fill(pin::in(5), 0.3f);
    EXPECT_EQ(rig.edges(6), (Steps{0, 1, 2, 3, 4, 5}));
    rig->fill(pin::out(6), 9.0f);
    const std::vector<StepEvent> events = rig.change(pin::ManualPos, 9);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].pins, emissionPins(6, 9));
    EXPECT_TRUE(rig.holds(pin::out(6), 0.0f));
    EXPECT_TRUE(rig.holds(pin::out(9), 0.5f));
    EXPECT_TRUE(rig.holds(pin::out(5), 0.3f));
    // The next step event emits step 9 again, clearing "Out7" once more;
    // "Out6" is left lit until step 5 comes round again.
    const std::vector<StepEvent> next = rig.edge();
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].pins, emissionPins(6, 9));
    EXPECT_EQ(rig.edges(2), (Steps{10, 11}));
    EXPECT_TRUE(rig.holds(pin::out(5), 0.3f));
}

TEST(ManualPos, AJumpWhileARestartIsPendingClearsOut16AndCancelsTheRestart) {
    const struct {
        const char* name;
        bool afterReset;
    } cases[] = {{"right after Open", false}, {"after a Reset edge", true}};
    for (const auto& c : cases) {
        Rig rig;
        if (c.afterReset) {
            EXPECT_EQ(rig.edges(3), (Steps{0, 1, 2})) << c.name;
            rig.call({0.0f}, {1.0f});
        }
        rig->fill(pin::out(15), 9.0f);
        const std::vector<StepEvent> events = rig.change(pin::ManualPos, 6);
        ASSERT_EQ(events.size(), 1u) << c.name;
        EXPECT_EQ(events[0].pins, emissionPins(15, 6)) << c.name;
        EXPECT_TRUE(rig.holds(pin::out(15), 0.0f)) << c.name;
        // The next step event takes the normal path with the chosen step,
        // clearing "Out16" once more.
        const std::vector<StepEvent> next = rig.edge();
        ASSERT_EQ(next.size(), 1u) << c.name;
        EXPECT_EQ(next[0].pins, emissionPins(15, 6)) << c.name;
        EXPECT_EQ(rig.edges(1), Steps{7}) << c.name;
    }
}

TEST(ManualPos, AJumpToTheStepAlreadyDueOrChosenStillEmitsIt) {
    // Each row: where the sequencer stands, then a jump to `step`, whose
    // input holds `level`: one event that clears and writes the same step.
    const struct {
        const char* name;
        void (*before)(Rig&);
        int16_t step;
        float level;
    } cases[] = {
        {"a jump to the step due next reports it twice",
         [](Rig& rig) {
             EXPECT_EQ(rig.edges(4), (Steps{0, 1, 2, 3}));
         }, // step 4 is due
         4, 0.25f},
        {"repeating the value still jumps", [](Rig& rig) { rig.change(pin::ManualPos, 2); }, 2, 0.125f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        c.before(rig);
        rig->fill(pin::in(c.step), c.level);
        const std::vector<StepEvent> events = rig.change(pin::ManualPos, c.step);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].pins, emissionPins(c.step, c.step));
        EXPECT_TRUE(rig.holds(pin::out(c.step), c.level));
    }
}

TEST(ManualPos, TheChosenStepsLengthTimesTheNextTwoStepEvents) {
    // Divider "1", the chosen step of length "2": 2 edges to the event that
    // emits it again, 2 more to the one that moves on.
    Rig rig;
    rig.change(pin::stepLength(3), choice::units(2));
    EXPECT_EQ(rig.edges(1), Steps{0});
    rig.change(pin::ManualPos, 3);
    EXPECT_EQ(rig.edges(5), (Steps{-1, 3, -1, 4, 5}));
}

TEST(Divider, RenewsTheRunningStepsRate) {
    // One edge into a step at Divider "1": a result of n edges restarts the
    // countdown at n from the change; a stride above 1 lets the running
    // countdown end and moves by the stride after it.
    const struct {
        const char* name;
        int units;       // every step's length
        int16_t divider; // the change
        Steps emitted;   // per edge after the change
    } cases[] = {
        {"length 2, 1 -> 1/2: 3 edges", 2, choice::divideBy(2), {-1, -1, 2, -1, -1, 3}},
        {"length 2, 1 -> 4: stride 3", 2, choice::multiplyBy(4), {2, 5, 8}},
        {"length 2, 1 -> 1: 2 edges", 2, choice::divideBy(1), {-1, 2, -1, 3}},
        {"length 3, 1 -> 8: the 2 edges left run on", 3, choice::multiplyBy(8), {-1, 2, 8, 14}},
    };
    for (const auto& c : cases) {
        Rig rig;
        for (int32_t k = 0; k < 16; ++k) rig->setChoice(pin::stepLength(k), choice::units(c.units));
        EXPECT_EQ(rig.edges(1), Steps{0}) << c.name;       // the restart keeps the rate of Open
        EXPECT_EQ(rig.edges(2), (Steps{1, -1})) << c.name; // one edge into step 1
        EXPECT_TRUE(rig.change(pin::Divider, c.divider).empty()) << c.name;
        EXPECT_EQ(rig.edges(static_cast<int>(c.emitted.size())), c.emitted) << c.name;
    }
}

TEST(Divider, BeforeAnyStepUsesTheLengthOfOneUnit) {
    // No step taken yet: the change reads the rate with a length of "1".
    Rig rig;
    rig.change(pin::stepLength(0), choice::units(8));
    rig.change(pin::Divider, choice::divideBy(2));
    EXPECT_EQ(rig.edges(4), (Steps{-1, 0, -1, 1}));
}

TEST(Controls, EveryEventEndsByChoosingTheProcessFunction) {
    // A Streaming Clock reported on the Clock pin installs the plain scan,
    // and an Idle one the counting scan, whatever pin came between.
    Rig rig;
    const ProcessFunction scanning = rig->installedProcess();
    rig->sendStatus(pin::Output, 1);
    const ProcessFunction counting = rig->installedProcess();
    EXPECT_NE(counting, scanning);
    rig->sendStatus(pin::Clock, 2);
    EXPECT_EQ(rig->installedProcess(), scanning);
    rig->sendStatus(pin::PositionChoice, 1);
    EXPECT_EQ(rig->installedProcess(), scanning) << "Clock still streams";
    rig->sendStatus(pin::Clock, 0);
    EXPECT_EQ(rig->installedProcess(), counting);
}

TEST(Controls, TheReportedStatusDoesNotMatterToTheAction) {
    // Idle, Changed or Streaming: a Manual pos event jumps, a Divider event
    // renews the rate.
    for (int32_t status : {0, 1, 2}) {
        Rig rig;
        rig->setChoice(pin::ManualPos, 4);
        rig->sendStatus(pin::ManualPos, status);
        EXPECT_EQ(rig->choice(pin::PositionChoice), 4) << "status " << status;
        rig->setChoice(pin::Divider, choice::divideBy(3));
        rig->sendStatus(pin::Divider, status);
        EXPECT_EQ(rig.edges(6), (Steps{-1, -1, 4, -1, -1, 5})) << "status " << status;
    }
}

} // namespace
