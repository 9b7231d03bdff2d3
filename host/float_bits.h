// Samples as bit patterns, for comparing them exactly (NaN payloads and
// -0.0 included) and for naming them in messages.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace host {

inline uint32_t bitsOf(float x) {
    uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

inline float floatOf(uint32_t b) {
    float x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

// "0x7FC00000": a 32-bit word as eight hexadecimal digits.
inline std::string hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(v));
    return text;
}

// "0.100000001 (0x3DCCCCCD)": a sample with every digit it holds, and its bits.
inline std::string sampleText(float x) {
    char text[48];
    std::snprintf(text, sizeof text, "%.9g (0x%08X)", static_cast<double>(x), static_cast<unsigned>(bitsOf(x)));
    return text;
}

} // namespace host
