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

#include <emmintrin.h>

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

inline bool isRisingEdge(uint32_t previous, uint32_t current) noexcept { return isHigh(current) && isLow(previous); }

// The straightforward scan, one sample at a time: the reference that every
// faster scan must match. For each sample i of the two blocks it calls
// onClock(i) on a Clock edge and then onReset(i) on a Reset edge; the last
// samples seen are carried in lastClock and lastReset.
template <class OnClock, class OnReset>
void scanReference(const float* clock, const float* reset, int count, uint32_t& lastClock, uint32_t& lastReset,
                   OnClock&& onClock, OnReset&& onReset) {
    for (int i = 0; i < count; ++i) {
        const uint32_t c = bitsOf(clock[i]);
        if (isRisingEdge(lastClock, c)) onClock(i);
        lastClock = c;
        const uint32_t r = bitsOf(reset[i]);
        if (isRisingEdge(lastReset, r)) onReset(i);
        lastReset = r;
    }
}

// The fast scan: the same callbacks in the same order and the same carries as
// scanReference, for any samples, at a fraction of its cost when edges are
// rare.
//
// It first looks for candidates, sixteen or thirty-two samples at a time.
// Call a sample "positive" when its bit pattern, read as a signed 32-bit
// integer, is above zero (+subnormals .. +inf, and the NaNs with the sign bit
// clear). Every rising edge is a positive sample after a sample that is not
// positive, so the candidates of a group are
//
//     positive & ~(positive of the sample before)
//
//   sample      p  p  p  p  s  s  s  s        p: previous group / lastClock
//   positive    1  0  0  1  1  0  1  1
//   candidate      .  .  x  .  .  x  .        x: tested exactly
//
// Signed saturating packs keep the sign and the zero-ness of every lane, so
// four vectors pack down to sixteen bytes whose signed compare with zero,
// through one movemask, gives the group's positive bits in sample order.
// Only candidates are tested with the exact rule (a negative NaN before a
// positive sample is a candidate but no edge; a positive NaN is a candidate
// but never high). Integer instructions only: the floating-point mode of the
// caller cannot change the result.
//
// The candidate masks depend on the samples alone, so the callbacks of one
// group, whatever they change in the caller, leave the later edges of that
// group as they are; they run in sample order, Clock before Reset on one
// sample. Loads are unaligned and the last partial group is scanned sample
// by sample: nothing at or after clock[count] or reset[count] is read.
namespace detail {

// Positive bits of x[0..15], bit j for sample j.
inline uint32_t positiveBits16(const float* x) noexcept {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + 4));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + 8));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + 12));
    const __m128i bytes = _mm_packs_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d));
    return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(bytes, _mm_setzero_si128())));
}

inline uint32_t positiveBits32(const float* x) noexcept { return positiveBits16(x) | positiveBits16(x + 16) << 16; }

inline uint32_t positiveBit(uint32_t b) noexcept { return static_cast<int32_t>(b) > 0 ? 1u : 0u; }

// Runs the exact test on each candidate of the group that starts at sample
// base, lowest sample first. The sample before a candidate is the one before
// it in the block, or for the block's first sample the carried one.
template <class OnClock, class OnReset>
inline void handleCandidates(const float* clock, const float* reset, int base, uint32_t clockBits, uint32_t resetBits,
                             uint32_t lastClock, uint32_t lastReset, OnClock& onClock, OnReset& onReset) {
    uint32_t both = clockBits | resetBits;
    while (both != 0) {
        const int j = __builtin_ctz(both);
        const uint32_t bit = 1u << j;
        both &= both - 1;
        const int i = base + j;
        if (clockBits & bit) {
            const uint32_t previous = i == 0 ? lastClock : bitsOf(clock[i - 1]);
            if (isRisingEdge(previous, bitsOf(clock[i]))) onClock(i);
        }
        if (resetBits & bit) {
            const uint32_t previous = i == 0 ? lastReset : bitsOf(reset[i - 1]);
            if (isRisingEdge(previous, bitsOf(reset[i]))) onReset(i);
        }
    }
}

