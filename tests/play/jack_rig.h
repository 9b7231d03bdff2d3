// What the play tests run against: a JACK server of their own on the dummy
// driver (deterministic, in real time, no sound card), and a small client
// that records ports of play, sends it MIDI and moves the transport.
#pragma once

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/transport.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace play_test {

// `jackd -d dummy -r RATE -p PERIOD` under a server name of its own, up
// until it answers; stopped (SIGTERM, then waited for) when this goes.
class DummyServer {
public:
    explicit DummyServer(int rate = 48000, int period = 256);
    ~DummyServer();
    DummyServer(const DummyServer&) = delete;
    DummyServer& operator=(const DummyServer&) = delete;

    const std::string& name() const { return name_; }
    bool running() const { return pid_ > 0 && ready_; }
    // Stops the server now, under its clients. (Not SIGKILL: a server
    // killed outright keeps its slot in JACK's registry of servers, which
    // holds eight, and one of another name never takes it back.)
    void stop();

private:
    std::string name_;
    int pid_ = -1;
    bool ready_ = false;
};

// One recorded MIDI message and the absolute JACK frame it came at.
struct MidiAt {
    int64_t frame = 0;
    std::vector<uint8_t> bytes;
};

// A MIDI message to send at an absolute JACK frame.
struct MidiToSend {
    int64_t frame = 0;
    std::vector<uint8_t> bytes;
};

// The recording client "rec": audio inputs in_1..in_N and a MIDI input,
// each period stored with its frame time; a MIDI output that sends the
// messages it was given at their frames. Optionally the transport's
// timebase master at a tempo that may change at a frame.
class Recorder {
public:
    Recorder(const std::string& server, int audioInputs, int64_t maxFrames, const std::string& name = "rec");
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    jack_client_t* client() const { return client_; }
    std::string port(int i) const; // "rec:in_1"
    std::string midiIn() const { return name_ + ":midi_in"; }
    std::string midiOut() const { return name_ + ":midi_out"; }

    // Before activate(): what to send, in order of frames, relative to the
    // first frame the recorder sees after sendFrom() is called.
    void setMessages(std::vector<MidiToSend> messages) { messages_ = std::move(messages); }
    // Before activate(): an audio output out_1 that plays `samples` from
    // the same frame as the messages on, and silence before and after.
    void setSignal(std::vector<float> samples) { signal_ = std::move(samples); }
    std::string audioOut() const { return name_ + ":out_1"; }
    void sendFrom();
    // Timebase master: bar/beat/tick from the frame at `bpm`, which
    // becomes `laterBpm` from absolute frame `changeAt` on (the position
    // stays continuous).
    void beMaster(double bpm, double laterBpm = 0.0, int64_t changeAt = INT64_MAX);

    void activate();
    void deactivate();

    // The samples of input i recorded from absolute frame `from`, `n` of them;
    // empty when the recording does not hold them all.
    std::vector<float> samples(int i, int64_t from, int64_t n) const;
    const std::vector<MidiAt>& midi() const { return midiIn_; }
    int64_t firstFrame() const { return first_; }
    int64_t framesRecorded() const { return recorded_.load(); }
    int64_t sendBase() const { return sendBase_.load(); }

private:
    static int onProcess(jack_nframes_t n, void* self);
    static void onTimebase(jack_transport_state_t, jack_nframes_t n, jack_position_t* pos, int newPos, void* self);

    jack_client_t* client_ = nullptr;
    std::string name_;
    std::vector<jack_port_t*> ins_;
    jack_port_t* midiInPort_ = nullptr;
    jack_port_t* midiOutPort_ = nullptr;
    jack_port_t* audioOutPort_ = nullptr;
    std::vector<float> signal_;
    std::vector<std::vector<float>> audio_; // from first_ on
    int64_t maxFrames_ = 0;
    int64_t first_ = -1;
    std::atomic<int64_t> recorded_{0};
    std::vector<MidiAt> midiIn_;
    std::vector<MidiToSend> messages_;
    size_t nextMessage_ = 0;
    std::atomic<bool> sendArmed_{false};
    std::atomic<int64_t> sendBase_{-1};
    double bpm_ = 120.0;
    double laterBpm_ = 0.0;
    int64_t changeAt_ = INT64_MAX;
};

// Waits until `done` answers true or `seconds` pass; answers `done()`.
bool waitFor(const std::function<bool()>& done, double seconds);

} // namespace play_test
