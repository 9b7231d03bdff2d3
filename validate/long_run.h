// The long run no-allocation and no-system-calls hold a module to, as faults
// that come late need: a fault on the thousandth call is a fault.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "host/driver.h"
#include "validate/context.h"
#include "validate/drive.h"

namespace modhost {

constexpr int32_t kLongRunCalls = 10000;

// What a check watches a long run with. Every process and event call of the
// run is made between enter() and leave(); SetBlockSize, which a host sends
// outside the audio path, is not, and comes between segmentEnds() and
// segmentBegins().
class LongRunWatch {
public:
    virtual ~LongRunWatch() = default;
    virtual void enter() {}
    virtual void leave() {}
    virtual void segmentBegins() {}
    virtual void segmentEnds() {}
    // After each process call, and after the events that follow a block;
    // `calls` counts the process calls made so far.
    virtual void afterProcess(int32_t /*calls*/) {}
    virtual void afterEvents(int32_t /*calls*/) {}
    // True once the watch has seen what it looks for: the run ends early.
    virtual bool seenEnough() const { return false; }
};

// At least kLongRunCalls process calls cut at random from 1 to 90 samples,
// over block sizes kCheckBlock, 64, 1, 1000 and four drawn from 1 to 4096
// (each a change of size) and a sample rate drawn for each, with control
// changes and status events on the inputs between blocks, every fourth block
// of the audio inputs holding the values a real-time path meets rarely (NaN,
// infinities, denormals, huge values, negative zero), and a module that asked
// to sleep left uncalled until an event wakes it; then every label of every
// input choice (up to 128 in all) held for a little over a second of samples;
// last, beside three more instances, each opened twice when the run was
// made, blocks of all four in turn. Everything it uses is drawn and made when it is constructed,
// or between segments, so that the host allocates nothing while one runs.
class LongRun {
public:
    // An instance of the context's module, opened and run for two blocks,
    // so that whatever a module does once is done before the run.
    explicit LongRun(CheckContext& ctx);
    void run(LongRunWatch& watch);
    int32_t calls() const { return calls_; }

private:
    struct HeldLabel {
        int32_t pin;
        int16_t label;
    };
    static constexpr size_t kHeldLabels = 128;
    static constexpr int32_t kHoldBlock = 4096;
    static constexpr int32_t kHoldBlocks = 13; // a little over a second at 48 kHz
    static constexpr int32_t kBesideInstances = 3;
    static constexpr int32_t kBesideBlocks = 8;
    void holdEveryLabel(LongRunWatch& watch);
    void runBesideOthers(LongRunWatch& watch);

    const host::ModuleLibrary& library_;
    host::HostOptions options_;
    host::Host h_;
    Stimulus stimulus_;
    std::vector<std::unique_ptr<host::Host>> others_; // opened twice, idle until the end
    int64_t blockNumber_ = 0;
    std::vector<int32_t> controls_; // the inputs a control change moves
    std::vector<HeldLabel> held_;
    std::vector<int32_t> cuts_;
    std::vector<int32_t> sizes_;
    std::vector<float> rates_;
    std::vector<int32_t> events_;
    int32_t calls_ = 0;
};

} // namespace modhost
