// The random generator of the Random order, as a unit: its seed comes from
// the time-stamp counter, so the ABI cannot show its sequence. Which bits of
// a draw each step event keeps is shown through the module, in
// advance_test.cpp.
#include <gtest/gtest.h>

#include "sequencer/random.h"

namespace {

TEST(RandomGenerator, AddsThenExclusiveOrsModulo2To32) {
    uint32_t a = kRandomSeedA;
    uint32_t b = 0;
    EXPECT_EQ(a, 0x67452301u);
    // word A, word B after each draw
    const struct {
        uint32_t a, b;
    } after[] = {{0x00000000u, 0x67452301u},
                 {0x67452301u, 0x67452301u},
                 {0xA9CF6503u, 0xCE8A4602u},
                 {0xD196CE06u, 0x7859AB05u}}; // the sum wraps past 2^32
    for (const auto& e : after) {
        const uint32_t draw = drawRandom(a, b);
        EXPECT_EQ(draw, e.b);
        EXPECT_EQ(a, e.a);
        EXPECT_EQ(b, e.b);
    }
}

} // namespace
