// A sound file on an input, through the built program, where the file is
// not what it seemed: cut short while the render runs, or damaged past the
// part the render plays. A render reads a file only as far as it plays it,
// and a file that stops reading as it did names itself and leaves the old
// files as they were.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <sndfile.h>
#include <thread>

#include "run_program.h"
#include "wav_files.h"

namespace {

using namespace modhost_test;

// A 1 kHz mono file: a pulse of 10 samples every 125 (an 8 Hz clock).
std::vector<float> clockSamples(int64_t frames) {
    std::vector<float> samples(static_cast<size_t>(frames));
    for (int64_t i = 0; i < frames; ++i) samples[static_cast<size_t>(i)] = i % 125 < 10 ? 0.5f : 0.0f;
    return samples;
}

class RenderFileInputTest : public ScratchTest {
protected:
    fs::path writePatch(const std::string& file, double seconds) {
        const fs::path path = dir / ("patch-" + std::to_string(patches++) + ".json");
        std::ofstream(path, std::ios::binary)
            << R"({"seconds": )" << seconds << R"(, "levels": {"Clock": {"file": ")" << file << R"(", "channel": 1}}})";
        return path;
    }

    std::vector<std::string> renderArgs(const fs::path& patch, const std::string& out) {
        return {"render",     "--patch",         patch.string(), "--sample-rate", "1000",
                "--channels", "Output,Position", "--quiet",      "--out",         (dir / out).string()};
    }

    // The files of a set, by name.
    std::map<std::string, std::string> setIn(const std::string& out) {
        std::map<std::string, std::string> files;
        for (const auto& e : fs::directory_iterator(dir / out)) files[e.path().filename().string()] = readAll(e.path());
        return files;
    }

    int patches = 0;
};

// The file is cut to a few frames once the render has begun writing: the
// render ends with exit 2, naming the patch key, the file and the frame it
// could not read, and the set in the directory is the old one, whole.
TEST_F(RenderFileInputTest, AFileCutShortWhileTheRenderRunsEndsItAndKeepsTheOldSet) {
    const fs::path sound = dir / "long.wav";
    writeWav(sound, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1000, 1, clockSamples(3600 * 1000));
    const fs::path patch = writePatch("long.wav", 3600);
    const fs::path shortPatch = writePatch("long.wav", 2);
    ASSERT_EQ(modhost(renderArgs(shortPatch, "out")).exitCode, 0);
    const std::map<std::string, std::string> old = setIn("out");

    // Blocks of 16 samples keep the hour-long render busy for seconds.
    std::vector<std::string> args = renderArgs(patch, "out");
    args.insert(args.end(), {"--block", "16"});
    Outcome run;
    std::thread render([&] { run = runModhost(args, dir); });
    const auto writing = [&] {
        for (const auto& e : fs::directory_iterator(dir / "out")) {
            const std::string name = e.path().filename().string();
            if (name.rfind(".render.wav.", 0) == 0 && fs::file_size(e.path()) > 0) return true;
        }
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!writing() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    fs::resize_file(sound, 44 + 2 * 100); // the header and 100 frames
    render.join();

    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_NE(run.err.find(R"(key "levels.Clock.file": ')" + sound.string() + "' cannot be read on from frame "),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("it is shorter now; the first time through it went on to frame 3600000"), std::string::npos)
        << run.err;
    EXPECT_EQ(setIn("out"), old) << "the old set, and nothing beside it";
}

// A FLAC file of 40 s whose second half is gone, while its header still
// counts 40000 frames: a render that ends before the damage plays what is
// there, the same as from the whole file; one that reaches it is refused
// as damaged before it writes anything.
TEST_F(RenderFileInputTest, AFileIsReadOnlyAsFarAsTheRenderPlaysIt) {
    if (!soundFormatBuiltIn(SF_FORMAT_FLAC | SF_FORMAT_PCM_16))
        GTEST_SKIP() << "this build's libsndfile reads no FLAC, and the headers of the formats it reads (WAV, "
                        "AIFF) count no more frames than the file holds once libsndfile has opened them";
    writeWav(dir / "whole.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1000, 1, clockSamples(40000));
    fs::copy_file(dir / "whole.flac", dir / "cut.flac");
    fs::resize_file(dir / "cut.flac", fs::file_size(dir / "whole.flac") / 2);

    ASSERT_EQ(modhost(renderArgs(writePatch("whole.flac", 1), "whole")).exitCode, 0);
    const Outcome played = modhost(renderArgs(writePatch("cut.flac", 1), "cut"));
    EXPECT_EQ(played.exitCode, 0) << played.err;
    for (const char* name : {"render.wav", "steps.csv"})
        EXPECT_TRUE(readAll(dir / "whole" / name) == readAll(dir / "cut" / name)) << name;

    const Outcome refused = modhost(renderArgs(writePatch("cut.flac", 30), "never"));
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find(R"(key "levels.Clock.file": ')" + (dir / "cut.flac").string() +
                               "' is damaged: its header gives 40000 frames and it holds "),
              std::string::npos)
        << refused.err;
    EXPECT_FALSE(fs::exists(dir / "never"));
}

} // namespace
