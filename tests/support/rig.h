// A sequencer loaded into the headless host, with scripted Clock and Reset.
//
//   Rig rig;                          // loaded and opened, blocks of 64
//   rig.edges(4)                      // four edges, one process call each
//                                     //   -> the step each one made active
//   rig.play(PulseScript().clock({3, 10, 20}).reset({15}), 64)
//                                     // whole blocks of scripted pulses
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "host/driver.h"
#include "harness/pins.h"
#include "support/step_events.h"

namespace support {

// Clock and Reset as scripted pulses: "clock pulses at samples 3, 10, 20;
// reset at 15". A pulse is one sample at 1.0; any sample can also be given a
// value of its own; every other sample is 0.0. Samples count from the start
// of the script.
class PulseScript {
public:
    PulseScript& clock(std::initializer_list<int32_t> at) {
        for (int32_t s : at) clock_[s] = 1.0f;
        return *this;
    }
    PulseScript& reset(std::initializer_list<int32_t> at) {
        for (int32_t s : at) reset_[s] = 1.0f;
        return *this;
    }
    PulseScript& clockSample(int32_t at, float value) {
        clock_[at] = value;
        return *this;
    }
    PulseScript& resetSample(int32_t at, float value) {
        reset_[at] = value;
        return *this;
    }
    // Clock (or Reset) held at `value` over samples [from, to).
    PulseScript& clockHeld(int32_t from, int32_t to, float value = 1.0f) {
        for (int32_t s = from; s < to; ++s) clock_[s] = value;
        return *this;
    }
    PulseScript& resetHeld(int32_t from, int32_t to, float value = 1.0f) {
        for (int32_t s = from; s < to; ++s) reset_[s] = value;
        return *this;
    }

    float clockAt(int32_t s) const { return at(clock_, s); }
    float resetAt(int32_t s) const { return at(reset_, s); }

private:
    static float at(const std::map<int32_t, float>& m, int32_t s) {
        auto it = m.find(s);
        return it != m.end() ? it->second : 0.0f;
    }
    std::map<int32_t, float> clock_;
    std::map<int32_t, float> reset_;
};

class Rig {
public:
    static host::HostOptions options(int32_t blockSize = 64) {
        host::HostOptions o;
        o.blockSize = blockSize;
        return o;
    }

    explicit Rig(host::HostOptions o = options(), bool openNow = true)
        : library_(host::ModuleLibrary::load(host::defaultModulePath())), host_(*library_, o) {
        if (openNow) host_.open();
    }

    host::Host& host() { return host_; }
    host::Host* operator->() { return &host_; }
    const host::Recorder& trace() const { return host_.trace(); }

    // One process call at the cursor with these Clock and Reset samples
    // (Reset 0.0 where not given); the step events it caused.
    std::vector<StepEvent> call(const std::vector<float>& clock, const std::vector<float>& reset = {}) {
        const int32_t n = static_cast<int32_t>(clock.size() > reset.size() ? clock.size() : reset.size());
        if (cursor_ + n > host_.blockSize()) {
            host_.nextBlock();
            cursor_ = 0;
        }
        float* c = host_.buffer(pin::Clock);
        float* r = host_.buffer(pin::Reset);
        for (int32_t i = 0; i < n; ++i) {
            c[cursor_ + i] = i < static_cast<int32_t>(clock.size()) ? clock[i] : 0.0f;
            r[cursor_ + i] = i < static_cast<int32_t>(reset.size()) ? reset[i] : 0.0f;
        }
        const size_t from = host_.trace().size();
        host_.process(cursor_, n);
        cursor_ += n;
        return stepEvents(host_.trace(), from);
    }

    // One rising Clock edge (Clock 1.0 then 0.0) in a call of its own, with a
    // Reset edge on the same sample when asked.
    std::vector<StepEvent> edge(bool reset = false) {
        return call({1.0f, 0.0f}, reset ? std::vector<float>{1.0f, 0.0f} : std::vector<float>{});
    }

    // `n` edges: the step each one made active, or -1 where none was.
    std::vector<int32_t> edges(int n) {
        std::vector<int32_t> steps;
        for (int i = 0; i < n; ++i) {
            const std::vector<StepEvent> events = edge();
            EXPECT_LE(events.size(), 1u) << "edge " << i << " made several step events";
            steps.push_back(events.empty() ? -1 : events.front().step());
        }
        return steps;
    }

    // A control change as a host makes it; the step events it caused.
    std::vector<StepEvent> change(int32_t p, int16_t value) {
        const size_t from = host_.trace().size();
        host_.change(p, value);
        return stepEvents(host_.trace(), from);
    }

    // `samples` samples of the script, from the start of the next block, in
    // process calls of `callSizes` (taken in turn; whole blocks when empty).
    // The events' clocks are made relative to the script's start.
    std::vector<StepEvent> play(const PulseScript& script, int32_t samples,
                                const std::vector<int32_t>& callSizes = {}) {
        if (cursor_ != 0) host_.nextBlock();
        cursor_ = 0;
        const int32_t start = host_.bufferStartClock();
        const int32_t block = host_.blockSize();
        std::vector<StepEvent> events;
        size_t nextSize = 0;
        for (int32_t done = 0; done < samples; done += block) {
            float* c = host_.buffer(pin::Clock);
            float* r = host_.buffer(pin::Reset);
            for (int32_t i = 0; i < block; ++i) {
                c[i] = script.clockAt(done + i);
                r[i] = script.resetAt(done + i);
            }
            for (int32_t offset = 0; offset < block;) {
                int32_t count = callSizes.empty() ? block : callSizes[nextSize++ % callSizes.size()];
                if (count > block - offset) count = block - offset;
                const size_t from = host_.trace().size();
                host_.process(offset, count);
                for (StepEvent& e : stepEvents(host_.trace(), from)) {
                    e.clock -= start;
                    events.push_back(e);
                }
                offset += count;
            }
            host_.nextBlock();
        }
        return events;
    }

    // Every sample of an audio pin's block holds `value`, bit for bit.
    ::testing::AssertionResult holds(int32_t p, float value) {
        const float* b = host_.buffer(p);
        for (int32_t i = 0; i < host_.blockSize(); ++i)
            if (std::memcmp(&b[i], &value, sizeof value) != 0)
                return ::testing::AssertionFailure()
                       << "pin " << p << " sample " << i << " is " << b[i] << ", expected " << value;
        return ::testing::AssertionSuccess();
    }

private:
    std::unique_ptr<host::ModuleLibrary> library_;
    host::Host host_;
    int32_t cursor_ = 0;
};

} // namespace support
