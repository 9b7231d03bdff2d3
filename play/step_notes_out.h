// The step notes on play's MIDI output, by the rule of steps.mid
// (render/files/midi_file.h): a note on when a step becomes active, off at
// the next step event, its key the Output's volts read by noteNumber(); no
// note for a pitch outside 0-127 or for a step that lasts no time (two step
// events at one sample). Channel 1, velocity kStepVelocity. Live, a note-on
// waits until the end of its period in case another step event follows at
// the same sample.
#pragma once

#include <cstdint>

namespace modhost::play {

// Where the bytes go: one period's MIDI buffer.
class MidiSink {
public:
    virtual void write(int32_t offset, uint8_t status, uint8_t data1, uint8_t data2) noexcept = 0;

protected:
    ~MidiSink() = default;
};

class StepNotesOut {
public:
    explicit StepNotesOut(int zeroNote) : zeroNote_(zeroNote) {}

    // A step event at `offset` in the period, Output holding `output`.
    void step(MidiSink& sink, int32_t offset, float output) noexcept;
    // The period's end: the note waiting is sounded.
    void endPeriod(MidiSink& sink) noexcept;
    // Play stops: the note sounding ends at `offset`.
    void stop(MidiSink& sink, int32_t offset) noexcept;

private:
    int zeroNote_;
    int sounding_ = -1; // the key on, or -1
    int pending_ = -1;  // the key to sound at pendingAt_, or -1
    int32_t pendingAt_ = 0;
    bool havePending_ = false;
};

} // namespace modhost::play
