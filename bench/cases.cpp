// The cases: the module's process call through its entry point (fast scan,
// and the module built with the per-sample scan when it is there), the two
// scans on their own, the read floor, a step event against its floor, and
// many instances driven block by block.
#include "cases.h"

#include <emmintrin.h>

#include <algorithm>

#include <cstdio>
#include <fstream>

#include "host/driver.h"
#include "sequencer/block_fill.h"
#include "sequencer/edge_scan.h"

namespace bench {

const int32_t kBlockSizes[3] = {64, 1024, 4096};
const int32_t kInstanceCounts[3] = {1, 64, 1024};

namespace {

// A Clock signal: a square wave with one rising edge per `period` samples,
// long enough that a window of `block` samples can start anywhere before
// `wrap`, where the wave is back at its phase 0.
struct Wave {
    std::vector<float> samples;
    int32_t wrap = 0;
    int32_t position = 0;

    Wave(int32_t period, int32_t block, int32_t phase = 0) {
        wrap = period * ((20000 + period - 1) / period);
        samples.resize(static_cast<size_t>(wrap) + block);
        for (size_t i = 0; i < samples.size(); ++i) {
            const int32_t at = static_cast<int32_t>((i + static_cast<size_t>(phase)) % period);
            samples[i] = at < period / 2 ? 0.0f : 1.0f;
        }
    }
    // The next window of `block` samples.
    const float* next(int32_t block) {
        const float* window = samples.data() + position;
        position += block;
        if (position >= wrap) position -= wrap;
        return window;
    }
};

constexpr int32_t kRarePeriod = 5000;
constexpr int32_t kDensePeriod = 4;

int32_t periodOf(const std::string& density) { return density == "rare" ? kRarePeriod : kDensePeriod; }

bool exists(const std::string& path) { return std::ifstream(path).good(); }

// The module's callback. While an instance is set up, requests go on to the
// headless host; once it runs, a callback that answers at once stands in, so
// that a step event is timed against the same callback as its floor.
struct Forwarding {
    const host::ModuleLibrary* library = nullptr;
    HostCallback host = nullptr;
    bool trivial = false;
    int64_t reports = 0; // SetPinStatus requests answered by the stand-in
};
Forwarding& forwarding() {
    static Forwarding f;
    return f;
}

int SE_CALL benchCallback(InstanceRecord* record, int opcode, int index, int value, void* ptr, float opt) {
    if (!forwarding().trivial) return forwarding().host(record, opcode, index, value, ptr, opt);
    if (opcode == toInt(HostRequest::SetPinStatus)) ++forwarding().reports;
    return opcode == toInt(HostRequest::GetSampleClock) ? 1 : 0;
}

int SE_CALL forwardProperties(int index, ModuleInfoRecord* info) {
    return forwarding().library->getModuleProperties(index, info);
}

InstanceRecord* SE_CALL forwardMake(int index, int type, HostCallback callback, int hostData) {
    forwarding().host = callback;
    return forwarding().library->makeModule(index, type, &benchCallback, hostData);
}

// The library seen through the forwarding callback.
struct Forwarded {
    explicit Forwarded(const host::ModuleLibrary& library) {
        forwarding().library = &library;
        forwarding().trivial = false;
        through = host::ModuleLibrary::fromFunctions(&forwardProperties, &forwardMake, library.path());
    }
    std::unique_ptr<host::ModuleLibrary> through;
};

// One instance behind the headless host, with Clock streaming so that the
// plain scan is installed, and its Clock input pointed at a moving window the
// way a host points it at each new block.
class Instance {
public:
    Instance(const host::ModuleLibrary& library, int32_t block, const std::string& divider,
             const std::string& stepLength)
        : forwarded_(library), host_(*forwarded_.through, options(block)), block_(block),
          reset_(static_cast<size_t>(block), 0.0f) {
        host_.trace().setEnabled(false);
        host_.open();
        const int32_t dividerPin = host_.pinIndex("Divider");
        host_.change(dividerPin, host_.choiceIndex(dividerPin, divider));
        for (int k = 1; k <= 16; ++k) {
            const int32_t pin = host_.pinIndex("Length" + std::to_string(k));
            host_.change(pin, host_.choiceIndex(pin, stepLength));
        }
        const int32_t clockPin = host_.pinIndex("Clock");
        host_.sendStatus(clockPin, 2); // Streaming
        clockVariable_ = static_cast<const float**>(host_.pin(clockPin).variable);
        *static_cast<const float**>(host_.pin(host_.pinIndex("Reset")).variable) = reset_.data();
        object_ = host_.record()->object;
        process_ = host_.installedProcess();
        forwarding().trivial = true;
    }

