// Gate signals made of pulses: the generated Clock, with swing, jitter and a
// pulse width, and a list of gates given in seconds. Both go high (10 V) on
// [rise, fall) of each pulse and are 0 V elsewhere:
//
//          rise      fall        rise  fall
//   10 V    ._________.           .____.
//    0 V ___|         |___________|    |______
//
// Every pulse is at least one sample high and is followed by at least one
// low sample, so every rise is a rising edge the module sees.
#pragma once

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "input_signals.h"

namespace modhost {

// High on [rise, fall): rise < fall.
struct Pulse {
    int64_t rise = 0;
    int64_t fall = 0;
};

// The samples of a train of pulses that comes in order. Keeps a window of the
// pulses from the block asked for last onward, so that a block can be filled
// and searched for edges any number of times; a block before the window
// starts the train again from its first pulse.
class PulseTrain : public InputSignal {
public:
    void fill(int64_t start, int32_t n, float* out) override;
    void risingEdges(int64_t start, int32_t n, std::vector<int32_t>& at) override;

protected:
    // The next pulse: rise > the previous pulse's fall. False when there are no more.
    virtual bool nextPulse(Pulse& pulse) = 0;
    // Makes nextPulse() start again from the first pulse.
    virtual void restart() = 0;

private:
    void seek(int64_t start);
    const Pulse* pulse(size_t i); // window_[i], generated when needed; null past the last

    std::vector<Pulse> window_;
    size_t first_ = 0; // the first pulse that ends after the block asked for last
    bool ended_ = false;
    int64_t lastStart_ = 0;
};

struct ClockSettings {
    double periodSamples = 2.0; // samples from one pulse to the next, straight; at least 2
    double swing = 0.5;         // 0.5 straight .. 0.75: every second pulse this far into its pair
    double jitterMs = 0.0;      // each rise moves by up to this much either way
    uint32_t seed = 0;          // the jitter's generator
    double width = 0.5;         // high for this share of the period, at least one sample
    int64_t stopSample = INT64_MAX; // no pulse from here on; a pulse high there ends there
};

// The generated Clock. Pulse k would rise at
//     t(k) = k * P + (k odd ? (2 * swing - 1) * P : 0) + u(k) * jitter
// samples, P the period and u(k) in [-1, 1) the k-th draw of a Mersenne
// Twister (std::mt19937, whose output the C++ standard fixes) seeded with
// `seed`, mapped to a double by (x - 2^31) / 2^31 without rounding. The rise
// is floor(t(k)), moved later where needed so that it is at least two
// samples after the previous rise (one high, one low: the order of the
// pulses never turns round) and not before sample 0. The pulse stays high
// for max(1, floor(width * P)) samples, cut one sample short of the next
// rise. With swing 0.5 and no jitter pulse k rises at floor(k * P).
class SwungClock : public PulseTrain {
public:
    SwungClock(const ClockSettings& settings, double sampleRate);

protected:
    bool nextPulse(Pulse& pulse) override;
    void restart() override;

private:
    int64_t riseOf(int64_t k, int64_t previousRise);

    ClockSettings settings_;
    double swingDelay_;    // (2 * swing - 1) * P
    double jitterSamples_; // jitterMs in samples
    int64_t high_;
    std::mt19937 jitter_;
    int64_t k_ = 0;        // the pulse whose rise is next_
    int64_t next_ = 0;
};

// {"gates": [[start, end], ...]} in seconds: high from round(start * rate) to
// round(end * rate), at least one sample. Gates that overlap or touch (no low
// sample between them) are one gate: the module sees one rising edge.
class GateList : public PulseTrain {
public:
    // Throws InputError naming "gates[i]" for a negative start or an end before its start.
    GateList(const std::vector<std::pair<double, double>>& gatesSeconds, double sampleRate);

    const std::vector<Pulse>& pulses() const { return pulses_; }

protected:
    bool nextPulse(Pulse& pulse) override;
    void restart() override { next_ = 0; }

private:
    std::vector<Pulse> pulses_;
    size_t next_ = 0;
};

} // namespace modhost
