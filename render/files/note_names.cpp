/*
 * Turns a sample into a MIDI note number and a number into its name; noteName chains both, giving
 * "" for no note.
 */
#include "render/files/note_names.h"

#include <cmath>

namespace modhost {

std::optional<int> noteNumber(float sample, int zeroNote) {
    const double semitones = static_cast<double>(sample) * 120.0; // 10 V x 12 semitones, exact
    // NaN would pass both range comparisons below and reach the int cast.
    if (!std::isfinite(semitones)) return std::nullopt;
    const double note = std::floor(semitones + 0.5) + zeroNote; // ties upward
    if (note < kLowestNote || note > kHighestNote) return std::nullopt;
    return static_cast<int>(note);
}

std::string noteNameOfNumber(int note) {
    static const char* const kNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    // Integer division truncates toward zero, so negatives shift by 11 to round down: -1 gives
    // octave -2, pitch 11, "B-2".
    const int octave = (note >= 0 ? note / 12 : (note - 11) / 12) - 1;
    const int pitch = note - (octave + 1) * 12;
    return kNames[pitch] + std::to_string(octave);
}

std::string noteName(float sample, int zeroNote) {
    const std::optional<int> note = noteNumber(sample, zeroNote);
    return note ? noteNameOfNumber(*note) : std::string();
}

} // namespace modhost
