// WAV files in the tests, through libsndfile: one the render wrote, read
// back as floats, and one written for the render or the reader to take in.
#pragma once

#include <filesystem>
#include <gtest/gtest.h>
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

// Whether this build's libsndfile writes and reads `format`: both builds'
// have every codec (FLAC, Ogg Vorbis, Opus, MPEG), which the tests require.
inline bool soundFormatBuiltIn(int format) {
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO major{};
        major.format = i;
        sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &major, sizeof major);
        if (major.format == (format & SF_FORMAT_TYPEMASK)) return true;
    }
    return false;
}

// Writes interleaved frames in `format` (SF_FORMAT_WAV | SF_FORMAT_PCM_16, ...).
inline void writeWav(const std::filesystem::path& path, int format, int rate, int channels,
                     const std::vector<float>& interleaved) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.string().c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(interleaved.size()) / channels);
    sf_close(file);
}

} // namespace modhost_test
