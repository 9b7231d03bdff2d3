// What README.md and docs/patches/inputs.md say a render gives, checked
// against renders of the same patches through the built program: every time,
// level, step, note and count they state. 120 BPM in sixteenths at 44.1 kHz
// is a Clock edge every 5512.5 samples, at floor(k x 5512.5).
#include <gtest/gtest.h>

#include <cmath>
#include <regex>

#include "read_midi.h"
#include "run_program.h"
#include "steps_csv.h"
#include "wav_files.h"

namespace {

using namespace modhost_test;

constexpr double kSixteenth = 5512.5; // 120 BPM

std::string docsPatch(const std::string& name) { return (fs::path(MODHOST_PATCH_DIR) / name).string(); }

class DocumentedRenderTest : public ScratchTest {
protected:
    // Renders `patch` (empty: the built-in one) into dir/name and answers
    // the rows of its steps.csv.
    std::vector<StepRow> render(const std::string& patch, const std::string& name, std::vector<std::string> more = {}) {
        std::vector<std::string> args = {"render", "--quiet", "--out", (dir / name).string()};
        if (!patch.empty()) args.insert(args.end(), {"--patch", patch});
        args.insert(args.end(), more.begin(), more.end());
        const Outcome run = modhost(args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return readStepRows(dir / name / "steps.csv");
    }

    std::string writePatch(const std::string& text) {
        const fs::path path = dir / ("patch" + std::to_string(patches_++) + ".json");
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

private:
    int patches_ = 0;
};

// The clocks of the step events: every one writes Output.
std::vector<int64_t> stepClocks(const std::vector<StepRow>& rows) {
    std::vector<int64_t> clocks;
    for (const StepRow& r : rowsOf(rows, "Output")) clocks.push_back(r.clock);
    return clocks;
}

// The last row of `pin` before `clock`, or one with an empty pin.
StepRow lastBefore(const std::vector<StepRow>& rows, const std::string& pin, int64_t clock) {
    StepRow last;
    for (const StepRow& r : rows)
        if (r.pin == pin && r.clock < clock) last = r;
    return last;
}

// The first row of `pin` after `clock`, or one with an empty pin.
StepRow firstAfter(const std::vector<StepRow>& rows, const std::string& pin, int64_t clock) {
    for (const StepRow& r : rows)
        if (r.pin == pin && r.clock > clock) return r;
    return {};
}

bool hasRow(const std::vector<StepRow>& rows, const std::string& pin, int64_t clock) {
    for (const StepRow& r : rows)
        if (r.pin == pin && r.clock == clock) return true;
    return false;
}

// The choice output Position: index 43, its label the step.
std::string positionLabelAt(const std::vector<StepRow>& rows, int64_t clock) {
    std::string label;
    for (const StepRow& r : rows)
        if (r.pin == "Position" && r.clock == clock && !r.label.empty()) label = r.label;
    return label;
}

// "A minor-pentatonic line ... with steps 4, 8, 12 and 16 held longer": in
// the first pass of the pattern, before the Reset, each step lasts its
// Length1..Length16 in Clock edges.
TEST_F(DocumentedRenderTest, TheDefaultPatchHoldsSteps4_8_12And16Longer) {
    const std::vector<StepRow> rows = render("", "default");
    const std::vector<int64_t> steps = stepClocks(rows);
    ASSERT_GT(steps.size(), 17u);
    const int clocks[16] = {1, 1, 1, 2, 1, 1, 1, 4, 1, 1, 1, 2, 1, 1, 1, 3};
    for (int k = 0; k < 16; ++k) {
        SCOPED_TRACE("step " + std::to_string(k + 1));
        EXPECT_EQ(stepLitAt(rows, steps[k]), k + 1);
        EXPECT_EQ(std::lround(static_cast<double>(steps[k + 1] - steps[k]) / kSixteenth), clocks[k]);
    }
}

// "The Reset at 3.4 s makes the step event at 3.5 s play step 1 again, but
// while that restart step plays, both Position outputs still show the step
// before the Reset (step 4: 0.3 and "4"); they catch up at the step after
// (3.75 s, step 2). ... Out4 stays lit beside Out1 until step 4 comes round
// again."
TEST_F(DocumentedRenderTest, TheDefaultPatchsResetRestartsAtTheNextStepWithPositionLagging) {
    const std::vector<StepRow> rows = render("", "default");
    const int64_t reset = 149940, restart = 154350, after = 165375; // 3.4 s, 3.5 s, 3.75 s
    EXPECT_EQ(firstAfter(rows, "Output", reset).clock, restart);
    EXPECT_EQ(stepLitAt(rows, restart), 1);
    EXPECT_FALSE(hasRow(rows, "Position", restart));
    const StepRow position = lastBefore(rows, "Position", restart);
    EXPECT_EQ(position.label, "4");
    std::string audioPosition;
    for (const StepRow& r : rows)
        if (r.pin == "Position" && r.label.empty() && r.clock < restart) audioPosition = r.volts;
    EXPECT_EQ(audioPosition, "3") << "0.3 is 3 V";
    EXPECT_EQ(firstAfter(rows, "Output", restart).clock, after);
    EXPECT_EQ(stepLitAt(rows, after), 2);
    EXPECT_EQ(positionLabelAt(rows, after), "2");
    // Out4 was lit before the Reset, and its next row is step 4 lit again.
    EXPECT_NE(lastBefore(rows, "Out4", restart).value, 0.0);
    const StepRow out4 = firstAfter(rows, "Out4", restart);
    EXPECT_NE(out4.value, 0.0);
    EXPECT_EQ(stepLitAt(rows, out4.clock), 4);
}

// "A Manual pos jump lights the chosen step at once and clears the step
// that was due next, not the one playing (Out12 stays lit at 5.6 s); the
// chosen step then plays once more at the next step."
TEST_F(DocumentedRenderTest, TheDefaultPatchsManualPosJumpLightsStep9AtOnce) {
    const std::vector<StepRow> rows = render("", "default");
    const int64_t jump = 246960; // 5.6 s
    EXPECT_EQ(stepLitAt(rows, jump), 9);
    EXPECT_EQ(positionLabelAt(rows, jump), "9");
    ASSERT_TRUE(hasRow(rows, "Out13", jump)) << "step 13 was due next";
    EXPECT_EQ(lastBefore(rows, "Out13", jump + 1).value, 0.0);
    EXPECT_FALSE(hasRow(rows, "Out12", jump));
    EXPECT_NE(lastBefore(rows, "Out12", jump).value, 0.0) << "step 12 was playing";
    const int64_t next = firstAfter(rows, "Output", jump).clock;
    EXPECT_EQ(next, static_cast<int64_t>(std::floor(45 * kSixteenth)));
    EXPECT_EQ(stepLitAt(rows, next), 9);
    EXPECT_EQ(positionLabelAt(rows, next), "9");
}

// "In docs/patches/manual-pos-beyond-length.json (Length 8) Manual pos 12
// plays step 8; the timeline labels the jump "Manual pos 12 → step 8"."
TEST_F(DocumentedRenderTest, AManualPosBeyondLengthLandsOnTheLastStep) {
    const std::vector<StepRow> rows = render(docsPatch("manual-pos-beyond-length.json"), "beyond");
    EXPECT_EQ(stepLitAt(rows, 70560), 8); // 1.6 s
    EXPECT_EQ(positionLabelAt(rows, 70560), "8");
    EXPECT_NE(readAll(dir / "beyond" / "timeline.svg").find("Manual pos 12 \u2192 step 8<"), std::string::npos);
}

// fixed-length-random.json, in Random order: at 2.5 s, on the sample of a
// Clock edge (132 BPM in sixteenths: 22 x 5011.36 = 110250), one event sets
// In5 to 9.5 V, Step mode to StepOut->Out and StepOut to 3 V; Level Adj is
// 8 V. Random order draws other steps for other seeds: the checks hold for any.
TEST_F(DocumentedRenderTest, StepOutModeCarriesStepOutUnscaledAndOutputTheScaledInput) {
    const int64_t change = 110250;
    const double scaled5 = static_cast<double>(0.95f * 0.8f); // In5 x Level Adj: 7.6 V
    bool step5Played = false;
    // A run in which step 5 plays after the change, within a few runs (a
    // run misses it about once in fourteen).
    for (int run = 0; run < 8 && !step5Played; ++run) {
        for (const char* block : {"1024", "1"}) {
            SCOPED_TRACE(std::string("--block ") + block);
            const std::vector<StepRow> rows =
                render(docsPatch("fixed-length-random.json"), "random" + std::to_string(run) + "-" + block,
                       {"--block", block, "--seed", std::to_string(run)});
            ASSERT_TRUE(hasRow(rows, "Output", change)) << "a step falls on the change";
            for (const StepRow& out : rowsOf(rows, "Output")) {
                if (out.clock < change) continue;
                const int step = stepLitAt(rows, out.clock);
                ASSERT_NE(step, 0) << out.clock;
                double lit = 0.0;
                for (const StepRow& r : rows)
                    if (r.clock == out.clock && r.pin == "Out" + std::to_string(step)) lit = r.value;
                SCOPED_TRACE("step " + std::to_string(step) + " at " + std::to_string(out.clock));
                // The step on the change reads StepOut and In5 at the first
                // sample of its block: at --block 1 that is the sample of the
                // change, at 1024 (110250 = 107 x 1024 + 682) before it.
                const bool before = out.clock == change && std::string(block) == "1024";
                EXPECT_NEAR(lit, before ? 0.5 : 0.3, 1e-7);
                EXPECT_NEAR(out.value, step == 5 && !before ? scaled5 : 0.4, 1e-7);
                if (step == 5 && out.clock > change) step5Played = true;
            }
        }
    }
    EXPECT_TRUE(step5Played) << "step 5 never played after the change in eight runs";
}

// "Random order follows the seed ... two renders of
// docs/patches/fixed-length-random.json with the same --seed play the same
// steps, and with another seed other steps at the same times; without one a
// render draws its own".
TEST_F(DocumentedRenderTest, RandomOrderPlaysTheSameStepsForTheSameSeedAndOthersForAnother) {
    const std::vector<StepRow> a = render(docsPatch("fixed-length-random.json"), "a", {"--seed", "1"});
    const std::vector<StepRow> again = render(docsPatch("fixed-length-random.json"), "again", {"--seed", "1"});
    const std::vector<StepRow> other = render(docsPatch("fixed-length-random.json"), "other", {"--seed", "2"});
    const std::vector<StepRow> drawn = render(docsPatch("fixed-length-random.json"), "drawn");
    EXPECT_TRUE(readAll(dir / "a" / "steps.csv") == readAll(dir / "again" / "steps.csv"));
    EXPECT_TRUE(readAll(dir / "a" / "render.wav") == readAll(dir / "again" / "render.wav"));
    ASSERT_EQ(stepClocks(a), stepClocks(other));
    ASSERT_EQ(stepClocks(a), stepClocks(drawn));
    std::vector<int> stepsA, stepsOther, stepsDrawn;
    for (const int64_t c : stepClocks(a)) {
        stepsA.push_back(stepLitAt(a, c));
        stepsOther.push_back(stepLitAt(other, c));
        stepsDrawn.push_back(stepLitAt(drawn, c));
    }
    ASSERT_GT(stepsA.size(), 40u);
    EXPECT_NE(stepsA, stepsOther);
    // A seed drawn afresh is 1 once in four billion runs.
    EXPECT_NE(stepsA, stepsDrawn);
}

// A patch may name its seed; the command line's wins.
TEST_F(DocumentedRenderTest, APatchNamesItsSeedAndTheCommandLineWins) {
    std::string text = readAll(docsPatch("fixed-length-random.json"));
    text.insert(text.find('{') + 1, "\n  \"seed\": 2,");
    const std::string seeded = writePatch(text);
    render(docsPatch("fixed-length-random.json"), "two", {"--seed", "2"});
    render(docsPatch("fixed-length-random.json"), "three", {"--seed", "3"});
    render(seeded, "patch");
    render(seeded, "given", {"--seed", "3"});
    EXPECT_TRUE(readAll(dir / "patch" / "steps.csv") == readAll(dir / "two" / "steps.csv"));
    EXPECT_TRUE(readAll(dir / "given" / "steps.csv") == readAll(dir / "three" / "steps.csv"));
    EXPECT_FALSE(readAll(dir / "two" / "steps.csv") == readAll(dir / "three" / "steps.csv"));
}

// "docs/patches/wav-clock.json plays its Clock from docs/patches/clock.wav
// ..., a played clock that speeds up from 100 to 140 BPM and ends at 4 s,
// with a Reset from a gate list at 2 s ... once the file ends it holds its
// last sample, the host tells the module its Clock is still, and the module
// sleeps. out/wav-clock/steps.mid holds the 32 notes, C5, D#5, G5, ..., each
// from its step's sample to the next." inputs.md: "wav-clock.json renders a
// second past the end of its file: the Clock stops with it."
TEST_F(DocumentedRenderTest, TheWavClockPatchSpeedsUpRestartsAt2SecondsAndSleepsAfterTheFile) {
    const std::vector<StepRow> rows = render(docsPatch("wav-clock.json"), "wav-clock", {"--midi"});
    const std::vector<StepRow> output = rowsOf(rows, "Output");
    ASSERT_EQ(output.size(), 32u);
    EXPECT_EQ(output[0].note, "C5");
    EXPECT_EQ(output[1].note, "D#5");
    EXPECT_EQ(output[2].note, "G5");
    // A sixteenth at 100 BPM is 6615 samples, at 140 BPM 4725.
    EXPECT_NEAR(static_cast<double>(output[1].clock - output[0].clock), 6615.0, 6615.0 * 0.02);
    EXPECT_NEAR(static_cast<double>(output[31].clock - output[30].clock), 4725.0, 4725.0 * 0.02);
    for (size_t i = 2; i < output.size(); ++i)
        EXPECT_LE(output[i].clock - output[i - 1].clock, output[i - 1].clock - output[i - 2].clock + 1) << i;
    EXPECT_LT(output.back().clock, 4 * 44100);
    EXPECT_EQ(stepLitAt(rows, firstAfter(rows, "Output", 2 * 44100).clock), 1) << "restarted by the Reset at 2 s";
    EXPECT_NE(stepLitAt(rows, lastBefore(rows, "Output", 2 * 44100).clock), 8) << "not a wrap of the pattern";
    const std::string svg = readAll(dir / "wav-clock" / "timeline.svg");
    EXPECT_NE(svg.find("Clock stops"), std::string::npos);
    std::smatch asleep;
    ASSERT_TRUE(std::regex_search(svg, asleep, std::regex(R"(asleep ([0-9.]+) s to 5 s)"))) << "asleep to the end";
    EXPECT_GE(std::stod(asleep[1]), 4.0);
    EXPECT_LT(std::stod(asleep[1]), 4.1);
#if defined(PELORIN_READ_MIDI)
    const nlohmann::json midi = readMidi(dir / "wav-clock" / "steps.mid", dir);
    ASSERT_EQ(midi["notes"].size(), 32u);
    const int keys[] = {72, 75, 79}; // C5, D#5, G5
    for (size_t i = 0; i < 32; ++i) {
        if (i < 3) {
            EXPECT_EQ(midi["notes"][i]["key"], keys[i]);
        }
        EXPECT_EQ(midi["notes"][i]["on_tick"].get<int64_t>(), output[i].clock) << i;
        EXPECT_EQ(midi["notes"][i]["off_tick"].get<int64_t>(), i + 1 < 32 ? output[i + 1].clock : 5 * 44100) << i;
    }
#endif
}

// "docs/patches/lfo-stepout.json gives each step the LFO's level at the
// start of its block, so it differs between block sizes": a sine of 0.25 Hz
// from 0 to 2 V, 1 V + sin, in StepOut->Out mode; a step every 11025 samples.
TEST_F(DocumentedRenderTest, TheLfoOnStepOutReachesEachStepAtTheStartOfItsBlock) {
    std::string files[2];
    int i = 0;
    for (const int64_t block : {1, 1024}) {
        SCOPED_TRACE(block);
        const std::string name = "lfo" + std::to_string(block);
        const std::vector<StepRow> rows =
            render(docsPatch("lfo-stepout.json"), name, {"--block", std::to_string(block)});
        const std::vector<int64_t> steps = stepClocks(rows);
        ASSERT_EQ(steps.size(), 32u);
        size_t lit = 0;
        for (const StepRow& r : rows) {
            if (!isStepOutput(r.pin) || r.value == 0.0) continue;
            const int64_t start = r.clock / block * block;
            const double volts = 1.0 + std::sin(6.283185307179586 * 0.25 * static_cast<double>(start) / 44100.0);
            EXPECT_NEAR(r.value, volts / 10.0, 1e-5) << r.pin << " at " << r.clock;
            ++lit;
        }
        EXPECT_GE(lit, 30u);
        files[i++] = readAll(dir / name / "steps.csv");
    }
    EXPECT_NE(files[0], files[1]);
}

// inputs.md: Level Adj "is read at the sample of each step": ramp-level-adj
// fades in over 3 s, holds 10 V to 5 s and falls back to 2.5 V at 8 s; each
// step's Output is its input times the ramp at its own sample, at any block.
TEST_F(DocumentedRenderTest, TheRampOnLevelAdjScalesEachStepAtItsOwnSample) {
    const double in[8] = {1.0, 2.0, 3.0, 4.0, 5.0, 4.0, 3.0, 2.0};
    auto ramp = [](double t) {
        if (t < 3.0) return t / 3.0 * 10.0;
        if (t < 5.0) return 10.0;
        return 10.0 - (t - 5.0) / 3.0 * 7.5;
    };
    for (const char* block : {"1", "4096"}) {
        SCOPED_TRACE(block);
        const std::vector<StepRow> rows =
            render(docsPatch("ramp-level-adj.json"), std::string("ramp") + block, {"--block", block});
        const std::vector<StepRow> output = rowsOf(rows, "Output");
        ASSERT_EQ(output.size(), 32u);
        for (size_t k = 0; k < output.size(); ++k) {
            const double t = static_cast<double>(output[k].clock) / 44100.0;
            EXPECT_NEAR(output[k].value, in[k % 8] / 10.0 * ramp(t) / 10.0, 1e-6) << "step at " << output[k].clock;
        }
    }
}

// inputs.md: swung-clock.json is "a swung, slightly loose sixteenth-note
// Clock": at 96 BPM a sixteenth is 6890.625 samples; swing 0.62 puts every
// second pulse (2 x 0.62 - 1) x P late, and jitter 1.5 ms (66 samples)
// moves every one a little.
TEST_F(DocumentedRenderTest, TheSwungClockPatchStepsOnTheSwungGridWithinItsJitter) {
    const double period = 44100.0 * 60.0 / (96.0 * 4.0);
    const std::vector<int64_t> steps = stepClocks(render(docsPatch("swung-clock.json"), "swung"));
    ASSERT_EQ(steps.size(), 51u); // 8 s of 6.4 sixteenths a second
    int offGrid = 0;
    for (size_t k = 0; k < steps.size(); ++k) {
        const double grid = static_cast<double>(k) * period + (k % 2 == 1 ? 0.24 * period : 0.0);
        const double late = static_cast<double>(steps[k]) - grid;
        EXPECT_LE(std::fabs(late), 1.5 * 44.1 + 1.0) << "pulse " << k;
        offGrid += std::fabs(late) > 2.0 ? 1 : 0;
    }
    EXPECT_GT(offGrid, static_cast<int>(steps.size()) / 2) << "the jitter moves most pulses";
}

// README, "What the module does": Position "step 1 is 0.0, each step adds
// 0.1, step 16 is 1.5"; Divider "1/2" to "1/8" wait 2 to 8 clocks, "2" to
// "8" jump ahead 2 to 8 steps on every clock; "1/2" with a step length of
// "2" lasts 3 clocks; LengthMode "Fixed" sends the pattern back to step 1
// every Length clocks, whatever the step lengths.
TEST_F(DocumentedRenderTest, DividerStepLengthsAndFixedLengthCountClocksAsDescribed) {
    struct Case {
        const char* choices;
        std::vector<int> steps;  // the steps lit at the step events, in order
        std::vector<int> clocks; // the Clock edges of each step event
    };
    const Case cases[] = {
        {R"("Divider": "1")",
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 1},
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
        // The first step event comes at the Divider's count of edges after
        // the change, which the host sends after Open.
        {R"("Divider": "1/2")", {1, 2, 3, 4}, {1, 3, 5, 7}},
        {R"("Divider": "1/8")", {1, 2}, {7, 15}},
        {R"("Divider": "1/2", "Length2": "2")", {1, 2, 3, 4}, {1, 3, 6, 8}},
        {R"("Divider": "3")", {1, 4, 7, 10, 13, 16, 3, 6}, {0, 1, 2, 3, 4, 5, 6, 7}},
        {R"("Divider": "8")", {1, 9, 1, 9}, {0, 1, 2, 3}},
        {R"("Length": "4", "LengthMode": "Fixed", "Length2": "3")", {1, 2, 1, 2, 1, 2}, {0, 1, 4, 5, 8, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choices);
        const std::string patch = writePatch(
            std::string(R"({"seconds": 2.5, "tempo": 120, "clockDivision": "1/16", "choices": {)") + c.choices + "}}");
        const std::vector<StepRow> rows = render(patch, "divider");
        const std::vector<int64_t> steps = stepClocks(rows);
        ASSERT_GE(steps.size(), c.steps.size());
        for (size_t k = 0; k < c.steps.size(); ++k) {
            EXPECT_EQ(stepLitAt(rows, steps[k]), c.steps[k]) << "step event " << k;
            EXPECT_EQ(steps[k], static_cast<int64_t>(std::floor(c.clocks[k] * kSixteenth))) << "step event " << k;
        }
    }
    // Position, step by step: 0.1 for each step after the first, 1.5 for step 16.
    const std::string patch = writePatch(R"({"seconds": 2.5, "tempo": 120, "clockDivision": "1/16"})");
    const std::vector<StepRow> rows = render(patch, "position");
    for (const StepRow& r : rowsOf(rows, "Position")) {
        if (!r.label.empty()) continue;
        const int step = stepLitAt(rows, r.clock);
        EXPECT_EQ(static_cast<float>(r.value), static_cast<float>(step - 1) * 0.1f) << "step " << step;
        if (step == 16) {
            EXPECT_EQ(r.volts, "15");
        }
    }
}

// inputs.md, the forms on a level input, read at the sample of each step
// through Level Adj: a ramp holds its first level before its first point and
// its last after its last, and two points at one time make a jump; the sine
// and the triangle start at their middle level rising, the square at its
// maximum for the first half of each cycle; a 16-bit file at a quarter of
// full scale is 2.5 V. Steps every 0.25 s (120 BPM in eighths), every input
// at its default 5 V, so Output is half of Level Adj.
TEST_F(DocumentedRenderTest, EachFormOnLevelAdjGivesTheLevelInputsMdDescribes) {
    writeWav(dir / "quarter.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, std::vector<float>(44100, 0.25f));
    struct Case {
        const char* form;
        double output[4]; // volts at 0, 0.25, 0.5 and 0.75 s
    };
    const Case cases[] = {
        {R"({"ramp": [[0.25, 2], [0.5, 2], [0.5, 8]]})", {1.0, 1.0, 4.0, 4.0}},
        {R"({"lfo": {"shape": "sine", "hz": 1, "min": 0, "max": 10}})", {2.5, 5.0, 2.5, 0.0}},
        {R"({"lfo": {"shape": "triangle", "hz": 1, "min": 0, "max": 10}})", {2.5, 5.0, 2.5, 0.0}},
        {R"({"lfo": {"shape": "square", "hz": 1, "min": 0, "max": 10}})", {5.0, 5.0, 0.0, 0.0}},
        {R"({"file": "quarter.wav"})", {1.25, 1.25, 1.25, 1.25}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form);
        const std::string patch = writePatch(std::string(R"({"seconds": 1, "tempo": 120, "clockDivision": "1/8", )") +
                                             R"("levels": {"Level Adj": )" + c.form + "}}");
        const std::vector<StepRow> output = rowsOf(render(patch, "form"), "Output");
        ASSERT_EQ(output.size(), 4u);
        for (size_t k = 0; k < 4; ++k) {
            EXPECT_EQ(output[k].clock, static_cast<int64_t>(k) * 11025);
            EXPECT_NEAR(output[k].value * 10.0, c.output[k], 1e-4) << "at " << output[k].clock;
        }
    }
}

// inputs.md, gate lists: each gate is high from the sample nearest its start,
// at least one sample; gates that touch are one gate and one rising edge;
// once the list has ended the Clock is still and the module sleeps. And a
// jitter however large never lets a pulse overtake the one before it: each
// rise comes at least two samples after the previous one.
TEST_F(DocumentedRenderTest, GatesThatTouchAreOneEdgeAndJitterKeepsThePulsesInOrder) {
    const std::string gates = writePatch(R"({"seconds": 2, "choices": {"Divider": "1"},
        "levels": {"Clock": {"gates": [[0.1, 0.2], [0.2, 0.3], [0.4, 0.4], [0.5, 0.6]]}}})");
    EXPECT_EQ(stepClocks(render(gates, "gates")), (std::vector<int64_t>{4410, 17640, 22050}));
    std::smatch asleep;
    const std::string svg = readAll(dir / "gates" / "timeline.svg");
    ASSERT_TRUE(std::regex_search(svg, asleep, std::regex(R"(asleep ([0-9.]+) s to 2 s)"))) << "asleep to the end";
    EXPECT_GE(std::stod(asleep[1]), 0.6);
    EXPECT_LT(std::stod(asleep[1]), 0.7);

    // 999 BPM in 32nds: a pulse every 331 samples, moved by up to 44100.
    const std::string loose = writePatch(R"({"seconds": 1, "tempo": 999, "clockDivision": "1/32",
        "choices": {"Divider": "1"}, "levels": {"Clock": {"jitter": 1000, "seed": 3}}})");
    const std::vector<int64_t> steps = stepClocks(render(loose, "loose"));
    ASSERT_GT(steps.size(), 20u);
    int64_t closest = INT64_MAX;
    for (size_t k = 1; k < steps.size(); ++k) closest = std::min(closest, steps[k] - steps[k - 1]);
    EXPECT_EQ(closest, 2) << "pulses that would overtake come two samples after the one before";
}

// README: "integer samples are clipped at full scale": Position reaches 1.5
// (15 V) at step 16, which int16 holds as its largest sample.
TEST_F(DocumentedRenderTest, IntegerSamplesAreClippedAtFullScale) {
    for (const char* format : {"float32", "int16"}) {
        SCOPED_TRACE(format);
        const std::string name = std::string("clip-") + format;
        const std::vector<StepRow> rows =
            render("", name, {"--seconds", "3", "--channels", "Position", "--format", format});
        int64_t step16 = -1;
        for (const StepRow& r : rowsOf(rows, "Position"))
            if (r.label == "16") step16 = r.clock;
        ASSERT_GE(step16, 0);
        const Wav wav = readWav(dir / name / "render.wav");
        ASSERT_GT(wav.samples.size(), static_cast<size_t>(step16));
        EXPECT_EQ(wav.samples[static_cast<size_t>(step16)],
                  std::string(format) == "int16" ? 32767.0f / 32768.0f : 1.5f);
    }
}

// README, the MIDI file: "where a quarter note is a whole number of samples
// (at most 32767, as at 120 BPM and 44.1 kHz) one tick is one sample, else
// there are 960 to a quarter and each time is rounded to the nearest tick
// from its own sample". At 93 BPM a quarter is 645161 us: tick =
// round(sample x 960e6 / (44100 x 645161)); at 1 BPM it is 2646000 samples.
TEST_F(DocumentedRenderTest, MidiTicksAreSamplesWhereAQuarterIsAWholeNumberOfThemElse960) {
#if !defined(PELORIN_READ_MIDI)
    GTEST_SKIP() << "mido reads the files on the Linux side";
#else
    struct Case {
        double tempo;
        int ticksPerQuarter;
        double samplesPerTick; // 0: one tick per sample
    };
    const Case cases[] = {{120, 22050, 0.0}, {93, 960, 44100.0 * 0.645161 / 960.0}, {1, 960, 2646000.0 / 960.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tempo);
        const std::string patch =
            writePatch(R"({"seconds": 4, "clockDivision": "1/32", "tempo": )" + std::to_string(c.tempo) +
                       R"(, "choices": {"Length": "4"}, "levels": {"In1": 1, "In2": 1.25, "In3": 1.5, "In4": 1.75}})");
        const std::string name = "midi" + std::to_string(static_cast<int>(c.tempo));
        const std::vector<int64_t> steps = stepClocks(render(patch, name, {"--midi"}));
        const nlohmann::json midi = readMidi(dir / name / "steps.mid", dir);
        EXPECT_EQ(midi["ticks_per_beat"], c.ticksPerQuarter);
        ASSERT_EQ(midi["notes"].size(), steps.size());
        for (size_t i = 0; i < steps.size(); ++i) {
            const double samples = static_cast<double>(steps[i]);
            const int64_t tick = c.samplesPerTick == 0.0 ? steps[i] : std::llround(samples / c.samplesPerTick);
            EXPECT_EQ(midi["notes"][i]["on_tick"].get<int64_t>(), tick) << "step at " << steps[i];
        }
    }
#endif
}

} // namespace