    // One process call of `count` samples on `clock`, as the host makes it.
    void process(const float* clock, int32_t count) {
        *clockVariable_ = clock;
        process_(object_, 0, count);
    }
    int32_t block() const { return block_; }

    // What a host keeps at hand to drive the instance, and its Reset input
    // pointed at a block the caller owns.
    const float** clockVariable() const { return clockVariable_; }
    SEModule_base* object() const { return object_; }
    ProcessFunction process() const { return process_; }
    void pointReset(const float* block) {
        *static_cast<const float**>(host_.pin(host_.pinIndex("Reset")).variable) = block;
    }

private:
    static host::HostOptions options(int32_t block) {
        host::HostOptions o;
        o.blockSize = block;
        o.guardSamples = 0;
        o.traceCapacity = 0;
        return o;
    }

    Forwarded forwarded_;
    host::Host host_;
    int32_t block_;
    std::vector<float> reset_;
    const float** clockVariable_ = nullptr;
    SEModule_base* object_ = nullptr;
    ProcessFunction process_ = nullptr;
};

class ModuleScan : public Case {
public:
    ModuleScan(std::shared_ptr<host::ModuleLibrary> library, const std::string& label, const std::string& density,
               int32_t block, const std::string& divider)
        : library_(std::move(library)), instance_(*library_, block, divider, "8"), wave_(periodOf(density), block) {
        name = "scan/" + label + "/" + density + "/" + std::to_string(block);
        unitsPerIteration = block;
    }
    void run(int64_t iterations) override {
        for (int64_t k = 0; k < iterations; ++k) instance_.process(wave_.next(instance_.block()), instance_.block());
    }

private:
    std::shared_ptr<host::ModuleLibrary> library_;
    Instance instance_;
    Wave wave_;
};

// The scans on their own, with callbacks that count.
template <bool Fast>
class KernelScan : public Case {
public:
    KernelScan(const std::string& density, int32_t block)
        : block_(block), wave_(periodOf(density), block), reset_(static_cast<size_t>(block), 0.0f) {
        name = std::string("scan/") + (Fast ? "kernel-fast/" : "kernel-per-sample/") + density + "/" +
               std::to_string(block);
        unitsPerIteration = block;
    }
    void run(int64_t iterations) override {
        for (int64_t k = 0; k < iterations; ++k) {
            const float* clock = wave_.next(block_);
            auto onClock = [this](int) { ++edges_; };
            auto onReset = [this](int) { ++edges_; };
            if (Fast) edge::scanFast(clock, reset_.data(), block_, lastClock_, lastReset_, onClock, onReset);
            else edge::scanReference(clock, reset_.data(), block_, lastClock_, lastReset_, onClock, onReset);
        }
        sink_ = edges_;
    }

private:
    int32_t block_;
    Wave wave_;
    std::vector<float> reset_;
    uint32_t lastClock_ = 0, lastReset_ = 0;
    int64_t edges_ = 0;
    volatile int64_t sink_ = 0;
};

// The read floor: both input blocks read once, sixteen bytes at a time,
// folded into one value so that the reads cannot be left out.
__attribute__((noinline)) uint32_t readBoth(const float* clock, const float* reset, int32_t count) {
    // Four accumulators, so that the loads, not a chain of ORs, set the pace.
    __m128i a = _mm_setzero_si128(), b = a, c = a, d = a;
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        a = _mm_or_si128(a, _mm_loadu_si128(reinterpret_cast<const __m128i*>(clock + i)));
        b = _mm_or_si128(b, _mm_loadu_si128(reinterpret_cast<const __m128i*>(clock + i + 4)));
        c = _mm_or_si128(c, _mm_loadu_si128(reinterpret_cast<const __m128i*>(reset + i)));
        d = _mm_or_si128(d, _mm_loadu_si128(reinterpret_cast<const __m128i*>(reset + i + 4)));
    }
    for (; i + 4 <= count; i += 4) {
        a = _mm_or_si128(a, _mm_loadu_si128(reinterpret_cast<const __m128i*>(clock + i)));
        c = _mm_or_si128(c, _mm_loadu_si128(reinterpret_cast<const __m128i*>(reset + i)));
    }
    const __m128i all = _mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(all));
}

