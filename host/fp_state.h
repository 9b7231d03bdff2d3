// The floating-point control state of the calling thread: the SSE control
// and status register, the x87 control word, and the x87 tag word, which
// says which registers of the x87 stack hold a value (empty between calls,
// as the calling convention has it). A module must hand all three back as it
// found them. The six exception flags of MXCSR are sticky status, not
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
    uint16_t tags = kEmptyStack;

    static FpState now() noexcept {
        FpState s;
        s.mxcsr = _mm_getcsr();
        __asm__ __volatile__("fnstcw %0" : "=m"(s.x87));
        s.tags = x87Environment().words[2] & 0xFFFF;
        return s;
    }
    // Empties the x87 register stack, leaving its control word as it is.
    static void emptyX87Stack() noexcept {
        Environment e = x87Environment();
        e.words[2] |= 0xFFFF;
        __asm__ __volatile__("fldenv %0" : : "m"(e));
    }
    // How many x87 registers hold a value.
    int stackInUse() const noexcept {
        int n = 0;
        for (int r = 0; r < 8; ++r) n += ((tags >> (2 * r)) & 3) != 3 ? 1 : 0;
        return n;
    }
    // Makes this the calling thread's state.
    void apply() const noexcept {
        _mm_setcsr(mxcsr);
        __asm__ __volatile__("fldcw %0" : : "m"(x87));
    }
    // The same state with both units rounding in `mode`.
    FpState rounding(const RoundingMode& mode) const {
        return {(mxcsr & ~0x6000u) | mode.mxcsr, static_cast<uint16_t>((x87 & ~0xC00) | mode.x87), tags};
    }
    bool operator==(const FpState& o) const {
        return (mxcsr & ~kExceptionFlags) == (o.mxcsr & ~kExceptionFlags) && x87 == o.x87 && tags == o.tags;
    }
    bool operator!=(const FpState& o) const { return !(*this == o); }

    static constexpr uint32_t kExceptionFlags = 0x3F;
    static constexpr uint16_t kEmptyStack = 0xFFFF;

private:
    // The x87 environment as fnstenv stores it in 32-bit mode: control,
    // status and tag word first, each in a word of its own.
    struct Environment {
        uint32_t words[7];
    };
    // fnstenv masks every x87 exception once it has stored; fldenv puts the
    // environment back as it was.
    static Environment x87Environment() noexcept {
        Environment e;
        __asm__ __volatile__("fnstenv %0\n\tfldenv %0" : "=m"(e));
        return e;
    }
};

// "MXCSR 0x1F80, x87 control 0x037F (64-bit precision)": the control
// state, MXCSR without its exception flags, as a message names it.
inline std::string describe(const FpState& state) {
    // The x87 precision control, bits 8 and 9 of its control word.
    static const char* const precision[4] = {"24-bit", "reserved", "53-bit", "64-bit"};
    char text[128];
    const int used = state.stackInUse();
    char stack[48] = "";
    if (used != 0) std::snprintf(stack, sizeof stack, ", %d value(s) on the x87 stack", used);
    std::snprintf(text, sizeof text, "MXCSR 0x%04X, x87 control 0x%04X (%s precision)%s",
                  static_cast<unsigned>(state.mxcsr & ~FpState::kExceptionFlags), static_cast<unsigned>(state.x87),
                  precision[(state.x87 >> 8) & 3], stack);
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
