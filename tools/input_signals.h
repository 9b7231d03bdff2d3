// What the host puts on an input pin, generated block by block: a clock, a
// list of gates, a ramp, a low-frequency shape or a WAV file. Every signal is
// a function of the absolute sample index alone, so a render gives the same
// samples whatever its block size and however its blocks are asked for.
//
// A rising edge is a positive sample after a non-positive one. The sample
// before sample 0 counts as 0 V, so a signal already high at sample 0 rises
// there, as the module sees it.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace modhost {

class InputSignal {
public:
    virtual ~InputSignal() = default;
    // Writes samples [start, start + n) to out[0..n). start >= 0, n >= 0.
    virtual void fill(int64_t start, int32_t n, float* out) = 0;
    // Replaces the content of `at` with the offsets in [0, n), ascending, at
    // which the signal rises within samples [start, start + n).
    virtual void risingEdges(int64_t start, int32_t n, std::vector<int32_t>& at) = 0;
};

// A signal that cannot be built as asked. `field` names the part of its
// description at fault ("file", "channel", "ramp[2]", "gates[0]") so that the
// patch reader can name the key; what() says why, without the key.
class InputError : public std::runtime_error {
public:
    InputError(std::string field, const std::string& message)
        : std::runtime_error(message), field_(std::move(field)) {}
    const std::string& field() const { return field_; }

private:
    std::string field_;
};

// The level of a high Clock, Reset or gate sample: ten volts.
constexpr float kPulseHigh = 1.0f;

// For signals computed sample by sample: finds the edges by filling the
// block and the sample before it into a buffer of its own, which grows to
// the largest block asked for and then stays.
class SampledSignal : public InputSignal {
public:
    void risingEdges(int64_t start, int32_t n, std::vector<int32_t>& at) override;

private:
    std::vector<float> scratch_;
};

} // namespace modhost
