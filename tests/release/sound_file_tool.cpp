// What the release checks need of each build's libsndfile, as a program:
//
//   pelorin_sound_file_tool write FORMAT PATH    a played clock in FORMAT
//   pelorin_sound_file_tool decode PATH OUT      channel 1 of PATH, as raw
//                                                32-bit little-endian floats
//
// FORMAT is flac, ogg (Vorbis), opus or mp3. The clock: four seconds at
// 48 kHz (Opus's own rate), mono, a 5 V pulse of 5 ms every sixteenth at
// 120 BPM, with a 1 V level under the last second, so that a decoder's
// differences show in levels as well as in edges.
#include <cstdio>
#include <cstring>
#include <map>
#include <sndfile.h>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 48000;

int write(const std::string& format, const char* path) {
    const std::map<std::string, int> formats = {
        {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
        {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS},
        {"opus", SF_FORMAT_OGG | SF_FORMAT_OPUS},
        {"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
    };
    const auto found = formats.find(format);
    if (found == formats.end()) {
        std::fprintf(stderr, "sound_file_tool: no format %s\n", format.c_str());
        return 2;
    }
    SF_INFO info{};
    info.samplerate = kRate;
    info.channels = 1;
    info.format = found->second;
    SNDFILE* file = sf_open(path, SFM_WRITE, &info);
    if (file == nullptr) {
        std::fprintf(stderr, "sound_file_tool: %s: %s\n", path, sf_strerror(nullptr));
        return 2;
    }
    std::vector<float> samples(4 * kRate, 0.0f);
    const int period = kRate / 8; // a sixteenth at 120 BPM
    for (size_t i = 0; i < samples.size(); ++i) {
        const int at = static_cast<int>(i);
        samples[i] = (at % period < kRate / 200 ? 0.5f : 0.0f) + (at >= 3 * kRate ? 0.1f : 0.0f);
    }
    const bool written = sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size())) ==
                         static_cast<sf_count_t>(samples.size());
    sf_close(file);
    return written ? 0 : 2;
}

int decode(const char* path, const char* out) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path, SFM_READ, &info);
    if (file == nullptr) {
        std::fprintf(stderr, "sound_file_tool: %s: %s\n", path, sf_strerror(nullptr));
        return 2;
    }
    std::FILE* raw = std::fopen(out, "wb");
    if (raw == nullptr) return 2;
    std::vector<float> frames(static_cast<size_t>(4096 * info.channels));
    sf_count_t got = 0;
    while ((got = sf_readf_float(file, frames.data(), 4096)) > 0)
        for (sf_count_t f = 0; f < got; ++f) {
            const float sample = frames[static_cast<size_t>(f * info.channels)];
            unsigned char bytes[4];
            std::memcpy(bytes, &sample, 4); // both builds are little-endian
            std::fwrite(bytes, 1, 4, raw);
        }
    sf_close(file);
    return std::fclose(raw) == 0 ? 0 : 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "write") == 0) return write(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "decode") == 0) return decode(argv[2], argv[3]);
    std::fprintf(stderr, "usage: pelorin_sound_file_tool write FORMAT PATH | decode PATH OUT\n");
    return 2;
}
