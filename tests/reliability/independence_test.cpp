// Many instances, one library: 64 instances with different settings, driven
// block by block in turn, each with control changes between the blocks of
// the others, keep state of their own. Every instance's requests (with their
// clocks), its output blocks and its Position choice match, call for call,
// a run of the same instance alone.
//
// Random order is left out of the comparison: each instance seeds its
// generator from the time-stamp counter when it is made, so no second run
// can repeat its draws. Instances in Random order do run in the interleaved
// group, where they could disturb the others.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/float_bits.h"
#include "host/driver.h"
#include "pins_by_kind.h"
#include "test_size.h"

namespace {

constexpr int kInstances = 64;

// What one instance does, derived from its number: every control differs
// somewhere across the 64, and so do the block size and the Clock rhythm.
struct Settings {
    int32_t blockSize;
    int16_t divider, direction, length, stepMode, lengthMode;
    int16_t stepLength[16];
    int32_t clockPeriod, resetPeriod;
    float level;
    bool compared; // false for Random order

    static Settings of(int i) {
        Settings s{};
        const int32_t sizes[] = {16, 17, 32, 64, 100};
        s.blockSize = sizes[i % 5];
        s.divider = static_cast<int16_t>((i * 4) % 15);
        s.direction = static_cast<int16_t>(i % 9 == 8 ? 2 : i % 2);
        s.length = static_cast<int16_t>((i * 7) % 16);
        s.stepMode = static_cast<int16_t>((i / 2) % 2);
        s.lengthMode = static_cast<int16_t>((i / 4) % 2);
        for (int k = 0; k < 16; ++k) s.stepLength[k] = static_cast<int16_t>((i + k * 3) % 8);
        s.clockPeriod = 2 + i % 6;
        s.resetPeriod = i % 3 == 0 ? 0 : 37 + i;
        s.level = 0.05f * static_cast<float>(i + 1);
        s.compared = s.direction != 2;
        return s;
    }
};

// One instance and the record of everything it did, as 32-bit words.
class Driven {
public:
    Driven(const host::ModuleLibrary& library, int number)
        : number_(number), settings_(Settings::of(number)), h_(library, options(settings_)) {}

    void start() {
        h_.open();
        pin_.clock = h_.pinIndex("Clock");
        pin_.reset = h_.pinIndex("Reset");
        pin_.manual = h_.pinIndex("Manual pos");
        pin_.positionChoice = reliability::positionChoicePin(h_);
        set("Divider", settings_.divider);
        set("Direction", settings_.direction);
        set("Length", settings_.length);
        set("Step mode", settings_.stepMode);
        set("LengthMode", settings_.lengthMode);
        for (int k = 0; k < 16; ++k) set("Length" + std::to_string(k + 1), settings_.stepLength[k]);
        for (int k = 0; k < 16; ++k)
            h_.fill(h_.pinIndex("In" + std::to_string(k + 1)), 0.01f * static_cast<float>(k + number_));
        h_.fill(h_.pinIndex("Level Adj"), settings_.level);
        h_.fill(h_.pinIndex("StepOut"), -settings_.level);
        if (number_ % 4 != 3) { // every fourth stays Idle and so sleeps
            h_.sendStatus(pin_.clock, toInt(PinStatus::Streaming));
            h_.sendStatus(pin_.reset, toInt(PinStatus::Streaming));
        }
        takeTrace();
    }

    // Block b: Clock and Reset for it, a control change now and then, and
    // the block in two process calls at a split that depends on the instance.
    void block(int b) {
        float* c = h_.buffer(pin_.clock);
        float* r = h_.buffer(pin_.reset);
        const int32_t n = h_.blockSize();
        for (int32_t s = 0; s < n; ++s) {
            const int64_t t = static_cast<int64_t>(b) * n + s;
            c[s] = t % settings_.clockPeriod == 0 ? 1.0f : 0.0f;
            r[s] = settings_.resetPeriod != 0 && t % settings_.resetPeriod == 0 ? 1.0f : 0.0f;
        }
        if ((b + number_) % 23 == 0) h_.change(pin_.manual, static_cast<int16_t>((b * 5 + number_) % 16));
        if ((b + number_) % 31 == 0) set("Divider", static_cast<int16_t>((b + number_) % 15));
        const int32_t split = n > 0 ? (number_ * 7) % n : 0;
        h_.process(0, split);
        h_.process(split, n - split);
        h_.nextBlock();
        takeTrace();
        takeOutputs();
    }

    const std::vector<uint32_t>& tape() const { return tape_; }
    const Settings& settings() const { return settings_; }
    std::string damage() const { return h_.guardDamage(); }

private:
    static host::HostOptions options(const Settings& s) {
        host::HostOptions o;
        o.blockSize = s.blockSize;
        o.traceCapacity = 1 << 14;
        return o;
    }

    void set(const std::string& control, int16_t value) { h_.change(h_.pinIndex(control), value); }

    void takeTrace() {
        for (const host::Request& r : h_.trace().requests()) {
            tape_.push_back(static_cast<uint32_t>(r.opcode));
            tape_.push_back(static_cast<uint32_t>(r.index));
            tape_.push_back(static_cast<uint32_t>(r.value));
            tape_.push_back(static_cast<uint32_t>(r.ptr));
            tape_.push_back(static_cast<uint32_t>(r.clock));
        }
        tape_.push_back(0xFFFFFFFFu); // end of call group
        h_.trace().clear();
    }

    // Each output block as a hash of its sample bits (FNV-1a), then the
    // Position choice.
    void takeOutputs() {
        for (const host::PinInfo& p : h_.pins()) {
            if (p.direction != toInt(PinDirection::Out) || p.datatype != toInt(PinDatatype::Audio)) continue;
            const float* block = h_.buffer(p.index);
            uint32_t hash = 2166136261u;
            for (int32_t s = 0; s < h_.blockSize(); ++s) hash = (hash ^ host::bitsOf(block[s])) * 16777619u;
            tape_.push_back(hash);
        }
        tape_.push_back(static_cast<uint32_t>(h_.choice(pin_.positionChoice)));
    }

    struct Pins {
        int32_t clock = 0, reset = 0, manual = 0, positionChoice = 0;
    };

    int number_;
    Settings settings_;
    host::Host h_;
    Pins pin_;
    std::vector<uint32_t> tape_;
};

// Where two tapes first differ, or "" when they are the same.
std::string firstDifference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return "word " + std::to_string(i) + ": " + std::to_string(a[i]) + " vs " + std::to_string(b[i]);
    if (a.size() != b.size()) return "lengths " + std::to_string(a.size()) + " vs " + std::to_string(b.size());
    return "";
}

} // namespace

TEST(Independence, InterleavedInstancesMatchTheirRunsAlone) {
    const int blocks = reliability::sized(2000, 400);
    auto library = host::ModuleLibrary::load(host::defaultModulePath());

    std::vector<std::unique_ptr<Driven>> together;
    for (int i = 0; i < kInstances; ++i) together.emplace_back(new Driven(*library, i));
    for (auto& d : together) d->start();
    for (int b = 0; b < blocks; ++b)
        for (auto& d : together) d->block(b);

    int compared = 0;
    for (int i = 0; i < kInstances; ++i) {
        EXPECT_EQ(together[i]->damage(), "") << "instance " << i;
        if (!together[i]->settings().compared) continue;
        Driven alone(*library, i);
        alone.start();
        for (int b = 0; b < blocks; ++b) alone.block(b);
        EXPECT_EQ(firstDifference(together[i]->tape(), alone.tape()), "") << "instance " << i;
        ++compared;
    }
    EXPECT_GE(compared, kInstances - 8);
}
