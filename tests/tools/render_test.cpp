// modhost render, end to end through the built program, compared with the
// same render run in-process on the host's own trace.
#include <gtest/gtest.h>
#include <cmath>
#include <map>
#include <regex>
#include <sndfile.h>
#include <thread>

#include "render/patch.h"
#include "render/render.h"
#include "render/files/timeline_svg.h"
#include "run_program.h"
#include "wav_files.h"
#include "xml_check.h"

namespace {

using namespace modhost_test;

// Fixture for the tests that run the built program: each writes its patch and output under the
// scratch dir, then checks the exit code, the captured streams and the files left behind. The
// picture's finer points are tested with plain TESTs, which render in-process and need no
// directory.
class RenderTest : public ScratchTest {
protected:
    // The stream is a temporary, so it is flushed and closed at the end of its statement, before
    // the path is returned and another process opens the file. Binary mode keeps the text byte for
    // byte on platforms that translate line ends.
    fs::path writePatch(const std::string& text) {
        const fs::path path = dir / ("patch" + std::to_string(patches++) + ".json");
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // Number of the next patch file. GoogleTest builds a fresh fixture for each test, so the first
    // file of a test is patch0.json, and a test that loops over patches gets a new name each time.
    int patches = 0;
};

// One data line of steps.csv without its seconds column. readCsv fills it by position, so the
// order of the fields must stay in step with the braces there.
struct Row {
    int32_t clock;
    int32_t index;
    std::string pin;
    double value;
    std::string volts; // audio outputs
    std::string note;  // Output and the step outputs
    std::string label; // choice outputs
};

// Parses steps.csv and checks its form on the way. The checks are EXPECTs because GoogleTest's
// ASSERT macros need a function returning void; that is why the empty file gets its own early
// return.
std::vector<Row> readCsv(const fs::path& path) {
    std::vector<Row> rows;
    const std::vector<std::string> all = lines(readAll(path));
    EXPECT_FALSE(all.empty());
    if (all.empty()) return rows;
    EXPECT_EQ(all[0], "clock,seconds,index,pin,value,volts,note,label");
    // The whole line must match, so a ninth column fails. Only volts, note and label may be empty,
    // since which of them a row fills depends on its pin.
    const std::regex row(R"((-?\d+),([0-9.]+),(\d+),([^,]+),([^,]+),([^,]*),([^,]*),([^,]*))");
    for (size_t i = 1; i < all.size(); ++i) {
        std::smatch m;
        EXPECT_TRUE(std::regex_match(all[i], m, row)) << all[i];
        // A line that does not match has already been recorded as a failure; skipping it keeps
        // std::stoi and std::stod from throwing on empty groups. The result is then shorter than
        // the file.
        if (m.empty()) continue;
        rows.push_back({std::stoi(m[1]), std::stoi(m[3]), m[4], std::stod(m[5]), m[6], m[7], m[8]});
        // Compared as text: once parsed, -0 equals 0 and the difference could not be seen in
        // Row::value.
        EXPECT_NE(m[5], "-0") << all[i];
    }
    return rows;
}

// The library handle is local and gone on return, so the resolved patch is used without it;
// renderInProcess loads its own. Pass the same seconds here as to the render that follows.
modhost::ResolvedPatch resolveInProcess(const modhost::Patch& patch, double seconds) {
    const auto library = host::ModuleLibrary::load(host::defaultModulePath());
    return modhost::resolvePatch(patch, *library, seconds);
}

// The reference render. Its default block of 1024 is also what the program uses without --block,
// as the settings line checked in the seed test shows. With frames null the audio is dropped and
// only the result's trace and reports are kept.
modhost::RenderResult renderInProcess(const modhost::ResolvedPatch& patch, double seconds, int32_t block = 1024,
                                      std::vector<float>* frames = nullptr) {
    const auto library = host::ModuleLibrary::load(host::defaultModulePath());
    modhost::RenderSettings settings;
    settings.seconds = seconds;
    settings.blockSize = block;
    return modhost::render(*library, patch, settings, [&](const float* f, int64_t count) {
        // count is in frames of 18 interleaved floats, so a call with 100 frames appends 1800
        // values. The vector is only ever appended to; hand in an empty one to get a single
        // render.
        if (frames != nullptr) frames->insert(frames->end(), f, f + count * 18);
    });
}

// Resolves and renders with one value of seconds, so the two steps cannot disagree about the
// length.
modhost::RenderResult renderInProcess(const modhost::Patch& patch, double seconds, int32_t block = 1024,
                                      std::vector<float>* frames = nullptr) {
    return renderInProcess(resolveInProcess(patch, seconds), seconds, block, frames);
}

TEST_F(RenderTest, DefaultRenderWritesAWavACsvOfTheTracedStepsAndATimeline) {
    const fs::path out = dir / "out";
    const Outcome run = modhost({"render", "--out", out.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;

    const Wav wav = readWav(out / "render.wav");
    // Fatal, because the sample lookups below step through the data with a stride of 18.
    ASSERT_EQ(wav.info.channels, 18);
    EXPECT_EQ(wav.info.samplerate, 44100);
    EXPECT_EQ(wav.info.frames, 8 * 44100);
    // The whole format word is compared, container and sample type together. Float samples are
    // what let the file be held against the CSV's values without integer rounding.
    EXPECT_EQ(wav.info.format, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT);

    // The rows are the SetPinStatus requests of the same render, in order.
    const modhost::RenderResult reference = renderInProcess(modhost::defaultPatch(), 8.0);
    // A trace that dropped entries would be no reference: the row count and the pairing by
    // position below both rely on its being complete.
    ASSERT_EQ(reference.traceDropped, 0u);
    const std::vector<Row> rows = readCsv(out / "steps.csv");
    // Fatal, since the loop below uses one index for both lists.
    ASSERT_EQ(rows.size(), reference.statusTrace.size());
    ASSERT_FALSE(rows.empty());
    for (size_t i = 0; i < rows.size(); ++i) {
        // A request carries its sample clock in ptr; the same reading is used in the sleep test.
        EXPECT_EQ(rows[i].clock, static_cast<int32_t>(reference.statusTrace[i].ptr)) << i;
        EXPECT_EQ(rows[i].index, reference.statusTrace[i].index) << i;
    }
    // The first Clock edge at sample 0 starts the pattern on Out1.
    EXPECT_EQ(rows[0].clock, 0);
    EXPECT_EQ(rows[0].pin, "Out1");

    // Each audio value in the CSV is what the WAV holds from that clock on.
    std::map<std::string, int> channel = {{"Output", 0}};
    // Channel numbers from zero: Output is 0, the audio Position 1, Out1 is 2 and Out16 is 17.
    for (int k = 1; k <= 16; ++k) channel["Out" + std::to_string(k)] = k + 1;
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        // A pin can be reported more than once at the same clock, and then only the last value is
        // left in the audio. Earlier rows of such a group are passed over. The pin is told by its
        // index, because two outputs share the name Position.
        const bool overwritten =
            i + 1 < rows.size() && std::any_of(rows.begin() + i + 1, rows.end(),
                                               [&](const Row& o) { return o.clock == r.clock && o.index == r.index; });
        // Index 8 is the Position that has an audio channel; index 43 has the same name but none,
        // so it falls through to -1 and is skipped. count is asked first because operator[] would
        // add a missing name to the map as channel 0.
        const int ch = r.index == 8 ? 1 : channel.count(r.pin) ? channel[r.pin] : -1;
        if (ch < 0 || overwritten) continue;
        // Frame times 18 plus channel: Out3 at clock 100 is sample 100 x 18 + 4 = 1804. The
        // tolerance allows for the value having gone through decimal text.
        EXPECT_NEAR(wav.samples[static_cast<size_t>(r.clock) * 18 + ch], r.value, 1e-6) << "row " << i + 1;
    }
    // Audio rows give volts, the choice output (Position, index 43) its label.
    for (const Row& r : rows) {
        // The choice output's value counts from zero and its label from one, so value 4 must read
        // "5". The audio Position takes the other branch and gives volts.
        if (r.pin == "Position" && r.index != 8) {
            EXPECT_EQ(r.volts, "");
            EXPECT_EQ(r.label, std::to_string(static_cast<int>(r.value) + 1));
        } else {
            // A value of 1.0 stands for 10 V, so 0.1 must be written as 1 V. Both sides are
            // compared as floats, which forgives the last digits of the printed number.
            EXPECT_FLOAT_EQ(std::stof(r.volts), static_cast<float>(r.value * 10.0)) << r.pin << " at " << r.clock;
            EXPECT_EQ(r.label, "");
        }
        // The pitch outputs name their note; Position names none.
        EXPECT_EQ(r.note.empty(), r.pin == "Position") << r.pin << " at " << r.clock;
    }
    // Step 1 is In1's 1 V at Level Adj 10 V, an octave above C4; In2's
    // 1.25 V is fifteen semitones up; a cleared step output is 0 V, C4.
    EXPECT_EQ(rows[0].note, "C5");
    // Gives the note of the first row, in file order, for the pin at or after the clock. "none"
    // can be no note name, so a pin without such a row shows up plainly in the failure. It is
    // wrapped in std::string because both returns of the lambda must have the same type.
    auto noteAt = [&](int32_t clock, const std::string& pin) {
        for (const Row& r : rows)
            if (r.clock >= clock && r.pin == pin) return r.note;
        return std::string("none");
    };
    // Starting from clock 1 passes over the rows of step 1 at clock 0, so the first hit is Output
    // moving to step 2 and, below, Out1 being cleared.
    EXPECT_EQ(noteAt(1, "Output"), "D#5");
    EXPECT_EQ(noteAt(1, "Out1"), "C4");

    const std::string svg = readAll(out / "timeline.svg");
    EXPECT_EQ(xmlProblem(svg), "");
    // The raw string needs its own delimiter: the pattern itself contains a closing parenthesis
    // followed by a quote, which would end a plain one.
    const std::regex lane(R"svg(<g class="lane" data-pin="(Out\d+)">)svg");
    std::vector<std::string> lanes;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), lane); it != std::sregex_iterator(); ++it)
        lanes.push_back((*it)[1]);
    // Fatal, as the next loop indexes sixteen entries. The order matters too: laneOf below cuts
    // from one lane to the next.
    ASSERT_EQ(lanes.size(), 16u);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(lanes[k], "Out" + std::to_string(k + 1));
    // A lit step's bar names its note where it is wide enough: step 8's
    // 1.4167 V, held four clocks, is F5; step 2's one-clock bar is too
    // narrow for "D#5".
    auto laneOf = [&](int k) {
        // Cuts from this lane's data-pin to the next one's. The closing quote in the search text
        // keeps Out1 from matching Out10. For Out16 there is no next lane, and the cut runs to the
        // end of the picture.
        const size_t from = svg.find("data-pin=\"Out" + std::to_string(k) + "\"");
        return svg.substr(from, svg.find("data-pin=\"Out" + std::to_string(k + 1) + "\"") - from);
    };
    // 1.4167 V x 12 is 17 semitones above C4: an octave and a fourth, hence F5.
    EXPECT_NE(laneOf(8).find(">F5</text>"), std::string::npos) << laneOf(8);
    // The group itself must be absent, not merely the text: a lane with no bar wide enough gets no
    // notes element.
    EXPECT_EQ(laneOf(2).find("class=\"notes\""), std::string::npos) << laneOf(2);
    EXPECT_NE(svg.find("class=\"reset\""), std::string::npos);
    EXPECT_NE(svg.find("Manual pos 9"), std::string::npos);
    EXPECT_NE(svg.find("120 BPM, clock 1/16"), std::string::npos);
}

