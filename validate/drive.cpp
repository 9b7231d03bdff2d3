#include "validate/drive.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace modhost {

void expect(bool ok, const std::string& what) {
    if (!ok) throw CheckFailed{what};
}

namespace {

// NaN of both kinds and signs, infinities, the smallest denormal and one
// near the normal range, a huge value of each sign, negative zero and the
// largest float, as bit patterns.
const uint32_t kRareValues[] = {0x7FC00000u, 0xFFC00000u, 0x7F800001u, 0x7F800000u, 0xFF800000u, 0x00000001u,
                                0x807FFFFFu, 0x7E967699u, 0xFE967699u, 0x80000000u, 0x7F7FFFFFu};

} // namespace

// Every audio input's block, each sample one of the values above in turn.
void fillRareValues(host::Host& h, const std::vector<int32_t>& inputs, int64_t blockNumber) {
    constexpr size_t kCount = sizeof kRareValues / sizeof kRareValues[0];
    for (size_t k = 0; k < inputs.size(); ++k) {
        float* block = h.buffer(inputs[k]);
        if (block == nullptr) continue;
        for (int32_t i = 0; i < h.blockSize(); ++i)
            std::memcpy(&block[i],
                        &kRareValues[(static_cast<size_t>(blockNumber) + k + static_cast<size_t>(i)) % kCount],
                        sizeof(float));
    }
}

const int32_t kStatuses[4] = {toInt(PinStatus::Idle), toInt(PinStatus::Changed), toInt(PinStatus::Streaming), 3};

Stimulus::Stimulus(const host::Host& h) {
    for (const host::PinInfo& p : h.pins())
        if (p.direction == toInt(PinDirection::In) && p.datatype == toInt(PinDatatype::Audio))
            inputs_.push_back(p.index);
}

