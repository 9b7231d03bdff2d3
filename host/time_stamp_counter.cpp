#include "host/time_stamp_counter.h"

namespace host {

namespace {

// splitmix64: a seed spread over every bit.
uint64_t mixed(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// A machine that has been up for ten minutes to a day when the run starts.
constexpr uint64_t kEarliest = TimeStampCounter::kTicksPerSecond * 600u;
constexpr uint64_t kSpan = TimeStampCounter::kTicksPerSecond * 86400u;

} // namespace

TimeStampCounter::TimeStampCounter(uint32_t seed) : seed_(seed), value_(kEarliest + mixed(seed) % kSpan) {}

void TimeStampCounter::advance(uint32_t samples, float sampleRate) noexcept {
    // In whole ticks per sample, so that the same clock gives the same count
    // whatever the floating-point unit does with the rate.
    const uint64_t hz = sampleRate >= 1.0f && sampleRate < 4.0e9f ? static_cast<uint64_t>(sampleRate) : 1u;
    value_ += static_cast<uint64_t>(samples) * (kTicksPerSecond / hz);
}

} // namespace host