TEST_F(RenderTest, OptionsSetLengthRateAndBlock) {
    const fs::path out = dir / "short";
    const Outcome run =
        modhost({"render", "--seconds", "1.5", "--sample-rate", "8000", "--block", "100", "--out", out.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Wav wav = readWav(out / "render.wav");
    EXPECT_EQ(wav.info.channels, 18);
    EXPECT_EQ(wav.info.samplerate, 8000);
    // 1.5 s x 8000 Hz = 12000 frames, or 120 blocks of 100.
    EXPECT_EQ(wav.info.frames, 12000);
    // The built-in patch's Reset and jump lie beyond 1.5 s and are left out,
    // and the note says so; no progress bar off a terminal.
    EXPECT_EQ(run.err, "modhost: note: 2 events of (default patch) at or after 1.5 s left out (--seconds)\n");
    // The Reset left out of the render must be missing from the picture as well; the default
    // render above has this mark.
    EXPECT_EQ(readAll(out / "timeline.svg").find("class=\"reset\""), std::string::npos);
}

TEST_F(RenderTest, BadPatchesNameTheKeyAndWhatIsAllowedAndWriteNothing) {
    // A patch and a piece of the message it must cause. The piece is searched for in stderr, so it
    // may stop early: long lists of allowed names are given only by their first entries.
    struct Case {
        const char* patch;
        const char* message;
    };
    // The runs pass neither --seconds nor --sample-rate, so some limits come from the defaults: an
    // event at 9 s is too late for 8 s, and an lfo of 30000 Hz is above half of 44100. Indices in
    // the keys count from zero, so in the ramp with times 0, 2, 1 the point blamed is ramp[2].
    const Case cases[] = {
        {R"({"tempoo": 120})", R"(key "tempoo": is not a patch key here; allowed: "name", "tempo")"},
        {R"({"tempo": "fast"})", R"(key "tempo": is a string; allowed: a number)"},
        {R"({"tempo": 0})", R"(key "tempo": 0 is out of range; allowed: 1 to 999 BPM)"},
        {R"({"seed": -1})", R"(key "seed": -1 is out of range; allowed: 0 to 4294967295)"},
        {R"({"seed": 4294967296})", R"(key "seed": 4294967296 is out of range; allowed: 0 to 4294967295)"},
        {R"({"seed": 2.5})", R"(key "seed": 2.5 is not a whole number)"},
        {R"({"seed": "7"})", R"(key "seed": is a string; allowed: a number)"},
        {R"({"clockDivision": "1/5"})", R"(key "clockDivision": "1/5" is not a clock division; allowed: "1/1", "1/2")"},
        {R"({"choices": {"Divider": "1/9"}})",
         R"(key "choices.Divider": "1/9" is not a label of "Divider"; allowed: "1/8", "1/7")"},
        {R"({"choices": {"Direction": "forward"}})", R"(allowed: "Forward", "Backward", "Random")"},
        {R"({"choices": {"Speed": "1"}})",
         R"(key "choices.Speed": "Speed" is not a choice input; allowed: "Divider", "Direction")"},
        {R"({"choices": {"Divider": 2}})", R"(key "choices.Divider": is a number; allowed: a label (string))"},
        {R"({"levels": {"In1": "5"}})", R"(key "levels.In1": is a string; allowed: volts (number))"},
        {R"({"levels": {"In1": 12}})", R"(key "levels.In1": 12 is out of range; allowed: -10 to 10 volts)"},
        {R"({"levels": {"Divider": 3}})", R"(key "levels.Divider": is a choice; allowed: one of its labels)"},
        {R"({"levels": {"Speed": 3}})",
         R"(key "levels.Speed": "Speed" is not a level input; allowed: "Clock", "Reset", "Level Adj", "In1")"},
        {R"({"events": [{"time": 1, "set": {"Clock": 3}}]})",
         R"(key "events[0].set.Clock": "Clock" is not a level input; allowed: "Level Adj", "In1")"},
        // The inputs' other forms.
        {R"({"levels": {"Clock": {"file": "absent.wav"}}})", R"(key "levels.Clock.file": ')"},
        {R"({"levels": {"Clock": {"file": "clock.wav", "channel": 2}}})",
         R"(key "levels.Clock.channel": 2 is not a channel of ')"},
        {R"({"levels": {"Clock": {"file": "clock.wav", "channel": 0}}})",
         R"(key "levels.Clock.channel": 0 is out of range; allowed: 1 to 1024)"},
        {R"({"levels": {"Clock": {"file": 3}}})", R"(key "levels.Clock.file": is a number; allowed: a string)"},
        {R"({"levels": {"Level Adj": {"ramp": [[0, 0], [2, 5], [1, 3]]}}})",
         R"(key "levels.Level Adj.ramp[2]": comes before the point ahead of it; times must not go backwards)"},
        {R"({"levels": {"Level Adj": {"ramp": [[0, 11]]}}})",
         R"(key "levels.Level Adj.ramp[0]": 11 is out of range; allowed: -10 to 10 volts)"},
        {R"({"levels": {"Level Adj": {"ramp": []}}})",
         R"(key "levels.Level Adj.ramp": is an array; allowed: a non-empty array of [time, volts])"},
        {R"({"levels": {"Level Adj": {"ramp": [[0, 1, 2]]}}})",
         R"(key "levels.Level Adj.ramp[0]": is an array; allowed: [time, volts])"},
        {R"({"levels": {"Reset": {"gates": [[1, 0.5]]}}})", R"(key "levels.Reset.gates[0]": ends before it starts)"},
        {R"({"levels": {"Reset": {"gates": [[-1, 0.5]]}}})",
         R"(key "levels.Reset.gates[0]": -1 is out of range; allowed: 0 to 3600 seconds)"},
        {R"({"levels": {"Clock": {"swing": 0.9}}})",
         R"(key "levels.Clock.swing": 0.9 is out of range; allowed: 0.5 to 0.75)"},
        {R"({"levels": {"Clock": {"seed": 1.5}}})", R"(key "levels.Clock.seed": 1.5 is not a whole number)"},
        {R"({"levels": {"Clock": {"seed": 4294967296}}})",
         R"(key "levels.Clock.seed": 4294967296 is out of range; allowed: 0 to 4294967295)"},
        {R"({"levels": {"Clock": {"jitter": -1}}})",
         R"(key "levels.Clock.jitter": -1 is out of range; allowed: 0 to 1000 milliseconds)"},
        {R"({"levels": {"Clock": {"swung": 0.6}}})",
         R"(key "levels.Clock.swung": is not a patch key here; allowed: "swing", "jitter")"},
        {R"({"levels": {"Clock": {"ramp": [[0, 1]], "seed": 1}}})",
         R"(key "levels.Clock.seed": is not a patch key here; allowed: "ramp")"},
        {R"({"levels": {"In1": {"swing": 0.6}}})",
         R"(key "levels.In1": is the generated clock, which "In1" does not take; allowed: "level", "file", "ramp", "lfo")"},
        {R"({"levels": {"Reset": {"lfo": {"hz": 1}}}})",
         R"(key "levels.Reset": is an lfo, which "Reset" does not take; allowed: "level", "gates", "file")"},
        {R"({"levels": {"StepOut": {"lfo": {"shape": "saw", "hz": 1}}}})",
         R"(key "levels.StepOut.lfo.shape": "saw" is not a shape; allowed: "sine", "triangle", "square")"},
        {R"({"levels": {"StepOut": {"lfo": {"shape": "sine"}}}})", R"(key "levels.StepOut.lfo.hz": is missing)"},
        {R"({"levels": {"StepOut": {"lfo": {"hz": 30000}}}})",
         R"(key "levels.StepOut.lfo.hz": is out of range; allowed: below half the sample rate, 22050 Hz)"},
        {R"({"levels": {"In2": {"ramp": [[0, 1]]}}, "events": [{"time": 1, "set": {"In2": 3}}]})",
         R"(key "events[0].set.In2": "In2" is driven by a ramp under "levels")"},
        {R"({"levels": {"Reset": 0}, "events": [{"time": 1, "reset": true}]})",
         R"(key "events[0].reset": "Reset" is driven by a level under "levels")"},
        {R"({"levels": {"Clock": {"gates": [[0, 1]]}}, "clockStop": 2})",
         R"(key "clockStop": stops the generated Clock, and "levels.Clock" gives a gate list)"},
        {R"({"events": [{"time": 9, "reset": true}]})",
         R"(key "events[0].time": 9 is out of range; allowed: 0 to less than 8 seconds)"},
        {R"({"events": [{"time": -0.5, "reset": true}]})", R"(key "events[0].time": -0.5 is out of range)"},
        {R"({"events": [{"reset": true}]})", R"(key "events[0].time": is missing)"},
        {R"({"events": [{"time": 1}]})", R"(key "events[0]": does nothing; allowed: "reset": true)"},
        {R"({"events": [{"time": 1, "jump": 3}]})",
         R"(key "events[0].jump": is not a patch key here; allowed: "time", "reset", "set")"},
        {R"({"events": [{"time": 1, "set": {"Manual pos": "17"}}]})",
         R"(key "events[0].set.Manual pos": "17" is not a label of "Manual pos")"},
        {R"({"events": {"time": 1}})", R"(key "events": is an object; allowed: an array of events)"},
        {R"({"clockStop": 20})", R"(key "clockStop": 20 is out of range)"},
        {R"([1, 2])", R"(the patch is an array; allowed: an object)"},
        {R"({"tempo": 120,)", R"(not valid JSON)"},
    };
    for (const Case& c : cases) {
        // The checks in the loop do not stop it, so the patch text has to go with each failure to
        // tell the cases apart.
        SCOPED_TRACE(c.patch);
        // The program is given a directory that does not exist yet, so its mere presence
        // afterwards proves that something was written. The name is shared by the cases and never
        // removed: after one case creates it, the later ones fail this check too.
        const fs::path out = dir / "never";
        // The patches name their sound file without a directory, which is why clock.wav is copied
        // next to the patch. The copy must be allowed to overwrite, since from the second case on
        // the file is already there.
        const fs::path patch = writePatch(c.patch);
        // A sound file beside the patch: one channel at 44.1 kHz.
        fs::copy_file(fs::path(MODHOST_PATCH_DIR) / "clock.wav", patch.parent_path() / "clock.wav",
                      fs::copy_options::overwrite_existing);
        const Outcome run = modhost({"render", "--patch", patch.string(), "--out", out.string()});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(patch.string()), std::string::npos) << "the message names the file: " << run.err;
        EXPECT_FALSE(fs::exists(out)) << "a bad patch wrote " << out;
    }
    // A patch file that does not exist ends the same way as a bad one: exit code 2 and no output
    // directory.
    const Outcome missing =
        modhost({"render", "--patch", (dir / "absent.json").string(), "--out", (dir / "never").string()});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_FALSE(fs::exists(dir / "never"));
}

// A Clock that stops lets the module sleep: the host stops calling it, and
// the next event wakes it, as a host honours RequestSleep.
TEST_F(RenderTest, AStoppedClockLetsTheModuleSleepUntilTheNextEvent) {
    // At 240 BPM a quarter is 0.25 s, so Clock edges fall 11025 samples apart until the stop at
    // sample 44100. The event at 2.0 s is sample 88200, which leaves a second of silence between
    // them.
    modhost::Patch patch = modhost::parsePatch(R"({
        "tempo": 240, "clockDivision": "1/4", "clockStop": 1.0,
        "events": [{"time": 2.0, "set": {"Manual pos": "5"}}]
    })",
                                               "sleep.json");
    const modhost::RenderResult r = renderInProcess(patch, 3.0);
    EXPECT_GT(r.sleepRequests, 0);
    // Asleep from about one block after the Clock stopped until the event.
    EXPECT_GT(r.samplesSkippedAsleep, 44100 * 8 / 10);
    EXPECT_EQ(r.guardDamage, "");
    // Nothing is reported between the last Clock edge and the event; the
    // event's jump is reported at its clock.
    std::vector<int32_t> clocks;
    // The range tested next includes 44100 itself, so an edge exactly at the stop would fail, and
    // excludes 88200, where the event's own requests belong.
    for (const host::Request& q : r.statusTrace) clocks.push_back(static_cast<int32_t>(q.ptr));
    EXPECT_TRUE(std::none_of(clocks.begin(), clocks.end(), [](int32_t c) { return c >= 44100 && c < 88200; }));
    EXPECT_NE(std::find(clocks.begin(), clocks.end(), 88200), clocks.end());
    ASSERT_FALSE(r.reports.empty());
    // The trace above shows only that something was sent at the event's clock. The reports carry
    // names and values, and so show that the jump to position 5 lit Out5 on that very sample.
    EXPECT_TRUE(std::any_of(r.reports.begin(), r.reports.end(), [](const modhost::Report& q) {
        return q.clock == 88200 && q.name == "Out5" && q.value > 0;
    }));
}

