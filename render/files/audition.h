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

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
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
    };
    double sampleAt(const Tone& tone, int64_t s) const;
    // Samples from..to - 1 of a sounding tone, where it neither rises nor falls.
    void steady(const Tone& tone, int64_t from, int64_t to, float* stereo) const;

    double sampleRate_;
    int zeroNote_;
    double top_ = 0.0;
    std::deque<Tone> tones_; // those given and not yet filled past
    int64_t silentCount_ = 0;
    Silent firstSilent_;
};

// The step events of a render: each report of "Output", with the sample it wrote.
std::vector<StepEvent> stepEvents(const RenderResult& result);

// Whether a report is a step event, and the step event it is.
bool isStepEvent(const Report& r);
StepEvent stepEventOf(const Report& r);

// audition.wav written as the steps end: `name` in the set, 24-bit stereo
// at the render's rate, each tone written out as soon as the next step event
// ends it, `eachBlock` called before each block of it (it may throw to stop).
class AuditionWriter {
public:
    AuditionWriter(OutputSet& files, const std::string& name, double sampleRate, int64_t frames, int zeroNote,
                   std::function<void()> eachBlock = {});

    // One step, from its event to `off` (the next step event); steps in order.
    void step(const StepEvent& event, int64_t off);
    // What is left up to the end (the last step given lasts to there), and
    // the file's header.
    void finish();

    // Frames written so far.
    int64_t written() const { return written_; }
    const AuditionVoice& voice() const { return voice_; }

private:
    void writeUpTo(int64_t end);

    AuditionVoice voice_;
    WavWriter wav_;
    int64_t frames_;
    std::function<void()> eachBlock_;
    int64_t written_ = 0;
    std::vector<float> block_;
};

// Writes the audition of a whole render at once; returns how many steps it
// left silent.
int64_t writeAudition(OutputSet& files, const std::string& name, const RenderResult& result, int zeroNote);

} // namespace modhost
