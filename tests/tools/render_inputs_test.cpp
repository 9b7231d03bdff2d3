// What a patch can put on the module's inputs, and what a render gives a
// musician to take away, through the built program: each input form against
// the samples worked out by hand, jitter that a seed makes reproducible, the
// MIDI file read back by mido, and the WAV's channels and sample formats.
#include <gtest/gtest.h>

#include <cmath>
#include <sndfile.h>

#include "read_midi.h"
#include "run_program.h"
#include "steps_csv.h"
#include "wav_files.h"

namespace {

using namespace modhost_test;
using nlohmann::json;

using Row = StepRow;

std::vector<Row> readRows(const fs::path& csv) { return readStepRows(csv); }

// The clocks of the rows for `pin`.
std::vector<int64_t> clocksOf(const std::vector<Row>& rows, const std::string& pin) {
    std::vector<int64_t> clocks;
    for (const Row& r : rows)
        if (r.pin == pin) clocks.push_back(r.clock);
    return clocks;
}

std::vector<double> valuesOf(const std::vector<Row>& rows, const std::string& pin) {
    std::vector<double> values;
    for (const Row& r : rows)
        if (r.pin == pin) values.push_back(r.value);
    return values;
}

std::vector<int64_t> firstOf(std::vector<int64_t> v, size_t n) {
    v.resize(std::min(v.size(), n));
    return v;
}

// A 16-bit WAV whose channel `channel` (of `channels`) is full scale on each
// [rise, fall) and 0 elsewhere, `frames` long.
void writePulses(const fs::path& path, int channels, int channel,
                 const std::vector<std::pair<int64_t, int64_t>>& pulses, int64_t frames, int rate = 44100) {
    std::vector<float> samples(static_cast<size_t>(frames * channels), 0.0f);
    for (const auto& p : pulses)
        for (int64_t s = p.first; s < std::min(p.second, frames); ++s)
            samples[static_cast<size_t>(s * channels + channel - 1)] = 1.0f;
    writeWav(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, channels, samples);
}

// Every step of these patches is its own one: one Clock pulse a step.
const char* kEveryPulseAStep = R"("choices": {"Divider": "1", "Length": "16"})";

class RenderInputsTest : public ScratchTest {
protected:
    fs::path writePatch(const std::string& text, const fs::path& where = {}) {
        const fs::path path = (where.empty() ? dir : where) / ("patch" + std::to_string(patches++) + ".json");
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // Renders the patch into dir/name and answers the rows of its steps.csv.
    std::vector<Row> render(const fs::path& patch, const std::string& name, std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"render",  "--patch", patch.string(),
                                         "--quiet", "--out",   (dir / name).string()};
        args.insert(args.end(), more.begin(), more.end());
        const Outcome run = modhost(args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return readRows(dir / name / "steps.csv");
    }

    int patches = 0;
};

// 120 BPM in sixteenths at 44.1 kHz: a pulse every 5512.5 samples.
TEST_F(RenderInputsTest, ASwungOrJitteredClockStepsWhereItsPulsesRise) {
    struct Case {
        const char* clock;
        std::vector<int64_t> steps;
    };
    const Case cases[] = {
        {R"({})", {0, 5512, 11025, 16537, 22050}},
        // The off pulses (2 x 0.75 - 1) x 5512.5 = 2756.25 samples late.
        {R"({"swing": 0.75})", {0, 8268, 11025, 19293, 22050}},
        {R"({"swing": 0.6, "width": 0.1})", {0, 6615, 11025, 17640, 22050}},
        // 1 ms is 44.1 samples; the Mersenne Twister from seed 5489 draws
        // u = 0.62945, -0.72905, 0.81158, 0.67002, -0.74603 in [-1, 1).
        {R"({"jitter": 1, "seed": 5489})", {27, 5480, 11060, 16567, 22017}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clock);
        const fs::path patch = writePatch(std::string(R"({"tempo": 120, "clockDivision": "1/16", "seconds": 1, )") +
                                          kEveryPulseAStep + R"(, "levels": {"Clock": )" + c.clock + "}}");
        for (const char* block : {"1", "1024"}) {
            SCOPED_TRACE(block);
            const std::vector<Row> rows = render(patch, std::string("out") + block, {"--block", block});
            EXPECT_EQ(firstOf(clocksOf(rows, "Output"), 5), c.steps);
        }
    }
}

TEST_F(RenderInputsTest, AJitteredClockGivesTheSameBytesOnEveryRunAndAnotherSeedOthers) {
    const std::string body = std::string(R"({"tempo": 140, "clockDivision": "1/16", "seconds": 3, )") +
                             kEveryPulseAStep +
                             R"(, "levels": {"In1": 1, "In2": 2, "Clock": {"swing": 0.58, "jitter": 4, "seed": )";
    const fs::path patch = writePatch(body + "77}}}");
    const fs::path other = writePatch(body + "78}}}");
    // The same counter too, which the picture names.
    render(patch, "a", {"--seed", "1"});
    render(patch, "b", {"--seed", "1"});
    render(patch, "block7", {"--block", "7"});
    render(other, "c");
    for (const char* name : {"render.wav", "steps.csv", "timeline.svg"}) {
        EXPECT_FALSE(readAll(dir / "a" / name).empty()) << name;
        EXPECT_TRUE(readAll(dir / "a" / name) == readAll(dir / "b" / name)) << name << " differs between two runs";
    }
    // The picture names the block size; the sound and the steps are the same at any.
    for (const char* name : {"render.wav", "steps.csv"})
        EXPECT_TRUE(readAll(dir / "a" / name) == readAll(dir / "block7" / name)) << name << " differs at block 7";
    EXPECT_NE(clocksOf(readRows(dir / "a" / "steps.csv"), "Output"),
              clocksOf(readRows(dir / "c" / "steps.csv"), "Output"));
    // The picture says how the Clock was played.
    EXPECT_NE(readAll(dir / "a" / "timeline.svg").find("140 BPM, clock 1/16, swing 0.58, jitter 4 ms (seed 77)"),
              std::string::npos);
}

// The file's rising edges reach the module at their samples, at any block
// size; past its end it holds its last sample and makes no more steps.
TEST_F(RenderInputsTest, AClockFromASoundFileStepsAtItsEdges) {
    const std::vector<std::pair<int64_t, int64_t>> pulses = {
        {100, 150}, {1000, 1001}, {1002, 1400}, {4410, 5000}, {20000, 30000}};
    fs::create_directories(dir / "sounds");
    writePulses(dir / "sounds" / "clock2.wav", 2, 2, pulses, 25000); // ends high, inside the last pulse
    // The path is the patch's: the patch lies in dir/patches, the file in dir/sounds.
    const fs::path patch = writePatch(std::string(R"({"seconds": 1, )") + kEveryPulseAStep +
                                          R"(, "levels": {"Clock": {"file": "../sounds/clock2.wav", "channel": 2}}})",
                                      dir / "patches");
    for (const char* block : {"1", "64", "4096"}) {
        SCOPED_TRACE(block);
        const std::vector<Row> rows = render(patch, std::string("out") + block, {"--block", block});
        EXPECT_EQ(clocksOf(rows, "Output"), (std::vector<int64_t>{100, 1000, 1002, 4410, 20000}));
    }
    // Once the file has ended the host tells the module its Clock is still.
    const std::string svg = readAll(dir / "out1" / "timeline.svg");
    EXPECT_NE(svg.find("Clock from ../sounds/clock2.wav channel 2"), std::string::npos);
    EXPECT_NE(svg.find("Clock stops"), std::string::npos);
    // The file runs at 44.1 kHz: a render at another rate is refused, not resampled.
    const Outcome run =
        modhost({"render", "--patch", patch.string(), "--sample-rate", "48000", "--out", (dir / "never").string()});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find(R"(key "levels.Clock.file": ')"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("runs at 44100 Hz and the render at 48000 Hz"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir / "never"));
}

TEST_F(RenderInputsTest, GatesOrALevelOnClockAndGatesOnResetStepAndRestartWhereTheyRise) {
    // Clock gates at 0, 0.5 and 0.75 s; then the generated 1/16 Clock with a
    // Reset gate at 1.01 s, after which the edge at floor(9 x 5512.5) =
    // 49612 plays step 1 again instead of step 10.
    const fs::path gates = writePatch(std::string(R"({"seconds": 1, )") + kEveryPulseAStep +
                                      R"(, "levels": {"Clock": {"gates": [[0.75, 0.76], [0, 0.01], [0.5, 0.51]]}}})");
    EXPECT_EQ(clocksOf(render(gates, "gates"), "Output"), (std::vector<int64_t>{0, 22050, 33075}));
    // A level on Clock holds it: above 0 V it rises once, at sample 0.
    const fs::path held =
        writePatch(std::string(R"({"seconds": 1, )") + kEveryPulseAStep + R"(, "levels": {"Clock": 5}})");
    EXPECT_EQ(clocksOf(render(held, "held"), "Output"), (std::vector<int64_t>{0}));
    const fs::path reset = writePatch(std::string(R"({"tempo": 120, "clockDivision": "1/16", "seconds": 1.2, )") +
                                      kEveryPulseAStep + R"(, "levels": {"Reset": {"gates": [[1.01, 1.02]]}}})");
    const std::vector<Row> rows = render(reset, "reset");
    EXPECT_EQ(clocksOf(rows, "Out1"), (std::vector<int64_t>{0, 5512, 49612}));
    EXPECT_EQ(clocksOf(rows, "Out10"), std::vector<int64_t>{});
}

TEST_F(RenderInputsTest, ARampOnLevelAdjScalesEachStepByItsValueAtTheStep) {
    // 120 BPM in eighths: a step every 11025 samples, a quarter second.
    // Level Adj runs from 0 to 10 V over the first second, so steps 1..5
    // take 0, 2.5, 5, 7.5 and 10 V of it, times In's 2 V (0.2).
    const fs::path patch = writePatch(std::string(R"({"tempo": 120, "clockDivision": "1/8", "seconds": 1.5, )") +
                                      kEveryPulseAStep + R"(, "levels": {"Level Adj": {"ramp": [[0, 0], [1, 10]]},
        "In1": 2, "In2": 2, "In3": 2, "In4": 2, "In5": 2, "In6": 2}})");
    const std::vector<Row> rows = render(patch, "out");
    const std::vector<double> output = valuesOf(rows, "Output");
    const std::vector<double> want = {0.0, 0.05, 0.1, 0.15, 0.2, 0.2};
    ASSERT_EQ(output.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(output[i], want[i], 1e-6) << "step " << i + 1;
}

TEST_F(RenderInputsTest, ASquareLfoOnStepOutReachesTheStepOutputsInStepOutMode) {
    // 1 Hz between 0 and 4 V: 4 V for the first half of each second. At
    // block size 1 the step reads StepOut at its own sample.
    const fs::path patch = writePatch(R"({"tempo": 120, "clockDivision": "1/8", "seconds": 1.1,
        "choices": {"Divider": "1", "Step mode": "StepOut->Out"},
        "levels": {"StepOut": {"lfo": {"shape": "square", "hz": 1, "min": 0, "max": 4}}}})");
    const std::vector<Row> rows = render(patch, "out", {"--block", "1"});
    std::vector<std::string> steps; // the value each step output took as it became active
    for (const Row& r : rows)
        if (r.pin.rfind("Out", 0) == 0 && r.pin != "Output" && r.clock % 11025 == 0 && r.value != 0.0)
            steps.push_back(std::to_string(r.clock) + " " + r.volts);
    EXPECT_EQ(steps, (std::vector<std::string>{"0 4", "11025 4", "44100 4"}));
    EXPECT_EQ(clocksOf(rows, "Output").size(), 5u);
}

