// The fmt chunk of the WAV a render writes, read byte by byte against
// Microsoft's rule: more than two channels or more than 16 bits a sample
// take WAVE_FORMAT_EXTENSIBLE, with the valid bits, a channel mask of 0 (our
// channels are signals, not loudspeakers) and the sub-format's GUID; the
// rest a plain 16-byte PCM chunk. RIFF through the program, RF64 through
// the writer with its limit lowered. Then libsndfile and, on Linux, sox read
// every form back to the same samples, and Python's wave module the
// integer ones it can.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sndfile.h>

#include "render/files/output_set.h"
#include "run_program.h"
#include "wav_files.h"
#include "render/files/wav_writer.h"

namespace {

using namespace modhost_test;

struct Form {
    const char* format; // --format
    int bits;
    int subtype; // libsndfile's
};
const Form kForms[] = {
    {"int16", 16, SF_FORMAT_PCM_16},
    {"int24", 24, SF_FORMAT_PCM_24},
    {"float32", 32, SF_FORMAT_FLOAT},
};
const char* const kChannelLists[] = {"Output", "Output,Position", "Output,Position,Out1", ""};

int channelCount(const std::string& list) {
    return list.empty() ? 18 : 1 + static_cast<int>(std::count(list.begin(), list.end(), ','));
}

uint32_t le(const std::string& bytes, size_t at, int width) {
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
    return v;
}

// Checks the fmt chunk of `file` against the rule; `what` names the case.
void expectFmtChunk(const std::string& file, int channels, int bits, bool floating) {
    ASSERT_GT(file.size(), 12u);
    size_t at = 12;
    while (at + 8 <= file.size() && file.compare(at, 4, "fmt ") != 0) at += 8 + le(file, at + 4, 4);
    ASSERT_LE(at + 8, file.size()) << "no fmt chunk";
    const uint32_t size = le(file, at + 4, 4);
    const size_t body = at + 8;
    const bool extensible = channels > 2 || bits > 16 || file.compare(0, 4, "RF64") == 0;
    EXPECT_EQ(le(file, body + 2, 2), static_cast<uint32_t>(channels));
    EXPECT_EQ(le(file, body + 14, 2), static_cast<uint32_t>(bits));
    EXPECT_EQ(le(file, body + 12, 2), static_cast<uint32_t>(channels * bits / 8)) << "block align";
    if (!extensible) {
        EXPECT_EQ(size, 16u);
        EXPECT_EQ(le(file, body, 2), 1u) << "WAVE_FORMAT_PCM";
        return;
    }
    ASSERT_EQ(size, 40u);
    EXPECT_EQ(le(file, body, 2), 0xFFFEu) << "WAVE_FORMAT_EXTENSIBLE";
    EXPECT_EQ(le(file, body + 16, 2), 22u) << "extension size";
    EXPECT_EQ(le(file, body + 18, 2), static_cast<uint32_t>(bits)) << "valid bits";
    EXPECT_EQ(le(file, body + 20, 4), 0u) << "channel mask";
    // KSDATAFORMAT_SUBTYPE_PCM or _IEEE_FLOAT: the format tag, then a fixed tail.
    const unsigned char tail[] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    EXPECT_EQ(le(file, body + 24, 2), floating ? 3u : 1u) << "sub-format";
    EXPECT_EQ(std::memcmp(file.data() + body + 26, tail, sizeof tail), 0) << "sub-format GUID";
}

class RenderWavHeaderTest : public ScratchTest {
protected:
    // sox decodes the same samples. Its reader warns on every extensible
    // float file, whoever wrote it (it looks for a second extension size
    // after the extensible part): with `extensibleFloat` that warning, and
    // no other, is allowed.
    void expectSoxReads(const fs::path& path, const Wav& wav, bool extensibleFloat) {
#if defined(PELORIN_SOX)
        const fs::path raw = dir / "sox.f32";
        const fs::path warnings = dir / "sox.txt";
        const std::string command = std::string(PELORIN_SOX) + " " + quotedArg(path.string()) +
                                    " -t f32 -e floating-point " + quotedArg(raw.string()) + " 2>" +
                                    quotedArg(warnings.string());
        ASSERT_EQ(std::system(command.c_str()), 0) << readAll(warnings);
        std::string said;
        for (const std::string& line : lines(readAll(warnings)))
            if (!(extensibleFloat &&
                  line.find(" WARN wav: wave header missing extended part of fmt chunk") != std::string::npos))
                said += line + "\n";
        EXPECT_EQ(said, "");
        // sox carries samples as 32-bit integers and converts floats through
        // them in single precision: a float comes back within a few of its
        // steps, far below anything a signal holds.
        const std::string decoded = readAll(raw);
        ASSERT_EQ(decoded.size(), wav.samples.size() * sizeof(float));
        std::vector<float> soxSamples(wav.samples.size());
        std::memcpy(soxSamples.data(), decoded.data(), decoded.size());
        size_t differ = 0;
        for (size_t i = 0; i < soxSamples.size(); ++i)
            differ += std::fabs(soxSamples[i] - wav.samples[i]) > std::ldexp(1.0f, -20);
        EXPECT_EQ(differ, 0u);
#else
        (void)path, (void)wav, (void)extensibleFloat;
#endif
    }

