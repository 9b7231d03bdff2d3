// libFuzzer entry for the sound-file input (render/inputs/wav_input.*): every input
// is four bytes of choices and then the bytes of a sound file, which the
// reader opens from memory, reads through once, and is then asked for blocks
// of samples and rising edges in an order the choices make (on from the last
// block, jumps ahead and back, past the end), as a render and the tests ask.
//
// The reader must take exactly the files the plain reading takes
// (sound_file_model.h), refuse the others with an InputError and never
// crash, and give that reading's samples and edges. One refusal more is
// the reader's own: a file "damaged" by what its header counts beyond what
// it holds, which libsndfile's reading hides (it reads as far as the file
// goes and says so only in its parse log) and the plain reading cannot see.
// A mismatch aborts, which makes the input a finding; ASan, UBSan and
// LeakSanitizer add their own.
//
//   byte 0   the channel asked for: 0 .. 3 (0 is refused, as is one the file lacks)
//   byte 1   bit 0: the render runs at 44100 Hz instead of the file's rate;
//            bits 1..3: how far the reader reads (kSpans)
//   byte 2,3 the seed of the blocks asked for
//   then     the file
#include <cstdint>
#include <string>

#include "memory_sound_file.h"
#include "sound_file_model.h"
#include "render/inputs/wav_input.h"

namespace {

using sound_fuzz::MemorySoundFile;

// Frames read at most: a few bytes of a compressed format can stand for
// millions of frames.
constexpr int64_t kMaxFrames = 1 << 14;
constexpr int64_t kSpans[8] = {kMaxFrames, 1, 2, 7, 47, 100, 4097, kMaxFrames};
constexpr int kBlocksAsked = 48;

// The file's own rate, or 44100 Hz when it does not open.
double rateOf(const uint8_t* data, size_t size) {
    MemorySoundFile memory(data, size);
    SF_INFO info{};
    SNDFILE* file = sf_open_virtual(&MemorySoundFile::io(), SFM_READ, &info, &memory);
    if (file == nullptr) return 44100.0;
    sf_close(file);
    return info.samplerate;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const int32_t channel = data[0] % 4;
    const bool otherRate = (data[1] & 1) != 0;
    const int64_t span = kSpans[(data[1] >> 1) & 7];
    const uint32_t seed = static_cast<uint32_t>(data[2]) | static_cast<uint32_t>(data[3]) << 8;
    data += 4;
    size -= 4;

    const double rate = otherRate ? 44100.0 : rateOf(data, size);
    const sound_fuzz::PlainReading plain = sound_fuzz::readPlainly(data, size, channel, rate, span);
    MemorySoundFile memory(data, size);
    const auto open = [&](SF_INFO& info) {
        memory = MemorySoundFile(data, size);
        return sf_open_virtual(&MemorySoundFile::io(), SFM_READ, &info, &memory);
    };
    try {
        modhost::WavInput input("fuzzed", open, channel, rate, span);
        if (!plain.taken) sound_fuzz::finding("took a file the plain reading refuses");
        sound_fuzz::checkBlocks(input, plain.samples, seed, kBlocksAsked);
    } catch (const modhost::InputError& e) {
        const bool header = std::string(e.what()).find("' is damaged: ") != std::string::npos;
        if (plain.taken && !header)
            sound_fuzz::finding(std::string("refused a file the plain reading takes: ") + e.what());
    }
    return 0;
}
