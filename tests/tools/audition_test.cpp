// modhost render --audition, through the built program: audition.wav plays
// every step at the pitch of its Output volts, read back by libsndfile and
// measured here with a spectrum of the test's own (a Hann-windowed Fourier
// sum searched for its peak), against the steps the CSV lists.
#include <gtest/gtest.h>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <random>
#include <sndfile.h>

#include "run_program.h"
#include "wav_files.h"

namespace {

using namespace modhost_test;

constexpr double kRate = 44100.0;
constexpr double kPi = 3.14159265358979323846;

// One step as the CSV has it: its first sample and the Output sample.
struct Step {
    int64_t from = 0;
    int64_t to = 0;
    double value = 0.0;
    double hz() const { return 440.0 * std::pow(2.0, (60.0 - 69.0) / 12.0 + value * 10.0); }
};

std::vector<Step> stepsOf(const fs::path& csv, int64_t frames) {
    std::vector<Step> steps;
    for (const std::string& row : lines(readAll(csv))) {
        std::vector<std::string> f;
        size_t from = 0;
        for (size_t comma; (comma = row.find(',', from)) != std::string::npos; from = comma + 1)
            f.push_back(row.substr(from, comma - from));
        f.push_back(row.substr(from));
        if (f.size() < 8 || f[3] != "Output") continue;
        Step s;
        s.from = std::stoll(f[0]);
        s.value = std::stod(f[4]);
        if (!steps.empty() && steps.back().from == s.from) steps.back() = s;
        else steps.push_back(s);
    }
    for (size_t i = 0; i < steps.size(); ++i) steps[i].to = i + 1 < steps.size() ? steps[i + 1].from : frames;
    return steps;
}

// |sum of x(i) e^(-2 pi j f i / rate)|, of samples already windowed.
double magnitude(const std::vector<double>& x, double hz) {
    const std::complex<double> turn = std::polar(1.0, -2.0 * kPi * hz / kRate);
    std::complex<double> z = 1.0, sum = 0.0;
    for (size_t i = 0; i < x.size(); ++i, z *= turn) sum += x[i] * z;
    return std::abs(sum);
}

// The strongest frequency within a semitone of `around`: a 2-cent grid, then
// a golden-section search round the best point. NaN where the best is at
// the edge (the tone is elsewhere).
double peakHz(const std::vector<double>& x, double around) {
    double best = -1.0, bestCents = 0.0;
    for (double cents = -100.0; cents <= 100.0; cents += 2.0) {
        const double m = magnitude(x, around * std::pow(2.0, cents / 1200.0));
        if (m > best) best = m, bestCents = cents;
    }
    if (std::fabs(bestCents) >= 100.0) return NAN;
    double a = bestCents - 2.0, b = bestCents + 2.0;
    const double g = (std::sqrt(5.0) - 1.0) / 2.0;
    for (int i = 0; i < 30; ++i) {
        const double c = b - g * (b - a), d = a + g * (b - a);
        if (magnitude(x, around * std::pow(2.0, c / 1200.0)) > magnitude(x, around * std::pow(2.0, d / 1200.0))) b = d;
        else a = c;
    }
    return around * std::pow(2.0, (a + b) / 2400.0);
}

// The samples of a step away from its rise (5 ms) and fall (15 ms), under a
// Hann window.
std::vector<double> steadyPart(const Wav& wav, const Step& s) {
    std::vector<double> x;
    for (int64_t f = s.from + 441; f < s.to - 882; ++f) x.push_back(wav.samples[static_cast<size_t>(f) * 2]);
    const double last = static_cast<double>(x.size()) - 1.0;
    for (size_t i = 0; i < x.size(); ++i) x[i] *= 0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i) / last);
    return x;
}

// The band the voice plays in at 44.1 kHz.
bool audible(const Step& s) { return s.hz() >= 20.0 && s.hz() < std::min(20000.0, 0.45 * kRate); }

