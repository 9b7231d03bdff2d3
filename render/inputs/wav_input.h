// {"file": "clock.wav", "channel": 1}: one channel of a sound file as an
// input, sample for sample. A file sample of 1.0 is 10 V, as everywhere in
// this host; integer formats are read as libsndfile scales them (full scale
// is 1.0).
//
// The file's rate must be the render's: a file at another rate is refused,
// not resampled. A clock or gate from a file is judged by the sample its
// edges fall on, and resampling would move the edges and ring around them
// (a band-limited resampler overshoots at every step), so the module would
// see edges that are not in the file. A converter made for it (sox, an
// editor) does that job with the user watching.
//
// Past its end the file holds its last sample. Repeating would make up
// edges the recording does not have, and a loop whose length is not a whole
// number of clock periods would put a stumble at every seam; holding shows
// what the recording last said, as a stopped player would.
//
// The file is streamed, never held: it is read once through before the
// render, a chunk at a time, to count its frames and rising edges and to
// find a damaged file before anything is written; then again as the blocks
// ask for it, into a window that holds the block asked for and one chunk
// more. Its memory does not grow with the file's length. A block before the
// one asked for last starts the file again from its beginning.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <sndfile.h>
#include <string>
#include <vector>

#include "render/inputs/input_signal.h"

namespace modhost {

class WavInput : public InputSignal {
public:
    // Reads every frame of the file.
    static constexpr int64_t kWholeFile = INT64_MAX;

    // Reads channel `channel` (from 1) of the file at `path`, up to `span`
    // frames: a render that plays only the start of a long file reads only
    // that, and a file longer than the span counts as `span` frames long.
    // Throws InputError naming "file" (cannot be read; not a regular file,
    // which is told by its type before it is opened, so that a pipe never
    // blocks; damaged: a header that counts more than the file holds, or
    // frames missing within the span; a NaN or an infinite sample within
    // the span, named by its frame and channel; no samples; another rate;
    // a stream that cannot be read twice) or "channel" (no such channel).
    WavInput(const std::string& path, int32_t channel, double sampleRate, int64_t span = kWholeFile);

    // Opens the file afresh from its first byte each time it is called
    // (libsndfile's sf_open, sf_open_virtual), or answers null.
    using Opener = std::function<SNDFILE*(SF_INFO& info)>;

    // The same from a file `open` opens, named `name` in messages.
    WavInput(const std::string& name, Opener open, int32_t channel, double sampleRate, int64_t span = kWholeFile);

    // Both throw InputError naming "file" when the file no longer reads as
    // it did the first time through (it was cut short or changed since, or
    // the system reports an error): the message names the file, the frame
    // and the reason.
    void fill(int64_t start, int32_t n, float* out) override;
    void risingEdges(int64_t start, int32_t n, std::vector<int32_t>& at) override;

    // Throws InputError naming "file" when the file's size or modification
    // time is not what it was when it was opened: it was changed while the
    // render read it. A file from an Opener is not checked.
    void checkUnchanged() const override;

    // The frames of the file, up to the span.
    int64_t frames() const { return frames_; }
    // How many times it rises in those frames.
    size_t risingEdgeCount() const { return risingEdgeCount_; }

private:
    struct Closer {
        void operator()(SNDFILE* file) const { sf_close(file); }
    };

    // Opens the file, checks it against the channel and the rate, and reads
    // it through once.
    void begin(int32_t channel, double sampleRate, int64_t span);
    // Makes the window hold samples max(0, from - 1) .. to - 1 (to <= frames_).
    void cover(int64_t from, int64_t to);
    // Back to frame 0, with an empty window: the file opened again, so that
    // it decodes exactly as the first time (a decoder's seek back to the
    // start need not: MPEG's does not).
    void restart();
    // Appends the next chunk of the channel to the window.
    void readChunk();

    // What says that a file on disk is the one first read.
    struct Stamp {
        int64_t size = -1;
        std::filesystem::file_time_type modified{};
    };
    Stamp stampNow() const;

    std::string name_; // quoted, for messages
    std::string path_; // the file on disk, or "" (an Opener's)
    Stamp stamp_;
    Opener open_;
    std::unique_ptr<SNDFILE, Closer> file_;
    int32_t channels_ = 0;
    int32_t rate_ = 0;
    int32_t channel_ = 0;      // from 0
    int64_t chunkFrames_ = 0;  // frames read from libsndfile at a time
    std::vector<float> chunk_; // one chunk, interleaved as libsndfile reads it
    int64_t frames_ = 0;
    size_t risingEdgeCount_ = 0;
    float last_ = 0.0f;         // the sample held past the end
    std::vector<float> window_; // the channel's samples from windowStart_ on
    int64_t windowStart_ = 0;   // window_ ends where libsndfile reads next
};

} // namespace modhost
