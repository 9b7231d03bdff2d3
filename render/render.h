// Drives one instance of this sequencer the way a host runs a patch: block
// by block, with a generated Clock, Reset pulses and timed control changes,
// and collects what the module reported and wrote. Unlike `validate` and
// `info`, which work with any module of the interface, the renderer is this
// module's: it drives the pins render/sequencer_pins.h names, and a module
// without them is refused before anything runs.
//
// The loop, for each block of the host's buffers:
//   1. fill the Clock, Reset and level inputs for the block's sample clocks
//      from their input signals (input_signal.h);
//   2. cut the block at every rising Clock or Reset edge and every timed
//      event, so that each step event and each event falls on the first
//      sample of a process call and the sample clock the module asks for is
//      exact;
//   3. at each cut deliver its events (status changes, control changes),
//      then call process for the samples up to the next cut, unless the
//      module has asked to sleep: a sleeping module is not called until the
//      next event wakes it, and its outputs hold what it wrote last;
//   4. copy the output channels of the samples just covered into the frames,
//      and hand the reports the cut brought on (to a listener, or into the
//      result).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/loader.h"
#include "host/recorder.h"
#include "render/patch.h"

namespace modhost {

struct RenderSettings {
    double seconds = 8.0;
    float sampleRate = 44100.0f; // a whole number of Hz
    int32_t blockSize = 1024;
    // The WAV's channels, names of channelNames() in any order; empty: all of them.
    std::vector<std::string> channels;
    // The seed of the time-stamp counter the module reads; without it the
    // patch's, and without that one drawn afresh.
    std::optional<uint32_t> seed;
    // The module reads the processor's own counter: no read is served, so
    // nothing slows a module that reads it all the time, and the seed fixes
    // nothing.
    bool processorCounter = false;
};

// The number of frames a render with these settings writes.
int64_t framesOf(const RenderSettings& settings);

// The sample a patch event at `seconds` takes effect at, in a render of
// `frames` frames: the nearest one, and the last for one at the very end.
int64_t eventSample(double seconds, double sampleRate, int64_t frames);

// The audio outputs written to the WAV, one channel each, in this order.
const std::vector<std::string>& channelNames();

// One SetPinStatus the module sent, with the value its output held then.
struct Report {
    int32_t clock = 0; // the sample clock the module reported
    int32_t pin = 0;
    std::string name;    // the pin's name
    bool choice = false; // a choice output: value is its index
    double value = 0.0;
    std::string label; // a choice output: the label of that index
};

// A stretch of samples during which the module slept: it asked to sleep in
// the process call before `from`, and the host woke it at `to` (or the
// render ended there).
struct Asleep {
    int64_t from = 0;
    int64_t to = 0;
};

struct RenderResult {
    int64_t frames = 0;
    int64_t reportCount = 0; // the reports the module made, kept or handed on
    float sampleRate = 0.0f;
    int32_t blockSize = 0;
    std::vector<int32_t> channelPins; // pin index of each WAV channel
    std::vector<int32_t> outputPins;  // pin index of each of channelNames(), in that order
    std::vector<Report> reports;      // in the order they came; empty with a listener
    // The SetPinStatus requests as the host's trace recorded them (with a
    // listener, only the first few thousand requests are traced).
    std::vector<host::Request> statusTrace;
    size_t traceDropped = 0; // requests beyond the trace's room
    int64_t clockStops = -1; // the sample from which the Clock is still, or -1
    // For a Clock read from a sound file (else -1): how often it rose past
    // 0 V (the module's edges) and how often to 1 V or more. A clean clock
    // does both alike; noise or a lossy file's ringing around 0 V rises
    // past 0 V far more often.
    int64_t clockFileRises = -1;
    int64_t clockFileRisesTo1V = -1;
    // Every input choice with the label it held after the patch was applied.
    std::vector<std::pair<std::string, std::string>> choices;
    std::vector<float> firstFrame; // every output of channelNames() at sample 0, in that order
    std::vector<Asleep> asleep;    // empty with a listener
    int64_t processCalls = 0;
    int64_t samplesSkippedAsleep = 0;
    int32_t sleepRequests = 0;
    std::string guardDamage; // "" while the module wrote only inside its blocks
    uint32_t seed = 0;       // of the time-stamp counter the module read
    bool seedDrawn = false;  // neither the settings nor the patch gave it
    // Why the module read the processor's own counter, so that its
    // randomness is not fixed by the seed; "" when it read the host's.
    std::string counterUnfixed;
    uint64_t counterReads = 0; // the module's reads the host answered
};

// Receives the frames as they are rendered: `frames` frames of
// channelNames().size() interleaved samples.
using FrameSink = std::function<void(const float* interleaved, int64_t frames)>;
// Called after every block with the share of the render done, 0..1.
using ProgressSink = std::function<void(double done)>;

// Takes what the render reports as it goes, so that the files made from it
// are written while it runs and the render keeps nothing that grows with its
// length: with a listener the result holds no reports and no sleeps.
class RenderListener {
public:
    virtual ~RenderListener() = default;
    // Once, before the first report: the result as far as it is known when
    // the first samples have been played (the pins, the choices, the first
    // frame).
    virtual void started(const RenderResult& head) = 0;
    // Every report, in the order the module made them.
    virtual void report(const Report& r) = 0;
    // Every sleep, in order, once the module is woken (or the render ends).
    virtual void asleep(const Asleep& a) = 0;
};

// Plays a patch resolved against this module's pins (resolvePatch) for
// settings.seconds. Throws PatchError for what only the render can find
// (a sound file that cannot be read, a tempo too fast for the rate) before
// anything is written. The reports and the sleeps go to `listener` where
// there is one, else into the result.
RenderResult render(const host::ModuleLibrary& library, const ResolvedPatch& patch, const RenderSettings& settings,
                    const FrameSink& frames, const ProgressSink& progress = {}, RenderListener* listener = nullptr);

} // namespace modhost
