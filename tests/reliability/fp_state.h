// The floating-point control state of the calling thread: the SSE control
// and status register and the x87 control word. A module must hand both back
// as it found them. The six exception flags of MXCSR are sticky status, not
// control, and are left out of the comparison.
#pragma once

#include <xmmintrin.h>

#include <cstdint>

namespace reliability {

struct FpState {
    uint32_t mxcsr = 0;
    uint16_t x87 = 0;

    static FpState now() {
        FpState s;
        s.mxcsr = _mm_getcsr() & ~kExceptionFlags;
        uint16_t cw = 0;
        __asm__ __volatile__("fnstcw %0" : "=m"(cw));
        s.x87 = cw;
        return s;
    }
    bool operator==(const FpState& o) const { return mxcsr == o.mxcsr && x87 == o.x87; }
    bool operator!=(const FpState& o) const { return !(*this == o); }

    static constexpr uint32_t kExceptionFlags = 0x3F;
};

} // namespace reliability
