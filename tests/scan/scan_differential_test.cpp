// The fast Clock/Reset scan against the per-sample reference: the same
// callbacks in the same order and the same carried samples, over random
// samples rich in the values the edge rule treats specially, random block
// splits and starting carries, with and without denormals-are-zero and
// flush-to-zero set.
#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sequencer/edge_scan.h"

namespace {

// Bit patterns the edge rule has to tell apart.
const uint32_t kSpecial[] = {
    0x00000000u, // +0
    0x80000000u, // -0
    0x00000001u, // smallest +subnormal
    0x007FFFFFu, // largest +subnormal
    0x80000001u, // -subnormal
    0x807FFFFFu,
    0x00800000u, // smallest +normal
    0x3F800000u, // 1.0
    0x3F000000u, // 0.5
    0xBF800000u, // -1.0
    0x7F7FFFFFu, // largest finite
    0x7F800000u, // +inf
    0xFF800000u, // -inf
    0x7FC00000u, // quiet NaN
    0x7F800001u, // signalling NaN, smallest payload
    0x7FFFFFFFu, // NaN, every payload bit
    0xFFC00000u, // negative quiet NaN
    0xFF800001u, // negative signalling NaN
    0xFFFFFFFFu, 0x7FA5A5A5u,
};

// Runs of one value with random lengths, so that long stretches without an
// edge alternate with dense switching, as from real clocks and noise.
std::vector<uint32_t> randomSamples(std::mt19937& rng, size_t count) {
    std::vector<uint32_t> out;
    out.reserve(count);
    std::uniform_int_distribution<int> pick(0, static_cast<int>(std::size(kSpecial)) + 3);
    std::uniform_int_distribution<int> shortRun(1, 4);
    std::uniform_int_distribution<int> longRun(1, 300);
    std::bernoulli_distribution isLong(0.3);
    while (out.size() < count) {
        const int p = pick(rng);
        uint32_t v;
        if (p < static_cast<int>(std::size(kSpecial))) v = kSpecial[p];
        else v = static_cast<uint32_t>(rng());
        const int run = isLong(rng) ? longRun(rng) : shortRun(rng);
        for (int k = 0; k < run && out.size() < count; ++k) out.push_back(v);
    }
    return out;
}

struct Call {
    char input; // 'C' or 'R'
    int sample;
    bool operator==(const Call& o) const { return input == o.input && sample == o.sample; }
};

std::string show(const std::vector<Call>& calls) {
    std::string s;
    for (const Call& c : calls) s += std::string(1, c.input) + std::to_string(c.sample) + " ";
    return s;
}

struct Outcome {
    std::vector<Call> calls;
    uint32_t lastClock;
    uint32_t lastReset;
};

// Scans the samples in the given splits, carrying the previous samples from
// call to call as the module does.
template <bool Fast>
Outcome scanInSplits(const float* clock, const float* reset, const std::vector<int>& splits, uint32_t lastClock,
                     uint32_t lastReset) {
    Outcome out{{}, lastClock, lastReset};
    int start = 0;
    for (int n : splits) {
        auto onClock = [&](int i) { out.calls.push_back({'C', start + i}); };
        auto onReset = [&](int i) { out.calls.push_back({'R', start + i}); };
        if (Fast) {
            edge::scanFast(clock + start, reset + start, n, out.lastClock, out.lastReset, onClock, onReset);
        } else {
            edge::scanReference(clock + start, reset + start, n, out.lastClock, out.lastReset, onClock, onReset);
        }
        start += n;
    }
    return out;
}

class FloatMode {
public:
    explicit FloatMode(unsigned bits) : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | bits); }
    ~FloatMode() { _mm_setcsr(saved_); }

private:
    unsigned saved_;
};

constexpr unsigned kDenormalsAreZero = 0x0040;
constexpr unsigned kFlushToZero = 0x8000;

void expectSameAsReference(uint32_t seed, unsigned mxcsrBits) {
    std::mt19937 rng(seed);
    const size_t total = std::uniform_int_distribution<size_t>(0, 3000)(rng);
    const std::vector<uint32_t> clockBits = randomSamples(rng, total);
    const std::vector<uint32_t> resetBits = randomSamples(rng, total);
    // One sample of slack in front moves the data off 16-byte alignment.
    const int shift = std::uniform_int_distribution<int>(0, 3)(rng);
    std::vector<float> clock(total + 4), reset(total + 4);
    for (size_t k = 0; k < total; ++k) {
        clock[shift + k] = edge::floatOf(clockBits[k]);
        reset[shift + k] = edge::floatOf(resetBits[k]);
    }
    std::vector<int> splits;
    std::uniform_int_distribution<int> small(0, 40), large(0, 1100);
    std::bernoulli_distribution useLarge(0.3);
    for (size_t left = total; left > 0;) {
        const int n = std::min<int>(static_cast<int>(left), useLarge(rng) ? large(rng) : small(rng));
        splits.push_back(n);
        left -= static_cast<size_t>(n);
    }
    splits.push_back(0); // an empty call changes nothing
    const uint32_t startClock = kSpecial[rng() % std::size(kSpecial)];
    const uint32_t startReset = kSpecial[rng() % std::size(kSpecial)];

    FloatMode mode(mxcsrBits);
    const Outcome expected =
        scanInSplits<false>(clock.data() + shift, reset.data() + shift, splits, startClock, startReset);
    const Outcome actual =
        scanInSplits<true>(clock.data() + shift, reset.data() + shift, splits, startClock, startReset);
    ASSERT_EQ(show(actual.calls), show(expected.calls)) << "seed " << seed;
    EXPECT_EQ(actual.lastClock, expected.lastClock) << "seed " << seed;
    EXPECT_EQ(actual.lastReset, expected.lastReset) << "seed " << seed;
}

