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
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "render/inputs/input_signal.h"

namespace modhost {

class WavInput : public InputSignal {
public:
    // Reads channel `channel` (from 1) of the file at `path`. Throws
    // InputError naming "file" (cannot be read, no samples, another rate)
    // or "channel" (no such channel).
    WavInput(const std::string& path, int32_t channel, double sampleRate);

    void fill(int64_t start, int32_t n, float* out) override;
    void risingEdges(int64_t start, int32_t n, std::vector<int32_t>& at) override;

    int64_t frames() const { return static_cast<int64_t>(samples_.size()); }
    size_t risingEdgeCount() const { return rises_.size(); }

private:
    std::vector<float> samples_;
    std::vector<int64_t> rises_; // every sample at which the file rises, ascending
};

} // namespace modhost