// One note per step: on at its step event, off at the next, the pitch
// from Output as 1 V per octave from C4; a quarter note at 120 BPM is
// 22050 samples, so the file counts one tick per sample.
TEST_F(RenderInputsTest, TheMidiFileHoldsOneNotePerStepAtItsSamplesAndPitch) {
#if !defined(PELORIN_READ_MIDI)
    GTEST_SKIP() << "mido reads the files on the Linux side; the release test requires the Windows build's "
                    "steps.mid to be the Linux build's byte for byte";
#else
    for (const int zeroNote : {60, 48}) {
        SCOPED_TRACE(zeroNote);
        const fs::path out = dir / ("midi" + std::to_string(zeroNote));
        const Outcome run = modhost(
            {"render", "--midi", "--midi-zero-note", std::to_string(zeroNote), "--quiet", "--out", out.string()});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::vector<Row> rows = readRows(out / "steps.csv");
        std::vector<int64_t> on;
        std::vector<int> keys;
        for (const Row& r : rows) {
            if (r.pin != "Output") continue;
            on.push_back(r.clock);
            keys.push_back(zeroNote + static_cast<int>(std::lround(std::stod(r.volts) * 12.0)));
        }
        ASSERT_GT(on.size(), 40u);
        // The default patch's first steps: 1 V, 1.25 V, 1.5833 V above 0 V.
        EXPECT_EQ(keys[0], zeroNote + 12);
        EXPECT_EQ(keys[1], zeroNote + 15);
        EXPECT_EQ(keys[2], zeroNote + 19);

        const json read = readMidi(out / "steps.mid", dir);
        ASSERT_FALSE(read.empty());
        EXPECT_EQ(read["type"], 0);
        EXPECT_EQ(read["tempo"], 500000);
        EXPECT_EQ(read["ticks_per_beat"], 22050);
        EXPECT_EQ(read["names"], json::array({"Default patch"}));
        EXPECT_EQ(read["end_tick"], 8 * 44100);
        ASSERT_EQ(read["notes"].size(), on.size());
        for (size_t i = 0; i < on.size(); ++i) {
            const json& n = read["notes"][i];
            EXPECT_EQ(n["key"], keys[i]) << i;
            EXPECT_EQ(n["on_tick"], on[i]) << i;
            EXPECT_EQ(n["off_tick"], i + 1 < on.size() ? on[i + 1] : 8 * 44100) << i;
            EXPECT_NEAR(n["on_seconds"].get<double>(), static_cast<double>(on[i]) / 44100.0, 1e-9) << i;
        }
    }
#endif
}

