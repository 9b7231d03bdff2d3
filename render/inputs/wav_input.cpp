#include "render/inputs/wav_input.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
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

// The rule of input_signal.h: a positive sample after one at or below zero.
bool rises(float previous, float sample) { return sample > 0.0f && !(previous > 0.0f); }

} // namespace

WavInput::WavInput(const std::string& path, int32_t channel, double sampleRate, int64_t span) : name_(quoted(path)) {
    std::error_code ignored;
    if (std::filesystem::is_directory(host::pathFromUtf8(path), ignored))
        throw InputError("file", name_ + " is a directory");
    // A file the system will not open is named with the C library's reason,
    // the same words on every system; libsndfile's own are the Windows API's
    // there ("File not found.").
    if (std::FILE* probe = host::openFile(path, "rb")) {
        std::fclose(probe);
    } else {
        throw InputError("file", name_ + " cannot be read: " + std::strerror(errno));
    }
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
    float previous = 0.0f; // 0 V before sample 0
    while (frames_ < span) {
        const sf_count_t got = sf_readf_float(file_.get(), chunk_.data(), std::min(chunkFrames_, span - frames_));
        if (got <= 0) break;
        for (sf_count_t f = 0; f < got; ++f) {
            const float sample = chunk_[static_cast<size_t>(f * channels_ + channel_)];
            if (rises(previous, sample)) ++risingEdgeCount_;
            previous = sample;
        }
        frames_ += got;
    }
    if (sf_error(file_.get()) != SF_ERR_NO_ERROR)
        throw InputError("file", name_ + " cannot be read: " + reason(file_.get()));
    // A header that promises more frames than the file holds belongs to a
    // damaged file (cut short, most likely), which would play a recording
    // other than the one it names. Only a count is a promise: an MPEG
    // file's length is worked out from its bit rate, and an Ogg stream cut
    // short has none (SF_COUNT_MAX).
    const bool counted = info.frames != SF_COUNT_MAX && (info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_MPEG;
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
    for (sf_count_t f = 0; f < got; ++f) window_.push_back(chunk_[static_cast<size_t>(f * channels_ + channel_)]);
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