TEST_F(RenderTest, PatchSettingsReachTheModule) {
    // Backward from a restart: Out1, then Out16, Out15, ... one step per Clock edge.
    modhost::Patch patch = modhost::parsePatch(R"({
        "tempo": 60, "clockDivision": "1/4", "choices": {"Direction": "Backward"},
        "levels": {"In16": 7.5, "Level Adj": 5}
    })",
                                               "backward.json");
    // A quarter at 60 BPM is one second, so 3.5 s holds the edges at 0, 1, 2 and 3 s; the first
    // three are checked.
    const modhost::RenderResult r = renderInProcess(patch, 3.5);
    std::vector<std::pair<int32_t, std::string>> lit;
    // Keeps the moments a step output lights up. rfind with position 0 is a starts-with test,
    // which Output would pass too, so it is excluded by name. Reports of 0 are steps being
    // cleared.
    for (const modhost::Report& q : r.reports)
        if (q.name.rfind("Out", 0) == 0 && q.name != "Output" && q.value != 0.0) lit.push_back({q.clock, q.name});
    ASSERT_GE(lit.size(), 3u);
    EXPECT_EQ(lit[0], (std::pair<int32_t, std::string>{0, "Out1"}));
    EXPECT_EQ(lit[1], (std::pair<int32_t, std::string>{44100, "Out16"}));
    EXPECT_EQ(lit[2], (std::pair<int32_t, std::string>{88200, "Out15"}));
    // Out16 carries In16 x Level Adj: 0.75 x 0.5.
    for (const modhost::Report& q : r.reports) {
        // lit[1] above already demands a non-zero Out16 at this clock, so the loop cannot pass for
        // want of a matching report.
        if (q.name == "Out16" && q.clock == 44100) {
            EXPECT_FLOAT_EQ(static_cast<float>(q.value), 0.375f);
        }
    }
}

