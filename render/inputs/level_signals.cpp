/*
 * Computes two kinds of moving level, a line through points and a repeating shape, straight from
 * the absolute sample index. The constructors turn seconds and hertz into sample units once; after
 * that both fills work out volts in doubles and pass them through sampleOfVolts as the last step.
 * No fill leaves state behind for the next, so blocks may be asked for in any order and may
 * overlap, which the edge search inherited from SampledSignal needs, since it fills the sample
 * before the block again.
 */
#include "render/inputs/level_signals.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "host/driver.h"

namespace modhost {

// The order matters: lfoShapeNamed falls back on the front entry, so the default has to stay first
// and the list must not be empty.
const std::vector<std::pair<std::string, LfoShape>>& lfoShapes() {
    static const std::vector<std::pair<std::string, LfoShape>> shapes = {
        {"sine", LfoShape::Sine}, {"triangle", LfoShape::Triangle}, {"square", LfoShape::Square}};
    return shapes;
}

LfoShape lfoShapeNamed(const std::string& name) {
    for (const auto& s : lfoShapes())
        if (s.first == name) return s.second;
    return lfoShapes().front().second;
}

float sampleOfVolts(double volts) { return static_cast<float>(volts / static_cast<double>(host::kVoltsPerUnit)); }

// ---- Ramp ----

Ramp::Ramp(const std::vector<std::pair<double, double>>& points, double sampleRate) {
    // The lookups index segment 0 without a check, so at least one point must exist.
    if (points.empty()) throw InputError("ramp", "has no points; allowed: [[time, volts], ...]");
    for (size_t i = 1; i < points.size(); ++i)
        if (points[i].first < points[i - 1].first)
            throw InputError("ramp[" + std::to_string(i) + "]",
                             "comes before the point ahead of it; times must not go backwards");
    for (size_t i = 0; i < points.size(); ++i) {
        Segment s;
        // Not rounded to a whole sample: 0.0001 s at 44100 Hz gives 4.41, so sample 5 is the first
        // in the segment and is evaluated 0.59 of a sample into it.
        s.from = points[i].first * sampleRate;
        s.volts = points[i].second;
        s.slope = 0.0;
        if (i + 1 < points.size()) {
            const double to = points[i + 1].first * sampleRate;
            // Two points at one time would divide by zero here. The earlier one keeps slope 0 and
            // is never heard, as the lookup takes the last segment starting at a position.
            if (to > s.from) s.slope = (points[i + 1].second - s.volts) / (to - s.from);
        }
        segments_.push_back(s);
    }
}

// The last segment that starts at or before s; 0 before the first point.
size_t Ramp::segmentAt(double s) const {
    // With starts 0, 100, 100 and s = 100, the search stops at the end and the result is index 2,
    // the later point of the jump.
    const auto after = std::upper_bound(segments_.begin(), segments_.end(), s,
                                        [](double v, const Segment& seg) { return v < seg.from; });
    return after == segments_.begin() ? 0 : static_cast<size_t>(after - segments_.begin()) - 1;
}

double Ramp::voltsAt(int64_t s) const {
    const double at = static_cast<double>(s);
    return segments_[segmentAt(at)].voltsAt(at);
}

void Ramp::fill(int64_t start, int32_t n, float* out) {
    // One binary search per block; from there the index only moves forward, past several segments
    // at once if they are shorter than a sample.
    size_t i = segmentAt(static_cast<double>(start));
    for (int32_t k = 0; k < n; ++k) {
        const double at = static_cast<double>(start + k);
        while (i + 1 < segments_.size() && segments_[i + 1].from <= at) ++i;
        out[k] = sampleOfVolts(segments_[i].voltsAt(at));
    }
}

// ---- Lfo ----

Lfo::Lfo(const LfoSettings& settings, double sampleRate)
    : settings_(settings),
      step_(static_cast<uint32_t>(std::llround(settings.hz / sampleRate * 4294967296.0) & 0xFFFFFFFFll)) {}

double Lfo::sineOfTurn(double turn) {
    // Fold onto [-1/4, 1/4] of a turn, where sin is odd and the series short.
    double q = turn;
    // The fold keeps the sine's value: 0.9 becomes -0.1, and 0.4 becomes 0.1 by sin(pi - x) =
    // sin(x).
    if (q >= 0.75) q -= 1.0;
    else if (q > 0.25) q = 0.5 - q;
    const double x = 6.283185307179586 * q; // |x| <= pi/2
    const double x2 = x * x;
    // Taylor series to x^21: the first term left out is below 2e-18 here.
    double sum = 1.0 / 51090942171709440000.0;   // 1/21!
    sum = sum * x2 - 1.0 / 121645100408832000.0; // 1/19!
    sum = sum * x2 + 1.0 / 355687428096000.0;    // 1/17!
    sum = sum * x2 - 1.0 / 1307674368000.0;      // 1/15!
    sum = sum * x2 + 1.0 / 6227020800.0;         // 1/13!
    sum = sum * x2 - 1.0 / 39916800.0;           // 1/11!
    sum = sum * x2 + 1.0 / 362880.0;             // 1/9!
    sum = sum * x2 - 1.0 / 5040.0;               // 1/7!
    sum = sum * x2 + 1.0 / 120.0;                // 1/5!
    sum = sum * x2 - 1.0 / 6.0;                  // 1/3!
    sum = sum * x2 + 1.0;
    // The sum held the series divided by x, in even powers only; this factor brings back the odd
    // ones.
    return sum * x;
}

double Lfo::voltsAtPhase(uint32_t phase) const {
    const double turn = static_cast<double>(phase) * (1.0 / 4294967296.0); // exact
    double wave = 0.0;                                                     // -1 .. 1
    switch (settings_.shape) {
    // Returned directly, so both levels are exactly the settings, with no rounding from the
    // scaling below.
    case LfoShape::Square: return phase < 0x80000000u ? settings_.max : settings_.min;
    case LfoShape::Sine: wave = sineOfTurn(turn); break;
    case LfoShape::Triangle: wave = turn < 0.25 ? 4.0 * turn : turn < 0.75 ? 2.0 - 4.0 * turn : 4.0 * turn - 4.0; break;
    }
    // With min 0 and max 8, a wave of 0.5 gives 8 * 1.5 * 0.5 = 6 V.
    return settings_.min + (settings_.max - settings_.min) * (wave + 1.0) * 0.5;
}

double Lfo::voltsAt(int64_t s) const {
    // The phase at sample s is s x step modulo 2^32, which 32-bit unsigned
    // arithmetic gives exactly.
    return voltsAtPhase(static_cast<uint32_t>(static_cast<uint64_t>(s)) * step_);
}

void Lfo::fill(int64_t start, int32_t n, float* out) {
    uint32_t phase = static_cast<uint32_t>(static_cast<uint64_t>(start)) * step_;
    // The phase wraps by unsigned overflow, which starts the next turn: a step of 2^30 runs 0,
    // 1/4, 1/2, 3/4, 0. Adding integers does not drift, so each phase equals the product voltsAt
    // uses.
    for (int32_t k = 0; k < n; ++k, phase += step_) out[k] = sampleOfVolts(voltsAtPhase(phase));
}

std::unique_ptr<Lfo> lfoOf(const std::string& shape, double hz, double min, double max, double sampleRate) {
    // Written as a negated comparison so that a NaN rate is refused too.
    if (!(hz < sampleRate / 2.0))
        throw InputError("lfo.hz", "is out of range; allowed: below half the sample rate, " +
                                       std::to_string(static_cast<int64_t>(sampleRate / 2.0)) + " Hz");
    LfoSettings l;
    l.shape = lfoShapeNamed(shape);
    l.hz = hz;
    l.min = min;
    l.max = max;
    return std::make_unique<Lfo>(l, sampleRate);
}

} // namespace modhost
