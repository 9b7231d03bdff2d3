#include "wav_writer.h"

#include <sndfile.h>
#include <stdexcept>

namespace modhost {

WavWriter::WavWriter(std::string path, int channels, int sampleRate)
    : path_(std::move(path)), channels_(channels), sampleRate_(sampleRate) {}

WavWriter::~WavWriter() {
    if (file_ != nullptr) sf_close(static_cast<SNDFILE*>(file_));
}

void WavWriter::write(const float* interleaved, int64_t frames) {
    if (file_ == nullptr) {
        SF_INFO info{};
        info.samplerate = sampleRate_;
        info.channels = channels_;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* file = sf_open(path_.c_str(), SFM_WRITE, &info);
        if (file == nullptr) throw std::runtime_error("cannot create '" + path_ + "': " + sf_strerror(nullptr));
        // No PEAK chunk: it carries the time of writing, and the same render
        // must give the same bytes on every run and on every build.
        sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
        file_ = file;
    }
    SNDFILE* file = static_cast<SNDFILE*>(file_);
    if (sf_writef_float(file, interleaved, frames) != frames)
        throw std::runtime_error("cannot write '" + path_ + "': " + sf_strerror(file));
}

void WavWriter::close() {
    if (file_ == nullptr) return;
    SNDFILE* file = static_cast<SNDFILE*>(file_);
    file_ = nullptr;
    if (sf_close(file) != 0) throw std::runtime_error("cannot finish '" + path_ + "'");
}

} // namespace modhost
