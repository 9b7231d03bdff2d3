#include "validate/checks.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "host/alloc_counter.h"
#include "host/contract_rules.h"
#include "host/float_bits.h"
#include "host/host_error.h"
#include "host/import_hooks.h"
#include "validate/convention.h"
#include "validate/drive.h"
#include "validate/long_run.h"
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

int32_t CheckContext::draw(int32_t lo, int32_t hi) { return std::uniform_int_distribution<int32_t>(lo, hi)(random_); }

namespace {

using host::hex;

constexpr int32_t kInstances = 24;
const int kUnknownOpcodes[] = {4, 5, 7, 9, 10, 11, 14, 15, 16, 20, 64, 99, 255, 1000, -1, -2, -1000};

// --- identity and records ---------------------------------------------------------

void checkExports(CheckContext& ctx) { ctx.library(); }

void checkIdentity(CheckContext& ctx) {
    const host::ModuleLibrary& lib = ctx.library();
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
    for (const auto& call : {std::pair<int, int>{1, 1}, {0, 2}, {-1, 1}, {0, 0}}) {
        const std::string which = "makeModule(" + std::to_string(call.first) + ", " + std::to_string(call.second) + ")";
        ctx.note(which.c_str());
        InstanceRecord* r = lib.makeModule(call.first, call.second, nullptr, 0);
        if (r != nullptr) r->dispatch(r, toInt(DispatchOpcode::Close), 0, 0, nullptr, 0.0f);
        expect(r == nullptr, which + " made an instance");
    }
}

void checkRecordConstants(CheckContext& ctx) {
    constexpr int kHostData = 0x1234567;
    ctx.note("makeModule(0, 1)");
    InstanceRecord* r = ctx.library().makeModule(0, 1, nullptr, kHostData);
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

// makeModule may not call the host: this callback counts what arrives anyway.
struct QuietWatch {
    int calls = 0;
    int firstOpcode = 0;
};
QuietWatch* quietWatch = nullptr;

int SE_CALL countingCallback(InstanceRecord*, int opcode, int, int, void*, float) {
    if (quietWatch != nullptr && quietWatch->calls++ == 0) quietWatch->firstOpcode = opcode;
    return 0;
}

void checkMakeModuleQuiet(CheckContext& ctx) {
    QuietWatch watch;
    quietWatch = &watch;
    ctx.note("makeModule(0, 1)");
    InstanceRecord* r = ctx.library().makeModule(0, 1, &countingCallback, 0);
    const QuietWatch during = watch;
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
    RequestJudge(CheckContext& ctx, host::Host& h, const CallProbe& calls, Rule rule)
        : ctx_(ctx), host_(h), calls_(calls), rule_(rule) {
        h.setObserver(this);
    }
    ~RequestJudge() { host_.setObserver(nullptr); }
    void onRequest(const host::Request& request) noexcept override {
        if (!fault_.empty()) return;
        try {
            judge(request, calls_.inCall(), ctx_.lastCall());
        } catch (...) {
            fault_ = "(out of memory)";
        }
    }
    // Judges what the trace already holds, from before the judge was there.
    void judgeTrace() {
        for (const host::Request& r : host_.trace().requests())
            if (fault_.empty()) judge(r, true, "the description walk");
    }
    const std::string& fault() const { return fault_; }

private:
    void judge(const host::Request& request, bool inCall, const char* during) {
        const std::string fault = rule_(host_, request, inCall);
        if (!fault.empty()) fault_ = fault + " (in " + during + ")";
    }

    CheckContext& ctx_;
    host::Host& host_;
    const CallProbe& calls_;
    Rule rule_;
    std::string fault_;
};

// Two instances, made before either runs; drives every pin of one and then
// of the other, and fails at the first request that breaks `rule`.
void judgeEveryRequest(CheckContext& ctx, RequestJudge::Rule rule) {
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
        w.judge = std::make_unique<RequestJudge>(ctx, *w.host, w.calls, rule);
        w.judge->judgeTrace();
    }
    for (Watched& w : instances) driveEveryPin(*w.host, ctx);
    for (Watched& w : instances) expect(w.judge->fault().empty(), w.judge->fault());
}

std::string requestArguments(const host::Host& h, const host::Request& r, bool inCall) {
    if (r.opt != 0.0f) return host::describe(r) + " came with opt " + std::to_string(r.opt) + ", not 0.0";
    if (r.record != h.record()) return host::describe(r) + " came with another record than the instance's own";
    if (!inCall) return host::describe(r) + " came with the record of an instance that no call was running in";
    return "";
}

void checkRequestArguments(CheckContext& ctx) { judgeEveryRequest(ctx, &requestArguments); }

std::string pinStatusReport(const host::Host& h, const host::Request& r, bool) {
    const std::string outside = host::pinOutsideTable(r, static_cast<int32_t>(h.pins().size()));
    return outside.empty() ? host::statusOutsideContract(r) : outside;
}

void checkPinStatusReports(CheckContext& ctx) { judgeEveryRequest(ctx, &pinStatusReport); }

// One instance driven through every pin, then by `more` if given, and
// closed, with `probe` after every call; fails at the first fault the probe
// found.
void driveUnderProbe(CheckContext& ctx, CallProbe& probe, host::HostOptions o,
                     void (*more)(host::Host&, CheckContext&) = nullptr) {
    o.watcher = &probe;
    {
        host::Host h(ctx.library(), o);
        probe.watch(&h);
        driveEveryPin(h, ctx);
        if (more != nullptr) more(h, ctx);
        h.close();
    }
    probe.watch(nullptr);
    expect(probe.fault().empty(), probe.fault());
}

void checkProcessEntry(CheckContext& ctx) {
    CallProbe probe(ctx, kProcessEntry);
    driveUnderProbe(ctx, probe, ctx.options());
}

void checkFloatState(CheckContext& ctx) {
    CallProbe probe(ctx, kFloatingPoint);
    driveUnderProbe(ctx, probe, ctx.options());
}

void checkReportClocks(CheckContext& ctx) {
    CallProbe probe(ctx, kReportClocks);
    driveUnderProbe(ctx, probe, ctx.options());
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
    // Besides the drive's drawn labels: every label of every input choice
    // (up to 64), each with every status.
    driveUnderProbe(ctx, probe, o, [](host::Host& h, CheckContext&) {
        const Stimulus stimulus(h);
        int64_t n = 0;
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

void checkUnknownOpcodes(CheckContext& ctx) {
    host::Host h(ctx.library(), ctx.options());
    for (bool opened : {false, true}) {
        if (opened) h.open();
        for (int op : kUnknownOpcodes) {
            PinDescription scratch;
            std::memset(&scratch, 0, sizeof scratch);
            const int result = h.dispatch(op, 1, 1, &scratch, 1.0f);
            expect(result == 0, "opcode " + std::to_string(op) + (opened ? " after" : " before") + " Open answered " +
                                    std::to_string(result));
        }
    }
    Stimulus stimulus(h);
    int64_t n = 0;
    runBlocks(h, stimulus, n, 2);
    expectGuards(h, "after the unknown opcodes");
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
    constexpr int kWords = sizeof(PinDescription) / 4;
    const char* const fields[kWords] = {"variable",    "direction", "datatype", "name",
                                        "defaultText", "listText",  "flags",    "reserved"};
    for (int32_t k = 0; k < count; ++k) {
        uint32_t words[3][kWords];
        const unsigned char fills[3] = {0x00, 0xA5, 0x5A};
        for (int f = 0; f < 3; ++f) {
            PinDescription d;
            std::memset(&d, fills[f], sizeof d);
            h.dispatch(toInt(DispatchOpcode::DescribePin), k, 0, &d);
            std::memcpy(words[f], &d, sizeof d);
        }
        for (int w = 0; w < kWords; ++w) {
            const std::string which = "description " + std::to_string(k) + ", field " + fields[w];
            const bool left = words[1][w] == 0xA5A5A5A5u && words[2][w] == 0x5A5A5A5Au && words[0][w] == 0;
            const bool written = words[0][w] == words[1][w] && words[1][w] == words[2][w];
            expect(left || written, which + ": what the module wrote depends on what the record held before (" +
                                        hex(words[0][w]) + ", " + hex(words[1][w]) + ", " + hex(words[2][w]) + ")");
            expect(w != kWords - 1 || left, which + " was written (" + hex(words[1][w]) + ")");
        }
    }
}

// --- lifecycle ------------------------------------------------------------------

void checkOpenClose(CheckContext& ctx) {
    {
        host::Host h(ctx.library(), ctx.options());
        const int closed = h.dispatch(toInt(DispatchOpcode::Close));
        expect(closed == 1, "Close of an unopened instance answered " + std::to_string(closed));
    }
    {
        host::Host h(ctx.library(), ctx.options());
        h.open();
        Stimulus stimulus(h);
        int64_t n = 0;
        runBlocks(h, stimulus, n, 2);
        h.open(); // a second Open, as a host that restarts the instance
        runBlocks(h, stimulus, n, 2);
        expectGuards(h, "after a second Open");
        const int closed = h.dispatch(toInt(DispatchOpcode::Close));
        expect(closed == 1, "Close of an instance opened twice answered " + std::to_string(closed));
    }
}

void checkManyInstances(CheckContext& ctx) {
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
    for (int64_t b = 0; b < 6; ++b) {
        for (auto& h : hosts) {
            stimulus.fill(*h, b);
            h->processBlock();
        }
        const std::vector<float> first = snapshot(*hosts.front(), outputs);
        for (size_t i = 1; i < hosts.size(); ++i) {
            expectGuards(*hosts[i], "instance " + std::to_string(i));
            expect(sameBits(snapshot(*hosts[i], outputs), first),
                   "instance " + std::to_string(i) +
                       " wrote other outputs than instance 0 for the same input in block " + std::to_string(b));
        }
    }
    // Close every other one first, then the rest.
    for (size_t i = 0; i < hosts.size(); i += 2) hosts[i]->close();
    for (size_t i = 1; i < hosts.size(); i += 2) {
        stimulus.fill(*hosts[i], 6);
        hosts[i]->processBlock();
        expectGuards(*hosts[i], "after half the instances closed");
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
    }
    uint64_t allocations() const { return scope_->counts().allocations + hooks_.counts().allocations; }
    int64_t blocksHeld() const { return scope_->counts().blocksHeld() + hooks_.counts().blocksHeld(); }

private:
    host::ImportHooks hooks_;
    std::unique_ptr<host::AllocationScope> scope_ = std::make_unique<host::AllocationScope>();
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
        auto cycles = [&](int n) {
            heap.restart();
            for (int i = 0; i < n; ++i) kind.run(lib, o, i);
            return heap.blocksHeld();
        };
        cycles(4); // whatever is made once, on first use
        const int64_t few = cycles(8);
        const int64_t many = cycles(32);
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
    stimulus.fill(h, n);
    const std::vector<int32_t> outputs = audioOutputs(h);
    const std::vector<float> before = snapshot(h, outputs);
    for (int32_t offset : {0, kCheckBlock / 2, kCheckBlock}) {
        h.process(offset, 0);
        expect(sameBits(snapshot(h, outputs), before),
               "process(" + std::to_string(offset) + ", 0) changed an output block");
    }
    expectGuards(h, "after process calls with count 0");
}

void checkRandomSplits(CheckContext& ctx) {
    ctx.drawsFromSeed();
    host::TimeStampCounter twins[2] = {ctx.counter(), ctx.counter()};
    host::HostOptions o = ctx.options();
    o.counter = &twins[0];
    host::Host whole(ctx.library(), o);
    o.counter = &twins[1];
    host::Host split(ctx.library(), o);
    whole.open();
    split.open();
    const Stimulus stimulus(whole);
    const std::vector<int32_t> outputs = audioOutputs(whole);
    for (int64_t b = 0; b < 24; ++b) {
        stimulus.fill(whole, b);
        stimulus.fill(split, b);
        whole.processBlock();
        const std::string cuts = runCutBlock(split, ctx, 70);
        expectGuards(split, "block " + std::to_string(b) + " cut as " + cuts);
        expect(sameBits(snapshot(split, outputs), snapshot(whole, outputs)),
               "block " + std::to_string(b) + " cut as " + cuts + " wrote other outputs than the whole block");
        expect(split.trace().reportedPins() == whole.trace().reportedPins(),
               "block " + std::to_string(b) + " cut as " + cuts + " reported other pins than the whole block");
    }
}

void checkEvents(CheckContext& ctx) {
    host::Host h(ctx.library(), ctx.options());
    h.open();
    Stimulus stimulus(h);
    int64_t n = 0;
    for (int32_t pin : shuffledPins(h, ctx)) {
        const host::PinInfo& p = h.pin(pin);
        for (int32_t status : kStatuses) {
            moveChoice(h, pin, ctx);
            h.sendStatus(pin, status);
            expectGuards(h, "in the event of status " + std::to_string(status) + " on pin " + std::to_string(pin) +
                                " (" + p.name + ")");
            runBlocks(h, stimulus, n, 1);
            expectGuards(h, "after status " + std::to_string(status) + " on pin " + std::to_string(pin) + " (" +
                                p.name + ")");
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
        if (size != h.blockSize()) h.setBlockSize(size);
        const float rate = static_cast<float>(ctx.draw(8000, 192000));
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
    for (int i = 0; i < 3; ++i) rates.push_back(ctx.draw(1000, 384000));
    int64_t n = 0;
    for (int32_t rate : rates) {
        h.setSampleRate(static_cast<float>(rate));
        for (int b = 0; b < 2; ++b) {
            stimulus.fill(h, n++);
            const std::string cuts = b == 0 ? (h.processBlock(), std::string("whole")) : runCutBlock(h, ctx, 100);
            const std::string when = "sample rate " + std::to_string(rate) + ", block cut as " + cuts;
            expectGuards(h, when);
            for (int32_t pin : outputs) {
                const float* block = h.buffer(pin);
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
    runBlocks(h, stimulus, n, 2);
    std::vector<int32_t> sizes = {kCheckBlock, 64, 64, 1, 300, 300, 4096};
    sizes.push_back(ctx.draw(1, 4096));
    const std::vector<int32_t> inputs = stimulus.inputs();
    for (int32_t size : sizes) {
        h.setBlockSize(size);
        stimulus.fill(h, n++);
        h.processBlock();
        for (int32_t pin : inputs) h.sendStatus(pin, toInt(PinStatus::Changed));
        stimulus.fill(h, n++);
        runCutBlock(h, ctx, 200);
    }
    probe.watch(nullptr);
}

// No heap call from any process or event call of the long run; SetBlockSize,
// which a host sends outside the audio path, is not counted.
void checkNoAllocation(CheckContext& ctx) {
    ctx.drawsFromSeed();
    HeapWatch heap(ctx.library());
    if (!heap.blind().empty()) throw CheckSkipped{heap.blind()};
    LongRun run(ctx);

    // Counts the heap calls of each segment, and notes the call of the first.
    class Watch : public LongRunWatch {
    public:
        Watch(HeapWatch& heap, CheckContext& ctx) : heap_(heap), ctx_(ctx) {}
        void segmentBegins() override { heap_.restart(); }
        void segmentEnds() override { allocations += heap_.allocations(); }
        void afterProcess(int32_t calls) override { note("", calls); }
        void afterEvents(int32_t calls) override { note("after ", calls); }
        uint64_t allocations = 0;
        char first[sizeof(CallChannel::call) + 48] = "";

    private:
        void note(const char* when, int32_t calls) {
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
    {"make-module-quiet", "makeModule makes no host request", checkMakeModuleQuiet},
    {"request-arguments", "every request carries opt 0.0 and the instance's own record", checkRequestArguments},
    {"unknown-opcodes", "opcodes the contract does not define answer 0, before and after Open", checkUnknownOpcodes},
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
    {"process-entry", "the record's process entry changes only with ProcessFunctionChanged", checkProcessEntry},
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

const Check* findCheck(const std::string& name) {
    for (const Check& c : kChecks)
        if (name == c.name) return &c;
    return nullptr;
}

void runCheckHere(const Check& check, const std::string& module, uint32_t seed, CallChannel& channel,
                  TraceArea* trace) noexcept {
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
            channel.verdict = static_cast<int32_t>(Verdict::Pass);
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
}

} // namespace modhost