class AuditionTest : public ScratchTest {
protected:
    // Renders with --audition; the audition read back and the steps.
    void renderAudition(const std::vector<std::string>& extra, const fs::path& out) {
        std::vector<std::string> args = {"render", "--audition", "--out", out.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        run = modhost(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        wav = readWav(out / "audition.wav");
        ASSERT_EQ(wav.info.channels, 2);
        ASSERT_EQ(wav.info.samplerate, 44100);
        // More than 16 bits a sample asks for the extensible header.
        ASSERT_EQ(wav.info.format, SF_FORMAT_WAVEX | SF_FORMAT_PCM_24);
        ASSERT_EQ(wav.info.frames, readWav(out / "render.wav").info.frames);
        steps = stepsOf(out / "steps.csv", wav.info.frames);
        ASSERT_FALSE(steps.empty());
    }

    // Each step's fundamental within 15 cents of its Output volts; both
    // channels alike, nothing near full scale.
    void expectInTune() {
        double peak = 0.0;
        for (size_t i = 0; i < wav.samples.size(); i += 2) {
            ASSERT_EQ(wav.samples[i], wav.samples[i + 1]) << "frame " << i / 2;
            peak = std::max(peak, static_cast<double>(std::fabs(wav.samples[i])));
        }
        EXPECT_LT(peak, std::pow(10.0, -3.0 / 20.0)) << "peaks at least 3 dB below full scale";
        size_t measured = 0;
        for (const Step& s : steps) {
            const std::vector<double> x = steadyPart(wav, s);
            // A window of a few cycles cannot place its peak within 15
            // cents (a low note on a short step): measure from 20 on.
            const double cycles = static_cast<double>(x.size()) * s.hz() / kRate;
            if (x.size() < 1000 || !audible(s) || cycles < 20.0) continue;
            ++measured;
            const double found = peakHz(x, s.hz());
            const double cents = 1200.0 * std::log2(found / s.hz());
            EXPECT_LT(std::fabs(cents), 15.0) << "step at sample " << s.from << ": " << found << " Hz for " << s.hz()
                                              << " Hz (" << s.value * 10.0 << " V)";
        }
        EXPECT_GT(measured, 0u);
    }

    Outcome run;
    Wav wav;
    std::vector<Step> steps;
};

TEST_F(AuditionTest, TheDefaultPatchPlaysEachStepInTuneAudiblyAndTheSameEveryRun) {
    renderAudition({}, dir / "a");
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find((dir / "a" / "audition.wav").string()), std::string::npos) << run.out;
    expectInTune();
    double sum = 0.0;
    for (size_t i = 0; i < wav.samples.size(); i += 2)
        sum += static_cast<double>(wav.samples[i]) * static_cast<double>(wav.samples[i]);
    const double rms = std::sqrt(sum / static_cast<double>(wav.info.frames));
    EXPECT_GT(20.0 * std::log10(rms), -30.0);
    // It peaks where the README says: about 9.5 dB below full scale (its
    // partials' amplitudes add up to 0.5, -6 dB, but never peak together).
    float peak = 0.0f;
    for (const float v : wav.samples) peak = std::max(peak, std::fabs(v));
    EXPECT_NEAR(20.0 * std::log10(static_cast<double>(peak)), -9.5, 0.1);
    // Every step starts and ends at silence: no click at a change of step.
    for (const Step& s : steps) {
        EXPECT_LT(std::fabs(wav.samples[static_cast<size_t>(s.from) * 2]), 1e-3) << s.from;
        if (s.to < wav.info.frames) {
            EXPECT_LT(std::fabs(wav.samples[static_cast<size_t>(s.to - 1) * 2]), 1e-3) << s.to;
        }
    }
    const fs::path again = dir / "b";
    ASSERT_EQ(modhost({"render", "--audition", "--quiet", "--out", again.string()}).exitCode, 0);
    EXPECT_TRUE(readAll(again / "audition.wav") == readAll(dir / "a" / "audition.wav"));
}

// Random step levels and tempi, seeded: every step in tune wherever it
// lies in the band, nothing clipped.
TEST_F(AuditionTest, RandomStepLevelsPlayInTune) {
    const char* given = std::getenv("PELORIN_AUDITION_SEED");
    const unsigned seed = given ? static_cast<unsigned>(std::strtoul(given, nullptr, 10)) : std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (PELORIN_AUDITION_SEED=" + std::to_string(seed) + " replays it)");
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> volts(-3.0, 4.5); // about 33 Hz to 5.9 kHz
    std::uniform_int_distribution<int> tempo(80, 200);
    std::string levels;
    for (int k = 1; k <= 16; ++k)
        levels +=
            (k > 1 ? ", " : "") + std::string("\"In") + std::to_string(k) + "\": " + std::to_string(volts(random));
    const fs::path patch = dir / "random.json";
    std::ofstream(patch) << "{\"tempo\": " << tempo(random) << ", \"clockDivision\": \"1/16\", \"seconds\": 4, "
                         << "\"levels\": {\"Level Adj\": 10, " << levels << "}}";
    renderAudition({"--patch", patch.string()}, dir / "out");
    expectInTune();
}

// A step beyond the band is silent, and said; high notes keep only the
// partials below the top of the band, so nothing folds back.
TEST_F(AuditionTest, StepsBeyondTheBandAreSilentAndHighNotesDoNotAlias) {
    const fs::path patch = dir / "edges.json";
    // In3 0.5 Hz, In5 33.5 kHz, In7 4186 Hz (C8): partials 1-4 lie below 19845 Hz.
    std::ofstream(patch) << R"({"levels": {"Level Adj": 10, "In3": -9, "In5": 7, "In7": 4}})";
    renderAudition({"--patch", patch.string()}, dir / "out");
    size_t silent = 0;
    const Step* first = nullptr;
    for (const Step& s : steps) {
        if (audible(s)) continue;
        if (silent++ == 0) first = &s;
        for (int64_t f = s.from; f < s.to; ++f) ASSERT_EQ(wav.samples[static_cast<size_t>(f) * 2], 0.0f) << f;
    }
    ASSERT_NE(first, nullptr);
    char at[32];
    std::snprintf(at, sizeof at, "%.3f s", static_cast<double>(first->from) / kRate);
    EXPECT_EQ(run.err.rfind("modhost: note: " + std::to_string(silent) + " steps outside the audible range (20 Hz to " +
                                std::to_string(static_cast<int>(0.45 * kRate)) +
                                " Hz) left silent in audition.wav, the first at " + at,
                            0),
              0u)
        << run.err;
    expectInTune();
    for (const Step& s : steps) {
        if (std::fabs(s.value - 0.4) > 1e-6) continue;
        const std::vector<double> x = steadyPart(wav, s);
        const double fundamental = magnitude(x, s.hz());
        for (int k = 5; k <= 12; ++k) {
            double folded = std::fmod(k * s.hz(), kRate);
            if (folded > kRate / 2) folded = kRate - folded;
            if (k * s.hz() < kRate / 2) continue; // not folded: a partial the voice leaves out
            EXPECT_LT(magnitude(x, folded), 1e-4 * fundamental)
                << "partial " << k << " folds back to " << folded << " Hz";
        }
        break;
    }
}

} // namespace
