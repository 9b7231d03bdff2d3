// The time-stamp counter the host serves to the module it calls: a seeded,
// monotonic count that moves on with the sample clock, so that a module that
// draws its randomness from the processor's counter draws the same for the
// same seed, on every run and every system that can trap the counter
// (host/counter_trap.h).
//
// A counter is one timeline. The instances made on one counter read it at
// different moments and so read different values; two hosts that are to
// behave as twins (made at the same moment, given the same calls) each take a
// copy of the same counter.
#pragma once

#include <cstdint>

namespace host {

class TimeStampCounter {
public:
    // A plausible processor: 3 GHz, a read costs a few dozen cycles.
    static constexpr uint64_t kTicksPerSecond = 3000000000u;
    static constexpr uint64_t kTicksPerRead = 40;

    explicit TimeStampCounter(uint32_t seed);

    uint32_t seed() const { return seed_; }
    // What the counter stands at now; the next read is above it.
    uint64_t value() const { return value_; }
    // One read: above every read before it.
    uint64_t read() noexcept {
        ++reads_;
        value_ += kTicksPerRead;
        return value_;
    }
    // How many reads were served.
    uint64_t reads() const { return reads_; }
    // `samples` of the sample clock at `sampleRate` Hz have passed. A rate
    // below 1 Hz counts as 1 Hz.
    void advance(uint32_t samples, float sampleRate) noexcept;

private:
    uint32_t seed_;
    uint64_t value_;
    uint64_t reads_ = 0;
};

} // namespace host