// The host cuts every block at Clock edges and events, so where the block
// boundaries fall changes neither what is reported nor what is written, for
// a patch whose levels do not change in the block of a step.
TEST_F(RenderTest, TheRenderDoesNotDependOnTheBlockSize) {
    // Holds the audio of the 1024-sample render, which the smaller blocks are compared with.
    std::vector<float> reference;
    const modhost::RenderResult whole = renderInProcess(modhost::defaultPatch(), 6.0, 1024, &reference);
    // 64 divides the reference block, 7 does not, and 1 makes every sample a block of its own.
    for (int32_t block : {64, 7, 1}) {
        SCOPED_TRACE(block);
        std::vector<float> frames;
        const modhost::RenderResult r = renderInProcess(modhost::defaultPatch(), 6.0, block, &frames);
        // Fatal, because the loop indexes both lists. The values are then compared exactly,
        // without a tolerance: cutting the time differently must not change even the last bit of a
        // report.
        ASSERT_EQ(r.reports.size(), whole.reports.size());
        for (size_t i = 0; i < r.reports.size(); ++i) {
            EXPECT_EQ(r.reports[i].clock, whole.reports[i].clock) << i;
            EXPECT_EQ(r.reports[i].pin, whole.reports[i].pin) << i;
            EXPECT_EQ(r.reports[i].value, whole.reports[i].value) << i;
        }
        // Compares length and samples in one go. Float equality treats 0 and -0 as the same, so a
        // differing sign of zero would not count.
        EXPECT_TRUE(frames == reference);
        EXPECT_EQ(r.guardDamage, "");
    }
}