TEST(FastScan, MatchesReferenceOnRandomInput) {
    for (unsigned mode : {0u, kDenormalsAreZero, kDenormalsAreZero | kFlushToZero}) {
        SCOPED_TRACE("mxcsr bits " + std::to_string(mode));
        for (uint32_t seed = 1; seed <= 400; ++seed) expectSameAsReference(seed, mode);
    }
}

// Every pair of special values as (previous, current), at every position of
// a 32-sample group and of the partial groups after it: the exact rule at
// each lane, across the carry from the previous call, and across groups.
TEST(FastScan, EveryPairAtEveryLane) {
    for (unsigned mode : {0u, kDenormalsAreZero | kFlushToZero}) {
        FloatMode m(mode);
        for (uint32_t p : kSpecial) {
            for (uint32_t s : kSpecial) {
                for (int at = 0; at < 52; ++at) {
                    std::vector<float> clock(52, edge::floatOf(p)), reset(52, edge::floatOf(s));
                    clock[at] = edge::floatOf(s);
                    reset[at] = edge::floatOf(p);
                    const std::vector<int> splits = {52};
                    const Outcome expected = scanInSplits<false>(clock.data(), reset.data(), splits, p, s);
                    const Outcome actual = scanInSplits<true>(clock.data(), reset.data(), splits, p, s);
                    ASSERT_EQ(show(actual.calls), show(expected.calls))
                        << std::hex << "previous " << p << " current " << s << std::dec << " at " << at;
                }
            }
        }
    }
}

// The rule itself, with denormals-are-zero and flush-to-zero set: a positive
// subnormal after zero is an edge, NaN blocks the edge after it, -0 is low,
// and Clock comes before Reset on one sample. Each pattern runs once on its
// own (the sample-by-sample tail) and once behind 60 copies of the carried
// sample (the group path, where those copies make no edge).
TEST(FastScan, RuleCasesUnderDenormalsAreZero) {
    FloatMode mode(kDenormalsAreZero | kFlushToZero);
    struct Case {
        const char* name;
        std::vector<uint32_t> clock;
        uint32_t lastClock;
        std::vector<int> edges;
    };
    const Case cases[] = {
        {"subnormals after zero", {0, 0, 0x00000001u, 0, 0x007FFFFFu}, 0, {2, 4}},
        {"NaN then high", {0x7FC00000u, 0x3F800000u, 0, 0x3F800000u}, 0, {3}},
        {"negative NaN then high", {0xFFC00000u, 0x3F800000u}, 0, {}},
        {"minus zero then high", {0x80000000u, 0x3F000000u}, 0x3F800000u, {1}},
        {"high carried in", {0x3F800000u, 0x3F800000u}, 0x3F800000u, {}},
        {"NaN carried in", {0x3F800000u}, 0x7FC00000u, {}},
        {"-inf then +inf", {0xFF800000u, 0x7F800000u}, 0x7F800000u, {1}},
    };
    for (const Case& c : cases) {
        for (int front : {0, 60}) {
            // Reset carries the same samples, so each edge shows as C then R.
            std::vector<float> samples(front, edge::floatOf(c.lastClock));
            for (uint32_t b : c.clock) samples.push_back(edge::floatOf(b));
            std::string expected;
            for (int e : c.edges) {
                expected += "C" + std::to_string(front + e) + " R" + std::to_string(front + e) + " ";
            }
            const std::vector<int> splits = {static_cast<int>(samples.size())};
            const Outcome got = scanInSplits<true>(samples.data(), samples.data(), splits, c.lastClock, c.lastClock);
            EXPECT_EQ(show(got.calls), expected) << c.name << ", " << front << " in front";
            EXPECT_EQ(got.lastClock, c.clock.back()) << c.name;
        }
    }
}

// The scan reads no sample at or after clock[count]: each block is its own
// allocation of exactly offset + count samples, so an address sanitizer
// build stops at the first read past it.
TEST(FastScan, ReadsNothingPastTheCountedSamples) {
    std::mt19937 rng(7);
    for (int offset : {0, 1, 3}) {
        for (int count = 0; count <= 100; ++count) {
            std::unique_ptr<float[]> clock(new float[offset + count]);
            std::unique_ptr<float[]> reset(new float[offset + count]);
            for (int k = 0; k < offset + count; ++k) {
                clock[k] = (k % 5 == 0) ? 1.0f : 0.0f;
                reset[k] = (k % 7 == 3) ? 1.0f : -0.0f;
            }
            const std::vector<int> splits = {count};
            const Outcome expected = scanInSplits<false>(clock.get() + offset, reset.get() + offset, splits, 0, 0);
            const Outcome actual = scanInSplits<true>(clock.get() + offset, reset.get() + offset, splits, 0, 0);
            ASSERT_EQ(show(actual.calls), show(expected.calls)) << "count " << count;
            ASSERT_EQ(actual.lastClock, expected.lastClock) << "count " << count;
        }
    }
}

} // namespace
