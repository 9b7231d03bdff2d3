// The parts of play that need no JACK, against independent statements of
// their rules: the step notes against steps.mid's stepNotes() over random
// step events cut into random periods; MIDI clock against a count of ticks;
// the transport's Clock against the musical time it stands for.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "host/driver.h"
#include "host/loader.h"
#include "play/live_clock.h"
#include "play/midi_controls.h"
#include "play/step_notes_out.h"
#include "render/files/midi_file.h"

namespace {

using modhost::play::MidiClock;
using modhost::play::StepNotesOut;
using modhost::play::TransportClock;
using modhost::play::TransportState;

// One note message as the sink saw it, at an absolute frame, so that messages from different
// periods can be compared with the notes of a whole render.
struct Written {
    int64_t frame;
    uint8_t status, key, velocity;
};

// Stands in for a MIDI port. Writers give offsets within the current period, so base must be set
// to that period's first frame before anything is written; otherwise notes of later periods land
// too early.
class Collect final : public modhost::play::MidiSink {
public:
    int64_t base = 0;
    std::vector<Written> out;
    void write(int32_t offset, uint8_t status, uint8_t data1, uint8_t data2) noexcept override {
        out.push_back({base + offset, status, data1, data2});
    }
};

// Both sides start from the same random events: stepNotes() sees them all at once, StepNotesOut
// sees them a period at a time. Where the period boundaries fall must not change a note's on, off
// or key.
TEST(StepNotesOutProperty, WritesTheNotesOfStepsMid) {
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        // Step events, some at one sample, some pitches outside MIDI's notes.
        std::vector<modhost::StepEvent> events;
        int64_t at = 0;
        const int count = static_cast<int>(random() % 40) + 1;
        for (int i = 0; i < count; ++i) {
            // About one event in four shares its sample with the one before, which tests how
            // several steps at one frame come down to notes.
            at += random() % 4 == 0 ? 0 : random() % 700;
            // Whole multiples of 1/120 from -140/120 to 140/120. The inner cast to int has to come
            // before the subtraction: random() is unsigned, and 0 - 140 would wrap to a huge
            // value.
            const float output = static_cast<float>(static_cast<int>(random() % 281) - 140) / 120.0f;
            events.push_back({at, output});
        }
        // At least one sample past the last event, so every event lies inside the stretch that is
        // played.
        const int64_t end = at + 1 + random() % 500;
        const std::vector<modhost::MidiNote> want = modhost::stepNotes(events, end);
        // Live, in periods of a random length.
        const int32_t period = static_cast<int32_t>(random() % 300) + 1;
        StepNotesOut notes(modhost::kDefaultZeroNote);
        Collect sink;
        // Kept across periods, so each event is handed over once, in the period that holds its
        // sample.
        size_t next = 0;
        for (int64_t start = 0; start < end; start += period) {
            sink.base = start;
            // The last period is cut at end. With period 300 and end 700 the periods start at 0,
            // 300 and 600 and use 300, 300 and 100 frames.
            const int32_t used = static_cast<int32_t>(std::min<int64_t>(period, end - start));
            // Steps go in by their offset from the period's start: an event at sample 650 in the
            // period from 600 is given as 50. All steps of a period come before its endPeriod().
            for (; next < events.size() && events[next].sample < start + used; ++next)
                notes.step(sink, static_cast<int32_t>(events[next].sample - start), events[next].output);
            notes.endPeriod(sink);
            // Only the last period stops the notes, after its endPeriod(). The offset is used, so
            // a note still sounding gets its off at frame end.
            if (start + used >= end) notes.stop(sink, used);
        }
        // Pairs the messages back into notes. An on opens a note with off -1 and the next off must
        // close that same note; a note left open keeps its -1 and shows up in the comparison
        // below.
        std::vector<modhost::MidiNote> got;
        for (const Written& w : sink.out) {
            if (w.status == 0x90) {
                EXPECT_EQ(w.velocity, modhost::kStepVelocity);
                got.push_back({w.frame, -1, w.key});
            } else {
                ASSERT_EQ(w.status, 0x80);
                ASSERT_FALSE(got.empty());
                ASSERT_EQ(got.back().off, -1) << "an off without its on";
                EXPECT_EQ(got.back().key, w.key);
                got.back().off = w.frame;
            }
        }
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].on, want[i].on) << "note " << i;
            EXPECT_EQ(got[i].off, want[i].off) << "note " << i;
            EXPECT_EQ(got[i].key, want[i].key) << "note " << i;
        }
    }
}

