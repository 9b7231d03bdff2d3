#include "render/files/audition.h"
#include "render/sequencer_pins.h"

#include <algorithm>
#include <cmath>

#include "render/inputs/level_signals.h"
#include "render/files/wav_writer.h"

namespace modhost {

namespace {

constexpr int kPartials = 8;
constexpr double kPeak = 0.5; // the sum of the partials' amplitudes
constexpr double kRiseSeconds = 0.005;
constexpr double kFallSeconds = 0.015;
// Of the sample rate: the partials stay below this, well clear of half of it.
constexpr double kTopOfRate = 0.45;

// 1/k^2 for partial k, scaled so that they add up to kPeak.
struct Amplitudes {
    double of[kPartials + 1] = {};
    Amplitudes() {
        double sum = 0.0;
        for (int k = 1; k <= kPartials; ++k) sum += of[k] = 1.0 / (static_cast<double>(k) * static_cast<double>(k));
        for (double& a : of) a *= kPeak / sum;
    }
};
const Amplitudes kAmplitudes;

// One turn of the sine in kTableSize steps, from Lfo::sineOfTurn, and one
// more so that the last step has its end; read between two entries in a
// straight line, which is within 8e-8 of the sine.
constexpr int kTableBits = 13;
constexpr uint32_t kTableSize = 1u << kTableBits;
struct SineTable {
    double at[kTableSize + 1];
    SineTable() {
        for (uint32_t i = 0; i <= kTableSize; ++i)
            at[i] = Lfo::sineOfTurn(static_cast<double>(i % kTableSize) / kTableSize);
    }
    // sin(2 pi phase / 2^32)
    double sine(uint32_t phase) const {
        constexpr int kFractionBits = 32 - kTableBits;
        const uint32_t i = phase >> kFractionBits;
        const double fraction =
            static_cast<double>(phase & ((1u << kFractionBits) - 1)) * (1.0 / (1u << kFractionBits));
        return at[i] + (at[i + 1] - at[i]) * fraction;
    }
};
const SineTable kSine;

// 0 at x = 0 up to 1 at x = 1, as half a cosine: sin^2(pi x / 2).
double raisedCosine(double x) {
    const double s = Lfo::sineOfTurn(x * 0.25);
    return s * s;
}

} // namespace

double exactPowerOfTwo(double x) {
    const double whole = std::floor(x);
    const double t = (x - whole) * 0.6931471805599453; // in [0, ln 2)
    // e^t by its series to t^20: the first term left out is below 1e-20.
    double sum = 1.0;
    for (int n = 20; n >= 1; --n) sum = 1.0 + sum * t / n;
    return std::ldexp(sum, static_cast<int>(whole)); // exact
}

double auditionTopHz(double sampleRate) { return std::min(kHighestAudibleHz, kTopOfRate * sampleRate); }

double stepFrequency(float output, int zeroNote) {
    return 440.0 * exactPowerOfTwo((zeroNote - 69) / 12.0 + static_cast<double>(output) * 10.0);
}

AuditionVoice::Tone AuditionVoice::toneOf(int64_t from, int64_t to, float output, double sampleRate, int zeroNote) {
    Tone t;
    t.from = from;
    t.to = to;
    const double top = auditionTopHz(sampleRate);
    const double hz = stepFrequency(output, zeroNote);
    if (std::isfinite(hz) && hz >= kLowestAudibleHz && hz < top) {
        t.step = static_cast<uint32_t>(std::llround(hz / sampleRate * 4294967296.0) & 0xFFFFFFFFll);
        while (t.partials < kPartials && hz * (t.partials + 1) < top) ++t.partials;
    }
    const int64_t length = t.to - t.from;
    t.rise = std::max<int64_t>(1, std::llround(kRiseSeconds * sampleRate));
    t.fall = std::max<int64_t>(1, std::llround(kFallSeconds * sampleRate));
    if (t.rise + t.fall > length) { // in proportion, within the step
        t.rise = std::max<int64_t>(1, length * t.rise / (t.rise + t.fall));
        t.fall = std::max<int64_t>(1, length - t.rise);
    }
    return t;
}

AuditionVoice::AuditionVoice(const std::vector<StepEvent>& steps, int64_t endSample, double sampleRate, int zeroNote)
    : top_(auditionTopHz(sampleRate)) {
    for (size_t i = 0; i < steps.size(); ++i) {
        const int64_t to = i + 1 < steps.size() ? steps[i + 1].sample : endSample;
        if (to <= steps[i].sample) continue;
        const Tone t = toneOf(steps[i].sample, to, steps[i].output, sampleRate, zeroNote);
        if (t.partials == 0) silent_.push_back({t.from, steps[i].output, stepFrequency(steps[i].output, zeroNote)});
        tones_.push_back(t);
    }
}

double AuditionVoice::sampleAt(const Tone& tone, int64_t s) {
    const int64_t in = s - tone.from;
    const int64_t left = tone.to - s; // 1 at the step's last sample
    double level = 1.0;
    if (in < tone.rise) level = raisedCosine(static_cast<double>(in) / static_cast<double>(tone.rise));
    if (left < tone.fall)
        level = std::min(level, raisedCosine(static_cast<double>(left) / static_cast<double>(tone.fall)));
    // The phase at sample `in` is in x step modulo 2^32, exact in 32 bits.
    const uint32_t phase = static_cast<uint32_t>(static_cast<uint64_t>(in)) * tone.step;
    const double sine = kSine.sine(phase);
    const double cosine = kSine.sine(phase + 0x40000000u);
    // sin(k x) from the two before it: 2 cos(x) sin((k-1) x) - sin((k-2) x).
    double before = 0.0;
    double now = sine;
    double sum = kAmplitudes.of[1] * now;
    for (int k = 2; k <= tone.partials; ++k) {
        const double next = 2.0 * cosine * now - before;
        before = now;
        now = next;
        sum += kAmplitudes.of[k] * now;
    }
    return level * sum;
}

void AuditionVoice::fill(int64_t start, int32_t n, float* stereo) {
    const int64_t end = start + n;
    int64_t s = start;
    while (s < end) {
        while (at_ < tones_.size() && tones_[at_].to <= s) ++at_;
        // Silence up to the next tone, or through a silent one.
        const bool sounding = at_ < tones_.size() && tones_[at_].from <= s && tones_[at_].partials > 0;
        const int64_t until = at_ >= tones_.size()   ? end
                              : tones_[at_].from > s ? std::min(end, tones_[at_].from)
                                                     : std::min(end, tones_[at_].to);
        for (; s < until; ++s) {
            const float v = sounding ? static_cast<float>(sampleAt(tones_[at_], s)) : 0.0f;
            stereo[2 * (s - start)] = stereo[2 * (s - start) + 1] = v;
        }
    }
}

std::vector<StepEvent> stepEvents(const RenderResult& result) {
    std::vector<StepEvent> events;
    for (const Report& r : result.reports)
        if (r.name == sequencer::kOutput && !r.choice) events.push_back({r.clock, static_cast<float>(r.value)});
    return events;
}

std::vector<AuditionVoice::Silent> writeAudition(OutputSet& files, const std::string& name, const RenderResult& result,
                                                 int zeroNote, const std::function<void()>& eachBlock) {
    constexpr int32_t kBlock = 4096;
    AuditionVoice voice(stepEvents(result), result.frames, result.sampleRate, zeroNote);
    WavWriter wav(files, name, 2, static_cast<int>(result.sampleRate), result.frames, SampleFormat::Int24);
    std::vector<float> frames(2 * static_cast<size_t>(kBlock));
    for (int64_t at = 0; at < result.frames; at += kBlock) {
        if (eachBlock) eachBlock();
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(kBlock, result.frames - at));
        voice.fill(at, n, frames.data());
        wav.write(frames.data(), n);
    }
    wav.finish();
    return voice.silent();
}

} // namespace modhost
