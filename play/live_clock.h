// The Clock from outside the patch: from JACK's transport (its tempo and
// position, pulsed at the patch's clock division) or from MIDI clock (24
// ticks to a quarter note). Both are plain state machines fed one period at
// a time, with no JACK types in them, so that the tests can drive them with
// any sequence of positions and messages.
#pragma once

#include <cstddef>
#include <cstdint>

namespace modhost::play {

// What JACK's transport said at the first frame of a period.
struct TransportState {
    bool rolling = false;
    bool starting = false; // about to roll: JACK waits for the clients to be ready
    int64_t frame = 0;     // the transport's frame
    // Bar, beat and tick, where a timebase master gives them.
    bool bbt = false;
    int32_t bar = 1;  // from 1
    int32_t beat = 1; // from 1
    int32_t tick = 0;
    double ticksPerBeat = 1920.0;
    double beatsPerBar = 4.0;
    double beatType = 4.0; // the beat's note value: 4 is a quarter note
    double beatsPerMinute = 120.0;
};

// The Clock a rolling transport gives: a pulse for each clock division's
// note value of the transport's musical time, high for the first half of
// it. Musical time is the master's bar, beat and tick where it has them, or
// else the transport frame at the patch's tempo.
//
// The transport starting, or being moved (a frame other than the one the
// last period led to), gives a Reset. Since the module restarts at the step
// after a Reset, the Reset must come before the pulse that is to play step
// 1: play takes part in JACK's start-up as a slow-sync client, so that
// every start and every move passes through "starting" for a period at
// least, and gives the Reset there, with the Clock low. A transport that
// rolls without starting gets its Reset at the first sample it rolls.
class TransportClock {
public:
    // `pulsesPerQuarter` from the patch's clock division (pulsesPerBeat()),
    // `tempo` the patch's, for a transport without bar and beat.
    TransportClock(double pulsesPerQuarter, double sampleRate, double tempo);

    struct Period {
        bool reset = false;   // it started or moved: a Reset at sample 0
        bool started = false; // it rolls from here, after standing
        bool stopped = false; // it stands from here, after rolling
    };
    // The Clock for the n frames from `state` on, into out[0..n-1].
    Period fill(const TransportState& state, int32_t n, float* out);

    // Quarter notes per minute, as the transport gives it or the patch's.
    double tempo() const { return tempo_; }
    void setSampleRate(double sampleRate) { rate_ = sampleRate; }

private:
    double pulsesPerQuarter_;
    double rate_;
    double patchTempo_;
    double tempo_;
    bool rolling_ = false;
    bool resetGiven_ = false; // while starting
    int64_t expected_ = 0;    // the frame the last period led to
};

// MIDI clock on an input port: ticks (F8) count towards the Clock, one pulse
// every 24 / pulsesPerQuarter ticks, high for the first half of them (in
// whole ticks). Start (FA) begins again at tick 0 with a Reset, Stop (FC)
// holds the Clock low and stops the count, Continue (FB) goes on from where
// it stopped, Song Position (F2) sets the count while it stands.
class MidiClock {
public:
    explicit MidiClock(double pulsesPerQuarter);

    enum class Change { None, Reset, Stopped, Resumed };
    // One message that arrived at `frame` (frames since play began).
    Change message(const uint8_t* data, size_t size, int64_t frame);

    bool high() const { return high_; }
    bool running() const { return running_; }
    int32_t ticksPerPulse() const { return ticksPerPulse_; }
    // Quarter notes per minute from the spacing of the last ticks; 0 before two.
    double tempo(double sampleRate) const;

private:
    int32_t ticksPerPulse_;
    int64_t ticks_ = 0; // since Start, or from the song position
    bool running_ = false;
    bool high_ = false;
    int64_t lastTickFrame_ = -1;
    double framesPerTick_ = 0.0; // smoothed
};

} // namespace modhost::play
