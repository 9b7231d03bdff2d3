#include "render/files/wav_writer.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <string>
#include <sndfile.h>

namespace modhost {

namespace {

// libsndfile writes through these, so that a failure keeps the system's
// reason and files pass 2 GiB on a 32-bit build.
int64_t tellOf(std::FILE* file) {
#if defined(_WIN32)
    return _ftelli64(file);
#else
    return static_cast<int64_t>(ftello(file));
#endif
}

int seekIn(std::FILE* file, int64_t offset, int whence) {
#if defined(_WIN32)
    return _fseeki64(file, offset, whence);
#else
    return fseeko(file, static_cast<off_t>(offset), whence);
#endif
}

WavWriter::Stream& streamOf(void* user) { return *static_cast<WavWriter::Stream*>(user); }

sf_count_t streamLength(void* user) {
    std::FILE* file = streamOf(user).file;
    const int64_t at = tellOf(file);
    if (seekIn(file, 0, SEEK_END) != 0) return at;
    const int64_t end = tellOf(file);
    seekIn(file, at, SEEK_SET);
    return end;
}

sf_count_t streamSeek(sf_count_t offset, int whence, void* user) {
    WavWriter::Stream& s = streamOf(user);
    if (seekIn(s.file, offset, whence) != 0 && s.error == 0) s.error = errno;
    return tellOf(s.file);
}

sf_count_t streamRead(void*, sf_count_t, void*) { return 0; }

sf_count_t streamWrite(const void* data, sf_count_t bytes, void* user) {
    WavWriter::Stream& s = streamOf(user);
    const size_t written = std::fwrite(data, 1, static_cast<size_t>(bytes), s.file);
    if (written != static_cast<size_t>(bytes) && s.error == 0) s.error = errno != 0 ? errno : EIO;
    return static_cast<sf_count_t>(written);
}

sf_count_t streamTell(void* user) { return tellOf(streamOf(user).file); }

SF_VIRTUAL_IO kStreamIo = {streamLength, streamSeek, streamRead, streamWrite, streamTell};

uint32_t littleEndian32(const unsigned char* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// The header as libsndfile leaves it, set right in place. Our channels are
// control voltages, not loudspeakers: an extensible fmt chunk's channel
// mask is 0, "no assignment", where libsndfile writes a speaker layout for
// 1, 2, 4, 6 or 8 channels whatever it is told. And its RF64 writer adds a
// PEAK chunk whatever it is told, with the time of writing in it; the time
// is set to 0 so that the same render gives the same bytes. Returns errno
// of a failed read or write, else 0.
int settleHeader(std::FILE* file) {
    static const unsigned char zero[4] = {0, 0, 0, 0};
    constexpr uint32_t kExtensible = 0xFFFE;
    int64_t at = 12; // after "RIFF" or "RF64", the size and "WAVE"
    unsigned char chunk[10];
    while (seekIn(file, at, SEEK_SET) == 0 && std::fread(chunk, 1, sizeof chunk, file) == sizeof chunk) {
        const std::string id(reinterpret_cast<const char*>(chunk), 4);
        const uint32_t size = littleEndian32(chunk + 4);
        if (id == "data") break;
        // fmt: tag, channels, rate, bytes a second, block align, bits,
        // extension size, valid bits, then the mask.
        const bool extensible = id == "fmt " && size >= 40 && (chunk[8] | chunk[9] << 8) == kExtensible;
        if (extensible && (seekIn(file, at + 8 + 20, SEEK_SET) != 0 || std::fwrite(zero, 1, 4, file) != 4))
            return errno;
        // PEAK: version, then the time stamp.
        if (id == "PEAK" && (seekIn(file, at + 12, SEEK_SET) != 0 || std::fwrite(zero, 1, 4, file) != 4)) return errno;
        at += 8 + static_cast<int64_t>(size) + (size & 1);
    }
    if (std::ferror(file)) return errno != 0 ? errno : EIO;
    return seekIn(file, 0, SEEK_END) == 0 ? 0 : errno;
}

uint64_t bytesPerSample(SampleFormat format) {
    switch (format) {
    case SampleFormat::Int16: return 2;
    case SampleFormat::Int24: return 3;
    case SampleFormat::Float32: break;
    }
    return 4;
}

// Microsoft's rule for WAVE files: the extensible fmt chunk for more than
// two channels or more than 16 bits a sample. RF64 is extensible always.
bool extensible(int channels, SampleFormat format) { return channels > 2 || bytesPerSample(format) > 2; }

} // namespace

SampleFormat sampleFormatNamed(const std::string& name) {
    if (name == "int24") return SampleFormat::Int24;
    if (name == "int16") return SampleFormat::Int16;
    return SampleFormat::Float32;
}

WavWriter::WavWriter(OutputSet& files, std::string name, int channels, int sampleRate, int64_t frames,
                     SampleFormat format, uint64_t riffDataLimit)
    : files_(files), name_(std::move(name)), channels_(channels), sampleRate_(sampleRate), format_(format),
      rf64_(static_cast<uint64_t>(frames) * static_cast<uint64_t>(channels) * bytesPerSample(format) > riffDataLimit),
      clipped_(static_cast<size_t>(channels)) {}

WavWriter::~WavWriter() {
    if (sndfile_ != nullptr) sf_close(static_cast<SNDFILE*>(sndfile_));
}

void WavWriter::create() {
    stream_.file = files_.open(name_);
    SF_INFO info{};
    info.samplerate = sampleRate_;
    info.channels = channels_;
    const int subtype = format_ == SampleFormat::Int16   ? SF_FORMAT_PCM_16
                        : format_ == SampleFormat::Int24 ? SF_FORMAT_PCM_24
                                                         : SF_FORMAT_FLOAT;
    info.format = (rf64_ ? SF_FORMAT_RF64 : extensible(channels_, format_) ? SF_FORMAT_WAVEX : SF_FORMAT_WAV) | subtype;
    SNDFILE* file = sf_open_virtual(&kStreamIo, SFM_WRITE, &info, &stream_);
    if (file == nullptr) {
        if (stream_.error != 0) files_.failWrite(name_, stream_.error);
        throw OutputError("cannot write '" + files_.finalPath(name_) + "': " + sf_strerror(nullptr));
    }
    // libsndfile stamps its PEAK chunk with the time of writing; without
    // the chunk the same render gives the same bytes.
    sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    // A sample past full scale is clipped in an integer file, not wrapped round.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    sndfile_ = file;
}

void WavWriter::countClipped(const float* interleaved, int64_t frames) {
    const size_t channels = clipped_.size();
    for (int64_t f = 0; f < frames; ++f)
        for (size_t ch = 0; ch < channels; ++ch) {
            const float sample = interleaved[static_cast<size_t>(f) * channels + ch];
            if (!(sample > 1.0f || sample < -1.0f) && !std::isnan(sample)) continue;
            ClippedSamples& c = clipped_[ch];
            if (c.count++ == 0) c.firstFrame = written_ + f;
        }
}

void WavWriter::write(const float* interleaved, int64_t frames) {
    if (sndfile_ == nullptr) create();
    if (format_ != SampleFormat::Float32) {
        countClipped(interleaved, frames);
        // An integer sample cannot be a NaN: it is written as 0 (libsndfile
        // would convert it to whatever its rounding gives, -32768 in int16).
        const size_t n = static_cast<size_t>(frames) * clipped_.size();
        if (std::any_of(interleaved, interleaved + n, [](float x) { return std::isnan(x); })) {
            mapped_.assign(interleaved, interleaved + n);
            for (float& x : mapped_)
                if (std::isnan(x)) x = 0.0f;
            interleaved = mapped_.data();
        }
    }
    written_ += frames;
    SNDFILE* file = static_cast<SNDFILE*>(sndfile_);
    if (sf_writef_float(file, interleaved, frames) != frames || stream_.error != 0)
        files_.failWrite(name_, stream_.error != 0 ? stream_.error : EIO);
}

void WavWriter::finish() {
    if (sndfile_ == nullptr) return;
    SNDFILE* file = static_cast<SNDFILE*>(sndfile_);
    sndfile_ = nullptr;
    if (sf_close(file) != 0 || stream_.error != 0) files_.failWrite(name_, stream_.error != 0 ? stream_.error : EIO);
    const int error = settleHeader(stream_.file);
    if (error != 0) files_.failWrite(name_, error);
}

} // namespace modhost
