// Real-time safety of the audio path: process calls and event delivery make
// no heap allocation and leave the floating-point control state as they
// found it, in every mode the sequencer runs in. Counted in this process
// with host::AllocationScope, which replaces the allocator (the malloc family
// too on Linux). Full size (REL_FULL=1): 10^6 process calls and 10^5 events.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <string>

#include "host/alloc_counter.h"
#include "host/driver.h"
#include "pins_by_kind.h"
#include "host/fp_state.h"
#include "test_size.h"

namespace {

using host::FpState;

enum class Mode { Scanning, CountingDown, Asleep, Random, Fixed, StepOut };
const char* name(Mode m) {
    switch (m) {
    case Mode::Scanning: return "scanning";
    case Mode::CountingDown: return "counting down";
    case Mode::Asleep: return "asleep";
    case Mode::Random: return "Random";
    case Mode::Fixed: return "Fixed";
    case Mode::StepOut: return "StepOut";
    }
    return "?";
}

constexpr int32_t kBlock = 64;

// Drives one instance and watches every call into it.
class Watched {
public:
    explicit Watched(const host::ModuleLibrary& library) : h_(library, options()) {
        h_.open();
        h_.trace().setEnabled(false); // the recorder stays within its room anyway
        clock_ = h_.pinIndex("Clock");
        reset_ = h_.pinIndex("Reset");
        positionChoice_ = reliability::positionChoicePin(h_);
    }

    // One process call or one event, each counted and checked on its own.
    void process(int32_t offset, int32_t count) {
        watch([&] { h_.process(offset, count); });
        ++processCalls_;
    }
    void event(int32_t pin, int16_t value, int32_t status) {
        h_.setChoice(pin, value);
        this->status(pin, status);
    }
    void status(int32_t pin, int32_t status) {
        watch([&] { h_.sendStatus(pin, status); });
        ++events_;
    }

    host::Host& host() { return h_; }
    int32_t clockPin() const { return clock_; }
    int32_t resetPin() const { return reset_; }
    int16_t position() const { return h_.choice(positionChoice_); }
    uint64_t allocations() const { return allocations_; }
    uint64_t fpChanges() const { return fpChanged_; }
    uint64_t processCalls() const { return processCalls_; }
    uint64_t events() const { return events_; }

private:
    template <class Call>
    void watch(Call&& call) {
        const FpState before = FpState::now();
        host::AllocationScope scope;
        call();
        allocations_ += scope.counts().allocations;
        fpChanged_ += FpState::now() != before ? 1 : 0;
    }

    static host::HostOptions options() {
        host::HostOptions o;
        o.blockSize = kBlock;
        o.traceCapacity = 16;
        return o;
    }

    host::Host h_;
    int32_t clock_ = 0, reset_ = 0, positionChoice_ = 0;
    uint64_t allocations_ = 0, fpChanged_ = 0, processCalls_ = 0, events_ = 0;
};

// Clock pulses of the given period into the whole block.
void pulses(host::Host& h, int32_t pin, int32_t period, int32_t phase) {
    float* block = h.buffer(pin);
    for (int32_t i = 0; i < h.blockSize(); ++i) block[i] = (i + phase) % period == 0 ? 1.0f : 0.0f;
}

} // namespace

