/*
 * Loads a module library and runs a list of checks on it, giving one pass or fail result with a
 * message for each. A check drives the module through its exports or through hosts it makes for
 * itself, feeds them repeatable input and calls expect, which throws on the first broken rule.
 * validateModule turns that throw into a failed result and goes on to the next check, so one
 * failure does not hide the others. Nothing is carried from check to check but the loaded library,
 * which must outlive the hosts made from it. printChecks then writes the results and tells whether
 * the module passed.
 */
#include "validate.h"

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <sstream>

#include "host/alloc_counter.h"
#include "host/driver.h"
#include "host/host_error.h"

namespace modhost {

namespace {

// A failed expectation inside a check; its message is the check's line.
struct Failure {
    // Failure does not derive from std::exception, so a handler for std::exception alone would let
    // it through; validateModule catches it by its own type.
    std::string what;
};

// The message is built by the caller before the test is made, even when the test holds. Code that
// must not allocate therefore cannot call this with a composed message.
void expect(bool ok, const std::string& what) {
    if (!ok) throw Failure{what};
}

// Pads to eight digits, so 0x1F reads 0x0000001F. With the prefix and the final zero that is 11
// characters, within the 16 of the buffer.
std::string hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

constexpr int32_t kBlock = 256;
constexpr int32_t kInstances = 24;
// Ends the walk over descriptions for a module that never refuses an index; reaching it counts as
// a failure in checkDescriptionWalk.
constexpr int32_t kDescriptionLimit = 4096;
// Each of these must be answered with 0, before and after Open. An opcode that modules come to
// answer has to leave this list, or a module that handles it will fail.
const int kUnknownOpcodes[] = {4, 5, 7, 9, 10, 11, 14, 15, 16, 20, 64, 99, 255, 1000, -1, -2, -1000};
const int32_t kStatuses[] = {toInt(PinStatus::Idle), toInt(PinStatus::Changed), toInt(PinStatus::Streaming), 3};

host::HostOptions options(int32_t block = kBlock) {
    host::HostOptions o;
    o.blockSize = block;
    return o;
}

// The inputs every drive uses. The first audio input carries a pulse train
// with edges anywhere in a block; every other audio input holds one level
// per block that changes from block to block. So a module that reads its
// inputs at the sample clock it is given sees the same thing however the
// host cuts a block.
class Stimulus {
public:
    // Keeps pin indices, not buffers, so one Stimulus can fill any host made from the same
    // library, as the checks with several hosts do.
    explicit Stimulus(const host::Host& h) {
        for (const host::PinInfo& p : h.pins())
            if (p.direction == toInt(PinDirection::In) && p.datatype == toInt(PinDatatype::Audio))
                inputs_.push_back(p.index);
    }

    // The input depends only on the block number, the block size and the pin's place in the list.
    // Two hosts filled with the same number and size get the same samples, which is what makes
    // their outputs comparable.
    void fill(host::Host& h, int64_t blockNumber) const {
        const int32_t size = h.blockSize();
        for (size_t k = 0; k < inputs_.size(); ++k) {
            float* block = h.buffer(inputs_[k]);
            if (block == nullptr) continue;
            if (k == 0) {
                for (int32_t i = 0; i < size; ++i) {
                    // Counting samples across blocks keeps the pulse going over block borders: 9
                    // samples high out of every 37. With blocks of 256, block 1 starts at 256 % 37
                    // = 34, so the edges fall in other places than in block 0.
                    const int64_t s = blockNumber * size + i;
                    block[i] = s % 37 < 9 ? 1.0f : 0.0f;
                }
            } else {
                // Levels run from 0.0 to 1.0 in steps of 0.1. For k = 1, blocks 0, 1 and 2 give 3,
                // 10 and 17 % 11 = 6, so 0.3, 1.0 and 0.6. As 7 is no multiple of 11, two blocks
                // in a row never hold the same level.
                const float level = static_cast<float>((blockNumber * 7 + static_cast<int64_t>(k) * 3) % 11) / 10.0f;
                for (int32_t i = 0; i < size; ++i) block[i] = level;
            }
        }
    }

