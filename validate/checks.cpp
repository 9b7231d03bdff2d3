#include "validate/checks.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <set>
#include <sstream>
#include <thread>

#include "host/alloc_counter.h"
#include "host/heap_counters.h"
#include "host/contract_rules.h"
#include "host/float_bits.h"
#include "host/fresh_blocks.h"
#include "host/host_error.h"
#include "host/import_hooks.h"
#include "validate/checks/subjects.h"
#include "validate/convention.h"
#include "validate/drive.h"
#include "validate/long_run.h"
#include "validate/twins.h"
#include "validate/syscalls.h"
#include "validate/unread.h"

namespace modhost {

// --- the context ------------------------------------------------------------

CheckContext::CheckContext(std::string module, uint32_t seed, CallChannel& channel, TraceArea* trace)
    : module_(std::move(module)), random_(seed), counter_(seed), channel_(channel), marker_(channel, trace) {}

CheckContext::~CheckContext() = default;

const host::ModuleLibrary& CheckContext::library() {
    if (!library_) {
        // Loaded on first use, which may be inside an expression whose call
        // the check has already noted: that note stands again afterwards.
        const std::string noted = lastCall();
        note("loading the library");
        try {
            library_ = host::ModuleLibrary::load(module_);
            heldFrees_ = std::make_unique<host::HeldFrees>(*library_);
            copyText(channel_.movedBase, sizeof channel_.movedBase, library_->movedFromPreferredBase().c_str());
        } catch (const host::LoadError& e) {
            throw CheckFailed{e.what()};
        }
        copyText(channel_.call, sizeof channel_.call, noted.c_str());
    }
    return *library_;
}

host::HostOptions CheckContext::options() {
    host::HostOptions o;
    o.blockSize = kCheckBlock;
    o.watcher = &marker_;
    o.counter = &counter_;
    return o;
}

void CheckContext::nameRegions(const host::Host& h) {
    int32_t n = 0;
    for (const host::Host::Region& r : h.regions()) {
        if (n == kFences) break;
        if (r.callRecord != nullptr) {
            Fence& f = channel_.fence[n++];
            f.begin = reinterpret_cast<uintptr_t>(r.begin);
            f.end = reinterpret_cast<uintptr_t>(r.end);
            copyText(f.what, sizeof f.what, (std::string(r.callRecord) + " after its call returned").c_str());
            continue;
        }
        const host::PinInfo* pin = r.pin < static_cast<int32_t>(h.pins().size()) ? &h.pin(r.pin) : nullptr;
        const bool input = pin != nullptr && pin->direction == toInt(PinDirection::In);
        if (!r.old && !input) continue; // writable: no access to it faults
        const std::string name = "pin " + std::to_string(r.pin) + " (" + (pin != nullptr ? pin->name : "extra") + ")";
        const std::string what = r.old ? name + "'s block of " + std::to_string(r.replacedAtSize) +
                                             " samples, replaced by a block-size change"
                                       : "the block of input " + name + ", readable only during calls";
        Fence& f = channel_.fence[n++];
        f.begin = reinterpret_cast<uintptr_t>(r.begin);
        f.end = reinterpret_cast<uintptr_t>(r.end);
        copyText(f.what, sizeof f.what, what.c_str());
    }
    channel_.fences = n;
}

// Both ends are included, and lo must not exceed hi. The engine's numbers follow from the seed
// alone, but the standard leaves the distribution's method open, so another standard library may
// draw other values from the same seed.
int32_t CheckContext::draw(int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(random_); }

namespace {

using host::hex;

constexpr int32_t kInstances = 24;
// How long request-arguments leaves two open instances idle: as long as a
// slow timer of a module's own thread takes to fire (a beat at 60 BPM).
constexpr int kIdleMilliseconds = 1000;
// Each value must be answered with 0, before and after Open. An opcode that the contract comes to
// define has to leave this list.
const int kUnknownOpcodes[] = {4, 5, 7, 9, 10, 11, 14, 15, 16, 20, 64, 99, 255, 1000, -1, -2, -1000};

// The notifications a host may send, each answered 0: a count of none, of
// some and a negative one, and a value.
struct Notification {
    DispatchOpcode opcode;
    const char* name;
    int index;
    int value;
};
const Notification kNotifications[] = {{DispatchOpcode::NotifyCount, "NotifyCount", 0, 0},
                                       {DispatchOpcode::NotifyCount, "NotifyCount", 2, 0},
                                       {DispatchOpcode::NotifyCount, "NotifyCount", -3, 0},
                                       {DispatchOpcode::NotifyValue, "NotifyValue", 1, 7}};

// --- identity and records ---------------------------------------------------------

// The callback of every makeModule a check makes outside host::Host: the
// host always passes one, and a module may rely on it. makeModule may not
// call it: it counts what arrives anyway, while a watch is set.
struct QuietWatch {
    int calls = 0;
    int firstOpcode = 0;
};
// The callback is a plain function without a context argument of its own, and while makeModule
// runs the caller does not yet have the record, so the count is reached through this pointer. It
// is set only while makeModule runs.
QuietWatch* quietWatch = nullptr;

int SE_CALL countingCallback(InstanceRecord*, int opcode, int, int, void*, float) {
    // The old count is tested, so only the first request stores its opcode; later ones just raise
    // the count.
    if (quietWatch != nullptr && quietWatch->calls++ == 0) quietWatch->firstOpcode = opcode;
    return 0;
}

void checkExports(CheckContext& ctx) { ctx.library(); }

void checkIdentity(CheckContext& ctx) {
    const host::ModuleLibrary& lib = ctx.library();
    // Zeroed first, so a field the module leaves alone reads as null and fails below instead of
    // holding stack contents.
    ModuleInfoRecord info{};
    ctx.note("getModuleProperties(0)");
    const int result = lib.getModuleProperties(0, &info);
    expect(result != 0, "getModuleProperties(0) answered 0");
    expect(info.identifier != nullptr && info.identifier[0] != '\0', "index 0 gave no identifier");
    expect(info.name != nullptr, "index 0 gave no name");
    expect(info.about != nullptr, "index 0 gave a null about text");
}

void checkIdentityRefusals(CheckContext& ctx) {
    const host::ModuleLibrary& lib = ctx.library();
    for (int index : {1, 2, -1}) {
        ModuleInfoRecord info;
        std::memset(&info, 0xA5, sizeof info);
        ModuleInfoRecord before = info;
        ctx.note(("getModuleProperties(" + std::to_string(index) + ")").c_str());
        const int result = lib.getModuleProperties(index, &info);
        expect(result == 0, "getModuleProperties(" + std::to_string(index) + ") answered " + std::to_string(result));
        info.version = before.version; // the one field a refusal may write
        expect(std::memcmp(&info, &before, sizeof info) == 0,
               "getModuleProperties(" + std::to_string(index) + ") refused but wrote more than version");
    }
    {
        ModuleInfoRecord info;
        std::memset(&info, 0xA5, sizeof info);
        ctx.note("getModuleProperties(0)");
        lib.getModuleProperties(0, &info);
        expect(info.unused16 == static_cast<int32_t>(0xA5A5A5A5u),
               "getModuleProperties(0) wrote unused16 (" + hex(static_cast<uint32_t>(info.unused16)) + ")");
    }
    for (const auto& call : {std::pair<int, int>{1, 1}, {0, 2}, {-1, 1}, {0, 0}}) {
        const std::string which = "makeModule(" + std::to_string(call.first) + ", " + std::to_string(call.second) + ")";
        ctx.note(which.c_str());
        InstanceRecord* r = lib.makeModule(call.first, call.second, &countingCallback, 0);
        if (r != nullptr) r->dispatch(r, toInt(DispatchOpcode::Close), 0, 0, nullptr, 0.0f);
        expect(r == nullptr, which + " made an instance");
    }
}

void checkRecordConstants(CheckContext& ctx) {
    constexpr int kHostData = 0x1234567;
    ctx.note("makeModule(0, 1)");
    InstanceRecord* r = ctx.library().makeModule(0, 1, &countingCallback, kHostData);
    expect(r != nullptr, "makeModule(0, 1) made no instance");
    std::string what;
    if (r->magic != kInstanceMagic) what = "magic is " + hex(r->magic) + ", not " + hex(kInstanceMagic);
    else if (r->version != kInstanceRecordVersion) what = "version is " + std::to_string(r->version);
    else if (r->hostData != kHostData) what = "hostData is not the value given to makeModule";
    else if (r->object == nullptr) what = "object is null";
    else if (r->dispatch == nullptr || r->process == nullptr || r->event == nullptr) what = "an entry is null";
    else if (r->reserved16 != 0 || r->reserved32[0] || r->reserved32[1] || r->reserved32[2] || r->reserved32[3])
        what = "a reserved word is not 0";
    else if (r->sampleRate != 44100.0f) what = "sampleRate is " + std::to_string(r->sampleRate) + ", not 44100";
    else if (r->blockSize != 1024) what = "blockSize is " + std::to_string(r->blockSize) + ", not 1024";
    ctx.note("dispatch Close");
    if (r->dispatch != nullptr) r->dispatch(r, toInt(DispatchOpcode::Close), 0, 0, nullptr, 0.0f);
    expect(what.empty(), what);
}

void checkMakeModuleQuiet(CheckContext& ctx) {
    QuietWatch watch;
    quietWatch = &watch;
    ctx.note("makeModule(0, 1)");
    InstanceRecord* r = ctx.library().makeModule(0, 1, &countingCallback, 0);
    const QuietWatch during = watch;
    // Counting ends here: requests the module makes during Close are still answered with 0 but no
    // longer held against makeModule.
    quietWatch = nullptr;
    expect(r != nullptr, "makeModule(0, 1) made no instance");
    ctx.note("dispatch Close");
    r->dispatch(r, toInt(DispatchOpcode::Close), 0, 0, nullptr, 0.0f);
    expect(during.calls == 0, "makeModule made " + std::to_string(during.calls) + " host request(s), the first " +
                                  host::requestName(during.firstOpcode));
}

// --- requests -------------------------------------------------------------------

// Keeps the first request that breaks a rule, with the call it came in;
// allocates only then.
class RequestJudge final : public host::RequestObserver {
public:
    // The fault of one request, or "". `inCall`: a call into the instance the
    // request names was running when it came.
    using Rule = std::string (*)(const host::Host&, const host::Request&, bool inCall);
    // `threads`: also fail a request from another thread than the host's.
    // `warning`: what a request may do with a warning, or null.
    RequestJudge(CheckContext& ctx, host::Host& h, const CallProbe& calls, Rule rule, bool threads,
                 Rule warning = nullptr)
        : ctx_(ctx), host_(h), calls_(calls), rule_(rule), warning_(warning), threads_(threads) {
        h.setObserver(this);
    }
    ~RequestJudge() { host_.setObserver(nullptr); }
    void onRequest(const host::Request& request) noexcept override {
        if (!fault_.empty()) return;
        try {
            if (threads_ && std::this_thread::get_id() != thread_) {
                std::ostringstream thread;
                thread << std::this_thread::get_id();
                fault_ = host::describe(request) + " came from thread " + thread.str() +
                         ", a thread of the module's own, not from a call the host made (while " +
                         (calls_.inCall() ? std::string(ctx_.lastCall()) + " ran" : "no call ran") + ")";
                return;
            }
            judge(request, calls_.inCall(), ctx_.lastCall());
        } catch (...) {
            fault_ = "(out of memory)";
        }
    }
    // Judges what the trace already holds, from before the judge was there:
    // the description walk's requests (those from inside makeModule are
    // make-module-quiet's to judge).
    void judgeTrace() {
        const std::vector<host::Request>& all = host_.trace().requests();
        for (size_t i = host_.requestsInMakeModule(); i < all.size() && fault_.empty(); ++i)
            judge(all[i], true, "the description walk");
    }
    const std::string& fault() const { return fault_; }
    const std::string& warned() const { return warned_; }

private:
    void judge(const host::Request& request, bool inCall, const char* during) {
        const std::string fault = rule_(host_, request, inCall);
        if (!fault.empty()) fault_ = fault + " (in " + during + ")";
        if (warning_ == nullptr || !warned_.empty()) return;
        const std::string warned = warning_(host_, request, inCall);
        if (!warned.empty()) warned_ = warned + " (in " + during + ")";
    }

