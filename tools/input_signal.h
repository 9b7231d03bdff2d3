// The signals the host feeds into the module's input pins, asked for one
// block at a time, blocks in order: the samples of the block, and where in
// it the signal rises (a sample above zero after one at or below zero),
// so that the host can start a process call there.
#pragma once

#include <cstdint>
#include <functional>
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
};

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

// High on [rise, fall), in samples.
struct Gate {
    int64_t rise = 0;
    int64_t fall = 0;
};

// A train of gates, high at `high` and 0 in between, taken in order from a
// source one gate at a time, so that a train as long as the render never
// needs to be held. Gates that overlap or touch make one gate.
class GateTrain : public InputSignal {
public:
    // Sets the next gate and answers true, or answers false at the end.
    using Source = std::function<bool(Gate& next)>;

    GateTrain(Source source, float high);

    // Gate k rises at sample floor(k x period) and stays high for half a
    // period, at least one sample; none rises at or after `stop`, and the
    // one playing then ends there.
    static GateTrain periodic(double periodSamples, int64_t stop, float high);
    // The given gates, in any order.
    static GateTrain fromList(std::vector<Gate> gates, float high);

    void fill(int64_t start, int32_t n, float* out) override;
    void risingEdges(int64_t start, int32_t n, std::vector<int32_t>& at) override;

private:
    // Drops the gates that end before `start` and takes in those that rise
    // before `end`.
    void cover(int64_t start, int64_t end);

    Source source_;
    float high_;
    std::vector<Gate> window_; // the gates that reach into the last block asked for, in order
    Gate pending_{};           // taken from the source, rising after that block
    bool hasPending_ = false;
    bool ended_ = false;
};

} // namespace modhost
