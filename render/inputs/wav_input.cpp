#include "render/inputs/wav_input.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <utility>

#include "host/file_paths.h"

namespace modhost {

namespace {

// Samples read from libsndfile at a time, of all channels together. The
// fuzz build makes it small, so that its small files cross many chunks.
#ifndef MODHOST_SOUND_FILE_CHUNK_SAMPLES
#define MODHOST_SOUND_FILE_CHUNK_SAMPLES (1 << 16)
#endif
constexpr int64_t kChunkSamples = MODHOST_SOUND_FILE_CHUNK_SAMPLES;

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// libsndfile's reason without its own prefix and full stop:
// "System error : No such file or directory." -> "No such file or directory".
std::string reason(SNDFILE* file) {
    std::string text = sf_strerror(file);
    const std::string prefix = "System error : ";
    if (text.compare(0, prefix.size(), prefix) == 0) text.erase(0, prefix.size());
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

// The one place a sound file is opened by its path.
SNDFILE* openSoundFile(const std::string& path, SF_INFO& info) {
#if defined(_WIN32)
    return sf_wchar_open(host::widen(path).c_str(), SFM_READ, &info);
#else
    return sf_open(path.c_str(), SFM_READ, &info);
#endif
}

// Bytes of one sample of a format whose samples all take the same room, or
// 0 (compressed, or of a size that varies).
int64_t bytesPerSample(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW: return 1;
    case SF_FORMAT_PCM_16: return 2;
    case SF_FORMAT_PCM_24: return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT: return 4;
    case SF_FORMAT_DOUBLE: return 8;
    default: return 0;
    }
}

// Where a file's header counts more sample data than the file holds, or "".
// libsndfile reads such a file as far as it goes, shortening its count of
// frames to match, and says so only in the log of its header parser: in a
// line that gives the size a data chunk claims and the size there is room
// for ("data : 4000 (should be 2000)", in WAV, AIFF's SSND, AU, CAF, 8SVX's
// BODY, DiamondWare), a line that calls it truncated (MAT, PAF, TXW, VOC,
// GSM), or, where it says nothing, the counts it logs: the frames of RF64's
// ds64 chunk, AVR's and MPC 2000's headers ("Frames : 40000"), MAT5's
// columns, W64's data chunk in bytes (padded to 8). NIST's count is in its
// text header, which libsndfile does not log: `start` holds the file's
// first bytes, where it is. A data size of all ones is the mark of a
// program that wrote the file to a pipe and could not go back to fill it
// in: the file runs to its end. The containers that count nothing (IRCAM,
// PAF, PVF, raw; Ogg and MPEG, whose lengths come from their streams) are
// read as far as they go.
std::string headerShortfall(SNDFILE* file, const SF_INFO& info, const std::string& start) {
    // A count in the log; libsndfile's are 64-bit, anything longer is none.
    const auto number = [](const std::ssub_match& digits) -> int64_t {
        errno = 0;
        const long long v = std::strtoll(digits.str().c_str(), nullptr, 10);
        return errno == ERANGE ? 0 : static_cast<int64_t>(v);
    };
    char log[4096] = {};
    sf_command(file, SFC_GET_LOG_INFO, log, sizeof log - 1);
    static const std::regex claim(R"(^\s*(data|SSND|BODY|Data Size|Data Length)\s*:\s*(-?\d+) \(should be (-?\d+)\))");
    static const std::regex truncated(R"(^\s*(\*\*\* .*truncated|Seems to be a truncated file))");
    static const std::regex frames(R"(^\s*Frames\s*:\s*(\d+)\s*$)");
    static const std::regex columns(R"(^\s*Rows\s*:\s*\d+\s+Cols\s*:\s*(\d+)\s*$)");
    static const std::regex w64Data(R"(^\s*data\s*:\s*(\d+)\s*$)");
    const int container = info.format & SF_FORMAT_TYPEMASK;
    std::istringstream lines(log);
    std::string line;
    std::smatch m;
    const auto more = [&](int64_t counted) {
        return "its header gives " + std::to_string(counted) + " frames and it holds " + std::to_string(info.frames);
    };
    int64_t matColumns = -1; // the last matrix's, the samples'
    while (std::getline(lines, line)) {
        if (std::regex_search(line, m, claim)) {
            const int64_t said = number(m[2]), room = number(m[3]);
            if (said > room && said != 0xFFFFFFFFll && said != -1)
                return "its header counts " + std::to_string(said) + " bytes of samples and the file holds " +
                       std::to_string(room);
        } else if (std::regex_search(line, truncated)) {
            return "libsndfile finds it truncated (" + line + ")";
        } else if (std::regex_search(line, m, frames)) {
            if (number(m[1]) > info.frames) return more(number(m[1]));
        } else if (container == SF_FORMAT_MAT5 && std::regex_search(line, m, columns)) {
            matColumns = number(m[1]);
        } else if (container == SF_FORMAT_W64 && std::regex_search(line, m, w64Data)) {
            const int64_t frameBytes = bytesPerSample(info.format) * info.channels;
            const int64_t said = number(m[1]) - 24; // the chunk's own header, 24 bytes
            if (frameBytes > 0 && said - 7 > info.frames * frameBytes)
                return "its header counts about " + std::to_string(said / frameBytes) + " frames and it holds " +
                       std::to_string(info.frames);
        }
    }
    if (matColumns > info.frames) return more(matColumns);
    const size_t nist = start.find("\nsample_count -i ");
    if (container == SF_FORMAT_NIST && nist != std::string::npos) {
        const int64_t counted = std::strtoll(start.c_str() + nist + 17, nullptr, 10);
        if (counted > info.frames) return more(counted);
    }
    return "";
}

// The rule of input_signal.h: a positive sample after one at or below zero.
bool rises(float previous, float sample) { return sample > 0.0f && !(previous > 0.0f); }

} // namespace

WavInput::WavInput(const std::string& path, int32_t channel, double sampleRate, int64_t span)
    : name_(quoted(path)), path_(path) {
    // By its type first: opening a pipe (a FIFO) would wait for a writer,
    // and a device or a socket is no file on disk either.
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(host::pathFromUtf8(path), error);
    if (std::filesystem::is_directory(status)) throw InputError("file", name_ + " is a directory");
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        throw InputError("file", name_ + " is " +
                                     (std::filesystem::is_fifo(status) ? std::string("a pipe (FIFO)")
                                                                       : std::string("not a regular file")) +
                                     "; allowed: a sound file on disk");
    // A file the system will not open is named with the C library's reason,
    // the same words on every system; libsndfile's own are the Windows API's
    // there ("File not found.").
    if (std::FILE* probe = host::openFile(path, "rb")) {
        std::fclose(probe);
    } else {
        throw InputError("file", name_ + " cannot be read: " + std::strerror(errno));
    }
    stamp_ = stampNow();
    open_ = [path](SF_INFO& info) { return openSoundFile(path, info); };
    begin(channel, sampleRate, span);
}

WavInput::WavInput(const std::string& name, Opener open, int32_t channel, double sampleRate, int64_t span)
    : name_(quoted(name)), open_(std::move(open)) {
    begin(channel, sampleRate, span);
}

void WavInput::begin(int32_t channel, double sampleRate, int64_t span) {
    SF_INFO info{};
    file_.reset(open_(info));
    if (!file_) throw InputError("file", name_ + " cannot be read: " + reason(nullptr));
    if (channel < 1 || channel > info.channels)
        throw InputError("channel", std::to_string(channel) + " is not a channel of " + name_ + "; allowed: " +
                                        (info.channels == 1 ? "1" : "1 to " + std::to_string(info.channels)));
    if (static_cast<double>(info.samplerate) != sampleRate)
        throw InputError("file", name_ + " runs at " + std::to_string(info.samplerate) + " Hz and the render at " +
                                     std::to_string(static_cast<int64_t>(sampleRate)) +
                                     " Hz; allowed: a file at the render's rate (it is not resampled)");
    // Streaming reads the file twice; a pipe can be read only once.
    if (!info.seekable)
        throw InputError("file", name_ + " is a stream that cannot be read twice (a pipe?); "
                                         "allowed: a sound file on disk");
    channels_ = info.channels;
    rate_ = info.samplerate;
    channel_ = channel - 1;
    chunkFrames_ = std::max<int64_t>(1, kChunkSamples / channels_);
    chunk_.resize(static_cast<size_t>(chunkFrames_ * channels_));

    // The first time through: how long it is, how often it rises, and
    // whether it reads at all, before the render writes anything.
    // A header that promises more than the file holds belongs to a damaged
    // file (cut short, most likely), which would play a recording other
    // than the one it names: refused whatever part of it the render plays.
    std::string start; // NIST's text header
    if (!path_.empty() && (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_NIST)
        if (std::FILE* f = host::openFile(path_, "rb")) {
            start.resize(1024);
            start.resize(std::fread(&start[0], 1, start.size(), f));
            std::fclose(f);
        }
    const std::string shortfall = headerShortfall(file_.get(), info, start);
    if (!shortfall.empty()) throw InputError("file", name_ + " is damaged: " + shortfall + " (was it cut short?)");
    // Only a count is a promise: an MPEG file's length is worked out from
    // its bit rate, and an Ogg stream cut short has none (SF_COUNT_MAX).
    const bool counted = info.frames != SF_COUNT_MAX && (info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_MPEG;
    // Where the render plays less than the header counts, the last frame it
    // counts is looked for (a seek, however long the file): a compressed
    // file cut short (FLAC) is found only so. Then the file is opened
    // again, to be read from its start as it will be in the render.
    if (counted && info.frames > span) {
        std::vector<float> last(static_cast<size_t>(channels_));
        if (sf_seek(file_.get(), info.frames - 1, SEEK_SET) != info.frames - 1 ||
            sf_readf_float(file_.get(), last.data(), 1) != 1)
            throw InputError("file", name_ + " is damaged: its header gives " + std::to_string(info.frames) +
                                         " frames and the last of them cannot be read (was it cut short?)");
        file_.reset(open_(info));
        if (!file_) throw InputError("file", name_ + " cannot be read again: " + reason(nullptr));
    }
    float previous = 0.0f; // 0 V before sample 0
    while (frames_ < span) {
        const sf_count_t got = sf_readf_float(file_.get(), chunk_.data(), std::min(chunkFrames_, span - frames_));
        if (got <= 0) break;
        for (sf_count_t f = 0; f < got; ++f) {
            const float sample = chunk_[static_cast<size_t>(f * channels_ + channel_)];
            // A NaN or an infinity is no voltage: what the module and every
            // file made from it would do with one is arbitrary.
            if (!std::isfinite(sample))
                throw InputError("file", name_ + " holds " + (std::isnan(sample) ? "a NaN" : "an infinite sample") +
                                             " at frame " + std::to_string(frames_ + f) + " of channel " +
                                             std::to_string(channel) + "; allowed: finite samples");
            if (rises(previous, sample)) ++risingEdgeCount_;
            previous = sample;
        }
        frames_ += got;
    }
    if (sf_error(file_.get()) != SF_ERR_NO_ERROR)
        throw InputError("file", name_ + " cannot be read: " + reason(file_.get()));
    // Frames missing before the header's count, within what was read.
    if (counted && frames_ < std::min<int64_t>(info.frames, span))
        throw InputError("file", name_ + " is damaged: its header gives " + std::to_string(info.frames) +
                                     " frames and it holds " + std::to_string(frames_));
    if (frames_ == 0) throw InputError("file", name_ + " holds no samples");
    last_ = previous;
    restart();
}

void WavInput::restart() {
    SF_INFO info{};
    file_.reset(open_(info));
    if (!file_) throw InputError("file", name_ + " cannot be read again: " + reason(nullptr));
    if (info.channels != channels_ || info.samplerate != rate_)
        throw InputError("file", name_ + " has changed since it was first read (its channels or its rate)");
    window_.clear();
    windowStart_ = 0;
}

void WavInput::readChunk() {
    const int64_t at = windowStart_ + static_cast<int64_t>(window_.size());
    const sf_count_t asked = std::min(chunkFrames_, frames_ - at);
    const sf_count_t got = sf_readf_float(file_.get(), chunk_.data(), asked);
    if (got != asked) {
        const int64_t end = at + std::max<sf_count_t>(got, 0);
        throw InputError("file", name_ + " cannot be read on from frame " + std::to_string(end) + ": " +
                                     (sf_error(file_.get()) != SF_ERR_NO_ERROR
                                          ? reason(file_.get())
                                          : "it is shorter now; the first time through it went on to frame " +
                                                std::to_string(frames_) + " (was it cut short or changed since?)"));
    }
    for (sf_count_t f = 0; f < got; ++f) {
        const float sample = chunk_[static_cast<size_t>(f * channels_ + channel_)];
        if (!std::isfinite(sample))
            throw InputError("file", name_ + " cannot be read on from frame " + std::to_string(at + f) +
                                         ": it holds a sample there that is not finite now; the first time "
                                         "through it did not (was it changed since?)");
        window_.push_back(sample);
    }
}

WavInput::Stamp WavInput::stampNow() const {
    std::error_code error;
    const std::filesystem::path p = host::pathFromUtf8(path_);
    Stamp s;
    s.size = static_cast<int64_t>(std::filesystem::file_size(p, error));
    if (error) s.size = -1;
    s.modified = std::filesystem::last_write_time(p, error);
    return s;
}

void WavInput::checkUnchanged() const {
    if (path_.empty()) return;
    const Stamp now = stampNow();
    if (now.size == stamp_.size && now.modified == stamp_.modified) return;
    throw InputError("file", name_ + " changed while the render read it (" +
                                 (now.size != stamp_.size ? "its size went from " + std::to_string(stamp_.size) +
                                                                " to " + std::to_string(now.size) + " bytes"
                                                          : std::string("its modification time moved")) +
                                 "); the render may mix the two, so its files were not written");
}

void WavInput::cover(int64_t from, int64_t to) {
    const int64_t keep = std::max<int64_t>(0, from - 1);
    if (keep < windowStart_) restart();
    // The samples before `keep` are dropped only when more must be read, so
    // that blocks of one sample do not move the window each time.
    while (windowStart_ + static_cast<int64_t>(window_.size()) < to) {
        const int64_t drop = std::min<int64_t>(keep - windowStart_, static_cast<int64_t>(window_.size()));
        if (drop > 0) {
            window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(drop)); // drop <= size()
            windowStart_ += drop;
        }
        readChunk();
    }
}

void WavInput::fill(int64_t start, int32_t n, float* out) {
    const int64_t inFile = std::clamp<int64_t>(frames_ - start, 0, n);
    if (inFile > 0) {
        cover(start, start + inFile);
        std::memcpy(out, window_.data() + (start - windowStart_), static_cast<size_t>(inFile) * sizeof(float));
    }
    std::fill(out + inFile, out + n, last_);
}

void WavInput::risingEdges(int64_t start, int32_t n, std::vector<int32_t>& at) {
    // The held last sample never rises: it equals the sample before it.
    at.clear();
    const int64_t end = std::min<int64_t>(start + n, frames_);
    if (start >= end) return;
    cover(start, end);
    const float* samples = window_.data() + (start - windowStart_); // samples[0] is sample `start`
    float previous = start == 0 ? 0.0f : samples[-1];
    for (int64_t i = 0; i < end - start; ++i) {
        if (rises(previous, samples[i])) at.push_back(static_cast<int32_t>(i));
        previous = samples[i];
    }
}

} // namespace modhost
