/*
 * Holds each note-on back until a later offset or the period's end, so at most one key sounds at
 * once.
 */
#include "play/step_notes_out.h"

#include "render/files/midi_file.h"
#include "render/files/note_names.h"

namespace modhost::play {

void StepNotesOut::step(MidiSink& sink, int32_t offset, float output) noexcept {
    // With events at 10, 10 and 20, the first key is overwritten unsent; the second goes on at 10,
    // off at 20.
    if (havePending_ && pendingAt_ < offset && pending_ >= 0) {
        sink.write(pendingAt_, 0x90, static_cast<uint8_t>(pending_), kStepVelocity);
        sounding_ = pending_;
    }
    if (sounding_ >= 0) {
        sink.write(offset, 0x80, static_cast<uint8_t>(sounding_), 0);
        sounding_ = -1;
    }
    const auto key = noteNumber(output, zeroNote_);
    pending_ = key ? *key : -1;
    pendingAt_ = offset;
    havePending_ = true;
}

void StepNotesOut::endPeriod(MidiSink& sink) noexcept {
    if (havePending_ && pending_ >= 0) {
        sink.write(pendingAt_, 0x90, static_cast<uint8_t>(pending_), kStepVelocity);
        sounding_ = pending_;
    }
    // Offsets are relative to the period, so nothing pending may carry over.
    havePending_ = false;
    pending_ = -1;
}

void StepNotesOut::stop(MidiSink& sink, int32_t offset) noexcept {
    if (sounding_ >= 0) sink.write(offset, 0x80, static_cast<uint8_t>(sounding_), 0);
    sounding_ = -1;
    // A key still pending was never sent, so it needs no note-off.
    havePending_ = false;
    pending_ = -1;
}

} // namespace modhost::play
