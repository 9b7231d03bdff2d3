// A sound file on an input, through the built program, where the file is
// not what it seemed: cut short or changed while the render runs, cut short
// before it, holding samples that are no voltage, or no file at all (a
// pipe). Each names itself and leaves the old files as they were.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <sndfile.h>
#include <thread>
#if !defined(_WIN32)
#include <sys/stat.h>
#endif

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

// A file whose header counts more than it holds, in every container this
// build's libsndfile writes with a count of its frames or bytes in it (not
// IRCAM, PAF, PVF or Ogg, which count none) at the test's rate (not WVE
// or XI, of fixed rates): refused
// before anything is written, whatever part of it the render plays (the
// first second of 40), and the whole file renders. Each container is cut at
// seeded random places within its samples, so that the rule is held
// wherever the cut falls.
TEST_F(RenderFileInputTest, AFileCutShortIsRefusedWhateverPartOfItTheRenderPlays) {
    struct Case {
        const char* name;
        int format;
        const char* says; // in the message
    };
    const Case cases[] = {
        {"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "' is damaged: "},
        {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, "' is damaged: "},
        {"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, "' is damaged: "},
        {"w64", SF_FORMAT_W64 | SF_FORMAT_PCM_24, "' is damaged: "},
        {"au", SF_FORMAT_AU | SF_FORMAT_PCM_16, "' is damaged: "},
        {"rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, "' is damaged: "},
        {"caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, "' "}, // libsndfile refuses it itself
        {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, "' is damaged: "},
        {"mat4", SF_FORMAT_MAT4 | SF_FORMAT_PCM_16, "' is damaged: "},
        {"mat5", SF_FORMAT_MAT5 | SF_FORMAT_PCM_16, "' is damaged: "},
        {"voc", SF_FORMAT_VOC | SF_FORMAT_PCM_16, "' is damaged: "},
        {"svx", SF_FORMAT_SVX | SF_FORMAT_PCM_16, "' is damaged: "},
        {"nist", SF_FORMAT_NIST | SF_FORMAT_PCM_16, "' is damaged: "},
        {"htk", SF_FORMAT_HTK | SF_FORMAT_PCM_16, "' "},
        {"avr", SF_FORMAT_AVR | SF_FORMAT_PCM_16, "' is damaged: "},
        {"mpc2k", SF_FORMAT_MPC2K | SF_FORMAT_PCM_16, "' is damaged: "},
    };
    std::mt19937 random(2026);
    for (const Case& c : cases) {
        if (!soundFormatBuiltIn(c.format)) {
            ADD_FAILURE() << "this build's libsndfile does not write " << c.name;
            continue;
        }
        const std::string whole = std::string("whole.") + c.name;
        writeWav(dir / whole, c.format, 1000, 1, clockSamples(40000));
        EXPECT_EQ(modhost(renderArgs(writePatch(whole, 1), "whole")).exitCode, 0) << whole;
        const auto size = static_cast<uint64_t>(fs::file_size(dir / whole));
        for (int k = 0; k < 3; ++k) {
            const uint64_t cut = size / 4 + random() % (size / 2);
            const std::string name = "cut-" + std::to_string(cut) + "." + c.name;
            fs::copy_file(dir / whole, dir / name);
            fs::resize_file(dir / name, cut);
            const Outcome refused = modhost(renderArgs(writePatch(name, 1), "never-" + name));
            EXPECT_EQ(refused.exitCode, 2) << name;
            EXPECT_NE(refused.err.find(R"(key "levels.Clock.file": ')" + (dir / name).string() + c.says),
                      std::string::npos)
                << name << ": " << refused.err;
            EXPECT_FALSE(fs::exists(dir / ("never-" + name))) << name;
        }
    }
}

// Float samples that are no voltage: a NaN or an infinity in the channel
// played is refused before anything is written, naming its frame and
// channel; the same in a channel the patch does not play is no fault.
TEST_F(RenderFileInputTest, ANaNOrAnInfinityInThePlayedChannelIsRefusedByFrameAndChannel) {
    struct Case {
        float value;
        const char* says;
    };
    const Case cases[] = {{std::nanf(""), "a NaN"},
                          {std::numeric_limits<float>::infinity(), "an infinite sample"},
                          {-std::numeric_limits<float>::infinity(), "an infinite sample"}};
    int n = 0;
    for (const Case& c : cases) {
        std::vector<float> frames(2 * 2000, 0.0f); // two channels
        frames[2 * 700 + 1] = c.value;             // frame 700, channel 2
        const std::string name = "bad-" + std::to_string(n++) + ".wav";
        writeWav(dir / name, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1000, 2, frames);
        const fs::path patch = dir / (name + ".json");
        for (const int channel : {1, 2}) {
            std::ofstream(patch, std::ios::binary | std::ios::trunc)
                << R"({"seconds": 1, "levels": {"In1": {"file": ")" << name << R"(", "channel": )" << channel << "}}}";
            const Outcome run = modhost(renderArgs(patch, "out-" + name + std::to_string(channel)));
            if (channel == 1) {
                EXPECT_EQ(run.exitCode, 0) << run.err;
                continue;
            }
            EXPECT_EQ(run.exitCode, 2) << name;
            EXPECT_NE(run.err.find(std::string("' holds ") + c.says + " at frame 700 of channel 2; allowed: finite"),
                      std::string::npos)
                << run.err;
            EXPECT_FALSE(fs::exists(dir / ("out-" + name + "2")));
        }
    }
}

#if !defined(_WIN32)
// A pipe on the input is refused by its type at once: opening it to read
// would wait for a writer that never comes.
TEST_F(RenderFileInputTest, APipeIsRefusedByItsTypeWithoutWaitingForAWriter) {
    ASSERT_EQ(mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
    const Outcome run = modhost(renderArgs(writePatch("pipe.wav", 1), "out"));
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("pipe.wav' is a pipe (FIFO); allowed: a sound file on disk"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(dir / "out"));
}
#endif

// The file is changed while the render reads it, in a way the reading does
// not see (its modification time moves, its samples stay): the check at the
// end finds it, and the render ends as failed, with the old set kept.
TEST_F(RenderFileInputTest, AFileChangedWhileTheRenderReadsItFailsTheRenderAndKeepsTheOldSet) {
    const fs::path sound = dir / "long.wav";
    writeWav(sound, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1000, 1, clockSamples(3600 * 1000));
    ASSERT_EQ(modhost(renderArgs(writePatch("long.wav", 2), "out")).exitCode, 0);
    const std::map<std::string, std::string> old = setIn("out");

    std::vector<std::string> args = renderArgs(writePatch("long.wav", 3600), "out");
    args.insert(args.end(), {"--block", "16"});
    Outcome run;
    std::thread render([&] { run = runModhost(args, dir); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto writing = [&] {
        for (const auto& e : fs::directory_iterator(dir / "out"))
            if (e.path().filename().string().rfind(".render.wav.", 0) == 0 && fs::file_size(e.path()) > 0) return true;
        return false;
    };
    while (!writing() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    fs::last_write_time(sound, fs::last_write_time(sound) - std::chrono::hours(1));
    render.join();

    EXPECT_EQ(run.exitCode, 2) << run.err;
    EXPECT_NE(run.err.find(R"(key "levels.Clock.file": ')" + sound.string() +
                           "' changed while the render read it (its modification time moved)"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(setIn("out"), old) << "the old set, and nothing beside it";
}

// Finite levels whose product a float cannot hold: In1 and Level Adj from a
// file of 3e38 (3e39 V) make Output and Out1 infinite. The CSV says "inf"
// for value and volts, with no note; the int16 WAV holds full scale there
// and the note counts it clipped; the picture's lanes are scaled to its
// finite levels, never to an infinity.
TEST_F(RenderFileInputTest, LevelsThatOverflowAreWrittenSoundlyInEveryFile) {
    writeWav(dir / "huge.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1000, 1, std::vector<float>(2000, 3e38f));
    const fs::path patch = dir / "huge.json";
    std::ofstream(patch, std::ios::binary)
        << R"({"seconds": 1, "levels": {"Level Adj": {"file": "huge.wav"}, "In1": {"file": "huge.wav"}}})";
    std::vector<std::string> args = {"render",   "--patch", patch.string(), "--sample-rate",       "1000",
                                     "--format", "int16",   "--out",        (dir / "out").string()};
    const Outcome run = modhost(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("clipped to it: Output "), std::string::npos) << run.err;
    const std::string csv = readAll(dir / "out" / "steps.csv");
    EXPECT_NE(csv.find("\n0,0.000000,7,Output,inf,inf,,\n"), std::string::npos) << csv;
    EXPECT_EQ(csv.find("nan"), std::string::npos) << csv;
    const Wav wav = readWav(dir / "out" / "render.wav");
    ASSERT_FALSE(wav.samples.empty());
    EXPECT_GT(wav.samples[0], 0.999f) << "Output, full scale";
    const std::string svg = readAll(dir / "out" / "timeline.svg");
    EXPECT_EQ(svg.find("inf V"), std::string::npos);
    EXPECT_EQ(svg.find("nan"), std::string::npos);
}

} // namespace
