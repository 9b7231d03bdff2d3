// The module as shipped against the same module built with the per-sample
// reference scan, both driven through their entry points by identical random
// sessions: every host request (with its sample clock and reported clock),
// every output block and the Position choice must agree after every call.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "host/driver.h"

namespace {

std::string referenceModulePath() {
#if defined(_WIN32)
    return host::executableDirectory() + "\\pelorin_reference.dll";
#else
    return host::executableDirectory() + "/pelorin_reference.so";
#endif
}

// Sample values that matter to the edge rule, with plain levels beside them.
const uint32_t kLevels[] = {0x00000000u, 0x80000000u, 0x00000001u, 0x3F800000u, 0x3F000000u,
                            0xBF800000u, 0x7F800000u, 0xFF800000u, 0x7FC00000u, 0xFFC00000u,
                            0x7F800001u, 0x807FFFFFu};

float bitsToFloat(uint32_t b) {
    float x;
    std::memcpy(&x, &b, sizeof x);
    return x;
}

// A Clock or Reset block: mostly long runs with an edge now and then, and
// sometimes a dense burst.
void fillInput(std::mt19937& rng, float* block, int32_t samples, bool dense) {
    std::uniform_int_distribution<int> level(0, static_cast<int>(std::size(kLevels)) - 1);
    std::uniform_int_distribution<int> run(dense ? 1 : 20, dense ? 4 : 400);
    for (int32_t i = 0; i < samples;) {
        const float v = bitsToFloat(kLevels[level(rng)]);
        for (int n = run(rng); n > 0 && i < samples; --n) block[i++] = v;
    }
}

class Pair {
public:
    Pair(const host::ModuleLibrary& fast, const host::ModuleLibrary& reference,
         const host::HostOptions& options)
        : fast_(fast, options), reference_(reference, options) {}

    template <class F> void both(F&& f) {
        f(fast_);
        f(reference_);
    }
    host::Host& fast() { return fast_; }

    // Compares what both modules did since the last check, then forgets it.
    void expectSame(const std::string& where) {
        const auto& a = fast_.trace().requests();
        const auto& b = reference_.trace().requests();
        ASSERT_EQ(a.size(), b.size()) << where;
        for (size_t k = 0; k < a.size(); ++k) {
            ASSERT_EQ(host::describe(a[k]), host::describe(b[k])) << where << ", request " << k;
            ASSERT_EQ(a[k].clock, b[k].clock) << where << ", request " << k;
        }
        for (const host::PinInfo& pin : fast_.pins()) {
            if (pin.direction != static_cast<int32_t>(PinDirection::Out)) continue;
            if (pin.datatype == static_cast<int32_t>(PinDatatype::Audio)) {
                const float* x = fast_.buffer(pin.index);
                const float* y = reference_.buffer(pin.index);
                ASSERT_EQ(std::memcmp(x, y, sizeof(float) * fast_.blockSize()), 0)
                    << where << ", pin " << pin.name;
            } else {
                ASSERT_EQ(fast_.choice(pin.index), reference_.choice(pin.index)) << where;
            }
        }
        ASSERT_EQ(fast_.sleepRequests(), reference_.sleepRequests()) << where;
        ASSERT_EQ(fast_.guardDamage(), reference_.guardDamage()) << where;
        fast_.trace().clear();
        reference_.trace().clear();
    }

private:
    host::Host fast_;
    host::Host reference_;
};

void runSession(const host::ModuleLibrary& fast, const host::ModuleLibrary& reference,
                uint32_t seed) {
    std::mt19937 rng(seed);
    host::HostOptions options;
    const int32_t sizes[] = {16, 64, 100, 256, 1024};
    options.blockSize = sizes[rng() % std::size(sizes)];
    Pair pair(fast, reference, options);
    pair.both([](host::Host& h) { h.open(); });
    pair.expectSame("open");

    host::Host& f = pair.fast();
    const int32_t clock = f.pinIndex("Clock");
    const int32_t reset = f.pinIndex("Reset");
    const int32_t blockSize = options.blockSize;
    // Direction stays Forward or Backward: a random draw depends on the seed
    // each instance takes from the time-stamp counter.
    struct Control {
        int32_t pin;
        int maxValue;
    };
    const Control controls[] = {
        {f.pinIndex("Divider"), 14},   {f.pinIndex("Direction"), 1}, {f.pinIndex("Length"), 15},
        {f.pinIndex("Step mode"), 1},  {f.pinIndex("Manual pos"), 15},
        {f.pinIndex("LengthMode"), 1}, {f.pinIndex("Length1"), 7},   {f.pinIndex("Length2"), 7},
        {f.pinIndex("Length5"), 7},    {f.pinIndex("Length16"), 7},
    };
    std::uniform_real_distribution<float> level(-1.0f, 1.0f);
    for (int k = 1; k <= 16; ++k) {
        const float v = level(rng);
        const int32_t pin = f.pinIndex("In" + std::to_string(k));
        pair.both([&](host::Host& h) { h.fill(pin, v); });
    }

    for (int blockNo = 0; blockNo < 40; ++blockNo) {
        const std::string where = "seed " + std::to_string(seed) + ", block " + std::to_string(blockNo);
        // New input blocks, the same for both.
        std::vector<float> c(blockSize), r(blockSize);
        fillInput(rng, c.data(), blockSize, rng() % 4 == 0);
        fillInput(rng, r.data(), blockSize, rng() % 8 == 0);
        pair.both([&](host::Host& h) {
            std::memcpy(h.buffer(clock), c.data(), sizeof(float) * blockSize);
            std::memcpy(h.buffer(reset), r.data(), sizeof(float) * blockSize);
        });
        // A control change or a status now and then.
        if (rng() % 3 == 0) {
            const Control& ctl = controls[rng() % std::size(controls)];
            const int16_t value = static_cast<int16_t>(rng() % (ctl.maxValue + 1));
            pair.both([&](host::Host& h) { h.change(ctl.pin, value); });
            pair.expectSame(where + ", change");
        }
        if (rng() % 6 == 0) {
            const int32_t status = rng() % 2 == 0 ? 2 : 0;
            const int32_t pin = rng() % 2 == 0 ? clock : reset;
            pair.both([&](host::Host& h) { h.sendStatus(pin, status); });
            pair.expectSame(where + ", status");
        }
        // The block in random calls, one of them possibly empty.
        for (int32_t offset = 0; offset < blockSize;) {
            int32_t count = static_cast<int32_t>(rng() % (blockSize + 1));
            if (rng() % 2 == 0) count = static_cast<int32_t>(rng() % 40);
            count = std::min(count, blockSize - offset);
            pair.both([&](host::Host& h) { h.process(offset, count); });
            pair.expectSame(where + ", process " + std::to_string(offset) + "+" + std::to_string(count));
            offset += count;
        }
        pair.both([](host::Host& h) { h.nextBlock(); });
    }
    pair.both([](host::Host& h) { h.close(); });
}

TEST(ModuleDifferential, FastScanModuleMatchesReferenceModule) {
    auto fast = host::ModuleLibrary::load(host::defaultModulePath());
    auto reference = host::ModuleLibrary::load(referenceModulePath());
    for (uint32_t seed = 1; seed <= 60; ++seed) {
        runSession(*fast, *reference, seed);
        if (HasFatalFailure()) return;
    }
}

} // namespace
