// SessionWriter: a session written from named host calls, as the seeds and
// the tests write them, in the bytes the interpreter (session.cpp) reads.
#include "session.h"

namespace session {

// The list must hold one to three entries, because the count is stored less one and read back as 1
// + byte % 3: two entries write 1, but four would write 3 and be read as one instance, leaving the
// other flag and size bytes to be taken for operations. Bit 0 of the flags is widened to 7 since
// the format drops the host callback only when bits 0..2 are all set. Flags 0x09 thus become 0x0F:
// no callback, inaccessible page before each block.
SessionWriter::SessionWriter(std::vector<std::pair<uint8_t, uint8_t>> instances) {
    u8(static_cast<uint8_t>(instances.size() - 1));
    for (const auto& i : instances) {
        u8(static_cast<uint8_t>(((i.first & 1) != 0 ? 7 : 0) | (i.first & 0x18)));
        u8(i.second);
    }
}

// Low byte first, by shifts rather than a memory copy, so a session has the same bytes on any
// machine: 0x1234 goes out as 34 12.
void SessionWriter::u16(uint16_t v) {
    u8(static_cast<uint8_t>(v & 0xFF));
    u8(static_cast<uint8_t>(v >> 8));
}

// The low half goes first, continuing the order of u16: 0x12345678 becomes 78 56 34 12. Signed
// arguments are cast to unsigned by the callers, which keeps their bit pattern, so -1 is four FF
// bytes.
void SessionWriter::u32(uint32_t v) {
    u16(static_cast<uint16_t>(v & 0xFFFF));
    u16(static_cast<uint16_t>(v >> 16));
}

// Must come before the arguments of every operation. The stream has no lengths or separators, so a
// method that writes one byte too many or too few shifts the reading of all that follows.
void SessionWriter::action(Action a, int instance) {
    u8(static_cast<uint8_t>(a));
    u8(static_cast<uint8_t>(instance));
}

// The selector is an index into kPinCountTable, not a count: 0 asks for 61 pins, while 12, past
// the ten table entries, asks for 12 - 10 = 2.
SessionWriter& SessionWriter::open(int instance, uint8_t pinCountSelector) {
    action(Action::Open, instance);
    u8(pinCountSelector);
    return *this;
}

SessionWriter& SessionWriter::setBlockSize(int instance, uint16_t samples) {
    action(Action::SetBlockSize, instance);
    u8(1);
    u16(samples);
    return *this;
}

// Takes the raw float bits, so NaNs and infinities reach the session unaltered; 44100.0f is passed
// as 0x472C4400.
SessionWriter& SessionWriter::setSampleRate(int instance, uint32_t bits) {
    action(Action::SetSampleRate, instance);
    u32(bits);
    return *this;
}

SessionWriter& SessionWriter::changeChoice(int instance, uint8_t choiceSelector, int16_t value,
                                           uint8_t statusSelector) {
    action(Action::ChangeChoice, instance);
    u8(choiceSelector);
    u16(static_cast<uint16_t>(value));
    u8(statusSelector);
    return *this;
}

SessionWriter& SessionWriter::statusOnPin(int instance, int32_t pin, uint8_t statusSelector) {
    action(Action::StatusOnPin, instance);
    u8(static_cast<uint8_t>(statusSelector * 2));
    u32(static_cast<uint32_t>(pin));
    return *this;
}

SessionWriter& SessionWriter::clockResetStatus(int instance, bool reset, uint8_t statusSelector) {
    action(Action::ClockResetStatus, instance);
    u8(reset ? 1 : 0);
    u8(statusSelector);
    return *this;
}

SessionWriter& SessionWriter::shortEvent(int instance, int32_t value, int32_t value2) {
    action(Action::ShortEvent, instance);
    u32(static_cast<uint32_t>(value));
    u32(static_cast<uint32_t>(value2));
    return *this;
}

SessionWriter& SessionWriter::runOperation(int instance, int32_t extra) {
    action(Action::RunOperation, instance);
    u32(static_cast<uint32_t>(extra));
    return *this;
}

SessionWriter& SessionWriter::unknownEvent(int instance, int32_t type, int32_t value, int32_t extra) {
    action(Action::UnknownEvent, instance);
    u32(static_cast<uint32_t>(type));
    u32(static_cast<uint32_t>(value));
    u32(static_cast<uint32_t>(extra));
    return *this;
}

SessionWriter& SessionWriter::unknownOpcode(int instance, int32_t opcode, int32_t index, int32_t value,
                                            uint32_t optBits) {
    action(Action::UnknownOpcode, instance);
    u32(static_cast<uint32_t>(opcode));
    u32(static_cast<uint32_t>(index));
    u32(static_cast<uint32_t>(value));
    u32(optBits);
    return *this;
}

SessionWriter& SessionWriter::pulses(int instance, uint8_t inputSelector, uint8_t period, uint8_t width, uint8_t high,
                                     uint8_t low) {
    action(Action::FillInput, instance);
    u8(inputSelector);
    u8(static_cast<uint8_t>(Pattern::Pulses));
    // Stored less one, so a period of 1 is written as 0, and a period of 0 wraps to 255.
    u8(static_cast<uint8_t>(period - 1));
    u8(width);
    // Both levels are selectors of special values, not sample values.
    u8(high);
    u8(low);
    return *this;
}

SessionWriter& SessionWriter::constant(int instance, uint8_t inputSelector, uint8_t value) {
    action(Action::FillInput, instance);
    u8(inputSelector);
    u8(static_cast<uint8_t>(Pattern::Constant));
    u8(value);
    return *this;
}

SessionWriter& SessionWriter::samples(int instance, uint8_t inputSelector, const std::vector<uint8_t>& values) {
    action(Action::FillInput, instance);
    u8(inputSelector);
    u8(static_cast<uint8_t>(Pattern::Samples));
    // Always 64 bytes, whatever the list's length, so that the next operation starts where the
    // reader expects it. A short list repeats its last entry ({3, 5} gives one 3 and 63 fives), an
    // empty one gives zeros, and entries past the 64th are dropped.
    for (size_t i = 0; i < 64; ++i) u8(values.empty() ? 0 : values[std::min(i, values.size() - 1)]);
    return *this;
}

SessionWriter& SessionWriter::process(int instance, uint16_t offset, uint16_t count) {
    action(Action::Process, instance);
    u16(offset);
    u16(count);
    return *this;
}

SessionWriter& SessionWriter::runBlocks(int instance, uint8_t blocks) {
    action(Action::RunBlocks, instance);
    // The reader takes 1 + byte % 16, so 1 to 16 blocks come back as given; 17 is stored as 16 and
    // runs one block, and 0 wraps to 255 and runs sixteen.
    u8(static_cast<uint8_t>(blocks - 1));
    return *this;
}

SessionWriter& SessionWriter::setClocks(int instance, int32_t bufferStart) {
    action(Action::SetClocks, instance);
    u32(static_cast<uint32_t>(bufferStart));
    return *this;
}

SessionWriter& SessionWriter::close(int instance) {
    action(Action::Close, instance);
    return *this;
}

SessionWriter& SessionWriter::badMakeModule(int32_t index, int32_t type) {
    // The instance byte is part of every operation, so a 0 fills its place although the call
    // concerns no instance.
    action(Action::BadMakeModule, 0);
    u32(static_cast<uint32_t>(index));
    u32(static_cast<uint32_t>(type));
    return *this;
}

SessionWriter& SessionWriter::declareBlockSize(int instance, uint16_t samples) {
    action(Action::DeclareBlockSize, instance);
    u8(1);
    u16(samples);
    return *this;
}

SessionWriter& SessionWriter::processAnyRange(int instance, uint8_t mode, int32_t a, int32_t b) {
    action(Action::ProcessAnyRange, instance);
    u8(mode);
    u32(static_cast<uint32_t>(a));
    u32(static_cast<uint32_t>(b));
    return *this;
}

SessionWriter& SessionWriter::setClockAnywhere(int instance, uint8_t mode, int32_t value) {
    action(Action::SetClockAnywhere, instance);
    u8(mode);
    u32(static_cast<uint32_t>(value));
    return *this;
}

// Both words are written for every kind, even one that uses a single index, which keeps the
// operation's length fixed.
SessionWriter& SessionWriter::nullPointer(int instance, uint8_t kind, int32_t a, int32_t b) {
    action(Action::NullPointer, instance);
    u8(kind);
    u32(static_cast<uint32_t>(a));
    u32(static_cast<uint32_t>(b));
    return *this;
}

SessionWriter& SessionWriter::setRounding(uint8_t mode) {
    action(Action::SetRounding, 0);
    u8(mode);
    return *this;
}

} // namespace session