TEST_F(RenderInputsTest, TheMidiFileIsPartOfTheSetAndNotWrittenWithoutTheOption) {
    const fs::path out = dir / "out";
    ASSERT_EQ(modhost({"render", "--seconds", "1", "--quiet", "--out", out.string()}).exitCode, 0);
    EXPECT_FALSE(fs::exists(out / "steps.mid"));
    const std::string before = readAll(out / "steps.csv");
    // A directory in the way of steps.mid: nothing is replaced, nothing stays behind.
    fs::create_directories(out / "steps.mid");
    const Outcome run = modhost({"render", "--seconds", "2", "--midi", "--quiet", "--out", out.string()});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("steps.mid"), std::string::npos) << run.err;
    EXPECT_TRUE(readAll(out / "steps.csv") == before);
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(out)) {
        ++entries;
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    }
    EXPECT_EQ(entries, 4u);
}

TEST_F(RenderInputsTest, ChannelsAndFormatChooseWhatTheWavHolds) {
    const fs::path all = dir / "all";
    ASSERT_EQ(modhost({"render", "--seconds", "1", "--seed", "2", "--quiet", "--out", all.string()}).exitCode, 0);
    const Wav full = readWav(all / "render.wav");
    ASSERT_EQ(full.info.channels, 18);
    const size_t frames = static_cast<size_t>(full.info.frames);

    struct Case {
        const char* format;
        int subtype;
        double tolerance; // half a step of the integer format, and a little
    };
    const Case cases[] = {{"float32", SF_FORMAT_FLOAT, 0.0},
                          {"int24", SF_FORMAT_PCM_24, 1.0 / (1 << 23)},
                          {"int16", SF_FORMAT_PCM_16, 1.0 / (1 << 15)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const fs::path out = dir / c.format;
        const Outcome run = modhost({"render", "--seconds", "1", "--seed", "2", "--quiet", "--channels",
                                     "Out3,Output,Position", "--format", c.format, "--out", out.string()});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        // The CSV and the picture do not depend on what the WAV holds.
        EXPECT_TRUE(readAll(out / "steps.csv") == readAll(all / "steps.csv"));
        EXPECT_TRUE(readAll(out / "timeline.svg") == readAll(all / "timeline.svg"));
        const Wav wav = readWav(out / "render.wav");
        ASSERT_EQ(wav.info.channels, 3);
        EXPECT_EQ(wav.info.format, SF_FORMAT_WAVEX | c.subtype); // three channels
        ASSERT_EQ(static_cast<size_t>(wav.info.frames), frames);
        // Out3 is channel 5 of the full render, Output 1 and Position 2.
        const int from[] = {4, 0, 1};
        for (size_t f = 0; f < frames; f += 97)
            for (int ch = 0; ch < 3; ++ch)
                ASSERT_NEAR(wav.samples[f * 3 + ch], full.samples[f * 18 + from[ch]], c.tolerance)
                    << "frame " << f << " channel " << ch;
    }
    for (const char* bad : {"Out3,Outpt", "Output,Output", "Out17"}) {
        SCOPED_TRACE(bad);
        const Outcome run = modhost({"render", "--channels", bad, "--out", (dir / "never").string()});
        EXPECT_NE(run.exitCode, 0);
        EXPECT_NE(run.err.find("--channels"), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(dir / "never"));
    }
    const Outcome run = modhost({"render", "--format", "int8", "--out", (dir / "never").string()});
    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE(run.err.find("--format"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir / "never"));
}

} // namespace
