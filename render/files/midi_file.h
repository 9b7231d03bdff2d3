// A Standard MIDI File of the steps: format 0, one track, one note per step
// event on channel 1. Written by hand rather than through libsmf, the one
// library Debian has for it: libsmf needs glib, which the static Windows
// build of modhost would have to carry for a few hundred bytes of output.
//
// Time. The file has the patch's tempo (microseconds per quarter note,
// rounded to a whole microsecond as the file stores it) and its ticks are
// counted from the sample clock with whole numbers only:
//     tick(s) = round(s x ticksPerQuarter x 1e6 / (rate x microsPerQuarter))
// When a quarter note is a whole number of samples that fits the division
// (at most 32767), the division is that number and one tick is one sample:
// every note lands on its exact sample. Otherwise the division is 960 and
// each time is rounded to the nearest tick (halves upward). Every tick is
// computed from its absolute sample, never from the one before, so the
// rounding is at most half a tick anywhere and does not add up over a long
// render.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "render/files/note_names.h"

namespace modhost {

struct MidiTiming {
    int32_t ticksPerQuarter = 960;
    int32_t microsPerQuarter = 500000;
    // tick(s) = round(s x num / den), the fraction in lowest terms.
    int64_t num = 1;
    int64_t den = 1;

    int64_t tick(int64_t sample) const;
};

// The slowest tempo a file can state is 0xFFFFFF microseconds per quarter
// (about 3.58 BPM); a slower patch is written at that tempo, and its notes
// still fall at their times in seconds, since the ticks follow the tempo
// written. tempoBpm > 0, sampleRate > 0.
MidiTiming midiTiming(double tempoBpm, int32_t sampleRate);

// One note in samples: on at `on`, off at `off`.
struct MidiNote {
    int64_t on = 0;
    int64_t off = 0;
    int key = kDefaultZeroNote;
};

// One step event: the sample at which the step became active and the value
// "Output" carried from there.
struct StepEvent {
    int64_t sample = 0;
    float output = 0.0f;
};

// One note per step event, in their order: on at the event, off at the next
// event or at `endSample`. A step whose pitch is outside 0..127 has no note,
// and neither has one that lasts no time (two events at one sample).
std::vector<MidiNote> stepNotes(const std::vector<StepEvent>& events, int64_t endSample,
                                int zeroNote = kDefaultZeroNote);

// The note of one step event that lasts until `off`, by the same rule.
std::optional<MidiNote> stepNote(const StepEvent& event, int64_t off, int zeroNote = kDefaultZeroNote);

// The bytes of the file: the track's name, the tempo, 4/4, every note (its
// note-off before a note-on at the same tick, velocity 100), and the end of
// the track at `endSample`. A note shorter than one tick is left out. Notes
// in order of `on`, not overlapping.
std::string standardMidiFile(const MidiTiming& timing, const std::vector<MidiNote>& notes, int64_t endSample,
                             const std::string& trackName);

// The same file written as the notes come, for one that grows while the
// render runs: take() hands on the bytes made since it was last called. The
// header, which comes first, holds the track's length, known only once the
// track is finished: its four bytes at kTrackLengthAt are written as zeros
// and are trackLength() once finish() has been taken.
class MidiFileWriter {
public:
    static constexpr long kTrackLengthAt = 18;

    MidiFileWriter(const MidiTiming& timing, const std::string& trackName);
    ~MidiFileWriter();
    MidiFileWriter(const MidiFileWriter&) = delete;
    MidiFileWriter& operator=(const MidiFileWriter&) = delete;

    // Notes in order of `on`, not overlapping; one shorter than a tick is left out.
    void note(const MidiNote& n);
    // The end of the track at `endSample`.
    void finish(int64_t endSample);
    std::string take();
    // The four bytes of the length of the track taken so far.
    std::string trackLength() const;

private:
    struct Parts;
    MidiTiming timing_;
    std::string head_;
    std::unique_ptr<Parts> parts_;
};

} // namespace modhost