// A negative Level Adj on an input at 0 V gives outputs of -0: the WAV keeps
// the sample's bits, the CSV writes 0.
TEST_F(RenderTest, ANegativeZeroIsWrittenAsZero) {
    // In1 at 0 V times a Level Adj of -5 V is 0 x -0.5, which floating point gives as -0.
    const fs::path patch = writePatch(R"({"levels": {"Level Adj": -5, "In1": 0}})");
    const fs::path out = dir / "out";
    const Outcome run = modhost({"render", "--patch", patch.string(), "--seconds", "1", "--out", out.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Wav wav = readWav(out / "render.wav");
    ASSERT_FALSE(wav.samples.empty());
    // Sample 2 is channel 2 of the first frame, Out1. signbit is needed because -0 compares equal
    // to 0.
    EXPECT_TRUE(std::signbit(wav.samples[2])) << "Out1 at sample 0 is -0";
    const std::vector<Row> rows = readCsv(out / "steps.csv"); // and no row says -0
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].pin, "Out1");
    // The first line after the header, compared as text, which also pins down what readCsv drops
    // or parses away: the seconds column and how a zero is spelled. The last field, the label, is
    // empty.
    EXPECT_EQ(lines(readAll(out / "steps.csv"))[1], "0,0.000000,10,Out1,0,0,C4,");
}

