/*
 * Derives a clock signal and its reset, start and stop events from one of two sources. The
 * transport version computes each sample from the absolute position, so nothing accumulates
 * between periods and a jump needs only a reset. The MIDI version has no position but its own tick
 * count, which moves on with the messages and so depends on seeing them in order.
 */
#include "play/live_clock.h"

#include <cmath>

namespace modhost::play {

TransportClock::TransportClock(double pulsesPerQuarter, double sampleRate, double tempo)
    : pulsesPerQuarter_(pulsesPerQuarter), rate_(sampleRate), patchTempo_(tempo), tempo_(tempo) {}

TransportClock::Period TransportClock::fill(const TransportState& state, int32_t n, float* out) {
    Period p;
    if (!state.rolling) {
        p.stopped = rolling_;
        rolling_ = false;
        if (state.starting && !resetGiven_) p.reset = resetGiven_ = true;
        for (int32_t i = 0; i < n; ++i) out[i] = 0.0f;
        return p;
    }
    p.started = !rolling_;
    // A reset already given while starting is not repeated on the first rolling period. After
    // that, only a frame other than expected_ counts as a move.
    p.reset = !resetGiven_ && (!rolling_ || state.frame != expected_);
    resetGiven_ = false;
    rolling_ = true;
    expected_ = state.frame + n;
    // Quarter notes at the period's first frame, and per frame.
    double quarters = 0.0;
    if (state.bbt && state.beatType > 0.0 && state.ticksPerBeat > 0.0) {
        const double quartersPerBeat = 4.0 / state.beatType;
        // In 6/8, bar 2, beat 3, tick 960 of 1920 is 6 + 2 + 0.5 = 8.5 beats, or 4.25 quarters.
        const double beats = (state.bar - 1) * state.beatsPerBar + (state.beat - 1) + state.tick / state.ticksPerBeat;
        quarters = beats * quartersPerBeat;
        tempo_ = state.beatsPerMinute * quartersPerBeat;
    } else {
        tempo_ = patchTempo_;
        quarters = static_cast<double>(state.frame) / rate_ * tempo_ / 60.0;
    }
    const double start = quarters * pulsesPerQuarter_;
    const double perFrame = tempo_ / 60.0 / rate_ * pulsesPerQuarter_;
    for (int32_t i = 0; i < n; ++i) {
        const double pulses = start + perFrame * i;
        // At 120 per minute, 48000 Hz and 4 pulses per quarter, a pulse lasts 6000 frames, the
        // first 3000 high.
        out[i] = pulses - std::floor(pulses) < 0.5 ? 1.0f : 0.0f;
    }
    return p;
}

MidiClock::MidiClock(double pulsesPerQuarter)
    : ticksPerPulse_(static_cast<int32_t>(std::lround(24.0 / pulsesPerQuarter))) {}

MidiClock::Change MidiClock::message(const uint8_t* data, size_t size, int64_t frame) {
    if (size == 0) return Change::None;
    switch (data[0]) {
    case 0xF8: { // a tick
        if (lastTickFrame_ >= 0) {
            const double gap = static_cast<double>(frame - lastTickFrame_);
            // The first gap is taken whole, later ones move the average by an eighth: 1000, then
            // 1080, gives 1010. This runs while stopped too.
            framesPerTick_ = framesPerTick_ <= 0.0 ? gap : framesPerTick_ + (gap - framesPerTick_) / 8.0;
        }
        lastTickFrame_ = frame;
        if (!running_) return Change::None;
        // High for the first half of each pulse's ticks; it rises only on
        // the pulse's first tick, so a Continue in the middle of a pulse
        // that Stop cut short makes no pulse of its own.
        const int64_t inPulse = ticks_ % ticksPerPulse_;
        // With 6 ticks per pulse, ticks 0 to 2 are high. Continuing at tick 1 stays low until tick
        // 6.
        high_ = inPulse < ticksPerPulse_ / 2 && (inPulse == 0 || high_);
        ++ticks_;
        return Change::None;
    }
    case 0xFA: // Start
        ticks_ = 0;
        running_ = true;
        high_ = false;
        return Change::Reset;
    case 0xFB: // Continue
        if (running_) return Change::None;
        running_ = true;
        return Change::Resumed;
    case 0xFC: // Stop
        high_ = false;
        if (!running_) return Change::None;
        running_ = false;
        return Change::Stopped;
    case 0xF2: // Song Position: sixteenths, six ticks each
        // The low seven bits come first: 0x10 0x00 is 16 sixteenths, so tick 96.
        if (size >= 3 && !running_) ticks_ = static_cast<int64_t>((data[1] & 0x7F) | ((data[2] & 0x7F) << 7)) * 6;
        return Change::None;
    default: return Change::None;
    }
}

double MidiClock::tempo(double sampleRate) const {
    return framesPerTick_ > 0.0 ? 60.0 * sampleRate / (24.0 * framesPerTick_) : 0.0;
}

} // namespace modhost::play
