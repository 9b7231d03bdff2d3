// Two instances, one from each library, driven side by side through their
// entry points by the same random session.
#include "twin_session.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "host/driver.h"
#include "host/float_bits.h"

namespace {

// Sample values that matter to the edge rule, with plain levels beside them.
const uint32_t kLevels[] = {0x00000000u, 0x80000000u, 0x00000001u, 0x3F800000u, 0x3F000000u, 0xBF800000u,
                            0x7F800000u, 0xFF800000u, 0x7FC00000u, 0xFFC00000u, 0x7F800001u, 0x807FFFFFu};

// A Clock or Reset block: mostly long runs with an edge now and then, and
// sometimes a dense burst.
void fillInput(std::mt19937& rng, float* block, int32_t samples, bool dense) {
    std::uniform_int_distribution<int> level(0, static_cast<int>(std::size(kLevels)) - 1);
    std::uniform_int_distribution<int> run(dense ? 1 : 20, dense ? 4 : 400);
    for (int32_t i = 0; i < samples;) {
        const float v = host::floatOf(kLevels[level(rng)]);
        for (int n = run(rng); n > 0 && i < samples; --n) block[i++] = v;
    }
}

class Pair {
public:
    Pair(const host::ModuleLibrary& first, const host::ModuleLibrary& second, const host::HostOptions& options)
        : first_(first, options), second_(second, options) {}

    template <class F>
    void both(F&& f) {
        f(first_);
        f(second_);
    }
    host::Host& first() { return first_; }

    // expectSame, answering false once a difference has been found.
    bool same(const std::string& where) {
        expectSame(where);
        return !::testing::Test::HasFatalFailure();
    }

    // Compares what both modules did since the last check, then forgets it.
    void expectSame(const std::string& where) {
        const auto& a = first_.trace().requests();
        const auto& b = second_.trace().requests();
        ASSERT_EQ(a.size(), b.size()) << where;
        for (size_t k = 0; k < a.size(); ++k) {
            ASSERT_EQ(host::describe(a[k]), host::describe(b[k])) << where << ", request " << k;
            ASSERT_EQ(a[k].clock, b[k].clock) << where << ", request " << k;
        }
        for (const host::PinInfo& pin : first_.pins()) {
            if (pin.direction != static_cast<int32_t>(PinDirection::Out)) continue;
            if (pin.datatype == static_cast<int32_t>(PinDatatype::Audio)) {
                const float* x = first_.buffer(pin.index);
                const float* y = second_.buffer(pin.index);
                ASSERT_EQ(std::memcmp(x, y, sizeof(float) * first_.blockSize()), 0) << where << ", pin " << pin.name;
            } else {
                ASSERT_EQ(first_.choice(pin.index), second_.choice(pin.index)) << where;
            }
        }
        ASSERT_EQ(first_.sleepRequests(), second_.sleepRequests()) << where;
        ASSERT_EQ(first_.guardDamage(), "") << where;
        ASSERT_EQ(second_.guardDamage(), "") << where;
        first_.trace().clear();
        second_.trace().clear();
    }

private:
    host::Host first_;
    host::Host second_;
};

} // namespace

void runTwinSession(const host::ModuleLibrary& first, const host::ModuleLibrary& second, uint32_t seed) {
    std::mt19937 rng(seed);
    host::HostOptions options;
    const int32_t sizes[] = {16, 64, 100, 256, 1024};
    options.blockSize = sizes[rng() % std::size(sizes)];
    Pair pair(first, second, options);
    pair.both([](host::Host& h) { h.open(); });
    if (!pair.same("open")) return;

    host::Host& f = pair.first();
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
        {f.pinIndex("Divider"), 14},  {f.pinIndex("Direction"), 1},   {f.pinIndex("Length"), 15},
        {f.pinIndex("Step mode"), 1}, {f.pinIndex("Manual pos"), 15}, {f.pinIndex("LengthMode"), 1},
        {f.pinIndex("Length1"), 7},   {f.pinIndex("Length2"), 7},     {f.pinIndex("Length5"), 7},
        {f.pinIndex("Length16"), 7},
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
            if (!pair.same(where + ", change")) return;
        }
        if (rng() % 6 == 0) {
            const int32_t status = rng() % 2 == 0 ? 2 : 0;
            const int32_t pin = rng() % 2 == 0 ? clock : reset;
            pair.both([&](host::Host& h) { h.sendStatus(pin, status); });
            if (!pair.same(where + ", status")) return;
        }
        // The block in random calls, one of them possibly empty.
        for (int32_t offset = 0; offset < blockSize;) {
            int32_t count = static_cast<int32_t>(rng() % (blockSize + 1));
            if (rng() % 2 == 0) count = static_cast<int32_t>(rng() % 40);
            count = std::min(count, blockSize - offset);
            pair.both([&](host::Host& h) { h.process(offset, count); });
            if (!pair.same(where + ", process " + std::to_string(offset) + "+" + std::to_string(count))) return;
            offset += count;
        }
        pair.both([](host::Host& h) { h.nextBlock(); });
    }
    pair.both([](host::Host& h) { h.close(); });
}
