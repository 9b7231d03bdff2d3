// The callback holds to the audio path's rules, watched the validator's
// way: JACK's process thread is fenced by the seccomp filter of
// no-system-calls, refusing and naming every system call made inside the
// callback's body (between callbacks libjack waits for the next period with
// system calls of its own, which go through), and the heap counters count
// every allocation made inside it. Each clock source is played, with MIDI
// notes and controllers coming in; and a callback that does make a system
// call or allocate is caught.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <thread>

#include "host/alloc_counter.h"
#include "jack_rig.h"
#include "play_rig.h"
#include "validate/syscalls.h"

namespace {

using modhost::play::ClockSource;
using play_test::DummyServer;
using play_test::MidiToSend;
using play_test::Recorder;

// AddressSanitizer's runtime makes system calls of its own as JACK's thread
// ends (its signal stack), which the filter cannot let through from there:
// that build counts the heap only.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kFenced = false;
#else
constexpr bool kFenced = true;
#endif

class FenceWatch final : public modhost::play::CallbackWatch {
public:
    void threadStarts() noexcept override {
        if (kFenced && modhost::fenceCallingThread()) fenced.store(true);
    }
    void enter() noexcept override {
        scope_.emplace();
        live_ = false;
        modhost::enterFencedCall();
    }
    void inside() noexcept override {
        live_ = true;
        const int64_t n = calls.load();
        if (n == systemCallAt) syscall(SYS_getpid);
        if (n == allocationAt) {
            void* (*volatile allocate)(size_t) = &std::malloc;
            std::free(allocate(32));
        }
    }
    void leave() noexcept override {
        modhost::leaveFencedCall();
        if (!live_) return;
        allocations.fetch_add(scope_->counts().allocations);
        calls.fetch_add(1);
    }

    std::atomic<bool> fenced{false};
    std::atomic<uint64_t> allocations{0};
    std::atomic<int64_t> calls{0}; // callbacks that played
    int64_t systemCallAt = -1;
    int64_t allocationAt = -1;

private:
    std::optional<host::AllocationScope> scope_;
    bool live_ = false;
};

struct Case {
    const char* name;
    ClockSource clock;
    int64_t systemCallAt;
    int64_t allocationAt;
};

class Realtime : public ::testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite() { server_ = new DummyServer(48000, 256); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    static DummyServer* server_;
};
DummyServer* Realtime::server_ = nullptr;

// MIDI clock at 120 BPM with Start, notes for Reset and Manual pos, and a
// controller for Direction, every few hundred frames for a second and a half.
std::vector<MidiToSend> busyMidi() {
    std::vector<MidiToSend> m;
    m.push_back({0, {0xFA}});
    for (int64_t k = 0; k < 72; ++k) m.push_back({10 + k * 1000, {0xF8}});
    for (int64_t k = 0; k < 16; ++k) {
        m.push_back({500 + k * 4500, {0x90, static_cast<uint8_t>(36 + k), 100}});
        m.push_back({700 + k * 4500, {0xB0, 21, static_cast<uint8_t>(k * 8)}});
        if (k % 4 == 3) m.push_back({900 + k * 4500, {0x90, 35, 100}});
    }
    std::stable_sort(m.begin(), m.end(), [](const MidiToSend& a, const MidiToSend& b) { return a.frame < b.frame; });
    return m;
}

TEST_P(Realtime, CallbackMakesNoSystemCallAndAllocatesNothing) {
    ASSERT_TRUE(server_->running());
    const Case c = GetParam();
    if (!kFenced && c.systemCallAt >= 0) GTEST_SKIP() << "no fence in this build";
    Recorder rec(server_->name(), 0, 0);
    rec.setMessages(busyMidi());
    if (c.clock == ClockSource::Transport) rec.beMaster(120.0);
    rec.activate();
    FenceWatch watch;
    watch.systemCallAt = c.systemCallAt;
    watch.allocationAt = c.allocationAt;
    modhost::play::PlaySettings settings;
    settings.clock = c.clock;
    settings.seconds = 1.5;
    settings.audition = true;
    settings.connections = {{"midi_in", rec.midiOut()}};
    auto played = play_test::makePlayer(server_->name(), play_test::kStepPerPulsePatch, settings, &watch);
    modhost::armFence();
    played.player->start();
    rec.sendFrom();
    if (c.clock == ClockSource::Transport) jack_transport_start(rec.client());
    ASSERT_TRUE(play_test::waitFor([&] { return played.player->finished(); }, 10.0));
    const std::string trip = modhost::fenceTrip();
    played.player->stop();
    if (c.clock == ClockSource::Transport) jack_transport_stop(rec.client());
    if (kFenced) {
        ASSERT_TRUE(watch.fenced.load()) << "the system refused the seccomp filter";
    }
    EXPECT_GE(watch.calls.load(), 280);
    if (c.systemCallAt >= 0) EXPECT_EQ(trip, "made system call 20 (getpid)");
    else EXPECT_EQ(trip, "") << "inside the callback";
    if (c.allocationAt >= 0) EXPECT_EQ(watch.allocations.load(), 1u);
    else EXPECT_EQ(watch.allocations.load(), 0u) << "allocations inside the callback";
}

// libjack runs the thread-start hook on its notification thread too, so
// two threads of the process are fenced: the one inside a callback is
// refused its system calls, the other, reading the server's socket at the
// same moment, is not (it was once, and the client lost its server).
TEST(Fence, RefusesOnlyTheThreadInsideACall) {
    if (!kFenced) GTEST_SKIP() << "no fence in this build";
    std::atomic<int> stage{0};
    std::atomic<bool> fencedBoth{true};
    long otherPid = 0;
    modhost::armFence();
    std::thread inside([&] {
        if (!modhost::fenceCallingThread()) fencedBoth.store(false);
        modhost::enterFencedCall();
        stage.store(1);
        while (stage.load() != 2) {}
        syscall(SYS_getpid);
        modhost::leaveFencedCall();
    });
    std::thread other([&] {
        if (!modhost::fenceCallingThread()) fencedBoth.store(false);
        while (stage.load() != 1) {}
        otherPid = syscall(SYS_getpid);
        stage.store(2);
    });
    other.join();
    inside.join();
    ASSERT_TRUE(fencedBoth.load()) << "the system refused the seccomp filter";
    EXPECT_EQ(otherPid, static_cast<long>(getpid())) << "the thread outside a call was refused";
    EXPECT_EQ(modhost::fenceTrip(), "made system call 20 (getpid)");
}

INSTANTIATE_TEST_SUITE_P(Clocks, Realtime,
                         ::testing::Values(Case{"patch", ClockSource::Patch, -1, -1},
                                           Case{"transport", ClockSource::Transport, -1, -1},
                                           Case{"midi", ClockSource::Midi, -1, -1},
                                           Case{"a_system_call_is_caught", ClockSource::Patch, 100, -1},
                                           Case{"an_allocation_is_counted", ClockSource::Patch, -1, 150}),
                         [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

} // namespace
