// The generated inputs against samples worked out by hand: where a straight,
// swung, jittered or stopped Clock rises and falls, where gates go high, a
// ramp's and a shape's level at given samples; and that every signal gives
// the same samples and edges whatever blocks it is asked for in.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

#include "host/float_bits.h"
#include "render/inputs/input_signal.h"
#include "render/inputs/level_signals.h"
#include "render/inputs/pulse_signals.h"

namespace {

using namespace modhost;

// The whole signal in one block, as a reference.
std::vector<float> samplesOf(InputSignal& signal, int64_t n) {
    std::vector<float> out(static_cast<size_t>(n));
    signal.fill(0, static_cast<int32_t>(n), out.data());
    return out;
}

// The rising edges of a run of samples, 0 V before the first.
std::vector<int64_t> risesIn(const std::vector<float>& samples) {
    std::vector<int64_t> rises;
    float previous = 0.0f;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (samples[i] > 0.0f && !(previous > 0.0f)) rises.push_back(static_cast<int64_t>(i));
        previous = samples[i];
    }
    return rises;
}

// [rise, fall) of every pulse in a run of samples.
std::vector<Gate> pulsesIn(const std::vector<float>& samples) {
    std::vector<Gate> pulses;
    for (size_t i = 0; i < samples.size(); ++i) {
        const bool high = samples[i] > 0.0f;
        const bool wasHigh = i > 0 && samples[i - 1] > 0.0f;
        if (high && !wasHigh) pulses.push_back({static_cast<int64_t>(i), static_cast<int64_t>(samples.size())});
        if (!high && wasHigh) pulses.back().fall = static_cast<int64_t>(i);
    }
    return pulses;
}

// 120 BPM in sixteenths at 44.1 kHz: 5512.5 samples a pulse.
constexpr double kRate = 44100.0;
constexpr double kSixteenth = 5512.5;

struct ClockCase {
    const char* name;
    ClockSettings settings;
    std::vector<std::pair<int64_t, int64_t>> pulses; // the first pulses, [rise, fall)
};

ClockSettings clock(double swing, double width, double jitterMs = 0.0, uint32_t seed = 0, int64_t stop = INT64_MAX) {
    ClockSettings s;
    s.periodSamples = kSixteenth;
    s.swing = swing;
    s.width = width;
    s.jitterMs = jitterMs;
    s.seed = seed;
    s.stopSample = stop;
    return s;
}

TEST(GeneratedClock, RisesAndFallsAtTheSamplesWorkedOutByHand) {
    // Rises at floor(k P + (k odd ? (2 swing - 1) P : 0) + u(k) jitter),
    // high for floor(width P) samples, one sample short of the next rise.
    // The draws u(k) of a Mersenne Twister seeded with 5489 start
    // 3499211612, 581869302, 3890346734, 3586334585, 545404204 (the values
    // the C++ standard gives for it): u = 0.62945, -0.72905, 0.81158,
    // 0.67002, -0.74603; one millisecond is 44.1 samples.
    const std::vector<ClockCase> cases = {
        {"straight", clock(0.5, 0.5), {{0, 2756}, {5512, 8268}, {11025, 13781}, {16537, 19293}, {22050, 24806}}},
        {"swing 0.75 lands the off pulse half a period late; its width is cut one short of the next",
         clock(0.75, 0.5),
         {{0, 2756}, {8268, 11024}, {11025, 13781}, {19293, 22049}, {22050, 24806}}},
        {"swing 0.6", clock(0.6, 0.5), {{0, 2756}, {6615, 9371}, {11025, 13781}, {17640, 20396}}},
        {"wide pulses under swing", clock(0.75, 0.9), {{0, 4961}, {8268, 11024}, {11025, 15986}}},
        {"narrow pulses are one sample at least", clock(0.5, 0.0), {{0, 1}, {5512, 5513}, {11025, 11026}}},
        {"jitter 1 ms from seed 5489",
         clock(0.5, 0.5, 1.0, 5489),
         {{27, 2783}, {5480, 8236}, {11060, 13816}, {16567, 19323}, {22017, 24773}}},
        {"the Clock stops inside a pulse", clock(0.5, 0.5, 0.0, 0, 12000), {{0, 2756}, {5512, 8268}, {11025, 12000}}},
    };
    for (const ClockCase& c : cases) {
        SCOPED_TRACE(c.name);
        GateTrain signal = generatedClock(c.settings, kRate);
        const std::vector<Gate> got = pulsesIn(samplesOf(signal, 30000));
        ASSERT_GE(got.size(), c.pulses.size());
        for (size_t i = 0; i < c.pulses.size(); ++i) {
            EXPECT_EQ(got[i].rise, c.pulses[i].first) << "pulse " << i;
            EXPECT_EQ(got[i].fall, c.pulses[i].second) << "pulse " << i;
        }
        if (c.settings.stopSample != INT64_MAX) {
            EXPECT_EQ(got.size(), c.pulses.size());
        }
    }
}