// What is written depends only on the block number, the block size and the input's place in the
// list, so two hosts filled with the same numbers get identical samples. An input without a buffer
// is skipped but keeps its place: if the first has none, no other input takes over the pulse.
void Stimulus::fill(host::Host& h, int64_t blockNumber) const {
    const int32_t size = h.blockSize();
    for (size_t k = 0; k < inputs_.size(); ++k) {
        float* block = h.buffer(inputs_[k]);
        if (block == nullptr) continue;
        if (k == 0) {
            // The sample is counted from the start of the run, so the pulse carries on across
            // blocks of one size. With 64 samples, block 1 starts at sample 64, which is 27 into a
            // period and low; the next rise is at sample 74, where i is 10.
            for (int32_t i = 0; i < size; ++i) block[i] = isHigh(blockNumber * size + i) ? 1.0f : 0.0f;
        } else {
            // The second input (k = 1) gets 0.3, 1.0 and 0.6 in blocks 0, 1 and 2. Since 7 is not
            // a multiple of 11, consecutive blocks always differ, and the levels repeat after 11
            // blocks.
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

// Choices without labels are left out because moveChoice draws an index up to labels.size() - 1
// and LongRun takes a remainder by the label count; zero labels would give an empty range or a
// division by zero.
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

// Whole blocks are joined in the order of `pins`, and a pin without a buffer adds nothing, so two
// snapshots are comparable only when taken with the same list.
std::vector<float> snapshot(host::Host& h, const std::vector<int32_t>& pins) {
    std::vector<float> all;
    for (int32_t pin : pins) {
        const float* block = h.buffer(pin);
        if (block != nullptr) all.insert(all.end(), block, block + h.blockSize());
    }
    return all;
}

// Comparing bits makes a NaN equal to the same NaN and tells 0.0 from -0.0, which == on floats
// would not. The test for empty keeps a null data() out of memcmp.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

void expectGuards(const host::Host& h, const std::string& when) {
    const std::string damage = h.guardDamage();
    expect(damage.empty(), damage + " (" + when + ")");
}

// The block number is advanced in the caller's variable, so a later call continues the inputs
// where this one stopped.
void runBlocks(host::Host& h, const Stimulus& stimulus, int64_t& blockNumber, int blocks) {
    for (int b = 0; b < blocks; ++b) {
        stimulus.fill(h, blockNumber++);
        h.processBlock();
    }
}

// The caller fills the inputs first. The last piece is clipped to what is left, so the pieces
// always add up to the block: draws of 100 and 200 in a block of 256 give "100,156". `longest`
// must be at least 1.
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

std::string runEdgeCutBlock(host::Host& h, int64_t blockNumber) {
    std::string cuts;
    int32_t at = 0;
    for (int32_t i = 0; i < h.blockSize(); ++i) {
        if (!Stimulus::risesAt(blockNumber * h.blockSize() + i)) continue;
        // The piece includes sample i, which makes the rise its last sample. For block 1 of 64
        // samples the rises are at i = 10 and 47, giving pieces of 11 and 37 and leaving 16 for
        // the call after the loop.
        h.process(at, i + 1 - at);
        cuts += (cuts.empty() ? "" : ",") + std::to_string(i + 1 - at);
        at = i + 1;
    }
    // A rise on the block's last sample leaves nothing over, and then no call with a count of zero
    // is made.
    if (at < h.blockSize()) h.process(at, h.blockSize() - at);
    h.nextBlock();
    return cuts;
}

const EventKind kEventKinds[] = {
    {toInt(HostEventType::ShortEvent), 0},
    {toInt(HostEventType::ShortEvent), 0x1234},
    {toInt(HostEventType::ShortEvent), -1},
    {toInt(HostEventType::RunOperation), 0},
    {toInt(HostEventType::RunOperation), 1},
    {1, 0x1234},
    {3, 0x1234},
    {7, 0x1234},
    {99, 0x1234},
    {-1, 0x1234},
};
// Other files see the array declared without a bound, so they need the count from here.
const size_t kEventKindCount = sizeof kEventKinds / sizeof kEventKinds[0];

int32_t countDescriptions(host::Host& h) {
    for (int32_t k = 0; k < kDescriptionLimit; ++k) {
        PinDescription d;
        // Cleared for each index, so that nothing from the previous pin's description can be taken
        // for this one's.
        std::memset(&d, 0, sizeof d);
        if (h.dispatch(toInt(DispatchOpcode::DescribePin), k, 0, &d) == 0) return k;
    }
    return kDescriptionLimit;
}

std::vector<int32_t> shuffledPins(const host::Host& h, CheckContext& ctx) {
    ctx.drawsFromSeed();
    std::vector<int32_t> order;
    for (const host::PinInfo& p : h.pins()) order.push_back(p.index);
    // The order std::shuffle gives for a seed depends on the standard library, so a seed repeats a
    // run only with the same one.
    std::shuffle(order.begin(), order.end(), ctx.random());
    return order;
}

// What a host's user may set a control input to, past any range a module
// has in mind included: zero, both signs, fractions, a value a little past
// a usual top of scale and one far past it.
const float kControlFloats[] = {0.0f, 1.0f, -1.0f, 0.5f, 10.0f, 12.5f, -12.5f, 1000.0f};
const int32_t kControlInts[] = {0, 1, -1, 2, 7, 100, -100};
const uint8_t kControlBytes[] = {0, 1, 127, 255};

bool isControlInput(const host::PinInfo& p) {
    if (isInputChoice(p)) return true;
    return p.direction == toInt(PinDirection::In) && p.variable != nullptr &&
           (p.datatype == toInt(PinDatatype::Float) || p.datatype == toInt(PinDatatype::Int) ||
            p.datatype == toInt(PinDatatype::Byte));
}

std::vector<int32_t> controlInputs(const host::Host& h) {
    std::vector<int32_t> out;
    for (const host::PinInfo& p : h.pins())
        if (isControlInput(p)) out.push_back(p.index);
    return out;
}

void setControl(host::Host& h, int32_t pin, uint32_t k) {
    const host::PinInfo& p = h.pin(pin);
    if (!isControlInput(p)) return;
    if (p.datatype == toInt(PinDatatype::Choice)) {
        h.setChoice(pin, static_cast<int16_t>(k % p.labels.size()));
    } else if (p.datatype == toInt(PinDatatype::Float)) {
        const float v = kControlFloats[k % std::size(kControlFloats)];
        std::memcpy(p.variable, &v, sizeof v);
    } else if (p.datatype == toInt(PinDatatype::Int)) {
        const int32_t v = kControlInts[k % std::size(kControlInts)];
        std::memcpy(p.variable, &v, sizeof v);
    } else {
        const uint8_t v = kControlBytes[k % std::size(kControlBytes)];
        std::memcpy(p.variable, &v, sizeof v);
    }
}

void moveInput(host::Host& h, int32_t pin, CheckContext& ctx) {
    if (isControlInput(h.pin(pin))) setControl(h, pin, static_cast<uint32_t>(ctx.draw(0, 1 << 20)));
}

namespace {

// How many values setControl gives a float, int or byte input; 0 for a
// choice or any other pin.
int32_t valuesOf(const host::PinInfo& p) {
    if (!isControlInput(p) || p.datatype == toInt(PinDatatype::Choice)) return 0;
    if (p.datatype == toInt(PinDatatype::Float)) return static_cast<int32_t>(std::size(kControlFloats));
    if (p.datatype == toInt(PinDatatype::Int)) return static_cast<int32_t>(std::size(kControlInts));
    return static_cast<int32_t>(std::size(kControlBytes));
}

// A drive's silence: the blocks zeros first, and a block of them run, as a
// host holds an input at zero and then calls it Idle (a module may judge a
// status by the last sample it was given); then every input Idle for
// `seconds` at the rate the instance runs at, in blocks of at least
// `smallest`, or until the module sleeps; then woken by a status.
void holdSilent(host::Host& h, const Stimulus& stimulus, CheckContext& ctx, int64_t& n, double seconds,
                int32_t smallest) {
    if (h.blockSize() < smallest) h.setBlockSize(smallest);
    for (int32_t pin : stimulus.inputs()) h.fill(pin, 0.0f);
    h.processBlock();
    ++n;
    for (int32_t pin : stimulus.inputs()) h.sendStatus(pin, toInt(PinStatus::Idle));
    const int64_t silent = static_cast<int64_t>(static_cast<double>(h.sampleRate()) * seconds);
    for (int64_t samples = 0; samples < silent && !h.sleeping(); samples += h.blockSize()) {
        h.processBlock();
        ++n;
    }
    for (int32_t pin : stimulus.inputs()) h.sendStatus(pin, toInt(PinStatus::Streaming));
    stimulus.fill(h, n++);
    runCutBlock(h, ctx, 1000);
}

} // namespace

void driveEveryPin(host::Host& h, CheckContext& ctx) {
    ctx.drawsFromSeed();
    h.setSampleRate(static_cast<float>(ctx.draw(8000, 192000)));
    h.open();
    const Stimulus stimulus(h);
    int64_t n = 0;
    // Past the first kWholeBlockPins pins in the drawn order, each event is
    // followed by a short call that takes the block on from where the last
    // one ended: the work of a module with many pins, which grows with its
    // pins, then grows with them once, not twice.
    int32_t k = 0;
    int32_t at = 0;
    for (int32_t pin : shuffledPins(h, ctx)) {
        // A float, int or byte input walks through every value setControl
        // has, from one drawn, so that each of its values is followed by the
        // others (a path taken on zero and left on the next value is met
        // whatever the seed); the statuses go round beside it.
        const int32_t values = valuesOf(h.pin(pin));
        const uint32_t first = static_cast<uint32_t>(ctx.draw(0, 1 << 20));
        const int32_t moves = std::max<int32_t>(static_cast<int32_t>(std::size(kStatuses)), values);
        for (int32_t move = 0; move < moves; ++move) {
            const int32_t status = kStatuses[move % std::size(kStatuses)];
            if (values > 0) setControl(h, pin, first + static_cast<uint32_t>(move));
            else moveInput(h, pin, ctx);
            h.sendStatus(pin, status);
            if (k < kWholeBlockPins) {
                stimulus.fill(h, n++);
                runCutBlock(h, ctx, 300);
                continue;
            }
            if (at == 0) stimulus.fill(h, n);
            const int32_t count = std::min(h.blockSize() - at, ctx.draw(1, 16));
            h.process(at, count);
            at += count;
            if (at == h.blockSize()) {
                h.nextBlock();
                at = 0;
                ++n;
            }
        }
        ++k;
    }
    if (at != 0) {
        h.process(at, h.blockSize() - at);
        h.nextBlock();
        ++n;
    }
    h.setBlockSize(ctx.draw(1, 4096));
    for (int b = 0; b < 3; ++b) {
        stimulus.fill(h, n++);
        runCutBlock(h, ctx, 1000);
    }
    // A new sample rate while open, the first block called whole.
    h.setSampleRate(static_cast<float>(ctx.draw(8000, 192000)));
    stimulus.fill(h, n++);
    h.processBlock();
    runCutBlock(h, ctx, 1000);
    // Silence, as a host gives an input nothing is connected to, with the
    // controls where the drive left them; once more at the end with them at
    // their defaults.
    holdSilent(h, stimulus, ctx, n, kSilentSeconds, kCheckBlock);
    // A module settles by what its controls are (a release time, a
    // cutoff): silence again, shorter, with every float, int and byte input
    // at each of setControl's values in turn, each sent Changed.
    // Each of these sends a status to every input, which the watches of a
    // module with many pins judge against every pin: past kWholeBlockPins
    // pins they are left out, as the drive's work grows with the pins once.
    std::vector<int32_t> numeric;
    if (h.pins().size() <= static_cast<size_t>(kWholeBlockPins))
        for (int32_t pin : controlInputs(h))
            if (valuesOf(h.pin(pin)) > 0) numeric.push_back(pin);
    for (uint32_t value = 0; value < std::size(kControlFloats) && !numeric.empty(); ++value) {
        for (int32_t pin : numeric) {
            setControl(h, pin, value);
            h.sendStatus(pin, toInt(PinStatus::Changed));
        }
        holdSilent(h, stimulus, ctx, n, kSettleSeconds, kSettleBlock);
    }
    for (const EventKind& kind : kEventKinds) {
        h.sendEvent(kind.type, kind.value, 0, 0);
        stimulus.fill(h, n++);
        runCutBlock(h, ctx, 1000);
    }
    // Calls that end on the sample where the pulse input rises.
    for (int b = 0; b < 3; ++b) {
        stimulus.fill(h, n);
        runEdgeCutBlock(h, n++);
    }
    // Last, every control back at its default, as a user who resets them:
    // the instance is left as it would run untouched.
    h.storeDefaults();
    for (int32_t pin : controlInputs(h)) h.sendStatus(pin, toInt(PinStatus::Changed));
    stimulus.fill(h, n++);
    runCutBlock(h, ctx, 1000);
    // A module settles on silence by what its controls are: a filter's tail
    // at its default cutoff dies away where at a drawn one it did not.
    holdSilent(h, stimulus, ctx, n, kSilentSeconds, kCheckBlock);
}

namespace {

// A variable's bytes as the value they hold in this little-endian ABI.
std::string bytesText(const unsigned char* at, int32_t bytes) {
    // Starting from zero leaves the bytes not copied at zero. Two bytes 01 00 print as "0x0001",
    // the width following the size.
    uint32_t value = 0;
    std::memcpy(&value, at, static_cast<size_t>(bytes));
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", bytes * 2, value);
    return text;
}

} // namespace

CallProbe::CallProbe(CheckContext& ctx, uint32_t probes) : ctx_(ctx), probes_(probes) {}

namespace {

// The bytes a pin's variable holds, by datatype.
int32_t variableBytes(int32_t datatype) {
    // No result may exceed 4, the size of Variable::held that before() copies into.
    if (datatype == toInt(PinDatatype::Choice)) return 2;
    if (datatype == toInt(PinDatatype::Byte)) return 1;
    return 4; // an audio block's address, a float, an int
}

// The first of a record's fixed fields that differs, or null: every field
// but the process entry, the sample rate and the block size.
const char* fixedFieldChanged(const InstanceRecord& made, const InstanceRecord& now) {
    if (now.magic != made.magic) return "magic";
    if (now.version != made.version) return "version";
    if (now.hostData != made.hostData) return "hostData";
    if (now.object != made.object) return "object";
    if (now.dispatch != made.dispatch) return "dispatch entry";
    if (now.event != made.event) return "event entry";
    if (now.reserved16 != made.reserved16 || std::memcmp(now.reserved32, made.reserved32, sizeof now.reserved32) != 0)
        return "reserved words";
    return nullptr;
}

} // namespace

void CallProbe::watch(host::Host* h) {
    host_ = h;
    variables_.clear();
    if (h == nullptr) return;
    if (h->alive()) made_ = *h->record();
    for (const host::PinInfo& p : h->pins())
        if (p.direction == toInt(PinDirection::In) && p.variable != nullptr)
            variables_.push_back(
                {p.index, static_cast<const unsigned char*>(p.variable), variableBytes(p.datatype), {}});
    if ((probes_ & kNamedRegions) != 0) ctx_.nameRegions(*h);
}

void CallProbe::failOnce(const std::string& fault) noexcept {
    if (!fault_.empty()) return;
    try {
        fault_ = fault;
    } catch (...) {
        // Any text here keeps fault_ from being empty, so a later fault still cannot take the
        // place of the first.
        fault_ = "(out of memory)";
    }
}

void CallProbe::before(const host::CallInfo& call) noexcept {
    ctx_.marker().before(call);
    ++depth_;
    call_ = call;
    if ((probes_ & kFloatingPoint) != 0) before_ = host::FpState::now();
    if ((probes_ & kInputVariables) != 0 && host_ != nullptr && host_->alive())
        for (Variable& v : variables_) std::memcpy(v.held, v.at, static_cast<size_t>(v.bytes));
}

// A report names the clock of a sample of the process call that sends it
// (from its first sample to its last, in the wrapping arithmetic of the
// clock), or the current clock of the event or dispatch call that sends it.
void CallProbe::request(const host::Request& request) noexcept {
    ctx_.marker().request(request);
    if ((probes_ & kReportClocks) == 0 || !fault_.empty() || !request.is(HostRequest::SetPinStatus)) return;
    const uint32_t named = static_cast<uint32_t>(request.ptr);
    const uint32_t first = static_cast<uint32_t>(call_.clock);
    if (call_.call == host::HostCall::Process) {
        // One unsigned comparison covers both ends and the wrap. With first clock 2147483640 and
        // 16 samples, a named clock of -2147483644 is 12 past the first and accepted; a clock just
        // before the first gives 4294967295 and is not.
        if (named - first < static_cast<uint32_t>(call_.b)) return;
        failOnce(host::describe(request) + " names clock " + std::to_string(static_cast<int32_t>(named)) +
                 ", outside the samples " + std::to_string(call_.clock) + " to " +
                 std::to_string(static_cast<int32_t>(first + static_cast<uint32_t>(call_.b) - 1u)) + " of " +
                 ctx_.lastCall());
    } else if (named != first) {
        failOnce(host::describe(request) + " names clock " + std::to_string(static_cast<int32_t>(named)) +
                 ", not the current clock " + std::to_string(call_.clock) + " of " + ctx_.lastCall());
    }
}

void CallProbe::after(const host::CallInfo& call) noexcept {
    ctx_.marker().after(call);
    --depth_;
    const bool closed = call.call == host::HostCall::Dispatch && call.a == toInt(DispatchOpcode::Close);
    const bool alive = host_ != nullptr && !closed && host_->alive();
    if ((probes_ & kNamedRegions) != 0 && alive && call.call == host::HostCall::Dispatch &&
        (call.a == toInt(DispatchOpcode::SetBlockSize) || call.a == toInt(DispatchOpcode::Open))) {
        try {
            ctx_.nameRegions(*host_);
        } catch (...) {}
    }
    if (!fault_.empty()) return;
    if ((probes_ & kFloatingPoint) != 0) {
        const host::FpState now = host::FpState::now();
        if (now != before_)
            failOnce(std::string(ctx_.lastCall()) + " left " + describe(now) + "; it was " + describe(before_));
        // Values left on the x87 stack would overflow it in the host's own arithmetic.
        if (now.stackInUse() != 0) host::FpState::emptyX87Stack();
    }
    if ((probes_ & kProcessEntry) != 0 && fault_.empty() && alive &&
        host_->record()->process != host_->installedProcess())
        failOnce(std::string(ctx_.lastCall()) + " changed the record's process entry without ProcessFunctionChanged");
    if ((probes_ & kProcessEntry) != 0 && fault_.empty() && alive) {
        const char* changed = fixedFieldChanged(made_, *host_->record());
        if (changed != nullptr)
            failOnce(std::string(ctx_.lastCall()) + " changed the record's " + changed +
                     ", fixed from makeModule until Close");
    }
    if ((probes_ & kInputVariables) != 0 && fault_.empty() && alive) {
        for (const Variable& v : variables_) {
            if (std::memcmp(v.held, v.at, static_cast<size_t>(v.bytes)) == 0) continue;
            const host::PinInfo& p = host_->pin(v.pin);
            failOnce(std::string(ctx_.lastCall()) + " wrote the variable of input pin " + std::to_string(v.pin) + " (" +
                     p.name + "): " + bytesText(v.held, v.bytes) + " before the call, " + bytesText(v.at, v.bytes) +
                     " after");
            break;
        }
    }
}

} // namespace modhost
