#include "session.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>

#include "host/contract_rules.h"
#include "host/driver.h"
#include "host/float_bits.h"
#include "host/host_error.h"
#include "pelorin_version.h"
#include "host/fp_state.h"
#include "harness/pins.h"

#if defined(__SANITIZE_ADDRESS__)
#define PELORIN_POISON_GUARDS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PELORIN_POISON_GUARDS 1
#endif
#endif

#if defined(PELORIN_POISON_GUARDS)
// From the address sanitizer's interface: marks memory as not to be touched.
extern "C" void __asan_poison_memory_region(void const volatile* addr, size_t size);
extern "C" void __asan_unpoison_memory_region(void const volatile* addr, size_t size);
#endif

namespace session {

const uint32_t kSpecialValues[] = {
    0x00000000u,         // +0
    0x3F800000u,         // 1.0
    0x80000000u,         // -0
    0xBF800000u,         // -1.0
    0x7FC00000u,         // NaN
    0x7F800000u,         // +inf
    0xFF800000u,         // -inf
    0x00000001u,         // smallest positive subnormal
    0x80000001u,         // smallest negative subnormal
    0x007FFFFFu,         // largest positive subnormal
    0x7F7FFFFFu,         // largest float
    0xFFC00001u,         // negative NaN with payload
    0x3F000000u,         // 0.5
    0x00800000u,         // smallest normal
    host::kGuardPattern, // the host's guard pattern, as an input
    0x41200000u,         // 10.0
};
const int kSpecialValueCount = sizeof kSpecialValues / sizeof kSpecialValues[0];

namespace {

constexpr int32_t kMaxBlockSize = 4096;
constexpr int32_t kTableLimit = 4096; // pin counts above this are never allocated here
constexpr int32_t kClockLimit = 1 << 30;
// Samples processed times the block size, summed over a session: a step
// event can come every second sample and writes a few whole blocks, so this
// bounds the session's work. Past it, process calls are left out; libFuzzer's
// timeout then only ever sees a call that does not end.
constexpr uint64_t kWorkBudget = uint64_t{1} << 27;

const int32_t kBlockSizes[] = {1024, 0, 1, 2, 3, 7, 16, 31, 64, 127, 256, 1000, 4096, 17};
constexpr int kBlockSizeCount = sizeof kBlockSizes / sizeof kBlockSizes[0];

const int32_t kStatuses[kStatusSelectors] = {0, 1, 2, -1, INT32_MIN, INT32_MAX, 1000, 3};

namespace pin = support::pin;
constexpr int32_t kSteps = 16;

// The choice inputs, by selector: the controls, then Length1..Length16.
constexpr std::array<int32_t, kChoiceSelectors> choicePins() {
    std::array<int32_t, kChoiceSelectors> p{pin::Divider,  pin::Direction, pin::Length,
                                            pin::StepMode, pin::ManualPos, pin::LengthMode};
    for (int32_t k = 0; k < kSteps; ++k) p[static_cast<size_t>(6 + k)] = pin::stepLength(k);
    return p;
}
constexpr auto kChoicePins = choicePins();

// The audio inputs, by selector: Clock, Reset, Level Adj, StepOut, then In1..In16.
constexpr std::array<int32_t, kInputSelectors> inputPins() {
    std::array<int32_t, kInputSelectors> p{pin::Clock, pin::Reset, pin::LevelAdj, pin::StepOut};
    for (int32_t k = 0; k < kSteps; ++k) p[static_cast<size_t>(4 + k)] = pin::in(k);
    return p;
}
constexpr auto kInputPins = inputPins();

// The outputs, each written as a whole block of one value (or the choice):
// any change must come with a report of that pin. Output, Position,
// Out1..Out16, then the Position choice.
constexpr int kOutputCount = 2 + kSteps + 1;
constexpr std::array<int32_t, kOutputCount> outputPins() {
    std::array<int32_t, kOutputCount> p{pin::Output, pin::Position};
    for (int32_t k = 0; k < kSteps; ++k) p[static_cast<size_t>(2 + k)] = pin::out(k);
    p[kOutputCount - 1] = pin::PositionChoice;
    return p;
}
constexpr auto kOutputPins = outputPins();

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool done() const { return at_ >= size_; }
    uint8_t u8() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t u16() {
        const uint16_t lo = u8();
        return static_cast<uint16_t>(lo | (u8() << 8));
    }
    uint32_t u32() {
        const uint32_t lo = u16();
        return lo | (static_cast<uint32_t>(u16()) << 16);
    }
    int32_t i32() { return static_cast<int32_t>(u32()); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

using host::bitsOf;
using host::floatOf;
using host::hex;

float special(uint8_t selector) { return floatOf(kSpecialValues[selector % kSpecialValueCount]); }

std::string floatText(uint32_t bits) {
    std::ostringstream s;
    s << floatOf(bits) << " (" << hex(bits) << ")";
    return s.str();
}

// The audio pins whose variable NullPointer can empty: the inputs, then
// Output, Position and Out1..Out16.
constexpr int kAudioPinCount = kInputSelectors + kOutputCount - 1;
constexpr std::array<int32_t, kAudioPinCount> audioPins() {
    std::array<int32_t, kAudioPinCount> p{};
    for (int i = 0; i < kInputSelectors; ++i) p[static_cast<size_t>(i)] = kInputPins[static_cast<size_t>(i)];
    for (int o = 0; o + 1 < kOutputCount; ++o)
        p[static_cast<size_t>(kInputSelectors + o)] = kOutputPins[static_cast<size_t>(o)];
    return p;
}
constexpr auto kAudioPins = audioPins();

// The sample clock wraps round: the distance between two clocks in 32 bits.
int32_t clockDistance(int32_t from, int32_t to) {
    return static_cast<int32_t>(static_cast<uint32_t>(to) - static_cast<uint32_t>(from));
}

using host::FpState;
using host::kRoundingModes;

float* blockIn(const host::PinInfo& p) {
    float* block = nullptr;
    if (p.variable != nullptr) std::memcpy(&block, p.variable, sizeof block);
    return block;
}

// Sees every request from inside the module's call. When Output is
// reported, the step output reported just before it names the active step
// (with every Out pin in the table), and Output's block must hold Level Adj
// at the current sample clock times the first sample of that step's input,
// both read through the module's own pin variables.
class OutputOracle final : public host::RequestObserver {
public:
    void attach(host::Host& h) {
        host_ = &h;
        h.setObserver(this);
    }
    // What the instance holds: the pin table's size and the samples of a
    // block that every buffer holds (the smaller of the block sizes at Open
    // and now).
    int32_t tableCount = 0;
    int32_t samples = 0;
    std::string finding;

    void onRequest(const host::Request& r) noexcept override {
        if (!r.is(HostRequest::SetPinStatus)) return;
        const int32_t previous = previous_;
        previous_ = r.index;
        if (r.index != pin::Output || tableCount <= pin::out(kSteps - 1) || samples <= 0 || !finding.empty()) return;
        const int32_t step = pin::stepOfOut(previous);
        const std::vector<host::PinInfo>& pins = host_->pins();
        const float* output = blockIn(pins[pin::Output]);
        if (step < 0 || output == nullptr) return;
        const float* level = blockIn(pins[pin::LevelAdj]);
        const float* input = blockIn(pins[pin::in(step)]);
        float levelSample = 0.0f;
        if (level != nullptr) {
            const int32_t at = clockDistance(host_->bufferStartClock(), r.clock);
            levelSample = level[at < 0 ? 0 : std::min(at, samples - 1)];
        }
        const float expected = levelSample * (input != nullptr ? input[0] : 0.0f);
        const bool same = bitsOf(expected) == bitsOf(output[0]) || (std::isnan(expected) && std::isnan(output[0]));
        if (!same)
            finding = "Output holds " + floatText(bitsOf(output[0])) + " for step " + std::to_string(step) +
                      " at clock " + std::to_string(r.clock) + ", not " + floatText(bitsOf(expected)) +
                      " (Level Adj at the current clock times the step's input)";
    }

private:
    host::Host* host_ = nullptr;
    int32_t previous_ = -1;
};

// One instance as the session sees it: its host, and the size of the pin
// table the module should hold after the Opens sent so far.
struct Instance {
    std::unique_ptr<host::Host> host;
    bool withCallback = true;
    host::GuardPages pages = host::GuardPages::AfterBlock;
    int32_t blockSize = 1024; // the samples of the host's buffers
    int32_t declared = 1024;  // the block size the module was told last
    int32_t opened = 0;       // the block size it was told before its last Open
    int32_t tableCount = 0;
    OutputOracle oracle;
    // The outputs as the last check saw them (first sample, or the choice).
    uint32_t outputs[kOutputCount] = {};
    bool outputsKnown = false;
};

constexpr int32_t kGuardSamples = 16;

// Under the address sanitizer the guard samples around every block are
// poisoned while the module runs, so that a read outside a block is caught
// the moment it happens, not only a write at the next guard check. The host
// reads the guards itself when it checks them: they are opened for that.
void poisonGuards(host::Host& h, bool poison) {
#if defined(PELORIN_POISON_GUARDS)
    for (const host::Host::Span& guard : h.canarySpans()) {
        const size_t bytes = static_cast<size_t>(guard.samples) * sizeof(float);
        if (poison) __asan_poison_memory_region(guard.first, bytes);
        else __asan_unpoison_memory_region(guard.first, bytes);
    }
#else
    (void)h;
    (void)poison;
#endif
}

class Interpreter {
public:
    Interpreter(const host::ModuleLibrary& library, const Options& options) : library_(library), options_(options) {
        for (int k = 0; k < kSteps; ++k) positionValues_[k] = bitsOf(static_cast<float>(k) * 0.1f);
    }

    Result run(const uint8_t* data, size_t size);

private:
    void log(const std::string& line) {
        if (options_.log) options_.log(line);
    }
    void make(int slot);
    void step(Reader& in);
    void checkIdentityAndRefusal(Reader& in);
    bool dispatchCall(Action action, Instance& inst, Reader& in, const std::string& who, std::string& call);
    bool eventCall(Action action, Instance& inst, Reader& in, const std::string& who, std::string& call);
    bool blockCall(Action action, Instance& inst, Reader& in, const std::string& who, std::string& call);
    void check(const std::string& call);
    void fail(const std::string& what) {
        if (result_.finding.empty()) result_.finding = what;
    }
    void fillInput(Instance& inst, Reader& in, std::string& call);
    bool process(Instance& inst, int32_t offset, int32_t count, bool anyRange = false);
    bool chargeProcessCall(const host::Host& h, uint64_t samples);
    void processAnyRange(Instance& inst, Reader& in, std::string& call);
    void nullPointer(Instance& inst, Reader& in, std::string& call);
    void updateOracle(Instance& inst) {
        inst.oracle.tableCount = inst.withCallback ? inst.tableCount : 0;
        const int32_t samples = std::min(inst.opened, inst.declared);
        inst.oracle.samples = samples > 0 ? samples : 0;
    }

    const host::ModuleLibrary& library_;
    const Options& options_;
    std::vector<Instance> instances_;
    Result result_;
    uint64_t work_ = 0;
    uint32_t positionValues_[kSteps];
};

void Interpreter::make(int slot) {
    Instance& inst = instances_[slot];
    host::HostOptions o;
    o.blockSize = inst.blockSize;
    o.withCallback = inst.withCallback;
    o.sendRateAndBlockSize = false;
    o.traceCapacity = 1 << 16;
    o.guardSamples = kGuardSamples;
    o.guardPages = inst.pages;
    if (inst.host) poisonGuards(*inst.host, false);
    inst.host.reset(new host::Host(library_, o));
    // The module writes whole blocks of the size it was told: tell it the
    // size of the buffers before anything else.
    inst.host->setBlockSize(inst.blockSize);
    poisonGuards(*inst.host, true);
    inst.declared = inst.blockSize;
    inst.opened = 0;
    inst.tableCount = 0;
    inst.outputsKnown = false;
    inst.oracle = OutputOracle();
    inst.oracle.attach(*inst.host);
    updateOracle(inst);
    log("[" + std::to_string(slot) + "] makeModule(0, 1" + std::string(inst.withCallback ? "" : ", no callback") +
        "), then dispatch(SetBlockSize, " + std::to_string(inst.blockSize) + ")");
}

Result Interpreter::run(const uint8_t* data, size_t size) {
    Reader in(data, size);
    const int count = 1 + in.u8() % 3;
    instances_.resize(count);
    for (int i = 0; i < count; ++i) {
        const uint8_t flags = in.u8();
        instances_[i].withCallback = (flags & 7) != 7;
        const int placement = (flags >> 3) & 3;
        instances_[i].pages = placement == 1   ? host::GuardPages::BeforeBlock
                              : placement == 2 ? host::GuardPages::None
                                               : host::GuardPages::AfterBlock;
        instances_[i].blockSize = blockSizeFor(in.u8());
    }
    const FpState callerFp = FpState::now();
    try {
        for (int i = 0; i < count && result_.ok(); ++i) {
            make(i);
            check("makeModule");
        }
        while (!in.done() && result_.ok()) step(in);
        for (int i = 0; i < count && result_.ok(); ++i) {
            if (instances_[i].host && instances_[i].host->alive()) {
                log("[" + std::to_string(i) + "] dispatch(Close) at the end");
                instances_[i].host->close();
            }
        }
    } catch (const host::HostError& e) {
        // The session format keeps every call inside what the host allows:
        // an error here is the interpreter's own fault.
        fail(std::string("host refused a call: ") + e.what());
    }
    callerFp.apply();
    for (Instance& inst : instances_)
        if (inst.host) poisonGuards(*inst.host, false);
    instances_.clear();
    return result_;
}

// A process call that scans `samples` samples, each costing a block's
// worth of work: counted, or refused (nothing counted) once the session's
// budget would be spent.
bool Interpreter::chargeProcessCall(const host::Host& h, uint64_t samples) {
    const uint64_t cost = samples * (static_cast<uint64_t>(h.blockSize()) + 1);
    if (work_ + cost > kWorkBudget) return false;
    work_ += cost;
    ++result_.processCalls;
    return true;
}

bool Interpreter::process(Instance& inst, int32_t offset, int32_t count, bool anyRange) {
    host::Host& h = *inst.host;
    // What the module scans: the part of the call inside the block it was told.
    const int64_t first = std::max<int64_t>(offset, 0);
    const int64_t end = std::min<int64_t>(static_cast<int64_t>(offset) + count, inst.declared);
    const uint64_t scanned = end > first ? static_cast<uint64_t>(end - first) : 0;
    if (!chargeProcessCall(h, scanned)) {
        log("    (the session's work budget is spent: no more processing)");
        return false;
    }
    if (inst.withCallback) {
        if (anyRange) h.processAnyRange(offset, count);
        else h.process(offset, count);
        return true;
    }
    // Without a callback the module cannot tell the host that its process
    // function changed: call the one the record holds now, as a host that
    // reads the record before every block does.
    InstanceRecord* r = h.record();
    r->process(r->object, offset, count);
    return true;
}

void Interpreter::fillInput(Instance& inst, Reader& in, std::string& call) {
    host::Host& h = *inst.host;
    const int32_t pin = kInputPins[in.u8() % kInputSelectors];
    float* block = h.buffer(pin);
    const int32_t n = h.blockSize();
    const auto pattern = static_cast<Pattern>(in.u8() % static_cast<uint8_t>(Pattern::Count));
    call = "fill " + h.pin(pin).name + " with ";
    switch (pattern) {
    case Pattern::Constant: {
        const uint8_t v = in.u8();
        call += "constant " + floatText(kSpecialValues[v % kSpecialValueCount]);
        for (int32_t i = 0; i < n; ++i) block[i] = special(v);
        break;
    }
    case Pattern::Pulses: {
        const int32_t period = 1 + in.u8();
        const int32_t width = in.u8() % period;
        const uint8_t high = in.u8();
        const uint8_t low = in.u8();
        call += "pulses: period " + std::to_string(period) + ", width " + std::to_string(width) + ", high " +
                floatText(kSpecialValues[high % kSpecialValueCount]) + ", low " +
                floatText(kSpecialValues[low % kSpecialValueCount]);
        for (int32_t i = 0; i < n; ++i) block[i] = i % period < width ? special(high) : special(low);
        break;
    }
    default: {
        // 64 values, one per byte, repeated over the block.
        call += "samples:";
        uint8_t values[64];
        for (int i = 0; i < 64; ++i) {
            values[i] = in.u8();
            if (i < 16) call += " " + hex(kSpecialValues[values[i] % kSpecialValueCount]);
        }
        call += " ...";
        for (int32_t i = 0; i < n; ++i) block[i] = special(values[i % 64]);
        break;
    }
    }
}

// A call outside the block, as a host that breaks its side would make it.
// While the module was told a block larger than the buffers, the host keeps
// the call's end inside the buffers it has: past them no module can know
// where the memory ends.
void Interpreter::processAnyRange(Instance& inst, Reader& in, std::string& call) {
    host::Host& h = *inst.host;
    const int mode = in.u8() % 3;
    const uint32_t a = in.u32();
    const uint32_t b = in.u32();
    const int32_t n = h.blockSize();
    int64_t offset = 0;
    int64_t count = 0;
    if (mode == 0) { // past the end
        offset = a % (static_cast<uint32_t>(n) + 1);
        count = n - offset + 1 + b % 4096;
    } else if (mode == 1) { // before the start
        offset = -1 - static_cast<int64_t>(a % 4096);
        count = b % (static_cast<uint32_t>(n) + 4097);
    } else {
        offset = static_cast<int32_t>(a);
        count = static_cast<int32_t>(b);
    }
    if (inst.declared > n && offset + count > n) count = std::max<int64_t>(0, n - offset);
    count = std::min<int64_t>(count, INT32_MAX);
    call = "process(offset " + std::to_string(offset) + ", count " + std::to_string(count) + ") against a block of " +
           std::to_string(inst.declared);
    log(call);
    process(inst, static_cast<int32_t>(offset), static_cast<int32_t>(count), true);
}

void Interpreter::nullPointer(Instance& inst, Reader& in, std::string& call) {
    host::Host& h = *inst.host;
    const int kind = in.u8() % 5;
    const int32_t a = in.i32();
    const int32_t b = in.i32();
    InstanceRecord* r = h.record();
    const int32_t n = std::min(h.blockSize(), std::max(inst.declared, 0));
    switch (kind) {
    case 0: {
        call = "dispatch(DescribePin, index " + std::to_string(a) + ", null)";
        log(call);
        if (h.dispatch(toInt(DispatchOpcode::DescribePin), a, 0, nullptr) != 0) fail(call + " answered non-zero");
        break;
    }
    case 1: {
        const int32_t offset = static_cast<int32_t>(static_cast<uint32_t>(a) % (static_cast<uint32_t>(n) + 1));
        const int32_t count = static_cast<int32_t>(static_cast<uint32_t>(b) % (static_cast<uint32_t>(n - offset) + 1));
        call = "process function with no object (offset " + std::to_string(offset) + ", count " +
               std::to_string(count) + ")";
        log(call);
        r->process(nullptr, offset, count);
        break;
    }
    case 2: {
        call = "getModuleProperties(" + std::to_string(a) + ", null)";
        log(call);
        if (library_.getModuleProperties(a, nullptr) != 0) fail(call + " answered non-zero");
        break;
    }
    case 3: {
        HostEvent event{h.sampleClock(), toInt(HostEventType::PinStatusChange), b, 0, a};
        call = "event with no object, then with no event record";
        log(call);
        r->event(nullptr, &event);
        r->event(r->object, nullptr);
        break;
    }
    default: {
        const int32_t pin = kAudioPins[static_cast<uint32_t>(a) % kAudioPinCount];
        call = "process(0, " + std::to_string(n) + ") while " + h.pin(pin).name + " (pin " + std::to_string(pin) +
               ") has no block";
        log(call);
        const host::PinInfo& p = h.pin(pin);
        float* none = nullptr;
        if (p.variable != nullptr) std::memcpy(p.variable, &none, sizeof none);
        // Straight through the record: the host would store the block again.
        if (!chargeProcessCall(h, static_cast<uint64_t>(n))) break;
        r->process(r->object, 0, n);
        break;
    }
    }
}

// One action of the session: which, on which slot, then the host call it
// makes, the oracle brought up to date and the module's state checked.
void Interpreter::step(Reader& in) {
    const auto action = static_cast<Action>(in.u8() % static_cast<uint8_t>(Action::Count));
    const int slot = in.u8() % static_cast<int>(instances_.size());
    Instance& inst = instances_[slot];
    if (action == Action::BadMakeModule) {
        checkIdentityAndRefusal(in);
        return;
    }
    if (!inst.host->alive()) make(slot); // a closed slot gets a new instance
    const std::string who = "[" + std::to_string(slot) + "] ";
    std::string call;
    if (!dispatchCall(action, inst, in, who, call) && !eventCall(action, inst, in, who, call))
        blockCall(action, inst, in, who, call);
    updateOracle(inst);
    ++result_.calls;
    check(who + call);
}

// The host's dispatch calls other than the refused makeModule: Open, the
// block size, the sample rate, unknown opcodes and Close. False for any
// other action.
bool Interpreter::dispatchCall(Action action, Instance& inst, Reader& in, const std::string& who, std::string& call) {
    host::Host& h = *inst.host;
    switch (action) {
    case Action::Open: {
        const uint8_t s = in.u8();
        const int32_t count = s < kPinCountSelectors ? kPinCountTable[s] : s - kPinCountSelectors;
        call = "dispatch(Open) answering GetPinCount " + std::to_string(count);
        log(who + call);
        h.setPinCountAnswer(count);
        if (inst.declared > inst.blockSize) {
            // A host opens with buffers of the block size it sent.
            log(who + "dispatch(SetBlockSize, " + std::to_string(inst.blockSize) + ") first");
            h.declareBlockSize(inst.blockSize);
            inst.declared = inst.blockSize;
        }
        h.dispatch(toInt(DispatchOpcode::Open));
        inst.opened = inst.declared;
        // A positive count builds a new table; anything else keeps the old one.
        if (inst.withCallback && count > 0 && count <= kTableLimit) inst.tableCount = count;
        return true;
    }
    case Action::SetBlockSize: {
        const uint8_t s = in.u8();
        const uint16_t v = in.u16();
        const int32_t samples = s % 2 == 0 ? blockSizeFor(s / 2) : v % (kMaxBlockSize + 1);
        call = "dispatch(SetBlockSize, " + std::to_string(samples) + ")";
        log(who + call);
        poisonGuards(h, false);
        h.setBlockSize(samples);
        poisonGuards(h, true);
        inst.blockSize = samples;
        inst.declared = samples;
        inst.outputsKnown = false; // the host's resize may change what a block starts with
        return true;
    }
    case Action::DeclareBlockSize: {
        const uint8_t s = in.u8();
        const uint16_t v = in.u16();
        int32_t samples = s % 2 == 0 ? blockSizeFor(s / 2) : v % (kMaxBlockSize + 1);
        // Buffers smaller than the block of the last Open: the module counts
        // on every buffer holding the smaller of that block and the one it is
        // told now, so the host tells it no more than the buffers hold.
        if (inst.opened > inst.blockSize) samples = std::min(samples, inst.blockSize);
        call = "dispatch(SetBlockSize, " + std::to_string(samples) + ") keeping the buffers of " +
               std::to_string(inst.blockSize);
        log(who + call);
        h.declareBlockSize(samples);
        inst.declared = samples;
        return true;
    }
    case Action::SetSampleRate: {
        const uint32_t bits = in.u32();
        call = "dispatch(SetSampleRate, opt " + floatText(bits) + ")";
        log(who + call);
        h.setSampleRate(floatOf(bits));
        return true;
    }
    case Action::UnknownOpcode: {
        int32_t opcode = in.i32();
        const int32_t index = in.i32();
        const int32_t value = in.i32();
        const uint32_t optBits = in.u32();
        // Open, Close and SetBlockSize have their own actions: SetBlockSize
        // must come with buffers of that size, and Close ends the instance.
        if (opcode == 0 || opcode == 1 || opcode == 3) opcode += 100;
        PinDescription description;
        std::memset(&description, 0, sizeof description);
        // DescribePin and NotifyValue take a pointer: give them a real record.
        void* ptr = (opcode == 6 || opcode == 12) ? &description : nullptr;
        call = "dispatch(" + std::to_string(opcode) + ", index " + std::to_string(index) + ", value " +
               std::to_string(value) + ", opt " + floatText(optBits) + ")";
        log(who + call);
        h.dispatch(opcode, index, value, ptr, floatOf(optBits));
        return true;
    }
    case Action::Close:
        call = "dispatch(Close)";
        log(who + call);
        h.close();
        return true;
    default: return false;
    }
}

// A refusal test with no instance: the identity for any index (version
// always written, the rest only for 0), then makeModule with an index or a
// type that must be refused.
void Interpreter::checkIdentityAndRefusal(Reader& in) {
    const int32_t index = in.i32();
    const int32_t type = in.i32();
    ModuleInfoRecord info;
    std::memset(&info, 0xA5, sizeof info);
    const ModuleInfoRecord before = info;
    const int known = library_.getModuleProperties(index, &info);
    log("getModuleProperties(" + std::to_string(index) + ") -> " + std::to_string(known));
    if (info.version != PELORIN_VERSION || info.unused16 != before.unused16 || known != (index == 0 ? 1 : 0) ||
        (index != 0 && (info.identifier != before.identifier || info.flags != before.flags)))
        fail("getModuleProperties(" + std::to_string(index) + ") wrote the wrong fields");
    const std::string call = "makeModule(" + std::to_string(index) + ", " + std::to_string(type) + ")";
    log(call);
    if (index == 0 && type == 1) return; // the one valid pair is not a refusal test
    InstanceRecord* r = library_.makeModule(index, type, nullptr, 0);
    ++result_.calls;
    if (r != nullptr) {
        fail(call + " made an instance");
        r->dispatch(r, toInt(DispatchOpcode::Close), 0, 0, nullptr, 0.0f);
    }
}

// The host's events: control changes, status reports on any pin, short and
// unknown events, operations to run. False for any other action.
bool Interpreter::eventCall(Action action, Instance& inst, Reader& in, const std::string& who, std::string& call) {
    host::Host& h = *inst.host;
    switch (action) {
    case Action::ChangeChoice: {
        const int32_t pin = kChoicePins[in.u8() % kChoiceSelectors];
        const int16_t value = static_cast<int16_t>(in.u16());
        const int32_t status = kStatuses[in.u8() % kStatusSelectors];
        call = "set " + h.pin(pin).name + " (pin " + std::to_string(pin) + ") to " + std::to_string(value) +
               ", PinStatusChange status " + std::to_string(status);
        log(who + call);
        h.setChoice(pin, value);
        h.sendStatus(pin, status);
        return true;
    }
    case Action::StatusOnPin: {
        const uint8_t s = in.u8();
        const int32_t v = in.i32();
        const int32_t pin = s % 2 == 0 ? v : static_cast<int32_t>(static_cast<uint32_t>(v) % 72);
        const int32_t status = kStatuses[(s / 2) % kStatusSelectors];
        call = "PinStatusChange(pin " + std::to_string(pin) + ", status " + std::to_string(status) + ")";
        log(who + call);
        h.sendStatus(pin, status);
        return true;
    }
    case Action::ClockResetStatus: {
        const int32_t pin = in.u8() % 2 == 0 ? support::pin::Clock : support::pin::Reset;
        const int32_t status = kStatuses[in.u8() % kStatusSelectors];
        call = std::string("PinStatusChange(") + (pin == support::pin::Clock ? "Clock" : "Reset") + ", status " +
               std::to_string(status) + ")";
        log(who + call);
        h.sendStatus(pin, status);
        return true;
    }
    case Action::ShortEvent: {
        const int32_t value = in.i32();
        const int32_t value2 = in.i32();
        call = "ShortEvent(value " + std::to_string(value) + ", value2 " + std::to_string(value2) + ")";
        log(who + call);
        h.sendEvent(toInt(HostEventType::ShortEvent), value, value2, 0);
        return true;
    }
    case Action::RunOperation: {
        const int32_t extra = in.i32();
        call = "RunOperation(extra " + std::to_string(extra) + ")";
        log(who + call);
        h.sendEvent(toInt(HostEventType::RunOperation), 0, 0, extra);
        return true;
    }
    case Action::UnknownEvent: {
        int32_t type = in.i32();
        const int32_t value = in.i32();
        const int32_t extra = in.i32();
        if (type == 0 || type == 2 || type == 21) type += 1000; // the known ones have their own actions
        call = "event(type " + std::to_string(type) + ", value " + std::to_string(value) + ", extra " +
               std::to_string(extra) + ")";
        log(who + call);
        h.sendEvent(type, value, 0, extra);
        return true;
    }
    default: return false;
    }
}

// The blocks: filling inputs, process calls over any range, the buffer
// start clock, pointers taken away, the rounding mode. False for any other
// action.
bool Interpreter::blockCall(Action action, Instance& inst, Reader& in, const std::string& who, std::string& call) {
    host::Host& h = *inst.host;
    switch (action) {
    case Action::FillInput:
        fillInput(inst, in, call);
        log(who + call);
        return true;
    case Action::Process: {
        const uint16_t a = in.u16();
        const uint16_t b = in.u16();
        const int32_t n = h.blockSize();
        const int32_t offset = a % (n + 1);
        const int32_t count = b % (n - offset + 1);
        call = "process(offset " + std::to_string(offset) + ", count " + std::to_string(count) + ")";
        log(who + call);
        process(inst, offset, count);
        return true;
    }
    case Action::RunBlocks: {
        const int blocks = 1 + in.u8() % 16;
        call = "process " + std::to_string(blocks) + " whole blocks";
        log(who + call);
        for (int b = 0; b < blocks && result_.ok(); ++b) {
            if (!process(inst, 0, h.blockSize())) break;
            h.nextBlock();
            check(call);
        }
        return true;
    }
    case Action::ProcessAnyRange: processAnyRange(inst, in, call); return true;
    case Action::NullPointer: nullPointer(inst, in, call); return true;
    case Action::SetClocks: {
        const int32_t start = in.i32() % kClockLimit;
        call = "buffer start clock " + std::to_string(start);
        log(who + call);
        h.setClocks(start, start);
        return true;
    }
    case Action::SetClockAnywhere: {
        const int mode = in.u8() % 2;
        const uint32_t v = in.u32();
        // Near the wrap: the block holds INT32_MAX and, after it, INT32_MIN.
        const int32_t start = mode == 0
                                  ? INT32_MAX - static_cast<int32_t>(v % (static_cast<uint32_t>(h.blockSize()) + 64))
                                  : static_cast<int32_t>(v);
        call = "buffer start clock " + std::to_string(start);
        log(who + call);
        h.setClocks(start, start);
        return true;
    }
    case Action::SetRounding: {
        const int mode = in.u8() % 4;
        call = std::string("rounding ") + kRoundingModes[mode].name + " from now on";
        log(who + call);
        FpState::now().rounding(kRoundingModes[mode]).apply();
        return true;
    }
    default: return false;
    }
}

void Interpreter::check(const std::string& call) {
    // The interpreter's own arithmetic runs to nearest, whatever the session
    // set for the module.
    const host::ScopedRounding toNearest(kRoundingModes[0]);
    for (size_t i = 0; i < instances_.size() && result_.ok(); ++i) {
        Instance& inst = instances_[i];
        if (!inst.host) continue;
        host::Host& h = *inst.host;
        const std::string who = "after " + call + ": instance " + std::to_string(i) + ": ";
        if (!inst.oracle.finding.empty()) fail(who + inst.oracle.finding);
        poisonGuards(h, false);
        const std::string damage = h.guardDamage();
        poisonGuards(h, true);
        if (!damage.empty()) fail(who + "guard damaged at " + damage);

        host::Recorder& trace = h.trace();
        uint64_t reported = 0; // bit per pin 0..63
        for (const host::Request& r : trace.requests()) {
            if (options_.logRequests) log("    " + host::describe(r));
            if (r.is(HostRequest::SetPinStatus)) {
                ++result_.stepReports;
                if (r.index >= 0 && r.index < 64) reported |= uint64_t{1} << r.index;
                const std::string outside = host::pinOutsideTable(r, inst.tableCount);
                if (!outside.empty()) fail(who + outside);
                else if (r.value != toInt(PinStatus::Changed) || r.ptr != r.clock)
                    fail(who + host::describe(r) + " is not Changed at the current clock");
            } else if (r.is(HostRequest::GetPinBuffer)) {
                fail(who + host::describe(r) + ": every pin has a variable of its own");
            }
        }
        if (trace.dropped() != 0) fail(who + "more requests in one call than the trace holds");
        trace.clear();

        if (!h.alive()) continue;
        // An output that changed since the last check was reported, unless
        // the pin table lacks its record (those reports are skipped).
        for (int o = 0; o < kOutputCount && result_.ok(); ++o) {
            const int32_t pin = kOutputPins[o];
            uint32_t now = 0;
            if (pin == pin::PositionChoice) now = static_cast<uint16_t>(h.choice(pin));
            else if (h.blockSize() > 0) now = bitsOf(h.buffer(pin)[0]);
            if (inst.outputsKnown && now != inst.outputs[o] && pin < inst.tableCount &&
                (reported & (uint64_t{1} << pin)) == 0)
                fail(who + h.pin(pin).name + " (pin " + std::to_string(pin) + ") changed from " + hex(inst.outputs[o]) +
                     " to " + hex(now) + " without a report");
            inst.outputs[o] = now;
        }
        inst.outputsKnown = true;

        const int16_t position = h.choice(pin::PositionChoice);
        if (position < 0 || position >= kSteps) fail(who + "Position choice holds " + std::to_string(position));
        const float* block = h.buffer(pin::Position);
        for (int32_t s = 0; s < h.blockSize() && result_.ok(); ++s) {
            // The only candidate is the step nearest to ten times the sample.
            const uint32_t bits = bitsOf(block[s]);
            const float tenfold = block[s] * 10.0f;
            const int k = tenfold >= 0.0f && tenfold < kSteps ? static_cast<int>(tenfold + 0.5f) : -1;
            if (k < 0 || k >= kSteps || bits != positionValues_[k])
                fail(who + "Position sample " + std::to_string(s) + " is " + floatText(bits) + ", no step x 0.1");
        }
    }
}

} // namespace

int32_t blockSizeFor(uint8_t selector) {
    if (selector < 2 * kBlockSizeCount) return kBlockSizes[selector % kBlockSizeCount];
    return 1 + (selector * 37) % 257; // odd and even sizes; the table has the large ones
}

Result run(const host::ModuleLibrary& library, const uint8_t* data, size_t size, const Options& options) {
    Interpreter interpreter(library, options);
    return interpreter.run(data, size);
}

} // namespace session