TEST(RealTime, NoAllocationAndSameFpStateInEveryMode) {
    const uint64_t processTarget = reliability::sized<uint64_t>(1000000, 120000);
    const uint64_t eventTarget = processTarget / 10;
    auto library = host::ModuleLibrary::load(host::defaultModulePath());
    Watched w(*library);
    host::Host& h = w.host();
    const int32_t divider = h.pinIndex("Divider"), direction = h.pinIndex("Direction");
    const int32_t length = h.pinIndex("Length"), stepMode = h.pinIndex("Step mode");
    const int32_t manual = h.pinIndex("Manual pos"), lengthMode = h.pinIndex("LengthMode");
    const int32_t length1 = h.pinIndex("Length1");
    // The controls that events cycle through, with values in and out of their lists.
    const int32_t controls[] = {divider, length, manual, length1 + 3, direction, stepMode};
    const int16_t values[] = {0, 7, 14, 3, 15, -1, 200, 1, 5};

    const Mode modes[] = {Mode::Scanning, Mode::CountingDown, Mode::Asleep, Mode::Random, Mode::Fixed, Mode::StepOut};
    // Rounded up to whole blocks of two calls, so the modes together reach the target.
    const uint64_t perMode = (processTarget / (sizeof modes / sizeof modes[0]) + 2) & ~uint64_t{1};
    uint64_t k = 0;
    for (Mode mode : modes) {
        const uint64_t sleepsBefore = static_cast<uint64_t>(h.sleepRequests());
        const int32_t streaming = mode == Mode::Asleep ? toInt(PinStatus::Idle) : toInt(PinStatus::Streaming);
        w.status(w.clockPin(), streaming);
        w.status(w.resetPin(), streaming);
        w.event(direction, mode == Mode::Random ? 2 : 0, 1);
        w.event(lengthMode, mode == Mode::Fixed ? 1 : 0, 1);
        w.event(stepMode, mode == Mode::StepOut ? 1 : 0, 1);
        w.event(divider, mode == Mode::CountingDown ? 0 : 7, 1);
        w.event(length, mode == Mode::Fixed ? 4 : 15, 1);
        for (int s = 0; s < 16; ++s) w.event(length1 + s, mode == Mode::CountingDown ? 7 : 0, 1);
        pulses(h, w.clockPin(), mode == Mode::CountingDown ? 5 : 3, 0);
        pulses(h, w.resetPin(), 1000, 7); // a Reset edge now and then

        std::set<int16_t> positions;
        for (uint64_t call = 0; call < perMode; call += 2, ++k) {
            // Two process calls per block at an uneven split.
            w.process(0, 41);
            w.process(41, kBlock - 41);
            h.nextBlock();
            positions.insert(w.position());
            if (k % 5 == 4) {
                // One event per ten process calls; Clock and Reset keep their status.
                const int32_t pin = controls[(k / 5) % (sizeof controls / sizeof controls[0])];
                int16_t value = values[(k / 7) % (sizeof values / sizeof values[0])];
                if (pin == direction) value = static_cast<int16_t>(mode == Mode::Random ? 2 : value % 2);
                if (pin == stepMode) value = mode == Mode::StepOut ? 1 : 0;
                w.event(pin, value, toInt(PinStatus::Changed));
            }
        }
        EXPECT_GE(positions.size(), 2u) << name(mode) << ": the sequence did not move";
        if (mode == Mode::Asleep)
            EXPECT_GT(static_cast<uint64_t>(h.sleepRequests()), sleepsBefore) << "never asked to sleep";
        else EXPECT_EQ(static_cast<uint64_t>(h.sleepRequests()), sleepsBefore) << name(mode) << " asked to sleep";
    }
    while (w.events() < eventTarget) w.event(manual, static_cast<int16_t>(w.events() % 16), 1);

    EXPECT_GE(w.processCalls(), processTarget);
    EXPECT_GE(w.events(), eventTarget);
    EXPECT_EQ(w.allocations(), 0u) << "heap allocations inside process calls and events";
    EXPECT_EQ(w.fpChanges(), 0u) << "calls that left a different floating-point control state";
    RecordProperty("process_calls", std::to_string(w.processCalls()));
    RecordProperty("events", std::to_string(w.events()));
    RecordProperty("malloc_family_counted", host::countsMallocFamily() ? "yes" : "operator new only");
}

// A host that runs with flush-to-zero and denormals-are-zero, and one that
// keeps round-to-nearest and masked exceptions: the module keeps either as
// it is, also for subnormal and non-finite samples.
TEST(RealTime, CallerFpModeIsKept) {
    auto library = host::ModuleLibrary::load(host::defaultModulePath());
    const uint32_t saved = _mm_getcsr();
    for (uint32_t mode : {saved, saved | 0x8040u /* FTZ | DAZ */, (saved & ~0x6000u) | 0x2000u /* round down */}) {
        _mm_setcsr(mode);
        Watched w(*library);
        host::Host& h = w.host();
        w.status(w.clockPin(), toInt(PinStatus::Streaming));
        const float inf = std::numeric_limits<float>::infinity();
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const float samples[] = {0.0f, 1e-45f, -0.0f, inf, nan, 1.0f, -1e-45f, 3.0f};
        float* clock = h.buffer(w.clockPin());
        for (int32_t i = 0; i < kBlock; ++i) clock[i] = samples[i % 8];
        h.fill(h.pinIndex("Level Adj"), 1e-40f);
        for (int b = 0; b < 64; ++b) {
            w.process(0, kBlock);
            h.nextBlock();
        }
        EXPECT_EQ(w.fpChanges(), 0u) << "MXCSR " << std::hex << mode;
        EXPECT_EQ(_mm_getcsr() & ~FpState::kExceptionFlags, mode & ~FpState::kExceptionFlags);
        w.host().close();
    }
    _mm_setcsr(saved);
}

// The zero above means something only if the counter sees the module's own
// heap: creating an instance allocates its object, and Open its pin table.
TEST(RealTime, CounterSeesTheModulesAllocations) {
    if (!host::countsMallocFamily()) GTEST_SKIP() << "the module's allocator is its own on this platform";
    auto library = host::ModuleLibrary::load(host::defaultModulePath());
    InstanceRecord* record = nullptr;
    {
        host::AllocationScope scope;
        record = library->makeModule(0, 1, nullptr, 0);
        EXPECT_GE(scope.counts().allocations, 1u);
    }
    ASSERT_NE(record, nullptr);
    host::AllocationScope scope;
    record->dispatch(record, toInt(DispatchOpcode::Close), 0, 0, nullptr, 0.0f);
    EXPECT_GE(scope.counts().releases, 1u);
}