    const std::vector<int32_t>& inputs() const { return inputs_; }

private:
    std::vector<int32_t> inputs_;
};

std::vector<int32_t> audioOutputs(const host::Host& h) {
    std::vector<int32_t> out;
    for (const host::PinInfo& p : h.pins())
        if (p.direction == toInt(PinDirection::Out) && p.datatype == toInt(PinDatatype::Audio)) out.push_back(p.index);
    return out;
}

// Joins the blocks in the order of the pins. A pin without a buffer adds nothing, so two snapshots
// line up only when the same pins have buffers and the block sizes agree.
std::vector<float> snapshot(host::Host& h, const std::vector<int32_t>& pins) {
    std::vector<float> all;
    for (int32_t pin : pins) {
        const float* block = h.buffer(pin);
        if (block != nullptr) all.insert(all.end(), block, block + h.blockSize());
    }
    return all;
}

// Compares bits, not values: 0.0 and -0.0 differ, while a NaN equals a NaN with the same bits,
// which == would deny. The test for empty keeps memcmp from being given the null pointer an empty
// vector may return.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// An empty string from guardDamage means no damage; otherwise its text opens the failure message
// and `when` tells which step came before.
void expectGuards(const host::Host& h, const std::string& when) {
    const std::string damage = h.guardDamage();
    expect(damage.empty(), damage + " (" + when + ")");
}

// Advances the caller's blockNumber, so that a later call carries on the input where this one
// stopped instead of starting again at block 0.
void runBlocks(host::Host& h, const Stimulus& stimulus, int64_t& blockNumber, int blocks) {
    for (int b = 0; b < blocks; ++b) {
        stimulus.fill(h, blockNumber++);
        h.processBlock();
    }
}

// The walk the host makes, with its own limit; the count of descriptions.
int32_t countDescriptions(host::Host& h) {
    for (int32_t k = 0; k < kDescriptionLimit; ++k) {
        PinDescription d;
        std::memset(&d, 0, sizeof d);
        // The first index answered with 0 ends the walk, so the indices below the returned count
        // were all accepted.
        if (h.dispatch(toInt(DispatchOpcode::DescribePin), k, 0, &d) == 0) return k;
    }
    return kDescriptionLimit;
}

// --- the checks -----------------------------------------------------------

void checkIdentity(const host::ModuleLibrary& lib) {
    // Starts zeroed, so a field the module leaves alone shows up as null in the tests below.
    ModuleInfoRecord info{};
    const int result = lib.getModuleProperties(0, &info);
    expect(result != 0, "getModuleProperties(0) answered 0");
    expect(info.identifier != nullptr && info.identifier[0] != '\0', "index 0 gave no identifier");
    expect(info.name != nullptr, "index 0 gave no name");
    expect(info.about != nullptr, "index 0 gave a null about text");
}

void checkIdentityRefusals(const host::ModuleLibrary& lib) {
    for (int index : {1, 2, -1}) {
        ModuleInfoRecord info;
        // The pattern makes a write visible: a module that clears the record changes the bytes,
        // which would go unseen had the record started as zeros.
        std::memset(&info, 0xA5, sizeof info);
        ModuleInfoRecord before = info;
        const int result = lib.getModuleProperties(index, &info);
        expect(result == 0, "getModuleProperties(" + std::to_string(index) + ") answered " + std::to_string(result));
        // Puts the old version back before the comparison, so a change in that field cannot count
        // against the module.
        info.version = before.version; // the one field a refusal may write
        expect(std::memcmp(&info, &before, sizeof info) == 0,
               "getModuleProperties(" + std::to_string(index) + ") refused but wrote more than version");
    }
    for (const auto& call : {std::pair<int, int>{1, 1}, {0, 2}, {-1, 1}, {0, 0}}) {
        InstanceRecord* r = lib.makeModule(call.first, call.second, nullptr, 0);
        // An instance that should not have been made is closed before expect throws, since nothing
        // would close it afterwards.
        if (r != nullptr) r->dispatch(r, toInt(DispatchOpcode::Close), 0, 0, nullptr, 0.0f);
        expect(r == nullptr, "makeModule(" + std::to_string(call.first) + ", " + std::to_string(call.second) +
                                 ") made an instance");
    }
}

void checkRecordConstants(const host::ModuleLibrary& lib) {
    // An arbitrary value, only to see that the module hands back in the record what it was given.
    constexpr int kHostData = 0x1234567;
    InstanceRecord* r = lib.makeModule(0, 1, nullptr, kHostData);
    expect(r != nullptr, "makeModule(0, 1) made no instance");
    // The first mismatch is noted here and not thrown at once, because a throw would skip the
    // Close below. The tests form one else-if chain, so later mismatches stay unreported until the
    // first is gone.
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
    const int closed = r->dispatch(r, toInt(DispatchOpcode::Close), 0, 0, nullptr, 0.0f);
    expect(what.empty(), what);
    expect(closed == 1, "Close answered " + std::to_string(closed) + ", not 1");
}

void checkUnknownOpcodes(const host::ModuleLibrary& lib) {
    host::Host h(lib, options());
    // The first pass runs on an instance that was never opened, the second on the same one after
    // Open, so the refusals must hold in both states.
    for (bool opened : {false, true}) {
        if (opened) h.open();
        for (int op : kUnknownOpcodes) {
            // Gives the opcode a real record to point at, so a module that does write through the
            // pointer writes into memory owned by this loop.
            PinDescription scratch;
            std::memset(&scratch, 0, sizeof scratch);
            const int result = h.dispatch(op, 1, 1, &scratch, 1.0f);
            expect(result == 0, "opcode " + std::to_string(op) + (opened ? " after" : " before") + " Open answered " +
                                    std::to_string(result));
        }
    }
    Stimulus stimulus(h);
    int64_t n = 0;
    // The refused calls must also leave the instance able to run, so two ordinary blocks follow
    // before the guards are looked at.
    runBlocks(h, stimulus, n, 2);
    expectGuards(h, "after the unknown opcodes");
}

void checkDescriptionWalk(const host::ModuleLibrary& lib) {
    host::Host h(lib, options());
    const int32_t count = countDescriptions(h);
    // Must come before the loops: it proves that the walk met a refusal, so that count is the
    // number of descriptions and not just the limit.
    expect(count < kDescriptionLimit, "no description index up to " + std::to_string(kDescriptionLimit) + " was refused");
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
        // The list text is required for choices only; for the other datatypes it may be null.
        expect(t != toInt(PinDatatype::Choice) || d.listText != nullptr, which + " is a choice without a list");
    }
    // Indices next to both ends of the valid range and at the extremes of int32_t. With 5
    // descriptions, 5 and 6 are the first two past the end. A refusal must answer 0 and leave the
    // record as it was.
    for (int32_t k : {-1, count, count + 1, 1000, INT32_MIN, INT32_MAX}) {
        PinDescription d;
        std::memset(&d, 0x5A, sizeof d);
        PinDescription before = d;
        const int result = h.dispatch(toInt(DispatchOpcode::DescribePin), k, 0, &d);
        expect(result == 0, "description " + std::to_string(k) + " answered " + std::to_string(result) +
                                " (the module has " + std::to_string(count) + ")");
        expect(std::memcmp(&d, &before, sizeof d) == 0, "description " + std::to_string(k) + " was refused but written");
    }
}

void checkOpenClose(const host::ModuleLibrary& lib) {
    {
        host::Host h(lib, options());
        // Sent without an Open before it: a module has to accept Close in that state too and
        // answer 1.
        const int closed = h.dispatch(toInt(DispatchOpcode::Close));
        expect(closed == 1, "Close of an unopened instance answered " + std::to_string(closed));
    }
    {
        host::Host h(lib, options());
        h.open();
        Stimulus stimulus(h);
        int64_t n = 0;
        runBlocks(h, stimulus, n, 2);
        // The block number is not reset here, so the input runs on across the second Open.
        h.open(); // a second Open, as a host that restarts the instance
        runBlocks(h, stimulus, n, 2);
        expectGuards(h, "after a second Open");
        const int closed = h.dispatch(toInt(DispatchOpcode::Close));
        expect(closed == 1, "Close answered " + std::to_string(closed));
    }
}

void checkManyInstances(const host::ModuleLibrary& lib) {
    std::vector<std::unique_ptr<host::Host>> hosts;
    for (int i = 0; i < kInstances; ++i) {
        hosts.push_back(std::make_unique<host::Host>(lib, options()));
        hosts.back()->open();
    }
    const Stimulus stimulus(*hosts.front());
    const std::vector<int32_t> outputs = audioOutputs(*hosts.front());
    // All instances run block b before any are compared, so their calls interleave. A counter
    // wrongly kept in storage common to the instances would advance 24 times per block and make
    // their outputs part.
    for (int64_t b = 0; b < 6; ++b) {
        for (auto& h : hosts) {
            stimulus.fill(*h, b);
            h->processBlock();
        }
        const std::vector<float> first = snapshot(*hosts.front(), outputs);
        for (size_t i = 1; i < hosts.size(); ++i) {
            expectGuards(*hosts[i], "instance " + std::to_string(i));
            expect(sameBits(snapshot(*hosts[i], outputs), first),
                   "instance " + std::to_string(i) + " wrote other outputs than instance 0 for the same input in block " +
                       std::to_string(b));
        }
    }
    // Close every other one first, then the rest.
    for (size_t i = 0; i < hosts.size(); i += 2) hosts[i]->close();
    // The even instances, 0 to 22, are closed by now. The odd ones must still process a block,
    // which fails if closing one instance released something the others use.
    for (size_t i = 1; i < hosts.size(); i += 2) {
        stimulus.fill(*hosts[i], 6);
        hosts[i]->processBlock();
        expectGuards(*hosts[i], "after half the instances closed");
        hosts[i]->close();
    }
}

void checkProcessCountZero(const host::ModuleLibrary& lib) {
    host::Host h(lib, options());
    h.open();
    Stimulus stimulus(h);
    int64_t n = 0;
    runBlocks(h, stimulus, n, 3);
    // New input without a processBlock: a module that ignores the count and processes anyway has
    // something fresh to write, so the change can be seen.
    stimulus.fill(h, n);
    const std::vector<int32_t> outputs = audioOutputs(h);
    const std::vector<float> before = snapshot(h, outputs);
    // The last offset, 256, lies one past the final sample. It is allowed because a count of 0
    // touches no sample.
    for (int32_t offset : {0, kBlock / 2, kBlock}) {
        h.process(offset, 0);
        expect(sameBits(snapshot(h, outputs), before),
               "process(" + std::to_string(offset) + ", 0) changed an output block");
    }
    expectGuards(h, "after process calls with count 0");
}

void checkRandomSplits(const host::ModuleLibrary& lib) {
    host::Host whole(lib, options());
    host::Host split(lib, options());
    whole.open();
    split.open();
    const Stimulus stimulus(whole);
    const std::vector<int32_t> outputs = audioOutputs(whole);
    // A constant seed repeats the same cuts on each run, so a failure can be reproduced from its
    // message.
    std::mt19937 random(20261223);
    for (int64_t b = 0; b < 24; ++b) {
        stimulus.fill(whole, b);
        stimulus.fill(split, b);
        whole.processBlock();
        int32_t at = 0;
        std::string cuts;
        while (at < kBlock) {
            // Draws 0 to 69 and trims the last piece to what is left. Draws of 40, 0, 69, 60, 69
            // and 55 give the cuts 40,0,69,60,69,18, which add up to 256. A piece of 0 is passed
            // on as well and just does not advance.
            const int32_t count = std::min<int32_t>(kBlock - at, static_cast<int32_t>(random() % 70));
            split.process(at, count);
            cuts += (cuts.empty() ? "" : ",") + std::to_string(count);
            at += count;
        }
        // Comes once per block, after the pieces have covered it and before the outputs and
        // reported pins are compared with those of the whole block.
        split.nextBlock();
        expectGuards(split, "block " + std::to_string(b) + " cut as " + cuts);
        expect(sameBits(snapshot(split, outputs), snapshot(whole, outputs)),
               "block " + std::to_string(b) + " cut as " + cuts + " wrote other outputs than the whole block");
        // Equal samples are not enough: cutting a block must not change which pins the module
        // reports either.
        expect(split.trace().reportedPins() == whole.trace().reportedPins(),
               "block " + std::to_string(b) + " cut as " + cuts + " reported other pins than the whole block");
    }
}

void checkEvents(const host::ModuleLibrary& lib) {
    host::Host h(lib, options());
    h.open();
    Stimulus stimulus(h);
    int64_t n = 0;
    for (const host::PinInfo& p : h.pins()) {
        // Goes to output pins as well as inputs and to every datatype, so a module must cope with
        // a status on a pin it would not expect one for.
        for (int32_t status : kStatuses) {
            if (p.datatype == toInt(PinDatatype::Choice) && p.direction == toInt(PinDirection::In) && !p.labels.empty())
                h.setChoice(p.index, static_cast<int16_t>((n + status) % static_cast<int64_t>(p.labels.size())));
            h.sendStatus(p.index, status);
            runBlocks(h, stimulus, n, 1);
            expectGuards(h, "after status " + std::to_string(status) + " on pin " + std::to_string(p.index) + " (" +
                                p.name + ")");
        }
    }
    for (int32_t type : {toInt(HostEventType::ShortEvent), 1, 3, 7, 99, -1}) {
        h.sendEvent(type, 0x1234, -1, 0);
        runBlocks(h, stimulus, n, 1);
        expectGuards(h, "after an event of type " + std::to_string(type));
    }
}

void checkBufferBounds(const host::ModuleLibrary& lib) {
    host::Host h(lib, options());
    h.open();
    Stimulus stimulus(h);
    int64_t n = 0;
    // Goes down to a single sample, up past the starting size and ends on a size that is no power
    // of two, all on one open instance. The first size is the one the host already has, so no
    // setBlockSize is sent for it.
    for (int32_t size : {kBlock, 64, 1, 512, 100}) {
        if (size != h.blockSize()) h.setBlockSize(size);
        for (int b = 0; b < 8; ++b) {
            stimulus.fill(h, n++);
            // Taken after the fill and before processing, so any difference found later was made
            // while the block was processed.
            std::vector<float> inputs = snapshot(h, stimulus.inputs());
            h.processBlock();
            const std::string when = "block size " + std::to_string(size) + ", block " + std::to_string(b);
            expectGuards(h, when);
            expect(sameBits(snapshot(h, stimulus.inputs()), inputs), "an input block was written (" + when + ")");
        }
    }
}

void checkNoAllocation(const host::ModuleLibrary& lib) {
    host::Host h(lib, options());
    h.open();
    Stimulus stimulus(h);
    int64_t n = 0;
    runBlocks(h, stimulus, n, 2); // anything done once, on the first blocks
    // Everything the measured loop uses is made before it starts.
    std::vector<int32_t> choices;
    for (const host::PinInfo& p : h.pins())
        if (p.datatype == toInt(PinDatatype::Choice) && p.direction == toInt(PinDirection::In) && !p.labels.empty())
            choices.push_back(p.index);
    // Runs parallel to choices: labelCounts[k] belongs to choices[k], and is above 0 because pins
    // without labels were left out.
    std::vector<int32_t> labelCounts;
    for (int32_t pin : choices) labelCounts.push_back(static_cast<int32_t>(h.pin(pin).labels.size()));
    std::mt19937 random(7);
    // The cuts are drawn beforehand, 0 to 89 each, and reused from the start should the loop need
    // more than 4096.
    std::vector<int32_t> cuts(4096);
    for (int32_t& c : cuts) c = static_cast<int32_t>(random() % 90);
    size_t next = 0;
    // Keeps the trace's own records out of the loop, so they cannot be counted as allocations of
    // the module.
    h.trace().setEnabled(false);

    // Counting starts here, so anything that allocates must stay above this line or below the
    // reading of the counts. That is why the loop has no snapshots, guard checks or messages.
    host::AllocationScope scope;
    for (int b = 0; b < 48; ++b) {
        stimulus.fill(h, n++);
        for (int32_t at = 0; at < kBlock;) {
            const int32_t count = std::min(kBlock - at, cuts[next++ % cuts.size()]);
            h.process(at, count);
            at += count;
        }
        h.nextBlock();
        if (!choices.empty()) {
            // Takes the choice pins in turn, each with a label index in range. With two pins of 3
            // and 4 labels, block 5 sets the second pin to 5 % 4 = 1.
            const size_t k = static_cast<size_t>(b) % choices.size();
            h.setChoice(choices[k], static_cast<int16_t>(b % labelCounts[k]));
            h.sendStatus(choices[k], toInt(PinStatus::Changed));
        }
        for (int32_t pin : stimulus.inputs()) h.sendStatus(pin, b % 3 == 0 ? toInt(PinStatus::Streaming) : toInt(PinStatus::Idle));
    }
    // Read before the message below is put together, since building those strings can allocate.
    const host::AllocationCounts counts = scope.counts();
    h.trace().setEnabled(true);
    expect(counts.allocations == 0, std::to_string(counts.allocations) +
                                        " heap allocations during 48 blocks of process and event calls");
}

} // namespace

