// A sound file as an input: its samples and edges reach the host at the
// samples they have in the file, in every format and channel, past its end
// it holds; and the files it must refuse, each naming the part at fault.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <random>
#include <sndfile.h>

#include "run_program.h"
#include "wav_files.h"
#include "render/inputs/wav_input.h"

namespace {

using namespace modhost;
using namespace modhost_test;

// Two channels: a clock on channel 1 (high 0.5 for 3 samples every 10,
// from sample 2), on channel 2 its inverse with a level that ends at 0.25.
std::vector<float> stereoClock(int64_t frames) {
    std::vector<float> out;
    for (int64_t i = 0; i < frames; ++i) {
        const bool high = i >= 2 && (i - 2) % 10 < 3;
        out.push_back(high ? 0.5f : -0.25f);
        out.push_back(i == frames - 1 ? 0.25f : high ? 0.0f : 0.5f);
    }
    return out;
}

class WavInputTest : public ScratchTest {};

TEST_F(WavInputTest, EdgesAndSamplesArriveAtTheirSamplesInEveryFormat) {
    struct Case {
        const char* name;
        int format;
        int32_t channel;
        std::vector<int64_t> rises;
        std::vector<std::pair<int64_t, float>> samples;
    };
    // 0.5, -0.25 and 0.25 are exact in every one of these formats.
    const std::vector<Case> cases = {
        {"16-bit WAV, channel 1",
         SF_FORMAT_WAV | SF_FORMAT_PCM_16,
         1,
         {2, 12, 22, 32, 42},
         {{0, -0.25f}, {2, 0.5f}, {4, 0.5f}, {5, -0.25f}, {49, -0.25f}}},
        {"24-bit WAV, channel 2",
         SF_FORMAT_WAV | SF_FORMAT_PCM_24,
         2,
         {0, 5, 15, 25, 35, 45},
         {{0, 0.5f}, {2, 0.0f}, {5, 0.5f}, {49, 0.25f}}},
        {"float WAV, channel 1", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, {2, 12, 22, 32, 42}, {{2, 0.5f}, {3, 0.5f}}},
        {"16-bit AIFF, channel 2",
         SF_FORMAT_AIFF | SF_FORMAT_PCM_16,
         2,
         {0, 5, 15, 25, 35, 45},
         {{1, 0.5f}, {3, 0.0f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / "clock.snd";
        writeWav(path, c.format, 48000, 2, stereoClock(50));
        WavInput input(path.string(), c.channel, 48000.0);
        EXPECT_EQ(input.frames(), 50);
        std::vector<float> samples(200);
        std::vector<int64_t> rises;
        std::vector<int32_t> at;
        for (int64_t start = 0; start < 200; start += 7) { // blocks across the file's end
            const int32_t n = static_cast<int32_t>(std::min<int64_t>(7, 200 - start));
            input.risingEdges(start, n, at);
            for (int32_t a : at) rises.push_back(start + a);
            input.fill(start, n, samples.data() + start);
        }
        EXPECT_EQ(rises, c.rises);
        for (const auto& s : c.samples) EXPECT_EQ(samples[static_cast<size_t>(s.first)], s.second) << s.first;
        // Past its end the file holds its last sample, and rises no more.
        for (size_t i = 50; i < samples.size(); ++i) ASSERT_EQ(samples[i], samples[49]) << i;
    }
}

// The reader streams the file through a window; asked for blocks in any
// order (on from the last, the one before, anywhere, past the end) it gives
// what the file decoded whole gives: the samples, the last one held, and
// the edges by the rule. Files longer than one chunk of the window, in
// formats that decode differently; the seed is printed on failure.
TEST_F(WavInputTest, BlocksInAnyOrderGiveWhatTheWholeFileHolds) {
    const int seed = ::testing::UnitTest::GetInstance()->random_seed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (--gtest_random_seed=" + std::to_string(seed) + " replays it)");
    std::mt19937 random(static_cast<uint32_t>(seed));
    const int64_t frames = 150000 + static_cast<int64_t>(random() % 20000); // two chunks of mono and more
    std::vector<float> samples(static_cast<size_t>(frames * 2));
    for (int64_t i = 0; i < frames; ++i) { // gates of random lengths on channel 1, a ramp on 2
        samples[static_cast<size_t>(2 * i)] = (i / 37) % 3 == 0 || random() % 500 == 0 ? 0.5f : -0.25f;
        samples[static_cast<size_t>(2 * i + 1)] = static_cast<float>(i % 1000) / 1000.0f - 0.5f;
    }
    for (const int format :
         {SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, SF_FORMAT_AIFF | SF_FORMAT_FLOAT}) {
        SCOPED_TRACE(format);
        if (!soundFormatBuiltIn(format)) {
            ADD_FAILURE() << "this build's libsndfile does not write the format";
            continue;
        }
        const fs::path path = dir / "long.snd";
        writeWav(path, format, 44100, 2, samples);
        const Wav whole = readWav(path);
        ASSERT_EQ(whole.info.frames, frames);
        for (int32_t channel : {1, 2}) {
            auto sample = [&](int64_t i) {
                return whole.samples[static_cast<size_t>(std::min(i, frames - 1) * 2 + channel - 1)];
            };
            WavInput input(path.string(), channel, 44100.0);
            ASSERT_EQ(input.frames(), frames);
            size_t edges = 0;
            for (int64_t i = 0; i < frames; ++i) edges += sample(i) > 0.0f && !(i > 0 && sample(i - 1) > 0.0f) ? 1 : 0;
            EXPECT_EQ(input.risingEdgeCount(), edges);
            int64_t start = 0;
            std::vector<float> got;
            std::vector<int32_t> at;
            for (int k = 0; k < 60; ++k) {
                const int32_t n = std::vector<int32_t>{1, 7, 64, 1024, 4096, 65536}[random() % 6];
                const uint32_t jump = random() % 8;
                if (jump == 0) start = static_cast<int64_t>(random() % static_cast<uint32_t>(frames + 5000));
                if (jump == 1) start = std::max<int64_t>(0, start - n);
                got.assign(static_cast<size_t>(n), 0.0f);
                input.fill(start, n, got.data());
                input.risingEdges(start, n, at);
                std::vector<int32_t> want;
                for (int32_t i = 0; i < n; ++i) {
                    ASSERT_EQ(got[static_cast<size_t>(i)], sample(start + i))
                        << "sample " << start + i << ", block " << k;
                    const int64_t s = start + i;
                    if (s < frames && sample(s) > 0.0f && !(s > 0 && sample(s - 1) > 0.0f)) want.push_back(i);
                }
                ASSERT_EQ(at, want) << "the edges of " << start << " + " << n;
                start += n;
            }
        }
    }
}

// A render reads only as far as it plays: a span shorter than the file
// makes it that long, and past the span the last sample read holds.
TEST_F(WavInputTest, ASpanReadsTheFileOnlySoFar) {
    const fs::path path = dir / "clock.wav";
    writeWav(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, stereoClock(50));
    WavInput input(path.string(), 1, 48000.0, 23);
    EXPECT_EQ(input.frames(), 23);
    EXPECT_EQ(input.risingEdgeCount(), 3u); // at 2, 12 and 22
    std::vector<float> got(10);
    input.fill(20, 10, got.data());
    EXPECT_EQ(got, (std::vector<float>{-0.25f, -0.25f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f}));
    EXPECT_EQ(WavInput(path.string(), 1, 48000.0, 1000).frames(), 50);
}

TEST(ShippedClockWav, RisesWhereItsScriptPutsThePulses) {
    // scripts/make-clock-wav: sixteenths speeding up from 100 to 140 BPM over
    // 4 s, pulse n at the sample nearest t with 5 t^2 + 100 t = 15 n, 5 V
    // for 220 samples; by hand t = 0, 0.14889, 0.29563, 0.44032, ...
    WavInput clock(std::string(PELORIN_PATCHES_DIR) + "/clock.wav", 1, 44100.0);
    ASSERT_EQ(clock.frames(), 4 * 44100);
    std::vector<int32_t> at;
    clock.risingEdges(0, 5 * 44100, at);
    ASSERT_EQ(at.size(), 32u); // (4 / 60) x (100 x 4 + 5 x 16) = 32 sixteenths, the last at exactly 4 s
    EXPECT_EQ(std::vector<int32_t>(at.begin(), at.begin() + 6),
              (std::vector<int32_t>{0, 6566, 13037, 19418, 25711, 31920}));
    std::vector<float> pulse(223);
    clock.fill(6565, 223, pulse.data());
    EXPECT_EQ(pulse[0], 0.0f);
    EXPECT_EQ(pulse[1], 0.5f);
    EXPECT_EQ(pulse[220], 0.5f);
    EXPECT_EQ(pulse[221], 0.0f);
}

TEST_F(WavInputTest, RefusesWhatItCannotPlayNamingTheFileOrTheChannel) {
    const fs::path stereo = dir / "stereo.wav";
    writeWav(stereo, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, stereoClock(20));
    const fs::path empty = dir / "empty.wav";
    writeWav(empty, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, {});
    const fs::path text = dir / "notes.txt";
    std::ofstream(text) << "not a sound\n";
    // FLAC files cut in half and inside their last frame: their headers
    // still count every frame.
    std::vector<float> pulses(40000);
    for (size_t i = 0; i < pulses.size(); ++i) pulses[i] = i % 100 < 10 ? 0.5f : 0.0f;
    const bool flacs = soundFormatBuiltIn(SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    EXPECT_TRUE(flacs) << "both builds' libsndfile reads and writes FLAC";
    const fs::path flac = dir / "whole.flac";
    const fs::path halved = dir / "halved.flac";
    const fs::path broken = dir / "broken.flac";
    if (flacs) {
        writeWav(flac, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 1, pulses);
        fs::copy_file(flac, halved);
        fs::resize_file(halved, fs::file_size(flac) / 2);
        fs::copy_file(flac, broken);
        fs::resize_file(broken, fs::file_size(flac) - 7);
    }
    struct Case {
        const char* name;
        fs::path path;
        int32_t channel;
        double rate;
        std::string field;
        std::string says; // part of the message
    };
    const std::vector<Case> cases = {
        {"missing", dir / "missing.wav", 1, 44100.0, "file", "cannot be read: No such file or directory"},
        {"a directory", dir, 1, 44100.0, "file", "is a directory"},
        {"not a sound file", text, 1, 44100.0, "file", "cannot be read: "},
        {"no samples", empty, 1, 44100.0, "file", "holds no samples"},
        {"another rate", stereo, 1, 48000.0, "file", "runs at 44100 Hz and the render at 48000 Hz"},
        {"channel 3 of 2", stereo, 3, 44100.0, "channel", "allowed: 1 to 2"},
        {"channel 0", stereo, 0, 44100.0, "channel", "allowed: 1 to 2"},
        {"channel 2 of 1", empty, 2, 44100.0, "channel", "allowed: 1"},
        {"a header that counts more", halved, 1, 44100.0, "file",
         "is damaged: its header gives 40000 frames and it holds "},
        {"cut inside its last frame", broken, 1, 44100.0, "file", "is damaged: its header gives 40000 frames"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.path.extension() == ".flac" && !flacs) continue;
        try {
            WavInput input(c.path.string(), c.channel, c.rate);
            ADD_FAILURE() << "accepted";
        } catch (const InputError& e) {
            EXPECT_EQ(e.field(), c.field);
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

// The file as it was when it was opened, by its size and modification
// time: unchanged it passes; grown by a byte, or touched with its bytes the
// same, it is named with what moved. A file from an opener is not checked.
TEST_F(WavInputTest, ChecksThatTheFileIsTheOneItOpened) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
        const char* says; // "" for no change
    };
    const Case cases[] = {
        {"unchanged", [](const fs::path&) {}, ""},
        {"a byte more", [](const fs::path& p) { std::ofstream(p, std::ios::binary | std::ios::app) << '\0'; },
         "changed while the render read it (its size went from "},
        {"touched", [](const fs::path& p) { fs::last_write_time(p, fs::last_write_time(p) + std::chrono::hours(1)); },
         "changed while the render read it (its modification time moved)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / (std::string(c.name) + ".wav");
        writeWav(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, stereoClock(50));
        WavInput input(path.string(), 1, 48000.0);
        c.change(path);
        try {
            input.checkUnchanged();
            EXPECT_STREQ(c.says, "");
        } catch (const InputError& e) {
            EXPECT_EQ(e.field(), "file");
            EXPECT_NE(std::string(c.says), "") << e.what();
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

} // namespace