    CheckContext& ctx_;
    host::Host& host_;
    const CallProbe& calls_;
    Rule rule_;
    Rule warning_;
    std::string warned_;
    bool threads_;
    std::thread::id thread_ = std::this_thread::get_id(); // the host's, which makes every call
    std::string fault_;
};

// Two instances, made before either runs; drives every pin of one and then
// of the other, and fails at the first request that breaks `rule`. With
// `threads`, also at a request from a thread of the module's own, and the
// two are left open and idle for a while at the end.
void judgeEveryRequest(CheckContext& ctx, RequestJudge::Rule rule, bool threads, RequestJudge::Rule warning = nullptr) {
    struct Watched {
        CallProbe calls;
        std::unique_ptr<host::Host> host;
        std::unique_ptr<RequestJudge> judge;
    };
    Watched instances[2] = {{CallProbe(ctx, kNoProbe), nullptr, nullptr}, {CallProbe(ctx, kNoProbe), nullptr, nullptr}};
    for (Watched& w : instances) {
        host::HostOptions o = ctx.options();
        o.watcher = &w.calls;
        w.host = std::make_unique<host::Host>(ctx.library(), o);
        w.judge = std::make_unique<RequestJudge>(ctx, *w.host, w.calls, rule, threads, warning);
        w.judge->judgeTrace();
    }
    for (Watched& w : instances) driveEveryPin(*w.host, ctx);
    // Both open and idle for a while: a module's own thread may ask now.
    if (threads) std::this_thread::sleep_for(std::chrono::milliseconds(kIdleMilliseconds));
    for (Watched& w : instances) expect(w.judge->fault().empty(), w.judge->fault());
    for (Watched& w : instances)
        if (!w.judge->warned().empty()) ctx.warn(w.judge->warned());
}

// What a module may ask for only from Open on.
bool asksForState(const host::Request& r) {
    return r.is(HostRequest::GetSampleClock) || r.is(HostRequest::GetPinBuffer) ||
           r.is(HostRequest::GetBufferStartClock) || r.is(HostRequest::GetPinCount);
}

std::string requestArguments(const host::Host& h, const host::Request& r, bool inCall) {
    if (r.opt != 0.0f) return host::describe(r) + " came with opt " + std::to_string(r.opt) + ", not 0.0";
    if (r.record != h.record()) return host::describe(r) + " came with another record than the instance's own";
    if (!inCall) return host::describe(r) + " came with the record of an instance that no call was running in";
    if (!h.opened() && asksForState(r))
        return host::describe(r) + " came before the first Open, from which on a module may ask for it";
    return "";
}

void checkRequestArguments(CheckContext& ctx) { judgeEveryRequest(ctx, &requestArguments, true); }

// The pin number is judged before the status, so a report with both wrong is named by its pin.
// Whether a call was running plays no part in this rule.
std::string pinStatusReport(const host::Host& h, const host::Request& r, bool) {
    const std::string outside = host::pinOutsideTable(r, static_cast<int32_t>(h.pins().size()));
    return outside.empty() ? host::statusOutsideContract(r) : outside;
}

// A module reports its outputs: a report naming one of its inputs is
// ignored by the host, a warning (a failure under --strict).
std::string reportOfAnInput(const host::Host& h, const host::Request& r, bool) {
    if (!r.is(HostRequest::SetPinStatus) || r.index < 0 || r.index >= static_cast<int32_t>(h.pins().size())) return "";
    const host::PinInfo& p = h.pin(r.index);
    if (p.direction != toInt(PinDirection::In)) return "";
    return host::describe(r) + " names pin " + std::to_string(r.index) + " (" + p.name +
           "), an input: a module reports its outputs, and the host ignores it";
}

void checkPinStatusReports(CheckContext& ctx) { judgeEveryRequest(ctx, &pinStatusReport, false, &reportOfAnInput); }

// One instance driven through every pin, then by `more` if given, and
// closed, with `probe` after every call; fails at the first fault the probe
// found.
void driveUnderProbe(CheckContext& ctx, CallProbe& probe, host::HostOptions o,
                     void (*more)(host::Host&, CheckContext&) = nullptr) {
    // The options came by value, so replacing the watcher changes this copy only. The probe has to
    // outlive the host, which the inner scope makes sure of.
    o.watcher = &probe;
    {
        host::Host h(ctx.library(), o);
        probe.watch(&h);
        driveEveryPin(h, ctx);
        if (more != nullptr) more(h, ctx);
        // Closed explicitly while the probe still watches, so that the Close call is probed like
        // the others.
        h.close();
    }
    // The host is gone after the inner scope, so the probe must drop its pointer before anything
    // else uses it.
    probe.watch(nullptr);
    expect(probe.fault().empty(), probe.fault());
}

void checkProcessEntry(CheckContext& ctx) {
    CallProbe probe(ctx, kProcessEntry);
    driveUnderProbe(ctx, probe, ctx.options());
}

void checkFloatState(CheckContext& ctx) {
    // Loading the library first: start-up code built for fast maths may set MXCSR as it loads.
    const host::FpState beforeLoad = host::FpState::now();
    ctx.library();
    const host::FpState loaded = host::FpState::now();
    expect(loaded == beforeLoad, "loading the library left " + describe(loaded) + "; it was " + describe(beforeLoad));
    CallProbe probe(ctx, kFloatingPoint);
    driveUnderProbe(ctx, probe, ctx.options());
}

// Clocks a host may start at: just before 2^24, past which a float no longer
// holds every sample clock, and just before the wrap from 2^31 - 1 to -2^31.
const int32_t kLateClocks[] = {(1 << 24) - 700, INT32_MAX - 700};

void checkReportClocks(CheckContext& ctx) {
    CallProbe probe(ctx, kReportClocks);
    driveUnderProbe(ctx, probe, ctx.options());
    for (int32_t start : kLateClocks) {
        host::HostOptions o = ctx.options();
        o.watcher = &probe;
        host::Host h(ctx.library(), o);
        probe.watch(&h);
        h.setClocks(start, start);
        h.open();
        const Stimulus stimulus(h);
        // Events before the first block, every input's (the controls left
        // at their defaults): a report from one names the event's clock,
        // however far from 0 it is.
        for (const host::PinInfo& p : h.pins())
            if (p.direction == toInt(PinDirection::In)) h.sendStatus(p.index, toInt(PinStatus::Streaming));
        // Six blocks of kCheckBlock samples: across 2^24, or across the wrap.
        for (int64_t b = 0; b < 6; ++b) {
            const int64_t n = (static_cast<int64_t>(start) + b * kCheckBlock) / kCheckBlock;
            stimulus.fill(h, n);
            if (b % 2 == 0) runEdgeCutBlock(h, n);
            else runCutBlock(h, ctx, 100);
        }
        h.close();
        probe.watch(nullptr);
        expect(probe.fault().empty(), probe.fault() + " (the clock started at " + std::to_string(start) + ")");
    }
}

// The input blocks readable only during every call, so that a write faults
// where it is made; and every input variable compared after every call. The
// blocks start at a guard page: past their end lie the canaries, which are
// the other checks' to judge.
void checkInputsUnwritten(CheckContext& ctx) {
    CallProbe probe(ctx, kInputVariables | kNamedRegions);
    host::HostOptions o = ctx.options();
    o.guardPages = host::GuardPages::BeforeBlock;
    o.readOnlyInputs = true;
    // Nothing here compares two runs, so the module reads the real
    // time-stamp counter: serving it costs two switches of the trap around
    // every request under Wine, and this check's hundreds of thousands of
    // requests took seconds for it.
    o.counter = nullptr;
    // Besides the drive's drawn labels: every label of every input choice
    // (up to 64), each with every status.
    driveUnderProbe(ctx, probe, o, [](host::Host& h, CheckContext&) {
        const Stimulus stimulus(h);
        int64_t n = 0;
        // Blocks of rare values (NaN, infinities, denormals...), with every
        // status on every audio input: a module that scrubs such a value
        // must not scrub it in the host's block.
        for (int64_t b = 0; b < 4; ++b) {
            fillRareValues(h, stimulus.inputs(), b);
            for (int32_t pin : stimulus.inputs()) h.sendStatus(pin, kStatuses[b]);
            h.processBlock();
        }
        for (int32_t pin : inputChoices(h)) {
            const int32_t labels = std::min<int32_t>(64, static_cast<int32_t>(h.pin(pin).labels.size()));
            for (int32_t label = 0; label < labels; ++label)
                for (int32_t status : kStatuses) {
                    h.setChoice(pin, static_cast<int16_t>(label));
                    h.sendStatus(pin, status);
                    stimulus.fill(h, n++);
                    h.processBlock();
                }
        }
    });
}

// --- dispatch and descriptions --------------------------------------------------

// An opcode the contract does not define is answered 0 and does nothing:
// the instance that got them, before Open, after it and again between
// blocks, writes what two that never did write, where those two agree. The
// notifications are answered 0 too.
void checkUnknownOpcodes(CheckContext& ctx) {
    Twins twins(ctx, 3);
    host::Host& h = twins[0];
    host::Host& plain = twins[1];
    host::Host& again = twins[2];
    // The two notifications, which this host gives no meaning, go to all
    // three alike: a module may act on them, and must answer 0.
    auto sendUnknown = [&](const char* when) {
        for (int op : kUnknownOpcodes) {
            PinDescription scratch;
            std::memset(&scratch, 0, sizeof scratch);
            const int result = h.dispatch(op, 1, 1, &scratch, 1.0f);
            expect(result == 0, "opcode " + std::to_string(op) + " " + when + " answered " + std::to_string(result));
        }
        for (const Notification& n : kNotifications)
            for (host::Host* x : {&h, &plain, &again}) {
                const int result = x->dispatch(toInt(n.opcode), n.index, n.value, nullptr, 0.0f);
                expect(result == 0, std::string(n.name) + " (index " + std::to_string(n.index) + ", value " +
                                        std::to_string(n.value) + ") " + when + " answered " + std::to_string(result));
            }
    };
    sendUnknown("before Open");
    for (host::Host* x : {&h, &plain, &again}) x->open();
    sendUnknown("after Open");
    const Stimulus stimulus(h);
    const std::vector<int32_t> outputs = audioOutputs(h);
    for (int64_t b = 0; b < 6; ++b) {
        if (b == 3) sendUnknown("between blocks");
        for (host::Host* x : {&h, &plain, &again}) {
            stimulus.fill(*x, b);
            x->processBlock();
        }
        expectGuards(h, "after the unknown opcodes");
        const std::vector<float> expected = snapshot(plain, outputs);
        if (!sameBits(snapshot(again, outputs), expected)) return; // randomness of its own: compared up to here
        expect(sameBits(snapshot(h, outputs), expected),
               "block " + std::to_string(b) +
                   " wrote other outputs after the unknown opcodes than an instance that was sent none: an "
                   "opcode the contract does not define changed the instance");
    }
}

void checkDescriptionWalk(CheckContext& ctx) {
    host::Host h(ctx.library(), ctx.options());
    const int32_t count = countDescriptions(h);
    expect(count < kDescriptionLimit,
           "no description index up to " + std::to_string(kDescriptionLimit) + " was refused");
    for (int32_t k = 0; k < count; ++k) {
        PinDescription d;
        std::memset(&d, 0, sizeof d);
        h.dispatch(toInt(DispatchOpcode::DescribePin), k, 0, &d);
        const std::string which = "description " + std::to_string(k);
        expect(d.name != nullptr && d.name[0] != '\0', which + " has no name");
        expect(d.direction == toInt(PinDirection::In) || d.direction == toInt(PinDirection::Out),
               which + " has direction " + std::to_string(d.direction));
        const int32_t t = d.datatype;
        expect(t == toInt(PinDatatype::Choice) || t == toInt(PinDatatype::Byte) || t == toInt(PinDatatype::Audio) ||
                   t == toInt(PinDatatype::Float) || t == toInt(PinDatatype::Int),
               which + " has datatype " + std::to_string(t));
        expect(t != toInt(PinDatatype::Choice) || d.listText != nullptr, which + " is a choice without a list");
    }
    for (int32_t k : {-1, count, count + 1, 1000, INT32_MIN, INT32_MAX}) {
        if (k >= 0 && k < count) continue; // a module may declare more than 1000 pins
        PinDescription d;
        std::memset(&d, 0x5A, sizeof d);
        PinDescription before = d;
        const int result = h.dispatch(toInt(DispatchOpcode::DescribePin), k, 0, &d);
        expect(result == 0, "description " + std::to_string(k) + " answered " + std::to_string(result) +
                                " (the module has " + std::to_string(count) + ")");
        expect(std::memcmp(&d, &before, sizeof d) == 0,
               "description " + std::to_string(k) + " was refused but written");
    }
}

// Each accepted description is asked for three times: on zeros and on two
// canary patterns. A word the module writes reads the same all three times;
// a word it leaves keeps each pattern. Anything else means the answer depends
// on what the record held before. The reserved word is never the module's.
void checkDescriptionCanary(CheckContext& ctx) {
    host::Host h(ctx.library(), ctx.options());
    const int32_t count = countDescriptions(h);
    // Treats the record as 4-byte words with one field to a word, so it needs 4-byte pointers, and
    // `fields` must name the words in the order of the record. A field added to PinDescription
    // needs its name here.
    constexpr int kWords = sizeof(PinDescription) / 4;
    const char* const fields[kWords] = {"variable",    "direction", "datatype", "name",
                                        "defaultText", "listText",  "flags",    "reserved"};
    for (int32_t k = 0; k < count; ++k) {
        uint32_t words[3][kWords];
        // 0xA5 and 0x5A are each other's complement, so every bit of the record starts once as 0
        // and once as 1, and a bit the module keeps cannot hide.
        const unsigned char fills[3] = {0x00, 0xA5, 0x5A};
        for (int f = 0; f < 3; ++f) {
            PinDescription d;
            std::memset(&d, fills[f], sizeof d);
            h.dispatch(toInt(DispatchOpcode::DescribePin), k, 0, &d);
            std::memcpy(words[f], &d, sizeof d);
        }
        for (int w = 0; w < kWords; ++w) {
            const std::string which = "description " + std::to_string(k) + ", field " + fields[w];
            // A word set to 3 reads 3, 3, 3 and counts as written. A word the module only ORs with
            // 1 reads 1, 0xA5A5A5A5, 0x5A5A5A5B: neither left nor written, so it fails. So does a
            // write of the low byte alone, which keeps the upper three bytes of each pattern.
            const bool left = words[1][w] == 0xA5A5A5A5u && words[2][w] == 0x5A5A5A5Au && words[0][w] == 0;
            const bool written = words[0][w] == words[1][w] && words[1][w] == words[2][w];
            expect(left || written, which + ": what the module wrote depends on what the record held before (" +
                                        hex(words[0][w]) + ", " + hex(words[1][w]) + ", " + hex(words[2][w]) + ")");
            // For the last word being the same three times is not enough: even a plain 0 written
            // there fails, since the word must still hold each pattern.
            expect(w != kWords - 1 || left, which + " was written (" + hex(words[1][w]) + ")");
        }
    }
}

// --- lifecycle ------------------------------------------------------------------

void checkOpenClose(CheckContext& ctx) {
    {
        host::Host h(ctx.library(), ctx.options());
        // Sent as a raw dispatch because the answer is what is judged here.
        const int closed = h.dispatch(toInt(DispatchOpcode::Close));
        expect(closed == 1, "Close of an unopened instance answered " + std::to_string(closed));
    }
    {
        host::Host h(ctx.library(), ctx.options());
        h.open();
        Stimulus stimulus(h);
        int64_t n = 0;
        // Blocks run between the two Opens, so the second one meets an instance that has already
        // processed and holds state. The count `n` goes on across it, so the input does not start
        // over.
        runBlocks(h, stimulus, n, 2);
        h.open(); // a second Open, as a host that restarts the instance
        runBlocks(h, stimulus, n, 2);
        expectGuards(h, "after a second Open");
        const int closed = h.dispatch(toInt(DispatchOpcode::Close));
        expect(closed == 1, "Close of an instance opened twice answered " + std::to_string(closed));
    }
}

// The blocks two instances, each run alone, agree for: fewer than `blocks`
// when the module draws randomness of its own. `first` is what the first
// wrote in each block.
int64_t blocksAloneAgree(CheckContext& ctx, int64_t blocks, std::vector<std::vector<float>>& first) {
    int64_t agree = blocks;
    for (int run = 0; run < 2; ++run) {
        // Each run on a counter of its own, as if made at the same moment,
        // and given the same garbage in the blocks it allocates.
        host::restartFreshBlocks();
        host::TimeStampCounter counter = ctx.counter();
        host::HostOptions o = ctx.options();
        o.counter = &counter;
        host::Host h(ctx.library(), o);
        h.open();
        const Stimulus stimulus(h);
        const std::vector<int32_t> outputs = audioOutputs(h);
        for (int64_t b = 0; b < blocks; ++b) {
            stimulus.fill(h, b);
            h.processBlock();
            if (run == 0) first.push_back(snapshot(h, outputs));
            else if (agree == blocks && !sameBits(first[static_cast<size_t>(b)], snapshot(h, outputs))) agree = b;
        }
        h.close();
    }
    return agree;
}

void checkManyInstances(CheckContext& ctx) {
    constexpr int64_t kBlocks = 6;
    // An instance alone, for the blocks side by side and the one after half
    // the instances closed.
    std::vector<std::vector<float>> alone;
    const int64_t comparable = blocksAloneAgree(ctx, kBlocks + 1, alone);
    if (comparable == 0)
        throw CheckSkipped{
            "two instances, each run alone, write other outputs for the same input in block 0: the "
            "module draws randomness of its own (or keeps state from one instance for the next), and the "
            "instances side by side cannot be compared"};
    // Made before the hosts, which read them to their Close.
    std::vector<host::TimeStampCounter> twins(kInstances, ctx.counter());
    std::vector<std::unique_ptr<host::Host>> hosts;
    for (int i = 0; i < kInstances; ++i) {
        host::HostOptions o = ctx.options();
        o.counter = &twins[static_cast<size_t>(i)];
        hosts.push_back(std::make_unique<host::Host>(ctx.library(), o));
        hosts.back()->open();
    }
    const Stimulus stimulus(*hosts.front());
    const std::vector<int32_t> outputs = audioOutputs(*hosts.front());
    for (int64_t b = 0; b < kBlocks; ++b) {
        for (auto& h : hosts) {
            stimulus.fill(*h, b);
            h->processBlock();
        }
        const std::vector<float> first = snapshot(*hosts.front(), outputs);
        for (size_t i = 1; i < hosts.size(); ++i) {
            expectGuards(*hosts[i], "instance " + std::to_string(i));
            // Compared while two instances alone agree.
            expect(b >= comparable || sameBits(snapshot(*hosts[i], outputs), first),
                   "instance " + std::to_string(i) +
                       " wrote other outputs than instance 0 for the same input in block " + std::to_string(b) +
                       " (two instances, each run alone on heap blocks holding the same garbage, agreed there: "
                       "state shared between instances, or state the module never set)");
        }
    }
    // Close every other one first, then the rest: what those left write is
    // what an instance alone wrote, whatever the closed ones freed.
    for (size_t i = 0; i < hosts.size(); i += 2) hosts[i]->close();
    for (size_t i = 1; i < hosts.size(); i += 2) {
        stimulus.fill(*hosts[i], kBlocks);
        hosts[i]->processBlock();
        expectGuards(*hosts[i], "after half the instances closed");
        if (comparable > kBlocks) {
            const std::vector<float> wrote = snapshot(*hosts[i], outputs);
            const std::vector<float>& expected = alone[static_cast<size_t>(kBlocks)];
            for (size_t k = 0; k < wrote.size() && k < expected.size(); ++k) {
                if (host::bitsOf(wrote[k]) == host::bitsOf(expected[k])) continue;
                const size_t block = static_cast<size_t>(hosts[i]->blockSize());
                const int32_t pin = outputs[k / block];
                throw CheckFailed{
                    "instance " + std::to_string(i) + ", pin " + std::to_string(pin) + " (" + hosts[i]->pin(pin).name +
                    "): sample " + std::to_string(k % block) + " is " + host::sampleText(wrote[k]) +
                    " after instances 0, 2, 4 ... closed, where an "
                    "instance alone wrote " +
                    host::sampleText(expected[k]) + ": it reads state that another instance's Close freed or changed"};
            }
        }
        hosts[i]->close();
    }
}

// Heap blocks the whole process holds, the module's own runtime included
// where it has one (its import table hooked).
class HeapWatch {
public:
    explicit HeapWatch(const host::ModuleLibrary& lib) : hooks_(lib) {}
    // Why the module's heap calls cannot be seen, or "" when they can.
    std::string blind() const {
#if defined(_WIN32)
        if (hooks_.hooked() == 0) return "the library imports none of the heap functions this build can hook";
#else
        if (!host::countsMallocFamily()) return "this build counts operator new only, not the malloc family";
#endif
        return "";
    }
    void restart() {
        hooks_.reset();
        scope_ = std::make_unique<host::AllocationScope>();
        threadStart_ = host::threadAllocations;
    }
    // Those the calling thread made since restart(), the host's own heap's
    // and the module's runtime's alike: a thread of the module's own may
    // allocate while a call runs.
    uint64_t allocations() const { return host::threadAllocations - threadStart_; }
    int64_t blocksHeld() const { return scope_->counts().blocksHeld() + hooks_.counts().blocksHeld(); }

private:
    host::ImportHooks hooks_;
    std::unique_ptr<host::AllocationScope> scope_ = std::make_unique<host::AllocationScope>();
    uint64_t threadStart_ = host::threadAllocations;
};

void checkLeak(CheckContext& ctx) {
    const host::ModuleLibrary& lib = ctx.library();
    HeapWatch heap(lib);
    if (!heap.blind().empty()) throw CheckSkipped{heap.blind()};
    host::HostOptions o = ctx.options();
    o.traceCapacity = 256;
    // Each way a host uses instances, as one cycle that ends with every
    // instance closed.
    struct Cycle {
        const char* name;
        // Plain function pointers, so the lambdas below capture nothing. `i` is the number of the
        // cycle within one run and starts at 0 in each.
        void (*run)(const host::ModuleLibrary&, const host::HostOptions&, int i);
    };
    const Cycle kinds[] = {
        {"create/open/close",
         [](const host::ModuleLibrary& library, const host::HostOptions& options, int) {
             host::Host h(library, options);
             h.open();
             Stimulus stimulus(h);
             int64_t b = 0;
             runBlocks(h, stimulus, b, 2);
             h.close();
         }},
        {"create/open/open/close",
         [](const host::ModuleLibrary& library, const host::HostOptions& options, int) {
             host::Host h(library, options);
             Stimulus stimulus(h);
             int64_t b = 0;
             for (int open = 0; open < 2; ++open) {
                 h.open();
                 runBlocks(h, stimulus, b, 2);
             }
             h.close();
         }},
        {"block-size change with new buffers",
         [](const host::ModuleLibrary& library, const host::HostOptions& options, int i) {
             host::Host h(library, options);
             h.open();
             Stimulus stimulus(h);
             int64_t b = 0;
             // The first size goes from 64 to 70 with the cycle, for example 66 for i = 9, so
             // buffers of many sizes are asked for. Eight cycles already meet all seven sizes, so
             // a module that keeps one buffer per size holds no more after 32.
             for (int32_t size : {64 + i % 7, 4096, kCheckBlock}) {
                 h.setBlockSize(size);
                 runBlocks(h, stimulus, b, 1);
             }
             h.close();
         }},
        {"four instances at once",
         [](const host::ModuleLibrary& library, const host::HostOptions& options, int) {
             std::unique_ptr<host::Host> four[4];
             for (auto& h : four) {
                 h = std::make_unique<host::Host>(library, options);
                 h->open();
             }
             for (int k : {1, 3, 0, 2}) four[k]->close(); // in another order than made
         }},
    };
    for (const Cycle& kind : kinds) {
        // Runs n cycles from a fresh count and gives the blocks still held afterwards. Every cycle
        // closes what it made, so a block that remains was kept past Close.
        auto cycles = [&](int n) {
            heap.restart();
            for (int i = 0; i < n; ++i) kind.run(lib, o, i);
            return heap.blocksHeld();
        };
        cycles(4); // whatever is made once, on first use
        const int64_t few = cycles(8);
        const int64_t many = cycles(32);
        // Growth is judged, not the bare number: one block lost per cycle gives 8 and then 32 and
        // fails, while 2 blocks kept in both runs pass as something held once.
        expect(many <= few, std::to_string(many) + " heap blocks kept after 32 cycles of " + kind.name + ", " +
                                std::to_string(few) + " after 8: the count grows with the cycles");
    }
}

// --- processing -----------------------------------------------------------------

void checkProcessCountZero(CheckContext& ctx) {
    host::Host h(ctx.library(), ctx.options());
    h.open();
    Stimulus stimulus(h);
    int64_t n = 0;
    runBlocks(h, stimulus, n, 3);
    // New input goes in before the snapshot, so a module that processes in spite of the zero count
    // has something new to write, and the difference shows.
    stimulus.fill(h, n);
    const std::vector<int32_t> outputs = audioOutputs(h);
    const std::vector<float> before = snapshot(h, outputs);
    // The last offset is one past the block's final sample. With a count of 0 it is still a valid
    // position, and a module that touches a sample before testing the count would hit the
    // canaries.
    for (int32_t offset : {0, kCheckBlock / 2, kCheckBlock}) {
        h.process(offset, 0);
        expect(sameBits(snapshot(h, outputs), before),
               "process(" + std::to_string(offset) + ", 0) changed an output block");
    }
    expectGuards(h, "after process calls with count 0");
}

// How far apart two finite samples lie, in units in the last place; -1 when
// either is not finite.
int64_t ulpsApart(float a, float b) {
    if (!std::isfinite(a) || !std::isfinite(b)) return -1;
    auto ordered = [](float x) {
        const int32_t bits = static_cast<int32_t>(host::bitsOf(x));
        return bits < 0 ? static_cast<int64_t>(INT32_MIN) - bits : static_cast<int64_t>(bits);
    };
    const int64_t d = ordered(a) - ordered(b);
    return d < 0 ? -d : d;
}

// Differences of at most this many units in the last place across cuts are a
// warning: excess x87 precision, kept or rounded at a call's end, gives them.
// The unit is that of the block's peak on the pin as well as the sample's own:
// a state rounded at a cut is off by a part of its own size, which a sample
// near zero (a crossing, a filter's tail) carries as many of its own ulps.
constexpr int64_t kWarnedUlps = 4;

// The unit in the last place of a finite float's magnitude.
double ulpOf(float x) {
    const float m = std::fabs(x);
    return static_cast<double>(std::nextafter(m, std::numeric_limits<float>::infinity())) - static_cast<double>(m);
}

// Where a cut block's outputs first differ from the whole block's: "" when
// they are the same to the bit; with `small` set when every difference is a
// few ulps of finite samples.
std::string outputDifference(host::Host& split, host::Host& whole, const std::vector<int32_t>& outputs, bool& small) {
    small = true;
    std::string first;
    for (int32_t pin : outputs) {
        const float* a = whole.buffer(pin);
        const float* b = split.buffer(pin);
        if (a == nullptr || b == nullptr) continue;
        float peak = 0.0f;
        for (int32_t i = 0; i < whole.blockSize(); ++i)
            if (std::isfinite(a[i])) peak = std::max(peak, std::fabs(a[i]));
        const double tolerance = kWarnedUlps * ulpOf(peak);
        for (int32_t i = 0; i < whole.blockSize(); ++i) {
            if (host::bitsOf(a[i]) == host::bitsOf(b[i])) continue;
            const int64_t ulps = ulpsApart(a[i], b[i]);
            const bool few =
                ulps >= 0 &&
                (ulps <= kWarnedUlps || std::fabs(static_cast<double>(a[i]) - static_cast<double>(b[i])) <= tolerance);
            if (first.empty() || (small && !few)) {
                first = "pin " + std::to_string(pin) + " (" + whole.pin(pin).name + "), sample " + std::to_string(i) +
                        ": " + host::sampleText(b[i]) + " cut, " + host::sampleText(a[i]) + " whole" +
                        (few ? " (" + std::to_string(ulps) + " ulp apart, the block's peak there " +
                                   host::sampleText(peak) + ")"
                             : "");
            }
            small = small && few;
            if (!small) return first;
        }
    }
    return first;
}

// Two whole runs beside the cut one: where they part, the module draws
// randomness of its own and the cut run is compared no further.
void checkRandomSplits(CheckContext& ctx) {
    ctx.drawsFromSeed();
    Twins twins(ctx, 3);
    host::Host& whole = twins[0];
    host::Host& again = twins[1];
    host::Host& split = twins[2];
    for (host::Host* h : {&whole, &again, &split}) h->open();
    const Stimulus stimulus(whole);
    const std::vector<int32_t> outputs = audioOutputs(whole);
    // Which pins a block reports, not how often: a module may report a pin
    // in every call of a cut block.
    size_t seen[3] = {0, 0, 0};
    auto reportedSince = [](const host::Host& h, size_t& from) {
        const std::vector<int32_t> all = h.trace().reportedPins();
        std::set<int32_t> pins(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end());
        from = all.size();
        return pins;
    };
    // Every other block a control input moved, alike on all three, and sent
    // Changed: a module that glides to a new value must glide alike
    // however the block is cut.
    const std::vector<int32_t> controls = controlInputs(whole);
    for (int64_t b = 0; b < 24; ++b) {
        if (b % 2 == 1 && !controls.empty()) {
            const int32_t pin = controls[static_cast<size_t>(ctx.draw(0, static_cast<int32_t>(controls.size()) - 1))];
            const uint32_t k = static_cast<uint32_t>(ctx.draw(0, 1 << 20));
            for (host::Host* h : {&whole, &again, &split}) {
                setControl(*h, pin, k);
                h->sendStatus(pin, toInt(PinStatus::Changed));
            }
        }
        for (host::Host* h : {&whole, &again, &split}) stimulus.fill(*h, b);
        whole.processBlock();
        again.processBlock();
        const std::string cuts = runCutBlock(split, ctx, 70);
        const std::string block = "block " + std::to_string(b) + " cut as " + cuts;
        expectGuards(split, block);
        const std::set<int32_t> reported = reportedSince(whole, seen[0]);
        if (!sameBits(snapshot(again, outputs), snapshot(whole, outputs)) ||
            reportedSince(again, seen[1]) != reported) {
            if (b == 0)
                throw CheckSkipped{"two whole runs of block 0 write other outputs or report other pins: the module "
                                   "draws randomness of its own, and no cut could be compared"};
            return; // compared up to here
        }
        bool small = false;
        const std::string differs = outputDifference(split, whole, outputs, small);
        expect(differs.empty() || small, block + " wrote other outputs than the whole block: " + differs);
        if (!differs.empty())
            ctx.warn(block + " wrote outputs a few ulps from the whole block's: " + differs +
                     "; excess x87 precision gives such differences (a failure under --strict)");
        expect(reportedSince(split, seen[2]) == reported, block + " reported other pins than the whole block");
    }
}

void checkEvents(CheckContext& ctx) {
    host::HostOptions o = ctx.options();
    o.fenceCallRecords = true;
    host::Host h(ctx.library(), o);
    ctx.nameRegions(h);
    h.open();
    Stimulus stimulus(h);
    int64_t n = 0;
    // At the size of Open, then at a smaller one set while open: an event
    // may write an output block, and only over the size the block has now.
    for (const int32_t size : {kCheckBlock, kCheckBlock / 4}) {
        if (size != h.blockSize()) h.setBlockSize(size);
        // Said after each call: a write past the block may reach the host's heap.
        const auto at = [size] {
            return size == kCheckBlock ? std::string() : ", block size " + std::to_string(size) + " set while open";
        };
        for (int32_t pin : shuffledPins(h, ctx)) {
            const host::PinInfo& p = h.pin(pin);
            for (int32_t status : kStatuses) {
                moveInput(h, pin, ctx);
                h.sendStatus(pin, status);
                expectGuards(h, "in the event of status " + std::to_string(status) + " on pin " + std::to_string(pin) +
                                    " (" + p.name + ")" + at());
                // At the second size a block after each pin's statuses, not
                // after each: a module of a thousand pins stays in its time.
                if (size != kCheckBlock && status != kStatuses[3]) continue;
                runBlocks(h, stimulus, n, 1);
                expectGuards(h, "after status " + std::to_string(status) + " on pin " + std::to_string(pin) + " (" +
                                    p.name + ")" + at());
            }
        }
    }
    for (size_t k = 0; k < kEventKindCount; ++k) {
        h.sendEvent(kEventKinds[k].type, kEventKinds[k].value, -1, 0);
        runBlocks(h, stimulus, n, 1);
        expectGuards(h, "after an event of type " + std::to_string(kEventKinds[k].type) + ", value " +
                            std::to_string(kEventKinds[k].value));
    }
}

void checkBufferBounds(CheckContext& ctx) {
    ctx.drawsFromSeed();
    host::Host h(ctx.library(), ctx.options());
    h.open();
    Stimulus stimulus(h);
    int64_t n = 0;
    std::vector<int32_t> sizes = {kCheckBlock, 64, 1, 512, 100, 4096};
    for (int i = 0; i < 3; ++i) sizes.push_back(ctx.draw(1, 4096));
    for (int32_t size : sizes) {
        // The first size is the one the host was made with, so the first round runs without a
        // change. Changes to an equal size are left to checkStaleBuffers.
        if (size != h.blockSize()) h.setBlockSize(size);
        const float rate = static_cast<float>(ctx.draw(8000, 192000));
        // The rate changes together with the block size, so a buffer the module sizes from either
        // is tried in mixed pairs. The drawn whole numbers are small enough for float to hold
        // exactly.
        h.setSampleRate(rate);
        for (int b = 0; b < 4; ++b) {
            stimulus.fill(h, n++);
            h.processBlock();
            expectGuards(h, "block size " + std::to_string(size) + ", sample rate " +
                                std::to_string(static_cast<int32_t>(rate)) + ", block " + std::to_string(b));
        }
    }
}

// Every common sample rate exactly, in turn and changed between blocks while
// open, then rates drawn from the seed up to the highest of them.
const int32_t kCommonRates[] = {8000,  11025, 16000,  22050,  32000,  44100, 48000,
                                88200, 96000, 176400, 192000, 352800, 384000};

void checkSampleRates(CheckContext& ctx) {
    ctx.drawsFromSeed();
    host::Host h(ctx.library(), ctx.options());
    h.open();
    const Stimulus stimulus(h);
    const std::vector<int32_t> outputs = audioOutputs(h);
    std::vector<int32_t> rates(std::begin(kCommonRates), std::end(kCommonRates));
    // The upper bound repeats the last entry of kCommonRates and must follow it; the lower one
    // goes below the table's lowest rate.
    for (int i = 0; i < 3; ++i) rates.push_back(ctx.draw(1000, 384000));
    int64_t n = 0;
    for (int32_t rate : rates) {
        h.setSampleRate(static_cast<float>(rate));
        for (int b = 0; b < 2; ++b) {
            stimulus.fill(h, n++);
            // Both branches process the block and give the text for the messages. The comma runs
            // processBlock first and then yields "whole", so the first block at a new rate is
            // uncut and the second is cut at random.
            const std::string cuts = b == 0 ? (h.processBlock(), std::string("whole")) : runCutBlock(h, ctx, 100);
            const std::string when = "sample rate " + std::to_string(rate) + ", block cut as " + cuts;
            expectGuards(h, when);
            for (int32_t pin : outputs) {
                const float* block = h.buffer(pin);
                // A pin without a buffer gives null and is passed over. Otherwise the first sample
                // that is infinite or NaN ends the check, named by pin, index, rate and cut.
                for (int32_t i = 0; block != nullptr && i < h.blockSize(); ++i)
                    if (!std::isfinite(block[i]))
                        throw CheckFailed{"pin " + std::to_string(pin) + " (" + h.pin(pin).name + "): sample " +
                                          std::to_string(i) + " is " + std::to_string(block[i]) + " (" + when + ")"};
            }
        }
    }
}

// Block-size changes with new buffers, also to the size the instance has:
// the old blocks are forbidden and kept mapped, so that the module's access
// to one faults and is named. Writes past a current block are buffer-bounds'
// to judge: here the blocks start at a guard page and end in their canaries.
void checkStaleBuffers(CheckContext& ctx) {
    ctx.drawsFromSeed();
    CallProbe probe(ctx, kNamedRegions);
    host::HostOptions o = ctx.options();
    o.watcher = &probe;
    o.guardPages = host::GuardPages::BeforeBlock;
    o.forbidOldBlocks = true;
    host::Host h(ctx.library(), o);
    probe.watch(&h);
    h.open();
    const Stimulus stimulus(h);
    int64_t n = 0;
    // The module must have worked with the first blocks before they are replaced; otherwise it
    // could hold no old pointer to use.
    runBlocks(h, stimulus, n, 2);
    // Starts with the size the instance already has and repeats 64 and 300, since a module that
    // ignores a change to an equal size would keep the old pointers. The size 1 and the rise to
    // 4096 try both directions.
    std::vector<int32_t> sizes = {kCheckBlock, 64, 64, 1, 300, 300, 4096};
    sizes.push_back(ctx.draw(1, 4096));
    const std::vector<int32_t> inputs = stimulus.inputs();
    for (int32_t size : sizes) {
        h.setBlockSize(size);
        stimulus.fill(h, n++);
        // The first block goes out with no event since the change, so the module must have taken
        // the new pointers by then. The events and the cut block after it reach code that may have
        // kept an old pointer elsewhere.
        h.processBlock();
        for (int32_t pin : inputs) h.sendStatus(pin, toInt(PinStatus::Changed));
        stimulus.fill(h, n++);
        runCutBlock(h, ctx, 200);
    }
    // Nothing is compared at the end: an access to an old block faults on the spot, and the
    // channel then names the fence. The probe lets go of the host here because the host is
    // destroyed first.
    probe.watch(nullptr);
}

// No heap call from any process or event call of the long run; SetBlockSize,
// which a host sends outside the audio path, is not counted.
void checkNoAllocation(CheckContext& ctx) {
    ctx.drawsFromSeed();
    HeapWatch heap(ctx.library());
    if (!heap.blind().empty()) throw CheckSkipped{heap.blind()};
    // Made before any segment begins, so what its setup allocates is not counted.
    LongRun run(ctx);

    // Counts the heap calls of each segment, and notes the call of the first.
    class Watch : public LongRunWatch {
    public:
        Watch(HeapWatch& heap, CheckContext& ctx) : heap_(heap), ctx_(ctx) {}
        // The count starts over with each segment and is added up at its end, so whatever happens
        // between segments, such as a block-size change, stays out of the sum.
        void segmentBegins() override { heap_.restart(); }
        void segmentEnds() override { allocations += heap_.allocations(); }
        void afterProcess(int32_t calls) override { note("", calls); }
        void afterEvents(int32_t calls) override { note("after ", calls); }
        uint64_t allocations = 0;
        // A fixed buffer, because it is filled while the heap is being counted and a string could
        // add allocations of its own. The 48 characters beyond the call's name hold the longest
        // suffix: ", after process call " and a number.
        char first[sizeof(CallChannel::call) + 48] = "";

    private:
        void note(const char* when, int32_t calls) {
            // Called after every step, so the first time the count is not 0 the step just done is
            // the one that allocated. Once the text is set, later allocations only add to the sum.
            if (first[0] == '\0' && heap_.allocations() != 0)
                std::snprintf(first, sizeof first, "%s, %sprocess call %d", ctx_.lastCall(), when,
                              static_cast<int>(calls));
        }
        HeapWatch& heap_;
        CheckContext& ctx_;
    } watch(heap, ctx);
    run.run(watch);
    expect(watch.allocations == 0, std::to_string(watch.allocations) + " heap allocations during " +
                                       std::to_string(run.calls()) +
                                       " process calls and the events between them, the first in " + watch.first);
}

const std::vector<Check> kChecks = {
    {"exports", "the library loads and exports getModuleProperties and makeModule", checkExports},
    {"identity", "getModuleProperties(0) names the module", checkIdentity},
    {"identity-refusals", "other indices and types are refused and write nothing but version", checkIdentityRefusals},
    {"record-constants", "a new record carries the magic, version, hostData, entries and defaults",
     checkRecordConstants},
    {"stable-texts", "the identity and description texts stay as handed over, after other calls and instances",
     checkStableTexts},
    {"make-module-quiet", "makeModule makes no host request", checkMakeModuleQuiet},
    {"request-arguments", "every request carries opt 0.0 and the instance's own record", checkRequestArguments},
    {"unknown-opcodes", "opcodes the contract does not define, and the notifications, answer 0, before and after Open",
     checkUnknownOpcodes},
    {"description-walk", "descriptions are well formed and the walk ends; refusals write nothing",
     checkDescriptionWalk},
    {"description-canary", "an accepted description writes only its own fields, never the reserved word",
     checkDescriptionCanary},
    {"open-close", "Close answers 1 unopened and after a second Open", checkOpenClose},
    {"many-instances", "24 instances share no state and survive each other's Close", checkManyInstances},
    {"leak",
     "cycles of create/open/close, a second Open, block-size changes and instances together keep no heap blocks",
     checkLeak},
    {"pin-status-reports", "every SetPinStatus names a pin of the table with a known status", checkPinStatusReports},
    {"report-clocks", "every SetPinStatus names a sample of the process call, or the clock of the call, that sends it",
     checkReportClocks},
    {"process-entry", "the record's process entry changes only with ProcessFunctionChanged, its fixed fields never",
     checkProcessEntry},
    {"process-function-info", "GetProcessFunctionInfo names the asking instance's own process record",
     checkProcessFunctionInfo},
    {"process-count-zero", "a process call of 0 samples returns and writes nothing", checkProcessCountZero},
    {"random-splits", "a block cut at random writes and reports what the whole block does", checkRandomSplits},
    {"unread-samples", "outputs and reports do not change when samples a call was not given hold poison",
     checkUnreadSamples},
    {"events", "every status on every pin, and unknown event types, keep writes inside the blocks", checkEvents},
    {"buffer-bounds", "writes stay inside output blocks over block sizes and sample rates", checkBufferBounds},
    {"inputs-unwritten", "no call writes an input block (read-only during calls) or an input pin's variable",
     checkInputsUnwritten},
    {"sample-rates", "every common sample rate, changed between blocks, keeps writes inside and outputs finite",
     checkSampleRates},
    {"stale-buffers", "after a block-size change with new buffers the old blocks are never touched", checkStaleBuffers},
    {"call-convention",
     "every entry keeps EBX, ESI, EDI, EBP and ESP and clears the direction flag, on a misaligned "
     "stack on Windows (and with --strict)",
     checkCallConvention},
    {"fp-state", "every call, every event kind, leaves MXCSR and the x87 control word (precision too) as it found them",
     checkFloatState},
    {"no-system-calls",
     "10000 process calls and the events between them make no system call (Linux), or call no import but pure "
     "ones (Windows)",
     checkNoSystemCalls},
    {"no-allocation", "10000 process calls and the events between them make no heap allocation", checkNoAllocation},
};

} // namespace

const std::vector<Check>& allChecks() { return kChecks; }

// Matches the whole name, case included, and gives null for an unknown one. The pointer stays
// valid for the life of the program, because the table never changes.
const Check* findCheck(const std::string& name) {
    for (const Check& c : kChecks)
        if (name == c.name) return &c;
    return nullptr;
}

namespace {

CallChannel* heapFaultChannel = nullptr;

// From inside the free that found it: the call that was running, and what.
void onHeapFault(const char* what) noexcept {
    CallChannel* channel = heapFaultChannel;
    if (channel == nullptr || channel->heapFault[0] != '\0') return;
    std::snprintf(channel->heapFault, sizeof channel->heapFault, "%s %s",
                  channel->call[0] != '\0' ? channel->call : "the check", what);
}

} // namespace

void runCheckHere(const Check& check, const std::string& module, uint32_t seed, CallChannel& channel,
                  TraceArea* trace) noexcept {
    // Freed blocks held back and poisoned for as long as the check runs.
    heapFaultChannel = &channel;
    host::holdFreedBlocks(&onHeapFault);
    struct StopHolding {
        ~StopHolding() {
            host::holdFreedBlocks(nullptr);
            heapFaultChannel = nullptr;
        }
    } stopHolding;
    // What a module did to the floating-point state ends with its check.
    const host::FpState found = host::FpState::now();
    struct Restore {
        host::FpState state;
        ~Restore() { state.apply(); }
    } restore{found};
    try {
        CheckContext ctx(module, seed, channel, trace);
        try {
            check.run(ctx);
            channel.verdict = static_cast<int32_t>(ctx.warning().empty() ? Verdict::Pass : Verdict::Warn);
            copyText(channel.message, sizeof channel.message, ctx.warning().c_str());
        } catch (const CheckFailed& f) {
            channel.verdict = static_cast<int32_t>(Verdict::Fail);
            copyText(channel.message, sizeof channel.message, f.what.c_str());
        } catch (const CheckSkipped& s) {
            channel.verdict = static_cast<int32_t>(Verdict::Skip);
            copyText(channel.message, sizeof channel.message, s.why.c_str());
        }
    } catch (const std::exception& e) {
        channel.verdict = static_cast<int32_t>(Verdict::Fail);
        copyText(channel.message, sizeof channel.message, e.what());
    } catch (...) {
        channel.verdict = static_cast<int32_t>(Verdict::Fail);
        copyText(channel.message, sizeof channel.message, "an unknown exception");
    }
    // A second free is the fault, whatever the check made of what followed.
    if (channel.heapFault[0] != '\0') {
        channel.verdict = static_cast<int32_t>(Verdict::Fail);
        copyText(channel.message, sizeof channel.message, channel.heapFault);
    }
}

} // namespace modhost
