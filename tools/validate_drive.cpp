/*
 * Drives a module instance in repeatable ways and reports what went wrong. Stimulus computes
 * inputs from the block number and block size alone, runBlocks and runCutBlock feed them through
 * the host, and snapshot with sameBits lets two runs be compared. Random choices come from the
 * CheckContext. CallProbe works alongside, around each call the host reports to it: it notes state
 * before, compares after and keeps the first fault for the caller to read. The expect functions
 * turn a failed condition into a thrown CheckFailed.
 */
#include "validate_drive.h"

#include <algorithm>
#include <cstring>

namespace modhost {

void expect(bool ok, const std::string& what) {
    if (!ok) throw CheckFailed{what};
}

// The order matters: checkNoSystemCalls indexes this with b % 3 and so sends only the named
// statuses, while driveEveryPin walks all four.
const int32_t kStatuses[4] = {toInt(PinStatus::Idle), toInt(PinStatus::Changed), toInt(PinStatus::Streaming), 3};

Stimulus::Stimulus(const host::Host& h) {
    for (const host::PinInfo& p : h.pins())
        if (p.direction == toInt(PinDirection::In) && p.datatype == toInt(PinDatatype::Audio))
            inputs_.push_back(p.index);
}

// The pulse is high for 9 samples of every 37, counted from the start of the run. With blocks of
// 64, block 1 starts at sample 64, where 64 % 37 = 27 is low, and rises at index 10, sample 74.
// For k = 1 the levels of blocks 0, 1 and 2 are 0.3, 1.0 and 0.6; a step of 7 modulo 11 never
// gives the same level twice running.
void Stimulus::fill(host::Host& h, int64_t blockNumber) const {
    const int32_t size = h.blockSize();
    for (size_t k = 0; k < inputs_.size(); ++k) {
        float* block = h.buffer(inputs_[k]);
        if (block == nullptr) continue;
        if (k == 0) {
            for (int32_t i = 0; i < size; ++i) {
                const int64_t s = blockNumber * size + i;
                block[i] = s % 37 < 9 ? 1.0f : 0.0f;
            }
        } else {
            const float level = static_cast<float>((blockNumber * 7 + static_cast<int64_t>(k) * 3) % 11) / 10.0f;
            for (int32_t i = 0; i < size; ++i) block[i] = level;
        }
    }
}

std::vector<int32_t> audioOutputs(const host::Host& h) {
    std::vector<int32_t> out;
    for (const host::PinInfo& p : h.pins())
        if (p.direction == toInt(PinDirection::Out) && p.datatype == toInt(PinDatatype::Audio)) out.push_back(p.index);
    return out;
}

namespace {

bool isInputChoice(const host::PinInfo& p) {
    return p.datatype == toInt(PinDatatype::Choice) && p.direction == toInt(PinDirection::In) && !p.labels.empty() &&
           p.variable != nullptr;
}

} // namespace

std::vector<int32_t> inputChoices(const host::Host& h) {
    std::vector<int32_t> out;
    for (const host::PinInfo& p : h.pins())
        if (isInputChoice(p)) out.push_back(p.index);
    return out;
}

// A pin without a buffer adds nothing, so two snapshots line up only when taken with the same
// pins, buffers and block size.
std::vector<float> snapshot(host::Host& h, const std::vector<int32_t>& pins) {
    std::vector<float> all;
    for (int32_t pin : pins) {
        const float* block = h.buffer(pin);
        if (block != nullptr) all.insert(all.end(), block, block + h.blockSize());
    }
    return all;
}

// Comparing bytes makes 0.0 differ from -0.0 and a NaN equal to the same NaN, which == would not.
// Empty vectors skip memcmp, since their data pointers may be null.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

void expectGuards(const host::Host& h, const std::string& when) {
    const std::string damage = h.guardDamage();
    expect(damage.empty(), damage + " (" + when + ")");
}

// The caller's blockNumber is advanced, so a later call carries the pulse train on where this one
// stopped.
void runBlocks(host::Host& h, const Stimulus& stimulus, int64_t& blockNumber, int blocks) {
    for (int b = 0; b < blocks; ++b) {
        stimulus.fill(h, blockNumber++);
        h.processBlock();
    }
}

// The last piece is cut to what is left: in a block of 100, draws of 60 and 70 give "60,40". Each
// piece is at least one sample long, so the loop ends.
std::string runCutBlock(host::Host& h, CheckContext& ctx, int32_t longest) {
    std::string cuts;
    for (int32_t at = 0; at < h.blockSize();) {
        const int32_t count = std::min(h.blockSize() - at, ctx.draw(1, longest));
        h.process(at, count);
        cuts += (cuts.empty() ? "" : ",") + std::to_string(count);
        at += count;
    }
    h.nextBlock();
    return cuts;
}

// The walk ends at the first index the module answers with 0, and that index is the count. A
// result of kDescriptionLimit means no end was seen. The structure is cleared each time so that
// nothing carries over from the previous pin.
int32_t countDescriptions(host::Host& h) {
    for (int32_t k = 0; k < kDescriptionLimit; ++k) {
        PinDescription d;
        std::memset(&d, 0, sizeof d);
        if (h.dispatch(toInt(DispatchOpcode::DescribePin), k, 0, &d) == 0) return k;
    }
    return kDescriptionLimit;
}

// The order that std::shuffle makes from a given generator differs between standard libraries, so
// a seed repeats it only with the same one.
std::vector<int32_t> shuffledPins(const host::Host& h, CheckContext& ctx) {
    ctx.drawsFromSeed();
    std::vector<int32_t> order;
    for (const host::PinInfo& p : h.pins()) order.push_back(p.index);
    std::shuffle(order.begin(), order.end(), ctx.random());
    return order;
}

// The test also keeps the draw valid: without labels its upper bound would be -1.
void moveChoice(host::Host& h, int32_t pin, CheckContext& ctx) {
    const host::PinInfo& p = h.pin(pin);
    if (isInputChoice(p)) h.setChoice(pin, static_cast<int16_t>(ctx.draw(0, static_cast<int32_t>(p.labels.size()) - 1)));
}

// Runs four blocks per pin, then three at the new block size. The block number counts on across
// that change, but fill multiplies it by the current size, so the pulse train jumps there.
void driveEveryPin(host::Host& h, CheckContext& ctx) {
    ctx.drawsFromSeed();
    h.setSampleRate(static_cast<float>(ctx.draw(8000, 192000)));
    h.open();
    const Stimulus stimulus(h);
    int64_t n = 0;
    for (int32_t pin : shuffledPins(h, ctx)) {
        for (int32_t status : kStatuses) {
            moveChoice(h, pin, ctx);
            h.sendStatus(pin, status);
            stimulus.fill(h, n++);
            runCutBlock(h, ctx, 300);
        }
    }
    h.setBlockSize(ctx.draw(1, 4096));
    for (int b = 0; b < 3; ++b) {
        stimulus.fill(h, n++);
        runCutBlock(h, ctx, 1000);
    }
}

// On other processors both fields stay 0, so any two states compare equal. On x86 an inexact
// result may turn MXCSR 0x1F80 into 0x1FA0; masking the flags gives 0x1F80 again, so ordinary
// arithmetic is no change.
FloatState floatState() noexcept {
    FloatState s;
#if defined(__i386__) || defined(__x86_64__)
    uint32_t mxcsr = 0;
    uint16_t x87 = 0;
    asm volatile("stmxcsr %0" : "=m"(mxcsr));
    asm volatile("fnstcw %0" : "=m"(x87));
    s.mxcsr = mxcsr & ~0x3Fu; // the six exception flags are results, not state
    s.x87 = x87;
#endif
    return s;
}

void setFloatState(const FloatState& state) noexcept {
#if defined(__i386__) || defined(__x86_64__)
    uint32_t mxcsr = state.mxcsr;
    uint16_t x87 = state.x87;
    asm volatile("ldmxcsr %0" : : "m"(mxcsr));
    asm volatile("fldcw %0" : : "m"(x87));
#else
    (void)state;
#endif
}

std::string describe(const FloatState& state) {
    char text[48];
    std::snprintf(text, sizeof text, "MXCSR 0x%04X, x87 control 0x%04X", state.mxcsr, state.x87);
    return text;
}

CallProbe::CallProbe(CheckContext& ctx, bool floatingPoint, bool processEntry)
    : ctx_(ctx), floatingPoint_(floatingPoint), processEntry_(processEntry) {}

// The floating-point state is read last, so the marker's own work is not charged to the module.
void CallProbe::before(const host::CallInfo& call) noexcept {
    ctx_.marker().before(call);
    ++depth_;
    if (floatingPoint_) before_ = floatState();
}

void CallProbe::request(const host::Request& request) noexcept { ctx_.marker().request(request); }

// The depth is lowered before the early return, so inCall stays right once a fault is held.
void CallProbe::after(const host::CallInfo& call) noexcept {
    ctx_.marker().after(call);
    --depth_;
    if (!fault_.empty()) return;
    if (floatingPoint_) {
        const FloatState now = floatState();
        if (now != before_)
            fault_ = std::string(ctx_.lastCall()) + " left " + describe(now) + "; it was " + describe(before_);
    }
    // After a Close, or when the host is not alive, the record is not read. Without a prior watch,
    // host_ is null and the entry check is skipped.
    const bool closed = call.call == host::HostCall::Dispatch && call.a == toInt(DispatchOpcode::Close);
    if (processEntry_ && fault_.empty() && host_ != nullptr && !closed && host_->alive() &&
        host_->record()->process != host_->installedProcess())
        fault_ = std::string(ctx_.lastCall()) + " changed the record's process entry without ProcessFunctionChanged";
}

} // namespace modhost
