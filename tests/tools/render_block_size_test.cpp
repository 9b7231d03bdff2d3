// A render at block size N shows what a host running at N gives. Where no
// level changes inside the block of a step, that is the same at every
// block size; a level that changes in the block of a step before the step
// reaches it only when the step's block starts after the change.
#include <gtest/gtest.h>

#include "run_program.h"

namespace {

using namespace modhost_test;

const int32_t kBlockSizes[] = {1, 7, 64, 1024, 4096};

class RenderBlockSizeTest : public ScratchTest {
protected:
    // render.wav and steps.csv of a render at `block`.
    std::pair<std::string, std::string> renderAt(const std::string& patch, int32_t block) {
        const fs::path out = dir / (fs::path(patch).stem().string() + "-" + std::to_string(block));
        std::vector<std::string> args = {"render",  "--block", std::to_string(block), "--seed", "9",
                                         "--quiet", "--out",   out.string()};
        if (!patch.empty()) args.insert(args.end(), {"--patch", patch});
        const Outcome run = modhost(args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return {readAll(out / "render.wav"), readAll(out / "steps.csv")};
    }
};

std::string patchFile(const std::string& name) { return (fs::path(MODHOST_PATCH_DIR) / name).string(); }

// Each row's clock, seconds, index and pin: which outputs changed when.
std::vector<std::string> changedPins(const std::string& csv) {
    std::vector<std::string> rows;
    for (const std::string& line : lines(csv)) {
        size_t at = 0;
        for (int comma = 0; comma < 4 && at != std::string::npos; ++comma) at = line.find(',', at + 1);
        rows.push_back(line.substr(0, at));
    }
    return rows;
}

TEST_F(RenderBlockSizeTest, EveryPatchRendersTheSameBytesAtEveryBlockSize) {
    std::vector<std::string> patches = {""}; // the built-in one
    for (const auto& e : fs::directory_iterator(MODHOST_PATCH_DIR))
        // A level that moves under "In1".."In16" or "StepOut" reaches a
        // step as it stood at the start of the step's block, so the LFO on
        // StepOut and the level changed just before a step differ between
        // block sizes, as they would in a host; the latter is the test below.
        if (e.path().extension() == ".json" && e.path().filename() != "level-just-before-a-step.json" &&
            e.path().filename() != "lfo-stepout.json")
            patches.push_back(e.path().string());
    std::sort(patches.begin(), patches.end());
    ASSERT_GE(patches.size(), 4u);
    for (const std::string& patch : patches) {
        SCOPED_TRACE(patch.empty() ? "the built-in patch" : patch);
        // In fixed-length-random.json a StepOut change falls on the sample of
        // a step, which reads it only in a block of its own: the values of
        // that step differ; the random steps, from the same seed, do not.
        const bool stepOutOnAStep = fs::path(patch).filename() == "fixed-length-random.json";
        const auto reference = renderAt(patch, 1024);
        ASSERT_FALSE(reference.first.empty());
        for (int32_t block : kBlockSizes) {
            SCOPED_TRACE(block);
            const auto files = renderAt(patch, block);
            if (stepOutOnAStep) {
                EXPECT_EQ(changedPins(files.second), changedPins(reference.second));
                continue;
            }
            EXPECT_TRUE(files.first == reference.first) << "render.wav differs";
            EXPECT_TRUE(files.second == reference.second) << "steps.csv differs";
        }
    }
}

// In2 goes from 1 V to 9 V at sample 5490; step 2 starts at the Clock edge
// at sample 5512. The step reads In2 at the start of its block.
TEST_F(RenderBlockSizeTest, ALevelChangeJustBeforeAStepReachesItOnlyInABlockOfItsOwn) {
    struct Case {
        int32_t block;
        const char* out2; // the value the step takes, in volts and as a note
    };
    // 9 V is above MIDI's highest note, so it has no note; 1 V is C5.
    const Case cases[] = {{1, "0.899999976,9,"},
                          {7, "0.899999976,9,"},
                          {64, "0.899999976,9,"},
                          {1024, "0.100000001,1,C5"},
                          {4096, "0.100000001,1,C5"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        const std::string csv = renderAt(patchFile("level-just-before-a-step.json"), c.block).second;
        EXPECT_NE(csv.find("\n5512,0.124989,12,Out2," + std::string(c.out2) + ",\n"), std::string::npos) << csv;
    }
}

} // namespace
