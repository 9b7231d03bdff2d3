// The floating-point control state of the calling thread: the SSE control
// and status register and the x87 control word. A module must hand both back
// as it found them. The six exception flags of MXCSR are sticky status, not
// control, and are left out of the comparison.
#pragma once

#include <xmmintrin.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace host {

// The four rounding modes, in the order of their two-bit field, with the
// bits each sets in MXCSR (13..14) and in the x87 control word (10..11).
struct RoundingMode {
    const char* name;
    uint32_t mxcsr;
    uint16_t x87;
};
constexpr RoundingMode kRoundingModes[4] = {
    {"to nearest", 0x0000, 0x000}, {"down", 0x2000, 0x400}, {"up", 0x4000, 0x800}, {"toward zero", 0x6000, 0xC00}};

struct FpState {
    uint32_t mxcsr = 0; // the whole register, exception flags included
    uint16_t x87 = 0;

    static FpState now() noexcept {
        FpState s;
        s.mxcsr = _mm_getcsr();
        __asm__ __volatile__("fnstcw %0" : "=m"(s.x87));
        return s;
    }
    // Makes this the calling thread's state.
    void apply() const noexcept {
        _mm_setcsr(mxcsr);
        __asm__ __volatile__("fldcw %0" : : "m"(x87));
    }
    // The same state with both units rounding in `mode`.
    FpState rounding(const RoundingMode& mode) const {
        return {(mxcsr & ~0x6000u) | mode.mxcsr, static_cast<uint16_t>((x87 & ~0xC00) | mode.x87)};
    }
    bool operator==(const FpState& o) const {
        return (mxcsr & ~kExceptionFlags) == (o.mxcsr & ~kExceptionFlags) && x87 == o.x87;
    }
    bool operator!=(const FpState& o) const { return !(*this == o); }

    static constexpr uint32_t kExceptionFlags = 0x3F;
};

// "MXCSR 0x1F80, x87 control 0x037F (64-bit precision)": the control
// state, MXCSR without its exception flags, as a message names it.
inline std::string describe(const FpState& state) {
    // The x87 precision control, bits 8 and 9 of its control word.
    static const char* const precision[4] = {"24-bit", "reserved", "53-bit", "64-bit"};
    char text[80];
    std::snprintf(text, sizeof text, "MXCSR 0x%04X, x87 control 0x%04X (%s precision)",
                  static_cast<unsigned>(state.mxcsr & ~FpState::kExceptionFlags), static_cast<unsigned>(state.x87),
                  precision[(state.x87 >> 8) & 3]);
    return text;
}

// Both units round in `mode` for the object's lifetime; the state found
// before comes back at its end.
class ScopedRounding {
public:
    explicit ScopedRounding(const RoundingMode& mode) : saved_(FpState::now()) { saved_.rounding(mode).apply(); }
    ~ScopedRounding() { saved_.apply(); }
    ScopedRounding(const ScopedRounding&) = delete;
    ScopedRounding& operator=(const ScopedRounding&) = delete;

private:
    FpState saved_;
};

} // namespace host