class ReadFloor : public Case {
public:
    explicit ReadFloor(int32_t block)
        : block_(block), wave_(kRarePeriod, block), reset_(static_cast<size_t>(block), 0.0f) {
        name = "scan/floor/" + std::to_string(block);
        unitsPerIteration = block;
    }
    void run(int64_t iterations) override {
        uint32_t folded = 0;
        for (int64_t k = 0; k < iterations; ++k) folded ^= readBoth(wave_.next(block_), reset_.data(), block_);
        sink_ = folded;
    }

private:
    int32_t block_;
    Wave wave_;
    std::vector<float> reset_;
    volatile uint32_t sink_ = 0;
};

// One step event per call: two samples, low then high, with Divider "1" and
// step lengths "1", so that the edge runs a step event at once.
class StepEvent : public Case {
public:
    StepEvent(std::shared_ptr<host::ModuleLibrary> library, int32_t block)
        : library_(std::move(library)), instance_(*library_, block, "1", "1") {
        name = "step/module/" + std::to_string(block);
        unitsPerIteration = 1;
        // The first event after Open is the restart (two reports); every
        // later one reports five pins.
        run(1);
        const int64_t before = forwarding().reports;
        run(10);
        if (forwarding().reports - before != 50)
            std::fprintf(stderr, "bench: %s: %lld reports for 10 calls, not 50\n", name.c_str(),
                         static_cast<long long>(forwarding().reports - before));
    }
    void run(int64_t iterations) override {
        static const float kPulse[2] = {0.0f, 1.0f};
        for (int64_t k = 0; k < iterations; ++k) instance_.process(kPulse, 2);
    }

private:
    std::shared_ptr<host::ModuleLibrary> library_;
    Instance instance_;
};

// What a step event has to do at least: five block fills and twelve calls
// of a host callback that answers at once. The callback is the very one the
// module calls once its instance is set up (benchCallback answering by
// itself), so that both figures pay for the same callback.
class StepFloor : public Case {
public:
    explicit StepFloor(int32_t block) : block_(block) {
        for (auto& b : blocks_) b.assign(static_cast<size_t>(block), 0.0f);
        name = "step/floor/" + std::to_string(block);
        unitsPerIteration = 1;
    }
    void run(int64_t iterations) override {
        HostCallback volatile callback = &benchCallback;
        const bool wasTrivial = forwarding().trivial;
        const int64_t reports = forwarding().reports;
        forwarding().trivial = true;
        int answers = 0;
        for (int64_t k = 0; k < iterations; ++k) {
            const float v = static_cast<float>(k & 15);
            for (int call = 0; call < 2; ++call)
                answers += callback(nullptr, toInt(HostRequest::GetSampleClock), 0, 0, nullptr, 0.0f);
            for (auto& b : blocks_) {
                fillBlock(b.data(), block_, v);
                answers += callback(nullptr, toInt(HostRequest::GetSampleClock), 0, 0, nullptr, 0.0f);
                answers += callback(nullptr, toInt(HostRequest::SetPinStatus), 0, 1, nullptr, 0.0f);
            }
        }
        forwarding().trivial = wasTrivial;
        forwarding().reports = reports; // the floor's calls are not the module's reports
        sink_ = answers;
    }

private:
    int32_t block_;
    std::vector<float> blocks_[5];
    volatile int sink_ = 0;
};

// The input blocks of many instances, as a host lays out the buffers of a
// patch: for each instance in turn one low and one high Clock block and its
// Reset block, in one allocation. An instance's Clock input is pointed at its
// low or its high block per block of samples: 39 blocks low, 39 high, one
// rising edge per 4992 samples, each instance at its own phase. The blocks
// are reused from block to block, as a host reuses its buffers.
struct InstanceBlocks {
    static constexpr int32_t kBlock = 64;
    static constexpr int32_t kHalfPeriodBlocks = 39;

    explicit InstanceBlocks(int32_t count) : samples(static_cast<size_t>(count) * 3 * kBlock, 0.0f) {
        for (int32_t k = 0; k < count; ++k) {
            std::fill_n(high(k), kBlock, 1.0f);
            phase.push_back((k * 17) % (2 * kHalfPeriodBlocks));
        }
    }
    float* low(int32_t k) { return samples.data() + static_cast<size_t>(k) * 3 * kBlock; }
    float* high(int32_t k) { return low(k) + kBlock; }
    float* reset(int32_t k) { return low(k) + 2 * kBlock; }
    const float* clock(int32_t k, int64_t blockNumber) {
        const bool isHigh = (blockNumber + phase[k]) % (2 * kHalfPeriodBlocks) >= kHalfPeriodBlocks;
        return isHigh ? high(k) : low(k);
    }

