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
// (both shortened in proportion for a step shorter than 20 ms). The sum of
// the partials' amplitudes peaks at 0.5, 6 dB below full scale. A step
// whose fundamental lies outside the band (below 20 Hz, or at or above
// 20 kHz or 0.45 of the sample rate, the lower) stays silent.
//
// Every sample comes from integers and IEEE double operations only: the
// phase is a 32-bit count, the sine Lfo::sineOfTurn, 2^x a series of our
// own. The same steps give the same samples on every build.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "render/files/midi_file.h"
#include "render/files/output_set.h"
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
    // `steps` in the order they came; from the first step event on.
    AuditionVoice(const std::vector<StepEvent>& steps, int64_t endSample, double sampleRate, int zeroNote);

    // n stereo frames (left and right alike) from `start` on: calls follow
    // one another from sample 0.
    void fill(int64_t start, int32_t n, float* stereo);

    // The steps left silent because their pitch lies outside the band.
    struct Silent {
        int64_t sample = 0;
        float output = 0.0f;
        double hz = 0.0;
    };
    const std::vector<Silent>& silent() const { return silent_; }

    // One step's tone, from `from` up to `to`, and its sample at s, for a
    // voice that learns of the steps as they come (modhost play). A tone
    // whose end is not known yet has `to` far ahead: its samples are those
    // of the finished tone up to rise + fall samples before its end.
    struct Tone {
        int64_t from = 0;
        int64_t to = 0;
        uint32_t step = 0; // phase increment per sample
        int partials = 0;  // 0: silent
        int64_t rise = 0;  // samples
        int64_t fall = 0;
    };
    static Tone toneOf(int64_t from, int64_t to, float output, double sampleRate, int zeroNote);
    static double sampleAt(const Tone& tone, int64_t s);

private:
    std::vector<Tone> tones_;
    std::vector<Silent> silent_;
    double top_ = 0.0;
    size_t at_ = 0; // the tone fill() reached
};

// The step events of a render: each report of "Output", with the sample it wrote.
std::vector<StepEvent> stepEvents(const RenderResult& result);

// Writes `name` into the set, 24-bit stereo at the render's rate, a block
// at a time, calling `eachBlock` before each (it may throw to stop).
// Returns the steps it left silent.
std::vector<AuditionVoice::Silent> writeAudition(OutputSet& files, const std::string& name, const RenderResult& result,
                                                 int zeroNote, const std::function<void()>& eachBlock = {});

} // namespace modhost
