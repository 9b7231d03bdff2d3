// Pitches read from a sample as 1 V per octave: a sample of 1.0 is 10 V,
// ten octaves; 0 V is the zero note (MIDI 60, C4, unless chosen otherwise).
// The pitch is rounded to the nearest semitone. A level exactly between two
// semitones goes to the upper one, on either side of 0 V alike, so the rule
// does not flip at the zero note. Since a sample is a float, sample x 120
// (its semitones) is exact in a double and the tie is decided on the value
// the module wrote, not on a rounded product.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace modhost {

constexpr int kDefaultZeroNote = 60; // C4
constexpr int kLowestNote = 0;       // C-1
constexpr int kHighestNote = 127;    // G9

// The MIDI note number of `sample` for 0 V = zeroNote; none when it falls
// outside 0..127 or the sample is not a number.
std::optional<int> noteNumber(float sample, int zeroNote = kDefaultZeroNote);

// "C4", "D#4", "C-1": sharps, octaves counted so that MIDI 60 is C4.
std::string noteNameOfNumber(int note);

// The name of noteNumber(sample, zeroNote); "" when it has none.
std::string noteName(float sample, int zeroNote = kDefaultZeroNote);

} // namespace modhost
