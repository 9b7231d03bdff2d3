// Writes the seed corpus of the sound-file fuzzer (fuzz/sound-file-corpus/):
// tiny files in the formats a patch is likely to name, each behind the
// fuzzer's four bytes of choices (fuzz_sound_file.cpp), and a few damaged
// ones: cut short, a header that claims more than the file holds, a header
// without samples, no sound file at all.
//
//   pelorin_sound_file_seeds DIR
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sndfile.h>
#include <string>
#include <vector>

namespace {

struct Seed {
    std::string name;
    std::vector<uint8_t> choices; // channel, rate and span, block seed (2 bytes)
    std::vector<uint8_t> file;
};

// A clock on channel 1 (high 0.5 for 3 frames every 10, from frame 2), a
// slow ramp on the others, so that every channel has edges and levels.
std::vector<uint8_t> soundFile(int format, int channels, int frames, const std::string& scratch) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = channels;
    info.format = format;
    std::vector<float> samples;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            samples.push_back(c == 0 ? (i >= 2 && (i - 2) % 10 < 3 ? 0.5f : -0.25f)
                                     : static_cast<float>(std::sin(0.05 * i * (c + 1))));
    SNDFILE* file = sf_open(scratch.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        std::fprintf(stderr, "cannot write %s: %s\n", scratch.c_str(), sf_strerror(nullptr));
        std::exit(1);
    }
    sf_writef_float(file, samples.data(), frames);
    sf_close(file);
    std::ifstream in(scratch, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(scratch.c_str());
    return bytes;
}

void put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int b = 0; b < 4; ++b) bytes[at + b] = static_cast<uint8_t>(value >> (8 * b));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pelorin_sound_file_seeds DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    const std::string scratch = dir + "/.scratch";
    const std::vector<uint8_t> wav16 = soundFile(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 50, scratch);
    const std::vector<uint8_t> wavFloat = soundFile(SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 40, scratch);
    const std::vector<uint8_t> wav24 = soundFile(SF_FORMAT_WAV | SF_FORMAT_PCM_24, 3, 30, scratch);
    const std::vector<uint8_t> aiff = soundFile(SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2, 40, scratch);
    const std::vector<uint8_t> flac = soundFile(SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 300, scratch);
    const std::vector<uint8_t> ogg = soundFile(SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1, 300, scratch);
    const std::vector<uint8_t> caf = soundFile(SF_FORMAT_CAF | SF_FORMAT_ULAW, 1, 30, scratch);

    std::vector<uint8_t> wavLies = wav16; // the data chunk claims more than the file holds
    put32(wavLies, 40, 0x7ffffff0u);
    std::vector<uint8_t> wavNoData = wav16; // a header, no samples
    wavNoData.resize(44);
    put32(wavNoData, 40, 0);
    std::vector<uint8_t> wavManyChannels = wav16; // 1000 channels in the fmt chunk
    wavManyChannels[22] = 0xe8;
    wavManyChannels[23] = 0x03;

    const std::vector<Seed> seeds = {
        {"wav-16-bit-mono", {1, 0, 0, 0}, wav16},
        {"wav-16-bit-mono-blocks", {1, 0, 7, 1}, wav16},
        {"wav-float-stereo-channel-2", {2, 0, 3, 0}, wavFloat},
        {"wav-float-stereo-short-span", {1, 6, 9, 0}, wavFloat},
        {"wav-24-bit-3-channels", {3, 0, 5, 0}, wav24},
        {"wav-no-such-channel", {0, 0, 0, 0}, wav16},
        {"wav-another-rate", {1, 1, 0, 0}, wavFloat},
        {"aiff-16-bit-stereo", {2, 0, 11, 0}, aiff},
        {"flac-16-bit-stereo", {1, 0, 13, 0}, flac},
        {"ogg-vorbis-mono", {1, 0, 17, 0}, ogg},
        {"caf-ulaw-mono", {1, 0, 19, 0}, caf},
        {"wav-cut-short", {1, 0, 23, 0}, std::vector<uint8_t>(wav16.begin(), wav16.begin() + 70)},
        {"flac-cut-short", {1, 0, 29, 0}, std::vector<uint8_t>(flac.begin(), flac.begin() + flac.size() / 2)},
        {"ogg-cut-short", {1, 0, 31, 0}, std::vector<uint8_t>(ogg.begin(), ogg.begin() + ogg.size() / 2)},
        {"wav-data-size-lies", {1, 0, 37, 0}, wavLies},
        {"wav-header-without-samples", {1, 0, 0, 0}, wavNoData},
        {"wav-1000-channels", {1, 0, 41, 0}, wavManyChannels},
        {"not-a-sound-file", {1, 0, 0, 0}, {'n', 'o', 't', ' ', 'a', ' ', 's', 'o', 'u', 'n', 'd', '\n'}},
    };
    for (const Seed& s : seeds) {
        std::ofstream out(dir + "/" + s.name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(s.choices.data()), static_cast<std::streamsize>(s.choices.size()));
        out.write(reinterpret_cast<const char*>(s.file.data()), static_cast<std::streamsize>(s.file.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), s.name.c_str());
            return 1;
        }
    }
    return 0;
}
