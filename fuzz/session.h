// A host session written as bytes: the fuzzer's input, a seed in the corpus,
// a kept finding. The interpreter turns the bytes into calls of one to three
// instances through the headless host, as a careless or hostile host would
// make them, and after every call checks what must hold whatever the host
// does:
//   - the guard samples around every buffer are untouched;
//   - every SetPinStatus names a pin inside the instance's pin table and
//     reports Changed at the current sample clock; no GetPinBuffer is asked;
//   - the "Position" choice holds 0..15 and every sample of the "Position"
//     audio block is a step index times 0.1f;
//   - an output (first sample of its block, or the choice) that changed was
//     reported in that call, unless the pin table lacks its record;
//   - when Output is reported, its block holds Level Adj at the current
//     sample clock times the first sample of the active step's input.
// The same interpreter runs under libFuzzer, in the replay tool (which prints
// every call) and in the regression tests.
//
// Format. A header, then one operation after another until the bytes run
// out; a read past the end gives zeros, so every byte string is a session.
//   header:    instance count (1 + byte % 3), then per instance a flags byte
//              (all of bits 0..2 set: no host callback; bits 3..4: 0 or 3 an
//              inaccessible page right after every block, 1 right before,
//              2 none) and a block-size byte
//   operation: action byte (Action, modulo its count), instance byte, then
//              the action's arguments (see SessionWriter)
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/loader.h"

namespace session {

enum class Action : uint8_t {
    Open = 0,         // pin-count selector byte
    SetBlockSize,     // block-size selector byte, u16
    SetSampleRate,    // f32 bits
    ChangeChoice,     // choice selector byte, i16 value, status selector byte
    StatusOnPin,      // pin selector byte, i32 pin, status selector byte
    ClockResetStatus, // byte: Clock (even) or Reset (odd), status selector byte
    ShortEvent,       // i32 value, i32 value2
    RunOperation,     // i32 extra
    UnknownEvent,     // i32 type, i32 value, i32 extra
    UnknownOpcode,    // i32 opcode, i32 index, i32 value, f32 opt
    FillInput,        // input selector byte, pattern byte, pattern arguments
    Process,          // u16 offset, u16 count (both taken inside the block)
    RunBlocks,        // byte: 1 + byte % 16 whole blocks
    SetClocks,        // i32 buffer start clock (held to +-2^30)
    Close,            // closes the instance; a later operation on it makes a new one
    BadMakeModule,    // i32 index, i32 type: getModuleProperties(index), and makeModule,
                      // which must refuse anything but (0, 1)
    // Hosts unlike ours:
    DeclareBlockSize, // block-size selector byte, u16: SetBlockSize, the buffers kept as they are
    ProcessAnyRange,  // mode byte, i32, i32: a call across the block's end or before its start
    SetClockAnywhere, // mode byte, i32: buffer start clock near the wrap, or any 32-bit value
    NullPointer,      // kind byte, i32, i32: null where the contract takes a pointer
    SetRounding,      // byte: the rounding mode the module's calls run under from now on
    Count
};

// Modes of ProcessAnyRange (modulo 3): the call runs past the block's end,
// starts before its start, or takes both words as they are.
// Kinds of NullPointer (modulo 5): DescribePin with no record (i32 index);
// the process function with no object (i32 offset, i32 count, both taken
// inside the block); getModuleProperties with no record (i32 index); an
// event with no object or no event record; a process call while an audio
// pin's variable holds no block (first i32: the pin, among the audio pins).
// Rounding modes of SetRounding (modulo 4): to nearest, down, up, toward zero.

// Pin-count selectors for Open; any other selector value v answers v - kPinCountSelectors.
constexpr int32_t kPinCountTable[] = {61, 0, 1, 60, 61, 70, -1, INT32_MIN, INT32_MAX, 0x10000000};
constexpr int kPinCountSelectors = sizeof kPinCountTable / sizeof kPinCountTable[0];

// Patterns of FillInput.
enum class Pattern : uint8_t {
    Constant = 0, // one special value
    Pulses,       // period byte, width byte, high special value, low special value
    Samples,      // one special value per following byte, for the whole block
    Count
};

// Values that matter to the edge rule and to the products: zeros of both
// signs, subnormals, infinities, NaNs of both signs, and plain levels.
extern const uint32_t kSpecialValues[];
extern const int kSpecialValueCount;

struct Options {
    // Called with one line per host call (and, when verbose, per request).
    std::function<void(const std::string&)> log;
    bool logRequests = false;
};

struct Result {
    std::string finding; // empty when every check held
    uint64_t calls = 0;  // host calls made
    uint64_t processCalls = 0;
    uint64_t stepReports = 0; // SetPinStatus requests seen
    bool ok() const { return finding.empty(); }
};

// Runs the session in `data` against instances made from `library`.
Result run(const host::ModuleLibrary& library, const uint8_t* data, size_t size, const Options& options = {});

// Writes sessions in the format above; what tests and the seed corpus use.
class SessionWriter {
public:
    // flags: bit 0 set = no host callback; bits 3..4 as in the header.
    // blockSizeByte: see blockSizeFor().
    explicit SessionWriter(std::vector<std::pair<uint8_t, uint8_t>> instances);

