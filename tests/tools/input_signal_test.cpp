// The generated inputs, asked for block by block, against the same signal
// worked out sample by sample: what the module would scan, and where it
// would see a rising edge.
#include <gtest/gtest.h>
#include <cmath>

#include "input_signal.h"

namespace {

using modhost::Gate;
using modhost::GateTrain;

// The signal as a list of samples: high inside any gate.
std::vector<float> bySample(const std::vector<Gate>& gates, int64_t length, float high) {
    std::vector<float> out(static_cast<size_t>(length), 0.0f);
    // Clipping to 0 and length keeps every index in range, and a gate whose fall is not after its
    // rise writes nothing. Overlapping gates write the same value twice, so the result is their
    // union.
    for (const Gate& g : gates)
        for (int64_t s = std::max<int64_t>(0, g.rise); s < std::min(g.fall, length); ++s) out[s] = high;
    return out;
}

// The signal counts as low before sample 0, so a high first sample is a rise. Touching gates leave
// no low sample between them and give one rise.
std::vector<int64_t> risesOf(const std::vector<float>& samples) {
    std::vector<int64_t> rises;
    for (size_t s = 0; s < samples.size(); ++s)
        if (samples[s] > 0.0f && (s == 0 || samples[s - 1] <= 0.0f)) rises.push_back(static_cast<int64_t>(s));
    return rises;
}

// The train is taken by value and asked for consecutive ranges from 0 up, fill before risingEdges
// for each.
void expectSame(GateTrain train, const std::vector<float>& expected, int32_t block) {
    SCOPED_TRACE("block " + std::to_string(block));
    const int64_t length = static_cast<int64_t>(expected.size());
    std::vector<float> got;
    std::vector<int64_t> rises;
    std::vector<float> buffer(static_cast<size_t>(block));
    // Reused without clearing, so risingEdges has to replace the contents; edges left from an
    // earlier block would be counted twice.
    std::vector<int32_t> at;
    for (int64_t start = 0; start < length; start += block) {
        // The last block may be short: 400 samples in blocks of 7 end with a block of 1.
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(block, length - start));
        train.fill(start, n, buffer.data());
        train.risingEdges(start, n, at);
        got.insert(got.end(), buffer.begin(), buffer.begin() + n);
        // Edges come as offsets within the block.
        for (int32_t a : at) rises.push_back(start + a);
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(rises, risesOf(expected));
}

TEST(GateTrainTest, APeriodicClockMatchesItsFormulaAtEveryBlockSize) {
    struct Case {
        double period;
        int64_t stop;
    };
    const Case cases[] = {{2.0, INT64_MAX}, {2.5, INT64_MAX}, {3.0, 50}, {44100.0 * 60 / 480, 9000}, {7.3, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.period);
        constexpr int64_t kLength = 20000;
        // Half a period, cut to whole samples but at least one: 2.5 gives 1, 7.3 gives 3.
        const int64_t width = std::max<int64_t>(1, static_cast<int64_t>(c.period / 2));
        std::vector<Gate> gates;
        for (int64_t k = 0;; ++k) {
            // Multiplying by k keeps rounding from adding up: period 2.5 rises at 0, 2, 5, 7, 10.
            const auto rise = static_cast<int64_t>(std::floor(static_cast<double>(k) * c.period));
            if (rise >= std::min(c.stop, kLength)) break;
            gates.push_back({rise, std::min(rise + width, c.stop)});
        }
        const std::vector<float> expected = bySample(gates, kLength, 1.0f);
        for (int32_t block : {1, 2, 7, 64, 1024, 4096})
            expectSame(GateTrain::periodic(c.period, c.stop, 1.0f), expected, block);
    }
}

// Overlapping and touching gates make one, also when they meet at a block
// boundary; empty gates are nothing.
TEST(GateTrainTest, AListOfGatesJoinsThoseThatOverlapOrTouch) {
    // Out of order on purpose: 10 to 26 and 64 to 129 each become one gate, while 300 and 302 stay
    // two, with one low sample between.
    const std::vector<Gate> gates = {{30, 40}, {10, 20}, {15, 25}, {25, 26}, {64, 70}, {70, 128}, {128, 129},
                                     {200, 200}, {300, 301}, {302, 303}, {0, 1}};
    const std::vector<float> expected = bySample(gates, 400, 0.5f);
    for (int32_t block : {1, 3, 7, 64, 128, 1024}) expectSame(GateTrain::fromList(gates, 0.5f), expected, block);
}

TEST(ConstantLevelTest, FillsItsLevelAndNeverRises) {
    modhost::ConstantLevel level(0.25f);
    // The fifth sample lies past the four asked for and must keep its -1.
    std::vector<float> out(5, -1.0f);
    // A stale entry that the call must remove.
    std::vector<int32_t> at = {3};
    level.fill(100, 4, out.data());
    level.risingEdges(100, 4, at);
    EXPECT_EQ(out, (std::vector<float>{0.25f, 0.25f, 0.25f, 0.25f, -1.0f}));
    EXPECT_TRUE(at.empty());
}

} // namespace
