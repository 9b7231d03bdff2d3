// The soak: 1024 instances side by side, created, opened, driven with random
// controls, closed; then the same again. The heap in use after the second
// round is what it was after the first, and with every instance alive it
// peaks no higher: nothing an instance allocates outlives it or builds up.
// LeakSanitizer (the asan build) checks the same at exit. Full size
// (REL_FULL=1): 10^4 blocks per round.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host/driver.h"
#include "pins_by_kind.h"
#include "test_size.h"

#if defined(__SANITIZE_ADDRESS__)
#define PELORIN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PELORIN_ASAN 1
#endif
#endif

#if defined(PELORIN_ASAN)
// From the sanitizer runtime's allocator interface.
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#elif defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// Bytes of heap in use now; 0 where the platform gives no figure.
uint64_t heapInUse() {
#if defined(PELORIN_ASAN)
    return __sanitizer_get_current_allocated_bytes();
#elif defined(__GLIBC__)
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#else
    return 0;
#endif
}

// Resident pages from /proc/self/statm, for the record; 0 elsewhere.
uint64_t residentPages() {
    std::ifstream statm("/proc/self/statm");
    uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident;
}

constexpr int kInstances = 1024;
constexpr int32_t kBlock = 32;

struct Round {
    uint64_t peak = 0;  // heap in use with every instance alive and driven
    uint64_t after = 0; // heap in use once every instance is closed
    uint64_t processCalls = 0;
    std::string fault;
};

Round soakRound(const host::ModuleLibrary& library, int blocks, uint32_t seed) {
    Round round;
    std::mt19937 random(seed);
    std::vector<std::unique_ptr<host::Host>> hosts;
    hosts.reserve(kInstances);
    host::HostOptions o;
    o.blockSize = kBlock;
    o.traceCapacity = 64;
    for (int i = 0; i < kInstances; ++i) {
        hosts.emplace_back(new host::Host(library, o));
        hosts.back()->trace().setEnabled(false);
        hosts.back()->open();
    }
    host::Host& first = *hosts.front();
    const int32_t clock = first.pinIndex("Clock"), reset = first.pinIndex("Reset");
    const int32_t positionChoice = reliability::positionChoicePin(first);
    std::vector<int32_t> choices;
    for (const host::PinInfo& p : first.pins())
        if (p.direction == toInt(PinDirection::In) && p.datatype == toInt(PinDatatype::Choice))
            choices.push_back(p.index);

    // Each instance gets its own Clock period and Reset rhythm; some stream,
    // some stay Idle and so go to sleep.
    for (int i = 0; i < kInstances; ++i) {
        host::Host& h = *hosts[i];
        const int32_t period = 2 + i % 7;
        float* c = h.buffer(clock);
        float* r = h.buffer(reset);
        for (int32_t s = 0; s < kBlock; ++s) {
            c[s] = s % period < period / 2 ? 1.0f : 0.0f;
            r[s] = (i % 5 == 0 && s == i % kBlock) ? 1.0f : 0.0f;
        }
        if (i % 3 != 0) {
            h.sendStatus(clock, toInt(PinStatus::Streaming));
            h.sendStatus(reset, toInt(PinStatus::Streaming));
        }
    }

    std::uniform_int_distribution<int> pick(0, 15);
    std::uniform_int_distribution<size_t> which(0, choices.size() - 1);
    std::uniform_int_distribution<int> value(-4, 20);
    for (int b = 0; b < blocks && round.fault.empty(); ++b) {
        for (int i = 0; i < kInstances; ++i) {
            host::Host& h = *hosts[i];
            if (pick(random) == 0) h.change(choices[which(random)], static_cast<int16_t>(value(random)));
            h.processBlock();
            ++round.processCalls;
        }
        if (b % 64 == 0 || b == blocks - 1) {
            for (int i = 0; i < kInstances && round.fault.empty(); ++i) {
                const std::string damage = hosts[i]->guardDamage();
                const int16_t position = hosts[i]->choice(positionChoice);
                if (!damage.empty()) round.fault = "instance " + std::to_string(i) + ": " + damage;
                else if (position < 0 || position > 15)
                    round.fault = "instance " + std::to_string(i) + ": Position " + std::to_string(position);
            }
        }
    }
    round.peak = heapInUse();
    for (auto& h : hosts) h->close();
    hosts.clear();
    round.after = heapInUse();
    return round;
}

} // namespace

TEST(Soak, ThousandInstancesTwiceLeaveTheHeapFlat) {
    const int blocks = reliability::sized(10000, 200);
    auto library = host::ModuleLibrary::load(host::defaultModulePath());
    const uint64_t start = heapInUse();
    const uint64_t residentStart = residentPages();
    const Round first = soakRound(*library, blocks, 1);
    ASSERT_EQ(first.fault, "");
    const uint64_t residentFirst = residentPages();
    const Round second = soakRound(*library, blocks, 2);
    ASSERT_EQ(second.fault, "");
    const uint64_t residentSecond = residentPages();

    EXPECT_EQ(first.processCalls, static_cast<uint64_t>(kInstances) * blocks);
    RecordProperty("heap_start", std::to_string(start));
    RecordProperty("heap_peak", std::to_string(first.peak) + " / " + std::to_string(second.peak));
    RecordProperty("heap_after", std::to_string(first.after) + " / " + std::to_string(second.after));
    RecordProperty("resident_pages", std::to_string(residentStart) + " / " + std::to_string(residentFirst) + " / " +
                                         std::to_string(residentSecond));
    if (start == 0 && first.after == 0) GTEST_SKIP() << "no heap figure on this platform";

    // The first round also pays for one-time set-up (streams, the runtime's
    // caches), so the rounds are compared with each other. A few kilobytes of slack for the runtime's own bookkeeping;
    // anything left behind per instance comes 1024 times and shows well above it.
    constexpr uint64_t kSlack = 8 * 1024;
    EXPECT_LE(second.after, first.after + kSlack) << "the heap grew between rounds";
    EXPECT_LE(second.peak, first.peak + kSlack) << "the second round peaked higher";
}
