#include "play/live_audition.h"

#include <cmath>

namespace modhost::play {

namespace {
// A tone whose step has not ended yet ends here, far beyond any play.
constexpr int64_t kOpen = INT64_MAX / 4;
} // namespace

LiveAudition::LiveAudition(double sampleRate, int zeroNote) : rate_(sampleRate), zeroNote_(zeroNote) {
    setSampleRate(sampleRate);
}

void LiveAudition::setSampleRate(double sampleRate) {
    rate_ = sampleRate;
    const AuditionVoice::Tone t = AuditionVoice::toneOf(0, kOpen, 0.0f, rate_, zeroNote_);
    delay_ = t.rise + t.fall;
}

void LiveAudition::step(int64_t at, float output) noexcept {
    if (count_ > 0) {
        Step& last = steps_[(first_ + count_ - 1) % kTones];
        if (at <= last.from) { // no time: the earlier event has no tone
            last.output = output;
            last.tone = AuditionVoice::toneOf(at, kOpen, output, rate_, zeroNote_);
            return;
        }
        last.tone = AuditionVoice::toneOf(last.from, at, last.output, rate_, zeroNote_);
    }
    if (count_ == kTones) { // the oldest, long past the delay
        first_ = (first_ + 1) % kTones;
        --count_;
    }
    steps_[(first_ + count_) % kTones] = {at, output, AuditionVoice::toneOf(at, kOpen, output, rate_, zeroNote_)};
    ++count_;
}

void LiveAudition::fill(int64_t start, int32_t n, float* out) noexcept {
    for (int32_t i = 0; i < n; ++i) {
        const int64_t s = start - delay_ + i;
        // Drop the tones that ended before s.
        while (count_ > 1 && steps_[first_].tone.to <= s) {
            first_ = (first_ + 1) % kTones;
            --count_;
        }
        const Step* now = count_ > 0 ? &steps_[first_] : nullptr;
        const bool sounding = now != nullptr && now->tone.from <= s && s < now->tone.to && now->tone.partials > 0;
        out[i] = sounding ? static_cast<float>(AuditionVoice::sampleAt(now->tone, s)) : 0.0f;
    }
}

} // namespace modhost::play
