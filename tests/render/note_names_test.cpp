// Note names of a sample read as 1 V per octave (a sample of 1.0 is 10 V).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "render/files/note_names.h"

namespace {

using namespace modhost;

TEST(NoteNames, ReadOneVoltPerOctaveRoundedToTheNearestSemitone) {
    struct Case {
        float sample;
        int zeroNote;
        const char* name; // "" for none
    };
    const float semitone = 1.0f / 120.0f; // 1/12 V
    const std::vector<Case> cases = {
        {0.0f, 60, "C4"},
        {-0.0f, 60, "C4"},
        {0.1f, 60, "C5"}, // 1 V up
        {-0.1f, 60, "C3"},
        {3 * semitone, 60, "D#4"},
        {0.25f, 60, "F#6"},   // 2.5 V: 30 semitones
        {0.0625f, 60, "G#4"}, // 0.625 V, 7.5 semitones exactly: a tie goes up
        {-0.0625f, 60, "F3"}, // and below 0 V up as well, to -7
        {0.49f / 120.0f, 60, "C4"},
        {-0.51f / 120.0f, 60, "B3"},
        {0.0f, 48, "C3"}, // another zero note
        {0.1f, 0, "C0"},
        {-0.5f, 60, "C-1"},         // -5 V: MIDI 0, the lowest
        {-0.5f - semitone, 60, ""}, // below MIDI 0
        {67.0f / 120.0f, 60, "G9"}, // MIDI 127, the highest
        {68.0f / 120.0f, 60, ""},
        {1.0f, 60, ""}, // 10 V: 120 semitones up
        {std::numeric_limits<float>::quiet_NaN(), 60, ""},
        {std::numeric_limits<float>::infinity(), 60, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(noteName(c.sample, c.zeroNote), c.name) << c.sample << " V/10, zero note " << c.zeroNote;
        EXPECT_EQ(noteNumber(c.sample, c.zeroNote).has_value(), c.name[0] != '\0');
    }
}

TEST(NoteNames, NameEveryNoteFromCMinus1ToG9) {
    EXPECT_EQ(noteNameOfNumber(0), "C-1");
    EXPECT_EQ(noteNameOfNumber(11), "B-1");
    EXPECT_EQ(noteNameOfNumber(12), "C0");
    EXPECT_EQ(noteNameOfNumber(61), "C#4");
    EXPECT_EQ(noteNameOfNumber(69), "A4");
    EXPECT_EQ(noteNameOfNumber(127), "G9");
}

} // namespace
