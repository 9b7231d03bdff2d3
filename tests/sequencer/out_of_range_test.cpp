// Choice values outside their lists (a host may store any 16-bit value, an
// old patch may hold a stale one) and pin tables shorter than the sixty-one
// described pins: no fault, no write past a buffer, no report outside the
// table, and the position always a step of the pattern.
#include <gtest/gtest.h>

#include <functional>

#include "host/float_bits.h"
#include "support/rig.h"

namespace {

using namespace support;
using Steps = std::vector<int32_t>;

// What must hold after anything a host does.
void expectSound(Rig& rig, int32_t tableSize, const std::string& name) {
    EXPECT_EQ(rig->guardDamage(), "") << name;
    for (const host::Request& r : rig.trace().requests()) {
        if (!r.is(HostRequest::SetPinStatus) && !r.is(HostRequest::GetBufferStartClock)) continue;
        EXPECT_GE(r.index, 0) << name << ": " << host::describe(r);
        EXPECT_LT(r.index, tableSize) << name << ": " << host::describe(r);
    }
    const int16_t shown = rig->choice(pin::PositionChoice);
    EXPECT_GE(shown, 0) << name;
    EXPECT_LE(shown, 15) << name;
}

struct Setting {
    int32_t pin;
    int16_t value;
};

TEST(OutOfList, ValuesBeyondTheListsAreHeldToTheirEnds) {
    const struct {
        const char* name;
        std::vector<Setting> settings;
        Steps emitted; // per edge from the restart
    } cases[] = {
        {"Divider 20 is \"8\"", {{pin::Divider, 20}}, {0, 8, 0, 8}},
        {"Divider -1 is \"1/8\"", {{pin::Divider, -1}}, {-1, -1, -1, -1, -1, -1, -1, 0, -1, -1, -1, -1, -1, -1, -1, 1}},
        {"Length1 9 is \"8\"",
         {{pin::stepLength(0), 9}, {pin::Divider, choice::multiplyBy(8)}},
         {0, 8, 0, 1, 9}}, // "8" with "8" is one edge a step
        {"Length1 -3 is \"1\"",
         {{pin::stepLength(0), -3}, {pin::Divider, choice::multiplyBy(2)}},
         {0, 2, 4, 6, 8, 10, 12, 14, 0, 2}},
        {"Length 16 is \"16\"", {{pin::Length, 16}, {pin::Divider, choice::multiplyBy(5)}}, {0, 5, 10, 15, 4}},
        {"Length 40 is \"16\"", {{pin::Length, 40}, {pin::Divider, choice::multiplyBy(5)}}, {0, 5, 10, 15, 4}},
        {"Length -2 is \"1\"", {{pin::Length, -2}, {pin::Divider, choice::multiplyBy(5)}}, {0, 0, 0}},
        {"Direction 7 keeps Forward", {{pin::Direction, 7}}, {0, 1, 2}},
        {"Direction -1 keeps Backward", {{pin::Direction, choice::Backward}, {pin::Direction, -1}}, {0, 15, 14}},
        {"LengthMode -1 is Fixed",
         {{pin::LengthMode, -1}, {pin::Length, choice::steps(4)}, {pin::Divider, choice::divideBy(2)}},
         {-1, 0, -1, 0, -1, 1, -1, 0}},
    };
    for (const auto& c : cases) {
        Rig rig;
        for (const Setting& s : c.settings) rig.change(s.pin, s.value);
        EXPECT_EQ(rig.edges(static_cast<int>(c.emitted.size())), c.emitted) << c.name;
        expectSound(rig, pin::Count, c.name);
    }
}

TEST(OutOfList, ManualPosIsBoundToThePattern) {
    const struct {
        const char* name;
        int16_t length;
        int16_t manual;
        int32_t step;
    } cases[] = {{"-1", choice::steps(16), -1, 0},  {"-32768", choice::steps(16), -32768, 0},
                 {"99", choice::steps(16), 99, 15}, {"16 with Length 16", choice::steps(16), 16, 15},
                 {"5 with Length -2", -2, 5, 0},    {"20 with Length 40", 40, 20, 15}};
    for (const auto& c : cases) {
        Rig rig;
        rig.change(pin::Length, c.length);
        const std::vector<StepEvent> events = rig.change(pin::ManualPos, c.manual);
        ASSERT_EQ(events.size(), 1u) << c.name;
        EXPECT_EQ(events[0].pins, emissionPins(15, c.step)) << c.name;
        EXPECT_EQ(rig->choice(pin::PositionChoice), c.step) << c.name;
        rig.edges(40);
        expectSound(rig, pin::Count, c.name);
    }
}

TEST(OutOfList, StepMode5IsStepOutToOut) {
    Rig rig;
    rig->fill(pin::StepOut, 0.7f);
    rig.change(pin::StepMode, 5);
    rig.edge();
    EXPECT_TRUE(rig.holds(pin::out(0), 0.7f));
    EXPECT_TRUE(rig.holds(pin::Output, 0.5f));
}

TEST(OutOfList, AnyMixOfStaleValuesKeepsThePositionInsideThePattern) {
    // Every out-of-list value together with each order, with Resets and
    // jumps between the edges: Position always shows a step, as its value
    // x 0.1 in single precision.
    const Setting stale[] = {{pin::Divider, 20},      {pin::Divider, -1},
                             {pin::stepLength(3), 9}, {pin::stepLength(7), -3},
                             {pin::Length, 16},       {pin::Length, 40},
                             {pin::Length, -2},       {pin::ManualPos, -1},
                             {pin::ManualPos, 99},    {pin::StepMode, 5},
                             {pin::LengthMode, -1},   {pin::Length, 32767},
                             {pin::Length, -32768},   {pin::Divider, 32767},
                             {pin::Divider, -32768},  {pin::stepLength(0), -32768},
                             {pin::ManualPos, 32767}, {pin::Length, choice::steps(7)}};
    for (int16_t order : {choice::Forward, choice::Backward, choice::Random, int16_t(7)}) {
        Rig rig;
        rig.change(pin::Direction, order);
        int n = 0;
        for (const Setting& s : stale) {
            rig.change(s.pin, s.value);
            for (int e = 0; e < 20; ++e) {
                rig.call({1.0f, 0.0f}, {(++n % 7) == 0 ? 1.0f : 0.0f, 0.0f});
                const int16_t shown = rig->choice(pin::PositionChoice);
                ASSERT_GE(shown, 0);
                ASSERT_LE(shown, 15);
            }
            const int16_t shown = rig->choice(pin::PositionChoice);
            EXPECT_EQ(host::bitsOf(rig->buffer(pin::Position)[0]), host::bitsOf(static_cast<float>(shown) * 0.1f))
                << "order " << order << ", pin " << s.pin << " = " << s.value;
        }
        expectSound(rig, pin::Count, "order " + std::to_string(order));
    }
}

TEST(ShortPinTable, NothingBeyondTheTableIsReadOrReported) {
    for (int32_t count : {0, 6, 10}) {
        const std::string name = "pin count " + std::to_string(count);
        host::HostOptions o = Rig::options();
        o.pinCount = count;
        Rig rig(o);
        rig->fill(pin::LevelAdj, 1.0f);
        rig->buffer(pin::LevelAdj)[0] = 0.5f;
        rig->fill(pin::in(0), 0.25f);
        rig->fill(pin::in(1), 0.25f);
        rig->nextBlock();
        // An edge in a call at offset 20: Level Adj read at the current
        // clock where its record exists, at index 0 where it does not.
        float* clock = rig->buffer(pin::Clock);
        clock[20] = 1.0f;
        clock[21] = 0.0f;
        clock[22] = 1.0f;
        rig->process(20, 4);
        const float level = count > pin::LevelAdj ? 1.0f : 0.5f;
        EXPECT_TRUE(rig.holds(pin::Output, level * 0.25f)) << name;
        EXPECT_TRUE(rig.holds(pin::out(1), level * 0.25f)) << name;
        EXPECT_TRUE(rig.holds(pin::Position, 0.1f)) << name;
        EXPECT_EQ(rig->choice(pin::PositionChoice), 1) << name;
        std::vector<int32_t> expected;
        if (count > pin::Output) expected = {pin::Output, pin::Output, pin::Position};
        EXPECT_EQ(rig.trace().reportedPins(), expected) << name;
        EXPECT_EQ(rig.trace().count(HostRequest::GetBufferStartClock), count > pin::LevelAdj ? 2u : 0u) << name;
        // Events on pins the table lacks are ignored; those it holds work.
        rig.change(pin::ManualPos, 3);
        rig->sendStatus(pin::Clock, 2);
        rig.edges(20);
        expectSound(rig, count, name);
    }
}

} // namespace
