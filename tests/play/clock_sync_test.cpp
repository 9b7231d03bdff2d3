// play follows the Clock from outside: JACK's transport (its tempo, a
// relocation, stop and start) and MIDI clock (Start, Stop, Continue, and
// Start again), told by the step notes on play's MIDI output, each at the
// frame its step began. The patch plays step k as note 60 + k, one step per
// sixteenth note.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "jack_rig.h"
#include "play_rig.h"

namespace {

using modhost::play::ClockSource;
using play_test::DummyServer;
using play_test::MidiToSend;
using play_test::Recorder;

constexpr int64_t kRate = 48000;

void sleepSeconds(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

class ClockSync : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server_.running()); }
    DummyServer server_{48000, 256};
};

TEST_F(ClockSync, FollowsTransportTempoRelocationStopAndStart) {
    Recorder rec(server_.name(), 0, 0);
    // 120 BPM, 180 from transport frame 2 s on: a sixteenth is 6000 frames, then 4000.
    const int64_t change = 2 * kRate;
    rec.beMaster(120.0, 180.0, change);
    rec.activate();
    jack_transport_locate(rec.client(), 0);
    modhost::play::PlaySettings settings;
    settings.clock = ClockSource::Transport;
    settings.connections = {{"steps", rec.midiIn()}};
    auto played = play_test::makePlayer(server_.name(), play_test::kStepPerPulsePatch, settings);
    played.player->start();
    sleepSeconds(0.3);
    EXPECT_TRUE(play_test::noteOns(rec.midi()).empty()) << "steps before the transport rolls";
    jack_transport_start(rec.client());
    ASSERT_TRUE(play_test::waitFor(
        [&] {
            jack_position_t pos;
            jack_transport_query(rec.client(), &pos);
            return pos.frame > 3 * kRate;
        },
        10.0));
    const int64_t relocated = jack_frame_time(rec.client());
    jack_transport_locate(rec.client(), 10 * kRate);
    sleepSeconds(0.6);
    const int64_t stopped = jack_frame_time(rec.client());
    jack_transport_stop(rec.client());
    sleepSeconds(0.5);
    const int64_t started = jack_frame_time(rec.client());
    jack_transport_start(rec.client());
    sleepSeconds(0.5);
    played.player->stop();
    jack_transport_stop(rec.client());
    rec.deactivate();

    const auto ons = play_test::noteOns(rec.midi());
    ASSERT_GT(ons.size(), 30u);
    // From the start a Reset: step 1 on the first pulse, the rest in order.
    const int64_t first = ons.front().first;
    EXPECT_EQ(ons[0].second, 61);
    EXPECT_EQ(ons[1].second, 62);
    size_t i = 1;
    for (; i < ons.size() && ons[i].first < relocated; ++i) {
        const int64_t gap = ons[i].first - ons[i - 1].first;
        const int64_t at = ons[i].first - first; // the transport frame, until the relocation
        const int64_t want = at <= change ? 6000 : ons[i - 1].first - first >= change ? 4000 : gap;
        EXPECT_NEAR(static_cast<double>(gap), static_cast<double>(want), 1.0) << "step " << i << " at " << at;
        EXPECT_EQ(ons[i].second, 61 + static_cast<int>(i % 16));
    }
    // Moved while rolling: a Reset, so step 1 plays within the next two steps and the rest follow.
    ASSERT_LT(i + 3, ons.size());
    const size_t restart = ons[i].second == 61 ? i : i + 1;
    EXPECT_EQ(ons[restart].second, 61) << "no restart after the relocation";
    EXPECT_EQ(ons[restart + 1].second, 62);
    EXPECT_NEAR(static_cast<double>(ons[restart + 1].first - ons[restart].first), 4000.0, 1.0);
    // Stopped: no step until it starts again; then a Reset again.
    size_t after = restart;
    while (after < ons.size() && ons[after].first < stopped + 512) ++after;
    ASSERT_LT(after, ons.size()) << "no step after the transport started again";
    EXPECT_GE(ons[after].first, started) << "a step while the transport stood";
    const size_t again = ons[after].second == 61 ? after : after + 1;
    ASSERT_LT(again + 1, ons.size());
    EXPECT_EQ(ons[again].second, 61) << "no restart when the transport started again";
    EXPECT_EQ(ons[again + 1].second, 62);
}

