// The signals the host feeds into the module's input pins, asked for one
// block at a time: the samples of the block, and where in it the signal
// rises (a positive sample after one at or below zero; the sample before
// sample 0 counts as 0 V, so a signal already high at sample 0 rises
// there, as the module sees it), so that the host can start a process call
// there. Every signal is a function of the absolute sample index alone, so
// a render gives the same samples whatever its block size.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace modhost {

class InputSignal {
public:
    virtual ~InputSignal() = default;
    // Samples start .. start + n - 1 into out[0 .. n - 1].
    virtual void fill(int64_t start, int32_t n, float* out) = 0;
    // The offsets from `start` of the rising edges in the same samples, in
    // order; `at` is emptied first.
    virtual void risingEdges(int64_t start, int32_t n, std::vector<int32_t>& at) = 0;
    // Throws InputError when what the signal was read from is no longer
    // what it was (a file changed on disk); asked once the render is done.
    virtual void checkUnchanged() const {}
};

// A signal that cannot be built as asked. `field` names the part of its
// description at fault ("file", "channel", "ramp[2]", "gates[0]") so that the
// patch reader can name the key; what() says why, without the key.
class InputError : public std::runtime_error {
public:
    InputError(std::string field, const std::string& message) : std::runtime_error(message), field_(std::move(field)) {}
    const std::string& field() const { return field_; }

private:
    std::string field_;
};

// The level of a high Clock, Reset or gate sample: ten volts.
constexpr float kGateHigh = 1.0f;

// One level throughout, until set() changes it.
class ConstantLevel : public InputSignal {
public:
    explicit ConstantLevel(float level) : level_(level) {}
    void set(float level) { level_ = level; }
    float level() const { return level_; }

    void fill(int64_t start, int32_t n, float* out) override;
    void risingEdges(int64_t start, int32_t n, std::vector<int32_t>& at) override;

private:
    float level_;
};

// For signals computed sample by sample: finds the edges by filling the
// block and the sample before it into a buffer of its own, which grows to
// the largest block asked for and then stays.
class SampledSignal : public InputSignal {
public:
    void risingEdges(int64_t start, int32_t n, std::vector<int32_t>& at) override;

private:
    std::vector<float> scratch_;
};

// High on [rise, fall), in samples.
struct Gate {
    int64_t rise = 0;
    int64_t fall = 0;
};

// A train of gates, high at `high` and 0 in between, taken in order from a
// source one gate at a time, so that a train as long as the render never
// needs to be held. Gates that overlap or touch make one gate. A block
// before the one asked for last starts the train again from a new source.
class GateTrain : public InputSignal {
public:
    // Sets the next gate and answers true, or answers false at the end.
    using Source = std::function<bool(Gate& next)>;
    // A source from the first gate on.
    using SourceMaker = std::function<Source()>;

    GateTrain(SourceMaker makeSource, float high);

    // The given gates, in any order.
    static GateTrain fromList(std::vector<Gate> gates, float high);

    void fill(int64_t start, int32_t n, float* out) override;
    void risingEdges(int64_t start, int32_t n, std::vector<int32_t>& at) override;

private:
    // Drops the gates that end before `start` and takes in those that rise
    // before `end`.
    void cover(int64_t start, int64_t end);

    SourceMaker makeSource_;
    Source source_;
    float high_;
    std::vector<Gate> window_; // the gates that reach into the last block asked for, in order
    Gate pending_{};           // taken from the source, rising after that block
    bool hasPending_ = false;
    bool ended_ = false;
    int64_t lastStart_ = 0;
};

} // namespace modhost
