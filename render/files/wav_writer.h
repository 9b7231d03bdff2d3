// Writes WAV files (32-bit float, or 24- or 16-bit integer) through libsndfile, frames as they come,
// into a file of an OutputSet.
//
// A RIFF WAV counts its sizes in 32 bits. When the data would pass
// `riffDataLimit` bytes the file is written as RF64 instead, which counts
// them in 64 bits and which libsndfile and most audio software read; the
// limit is a parameter so that a small render can take that path too.
//
// More than two channels, or more than 16 bits a sample, take the
// extensible fmt chunk (WAVE_FORMAT_EXTENSIBLE), RIFF and RF64 alike, with
// a channel mask of 0: the channels are signals, not loudspeakers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "render/files/output_set.h"

namespace modhost {

// The data a RIFF WAV holds with room left for its header chunks.
constexpr uint64_t kRiffDataLimit = 0xFFFFFFFFull - 4096;

enum class SampleFormat { Float32, Int24, Int16 };

// The samples of one channel an integer file could not hold: beyond full
// scale (above 1.0 or below -1.0, infinities too), written as full scale
// instead, and NaNs, written as 0. A float file holds every sample as it is.
struct ClippedSamples {
    int64_t count = 0;
    int64_t firstFrame = -1; // -1 while none was
};

// "float32", "int24" or "int16".
SampleFormat sampleFormatNamed(const std::string& name);

class WavWriter {
public:
    // Nothing is created until the first write. `frames` is the number of
    // frames that will be written. Integer samples are the float samples
    // at full scale = 1.0, rounded, and clipped where they pass it.
    WavWriter(OutputSet& files, std::string name, int channels, int sampleRate, int64_t frames,
              SampleFormat format = SampleFormat::Float32, uint64_t riffDataLimit = kRiffDataLimit);
    ~WavWriter();
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    bool rf64() const { return rf64_; }

    // Per channel, what an integer format clipped so far; every count is 0
    // for float samples, which hold any level.
    const std::vector<ClippedSamples>& clipped() const { return clipped_; }

    // `frames` frames of interleaved samples. Throws OutputError naming the
    // file and the system's reason.
    void write(const float* interleaved, int64_t frames);
    // Writes the header; the set's commit() puts the file in place.
    void finish();

    struct Stream {
        std::FILE* file = nullptr;
        int error = 0; // errno of the first failed write or seek
    };

private:
    void create();
    void countClipped(const float* interleaved, int64_t frames);

    OutputSet& files_;
    std::string name_;
    int channels_;
    int sampleRate_;
    SampleFormat format_;
    bool rf64_;
    Stream stream_;
    std::vector<ClippedSamples> clipped_;
    std::vector<float> mapped_; // a block with its NaNs made 0, for an integer file
    int64_t written_ = 0;       // frames
    void* sndfile_ = nullptr;   // SNDFILE*
};

} // namespace modhost
