// What the sound-file fuzzer checks the reader against: the plain reading
// of the same bytes, the file decoded whole into memory as the reader did
// before it streamed. Built without the fuzzer's coverage, so that the
// fuzzer steers by the reader's code alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "render/inputs/wav_input.h"

namespace sound_fuzz {

// The file decoded whole, up to `span` frames; `taken` is false for a file
// the reader must refuse (it does not open, lacks the channel, runs at
// another rate, holds no samples, fails to decode, holds fewer frames
// than its header counts, or holds a NaN or an infinite sample in the
// channel).
struct PlainReading {
    bool taken = false;
    std::vector<float> samples;
};

PlainReading readPlainly(const uint8_t* data, size_t size, int32_t channel, double rate, int64_t span);

// Asks `input` for `count` blocks of samples and rising edges, on from the
// last, the block before or anywhere (`seed` chooses), and checks each
// against `plain`: the samples bit for bit, the last one held past the end,
// and the edges by the rule. A mismatch aborts.
void checkBlocks(modhost::WavInput& input, const std::vector<float>& plain, uint32_t seed, int count);

[[noreturn]] void finding(const std::string& what);

} // namespace sound_fuzz