// Nothing in the files depends on when they were written, and the module's
// own randomness on the seed alone: a render without a seed names the one it
// drew, on stdout and in the picture's settings line, and that seed given
// again repeats every byte of a Random-order render.
TEST_F(RenderTest, ARenderRepeatsByteForByteFromTheSeedItPrinted) {
    // Random order makes the steps depend on the seed; with a fixed direction the files could
    // agree whatever the seed was.
    const fs::path patch = writePatch(R"({"seconds": 2, "choices": {"Direction": "Random"}})");
    const Outcome first = modhost({"render", "--patch", patch.string(), "--out", (dir / "a").string()});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    // The match points into first.out, which therefore has to outlive it. The pattern is tied to
    // the end of stdout, so the seed line must come last.
    std::smatch drawn;
    ASSERT_TRUE(std::regex_search(first.out, drawn, std::regex("\nseed ([0-9]+); to repeat: --seed ([0-9]+)\n$")))
        << first.out;
    EXPECT_EQ(drawn[1], drawn[2]);
    const std::string seed = drawn[1];
    EXPECT_NE(readAll(dir / "a" / "timeline.svg").find("Hz, block 1024  \u00b7  seed " + seed + "</text>"),
              std::string::npos);
    // libsndfile's time stamps count in seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    // The pause above puts this run in a later second, so a time stamp in the WAV would show as a
    // difference. It writes to another directory, because the first run's files are still needed.
    const Outcome second =
        modhost({"render", "--patch", patch.string(), "--seed", seed, "--out", (dir / "b").string()});
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(second.out.find("to repeat"), std::string::npos) << "a seed given is not drawn: " << second.out;
    for (const char* name : {"render.wav", "steps.csv", "timeline.svg"}) {
        const std::string a = readAll(dir / "a" / name);
        // Two empty files would compare equal, so the first is checked for content.
        EXPECT_FALSE(a.empty()) << name;
        EXPECT_TRUE(a == readAll(dir / "b" / name)) << name << " differs between two runs of seed " << seed;
    }
}

// --processor-counter: the module reads the processor's counter, so no seed
// is drawn or named, and one given draws the warning that it fixes nothing.
TEST_F(RenderTest, TheProcessorsCounterNamesNoSeedAndAGivenOneIsSaidToFixNothing) {
    const Outcome free = modhost({"render", "--seconds", "1", "--processor-counter", "--out", (dir / "a").string()});
    ASSERT_EQ(free.exitCode, 0) << free.err;
    EXPECT_EQ(free.out.find("seed"), std::string::npos) << free.out;
    EXPECT_EQ(readAll(dir / "a" / "timeline.svg").find("seed "), std::string::npos);
    // --quiet is given as well: the warning must still reach stderr.
    const Outcome given = modhost(
        {"render", "--seconds", "1", "--processor-counter", "--seed", "4", "--quiet", "--out", (dir / "b").string()});
    ASSERT_EQ(given.exitCode, 0) << given.err;
    EXPECT_NE(given.err.find("modhost: warning: the seed cannot fix the module's own randomness (Random order) here: "
                             "--processor-counter lets the module read the processor's own counter"),
              std::string::npos)
        << given.err;
}

