// Filling an output block with one constant, four samples per store.
#pragma once

#include <emmintrin.h>

#include <cstdint>

// Writes `value` into dst[0..count-1]; the bits of `value` are kept as they
// are (a NaN stays the same NaN). Nothing is written for a null block.
inline void fillBlock(float* dst, int32_t count, float value) noexcept {
    if (dst == nullptr) return;
    const __m128 v = _mm_set1_ps(value);
    int32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        _mm_storeu_ps(dst + i, v);
        _mm_storeu_ps(dst + i + 4, v);
        _mm_storeu_ps(dst + i + 8, v);
        _mm_storeu_ps(dst + i + 12, v);
    }
    for (; i + 4 <= count; i += 4) _mm_storeu_ps(dst + i, v);
    for (; i < count; ++i) dst[i] = value;
}