TEST(GeneratedClock, StraightWithoutJitterRisesAtTheSamplesWorkedOutByHandOverALongRun) {
    // The Clock every existing patch has had, to the sample, over a long run
    // and an awkward period: 93 BPM in eighth-note triplets is
    // P = 44100 * 60 / 279 = 2646000 / 279 = 9483 + 243/279 samples. Pulse k
    // rises at the sample k P falls in:
    //   k = 1:   9483 + 243/279             = 9483.87...   -> 9483
    //   k = 2:  18966 + 486/279 = 18967.74...              -> 18967
    //   k = 3:  28449 + 729/279 = 28451.61...              -> 28451
    //   k = 31: 31 P = 2646000 / 9 (279 = 9 * 31) = 294000 exactly
    //   k = 93: 3 * 294000 = 882000 exactly
    //   k = 210: 1991430 + 51030/279 = 1991612.90...       -> 1991612
    // and 2000000 samples hold 211 rises (k = 0 to 210: 211 P > 2000000).
    ClockSettings s;
    s.periodSamples = 44100.0 * 60.0 / (93.0 * 3.0);
    GateTrain signal = generatedClock(s, kRate);
    const std::vector<int64_t> rises = risesIn(samplesOf(signal, 2'000'000));
    ASSERT_EQ(rises.size(), 211u);
    const std::pair<size_t, int64_t> worked[] = {{0, 0},       {1, 9483},    {2, 18967},    {3, 28451},
                                                 {31, 294000}, {93, 882000}, {210, 1991612}};
    for (const auto& [k, rise] : worked) EXPECT_EQ(rises[k], rise) << "pulse " << k;
    // Between them, every pulse is 9483 or 9484 samples after the one before.
    for (size_t k = 1; k < rises.size(); ++k) {
        const int64_t gap = rises[k] - rises[k - 1];
        ASSERT_TRUE(gap == 9483 || gap == 9484) << "pulse " << k << " comes " << gap << " samples after the one before";
    }
}

