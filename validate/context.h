// What a check of `modhost validate` works with, and how it ends: the
// context of one run of one check, which the checks and the drive they
// share both take, and the verdicts a check throws.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include "host/driver.h"
#include "host/loader.h"
#include "validate/channel.h"

namespace modhost {

// Thrown by a check: its verdict and the line's message.
struct CheckFailed {
    std::string what;
};
struct CheckSkipped {
    std::string why;
};

// The block size every check's host starts at.
constexpr int32_t kCheckBlock = 256;

// What one run of one check has: the module, loaded on first use, the seed of
// its random choices, and the channel its calls are noted in.
class CheckContext {
public:
    // `trace`: where the calls are noted for --trace, or null.
    CheckContext(std::string module, uint32_t seed, CallChannel& channel, TraceArea* trace);
    ~CheckContext();

    // The module library, loaded when first asked for. A library that cannot
    // be loaded or lacks an export fails the check.
    const host::ModuleLibrary& library();
    const std::string& modulePath() const { return module_; }

    // Host options with the call marker as watcher, at kCheckBlock samples a
    // block, serving the check's counter.
    host::HostOptions options();
    // The time-stamp counter of the check, seeded with its seed: one
    // timeline for every host made with options(). Hosts that are to behave
    // as twins, made as at the same moment, each take a copy of it.
    host::TimeStampCounter& counter() { return counter_; }

    std::mt19937& random() { return random_; }
    // A whole number from lo to hi, both included, from the seed.
    int32_t draw(int32_t lo, int32_t hi);
    // Marks the check as one whose failure the seed repeats.
    void drawsFromSeed() { channel_.repeatable = 1; }

    CallMarker& marker() { return marker_; }
    // The call into the module started last, as the channel holds it.
    const char* lastCall() const { return channel_.call; }
    // Notes a call the check makes into the module itself.
    void note(const char* call) { marker_.note(call); }
    // Fences the host's read-only input blocks and its forbidden old blocks,
    // so that a crash at an address in one names the block.
    void nameRegions(const host::Host& h);

private:
    std::string module_;
    std::unique_ptr<host::ModuleLibrary> library_;
    std::mt19937 random_;
    host::TimeStampCounter counter_;
    CallChannel& channel_;
    CallMarker marker_;
};

} // namespace modhost
