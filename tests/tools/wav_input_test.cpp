// A sound file as an input: its samples and edges reach the host at the
// samples they have in the file, in every format and channel, past its end
// it holds; and the files it must refuse, each naming the part at fault.
#include <gtest/gtest.h>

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
        {"16-bit WAV, channel 1", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, {2, 12, 22, 32, 42},
         {{0, -0.25f}, {2, 0.5f}, {4, 0.5f}, {5, -0.25f}, {49, -0.25f}}},
        {"24-bit WAV, channel 2", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, {0, 5, 15, 25, 35, 45},
         {{0, 0.5f}, {2, 0.0f}, {5, 0.5f}, {49, 0.25f}}},
        {"float WAV, channel 1", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, {2, 12, 22, 32, 42}, {{2, 0.5f}, {3, 0.5f}}},
        {"16-bit AIFF, channel 2", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2, {0, 5, 15, 25, 35, 45},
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

TEST(ShippedClockWav, RisesWhereItsScriptPutsThePulses) {
    // scripts/make-clock-wav: sixteenths speeding up from 100 to 140 BPM over
    // 4 s, pulse n at the sample nearest t with 5 t^2 + 100 t = 15 n, 5 V
    // for 220 samples; by hand t = 0, 0.14889, 0.29563, 0.44032, ...
    WavInput clock(std::string(PELORIN_PATCHES_DIR) + "/clock.wav", 1, 44100.0);
    ASSERT_EQ(clock.frames(), 4 * 44100);
    std::vector<int32_t> at;
    clock.risingEdges(0, 5 * 44100, at);
    ASSERT_EQ(at.size(), 32u); // (4 / 60) x (100 x 4 + 5 x 16) = 32 sixteenths, the last at exactly 4 s
    EXPECT_EQ(std::vector<int32_t>(at.begin(), at.begin() + 6), (std::vector<int32_t>{0, 6566, 13037, 19418, 25711, 31920}));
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            WavInput input(c.path.string(), c.channel, c.rate);
            ADD_FAILURE() << "accepted";
        } catch (const InputError& e) {
            EXPECT_EQ(e.field(), c.field);
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
    }
}

} // namespace
