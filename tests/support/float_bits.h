// Samples as bit patterns, for comparing them exactly (NaN and -0.0 included).
#pragma once

#include <cstdint>
#include <cstring>

namespace support {

inline uint32_t bits(float x) {
    uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

inline float fromBits(uint32_t b) {
    float x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

} // namespace support
