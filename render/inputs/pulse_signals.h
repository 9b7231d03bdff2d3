// Gate trains made of pulses: the generated Clock, with swing, jitter and a
// pulse width, and a list of gates given in seconds. Both go high (10 V) on
// [rise, fall) of each pulse and are 0 V elsewhere:
//
//          rise      fall        rise  fall
//   10 V    ._________.           .____.
//    0 V ___|         |___________|    |______
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "render/inputs/input_signal.h"

namespace modhost {

struct ClockSettings {
    double periodSamples = 2.0;     // samples from one pulse to the next, straight; at least 2
    double swing = 0.5;             // 0.5 straight .. 0.75: every second pulse this far into its pair
    double jitterMs = 0.0;          // each rise moves by up to this much either way
    uint32_t seed = 0;              // the jitter's generator
    double width = 0.5;             // high for this share of the period, at least one sample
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
// rise, so every pulse is a rising edge the module sees. With swing 0.5,
// no jitter and width 0.5, pulse k rises at floor(k * P) and is high for
// half a period, at least one sample.
GateTrain generatedClock(const ClockSettings& settings, double sampleRate);

// {"gates": [[start, end], ...]} in seconds: high from round(start * rate) to
// round(end * rate), at least one sample. Gates that overlap or touch (no low
// sample between them) are one gate: the module sees one rising edge.
// Throws InputError naming "gates[i]" for a negative start or an end before
// its start.
std::vector<Gate> gatesInSamples(const std::vector<std::pair<double, double>>& gatesSeconds, double sampleRate);
GateTrain gateList(const std::vector<std::pair<double, double>>& gatesSeconds, double sampleRate);

} // namespace modhost