TEST(GeneratedClock, HeavyJitterNeverTurnsThePulsesRound) {
    // Jitter of many periods: every rise still comes at least two samples
    // after the one before (one high, one low), and each is an edge.
    for (const double period : {2.0, 3.5, 40.0}) {
        SCOPED_TRACE(period);
        ClockSettings s;
        s.periodSamples = period;
        s.swing = 0.75;
        s.jitterMs = 5.0; // 220 samples
        s.seed = 7;
        s.width = 0.99;
        GateTrain signal = generatedClock(s, kRate);
        const std::vector<float> samples = samplesOf(signal, 200'000);
        const std::vector<Gate> pulses = pulsesIn(samples);
        ASSERT_GT(pulses.size(), 1000u);
        // Every pulse the clock made is there to see: none was squeezed to nothing.
        std::vector<int32_t> edges;
        signal.risingEdges(0, 200'000, edges);
        ASSERT_EQ(edges.size(), pulses.size());
        for (size_t i = 0; i + 1 < pulses.size(); ++i) {
            ASSERT_GE(pulses[i].fall - pulses[i].rise, 1);
            ASSERT_GE(pulses[i + 1].rise - pulses[i].fall, 1);
        }
    }
}

TEST(GateListTest, GoesHighAtTheRoundedSamplesAndJoinsGatesWithNoGapBetween) {
    // At 1 kHz: given out of order; [0.1, 0.2] and [0.2, 0.25] touch, so
    // they are one gate; [0.3, 0.3] lasts the one sample a gate has at least.
    GateTrain gates = gateList({{0.5, 0.6}, {0.1, 0.2}, {0.2, 0.25}, {0.3, 0.3}, {0.0, 0.0304}}, 1000.0);
    const std::vector<Gate> got = pulsesIn(samplesOf(gates, 1000));
    const std::vector<std::pair<int64_t, int64_t>> want = {{0, 30}, {100, 250}, {300, 301}, {500, 600}};
    ASSERT_EQ(got.size(), want.size());
    std::vector<int32_t> edges;
    gates.risingEdges(0, 1000, edges);
    EXPECT_EQ(edges, (std::vector<int32_t>{0, 100, 300, 500}));
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].rise, want[i].first);
        EXPECT_EQ(got[i].fall, want[i].second);
    }
}

TEST(GateListTest, RefusesAGateThatEndsBeforeItStartsOrStartsBeforeZero) {
    const std::vector<std::pair<std::vector<std::pair<double, double>>, std::string>> cases = {
        {{{0.1, 0.2}, {0.4, 0.3}}, "gates[1]"},
        {{{-0.5, 0.2}}, "gates[0]"},
        {{{0.1, std::nan("")}}, "gates[0]"},
    };
    for (const auto& c : cases) {
        try {
            GateTrain gates = gateList(c.first, 1000.0);
            ADD_FAILURE() << c.second << " was accepted";
        } catch (const InputError& e) {
            EXPECT_EQ(e.field(), c.second);
        }
    }
}

struct LevelCase {
    int64_t sample;
    float value; // volts / 10
};