    // Python's wave module reads integer samples: every plain file, and the
    // extensible ones from Python 3.12 on.
    void expectWaveModuleReads(const fs::path& path, const Wav& wav, int bits, bool extensible) {
#if defined(PELORIN_PYTHON3)
        const fs::path program = dir / "read_wave.py";
        std::ofstream(program) << "import sys, wave\n"
                                  "try:\n"
                                  "    w = wave.open(sys.argv[1])\n"
                                  "except wave.Error as e:\n"
                                  "    if sys.version_info < (3, 12) and '65534' in str(e):\n"
                                  "        print('no extensible'); sys.exit(0)\n"
                                  "    raise\n"
                                  "print(w.getnchannels(), w.getsampwidth() * 8, w.getnframes())\n";
        const fs::path said = dir / "wave.txt";
        const std::string command = quotedArg(PELORIN_PYTHON3) + " " + quotedArg(program.string()) + " " +
                                    quotedArg(path.string()) + " >" + quotedArg(said.string()) + " 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << readAll(said);
        const std::string read = readAll(said);
        const std::string expected = std::to_string(wav.info.channels) + " " + std::to_string(bits) + " " +
                                     std::to_string(wav.info.frames) + "\n";
        EXPECT_TRUE(read == expected || (extensible && read == "no extensible\n")) << read;
#else
        (void)path, (void)wav, (void)bits, (void)extensible;
#endif
    }
};

TEST_F(RenderWavHeaderTest, TheFmtChunkIsExtensibleWhereTheFormatAsksForItAndEveryReaderTakesIt) {
    for (const Form& form : kForms)
        for (const char* list : kChannelLists) {
            const int channels = channelCount(list);
            SCOPED_TRACE(std::string(form.format) + ", " + std::to_string(channels) + " channels");
            const fs::path out = dir / (std::string(form.format) + "-" + std::to_string(channels));
            std::vector<std::string> args = {"render",    "--seconds", "0.25",  "--format",
                                             form.format, "--quiet",   "--out", out.string()};
            if (*list != '\0') args.insert(args.end(), {"--channels", list});
            const Outcome run = modhost(args);
            ASSERT_EQ(run.exitCode, 0) << run.err;
            const fs::path path = out / "render.wav";
            expectFmtChunk(readAll(path), channels, form.bits, form.subtype == SF_FORMAT_FLOAT);

            const bool extensible = channels > 2 || form.bits > 16;
            const Wav wav = readWav(path);
            EXPECT_EQ(wav.info.format, (extensible ? SF_FORMAT_WAVEX : SF_FORMAT_WAV) | form.subtype);
            EXPECT_EQ(wav.info.channels, channels);
            EXPECT_EQ(wav.info.frames, 11025);
            expectSoxReads(path, wav, extensible && form.subtype == SF_FORMAT_FLOAT);
            if (form.subtype != SF_FORMAT_FLOAT) expectWaveModuleReads(path, wav, form.bits, extensible);
        }
}

// RF64 is extensible always; libsndfile would write a speaker layout for 1,
// 2, 4, 6 or 8 channels, and the writer sets the mask to 0 in every case.
TEST_F(RenderWavHeaderTest, Rf64IsExtensibleWithNoChannelAssignmentAtAnyChannelCount) {
    constexpr int64_t kFrames = 100;
    for (const Form& form : kForms)
        for (int channels : {1, 2, 4, 6, 8, 18}) {
            SCOPED_TRACE(std::string(form.format) + ", " + std::to_string(channels) + " channels");
            const fs::path out = dir / (std::string(form.format) + "-" + std::to_string(channels));
            std::vector<float> frames(static_cast<size_t>(kFrames * channels));
            for (size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<float>(i % 200) / 256.0f - 0.4f;
            {
                modhost::OutputSet files(out.string(), {"w.wav"});
                modhost::WavWriter wav(files, "w.wav", channels, 48000, kFrames,
                                       modhost::sampleFormatNamed(form.format), 1);
                ASSERT_TRUE(wav.rf64());
                wav.write(frames.data(), kFrames);
                wav.finish();
                files.commit();
            }
            const std::string file = readAll(out / "w.wav");
            EXPECT_EQ(file.substr(0, 4), "RF64");
            expectFmtChunk(file, channels, form.bits, form.subtype == SF_FORMAT_FLOAT);
            const Wav back = readWav(out / "w.wav");
            EXPECT_EQ(back.info.format, SF_FORMAT_RF64 | form.subtype);
            EXPECT_EQ(back.info.frames, kFrames);
            if (form.subtype == SF_FORMAT_FLOAT) {
                EXPECT_TRUE(back.samples == frames);
            }
        }
}

// Samples that are no numbers or past every number, as a module can make of
// finite inputs (a level of 3e38 times another overflows): a float file
// holds them as they are; an integer file clips an infinity to full scale
// and writes a NaN as 0, and counts both with the clipped samples, by
// channel, from the first.
TEST_F(RenderWavHeaderTest, AnIntegerFileClipsInfinitiesWritesNaNAsZeroAndCountsBoth) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::nanf("");
    // Two channels, four frames: the first holds the three, the second none.
    const std::vector<float> frames = {0.25f, 0.5f, inf, 0.5f, nan, 0.5f, -inf, 0.5f};
    for (const Form& form : kForms) {
        SCOPED_TRACE(form.format);
        const fs::path out = dir / (std::string("non-finite-") + form.format);
        modhost::OutputSet files(out.string(), {"w.wav"});
        modhost::WavWriter wav(files, "w.wav", 2, 48000, 4, modhost::sampleFormatNamed(form.format));
        wav.write(frames.data(), 4);
        wav.finish();
        files.commit();
        const Wav back = readWav(out / "w.wav");
        ASSERT_EQ(back.samples.size(), frames.size());
        if (form.subtype == SF_FORMAT_FLOAT) {
            EXPECT_EQ(back.samples[2], inf);
            EXPECT_TRUE(std::isnan(back.samples[4]));
            EXPECT_EQ(back.samples[6], -inf);
            EXPECT_EQ(wav.clipped()[0].count, 0);
            continue;
        }
        EXPECT_GT(back.samples[2], 0.999f);
        EXPECT_EQ(back.samples[4], 0.0f);
        EXPECT_EQ(back.samples[6], -1.0f);
        EXPECT_EQ(wav.clipped()[0].count, 3);
        EXPECT_EQ(wav.clipped()[0].firstFrame, 1);
        EXPECT_EQ(wav.clipped()[1].count, 0);
    }
}

} // namespace