TEST_F(ClockSync, FollowsMidiClockStartStopContinueAndStartAgain) {
    Recorder rec(server_.name(), 0, 0, "rec");
    Recorder sender(server_.name(), 0, 0, "clock");
    // 250 frames a tick (480 BPM): a sixteenth, six ticks, is 1500 frames.
    std::vector<MidiToSend> m;
    m.push_back({0, {0xFA}});
    for (int64_t k = 0; k < 60; ++k) m.push_back({100 + 250 * k, {0xF8}});
    m.push_back({15000, {0xFC}});
    for (int64_t k = 0; k < 12; ++k) m.push_back({15100 + 250 * k, {0xF8}}); // ticks while stopped count nothing
    m.push_back({21000, {0xFB}});
    for (int64_t k = 0; k < 30; ++k) m.push_back({21100 + 250 * k, {0xF8}});
    m.push_back({29000, {0xFC}});
    m.push_back({40000, {0xFA}});
    for (int64_t k = 0; k < 12; ++k) m.push_back({40100 + 250 * k, {0xF8}});
    sender.setMessages(m);
    rec.activate();
    sender.activate();
    modhost::play::PlaySettings settings;
    settings.clock = ClockSource::Midi;
    settings.connections = {{"steps", rec.midiIn()}, {"midi_in", sender.midiOut()}};
    auto played = play_test::makePlayer(server_.name(), play_test::kStepPerPulsePatch, settings);
    played.player->start();
    sleepSeconds(0.2);
    sender.sendFrom();
    sleepSeconds(1.2);
    played.player->stop();
    rec.deactivate();
    sender.deactivate();

    const int64_t base = sender.sendBase();
    std::vector<std::pair<int64_t, int>> want;
    for (int j = 0; j < 10; ++j) want.push_back({100 + 1500 * j, 61 + j});  // from Start
    for (int j = 0; j < 5; ++j) want.push_back({21100 + 1500 * j, 71 + j}); // Continue goes on
    for (int j = 0; j < 2; ++j) want.push_back({40100 + 1500 * j, 61 + j}); // Start: step 1 again
    std::vector<std::pair<int64_t, int>> got;
    for (const auto& on : play_test::noteOns(rec.midi())) got.push_back({on.first - base, on.second});
    EXPECT_EQ(got, want);
}

TEST_F(ClockSync, NotesAndControllersSetManualPosResetAndChoices) {
    Recorder rec(server_.name(), 0, 0, "rec");
    Recorder sender(server_.name(), 0, 0, "keys");
    // MIDI clock as above; Manual pos 9 (note 44) between two pulses, then
    // Direction Backward (controller 21, value 64 of three labels) and a
    // Reset note (35).
    std::vector<MidiToSend> m;
    m.push_back({0, {0xFA}});
    for (int64_t k = 0; k < 90; ++k) m.push_back({100 + 250 * k, {0xF8}});
    m.push_back({4700, {0x90, 44, 100}});
    m.push_back({9000, {0xB0, 21, 64}});
    m.push_back({15000, {0x90, 35, 100}});
    std::stable_sort(m.begin(), m.end(), [](const MidiToSend& a, const MidiToSend& b) { return a.frame < b.frame; });
    sender.setMessages(m);
    rec.activate();
    sender.activate();
    modhost::play::PlaySettings settings;
    settings.clock = ClockSource::Midi;
    settings.connections = {{"steps", rec.midiIn()}, {"midi_in", sender.midiOut()}};
    auto played = play_test::makePlayer(server_.name(), play_test::kStepPerPulsePatch, settings);
    played.player->start();
    sleepSeconds(0.2);
    sender.sendFrom();
    sleepSeconds(0.8);
    played.player->stop();
    rec.deactivate();
    sender.deactivate();

    std::vector<int> keys;
    for (const auto& on : play_test::noteOns(rec.midi(), sender.sendBase())) keys.push_back(on.second);
    ASSERT_GE(keys.size(), 15u);
    // Steps 1-4 at 100, 1600, 3100, 4600; Manual pos 9 at 4700 lights step 9
    // at once; then forward from 9; Backward from 9000 on; the Reset at
    // 15000 starts again from step 1 at the next step.
    const std::vector<int> head(keys.begin(), keys.begin() + 5);
    EXPECT_EQ(head, (std::vector<int>{61, 62, 63, 64, 69}));
    // Backward after 9000: the notes go down.
    EXPECT_LT(keys[8], keys[7]);
    bool restarted = false;
    for (size_t k = 9; k < keys.size(); ++k) restarted = restarted || keys[k] == 61;
    EXPECT_TRUE(restarted) << "the Reset note did not send the pattern back to step 1";
}

} // namespace

namespace {

// --in Clock=PORT: the Clock is another client's audio, each step at the
// frame its pulse rises; the patch's own Clock is left out.
TEST_F(ClockSync, FollowsAClockFromAJackPort) {
    Recorder rec(server_.name(), 0, 0, "rec");
    Recorder source(server_.name(), 0, 0, "pulses");
    // Pulses of 100 frames, the first at 300, every 2000 frames (the
    // patch's own Clock would pulse every 6000).
    std::vector<float> pulses(30000, 0.0f);
    for (size_t at = 300; at + 100 < pulses.size(); at += 2000)
        std::fill(pulses.begin() + static_cast<std::ptrdiff_t>(at),
                  pulses.begin() + static_cast<std::ptrdiff_t>(at + 100), 1.0f);
    source.setSignal(pulses);
    rec.activate();
    source.activate();
    modhost::play::PlaySettings settings;
    settings.inputs = {{"Clock", source.audioOut()}};
    settings.connections = {{"steps", rec.midiIn()}};
    auto played = play_test::makePlayer(server_.name(), play_test::kStepPerPulsePatch, settings);
    played.player->start();
    sleepSeconds(0.2);
    source.sendFrom();
    sleepSeconds(0.8);
    played.player->stop();
    rec.deactivate();
    source.deactivate();
    std::vector<std::pair<int64_t, int>> got, want;
    for (const auto& on : play_test::noteOns(rec.midi())) got.push_back({on.first - source.sendBase(), on.second});
    for (int j = 0; j < 15; ++j) want.push_back({300 + 2000 * j, 61 + j});
    EXPECT_EQ(got, want);
}

} // namespace
