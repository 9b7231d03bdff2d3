// Rising-edge scanning of the Clock and Reset inputs.
//
// A sample s that follows a previous sample p is a rising edge when s is above
// zero and p is at or below zero:
//
//              p <= 0 (+0, -0, ..., -inf)   p > 0 (.., +inf)   p NaN
//   s > 0            edge                       -               -
//   s <= 0            -                         -               -
//   s NaN             -                         -               -
//
// The test is made on the samples' bit patterns, so it holds whatever the
// host's floating-point mode: with denormals-are-zero a float comparison
// would see a positive subnormal as zero and miss its edge.
#pragma once

#include <cstdint>
#include <cstring>

namespace edge {

inline uint32_t bitsOf(float x) noexcept {
    uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

inline float floatOf(uint32_t b) noexcept {
    float x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

// Above zero: +subnormals up to +inf, bit patterns 0x00000001..0x7F800000.
inline bool isHigh(uint32_t b) noexcept { return b - 1u < 0x7F800000u; }

// At or below zero: +0, and -0 down to -inf, 0x80000000..0xFF800000. NaN is neither.
inline bool isLow(uint32_t b) noexcept { return b == 0u || b - 0x80000000u <= 0x7F800000u; }

inline bool isRisingEdge(uint32_t previous, uint32_t current) noexcept {
    return isHigh(current) && isLow(previous);
}

// The straightforward scan, one sample at a time: the reference that every
// faster scan must match. For each sample i of the two blocks it calls
// onClock(i) on a Clock edge and then onReset(i) on a Reset edge; the last
// samples seen are carried in lastClock and lastReset.
template <class OnClock, class OnReset>
void scanReference(const float* clock, const float* reset, int count, uint32_t& lastClock,
                   uint32_t& lastReset, OnClock&& onClock, OnReset&& onReset) {
    for (int i = 0; i < count; ++i) {
        const uint32_t c = bitsOf(clock[i]);
        if (isRisingEdge(lastClock, c)) onClock(i);
        lastClock = c;
        const uint32_t r = bitsOf(reset[i]);
        if (isRisingEdge(lastReset, r)) onReset(i);
        lastReset = r;
    }
}

} // namespace edge