// Sends random messages to the clock and to a plain counter side by side, and compares the number
// of rises at the end and the running state after each message.
TEST(MidiClockProperty, PulsesOnceEveryTicksPerPulseTicksWhileRunning) {
    // The model: a count of ticks since Start that Stop holds and Continue
    // resumes; the Clock rises at every tick whose count is a multiple of n.
    for (const double ppq : {0.25, 1.0, 1.5, 2.0, 3.0, 4.0, 6.0, 8.0}) {
        for (uint32_t seed = 1; seed <= 40; ++seed) {
            std::mt19937 random(seed);
            MidiClock clock(ppq);
            const int n = clock.ticksPerPulse();
            // MIDI clock has 24 ticks per quarter note. Each ppq in the list divides 24 evenly,
            // from 96 ticks per pulse at 0.25 down to 3 at 8.
            ASSERT_EQ(n, static_cast<int>(24.0 / ppq));
            bool running = false, wasHigh = false;
            int64_t count = 0, rises = 0, want = 0;
            for (int64_t frame = 0; frame < 4000; ++frame) {
                // Of 100 draws, 2 are Start, 3 Stop, 3 Continue and the remaining 92 ticks.
                const uint32_t r = random() % 100;
                uint8_t message = 0xF8;
                if (r < 2) message = 0xFA;
                else if (r < 5) message = 0xFC;
                else if (r < 8) message = 0xFB;
                clock.message(&message, 1, frame * 100);
                if (message == 0xFA) {
                    running = true;
                    count = 0;
                } else if (message == 0xFC) {
                    // The count is left alone. Stopped after 4 ticks with n = 6, the clock rises
                    // on the third tick after Continue, the one whose count is 6.
                    running = false;
                } else if (message == 0xFB) {
                    running = true;
                } else if (running) {
                    // Tested before counting, so the first tick after Start, with count 0, is a
                    // pulse itself.
                    if (count % n == 0) ++want;
                    ++count;
                }
                // The level is looked at once per message, so the Clock must be seen low between
                // two pulses. That includes a Start arriving while it is high: if it stayed high,
                // the rise wanted at the next tick would be missed.
                if (clock.high() && !wasHigh) ++rises;
                wasHigh = clock.high();
                EXPECT_EQ(clock.running(), running);
            }
            EXPECT_EQ(rises, want) << "ppq " << ppq << " seed " << seed;
        }
    }
    MidiClock clock(4.0);
    const uint8_t tick = 0xF8;
    // Ticks 250 frames apart make a quarter note of 24 x 250 = 6000 frames, an eighth of a second
    // at 48000 Hz, hence 480 BPM. No Start is sent: the tempo is measured while stopped too.
    for (int k = 0; k < 30; ++k) clock.message(&tick, 1, k * 250);
    EXPECT_NEAR(clock.tempo(48000.0), 480.0, 1e-9);
}