// A module that reads the counter on every sample is served every read, and
// told how many; with --processor-counter it renders the same steps, unserved.
TEST_F(RenderTest, AModuleThatReadsTheCounterAllTheTimeIsServedAndToldSo) {
    const std::string reader = host::modulePathBeside("pelorin_counter_reader");
    if (!fs::exists(reader)) GTEST_SKIP() << "built with the benchmarks only";
    // The module to render is the argument after "render"; the runs without one use the default
    // module.
    const Outcome served = modhost({"render", reader, "--seconds", "1", "--seed", "3", "--out", (dir / "a").string()});
    ASSERT_EQ(served.exitCode, 0) << served.err;
    // One second is 44100 samples, so the exact count asks for a read per sample and one more.
    EXPECT_NE(served.err.find("modhost: note: the module read the time-stamp counter 44101 times, each answered by "
                              "the host through a fault"),
              std::string::npos)
        << served.err;
    // The same seed with the default module. Equal step files show that answering the reads
    // through the host leaves the pattern unchanged.
    const Outcome plain = modhost({"render", "--seconds", "1", "--seed", "3", "--out", (dir / "b").string()});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_TRUE(readAll(dir / "a" / "steps.csv") == readAll(dir / "b" / "steps.csv"));
    const Outcome unserved =
        modhost({"render", reader, "--seconds", "1", "--processor-counter", "--out", (dir / "c").string()});
    ASSERT_EQ(unserved.exitCode, 0) << unserved.err;
    EXPECT_EQ(unserved.err.find("time-stamp counter"), std::string::npos) << unserved.err;
}

// Draws a patch's timeline without running the program. The one resolved patch goes both to the
// render and to the drawing, so they agree on what was played. Each picture made here is also
// checked as XML. source stands for the patch's file name, from which an untitled picture takes
// its title.
std::string timelineOf(const std::string& patchText, double seconds, const std::string& source = "t.json") {
    const modhost::ResolvedPatch patch = resolveInProcess(modhost::parsePatch(patchText, source), seconds);
    const modhost::RenderResult r = renderInProcess(patch, seconds);
    std::ostringstream svg;
    modhost::writeTimelineSvg(svg, r, patch);
    EXPECT_EQ(xmlProblem(svg.str()), "");
    return svg.str();
}

// The part of the picture in <g class="NAME"...> ... </g>.
std::string group(const std::string& svg, const std::string& opening) {
    // opening is plain text, not a pattern, and may be a whole tag or just one attribute. The cut
    // ends at the first closing tag, so a group nested inside shortens it. A missing group gives
    // an empty string, which later searches report as not found.
    const size_t from = svg.find(opening);
    if (from == std::string::npos) return "";
    return svg.substr(from, svg.find("</g>", from) - from);
}

TEST(TimelineTest, NegativeLevelsHangBelowAZeroLine) {
    // 0.3 s has to be long enough to reach step 2, because Out2 needs a bar of its own.
    const std::string svg = timelineOf(R"({"levels": {"Level Adj": 10, "In1": -5, "In2": 5}})", 0.3);
    // Matches the start of a bar's path: a move to a point, then a vertical line. The first group
    // is the y it starts from and the second the y it reaches. SVG's y grows downwards, so a
    // larger second number means a bar that hangs.
    const std::regex bar(R"(M[0-9.]+ ([0-9.]+)V([0-9.]+)H)");
    std::smatch m;
    const std::string out1 = group(svg, R"(data-pin="Out1")");
    const std::string out2 = group(svg, R"(data-pin="Out2")");
    EXPECT_NE(out1.find("class=\"zero\""), std::string::npos);
    ASSERT_TRUE(std::regex_search(out1, m, bar)) << out1;
    EXPECT_GT(std::stod(m[2]), std::stod(m[1])) << "-5 V is drawn downwards";
    ASSERT_TRUE(std::regex_search(out2, m, bar)) << out2;
    EXPECT_LT(std::stod(m[2]), std::stod(m[1])) << "5 V is drawn upwards";
    // Only positive levels: no zero line, bars stand on the lane's floor.
    EXPECT_EQ(timelineOf(R"({"levels": {"In1": 5}})", 0.3).find("class=\"zero\""), std::string::npos);
}

