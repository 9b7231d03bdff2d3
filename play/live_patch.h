// The patch as play drives it: the signal on each input the patch fills
// and the timeline of what the host does at which sample, planned before
// play starts by the rules a render follows (render/render.h), from the
// same input signals (render/inputs/), so that what the module is fed live
// is what it is fed offline. Everything is made here; asking for a block
// afterwards allocates nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/driver.h"
#include "render/inputs/input_signal.h"
#include "render/patch.h"

namespace modhost::play {

// What the host does at one sample before it processes from there, in the
// order it does it.
struct PatchAction {
    enum Kind { Stops, ResetChanges, Set };
    int64_t sample = 0;
    Kind kind = Set;
    const ResolvedEvent* event = nullptr; // Set
    int32_t pin = -1;                     // Stops: the input that is still from here on
};

class LivePatch {
public:
    // `external`: the inputs fed from outside the patch (a JACK port, the
    // transport, MIDI clock), whose signals in the patch are left out. Play
    // lasts `total` samples (INT64_MAX: until stopped); blocks hold at most
    // `maxBlock` samples. Throws PatchError as a render does (a sound file
    // that does not read, a tempo too fast for the rate).
    LivePatch(const ResolvedPatch& patch, const host::Host& host, double rate, int64_t total,
              const std::set<std::string>& external, int32_t maxBlock);
    ~LivePatch();
    LivePatch(const LivePatch&) = delete;
    LivePatch& operator=(const LivePatch&) = delete;

    struct Input {
        int32_t pin = -1;
        InputSignal* signal = nullptr;
        bool streams = false; // told Streaming once open
    };
    // Every input the patch fills, constant levels included, in pin order.
    const std::vector<Input>& inputs() const { return inputs_; }
    // In the order of their samples, and at one sample in the order a render takes them.
    const std::vector<PatchAction>& actions() const { return actions_; }

    // The starting state: the levels and choices, Open, then what the patch
    // set and which inputs move, as a render begins.
    void start(host::Host& host) const;
    // A Set action: its levels and choices from `offset` of the block on.
    void deliver(host::Host& host, const PatchAction& a, int64_t start, int32_t offset);
    // Room for blocks of `samples` (after a change of JACK's buffer size).
    void reserve(int32_t samples);

private:
    struct Drive;
    void build(const host::Host& host, double rate, int64_t total, const std::set<std::string>& external);

    const ResolvedPatch& patch_;
    std::vector<std::unique_ptr<Drive>> drives_;
    std::vector<std::unique_ptr<ConstantLevel>> levels_;
    std::vector<int32_t> levelPins_;
    std::vector<GateTrain*> trains_;
    std::vector<Input> inputs_;
    std::vector<PatchAction> actions_;
    int32_t resetPin_ = -1;
};

} // namespace modhost::play