TEST(TransportClockProperty, PulsesAtTheDivisionOfMusicalTime) {
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        std::mt19937 random(seed);
        const double ppq = std::vector<double>{0.25, 1.0, 2.0, 3.0, 4.0, 6.0, 8.0}[random() % 7];
        const double bpm = 40.0 + random() % 200;
        const double rate = 48000.0;
        TransportClock clock(ppq, rate, bpm);
        // From a random frame with the patch's tempo (no bar and beat).
        TransportState s;
        s.rolling = true;
        s.frame = random() % 1000000;
        // A power of two from 64 to 1024 frames.
        const int32_t period = 64 << (random() % 5);
        std::vector<float> out(static_cast<size_t>(period));
        int64_t rises = 0;
        // Carried from period to period, so a pulse that spans a boundary counts as one rise.
        float before = 1.0f;
        bool first = true;
        const int periods = 200;
        for (int k = 0; k < periods; ++k) {
            const TransportClock::Period p = clock.fill(s, period, out.data());
            // Each period begins where the last one ended, so only the first counts as a start.
            EXPECT_EQ(p.reset, first) << "a Reset at the start only";
            first = false;
            for (const float v : out) {
                if (v > 0.0f && !(before > 0.0f)) ++rises;
                before = v;
            }
            s.frame += period;
        }
        // Frames to seconds to quarter notes to pulses. For example, frame 48000 at 120 BPM and 4
        // pulses per quarter is 1 second, 2 quarters, pulse 8. By now s.frame is one past the last
        // frame played, so going back by all periods gives the first.
        const double from = static_cast<double>(s.frame - periods * period) / rate * bpm / 60.0 * ppq;
        const double to = static_cast<double>(s.frame - 1) / rate * bpm / 60.0 * ppq;
        // A rise where the pulse count crosses a whole number; one at the first frame, if high there, is not counted.
        const int64_t want = static_cast<int64_t>(std::floor(to) - std::floor(from));
        // One pulse of slack, for a crossing that falls right at either end of the stretch.
        EXPECT_NEAR(static_cast<double>(rises), static_cast<double>(want), 1.0) << "seed " << seed;
        EXPECT_DOUBLE_EQ(clock.tempo(), bpm);
    }
    // Moved while rolling, stopped, started: a Reset each time it starts or moves.
    TransportClock clock(4.0, 48000.0, 120.0);
    std::vector<float> out(256);
    TransportState s;
    s.rolling = true;
    EXPECT_TRUE(clock.fill(s, 256, out.data()).reset);
    s.frame = 256;
    EXPECT_FALSE(clock.fill(s, 256, out.data()).reset);
    // The period before ended at 512, so frame 100000 is a jump and not the next period.
    s.frame = 100000;
    EXPECT_TRUE(clock.fill(s, 256, out.data()).reset);
    s.rolling = false;
    EXPECT_TRUE(clock.fill(s, 256, out.data()).stopped);
    // The transport holds its frame while starting, so the second call with the same frame must
    // not be taken for another move.
    s.starting = true;
    EXPECT_TRUE(clock.fill(s, 256, out.data()).reset) << "the Reset comes while starting";
    EXPECT_FALSE(clock.fill(s, 256, out.data()).reset) << "once";
    s.starting = false;
    s.rolling = true;
    const TransportClock::Period rolls = clock.fill(s, 256, out.data());
    EXPECT_TRUE(rolls.started);
    EXPECT_FALSE(rolls.reset) << "given while starting already";
}

} // namespace