TEST(Ramp, IsLinearBetweenPointsAndHeldOutside) {
    // At 100 Hz a second is 100 samples.
    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> points;
        std::vector<LevelCase> want;
    };
    const std::vector<Case> cases = {
        {"0 to 10 V in a second, then held",
         {{0.0, 0.0}, {1.0, 10.0}},
         {{0, 0.0f}, {25, 0.25f}, {50, 0.5f}, {100, 1.0f}, {150, 1.0f}}},
        {"held before the first point",
         {{0.5, -2.0}, {1.0, 2.0}},
         {{0, -0.2f}, {49, -0.2f}, {50, -0.2f}, {60, -0.12f}, {100, 0.2f}}},
        {"two points at one time jump there",
         {{0.0, 2.0}, {0.5, 2.0}, {0.5, -3.0}, {1.0, 0.0}},
         {{49, 0.2f}, {50, -0.3f}, {75, -0.15f}, {100, 0.0f}, {1000, 0.0f}}},
        {"points between samples", {{0.005, 0.0}, {0.015, 1.0}}, {{0, 0.0f}, {1, 0.05f}, {2, 0.1f}}},
        {"a single point is a level", {{3.0, 4.5}}, {{0, 0.45f}, {1000, 0.45f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ramp ramp(c.points, 100.0);
        const std::vector<float> samples = samplesOf(ramp, 1200);
        for (const LevelCase& w : c.want) EXPECT_EQ(samples[static_cast<size_t>(w.sample)], w.value) << w.sample;
    }
}

TEST(Ramp, RefusesTimesThatGoBackwardsNamingThePoint) {
    try {
        Ramp ramp({{0.0, 0.0}, {2.0, 1.0}, {2.0, 3.0}, {1.0, 0.0}}, 100.0);
        ADD_FAILURE() << "accepted";
    } catch (const InputError& e) {
        EXPECT_EQ(e.field(), "ramp[3]");
    }
    EXPECT_THROW(Ramp({}, 100.0), InputError);
}

TEST(Lfo, ShapesAtQuarterTurns) {
    // At 1 kHz, 250 Hz is a quarter turn a sample.
    struct Case {
        const char* name;
        LfoSettings settings;
        std::vector<float> want; // samples 0 to 4
    };
    const std::vector<Case> cases = {
        {"sine -5..5 V", {LfoShape::Sine, 250.0, -5.0, 5.0}, {0.0f, 0.5f, 0.0f, -0.5f, 0.0f}},
        {"triangle 0..8 V", {LfoShape::Triangle, 250.0, 0.0, 8.0}, {0.4f, 0.8f, 0.4f, 0.0f, 0.4f}},
        {"square -1..3 V", {LfoShape::Square, 250.0, -1.0, 3.0}, {0.3f, 0.3f, -0.1f, -0.1f, 0.3f}},
        // sin(pi/4) = 0.70710678: 0..10 V gives 8.5355339 V.
        {"sine at an eighth turn", {LfoShape::Sine, 125.0, 0.0, 10.0}, {0.5f, 0.85355339f, 1.0f, 0.85355339f, 0.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lfo lfo(c.settings, 1000.0);
        const std::vector<float> got = samplesOf(lfo, 5);
        for (size_t i = 0; i < c.want.size(); ++i) EXPECT_EQ(got[i], c.want[i]) << i;
        // Far into a render the phase is still exact: 2^32 samples later is a whole number of turns.
        std::vector<float> late(5);
        lfo.fill(int64_t{1} << 32, 5, late.data());
        EXPECT_EQ(late, got);
    }
}

TEST(Lfo, ItsSineIsWithinAFewUlpOfTheLibrarySine) {
    double worst = 0.0;
    for (int i = 0; i < 100000; ++i) {
        const double turn = i / 100000.0;
        worst = std::max(worst, std::fabs(Lfo::sineOfTurn(turn) - std::sin(6.283185307179586 * turn)));
    }
    EXPECT_LT(worst, 2e-15);
}

// Each kind of signal, fresh, for the block tests.
struct SignalMaker {
    const char* name;
    std::function<std::unique_ptr<InputSignal>()> make;
};

std::vector<SignalMaker> everySignal() {
    return {
        {"jittered swung clock",
         [] { return std::make_unique<GateTrain>(generatedClock(clock(0.66, 0.3, 3.0, 11, 150'000), kRate)); }},
        {"gates",
         [] {
             return std::make_unique<GateTrain>(
                 gateList(std::vector<std::pair<double, double>>{{0.0, 0.5}, {1.0, 1.0}, {2.0, 3.5}}, kRate));
         }},
        {"ramp through 0 V",
         [] {
             return std::make_unique<Ramp>(std::vector<std::pair<double, double>>{{0.1, -3.0}, {1.3, 4.0}, {2.9, -1.0}},
                                           kRate);
         }},
        {"sine",
         [] {
             return std::make_unique<Lfo>(LfoSettings{LfoShape::Sine, 3.3, -2.0, 1.0}, kRate);
         }},
        {"triangle",
         [] {
             return std::make_unique<Lfo>(LfoSettings{LfoShape::Triangle, 0.7, -0.5, 5.0}, kRate);
         }},
        {"square",
         [] {
             return std::make_unique<Lfo>(LfoSettings{LfoShape::Square, 7.0, -1.0, 1.0}, kRate);
         }},
    };
}

TEST(InputSignals, GiveTheSameSamplesAndEdgesAtEveryBlockSize) {
    constexpr int64_t kLength = 200'000;
    for (const SignalMaker& maker : everySignal()) {
        SCOPED_TRACE(maker.name);
        const std::unique_ptr<InputSignal> reference = maker.make();
        const std::vector<float> whole = samplesOf(*reference, kLength);
        const std::vector<int64_t> rises = risesIn(whole);
        EXPECT_FALSE(rises.empty());
        for (const int32_t block : {1, 7, 64, 1024, 4096}) {
            SCOPED_TRACE(block);
            const std::unique_ptr<InputSignal> signal = maker.make();
            std::vector<float> samples(static_cast<size_t>(kLength));
            std::vector<int64_t> edges;
            std::vector<int32_t> at;
            for (int64_t start = 0; start < kLength; start += block) {
                const int32_t n = static_cast<int32_t>(std::min<int64_t>(block, kLength - start));
                // As a host would: the edges first, to cut the block, then the samples.
                signal->risingEdges(start, n, at);
                for (int32_t a : at) edges.push_back(start + a);
                signal->fill(start, n, samples.data() + start);
            }
            ASSERT_EQ(0, std::memcmp(samples.data(), whole.data(), whole.size() * sizeof(float)));
            ASSERT_EQ(edges, rises);
        }
    }
}

// FNV-1a over the bits of the samples.
uint64_t fingerprint(const std::vector<float>& samples) {
    uint64_t h = 14695981039346656037ull;
    for (const float f : samples) {
        const uint32_t bits = host::bitsOf(f);
        for (int b = 0; b < 4; ++b) h = (h ^ ((bits >> (8 * b)) & 0xFF)) * 1099511628211ull;
    }
    return h;
}

TEST(InputSignals, GiveTheSameBitsOnLinuxAndWindows) {
    // Fingerprints of a million samples of each, taken from the Linux build;
    // the Windows build runs the same test, so a C library's sin or a
    // standard library's random distribution would show here.
    const std::vector<uint64_t> want = {406396914290851576ull,   7566470241996877752ull, 3897442202236836962ull,
                                        16579560072030525857ull, 3962182419104059342ull, 8421997783719714725ull};
    const std::vector<SignalMaker> makers = everySignal();
    ASSERT_EQ(makers.size(), want.size());
    for (size_t i = 0; i < makers.size(); ++i) {
        const std::unique_ptr<InputSignal> signal = makers[i].make();
        EXPECT_EQ(fingerprint(samplesOf(*signal, 1'000'000)), want[i]) << makers[i].name;
    }
}

TEST(InputSignals, AnEarlierBlockAfterALaterOneGivesTheSameSamples) {
    for (const SignalMaker& maker : everySignal()) {
        SCOPED_TRACE(maker.name);
        const std::unique_ptr<InputSignal> signal = maker.make();
        const std::vector<float> whole = samplesOf(*signal, 100'000);
        std::vector<float> block(512);
        signal->fill(90'000, 512, block.data());
        signal->fill(1'000, 512, block.data());
        EXPECT_EQ(0, std::memcmp(block.data(), whole.data() + 1'000, 512 * sizeof(float)));
    }
}

// ---- the gate train on its own ----

// The signal as a list of samples: high inside any gate.
std::vector<float> bySample(const std::vector<Gate>& gates, int64_t length, float high) {
    std::vector<float> out(static_cast<size_t>(length), 0.0f);
    for (const Gate& g : gates)
        for (int64_t s = std::max<int64_t>(0, g.rise); s < std::min(g.fall, length); ++s)
            out[static_cast<size_t>(s)] = high;
    return out;
}

void expectSame(GateTrain train, const std::vector<float>& expected, int32_t block) {
    SCOPED_TRACE("block " + std::to_string(block));
    const int64_t length = static_cast<int64_t>(expected.size());
    std::vector<float> got;
    std::vector<int64_t> rises;
    std::vector<float> buffer(static_cast<size_t>(block));
    std::vector<int32_t> at;
    for (int64_t start = 0; start < length; start += block) {
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(block, length - start));
        train.fill(start, n, buffer.data());
        train.risingEdges(start, n, at);
        got.insert(got.end(), buffer.begin(), buffer.begin() + n);
        for (int32_t a : at) rises.push_back(start + a);
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(rises, risesIn(expected));
}

// `gates`, and the same again every `repeat` samples (0: once), up to `length`.
std::vector<Gate> tiled(const std::vector<Gate>& gates, int64_t repeat, int64_t length) {
    std::vector<Gate> out;
    for (int64_t shift = 0; shift < length; shift += repeat) {
        for (const Gate& g : gates) out.push_back({g.rise + shift, g.fall + shift});
        if (repeat == 0) break;
    }
    return out;
}

TEST(GateTrainTest, AStraightClockGivesTheGatesWorkedOutByHandAtEveryBlockSize) {
    // Pulse k rises at the sample k P falls in and is high for the whole
    // samples of P / 2, at least one, up to the stop.
    constexpr int64_t kLength = 20000;
    const struct {
        double period;
        int64_t stop;
        std::vector<Gate> gates; // the first gates, [rise, fall)
        int64_t repeat;          // the gates come again every this many samples; 0: only these
    } cases[] = {
        // P = 2: rises at 0, 2, 4, ..., one sample high.
        {2.0, INT64_MAX, {{0, 1}}, 2},
        // P = 2.5: 0, 2.5 -> 2, 5, 7.5 -> 7, 10, ...; high for 1.25 -> 1.
        {2.5, INT64_MAX, {{0, 1}, {2, 3}}, 5},
        // P = 3 stopped at 50: 0, 3, ..., 48, the last whole before the stop.
        {3.0, 50, {{0, 1}}, 3},
        // 120 BPM in sixteenths, P = 5512.5: 0, 5512.5 -> 5512, then 11025 is
        // past the stop at 9000; high for 2756.25 -> 2756.
        {44100.0 * 60 / 480, 9000, {{0, 2756}, {5512, 8268}}, 0},
        // P = 7.3 stopped at 64: 0, 7.3, 14.6, 21.9, 29.2, 36.5, 43.8, 51.1,
        // 58.4 (65.7 is past the stop); high for 3.65 -> 3.
        {7.3, 64, {{0, 3}, {7, 10}, {14, 17}, {21, 24}, {29, 32}, {36, 39}, {43, 46}, {51, 54}, {58, 61}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.period);
        const std::vector<float> expected =
            bySample(tiled(c.gates, c.repeat, std::min(c.stop, kLength)), kLength, kGateHigh);
        for (int32_t block : {1, 2, 7, 64, 1024, 4096}) {
            ClockSettings s;
            s.periodSamples = c.period;
            s.stopSample = c.stop;
            expectSame(generatedClock(s, kRate), expected, block);
        }
    }
}

// Overlapping and touching gates make one, also when they meet at a block
// boundary; empty gates are nothing.
TEST(GateTrainTest, AListOfGatesJoinsThoseThatOverlapOrTouch) {
    const std::vector<Gate> gates = {{30, 40},   {10, 20},   {15, 25},   {25, 26},   {64, 70}, {70, 128},
                                     {128, 129}, {200, 200}, {300, 301}, {302, 303}, {0, 1}};
    const std::vector<float> expected = bySample(gates, 400, 0.5f);
    for (int32_t block : {1, 3, 7, 64, 128, 1024}) expectSame(GateTrain::fromList(gates, 0.5f), expected, block);
}

TEST(ConstantLevelTest, FillsItsLevelAndNeverRises) {
    modhost::ConstantLevel level(0.25f);
    std::vector<float> out(5, -1.0f);
    std::vector<int32_t> at = {3};
    level.fill(100, 4, out.data());
    level.risingEdges(100, 4, at);
    EXPECT_EQ(out, (std::vector<float>{0.25f, 0.25f, 0.25f, 0.25f, -1.0f}));
    EXPECT_TRUE(at.empty());
}

} // namespace