// The groups of 32 samples from sample i on, up to `end`: skips every group
// without a candidate and answers where the first group with one starts, or
// `end` when no group had one. clockCarry and resetCarry are the positive
// bits of the samples before sample i. No callback runs here and nothing but
// the carries lives from one group to the next, so the loop keeps its state
// in registers.
inline int nextCandidateGroup(const float* clock, const float* reset, int i, int end, uint32_t clockCarry,
                              uint32_t resetCarry) noexcept {
    const float* c = clock + i;
    const float* r = reset + i;
    const float* const stop = clock + end;
    for (; c != stop; c += 32, r += 32) {
        const uint32_t cp = positiveBits32(c);
        const uint32_t rp = positiveBits32(r);
        const uint32_t found = (cp & ~(cp << 1 | clockCarry)) | (rp & ~(rp << 1 | resetCarry));
        if (__builtin_expect(found != 0, 0)) break;
        clockCarry = cp >> 31;
        resetCarry = rp >> 31;
    }
    return static_cast<int>(c - clock);
}

} // namespace detail

// Always inlined, so that the callbacks and the carried samples of the
// caller stay in registers instead of travelling through references.
template <class OnClock, class OnReset>
__attribute__((always_inline)) inline void scanFast(const float* clock, const float* reset, int count,
                                                    uint32_t& lastClock, uint32_t& lastReset, OnClock&& onClock,
                                                    OnReset&& onReset) {
    if (count <= 0) return;
    const uint32_t clockIn = lastClock;
    const uint32_t resetIn = lastReset;
    // The positive bits of the samples before sample i: the carried ones
    // before the first group, the block's own samples after it.
    auto clockCarryAt = [&](int i) { return detail::positiveBit(i == 0 ? clockIn : bitsOf(clock[i - 1])); };
    auto resetCarryAt = [&](int i) { return detail::positiveBit(i == 0 ? resetIn : bitsOf(reset[i - 1])); };
    const int groups = count & ~31;
    int i = 0;
    while (i < groups) {
        uint32_t clockCarry = clockCarryAt(i);
        uint32_t resetCarry = resetCarryAt(i);
        i = detail::nextCandidateGroup(clock, reset, i, groups, clockCarry, resetCarry);
        if (i == groups) break;
        // The group's candidates once more, with the carries before it.
        clockCarry = clockCarryAt(i);
        resetCarry = resetCarryAt(i);
        const uint32_t c = detail::positiveBits32(clock + i);
        const uint32_t r = detail::positiveBits32(reset + i);
        detail::handleCandidates(clock, reset, i, c & ~(c << 1 | clockCarry), r & ~(r << 1 | resetCarry), clockIn,
                                 resetIn, onClock, onReset);
        i += 32;
    }
    if (i + 16 <= count) {
        const uint32_t c = detail::positiveBits16(clock + i);
        const uint32_t r = detail::positiveBits16(reset + i);
        const uint32_t clockCandidates = c & ~(c << 1 | clockCarryAt(i));
        const uint32_t resetCandidates = r & ~(r << 1 | resetCarryAt(i));
        if ((clockCandidates | resetCandidates) != 0) {
            detail::handleCandidates(clock, reset, i, clockCandidates, resetCandidates, clockIn, resetIn, onClock,
                                     onReset);
        }
        i += 16;
    }
    // Fewer than sixteen samples left: one at a time, as the reference does.
    if (i > 0) {
        lastClock = bitsOf(clock[i - 1]);
        lastReset = bitsOf(reset[i - 1]);
    }
    if (i == count) return;
    scanReference(
        clock + i, reset + i, count - i, lastClock, lastReset, [&](int k) { onClock(i + k); },
        [&](int k) { onReset(i + k); });
}

// The scan the module runs. A build that defines PELORIN_REFERENCE_SCAN runs
// the reference instead, so that the two modules can be compared through
// their entry points.
template <class OnClock, class OnReset>
__attribute__((always_inline)) inline void scan(const float* clock, const float* reset, int count, uint32_t& lastClock,
                                                uint32_t& lastReset, OnClock&& onClock, OnReset&& onReset) {
#if defined(PELORIN_REFERENCE_SCAN)
    scanReference(clock, reset, count, lastClock, lastReset, onClock, onReset);
#else
    scanFast(clock, reset, count, lastClock, lastReset, onClock, onReset);
#endif
}

} // namespace edge
