/*
 * Decodes a sound file held in memory from front to back and holds a streaming reader to the
 * result. readPlainly picks one channel's samples, or returns a reading that is not taken when the
 * bytes have to be refused. checkBlocks walks the reader through seeded positions and sizes and
 * compares its samples and edges with that vector. A difference goes to finding, which prints it
 * and aborts, so checkBlocks returns only when everything agreed.
 */
#include "sound_file_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "memory_sound_file.h"

namespace sound_fuzz {

namespace {

// The rule of render/inputs/input_signal.h, with 0 V before sample 0.
bool risesAt(const std::vector<float>& plain, int64_t i) {
    const float before = i == 0 ? 0.0f : plain[static_cast<size_t>(i - 1)];
    // A signal already high at sample 0 counts as an edge, since the level before it is taken as
    // 0.
    return plain[static_cast<size_t>(i)] > 0.0f && !(before > 0.0f);
}

// A small generator of its own, so that a seed means the same blocks on every system.
struct Blocks {
    uint32_t state;
    uint32_t next() {
        // Shifts and xors alone can never leave a state of zero, so the start value matters;
        // checkBlocks adds 1, which keeps seed 0 off it.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

} // namespace

void finding(const std::string& what) {
    std::fprintf(stderr, "sound-file reader check failed: %s\n", what.c_str());
    std::abort();
}

PlainReading readPlainly(const uint8_t* data, size_t size, int32_t channel, double rate, int64_t span) {
    PlainReading r;
    MemorySoundFile memory(data, size);
    SF_INFO info{};
    SNDFILE* file = sf_open_virtual(&MemorySoundFile::io(), SFM_READ, &info, &memory);
    if (file == nullptr) return r;
    const bool fits = channel >= 1 && channel <= info.channels && info.samplerate == rate && info.seekable;
    if (fits) {
        // The buffer stays near 4096 floats whatever the header claims: stereo reads 2048 frames
        // at a time, 1000 channels read 4. The floor of 1 keeps the loop moving when channels
        // exceed 4096.
        const int64_t chunkFrames = std::max(1, 4096 / info.channels);
        std::vector<float> chunk(static_cast<size_t>(chunkFrames * info.channels));
        for (;;) {
            // Once span frames are held this becomes 0, which ends the loop without another read.
            const int64_t asked = std::min<int64_t>(chunkFrames, span - static_cast<int64_t>(r.samples.size()));
            const sf_count_t got = asked > 0 ? sf_readf_float(file, chunk.data(), asked) : 0;
            if (got <= 0) break;
            for (sf_count_t f = 0; f < got; ++f)
                r.samples.push_back(chunk[static_cast<size_t>(f * info.channels + channel - 1)]);
        }
        // A header's count that the file falls short of marks it damaged.
        const int64_t held = static_cast<int64_t>(r.samples.size());
        const bool counted = info.frames != SF_COUNT_MAX && (info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_MPEG;
        // A sample that is no voltage (a NaN, an infinity) is refused.
        const bool finite = std::all_of(r.samples.begin(), r.samples.end(), [](float x) { return std::isfinite(x); });
        // The shortfall is measured against the smaller of count and span: with 300 frames counted
        // and a span of 100, 100 held frames are enough. The error has to be read while the file
        // is still open.
        r.taken =
            sf_error(file) == SF_ERR_NO_ERROR && held > 0 && finite && !(counted && held < std::min(info.frames, span));
    }
    sf_close(file);
    return r;
}

// Needs at least one sample in plain, because the last one is what gets held past the end; a taken
// reading has it.
void checkBlocks(modhost::WavInput& input, const std::vector<float>& plain, uint32_t seed, int count) {
    const int64_t frames = static_cast<int64_t>(plain.size());
    if (input.frames() != frames)
        finding("frames " + std::to_string(input.frames()) + ", plainly " + std::to_string(frames));
    size_t edges = 0;
    for (int64_t i = 0; i < frames; ++i) edges += risesAt(plain, i) ? 1 : 0;
    if (input.risingEdgeCount() != edges) finding("the rising edges counted differ");

    static const int32_t kSizes[] = {1, 2, 3, 7, 64, 1024};
    Blocks blocks{seed * 2654435761u + 1u};
    std::vector<float> got;
    std::vector<float> expected;
    std::vector<int32_t> rises;
    std::vector<int32_t> want;
    int64_t start = 0;
    for (int k = 0; k < count; ++k) {
        const uint32_t r = blocks.next();
        // One draw in eight gives an odd size from 1 to 1500; the others pick from the table.
        // Separate bits of r choose size and position.
        const int32_t n = (r & 7) == 7 ? static_cast<int32_t>(r >> 20) % 1500 + 1 : kSizes[(r >> 3) % 6];
        switch ((r >> 8) & 7) {
        case 0: start = static_cast<int64_t>(r >> 12) % (frames + 10); break; // anywhere
        case 1: start = std::max<int64_t>(0, start - n); break;               // the block before
        default: break;                                                       // on from the last
        }
        // The filler makes a sample that fill never wrote show up as a difference, unless the
        // plain sample is -1 too.
        got.assign(static_cast<size_t>(n), -1.0f);
        input.fill(start, n, got.data());
        expected.resize(static_cast<size_t>(n));
        // With 50 frames, a block of 4 from 48 expects samples 48, 49, 49, 49.
        for (int32_t i = 0; i < n; ++i)
            expected[static_cast<size_t>(i)] = plain[static_cast<size_t>(std::min(start + i, frames - 1))];
        // Comparing bytes also tells -0 from 0, which == would let pass.
        if (std::memcmp(got.data(), expected.data(), got.size() * sizeof(float)) != 0)
            finding("the samples of " + std::to_string(start) + " + " + std::to_string(n) + " differ");
        // rises still holds the previous block's offsets here, so the reader has to replace them,
        // not append.
        input.risingEdges(start, n, rises);
        want.clear();
        for (int64_t i = start; i < std::min<int64_t>(start + n, frames); ++i)
            if (risesAt(plain, i)) want.push_back(static_cast<int32_t>(i - start));
        if (rises != want)
            finding("the rising edges of " + std::to_string(start) + " + " + std::to_string(n) + " differ");
        start += n;
    }
}

} // namespace sound_fuzz
