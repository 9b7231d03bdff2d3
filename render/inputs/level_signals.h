// Levels that move: a ramp through points and a low-frequency shape. Both
// are computed in doubles from the sample index with IEEE operations only
// (no libm call per sample), so every value is the same on every build and
// at every block size; the volts become a sample as a level in the patch
// does, volts / 10 rounded to a float.
#pragma once

#include <string>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "render/inputs/input_signal.h"

namespace modhost {

// A level in volts as the sample the host feeds: volts / 10, rounded to a float.
float sampleOfVolts(double volts);

// {"ramp": [[time, volts], ...]}: linear between points, the first point's
// level before it and the last point's after it. Two points at one time make
// a jump: from that sample on the later point holds.
class Ramp : public SampledSignal {
public:
    // Points in seconds and volts, times never going backwards: throws
    // InputError naming "ramp[i]" for the first point before its
    // predecessor, and "ramp" for a ramp without points.
    Ramp(const std::vector<std::pair<double, double>>& points, double sampleRate);

    void fill(int64_t start, int32_t n, float* out) override;
    // The level in volts at sample s.
    double voltsAt(int64_t s) const;

private:
    struct Segment {
        double from;  // first sample position (time x rate) of the segment
        double volts; // level at `from`
        double slope; // volts per sample up to the next point; 0 for the last

        // The level at sample position `at`, at or after `from` (or before
        // the first point).
        double voltsAt(double at) const { return at <= from ? volts : volts + slope * (at - from); }
    };
    size_t segmentAt(double s) const;

    std::vector<Segment> segments_;
};

enum class LfoShape { Sine, Triangle, Square };

// Every shape by the name a patch gives it, the default first: "sine",
// "triangle", "square".
const std::vector<std::pair<std::string, LfoShape>>& lfoShapes();
// The shape of one of those names (an unknown name: the default).
LfoShape lfoShapeNamed(const std::string& name);

struct LfoSettings {
    LfoShape shape = LfoShape::Sine;
    double hz = 1.0;  // 0 < hz < half the sample rate
    double min = 0.0; // volts
    double max = 1.0; // volts
};

// {"lfo": {"shape": ..., "hz": ..., "min": ..., "max": ...}}. The phase is
// a 32-bit count that advances round(hz / rate x 2^32) per sample, so it is
// exact at every sample (the rate is then met to within rate / 2^32 Hz).
// Every shape starts at phase 0 and runs through one cycle per turn:
//   sine     mid-level rising, max at 1/4, min at 3/4;
//   triangle mid-level rising, max at 1/4, min at 3/4, straight between;
//   square   max for the first half, min for the second.
// The sine is a polynomial of our own rather than std::sin, whose last bit
// differs between C libraries.
class Lfo : public SampledSignal {
public:
    Lfo(const LfoSettings& settings, double sampleRate);

    void fill(int64_t start, int32_t n, float* out) override;
    double voltsAt(int64_t s) const;

    // sin(2 pi turn) for turn in [0, 1), to within 1e-15.
    static double sineOfTurn(double turn);

private:
    double voltsAtPhase(uint32_t phase) const;

    LfoSettings settings_;
    uint32_t step_; // phase increment per sample
};

// The LFO a patch names at `sampleRate`: its shape by name, its rate and
// range. Throws InputError naming "lfo.hz" for a rate at or above half the
// sample rate.
std::unique_ptr<Lfo> lfoOf(const std::string& shape, double hz, double min, double max, double sampleRate);

} // namespace modhost