namespace {

// The patch's "midi" mapping as read and resolved against the module's
// pins, and what each message then does, through the module's own pins.
TEST(MidiControls, TheMappingOfThePatchOrTheDefaults) {
    const auto library = host::ModuleLibrary::load(host::defaultModulePath());
    const host::Host pins(*library);
    // Takes a patch text the whole way: parsed, resolved against the module's pins, then made into
    // the map under test.
    auto mapOf = [&](const std::string& text) {
        return modhost::play::MidiControlMap(
            modhost::resolvePatch(modhost::parsePatch(text, "p.json"), pins.pins(), 10.0), pins.pins());
    };
    using modhost::play::ControlAction;
    const int32_t manualPos = pins.pinIndex("Manual pos", PinDirection::In);
    const int32_t direction = pins.pinIndex("Direction", PinDirection::In);
    const int32_t length = pins.pinIndex("Length", PinDirection::In);
    // pin and value are compared only when kind is Choice; in the other rows they are fillers.
    struct Case {
        const char* patch;
        std::vector<uint8_t> message;
        ControlAction::Kind kind;
        int32_t pin;
        int16_t value;
    };
    // A Choice's value is the label's index from 0. Notes count up from manualPosNote: 51 - 36 =
    // 15, or 50 - 48 = 2 when the patch sets 48. Controllers spread 0 to 127 over the labels: 43 x
    // 3 / 128 is just over 1, so index 1, and 127 x 16 / 128 = 15.875 gives 15.
    const std::vector<Case> cases = {
        {"{}", {0x90, 35, 100}, ControlAction::Reset, -1, 0},          // the default Reset note
        {"{}", {0x99, 36, 1}, ControlAction::Choice, manualPos, 0},    // C2: Manual pos "1", any channel
        {"{}", {0x90, 51, 100}, ControlAction::Choice, manualPos, 15}, // D#3: "16"
        {"{}", {0x90, 52, 100}, ControlAction::None, -1, 0},           // above the labels
        {"{}", {0x90, 36, 0}, ControlAction::None, -1, 0},             // velocity 0: a note-off
        {"{}", {0x80, 36, 64}, ControlAction::None, -1, 0},            // a note-off
        {"{}", {0xB0, 21, 127}, ControlAction::Choice, direction, 2},  // the last of three labels
        {"{}", {0xB0, 21, 42}, ControlAction::Choice, direction, 0},   // floor(42 x 3 / 128)
        {"{}", {0xB0, 21, 43}, ControlAction::Choice, direction, 1},
        {"{}", {0xB0, 22, 0}, ControlAction::Choice, length, 0},
        {"{}", {0xE0, 0, 64}, ControlAction::None, -1, 0}, // pitch bend: nothing
        {R"({"midi": {"channel": 10}})", {0x90, 35, 100}, ControlAction::None, -1, 0},
        {R"({"midi": {"channel": 10}})", {0x99, 35, 100}, ControlAction::Reset, -1, 0},
        {R"({"midi": {"resetNote": 60, "manualPosNote": 48}})", {0x90, 60, 9}, ControlAction::Reset, -1, 0},
        {R"({"midi": {"resetNote": 60, "manualPosNote": 48}})", {0x90, 50, 9}, ControlAction::Choice, manualPos, 2},
        {R"({"midi": {"controllers": {"Length": 7}}})", {0xB0, 7, 127}, ControlAction::Choice, length, 15},
        {R"({"midi": {"controllers": {"Length": 7}}})",
         {0xB0, 21, 127},
         ControlAction::None,
         -1,
         0}, // given: no defaults
    };
    for (const Case& c : cases) {
        // A new map for every case, so no message can affect a later one.
        const ControlAction a = mapOf(c.patch).onMessage(c.message.data(), c.message.size());
        SCOPED_TRACE(std::string(c.patch) + " " + std::to_string(c.message[0]) + " " + std::to_string(c.message[1]));
        EXPECT_EQ(a.kind, c.kind);
        if (c.kind == ControlAction::Choice) {
            EXPECT_EQ(a.pin, c.pin);
            EXPECT_EQ(a.value, c.value);
        }
    }
}

TEST(MidiControls, AMappingAtFaultIsNamedAtItsKey) {
    const auto library = host::ModuleLibrary::load(host::defaultModulePath());
    const host::Host pins(*library);
    // The expected texts give line and column of the key at fault: in the first, column 11 is the
    // opening quote of "resetNote". The last one is matched without a position.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {R"({"midi": {"resetNote": 128}})",
         "p.json:1:11: key \"midi.resetNote\": 128 is out of range; allowed: 0 to 127"},
        {R"({"midi": {"channel": 1.5}})", "p.json:1:11: key \"midi.channel\": 1.5 is not a whole number"},
        {R"({"midi": {"note": 1}})", "p.json:1:11: key \"midi.note\": is not a patch key here"},
        {R"({"midi": []})", "p.json:1:2: key \"midi\": is an array; allowed: an object"},
        {R"({"midi": {"controllers": {"Tempo": 20}}})",
         "key \"midi.controllers.Tempo\": \"Tempo\" is not a choice input"},
    };
    for (const auto& c : cases) {
        try {
            const modhost::Patch p = modhost::parsePatch(c.first, "p.json");
            // Parsing, resolving and building the map all sit inside the try, so the fault may be
            // reported by whichever of them finds it.
            modhost::play::MidiControlMap(modhost::resolvePatch(p, pins.pins(), 10.0), pins.pins());
            ADD_FAILURE() << c.first << " was taken";
        } catch (const modhost::PatchError& e) {
            EXPECT_NE(std::string(e.what()).find(c.second), std::string::npos) << e.what();
        }
    }
}

} // namespace
