// A WAV file the render wrote, read back through libsndfile as floats.
#pragma once

#include <filesystem>
#include <sndfile.h>
#include <vector>

namespace modhost_test {

struct Wav {
    SF_INFO info{};
    std::vector<float> samples; // interleaved
};

// Empty samples when the file cannot be opened.
inline Wav readWav(const std::filesystem::path& path) {
    Wav wav;
    SNDFILE* file = sf_open(path.string().c_str(), SFM_READ, &wav.info);
    if (file == nullptr) return wav;
    wav.samples.resize(static_cast<size_t>(wav.info.frames) * static_cast<size_t>(wav.info.channels));
    sf_readf_float(file, wav.samples.data(), wav.info.frames);
    sf_close(file);
    return wav;
}

} // namespace modhost_test
