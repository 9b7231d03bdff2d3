/*
 * Loads one channel of a sound file into memory and serves it in blocks. The constructor does all
 * the file work: it checks the path, channel and rate, decodes the samples and lists where the
 * signal rises above zero. It throws InputError on failure, so a finished object holds at least
 * one sample, which fill relies on. fill and risingEdges then work from memory alone.
 */
#include "wav_input.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sndfile.h>

#include "host/file_paths.h"

namespace modhost {

namespace {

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

// Owns the handle, so it is closed however the WavInput constructor leaves, by a throw too.
// Copying is deleted because two owners would close it twice.
class OpenFile {
public:
#if defined(_WIN32)
    explicit OpenFile(const std::string& path) { file_ = sf_wchar_open(host::widen(path).c_str(), SFM_READ, &info_); }
#else
    explicit OpenFile(const std::string& path) { file_ = sf_open(path.c_str(), SFM_READ, &info_); }
#endif
    ~OpenFile() {
        if (file_ != nullptr) sf_close(file_);
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    SNDFILE* get() const { return file_; }
    const SF_INFO& info() const { return info_; }

private:
    // Zeroed because libsndfile wants the format field to be 0 when it opens an ordinary file for
    // reading.
    SF_INFO info_{};
    SNDFILE* file_ = nullptr;
};

} // namespace

WavInput::WavInput(const std::string& path, int32_t channel, double sampleRate) {
    std::error_code ignored;
    // With the error code, a failed lookup gives false instead of throwing, and the probe below
    // reports the reason.
    if (std::filesystem::is_directory(host::pathFromUtf8(path), ignored)) throw InputError("file", quoted(path) + " is a directory");
    // A file the system will not open is named with the C library's reason,
    // the same words on every system; libsndfile's own are the Windows API's
    // there ("File not found.").
    if (std::FILE* probe = host::openFile(path, "rb")) {
        std::fclose(probe);
    } else {
        throw InputError("file", quoted(path) + " cannot be read: " + std::strerror(errno));
    }
    OpenFile file(path);
    if (file.get() == nullptr) throw InputError("file", quoted(path) + " cannot be read: " + reason(nullptr));
    const SF_INFO& info = file.info();
    if (channel < 1 || channel > info.channels)
        throw InputError("channel", std::to_string(channel) + " is not a channel of " + quoted(path) + "; allowed: " +
                                        (info.channels == 1 ? "1" : "1 to " + std::to_string(info.channels)));
    // The comparison is exact, so a render rate with a fraction matches no file.
    if (static_cast<double>(info.samplerate) != sampleRate)
        throw InputError("file", quoted(path) + " runs at " + std::to_string(info.samplerate) +
                                     " Hz and the render at " + std::to_string(static_cast<int64_t>(sampleRate)) +
                                     " Hz; allowed: a file at the render's rate (it is not resampled)");

    const int32_t channels = info.channels;
    constexpr sf_count_t kChunk = 4096;
    std::vector<float> chunk(static_cast<size_t>(kChunk) * static_cast<size_t>(channels));
    for (;;) {
        const sf_count_t got = sf_readf_float(file.get(), chunk.data(), kChunk);
        if (got <= 0) break;
        // Channels count from 1 and frames are interleaved: in a stereo file, channel 2 of frame 3
        // is at 3 * 2 + 2 - 1 = 7.
        for (sf_count_t f = 0; f < got; ++f)
            samples_.push_back(chunk[static_cast<size_t>(f * channels + channel - 1)]);
    }
    // A read stops short both at the end and on an error, so the error is asked for afterwards,
    // before an empty result is blamed on the file's length.
    if (sf_error(file.get()) != SF_ERR_NO_ERROR)
        throw InputError("file", quoted(path) + " cannot be read: " + reason(file.get()));
    if (samples_.empty()) throw InputError("file", quoted(path) + " holds no samples");

    float previous = 0.0f; // 0 V before sample 0
    // Samples 0, 0.5, 0.7, -0.1, 0.2 give rises at 1 and 4. A file that starts above zero rises at
    // 0.
    for (size_t i = 0; i < samples_.size(); ++i) {
        if (samples_[i] > 0.0f && !(previous > 0.0f)) rises_.push_back(static_cast<int64_t>(i));
        previous = samples_[i];
    }
}

// Past the end the last sample is held: with 1000 samples, start 960 and n 64, 40 are copied and
// 24 filled. start must not be negative.
void WavInput::fill(int64_t start, int32_t n, float* out) {
    const int64_t size = frames();
    const int64_t inFile = std::clamp<int64_t>(size - start, 0, n);
    if (inFile > 0) std::memcpy(out, samples_.data() + start, static_cast<size_t>(inFile) * sizeof(float));
    std::fill(out + inFile, out + n, samples_.back());
}

// rises_ is ascending by construction, which the binary search needs. Positions are relative to
// start: rises at 100, 130 and 170 with start 128 and n 32 give just 2.
void WavInput::risingEdges(int64_t start, int32_t n, std::vector<int32_t>& at) {
    // The held last sample never rises: it equals the sample before it.
    at.clear();
    for (auto it = std::lower_bound(rises_.begin(), rises_.end(), start); it != rises_.end() && *it < start + n; ++it)
        at.push_back(static_cast<int32_t>(*it - start));
}

} // namespace modhost
