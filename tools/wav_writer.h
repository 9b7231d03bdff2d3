// Writes 32-bit float WAV files through libsndfile, frames as they come.
#pragma once

#include <cstdint>
#include <string>

namespace modhost {

class WavWriter {
public:
    // Nothing is created until the first write.
    WavWriter(std::string path, int channels, int sampleRate);
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // `frames` frames of interleaved samples. Throws std::runtime_error
    // naming the file when it cannot be created or written.
    void write(const float* interleaved, int64_t frames);
    // Finishes the file; throws on failure. Also run by the destructor.
    void close();

private:
    std::string path_;
    int channels_;
    int sampleRate_;
    void* file_ = nullptr; // SNDFILE*
};

} // namespace modhost