    SessionWriter& open(int instance, uint8_t pinCountSelector = 0);
    SessionWriter& setBlockSize(int instance, uint16_t samples);
    SessionWriter& setSampleRate(int instance, uint32_t bits);
    SessionWriter& changeChoice(int instance, uint8_t choiceSelector, int16_t value, uint8_t statusSelector = 1);
    SessionWriter& statusOnPin(int instance, int32_t pin, uint8_t statusSelector);
    SessionWriter& clockResetStatus(int instance, bool reset, uint8_t statusSelector);
    SessionWriter& shortEvent(int instance, int32_t value, int32_t value2);
    SessionWriter& runOperation(int instance, int32_t extra);
    SessionWriter& unknownEvent(int instance, int32_t type, int32_t value, int32_t extra);
    SessionWriter& unknownOpcode(int instance, int32_t opcode, int32_t index, int32_t value, uint32_t optBits);
    SessionWriter& pulses(int instance, uint8_t inputSelector, uint8_t period, uint8_t width, uint8_t high,
                          uint8_t low);
    SessionWriter& constant(int instance, uint8_t inputSelector, uint8_t value);
    SessionWriter& samples(int instance, uint8_t inputSelector, const std::vector<uint8_t>& values);
    SessionWriter& process(int instance, uint16_t offset, uint16_t count);
    SessionWriter& runBlocks(int instance, uint8_t blocks);
    SessionWriter& setClocks(int instance, int32_t bufferStart);
    SessionWriter& close(int instance);
    SessionWriter& badMakeModule(int32_t index, int32_t type);
    SessionWriter& declareBlockSize(int instance, uint16_t samples);
    SessionWriter& processAnyRange(int instance, uint8_t mode, int32_t a, int32_t b);
    SessionWriter& setClockAnywhere(int instance, uint8_t mode, int32_t value);
    SessionWriter& nullPointer(int instance, uint8_t kind, int32_t a = 0, int32_t b = 0);
    SessionWriter& setRounding(uint8_t mode);

    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    void action(Action a, int instance);
    void u8(uint8_t v) { bytes_.push_back(v); }
    void u16(uint16_t v);
    void u32(uint32_t v);

    std::vector<uint8_t> bytes_;
};

// The block size a header byte selects.
int32_t blockSizeFor(uint8_t selector);

// Input selectors of FillInput: 0 Clock, 1 Reset, 2 Level Adj, 3 StepOut,
// 4..19 In1..In16 (modulo 20).
constexpr int kInputSelectors = 20;
// Choice selectors of ChangeChoice: 0 Divider, 1 Direction, 2 Length,
// 3 Step mode, 4 Manual pos, 5 LengthMode, 6..21 Length1..Length16 (modulo 22).
constexpr int kChoiceSelectors = 22;
// Status selectors: 0 Idle, 1 Changed, 2 Streaming, 3 -1, 4 INT32_MIN,
// 5 INT32_MAX, 6 1000, 7 3 (modulo 8).
constexpr int kStatusSelectors = 8;

} // namespace session
