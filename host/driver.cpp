#include "host/driver.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "host/float_bits.h"
#include "host/heap_counters.h"
#include "host/host_error.h"

namespace host {

namespace {

// A module that never refuses a description index is cut off here.
constexpr int32_t kMaxDescriptions = 4096;
// At most this many pins beyond the described ones get buffers of their own.
constexpr int32_t kMaxRepeatedPins = 4096;

std::string textOrEmpty(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

// A label's position is the value of its choice, so empty labels are kept: "a,,b" gives three
// labels, with b at 2. An empty list gives none.
std::vector<std::string> splitLabels(const std::string& list) {
    std::vector<std::string> labels;
    if (list.empty()) return labels;
    size_t start = 0;
    for (;;) {
        const size_t comma = list.find(',', start);
        // Without a further comma the length is npos - start, which substr cuts to the rest of the
        // text.
        labels.push_back(list.substr(start, comma - start));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return labels;
}

// ForceRecord wins when both flags are set.
bool takesNoRecord(int32_t flags) { return (flags & NoRecord) != 0 && (flags & ForceRecord) == 0; }

// The canary as a float, kept in memory and handed out by reference: returned
// by value it would travel on the x87 stack (the i386 convention, taken in
// unoptimised builds), and loading it there quiets this signalling NaN.
struct GuardSample {
    float value;
    GuardSample() { std::memcpy(&value, &kGuardPattern, sizeof value); }
};

const float& guardValue() {
    static const GuardSample guard;
    return guard.value;
}

// The sample clock is a signed 32-bit count that wraps round: INT32_MIN
// follows INT32_MAX.
int32_t clockPlus(int32_t clock, int64_t samples) {
    // The sum is made unsigned, where overflow wraps; signed overflow would be undefined. Clock
    // 2147483640 plus 16 samples gives -2147483640.
    return static_cast<int32_t>(static_cast<uint32_t>(clock) + static_cast<uint32_t>(samples));
}

// An argument as the 32-bit word a cdecl call passes.
uint32_t word(int32_t v) { return static_cast<uint32_t>(v); }
uint32_t word(float f) { return bitsOf(f); }
template <class T>
uint32_t word(T* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}
uint32_t word(HostCallback f) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(f)); }

// What the callback found, for answer() to put into the request.
bool directionFlagAtRequest = false;

// Compares bits because the pattern is a NaN, which is unequal even to itself as a float.
bool isGuard(float sample) { return bitsOf(sample) == kGuardPattern; }

// The words of float a record takes, for a BlockMemory of its own.
template <class Record>
constexpr int32_t wordsOf() {
    static_assert(sizeof(Record) % sizeof(float) == 0, "a record of whole words");
    return static_cast<int32_t>(sizeof(Record) / sizeof(float));
}

} // namespace

Host::Host(const ModuleLibrary& library, HostOptions options)
    : options_(options), trace_(options.traceCapacity), blockSize_(std::max(0, options.blockSize)) {
    static_assert(sizeof(void*) == sizeof(int), "the host finds itself through hostData");
    const int hostData = static_cast<int>(reinterpret_cast<intptr_t>(this));
    servesCounter_ = options_.counter != nullptr && canTrapCounter();
    if (servesCounter_) {
        armCounterTrap();
        moduleCode_ = codeRangeOf(reinterpret_cast<const void*>(library.makeModuleEntry()));
    }
    const CallInfo make{HostCall::MakeModule, options_.index, options_.type, 0, clock_};
    beginCall(make);
    const HostCallback answering = options_.withCallback ? &Host::callback : nullptr;
    if (options_.gate != nullptr) {
        const uint32_t args[] = {word(options_.index), word(options_.type), word(answering), word(hostData)};
        record_ = reinterpret_cast<InstanceRecord*>(static_cast<uintptr_t>(
            options_.gate->call(reinterpret_cast<const void*>(library.makeModuleEntry()), args, 4)));
    } else {
        record_ = library.makeModule(options_.index, options_.type, answering, hostData);
    }
    endCall(make);
    requestsInMake_ = trace_.requests().size();
    if (record_ == nullptr)
        throw HostError("makeModule(" + std::to_string(options_.index) + ", " + std::to_string(options_.type) +
                        ") made no instance of '" + library.path() + "'");
    process_ = record_->process;
    if (options_.fenceCallRecords) {
        eventMemory_ = std::make_unique<BlockMemory>(wordsOf<HostEvent>(), 0, GuardPages::BeforeBlock);
        eventMemory_->forbidBlock();
        descriptionMemory_ = std::make_unique<BlockMemory>(wordsOf<PinDescription>(), 0, GuardPages::BeforeBlock);
        descriptionMemory_->forbidBlock();
    }
    readDescriptions();
    pinCountAnswer_ = options_.pinCount >= 0 ? options_.pinCount : static_cast<int32_t>(pins_.size());
    allocateBuffers();
    if (options_.applyDefaults) storeDefaults();
}

Host::~Host() {
    if (record_ != nullptr) callDispatch(toInt(DispatchOpcode::Close), 0, 0, nullptr, 0.0f);
    if (servesCounter_) releaseCounterTrap();
}

int Host::callDispatch(int opcode, int index, int value, void* ptr, float opt) {
    if (opcode == toInt(DispatchOpcode::Open)) opened_ = true;
    const CallInfo call{HostCall::Dispatch, opcode, index, value, clock_};
    beginCall(call);
    int result = 0;
    if (options_.gate != nullptr) {
        const uint32_t args[] = {word(record_), word(opcode), word(index), word(value), word(ptr), word(opt)};
        result = static_cast<int>(options_.gate->call(reinterpret_cast<const void*>(record_->dispatch), args, 6));
    } else {
        result = record_->dispatch(record_, opcode, index, value, ptr, opt);
    }
    if (opcode == toInt(DispatchOpcode::Close)) record_ = nullptr;
    endCall(call);
    return result;
}

// The input blocks stay readable only from the first call on until the host
// itself writes one (buffer() or fill() of an input): the calls that cut one
// block cost no change of protection, however many inputs there are.
void Host::beginCall(const CallInfo& call) {
    if (options_.watcher != nullptr) options_.watcher->before(call);
    ++moduleCallDepth;
    if (options_.readOnlyInputs && !inputsReadOnly_) setInputsWritable(false);
    if (servesCounter_) {
        // The counter moves on with the clock; a clock set back moves it not.
        const uint32_t moved = static_cast<uint32_t>(call.clock) - static_cast<uint32_t>(counterClock_);
        if (moved < 0x80000000u) options_.counter->advance(moved, options_.sampleRate);
        counterClock_ = call.clock;
        serveCounter(options_.counter, moduleCode_);
    }
}

void Host::endCall(const CallInfo& call) {
    if (servesCounter_) stopServingCounter();
    --moduleCallDepth;
    if (options_.watcher != nullptr) options_.watcher->after(call);
}

void Host::setInputsWritable(bool writable) {
    for (Block& block : blocks_)
        if (isInput(block.pin)) block.memory.setWritable(writable);
    inputsReadOnly_ = !writable;
}

bool Host::isInput(int32_t pin) const {
    return pin >= 0 && pin < static_cast<int32_t>(pins_.size()) && pins_[pin].direction == toInt(PinDirection::In);
}

void Host::requireAlive(const char* what) const {
    if (record_ == nullptr) throw HostError(std::string(what) + ": the instance is closed");
}

int Host::dispatch(int opcode, int index, int value, void* ptr, float opt) {
    requireAlive("dispatch");
    return callDispatch(opcode, index, value, ptr, opt);
}

void Host::open() {
    requireAlive("open");
    allocateBuffers(); // pins beyond the descriptions, if the pin count answer grew
    // Rate, block size and buffer pointers all reach the module before Open, so that its Open
    // handler can use them.
    if (options_.sendRateAndBlockSize) {
        dispatch(toInt(DispatchOpcode::SetSampleRate), 0, 0, nullptr, options_.sampleRate);
        dispatch(toInt(DispatchOpcode::SetBlockSize), 0, blockSize_);
    }
    storeBufferPointers();
    dispatch(toInt(DispatchOpcode::Open));
}

void Host::close() {
    if (record_ != nullptr) dispatch(toInt(DispatchOpcode::Close));
}

void Host::setSampleRate(float rate) {
    // Stored as well as sent, because open() sends the rate from the options.
    options_.sampleRate = rate;
    dispatch(toInt(DispatchOpcode::SetSampleRate), 0, 0, nullptr, rate);
}

void Host::setBlockSize(int32_t samples) {
    if (samples < 0) throw HostError("block size " + std::to_string(samples) + " is negative");
    if (inputsReadOnly_) setInputsWritable(true); // the old blocks are copied from
    for (Block& block : blocks_) {
        BlockMemory resized = newBlockMemory(samples, block.pin);
        const float* old = block.memory.block();
        const float keep = blockSize_ > 0 ? old[0] : 0.0f;
        for (int32_t i = 0; i < samples; ++i) resized.block()[i] = i < blockSize_ ? old[i] : keep;
        if (options_.forbidOldBlocks && block.memory.forbid())
            oldBlocks_.push_back(OldBlock{block.pin, blockSize_, std::move(block.memory)});
        block.memory = std::move(resized);
    }
    blockSize_ = samples;
    storeBufferPointers();
    declareBlockSize(samples);
}

// Tells the module a size and leaves blockSize_ and the blocks alone.
void Host::declareBlockSize(int32_t samples) { dispatch(toInt(DispatchOpcode::SetBlockSize), 0, samples); }

// A block of `samples` zeros for a pin, its canaries holding the guard pattern.
BlockMemory Host::newBlockMemory(int32_t samples, int32_t pin) const {
    const bool input = pin < static_cast<int32_t>(pins_.size()) && pins_[pin].direction == toInt(PinDirection::In);
    // With guardInputsOnly, outputs and pins beyond the descriptions get ordinary memory with
    // canaries on both sides.
    const GuardPages pages = options_.guardInputsOnly && !input ? GuardPages::None : options_.guardPages;
    BlockMemory memory(samples, options_.guardSamples, pages);
    float* block = memory.block();
    // On a side with a guard page the canary count is 0, so nothing is written there.
    std::fill_n(block - memory.canariesBefore(), memory.canariesBefore(), guardValue());
    std::fill_n(block, samples, 0.0f);
    std::fill_n(block + samples, memory.canariesAfter(), guardValue());
    return memory;
}

// --- pins ---------------------------------------------------------------

void Host::readDescriptions() {
    int32_t pin = 0;
    for (int32_t k = 0; k < kMaxDescriptions; ++k) {
        // The record lives in the host, not on the stack of this call (a
        // module that keeps the pointer reads the host's memory, not a
        // stack frame gone); with fenceCallRecords on pages of its own,
        // inaccessible again once the call returns.
        PinDescription* handed = &descriptionRecord_;
        if (descriptionMemory_ != nullptr) {
            descriptionMemory_->setWritable(true);
            handed = reinterpret_cast<PinDescription*>(descriptionMemory_->block());
        }
        std::memset(handed, 0, sizeof *handed);
        const int described = dispatch(toInt(DispatchOpcode::DescribePin), k, 0, handed);
        const PinDescription d = *handed;
        if (descriptionMemory_ != nullptr) descriptionMemory_->forbidBlock();
        if (described == 0) break;
        if (takesNoRecord(d.flags)) continue;
        PinInfo info;
        info.index = pin++;
        info.description = k;
        info.name = textOrEmpty(d.name);
        info.direction = d.direction;
        info.datatype = d.datatype;
        info.hasDefault = d.defaultText != nullptr;
        info.hasList = d.listText != nullptr;
        info.defaultText = textOrEmpty(d.defaultText);
        info.listText = textOrEmpty(d.listText);
        info.labels = splitLabels(info.listText);
        info.flags = d.flags;
        info.variable = d.variable;
        pins_.push_back(std::move(info));
    }
}

const PinInfo& Host::pin(int32_t index) const {
    if (index < 0 || index >= static_cast<int32_t>(pins_.size()))
        throw HostError("no pin " + std::to_string(index) + ": the module declares " + std::to_string(pins_.size()));
    return pins_[index];
}

// The first match wins, so a name shared by an input and an output needs the overload that takes a
// direction.
int32_t Host::pinIndex(const std::string& name) const {
    for (const PinInfo& p : pins_)
        if (p.name == name) return p.index;
    throw HostError("no pin named '" + name + "'");
}

int32_t Host::pinIndex(const std::string& name, PinDirection direction) const {
    for (const PinInfo& p : pins_)
        if (p.name == name && p.direction == toInt(direction)) return p.index;
    throw HostError(std::string("no ") + (direction == PinDirection::In ? "input" : "output") + " pin named '" + name +
                    "'");
}

int16_t Host::choiceIndex(int32_t pinIndex_, const std::string& label) const {
    const PinInfo& p = pin(pinIndex_);
    for (size_t i = 0; i < p.labels.size(); ++i)
        if (p.labels[i] == label) return static_cast<int16_t>(i);
    std::string allowed;
    for (const std::string& l : p.labels) allowed += (allowed.empty() ? "" : ", ") + ("\"" + l + "\"");
    throw HostError("\"" + label + "\" is not a choice of '" + p.name + "'; allowed: " + allowed);
}

void Host::allocateBuffers() {
    if (inputsReadOnly_) setInputsWritable(true); // the new blocks are made writable
    const size_t described = pins_.size();
    size_t wanted = described;
    const bool repeats =
        !pins_.empty() && (pins_.back().flags & RepeatLast) != 0 && pins_.back().datatype == toInt(PinDatatype::Audio);
    if (repeats && pinCountAnswer_ > static_cast<int32_t>(described))
        wanted = std::min<size_t>(static_cast<size_t>(pinCountAnswer_), described + kMaxRepeatedPins);
    if (blockIndex_.size() >= wanted && !blockIndex_.empty()) return;
    const size_t first = blockIndex_.size();
    blockIndex_.resize(wanted, -1);
    for (size_t p = first; p < wanted; ++p) {
        const bool audio = p < described ? pins_[p].datatype == toInt(PinDatatype::Audio) : true;
        if (!audio) continue;
        blockIndex_[p] = static_cast<int32_t>(blocks_.size());
        blocks_.push_back(Block{static_cast<int32_t>(p), newBlockMemory(blockSize_, static_cast<int32_t>(p))});
    }
    storeBufferPointers();
}

// Writes each block's address into the module's own pin variable. It runs before each process call
// as well, so a pointer the module has overwritten is put back. Pins beyond the descriptions have
// no variable and are reached through GetPinBuffer.
void Host::storeBufferPointers() {
    for (Block& block : blocks_) {
        if (block.pin >= static_cast<int32_t>(pins_.size())) continue;
        void* variable = pins_[block.pin].variable;
        if (variable != nullptr) {
            float* start = block.memory.block();
            std::memcpy(variable, &start, sizeof start);
        }
    }
}

// Every input's default text, stored as the contract's host stores it: a
// choice's, an int's and a byte's as a whole number, a float's as a number,
// an audio input's as volts in every sample of its block.
void Host::storeDefaults() {
    for (const PinInfo& p : pins_) {
        if (p.direction != toInt(PinDirection::In) || !p.hasDefault) continue;
        const char* text = p.defaultText.c_str();
        if (p.datatype == toInt(PinDatatype::Audio)) {
            fill(p.index, std::strtof(text, nullptr) / kVoltsPerUnit);
            continue;
        }
        if (p.variable == nullptr) continue;
        if (p.datatype == toInt(PinDatatype::Choice)) {
            setChoice(p.index, static_cast<int16_t>(std::strtol(text, nullptr, 10)));
        } else if (p.datatype == toInt(PinDatatype::Int)) {
            const int32_t value = static_cast<int32_t>(std::strtol(text, nullptr, 10));
            std::memcpy(p.variable, &value, sizeof value);
        } else if (p.datatype == toInt(PinDatatype::Byte)) {
            const uint8_t value = static_cast<uint8_t>(std::strtol(text, nullptr, 10));
            std::memcpy(p.variable, &value, sizeof value);
        } else if (p.datatype == toInt(PinDatatype::Float)) {
            const float value = std::strtof(text, nullptr);
            std::memcpy(p.variable, &value, sizeof value);
        }
    }
}

float* Host::blockOf(int32_t pin) {
    // The index can come straight from the module through GetPinBuffer, so any value must be
    // survived; a pin without audio holds -1 here.
    if (pin < 0 || pin >= static_cast<int32_t>(blockIndex_.size()) || blockIndex_[pin] < 0) return nullptr;
    return blocks_[blockIndex_[pin]].memory.block();
}

const float* Host::blockOf(int32_t pin) const { return const_cast<Host*>(this)->blockOf(pin); }

float* Host::buffer(int32_t pin) {
    if (inputsReadOnly_ && isInput(pin)) setInputsWritable(true);
    return blockOf(pin);
}

void Host::fill(int32_t pin, float value) {
    float* block = buffer(pin);
    if (block == nullptr) throw HostError("pin " + std::to_string(pin) + " has no audio block");
    std::fill_n(block, blockSize_, value);
}

void Host::setChoice(int32_t pinIndex_, int16_t value) {
    const PinInfo& p = pin(pinIndex_);
    if (p.variable == nullptr) throw HostError("pin '" + p.name + "' has no variable");
    // Copies exactly the two bytes of a 16-bit choice; a wider write would spill into whatever the
    // module keeps next to it.
    std::memcpy(p.variable, &value, sizeof value);
}

int16_t Host::choice(int32_t pinIndex_) const {
    const PinInfo& p = pin(pinIndex_);
    if (p.variable == nullptr) throw HostError("pin '" + p.name + "' has no variable");
    int16_t value;
    std::memcpy(&value, p.variable, sizeof value);
    return value;
}

// --- events -------------------------------------------------------------

void Host::sendEvent(int32_t type, int32_t value, int32_t value2, int32_t extra) {
    requireAlive("event");
    // The record lives in the host, not on the stack of this call; with
    // fenceCallRecords on pages that are inaccessible between event calls.
    HostEvent* at = &eventRecord_;
    if (eventMemory_ != nullptr) {
        eventMemory_->setWritable(true);
        at = reinterpret_cast<HostEvent*>(eventMemory_->block());
    }
    *at = HostEvent{clock_, type, value, value2, extra};
    HostEvent& event = *at;
    sleeping_ = false;
    const CallInfo call{HostCall::Event, type, value, extra, clock_};
    beginCall(call);
    if (options_.gate != nullptr) {
        const uint32_t args[] = {word(record_->object), word(&event)};
        options_.gate->call(reinterpret_cast<const void*>(record_->event), args, 2);
    } else {
        record_->event(record_->object, &event);
    }
    if (eventMemory_ != nullptr) eventMemory_->forbidBlock();
    endCall(call);
}

void Host::sendStatus(int32_t pin, int32_t status) { sendEvent(toInt(HostEventType::PinStatusChange), status, 0, pin); }

void Host::change(int32_t pin, int16_t value) {
    // The variable is set first, so the handler for the status event already reads the new value.
    setChoice(pin, value);
    sendStatus(pin, toInt(PinStatus::Changed));
}

// --- processing ---------------------------------------------------------

void Host::process(int32_t offset, int32_t count) {
    requireAlive("process");
    // Written as a subtraction because offset + count could overflow. In a block of 64, offset 32
    // with count 32 passes and offset 33 with count 32 is refused.
    if (offset < 0 || count < 0 || offset > blockSize_ - count)
        throw HostError("process(" + std::to_string(offset) + ", " + std::to_string(count) +
                        ") lies outside the block of " + std::to_string(blockSize_));
    processAnyRange(offset, count);
}

// Takes the range as given; process() is the way in that checks it against the block.
void Host::processAnyRange(int32_t offset, int32_t count) {
    requireAlive("process");
    storeBufferPointers();
    // During the call the clock stands at the first sample of the range, and afterwards just past
    // its end. With bufferStart_ 1000, offset 16 and count 32, requests are answered 1016 and the
    // clock ends at 1048.
    clock_ = clockPlus(bufferStart_, offset);
    const CallInfo call{HostCall::Process, offset, count, 0, clock_};
    beginCall(call);
    // Without a process function nothing is called, but the watcher is still told and the clock
    // still advances.
    if (process_ != nullptr && options_.gate != nullptr) {
        const uint32_t args[] = {word(record_->object), word(offset), word(count)};
        options_.gate->call(reinterpret_cast<const void*>(process_), args, 3);
    } else if (process_ != nullptr) {
        process_(record_->object, offset, count);
    }
    endCall(call);
    clock_ = clockPlus(bufferStart_, static_cast<int64_t>(offset) + count);
}

void Host::processBlock() {
    process(0, blockSize_);
    nextBlock();
}

void Host::nextBlock() {
    // Steps by the whole block however it was divided, so call this once after the last part: from
    // 1000 with a block of 64 the next starts at 1064.
    bufferStart_ = clockPlus(bufferStart_, blockSize_);
    clock_ = bufferStart_;
}

void Host::setClocks(int32_t bufferStart, int32_t current) {
    bufferStart_ = bufferStart;
    // Holds until the next process call, which works the clock out afresh from bufferStart_.
    clock_ = current;
}

std::string Host::guardDamage() const {
    for (const Block& block : blocks_) {
        const BlockMemory& m = block.memory;
        // Walks outwards from the block on both sides at once, so the damage found is the one
        // nearest to it. At i = 0 it looks at the samples right before and right after.
        for (int32_t i = 0; i < std::max(m.canariesBefore(), m.canariesAfter()); ++i) {
            const bool before = i < m.canariesBefore() && !isGuard(m.block()[-1 - i]);
            const bool after = i < m.canariesAfter() && !isGuard(m.block()[m.samples() + i]);
            if (before || after) {
                const std::string name =
                    block.pin < static_cast<int32_t>(pins_.size()) ? pins_[block.pin].name : "extra";
                return "pin " + std::to_string(block.pin) + " (" + name + "): sample " + (before ? "before" : "after") +
                       " the block was written";
            }
        }
    }
    return "";
}

std::vector<Host::Span> Host::canarySpans() const {
    std::vector<Span> spans;
    for (const Block& block : blocks_) {
        const BlockMemory& m = block.memory;
        // The spans point into the live blocks and do not outlast a setBlockSize(), which replaces
        // them.
        if (m.canariesBefore() > 0) spans.push_back({m.block() - m.canariesBefore(), m.canariesBefore()});
        if (m.canariesAfter() > 0) spans.push_back({m.block() + m.samples(), m.canariesAfter()});
    }
    return spans;
}

std::vector<Host::Region> Host::regions() const {
    std::vector<Region> out;
    for (const Block& block : blocks_)
        if (block.memory.pagesBegin() != nullptr)
            out.push_back({block.memory.pagesBegin(), block.memory.pagesEnd(), block.pin, false, 0});
    for (const OldBlock& block : oldBlocks_)
        out.push_back({block.memory.pagesBegin(), block.memory.pagesEnd(), block.pin, true, block.size});
    if (eventMemory_ != nullptr)
        out.push_back({eventMemory_->pagesBegin(), eventMemory_->pagesEnd(), -1, false, 0, "the record of an event"});
    if (descriptionMemory_ != nullptr)
        out.push_back({descriptionMemory_->pagesBegin(), descriptionMemory_->pagesEnd(), -1, false, 0,
                       "the record of a pin description"});
    return out;
}

// --- the module's requests ----------------------------------------------

// The module may call on a stack of any alignment: the callback realigns its
// own, and notes the direction flag it came with before anything else runs.
int SE_CALL Host::callback(InstanceRecord* record, int opcode, int index, int value, void* ptr, float opt) {
    uint32_t flags = 0;
#if defined(__i386__)
    asm volatile("pushfl\n\tpopl %0\n\tcld" : "=r"(flags) : : "cc");
#endif
    directionFlagAtRequest = (flags & (1u << 10)) != 0;
    if (record == nullptr) return 0;
    Host* self = reinterpret_cast<Host*>(static_cast<intptr_t>(record->hostData));
    if (self == nullptr) return 0;
    const bool served = self->servesCounter_;
    if (served) pauseCounterTrap();
    --moduleCallDepth;
    int result = 0;
    try {
        result = self->answer(record, opcode, index, value, ptr, opt);
    } catch (...) {
        result = 0; // nothing may unwind through the module
    }
    ++moduleCallDepth;
    if (served) resumeCounterTrap();
    return result;
}

int Host::answer(const InstanceRecord* from, int opcode, int index, int value, void* ptr, float opt) {
    Request request;
    request.opcode = opcode;
    request.index = index;
    request.value = value;
    request.ptr = reinterpret_cast<intptr_t>(ptr);
    request.clock = clock_;
    request.opt = opt;
    request.record = from;
    request.directionFlag = directionFlagAtRequest;
    // Recorded and shown to the observer and watcher before it is answered, so requests with an
    // unknown opcode are seen too.
    trace_.record(request);
    if (observer_ != nullptr) observer_->onRequest(request);
    if (options_.watcher != nullptr) options_.watcher->request(request);

    switch (static_cast<HostRequest>(opcode)) {
    case HostRequest::SetPinStatus: return 0;
    case HostRequest::GetSampleClock: return clock_;
    case HostRequest::GetPinBuffer: return static_cast<int>(reinterpret_cast<intptr_t>(blockOf(index)));
    case HostRequest::GetBufferStartClock: return bufferStart_;
    case HostRequest::RequestSleep:
        ++sleepRequests_;
        sleeping_ = true;
        return 0;
    case HostRequest::GetPinCount: return pinCountAnswer_;
    case HostRequest::ProcessFunctionChanged:
        // While the instance is being made record_ is not set yet; the constructor reads the
        // process pointer itself afterwards.
        if (record_ != nullptr) process_ = record_->process;
        return 0;
    }
    return 0;
}

} // namespace host
