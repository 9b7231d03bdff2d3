// Live equals offline: what `modhost play --seconds S` puts on its ports,
// recorded by a client of the test's own on a JACK server on the dummy
// driver, is sample for sample what a render of the same patch at JACK's
// period and rate writes; and its step notes are steps.mid's.
//
// Play's sample 0 is the first frame of the first period after all its
// ports were connected; it prints that JACK frame, and the recorder keeps
// every period with its frame, so the two line up exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <regex>
#include <thread>

#include "host/loader.h"
#include "jack_rig.h"
#include "render/files/audition.h"
#include "render/files/midi_file.h"
#include "render/patch.h"
#include "render/render.h"
#include "tools/run_program.h"

namespace {

using play_test::DummyServer;
using play_test::Recorder;

constexpr int kRate = 48000;
constexpr int kPeriod = 256;

struct Rendered {
    modhost::RenderResult result;
    std::vector<float> frames; // interleaved, all channelNames()
};

Rendered renderOf(const std::string& patchFile, double seconds) {
    const auto library = host::ModuleLibrary::load(host::defaultModulePath());
    modhost::Patch patch =
        patchFile.empty() ? modhost::defaultPatch() : modhost::parsePatch(modhost_test::readAll(patchFile), patchFile);
    // As --seconds cuts a patch: what lies at or after the end is left out.
    patch.events.erase(std::remove_if(patch.events.begin(), patch.events.end(),
                                      [&](const modhost::PatchEvent& e) { return e.time >= seconds; }),
                       patch.events.end());
    if (patch.clockStop && *patch.clockStop > seconds) patch.clockStop.reset();
    const modhost::ResolvedPatch resolved = modhost::resolvePatch(patch, *library, seconds);
    modhost::RenderSettings settings;
    settings.seconds = seconds;
    settings.sampleRate = kRate;
    settings.blockSize = kPeriod;
    Rendered r;
    r.result = modhost::render(*library, resolved, settings, [&](const float* f, int64_t n) {
        r.frames.insert(r.frames.end(), f, f + n * static_cast<int64_t>(modhost::channelNames().size()));
    });
    return r;
}

class LiveEqualsOffline : public modhost_test::ScratchTest, public ::testing::WithParamInterface<const char*> {
protected:
    static void SetUpTestSuite() { server_ = new DummyServer(kRate, kPeriod); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    static DummyServer* server_;
};
DummyServer* LiveEqualsOffline::server_ = nullptr;

TEST_P(LiveEqualsOffline, RecordingIsTheRender) {
    ASSERT_TRUE(server_->running()) << "jackd -d dummy did not come up";
    const std::string example = GetParam();
    const std::string patchFile = example.empty() ? "" : std::string(PELORIN_SOURCE_DIR "/docs/patches/") + example;
    const double seconds = example.empty() ? 6.0 : 2.5;
    const std::vector<std::string>& names = modhost::channelNames();
    const int64_t frames = std::llround(seconds * kRate);

    const int audition = static_cast<int>(names.size()) + 1; // audition_L, then audition_R
    // An xrun on a busy machine loses a period of the recording: play again,
    // up to three times, until a run has none.
    std::unique_ptr<Recorder> recorder;
    int64_t start = -1;
    for (int attempt = 0; attempt < 3 && start < 0; ++attempt) {
        recorder = std::make_unique<Recorder>(server_->name(), audition + 1, frames + 10 * kRate);
        Recorder& r = *recorder;
        r.activate();
        std::vector<std::string> args = {"play",
                                         "--server",
                                         server_->name(),
                                         "--name",
                                         "live",
                                         "--seconds",
                                         std::to_string(seconds),
                                         "--quiet",
                                         "--audition",
                                         "--connect",
                                         "steps=" + r.midiIn(),
                                         "--connect",
                                         "audition_L=" + r.port(audition),
                                         "--connect",
                                         "audition_R=" + r.port(audition + 1)};
        if (!patchFile.empty()) args.insert(args.end(), {"--patch", patchFile});
        for (size_t ch = 0; ch < names.size(); ++ch)
            args.insert(args.end(), {"--connect", names[ch] + "=" + r.port(static_cast<int>(ch) + 1)});
        const modhost_test::Outcome run = modhost(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(
            run.out, m, std::regex("played (\\d+) frames at 48000 Hz from JACK frame (\\d+); xruns (\\d+)")))
            << run.out;
        ASSERT_EQ(std::stoll(m[1]), frames);
        r.deactivate();
        if (std::stoll(m[3]) == 0) start = std::stoll(m[2]);
    }
    ASSERT_GE(start, 0) << "every run had xruns";
    Recorder& rec = *recorder;

    const Rendered offline = renderOf(patchFile, seconds);
    ASSERT_EQ(offline.result.frames, frames);
    for (size_t ch = 0; ch < names.size(); ++ch) {
        const std::vector<float> live = rec.samples(static_cast<int>(ch) + 1, start, frames);
        ASSERT_EQ(static_cast<int64_t>(live.size()), frames) << "the recording misses part of " << names[ch];
        int64_t differ = 0, first = -1;
        for (int64_t i = 0; i < frames; ++i) {
            const float want = offline.frames[static_cast<size_t>(i) * names.size() + ch];
            if (std::memcmp(&want, &live[static_cast<size_t>(i)], sizeof want) != 0 && differ++ == 0) first = i;
        }
        EXPECT_EQ(differ, 0) << names[ch] << " differs in " << differ << " samples, the first at " << first
                             << (first >= 0 ? " (" + std::to_string(live[static_cast<size_t>(first)]) + " live, " +
                                                  std::to_string(
                                                      offline.frames[static_cast<size_t>(first) * names.size() + ch]) +
                                                  " offline)"
                                            : std::string());
    }

    // The audition voice: audition.wav's samples, as floats, 20 ms late.
    modhost::AuditionVoice voice(kRate, modhost::kDefaultZeroNote);
    const std::vector<modhost::StepEvent> events = modhost::stepEvents(offline.result);
    for (size_t i = 0; i < events.size(); ++i)
        voice.step(events[i], i + 1 < events.size() ? events[i + 1].sample : frames);
    std::vector<float> stereo(2 * static_cast<size_t>(frames));
    voice.fill(0, static_cast<int32_t>(frames), stereo.data());
    const int64_t late = std::llround(0.020 * kRate);
    for (const int port : {audition, audition + 1}) {
        const std::vector<float> live = rec.samples(port, start + late, frames - late);
        ASSERT_EQ(static_cast<int64_t>(live.size()), frames - late);
        int64_t differ = 0, first = -1;
        for (int64_t i = 0; i < frames - late; ++i)
            if (live[static_cast<size_t>(i)] != stereo[2 * static_cast<size_t>(i)] && differ++ == 0) first = i;
        EXPECT_EQ(differ, 0) << "the audition differs in " << differ << " samples, the first at " << first;
    }

    // The step notes: on where steps.mid has them, with the same key; off
    // at the next step (the last one ends with play, a frame early when the
    // last period is full).
    const std::vector<modhost::MidiNote> notes =
        modhost::stepNotes(modhost::stepEvents(offline.result), frames, modhost::kDefaultZeroNote);
    std::vector<std::pair<int64_t, int>> ons, offs, wantOns, wantOffs;
    for (const auto& e : rec.midi()) {
        if (e.frame < start || e.frame > start + frames || e.bytes.size() != 3) continue;
        if (e.bytes[0] == 0x90) {
            ons.push_back({e.frame - start, e.bytes[1]});
            EXPECT_EQ(e.bytes[2], modhost::kStepVelocity);
        }
        if (e.bytes[0] == 0x80) offs.push_back({e.frame - start, e.bytes[1]});
    }
    for (const modhost::MidiNote& n : notes) {
        wantOns.push_back({n.on, n.key});
        wantOffs.push_back({n.off, n.key});
    }
    ASSERT_FALSE(wantOns.empty());
    EXPECT_EQ(ons, wantOns);
    ASSERT_EQ(offs.size(), wantOffs.size());
    offs.pop_back();
    wantOffs.pop_back();
    EXPECT_EQ(offs, wantOffs);
}

// The built-in patch (a Reset and a Manual pos jump), and the example
// patches with a generated Clock: swing, gates, a ramp, an lfo, a Clock
// that stops, a level changed just before a step.
INSTANTIATE_TEST_SUITE_P(Patches, LiveEqualsOffline,
                         ::testing::Values("", "backward-half-time.json", "clock-stops.json",
                                           "level-just-before-a-step.json", "lfo-stepout.json",
                                           "manual-pos-beyond-length.json", "ramp-level-adj.json", "swung-clock.json"),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                             std::string n = param.param[0] == '\0' ? "default" : param.param;
                             n = n.substr(0, n.find('.'));
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

} // namespace
