// The audition voice live (render/files/audition.h): each step a tone at
// the pitch of its Output, sounding as audition.wav does, but delayed by
// the rise and fall of a tone (20 ms). A step's tone rises over its first
// 5 ms and falls over its last 15 ms, so how a tone sounds at a sample
// depends on where its step ends up to 20 ms later; 20 ms behind the
// steps, every step event that shapes a sample is known when it is
// played. The samples are then audition.wav's, sample for sample, 20 ms
// late.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "render/files/audition.h"

namespace modhost::play {

class LiveAudition {
public:
    LiveAudition(double sampleRate, int zeroNote);

    // The samples of delay(): rise + fall.
    int64_t delay() const { return delay_; }
    void setSampleRate(double sampleRate);

    // A step event at sample `at`, Output holding `output`; in order.
    void step(int64_t at, float output) noexcept;
    // The voice's samples start - delay() .. start - delay() + n - 1 into
    // out[0..n-1], every step event before start + n told.
    void fill(int64_t start, int32_t n, float* out) noexcept;

private:
    static constexpr size_t kTones = 256; // tones within reach of the delay, at most
    struct Step {
        int64_t from = 0;
        float output = 0.0f;
        AuditionVoice::Tone tone;
    };
    double rate_;
    int zeroNote_;
    int64_t delay_ = 0;
    std::array<Step, kTones> steps_{};
    size_t first_ = 0; // the oldest step kept
    size_t count_ = 0;
};

} // namespace modhost::play