std::vector<CheckResult> validateModule(const std::string& path) {
    std::vector<CheckResult> results;
    std::unique_ptr<host::ModuleLibrary> lib;
    try {
        lib = host::ModuleLibrary::load(path);
    } catch (const host::HostError& e) {
        const std::string message = e.what();
        // Tests whether the message starts with these words, so this depends on the wording used
        // by the loader. Such an error goes on to the caller; any other HostError becomes a failed
        // exports result, returned alone because the remaining checks need a loaded library.
        if (message.rfind("cannot load", 0) == 0) throw; // not a library: the input is wrong
        results.push_back({"exports", false, message});
        return results;
    }
    results.push_back({"exports", true, ""});

    using Check = void (*)(const host::ModuleLibrary&);
    // Results come out in this order, and the names are what printChecks shows. A new check needs
    // only an entry here and a function that throws when it fails.
    const std::pair<const char*, Check> checks[] = {
        {"identity", checkIdentity},
        {"identity-refusals", checkIdentityRefusals},
        {"record-constants", checkRecordConstants},
        {"unknown-opcodes", checkUnknownOpcodes},
        {"description-walk", checkDescriptionWalk},
        {"open-close", checkOpenClose},
        {"many-instances", checkManyInstances},
        {"process-count-zero", checkProcessCountZero},
        {"random-splits", checkRandomSplits},
        {"events", checkEvents},
        {"buffer-bounds", checkBufferBounds},
        {"no-allocation", checkNoAllocation},
    };
    for (const auto& check : checks) {
        // Starts as failed and turns to passed only when the check returns, so leaving it by an
        // exception cannot count as a pass.
        CheckResult r{check.first, false, ""};
        try {
            check.second(*lib);
            r.passed = true;
        } catch (const Failure& f) {
            r.what = f.what;
        } catch (const std::exception& e) {
            r.what = e.what();
        }
        results.push_back(std::move(r));
    }
    return results;
}

// Returns true when nothing failed, which includes an empty list: that prints "0 passed, 0
// failed". The reason is printed for failures only.
bool printChecks(std::ostream& out, const std::vector<CheckResult>& results) {
    int passed = 0;
    int failed = 0;
    for (const CheckResult& r : results) {
        if (r.passed) {
            out << "PASS " << r.name << '\n';
            ++passed;
        } else {
            out << "FAIL " << r.name << ": " << r.what << '\n';
            ++failed;
        }
    }
    out << passed << " passed, " << failed << " failed\n";
    return failed == 0;
}

} // namespace modhost
