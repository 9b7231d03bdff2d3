// audition.wav: the steps as something to listen to, where render.wav
// holds control voltages. Each step sounds from its step event to the next
// (or the end of the render) at the pitch of its Output volts as 1 V per
// octave, 0 V being the zero note (MIDI 60, C4, unless chosen), the same
// reading as the CSV's note column and steps.mid, but not rounded to a
// semitone: 1.0833 V plays 1.0833 octaves above the zero note.
//
// The voice: sine partials 1 to 8 at 1/k^2 of the fundamental (a soft,
// round tone), each only below the top of the band, so that nothing folds
// back from above half the sample rate. Every step opens with a rise and
// closes with a fall, raised cosines, so that no change of step clicks:
//
//   level 1 |    ______________________
//           |   /                      \   the step
//         0 |__/                        \__ the next step
//             |5 ms|                |15 ms|
//
// (both shortened in proportion for a step shorter than 20 ms). The
// partials' amplitudes add up to 0.5, but as they never peak together the
// tone peaks at about 0.336, 9.5 dB below full scale. A step
// whose fundamental lies outside the band (below 20 Hz, or at or above
// 20 kHz or 0.45 of the sample rate, the lower) stays silent.
//
// Every sample comes from integers and IEEE double operations only: the
// phase is a 32-bit count, the sine Lfo::sineOfTurn, 2^x a series of our
// own. The same steps give the same samples on every build.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "render/files/midi_file.h"
#include "render/files/output_set.h"
#include "render/files/wav_writer.h"
#include "render/render.h"

namespace modhost {

constexpr double kLowestAudibleHz = 20.0;
constexpr double kHighestAudibleHz = 20000.0;

// 2^x, to within a few units in the last place, the same on every build.
double exactPowerOfTwo(double x);

// The top of the band at `sampleRate`: 20 kHz, or 0.45 of the rate where that is lower.
double auditionTopHz(double sampleRate);

// The pitch of a step's Output sample in Hz: 440 x 2^((zeroNote - 69) / 12 + 10 x sample).
double stepFrequency(float output, int zeroNote);

class AuditionVoice {
public:
    AuditionVoice(double sampleRate, int zeroNote);

    // One step, from its event to `to` (the next step event, or the end of
    // the render); steps in the order they came, from the first step event
    // on. A step that lasts no time is left out.
    void step(const StepEvent& event, int64_t to);

    // n stereo frames (left and right alike) from `start` on: calls follow
    // one another from sample 0, and reach no further than the end of the
    // last step given.
    void fill(int64_t start, int32_t n, float* stereo);

    // The steps left silent because their pitch lies outside the band: how
    // many, and the first of them.
    struct Silent {
        int64_t sample = 0;
        float output = 0.0f;
        double hz = 0.0;
    };
    int64_t silentCount() const { return silentCount_; }
    const Silent& firstSilent() const { return firstSilent_; }

private:
    struct Tone {
        int64_t from = 0;
        int64_t to = 0;
        uint32_t step = 0; // phase increment per sample
        int partials = 0;  // 0: silent
        int64_t rise = 0;  // samples
        int64_t fall = 0;
        // The level over the rise and, from the last sample back, the fall.
        std::shared_ptr<const std::vector<double>> riseLevels;
        std::shared_ptr<const std::vector<double>> fallLevels;
    };
    static constexpr size_t kRampsKept = 64;
    std::shared_ptr<const std::vector<double>> ramp(int64_t length);
    double sampleAt(const Tone& tone, int64_t s) const;
    // Samples from..to - 1 of a sounding tone; `ramped`: where it rises or falls.
    void partials(const Tone& tone, int64_t from, int64_t to, bool ramped, float* stereo) const;

    double sampleRate_;
    int zeroNote_;
    double top_ = 0.0;
    std::deque<Tone> tones_;                                              // those given and not yet filled past
    std::map<int64_t, std::shared_ptr<const std::vector<double>>> ramps_; // by length
    int64_t silentCount_ = 0;
    Silent firstSilent_;
};

// The step events of a render: each report of "Output", with the sample it wrote.
std::vector<StepEvent> stepEvents(const RenderResult& result);

// Whether a report is a step event, and the step event it is.
bool isStepEvent(const Report& r);
StepEvent stepEventOf(const Report& r);

// audition.wav written as the steps end: `name` in the set, 24-bit stereo
// at the render's rate, each tone made and written as soon as the next step
// event ends it. Beside the render two threads do the work, one making the
// tones a block at a time and one writing the blocks, so that where cores
// are free the audition costs the render little more than its own time. The
// steps wait in a queue of at most kQueuedSteps and the blocks in a ring of
// kBlocks; a failure (a write) is thrown by the next step() or by finish().
class AuditionWriter {
public:
    static constexpr size_t kQueuedSteps = 1 << 14;
    static constexpr size_t kBlocks = 8;

    // The file is made at once, on the calling thread.
    AuditionWriter(OutputSet& files, const std::string& name, double sampleRate, int64_t frames, int zeroNote);
    // Stops the threads where finish() was not reached (an error, an interrupt).
    ~AuditionWriter();
    AuditionWriter(const AuditionWriter&) = delete;
    AuditionWriter& operator=(const AuditionWriter&) = delete;

    // One step, from its event to `off` (the next step event); steps in order.
    void step(const StepEvent& event, int64_t off);
    // What is left up to the end (the last step given lasts to there), and
    // the file's header. While it waits for the threads it calls `waiting`
    // every tenth of a second (which may throw to stop).
    void finish(const std::function<void()>& waiting = {});

    // Frames written so far, from any thread.
    int64_t written() const { return written_.load(std::memory_order_relaxed); }
    // Once finish() has returned.
    const AuditionVoice& voice() const { return voice_; }

private:
    struct Step {
        StepEvent event;
        int64_t off = 0; // -1: the end
    };
    struct Block {
        size_t buffer = 0;
        int32_t frames = 0; // 0: the end
    };
    // The next item of `queue` once there is one, or false when the threads are to end.
    template <class T>
    bool take(std::deque<T>& queue, T& next);
    // `item` onto `queue` (or added to a count), and every waiting thread told.
    template <class Queue, class T>
    void put(Queue& queue, T item);
    void makeTones();
    void writeBlocks();
    void makeUpTo(int64_t end, int64_t& made);
    void failed(std::exception_ptr failure);
    void stop() noexcept;
    void throwIfFailed();

    AuditionVoice voice_;
    WavWriter wav_;
    int64_t frames_;
    std::atomic<int64_t> written_{0};

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Step> steps_;
    std::vector<std::vector<float>> buffers_;
    std::deque<size_t> free_; // buffers to fill
    std::deque<Block> full_;  // blocks to write, in order
    int ended_ = 0;           // threads that have ended
    std::exception_ptr failure_;
    std::atomic<bool> quit_{false}; // both threads end at once
    std::thread maker_;
    std::thread writer_;
};

} // namespace modhost
