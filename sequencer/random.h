// The sequencer's random generator: two 32-bit words, one addition and one
// exclusive or per draw, all modulo 2^32.
#pragma once

#include <cstdint>

constexpr uint32_t kRandomSeedA = 0x67452301u;

// Advances the generator once and returns the draw, the new word B.
inline uint32_t drawRandom(uint32_t& a, uint32_t& b) noexcept {
    const uint32_t oldA = a;
    b += a;
    a = b ^ oldA;
    return b;
}
