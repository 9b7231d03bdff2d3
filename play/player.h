// One instance of the module played live from JACK's process callback: the
// block is JACK's period, the rate JACK's rate. The inputs come from the
// patch's signals (live_patch.h), from JACK audio ports, and the Clock from
// the patch, JACK's transport or MIDI clock (live_clock.h); notes and
// controllers on the MIDI input set Reset, Manual pos and the choices
// (midi_controls.h). The outputs go to JACK audio ports, the step notes to
// a MIDI port (step_notes_out.h).
//
// The callback allocates nothing, takes no lock, makes no system call and
// waits for nothing: everything it uses is made before play starts, or in
// JACK's buffer-size and sample-rate callbacks, which run outside it. What
// the terminal shows it hands over through atomics (PlayStatus).
//
// Sample 0 of play, the render's sample 0, is the first frame of the first
// period after every port was connected; startFrame() names that frame.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/loader.h"
#include "play/play_error.h"
#include "render/patch.h"

namespace modhost::play {

enum class ClockSource { Patch, Transport, Midi };

struct PlaySettings {
    std::string clientName = "pelorin";
    std::string serverName; // empty: JACK's default (JACK_DEFAULT_SERVER)
    // The audio outputs, names of channelNames() in order; empty: all.
    std::vector<std::string> channels;
    ClockSource clock = ClockSource::Patch;
    // Input pins fed from a JACK port instead of the patch: pin, port.
    std::vector<std::pair<std::string, std::string>> inputs;
    // Wiring on start: one of play's ports (by its short name) and a port of
    // another client, either way round as the ports' directions say.
    std::vector<std::pair<std::string, std::string>> connections;
    // Without `connections`: the audio outputs to system:playback_* in
    // order, the audition pair first.
    bool defaultConnections = true;
    double seconds = 0.0; // 0: until stopped
    int zeroNote = 60;
    // The audition voice on audition_L and audition_R (the same samples),
    // 20 ms behind the steps (live_audition.h).
    bool audition = false;
};

// A snapshot of what play is doing, for the terminal.
struct PlayStatus {
    int64_t frames = 0; // played so far
    int32_t step = 0;   // from 1; 0 before the first
    double tempo = 0.0; // quarter notes per minute
    bool rolling = false;
    int64_t xruns = 0;
    float load = 0.0f; // JACK's DSP load, percent
    int64_t droppedEvents = 0;
};

// Sees the callback's body: for a test that fences it.
class CallbackWatch {
public:
    // Once on JACK's process thread, before its first callback.
    virtual void threadStarts() noexcept {}
    // Around the body of every process callback.
    virtual void enter() noexcept {}
    virtual void leave() noexcept {}
    // Inside the body, between enter and leave.
    virtual void inside() noexcept {}

protected:
    ~CallbackWatch() = default;
};

class Player {
public:
    // Opens the JACK client, makes and opens the instance, registers the
    // ports. Throws PlayError (no server, a port that cannot be made),
    // PatchError or host errors.
    Player(const host::ModuleLibrary& library, const ResolvedPatch& patch, const PlaySettings& settings,
           CallbackWatch* watch = nullptr);
    ~Player(); // stops, if it still plays
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Activates the client, makes the connections, then plays from the next
    // period. Throws PlayError naming a connection that failed.
    void start();
    // Deactivates, unregisters the ports and closes the client and the instance.
    void stop();

    PlayStatus status() const;
    bool finished() const;      // --seconds played
    bool serverLost() const;    // JACK shut the client down
    int64_t startFrame() const; // -1 before play began
    float sampleRate() const;
    int32_t blockSize() const;
    // The JACK names of play's ports, for messages.
    std::vector<std::string> portNames() const;

    struct Engine;

private:
    std::unique_ptr<Engine> engine_;
};

} // namespace modhost::play