    std::vector<float> samples;
    std::vector<int64_t> phase;
};

// Many instances driven one block each in turn, as a host runs a patch. The
// host keeps what it needs per call (where the Clock pointer goes, the
// object, the process function) in one table, in the order it calls them,
// so that the figure shows what the module adds per instance and not how
// far apart the benchmark's own host objects lie.
class Instances : public Case {
public:
    static constexpr int32_t kBlock = InstanceBlocks::kBlock;

    Instances(std::shared_ptr<host::ModuleLibrary> library, int32_t count)
        : library_(std::move(library)), blocks_(count) {
        for (int32_t k = 0; k < count; ++k) {
            instances_.push_back(std::make_unique<Instance>(*library_, kBlock, "1/8", "8"));
            instances_.back()->pointReset(blocks_.reset(k));
        }
        for (const auto& instance : instances_)
            calls_.push_back({instance->clockVariable(), instance->object(), instance->process()});
        name = "instances/" + std::to_string(count);
        unitsPerIteration = static_cast<double>(count) * kBlock;
    }
    void run(int64_t iterations) override {
        for (int64_t k = 0; k < iterations; ++k, ++blockNumber_) {
            for (size_t i = 0; i < calls_.size(); ++i) {
                const Call& call = calls_[i];
                *call.clock = blocks_.clock(static_cast<int32_t>(i), blockNumber_);
                call.process(call.object, 0, kBlock);
            }
        }
    }

private:
    struct Call {
        const float** clock;
        SEModule_base* object;
        ProcessFunction process;
    };
    std::shared_ptr<host::ModuleLibrary> library_;
    std::vector<std::unique_ptr<Instance>> instances_;
    InstanceBlocks blocks_;
    std::vector<Call> calls_;
    int64_t blockNumber_ = 0;
};

// The read floor of the instance figures: the same number of instances, the
// same layout of blocks, each instance's Clock and Reset blocks read in the
// same order.
class InstancesFloor : public Case {
public:
    static constexpr int32_t kBlock = InstanceBlocks::kBlock;

    explicit InstancesFloor(int32_t count) : count_(count), blocks_(count) {
        name = "instances-floor/" + std::to_string(count);
        unitsPerIteration = static_cast<double>(count) * kBlock;
    }
    void run(int64_t iterations) override {
        uint32_t folded = 0;
        for (int64_t k = 0; k < iterations; ++k, ++blockNumber_) {
            for (int32_t i = 0; i < count_; ++i)
                folded ^= readBoth(blocks_.clock(i, blockNumber_), blocks_.reset(i), kBlock);
        }
        sink_ = folded;
    }

private:
    int32_t count_;
    InstanceBlocks blocks_;
    int64_t blockNumber_ = 0;
    volatile uint32_t sink_ = 0;
};

} // namespace

std::vector<std::unique_ptr<Case>> makeCases() {
    std::shared_ptr<host::ModuleLibrary> module = host::ModuleLibrary::load(host::defaultModulePath());
    std::shared_ptr<host::ModuleLibrary> perSample;
    const std::string referencePath = host::modulePathBeside("pelorin_reference");
    if (exists(referencePath)) perSample = host::ModuleLibrary::load(referencePath);
    else std::fprintf(stderr, "bench: %s not built, per-sample module figures left out\n", referencePath.c_str());

    std::vector<std::unique_ptr<Case>> cases;
    for (const char* density : {"rare", "dense"}) {
        for (int32_t block : kBlockSizes) {
            cases.push_back(std::make_unique<ModuleScan>(module, "module", density, block, "1/8"));
            cases.push_back(std::make_unique<ModuleScan>(module, "module-div1", density, block, "1"));
            if (perSample)
                cases.push_back(std::make_unique<ModuleScan>(perSample, "module-per-sample", density, block, "1/8"));
            cases.push_back(std::make_unique<KernelScan<true>>(density, block));
            cases.push_back(std::make_unique<KernelScan<false>>(density, block));
        }
    }
    for (int32_t block : kBlockSizes) cases.push_back(std::make_unique<ReadFloor>(block));
    for (int32_t block : {64, 1024}) {
        cases.push_back(std::make_unique<StepEvent>(module, block));
        cases.push_back(std::make_unique<StepFloor>(block));
    }
    for (int32_t count : kInstanceCounts) {
        cases.push_back(std::make_unique<Instances>(module, count));
        cases.push_back(std::make_unique<InstancesFloor>(count));
    }
    return cases;
}

} // namespace bench