TEST(TimelineTest, ThePositionPlotStartsAtTimeZero) {
    // The path must start at x 96, the place of time zero in the plot; the space after the number
    // keeps 960 from matching.
    const std::string position = group(timelineOf(modhost::defaultPatchText(), 8.0), R"(<g class="position">)");
    EXPECT_NE(position.find(R"(<path d="M96 )"), std::string::npos) << position;
}

// Hundreds of events: every one keeps a mark, but only those with room
// are labelled, and the picture says so.
TEST(TimelineTest, DenseEventsAreThinnedToWhatFits) {
    // Event i falls at 0.02 i + 0.001 s, so the last is at 5.981 s, inside the 7 s render. The
    // values run through -3 to 3 and start over, so each event really changes In1.
    std::string events;
    for (int i = 0; i < 300; ++i)
        events += std::string(i ? "," : "") + R"({"time": )" + std::to_string(0.02 * i + 0.001) +
                  R"(, "set": {"In1": )" + std::to_string(i % 7 - 3) + "}}";
    const std::string svg = timelineOf(R"({"seconds": 7, "events": [)" + events + "]}", 7.0);
    // The opening is left without its closing bracket, so the group is found even if the tag has
    // further attributes.
    const std::string marks = group(svg, R"(<g class="marks")");
    size_t labels = 0;
    for (size_t at = marks.find("<text"); at != std::string::npos; at = marks.find("<text", at + 1)) ++labels;
    // How many labels fit depends on the layout, so only a range is asked for. The number the
    // picture states must still be exactly the number counted here.
    EXPECT_GT(labels, 10u);
    EXPECT_LT(labels, 60u);
    EXPECT_NE(svg.find(std::to_string(labels) + " of 300 events labelled"), std::string::npos);
}

TEST(TimelineTest, TheSleepLaneShowsWhenTheModuleSlept) {
    const std::string asleep =
        group(timelineOf(R"({"clockStop": 1.0, "events": [{"time": 2.0, "set": {"Manual pos": "5"}}]})", 3.0),
              R"(<g class="asleep">)");
    // The times are read from the tooltips rather than worked out from the drawing's coordinates.
    const std::regex stretch(R"(<title>asleep ([0-9.]+) s to ([0-9.]+) s</title>)");
    std::vector<std::pair<double, double>> stretches;
    for (auto it = std::sregex_iterator(asleep.begin(), asleep.end(), stretch); it != std::sregex_iterator(); ++it)
        stretches.push_back({std::stod((*it)[1]), std::stod((*it)[2])});
    // Two stretches: from the Clock's stop to the event, and from the event's handling to the end.
    ASSERT_EQ(stretches.size(), 2u) << asleep;
    // The start is allowed 0.1 s, as the module falls asleep a little after the last Clock edge; a
    // block of 1024 is about 0.023 s. The ends are exact, being the event's time and the render's
    // length.
    EXPECT_NEAR(stretches[0].first, 1.0, 0.1);
    EXPECT_EQ(stretches[0].second, 2.0) << "woken by the Manual pos change";
    EXPECT_EQ(stretches[1].second, 3.0) << "asleep again until the end";
}

TEST(TimelineTest, TitleAndJumpLabelsSayWhatHappened) {
    // Untitled: the patch file's name. A Manual pos beyond Length lands on
    // the pattern's last step, and the label says so.
    const std::string svg = timelineOf(
        R"({"choices": {"Length": "8"}, "events": [{"time": 1.0, "set": {"Manual pos": "12"}}, {"time": 1.5, "set": {"Manual pos": "3"}}]})",
        2.0, "dir/untitled.json");
    // The source was given as dir/untitled.json, so the title must have lost its directory.
    EXPECT_NE(svg.find(">untitled.json</text>"), std::string::npos);
    // Length is 8, so position 12 ends on step 8 and the label gets an arrow.
    EXPECT_NE(svg.find("Manual pos 12 \u2192 step 8<"), std::string::npos);
    // The bracket right after the 3 shows that the label stops there: a position within Length
    // gets no arrow.
    EXPECT_NE(svg.find("Manual pos 3<"), std::string::npos);
}

// The channel list the render help gives, one name per channel by number:
// "1 Output, 2 Position (audio), 3..18 Out1..Out16" reads as Output,
// Position, Out1, ..., Out16. Empty if the help holds no such list.
std::vector<std::string> helpChannels(const std::string& help) {
    // Finds the one indented line that starts with channel 1; the list must therefore stand on a
    // single line of the help.
    const std::regex line(R"(\n +(1 [^\n]*)\n)");
    std::smatch m;
    if (!std::regex_search(help, m, line)) return {};
    std::vector<std::string> names;
    // A number and a name, with a remark in parentheses allowed but not captured: "2 Position
    // (audio)" gives Position.
    const std::regex one(R"((\d+) (\w+)(?: \([^)]*\))?)");
    const std::regex range(R"((\d+)\.\.(\d+) ([A-Za-z]+)(\d+)\.\.[A-Za-z]+(\d+))");
    const std::string list = m[1];
    for (size_t from = 0; from < list.size();) {
        // With no further comma find returns npos, which min turns into the end of the list. from
        // then moves past the end and the loop stops.
        const size_t comma = std::min(list.find(", ", from), list.size());
        const std::string item = list.substr(from, comma - from);
        from = comma + 2;
        std::smatch part;
        if (std::regex_match(item, part, range)) {
            const int first = std::stoi(part[1]), last = std::stoi(part[2]);
            const int k0 = std::stoi(part[4]), k1 = std::stoi(part[5]);
            // Both ranges must be equally long: for "3..18 Out1..Out16" 18 - 3 and 16 - 1 are both
            // 15.
            EXPECT_EQ(last - first, k1 - k0) << item;
            // Numbers must follow on without gaps or repeats: with Output and Position already
            // read, the range has to start at 3.
            EXPECT_EQ(first, static_cast<int>(names.size()) + 1) << item;
            for (int k = k0; k <= k1; ++k) names.push_back(part[3].str() + std::to_string(k));
        } else if (std::regex_match(item, part, one)) {
            EXPECT_EQ(std::stoi(part[1]), static_cast<int>(names.size()) + 1) << item;
            names.push_back(part[2]);
        } else {
            // A failure is recorded but reading goes on, so the numbering checks on later items
            // may fail as a consequence.
            ADD_FAILURE() << "not a channel or a range of them: '" << item << "'";
        }
    }
    return names;
}

TEST_F(RenderTest, HelpDocumentsTheChannelOrder) {
    const Outcome run = modhost({"render", "--help"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(helpChannels(run.out), modhost::channelNames()) << run.out;
    // The count is taken from the library's own list, so adding a channel fails this test until
    // the help's list and both of its totals are brought up to date.
    const std::string count = std::to_string(modhost::channelNames().size());
    EXPECT_NE(run.out.find(count + " channels in this"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("(default: all " + count + ")"), std::string::npos) << run.out;
}

} // namespace
