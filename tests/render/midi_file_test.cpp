// The MIDI file of the steps, read back by an independent reader (mido,
// through tests/render/read_midi.py): its notes, their pitches, and their
// times in ticks and in seconds against the samples they came from.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "render/files/midi_file.h"
#include "read_midi.h"
#include "support/run_program.h"

namespace {

using namespace modhost;
using namespace modhost_test;
using nlohmann::json;

struct Note {
    int key;
    int64_t onTick;
    int64_t offTick;
};

class MidiFileTest : public ScratchTest {
protected:
    // Writes the file of these step events and reads it back through mido.
    json writeAndRead(const MidiTiming& timing, const std::vector<StepEvent>& events, int64_t end,
                      int zeroNote = kDefaultZeroNote) {
        const fs::path path = dir / ("steps" + std::to_string(files++) + ".mid");
        std::ofstream(path, std::ios::binary)
            << standardMidiFile(timing, stepNotes(events, end, zeroNote), end, "Steps");
        const json read = readMidi(path, dir);
        if (read.empty()) return read;
        EXPECT_EQ(read["type"], 0);
        EXPECT_EQ(read["tracks"], 1);
        EXPECT_EQ(read["names"], json::array({"Steps"}));
        EXPECT_EQ(read["tempo"], timing.microsPerQuarter);
        EXPECT_EQ(read["ticks_per_beat"], timing.ticksPerQuarter);
        return read;
    }

    static void expectNotes(const json& read, const std::vector<Note>& want) {
        ASSERT_EQ(read["notes"].size(), want.size()) << read.dump();
        for (size_t i = 0; i < want.size(); ++i) {
            const json& n = read["notes"][i];
            EXPECT_EQ(n["key"], want[i].key) << i;
            EXPECT_EQ(n["on_tick"], want[i].onTick) << i;
            EXPECT_EQ(n["off_tick"], want[i].offTick) << i;
            EXPECT_EQ(n["velocity"], 100);
            EXPECT_EQ(n["channel"], 0);
        }
    }

    int files = 0;
};

TEST(MidiTiming, TakesOneTickPerSampleWhereAQuarterNoteIsAWholeNumberOfSamples) {
    struct Case {
        double bpm;
        int32_t rate;
        int32_t division;
        int32_t tempo;
    };
    const std::vector<Case> cases = {
        {120.0, 44100, 22050, 500000}, // 22050 samples a quarter: one tick a sample
        {120.0, 48000, 24000, 500000}, {100.0, 44100, 26460, 600000},
        {60.0, 44100, 960, 1000000}, // 44100 samples: more than a division holds
        {93.0, 44100, 960, 645161},  // 645161.29 us rounded; 28451.6 samples
        {2.0, 44100, 960, 0xFFFFFF}, // slower than a file can state
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bpm);
        const MidiTiming t = midiTiming(c.bpm, c.rate);
        EXPECT_EQ(t.ticksPerQuarter, c.division);
        EXPECT_EQ(t.microsPerQuarter, c.tempo);
        if (c.division != 960) {
            for (const int64_t s : {int64_t{0}, int64_t{1}, int64_t{12345}, int64_t{INT32_MAX}})
                EXPECT_EQ(t.tick(s), s);
        }
    }
}

TEST_F(MidiFileTest, OneNotePerStepEventAtItsSampleWithItsPitch) {
    // 120 BPM at 44.1 kHz: a tick is a sample. Output 0 V, 1 V, 1/12 V, -1 V.
    const MidiTiming timing = midiTiming(120.0, 44100);
    const json read = writeAndRead(timing, {{0, 0.0f}, {11025, 0.1f}, {22050, 1.0f / 120.0f}, {33075, -0.1f}}, 44100);
    expectNotes(read, {{60, 0, 11025}, {72, 11025, 22050}, {61, 22050, 33075}, {48, 33075, 44100}});
    EXPECT_EQ(read["end_tick"], 44100);
    for (const json& n : read["notes"]) {
        EXPECT_NEAR(n["on_seconds"].get<double>(), n["on_tick"].get<double>() / 44100.0, 1e-12);
        EXPECT_NEAR(n["off_seconds"].get<double>(), n["off_tick"].get<double>() / 44100.0, 1e-12);
    }
}

TEST_F(MidiFileTest, RoundedTicksStayWithinHalfATickAllTheWay) {
    // 93 BPM: tick(s) = round(s x 960e6 / (44100 x 645161)); by hand
    // 10000 -> 337.415, 100000 -> 3374.15, 3000000 -> 101224.54,
    // 158000000 -> 5331158.86, 160000000 -> 5398641.88.
    const MidiTiming timing = midiTiming(93.0, 44100);
    const std::vector<int64_t> samples = {0, 10000, 100000, 3000000, 158'000'000};
    std::vector<StepEvent> events;
    for (int64_t s : samples) events.push_back({s, 0.2f});
    const json read = writeAndRead(timing, events, 160'000'000);
    expectNotes(read,
                {{84, 0, 337}, {84, 337, 3374}, {84, 3374, 101225}, {84, 101225, 5331159}, {84, 5331159, 5398642}});
    // An hour in, the file's time is still within half a tick of the sample's.
    const double halfTick = 645161e-6 / 960.0 / 2.0;
    const json& notes = read["notes"];
    for (size_t i = 0; i < notes.size(); ++i)
        EXPECT_LE(std::fabs(notes[i]["on_seconds"].get<double>() - static_cast<double>(samples[i]) / 44100.0),
                  halfTick);
}

TEST_F(MidiFileTest, LeavesOutStepsWithoutAPitchOrATime) {
    // Zero note C3. Step 2 is at 10 V (beyond G9): no note, but the note
    // before it still ends there. Steps 3 and 4 come at one sample: only the
    // later one sounds.
    const MidiTiming timing = midiTiming(120.0, 44100);
    const json read = writeAndRead(timing, {{0, 0.0f}, {100, 1.0f}, {200, 0.0f}, {200, 0.1f}, {300, 0.0f}}, 400, 48);
    expectNotes(read, {{48, 0, 100}, {60, 200, 300}, {48, 300, 400}});
}

TEST_F(MidiFileTest, BridgesAStepLongerThanADeltaHolds) {
    // 300 million ticks, more than the 2^28 - 1 one delta can say.
    const MidiTiming timing = midiTiming(120.0, 44100);
    const json read = writeAndRead(timing, {{5, 0.0f}, {300'000'000, 0.1f}}, 300'000'010);
    expectNotes(read, {{60, 5, 300'000'000}, {72, 300'000'000, 300'000'010}});
}

TEST_F(MidiFileTest, ASlowTempoIsWrittenAtTheSlowestAFileStatesWithTheNotesStillOnTime) {
    const MidiTiming timing = midiTiming(2.0, 44100);
    const json read = writeAndRead(timing, {{0, 0.0f}, {441000, 0.0f}}, 882000);
    const double halfTick = 0xFFFFFF * 1e-6 / 960.0 / 2.0;
    ASSERT_EQ(read["notes"].size(), 2u);
    EXPECT_LE(std::fabs(read["notes"][1]["on_seconds"].get<double>() - 10.0), halfTick);
    EXPECT_LE(std::fabs(read["notes"][1]["off_seconds"].get<double>() - 20.0), halfTick);
}

} // namespace
