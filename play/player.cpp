/*
 * Plays a patch live as a JACK client. The Engine's constructor opens the client, builds the
 * module host with its LivePatch and registers the ports; start() then activates, connects and
 * arms it. From then on JACK calls process(), which fills the inputs, gathers planned and live
 * actions, cuts the block where something happens and runs the module from cut to cut. The
 * module's own requests come back through onRequest() as step reports, which become MIDI notes and
 * the audition voice. Progress reaches Player::status() through atomics, and stop() undoes the
 * setup.
 */
#include "play/player.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <set>
#include <thread>

#include "host/driver.h"
#include "play/jack_library.h"
#include "play/live_audition.h"
#include "play/live_clock.h"
#include "play/live_patch.h"
#include "play/midi_controls.h"
#include "play/step_notes_out.h"
#include "render/render.h"
#include "render/sequencer_pins.h"

namespace modhost::play {

namespace {

constexpr double kResetPulseSeconds = 0.005; // a live Reset pulse, as an event's in a render
constexpr size_t kMaxLiveActions = 512;      // per period; more are dropped and counted
constexpr size_t kMaxReports = 1024;         // step events per period

// What the callback hands over it stores without a lock.
static_assert(std::atomic<int64_t>::is_always_lock_free && std::atomic<int32_t>::is_always_lock_free &&
              std::atomic<bool>::is_always_lock_free);

// A port name for a pin: its name, spaces as underscores.
std::string portNameOf(const std::string& pin) {
    std::string name = pin;
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
}

// The jack_midi_event_write of one period's buffer.
class JackMidiSink final : public MidiSink {
public:
    void* buffer = nullptr;
    decltype(&::jack_midi_event_write) writeEvent = nullptr;
    // JACK wants the events of a buffer in order of their offsets, so callers must write them in
    // that order.
    void write(int32_t offset, uint8_t status, uint8_t data1, uint8_t data2) noexcept override {
        const jack_midi_data_t bytes[3] = {status, data1, data2};
        writeEvent(buffer, static_cast<jack_nframes_t>(offset), bytes, 3);
    }
};

} // namespace

// Observes the host's requests itself, so that step reports land in the same state process() works
// on.
struct Player::Engine final : host::RequestObserver {
    Engine(const host::ModuleLibrary& library, const ResolvedPatch& patch, const PlaySettings& settings,
           CallbackWatch* watch);
    ~Engine();

    void openClient();
    void makeInstance(const host::ModuleLibrary& library);
    void registerPorts();
    void start();
    void stop();

    // JACK's callbacks.
    static int onProcess(jack_nframes_t n, void* self) noexcept;
    static int onBufferSize(jack_nframes_t n, void* self) noexcept;
    static int onSampleRate(jack_nframes_t rate, void* self) noexcept;
    static int onXrun(void* self) noexcept;
    static void onShutdown(void* self) noexcept;
    static void onThreadInit(void* self) noexcept;
    // Answering 1 says the client is ready, so it does not hold the transport back.
    static int onSync(jack_transport_state_t, jack_position_t*, void*) noexcept { return 1; }

    void process(int32_t n) noexcept;
    void silence(int32_t n, int32_t from) noexcept;
    void audition(int32_t n, int64_t start, bool play) noexcept;
    void readMidi(int32_t n, int64_t start) noexcept;
    void liveReset(int32_t offset, int64_t start, int32_t n) noexcept;
    void action(int32_t offset, int kind, int32_t pin, int32_t value) noexcept;
    void onRequest(const host::Request& request) noexcept override;

    const JackLibrary* jack_;
    // Held by reference, unlike the settings, so the patch must outlive the engine.
    const ResolvedPatch& patch_;
    const PlaySettings settings_;
    CallbackWatch* watch_;
    jack_client_t* client_ = nullptr;
    std::unique_ptr<host::Host> host_;
    std::unique_ptr<LivePatch> live_;
    std::unique_ptr<MidiControlMap> controls_;
    std::unique_ptr<TransportClock> transport_;
    std::unique_ptr<MidiClock> midiClock_;
    std::unique_ptr<LiveAudition> audition_;
    StepNotesOut notes_;
    // Inputs fed from JACK ports, and the Clock unless the patch drives it. LivePatch leaves their
    // signals out.
    std::set<std::string> external_;

    struct OutPort {
        jack_port_t* port = nullptr;
        int32_t pin = -1;
        float* jack = nullptr; // this period's buffer
    };
    std::vector<OutPort> outs_;
    // Both are null when the audition is off.
    jack_port_t* auditionPorts_[2] = {nullptr, nullptr};
    struct InPort {
        jack_port_t* port = nullptr;
        int32_t pin = -1;
    };
    std::vector<InPort> ins_;
    jack_port_t* midiIn_ = nullptr;
    jack_port_t* midiOut_ = nullptr;
    JackMidiSink sink_;

    int32_t clockPin_ = -1;
    int32_t resetPin_ = -1;
    int32_t outputPin_ = -1;
    int32_t positionPin_ = -1; // the choice output
    float rate_ = 0.0f;
    int32_t block_ = 0;
    int64_t total_ = INT64_MAX;
    int64_t resetWidth_ = 1;

    // The callback's own state; touched by nothing else while it plays.
    int64_t frames_ = 0;
    // The first planned action not yet delivered; it moves forward as cuts are played.
    size_t nextAction_ = 0;
    float lastClock_ = 0.0f; // the sample before the block, for edges
    float lastReset_ = 0.0f;
    int64_t liveResetUntil_ = -1; // a live Reset pulse is high before this sample
    // False while a live pulse's falling edge has still to be told to the module.
    bool liveFallTold_ = true;
    bool ended_ = false;
    std::vector<int32_t> cuts_;
    // Something to tell the module at `offset` of the present block. `value` is the choice's index
    // for Choice and the pin status for Status; ResetChanges uses neither `pin` nor `value`.
    struct LiveAction {
        enum Kind { ResetChanges, Status, Choice };
        int32_t offset = 0;
        int kind = ResetChanges;
        int32_t pin = -1;
        int32_t value = 0;
    };
    std::array<LiveAction, kMaxLiveActions> actions_{};
    size_t actionCount_ = 0;
    // `clock` is in the host's clock, not an offset in the block; process() converts it.
    struct StepReport {
        int32_t clock = 0;
        float output = 0.0f;
    };
    std::array<StepReport, kMaxReports> reports_{};
    size_t reportCount_ = 0;

    // Handed to the main thread.
    std::atomic<bool> armed_{false};
    std::atomic<bool> finished_{false};
    // Set once the server is gone; stop() then leaves out all JACK calls but the closing of the
    // client.
    std::atomic<bool> lost_{false};
    std::atomic<bool> active_{false};
    // JACK's frame time at the first period played, -1 before it.
    std::atomic<int64_t> startFrame_{-1};
    std::atomic<int64_t> played_{0};
    std::atomic<int32_t> step_{0};
    std::atomic<int32_t> milliBpm_{0}; // the tempo x 1000
    std::atomic<bool> rolling_{false};
    std::atomic<int64_t> xruns_{0};
    std::atomic<int64_t> dropped_{0};
};

Player::Engine::Engine(const host::ModuleLibrary& library, const ResolvedPatch& patch, const PlaySettings& settings,
                       CallbackWatch* watch)
    : jack_(&jackLibrary()), patch_(patch), settings_(settings), watch_(watch), notes_(settings.zeroNote) {
    sink_.writeEvent = jack_->jack_midi_event_write;
    for (const auto& in : settings_.inputs) external_.insert(in.first);
    if (settings_.clock != ClockSource::Patch) external_.insert(sequencer::kClock);
    openClient();
    try {
        makeInstance(library);
        registerPorts();
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the client is
        // closed here. A failure in openClient() leaves no client to close.
        stop();
        throw;
    }
}

// Does nothing after an explicit stop(), which leaves client_ null.
Player::Engine::~Engine() { stop(); }

void Player::Engine::openClient() {
    // JackServerName tells JACK that one more argument follows, the server's name, so the flag and
    // the longer call below go together.
    jack_status_t status{};
    const int options = JackNoStartServer | (settings_.serverName.empty() ? 0 : JackServerName);
    // A communication error with a server that runs (jackd2 answers one now
    // and then while another server of the user starts) is tried again, a
    // few times; a server that is not there is not.
    for (int attempt = 0; attempt < 5 && client_ == nullptr; ++attempt) {
        if (attempt > 0) {
            // Judges the status of the attempt before. Five attempts with 200 ms between them wait
            // 800 ms at most.
            if (!(status & JackServerError) || (status & JackServerFailed)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        client_ =
            settings_.serverName.empty()
                ? jack_->jack_client_open(settings_.clientName.c_str(), static_cast<jack_options_t>(options), &status)
                : jack_->jack_client_open(settings_.clientName.c_str(), static_cast<jack_options_t>(options), &status,
                                          settings_.serverName.c_str());
    }
    if (client_ == nullptr) {
        const std::string server =
            settings_.serverName.empty() ? "the JACK server" : "JACK server '" + settings_.serverName + "'";
        if (status & JackServerFailed)
            throw PlayError("cannot reach " + server + "; is it running? (jackd -d alsa, or qjackctl)");
        throw PlayError("JACK refused the client '" + settings_.clientName + "' (status 0x" + [&] {
            char hex[16];
            std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(status));
            return std::string(hex);
        }() + ")");
    }
    // The server decides the rate and the block size, and everything made in makeInstance() is
    // sized by them.
    rate_ = static_cast<float>(jack_->jack_get_sample_rate(client_));
    block_ = static_cast<int32_t>(jack_->jack_get_buffer_size(client_));
}

// The order matters here: the pins must be known before the observer is set, and the rate, length
// and external inputs before LivePatch plans by them.
void Player::Engine::makeInstance(const host::ModuleLibrary& library) {
    host::HostOptions options;
    options.blockSize = block_;
    options.sampleRate = rate_;
    options.traceCapacity = 16;
    host_ = std::make_unique<host::Host>(library, options);
    host::Host& h = *host_;
    h.trace().setEnabled(false);
    // A port's samples are copied straight into the pin's buffer as floats, which a pin of another
    // datatype could not take.
    for (const auto& in : settings_.inputs) {
        const int32_t pin = h.pinIndex(in.first, PinDirection::In);
        if (h.pin(pin).datatype != toInt(PinDatatype::Audio))
            throw PlayError("--in: '" + in.first + "' is not an audio input; a JACK port can feed only those");
    }
    clockPin_ = h.pinIndex(sequencer::kClock, PinDirection::In);
    resetPin_ = h.pinIndex(sequencer::kReset, PinDirection::In);
    outputPin_ = h.pinIndex(sequencer::kOutput, PinDirection::Out);
    // Searched by datatype as well as by name and direction. If the module has no such output,
    // positionPin_ stays -1.
    for (const host::PinInfo& p : h.pins())
        if (p.name == sequencer::kPosition && p.direction == toInt(PinDirection::Out) &&
            p.datatype == toInt(PinDatatype::Choice))
            positionPin_ = p.index;
    // Zero or less leaves play without an end. 10 seconds at 48000 Hz make 480000 samples.
    if (settings_.seconds > 0.0) total_ = std::llround(settings_.seconds * static_cast<double>(rate_));
    resetWidth_ = std::max<int64_t>(1, std::llround(kResetPulseSeconds * static_cast<double>(rate_)));
    const double ppq = pulsesPerBeat(patch_.clockDivision);
    transport_ = std::make_unique<TransportClock>(ppq, rate_, patch_.tempo);
    midiClock_ = std::make_unique<MidiClock>(ppq);
    if (settings_.audition) audition_ = std::make_unique<LiveAudition>(rate_, settings_.zeroNote);
    controls_ = std::make_unique<MidiControlMap>(patch_, h.pins());
    // Planning reads the inputs' present levels from the host's buffers, so the host has to exist
    // by now.
    live_ = std::make_unique<LivePatch>(patch_, h, rate_, total_, external_, block_);
    // Room set aside before play, so that filling the list in the callback need not allocate. A
    // block of 256 gives 1026 entries.
    cuts_.reserve(static_cast<size_t>(block_) * 2 + kMaxLiveActions + 2);
    // Set before start(), so that what the module reports while it opens is seen as well.
    h.setObserver(this);
    live_->start(h);
    // LivePatch knows nothing of these inputs, so their Streaming status is sent here, once
    // start() has opened the module.
    for (const auto& in : settings_.inputs)
        h.sendStatus(h.pinIndex(in.first, PinDirection::In), toInt(PinStatus::Streaming));
    milliBpm_.store(static_cast<int32_t>(std::lround(patch_.tempo * 1000.0)));
}

// A failed registration throws, and the constructor's handler closes the client.
void Player::Engine::registerPorts() {
    if (settings_.audition) {
        const char* names[2] = {"audition_L", "audition_R"};
        for (int i = 0; i < 2; ++i) {
            auditionPorts_[i] =
                jack_->jack_port_register(client_, names[i], JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
            if (auditionPorts_[i] == nullptr)
                throw PlayError(std::string("cannot register the JACK port '") + names[i] + "'");
        }
    }
    // An empty list of channels means the full set of channelNames().
    const std::vector<std::string>& names = settings_.channels.empty() ? channelNames() : settings_.channels;
    for (const std::string& name : names) {
        jack_port_t* port =
            jack_->jack_port_register(client_, portNameOf(name).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        if (port == nullptr) throw PlayError("cannot register the JACK port '" + name + "'");
        outs_.push_back({port, host_->pinIndex(name, PinDirection::Out), nullptr});
    }
    for (const auto& in : settings_.inputs) {
        jack_port_t* port = jack_->jack_port_register(client_, ("in_" + portNameOf(in.first)).c_str(),
                                                      JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        if (port == nullptr) throw PlayError("cannot register the JACK port 'in_" + in.first + "'");
        // Kept in the order of settings_.inputs, since start() pairs the two lists by index.
        ins_.push_back({port, host_->pinIndex(in.first, PinDirection::In)});
    }
    midiIn_ = jack_->jack_port_register(client_, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    midiOut_ = jack_->jack_port_register(client_, "steps", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (midiIn_ == nullptr || midiOut_ == nullptr) throw PlayError("cannot register the MIDI ports");
    // JACK takes callbacks only while the client is inactive, so they are set before start()
    // activates it.
    jack_->jack_set_process_callback(client_, &Engine::onProcess, this);
    jack_->jack_set_buffer_size_callback(client_, &Engine::onBufferSize, this);
    jack_->jack_set_sample_rate_callback(client_, &Engine::onSampleRate, this);
    jack_->jack_set_xrun_callback(client_, &Engine::onXrun, this);
    jack_->jack_set_thread_init_callback(client_, &Engine::onThreadInit, this);
    jack_->jack_on_shutdown(client_, &Engine::onShutdown, this);
    // A slow-sync client, always ready: each start and move of the
    // transport then passes through "starting", where the Reset goes.
    if (settings_.clock == ClockSource::Transport) jack_->jack_set_sync_callback(client_, &Engine::onSync, this);
}

// JACK connects ports of active clients only, so activation comes first. The callback already runs
// during the connecting but plays silence.
void Player::Engine::start() {
    if (jack_->jack_activate(client_) != 0) throw PlayError("JACK would not activate the client");
    active_ = true;
    auto connect = [&](const std::string& from, const std::string& to) {
        const int r = jack_->jack_connect(client_, from.c_str(), to.c_str());
        // A connection that already exists is as good as a new one.
        if (r != 0 && r != EEXIST) throw PlayError("cannot connect '" + from + "' to '" + to + "'");
    };
    for (size_t i = 0; i < settings_.inputs.size(); ++i)
        connect(settings_.inputs[i].second, jack_->jack_port_name(ins_[i].port));
    for (const auto& c : settings_.connections) {
        jack_port_t* mine =
            jack_->jack_port_by_name(client_, (settings_.clientName + ":" + portNameOf(c.first)).c_str());
        if (mine == nullptr)
            mine = jack_->jack_port_by_name(
                client_, (std::string(jack_->jack_get_client_name(client_)) + ":" + portNameOf(c.first)).c_str());
        if (mine == nullptr) throw PlayError("--connect: '" + c.first + "' is none of play's ports");
        // jack_connect takes the source first, so the direction of play's own port decides the
        // order.
        if (jack_->jack_port_flags(mine) & JackPortIsOutput) connect(jack_->jack_port_name(mine), c.second);
        else connect(c.second, jack_->jack_port_name(mine));
    }
    if (settings_.connections.empty() && settings_.defaultConnections) {
        std::vector<jack_port_t*> ours;
        for (jack_port_t* p : auditionPorts_)
            if (p != nullptr) ours.push_back(p);
        for (const OutPort& p : outs_) ours.push_back(p.port);
        const char** speakers =
            jack_->jack_get_ports(client_, "^system:playback_", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput);
        // Pairs the ports in order until either list runs out. With the audition on and two
        // playback ports, the audition pair takes both and the channels stay unconnected.
        for (size_t i = 0; speakers != nullptr && speakers[i] != nullptr && i < ours.size(); ++i)
            connect(jack_->jack_port_name(ours[i]), speakers[i]);
        if (speakers != nullptr) jack_->jack_free(speakers);
    }
    // Last on purpose: the first sample is played once the connections stand. The release pairs
    // with the acquire in process().
    armed_.store(true, std::memory_order_release);
}

void Player::Engine::stop() {
    if (client_ == nullptr) return;
    // Deactivating comes first, so that the callback no longer runs while ports and host are taken
    // down.
    if (active_ && !lost_) jack_->jack_deactivate(client_);
    active_ = false;
    if (!lost_) {
        for (const OutPort& p : outs_) jack_->jack_port_unregister(client_, p.port);
        for (jack_port_t* p : auditionPorts_)
            if (p != nullptr) jack_->jack_port_unregister(client_, p);
        for (const InPort& p : ins_) jack_->jack_port_unregister(client_, p.port);
        if (midiIn_ != nullptr) jack_->jack_port_unregister(client_, midiIn_);
        if (midiOut_ != nullptr) jack_->jack_port_unregister(client_, midiOut_);
    }
    jack_->jack_client_close(client_);
    // Marks the engine as stopped; a second call returns at once.
    client_ = nullptr;
    // The host is missing if the constructor failed early. The observer is removed before close(),
    // so the module's last requests do not reach the engine.
    if (host_) {
        host_->setObserver(nullptr);
        host_->close();
    }
}

// Returning 0 keeps the client in JACK's graph. The watch, if there is one, brackets the whole
// period.
int Player::Engine::onProcess(jack_nframes_t n, void* self) noexcept {
    auto* e = static_cast<Engine*>(self);
    if (e->watch_ != nullptr) e->watch_->enter();
    e->process(static_cast<int32_t>(n));
    if (e->watch_ != nullptr) e->watch_->leave();
    return 0;
}

// block_ is set last: if making room fails it keeps the old size, and process() then gives silence
// for periods of the new one.
int Player::Engine::onBufferSize(jack_nframes_t n, void* self) noexcept {
    auto* e = static_cast<Engine*>(self);
    const int32_t size = static_cast<int32_t>(n);
    if (size == e->block_) return 0;
    try {
        e->host_->setBlockSize(size);
        e->live_->reserve(size);
        e->cuts_.reserve(static_cast<size_t>(size) * 2 + kMaxLiveActions + 2);
        e->block_ = size;
    } catch (...) {
        return 1;
    }
    return 0;
}

int Player::Engine::onSampleRate(jack_nframes_t rate, void* self) noexcept {
    auto* e = static_cast<Engine*>(self);
    const float r = static_cast<float>(rate);
    if (r == e->rate_ || !e->host_) return 0;
    try {
        e->host_->setSampleRate(r);
        // The plan counts in samples, so it is made anew for the rate: an event at 1 s moves from
        // sample 44100 to 48000 when the rate changes from 44100 Hz to 48000 Hz.
        e->live_ = std::make_unique<LivePatch>(e->patch_, *e->host_, r, e->total_, e->external_, e->block_);
        e->transport_->setSampleRate(r);
        if (e->audition_) e->audition_->setSampleRate(r);
        e->resetWidth_ = std::max<int64_t>(1, std::llround(kResetPulseSeconds * static_cast<double>(r)));
        e->rate_ = r;
        // Finds the place in the new plan: actions before the present sample are passed over, not
        // delivered.
        e->nextAction_ = 0;
        while (e->nextAction_ < e->live_->actions().size() && e->live_->actions()[e->nextAction_].sample < e->frames_)
            ++e->nextAction_;
    } catch (...) {
        return 1;
    }
    return 0;
}

// A plain count that orders nothing else, so relaxed is enough.
int Player::Engine::onXrun(void* self) noexcept {
    static_cast<Engine*>(self)->xruns_.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

// Sets the flag and no more; the main thread learns of it through serverLost().
void Player::Engine::onShutdown(void* self) noexcept { static_cast<Engine*>(self)->lost_.store(true); }

void Player::Engine::onThreadInit(void* self) noexcept {
    auto* e = static_cast<Engine*>(self);
    if (e->watch_ != nullptr) e->watch_->threadStarts();
}

// Clears from sample `from` up to `n`, where `n` is the end and not a count.
void Player::Engine::silence(int32_t n, int32_t from) noexcept {
    for (OutPort& p : outs_)
        if (p.jack != nullptr) std::fill(p.jack + from, p.jack + n, 0.0f);
}

// The audition pair for this period; silent when `play` is false.
void Player::Engine::audition(int32_t n, int64_t start, bool play) noexcept {
    // Ports and voice both hang on settings_.audition, so a port here means audition_ exists too.
    if (auditionPorts_[0] == nullptr) return;
    float* left = static_cast<float*>(jack_->jack_port_get_buffer(auditionPorts_[0], static_cast<jack_nframes_t>(n)));
    float* right = static_cast<float*>(jack_->jack_port_get_buffer(auditionPorts_[1], static_cast<jack_nframes_t>(n)));
    if (play) audition_->fill(start, n, left);
    else std::fill(left, left + n, 0.0f);
    // The voice is mono; the right channel is a copy of the left.
    std::memcpy(right, left, sizeof(float) * static_cast<size_t>(n));
}

// Entries are not sorted by offset. At one offset they are carried out in the order they were
// added.
void Player::Engine::action(int32_t offset, int kind, int32_t pin, int32_t value) noexcept {
    if (actionCount_ == actions_.size()) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    actions_[actionCount_++] = {offset, kind, pin, value};
}

// A Reset pulse from the MIDI input, the transport or MIDI clock, from
// `offset` on: high for 5 ms, and the module told of each edge.
void Player::Engine::liveReset(int32_t offset, int64_t start, int32_t n) noexcept {
    const int64_t at = start + offset;
    // A pulse that arrives while one is high just lengthens it, with no edge to tell. With a width
    // of 240, pulses at 100 and 200 give one from 100 to 440.
    if (at < liveResetUntil_) {
        liveResetUntil_ = std::max(liveResetUntil_, at + resetWidth_);
    } else {
        // An earlier pulse ended in this block and its fall is not told yet. It goes in before the
        // new rise, as the line below moves the end that marks it.
        if (!liveFallTold_ && liveResetUntil_ >= start)
            action(static_cast<int32_t>(liveResetUntil_ - start), LiveAction::ResetChanges, resetPin_, 0);
        action(offset, LiveAction::ResetChanges, resetPin_, 0);
        liveResetUntil_ = at + resetWidth_;
    }
    liveFallTold_ = false;
    float* reset = host_->buffer(resetPin_);
    // Writes up to the end of the block at most. process() raises the rest of the pulse at the
    // start of the following blocks.
    const int64_t until = std::min<int64_t>(liveResetUntil_ - start, n);
    for (int64_t i = offset; i < until; ++i) reset[i] = 1.0f;
}

// Must run after the inputs are filled, since it writes into the Reset buffer and, with MIDI as
// the clock source, the Clock buffer.
void Player::Engine::readMidi(int32_t n, int64_t start) noexcept {
    void* in = jack_->jack_port_get_buffer(midiIn_, static_cast<jack_nframes_t>(n));
    const uint32_t count = jack_->jack_midi_get_event_count(in);
    float* clock = settings_.clock == ClockSource::Midi ? host_->buffer(clockPin_) : nullptr;
    // How far the Clock buffer is written. With messages at 40 and 90, samples 0 to 39 hold the
    // level from before, 40 to 89 the level after the first message, and the rest the level after
    // the second.
    int32_t filled = 0;
    for (uint32_t k = 0; k < count; ++k) {
        jack_midi_event_t event;
        if (jack_->jack_midi_event_get(&event, in, k) != 0 || event.size == 0) continue;
        // Keeps the offset inside the block, as it is used to index the buffers.
        const int32_t offset = std::min(static_cast<int32_t>(event.time), n - 1);
        const uint8_t status = event.buffer[0];
        // Statuses from 0xF0 up are system messages without a channel. They go to the MIDI clock,
        // or nowhere if another clock is in use.
        if (status >= 0xF0) {
            if (clock == nullptr) continue;
            // Read before the message is handled, as the message may change the level from its
            // offset on.
            const float level = midiClock_->high() ? 1.0f : 0.0f;
            for (; filled < offset; ++filled) clock[filled] = level;
            const bool wasRunning = midiClock_->running();
            switch (midiClock_->message(event.buffer, event.size, start + offset)) {
            case MidiClock::Change::Reset:
                // A clock that was already running has been told as Streaming, so a restart sends
                // the Reset alone.
                if (!wasRunning) action(offset, LiveAction::Status, clockPin_, toInt(PinStatus::Streaming));
                liveReset(offset, start, n);
                break;
            case MidiClock::Change::Stopped:
                action(offset, LiveAction::Status, clockPin_, toInt(PinStatus::Idle));
                break;
            case MidiClock::Change::Resumed:
                action(offset, LiveAction::Status, clockPin_, toInt(PinStatus::Streaming));
                break;
            case MidiClock::Change::None: break;
            }
            continue;
        }
        const ControlAction a = controls_->onMessage(event.buffer, event.size);
        if (a.kind == ControlAction::Reset) liveReset(offset, start, n);
        else if (a.kind == ControlAction::Choice) action(offset, LiveAction::Choice, a.pin, a.value);
    }
    // Holds the last level to the end of the block; midiClock_ carries it into the next one.
    if (clock != nullptr) {
        const float level = midiClock_->high() ? 1.0f : 0.0f;
        for (; filled < n; ++filled) clock[filled] = level;
        rolling_.store(midiClock_->running(), std::memory_order_relaxed);
        const double t = midiClock_->tempo(rate_);
        // While tempo() gives nothing above zero, the status keeps the tempo it had.
        if (t > 0.0) milliBpm_.store(static_cast<int32_t>(std::lround(t * 1000.0)), std::memory_order_relaxed);
    }
}

// Runs one period on JACK's thread. The order of its stages matters: inputs before cuts, cuts
// before processing, and step reports after the module has run.
void Player::Engine::process(int32_t n) noexcept {
    // JACK may give a port another buffer in each period, so the pointers are fetched anew.
    for (OutPort& p : outs_)
        p.jack = static_cast<float*>(jack_->jack_port_get_buffer(p.port, static_cast<jack_nframes_t>(n)));
    sink_.buffer = jack_->jack_port_get_buffer(midiOut_, static_cast<jack_nframes_t>(n));
    // The MIDI buffer has to be cleared in silent periods too, or old events could go out again.
    jack_->jack_midi_clear_buffer(sink_.buffer);
    // The host's buffers are made for block_ samples, so a period of another length is not played.
    // Play time stands still in these periods.
    if (!armed_.load(std::memory_order_acquire) || ended_ || n != block_) {
        silence(n, 0);
        audition(n, 0, false);
        return;
    }
    if (frames_ == 0) startFrame_.store(jack_->jack_last_frame_time(client_), std::memory_order_release);
    if (watch_ != nullptr) watch_->inside();
    host::Host& h = *host_;
    const int64_t start = frames_;
    // The samples that belong to play. With a total of 1000 and periods of 256, the fourth starts
    // at 768 and uses 232.
    const int32_t used = static_cast<int32_t>(std::min<int64_t>(n, total_ - start));
    actionCount_ = 0;
    // Drops reports made before this block, such as those from the module's opening.
    reportCount_ = 0;

    // 1. the inputs for the whole block: the patch's signals, the ports,
    // then the Clock and the live Reset pulses from outside
    for (const LivePatch::Input& in : live_->inputs()) in.signal->fill(start, n, h.buffer(in.pin));
    // After the patch's signals, so a port's samples are what the module reads on that pin.
    for (const InPort& in : ins_) {
        const float* samples =
            static_cast<const float*>(jack_->jack_port_get_buffer(in.port, static_cast<jack_nframes_t>(n)));
        std::memcpy(h.buffer(in.pin), samples, sizeof(float) * static_cast<size_t>(n));
    }
    // Goes on with a pulse begun in an earlier block. It must follow the fill above, which has
    // just overwritten the Reset buffer. A pulse up to sample 300 raises the first 44 samples of a
    // block that starts at 256.
    if (liveResetUntil_ > start) {
        float* reset = h.buffer(resetPin_);
        const int64_t until = std::min<int64_t>(liveResetUntil_ - start, n);
        for (int64_t i = 0; i < until; ++i) reset[i] = 1.0f;
    }
    if (settings_.clock == ClockSource::Transport) {
        jack_position_t pos;
        TransportState state;
        const jack_transport_state_t now = jack_->jack_transport_query(client_, &pos);
        state.rolling = now == JackTransportRolling;
        state.starting = now == JackTransportStarting;
        state.frame = pos.frame;
        state.bbt = (pos.valid & JackPositionBBT) != 0;
        // JACK's bar and beat fields mean something only when the position is flagged as holding
        // them.
        if (state.bbt) {
            state.bar = pos.bar;
            state.beat = pos.beat;
            state.tick = pos.tick;
            state.ticksPerBeat = pos.ticks_per_beat;
            state.beatsPerBar = static_cast<double>(pos.beats_per_bar);
            state.beatType = static_cast<double>(pos.beat_type);
            state.beatsPerMinute = pos.beats_per_minute;
        }
        // The transport is asked once per period, so its changes are told at offset 0.
        const TransportClock::Period p = transport_->fill(state, n, h.buffer(clockPin_));
        if (p.started) action(0, LiveAction::Status, clockPin_, toInt(PinStatus::Streaming));
        if (p.stopped) action(0, LiveAction::Status, clockPin_, toInt(PinStatus::Idle));
        if (p.reset) liveReset(0, start, n);
        rolling_.store(state.rolling, std::memory_order_relaxed);
        milliBpm_.store(static_cast<int32_t>(std::lround(transport_->tempo() * 1000.0)), std::memory_order_relaxed);
    }
    readMidi(n, start);
    // Decided after all live pulses of the block are in, since a later one may have moved the end.
    // An end exactly on the block's border is told at offset 0 of the next block.
    if (!liveFallTold_ && liveResetUntil_ >= start && liveResetUntil_ < start + used) {
        action(static_cast<int32_t>(liveResetUntil_ - start), LiveAction::ResetChanges, resetPin_, 0);
        liveFallTold_ = true;
    }

    // 2. the cuts: the block's first sample, every rising Clock or Reset
    // edge, every action, then the end of what the block covers
    cuts_.clear();
    // Sample 0 is a cut even when nothing happens, so that the whole block is played.
    cuts_.push_back(0);
    // Each buffer is compared with the last sample of the block before, so a level held high
    // across the border is not taken for a new edge.
    for (const auto& edges :
         {std::make_pair(h.buffer(clockPin_), &lastClock_), std::make_pair(h.buffer(resetPin_), &lastReset_)}) {
        const float* s = edges.first;
        float before = *edges.second;
        for (int32_t i = 0; i < used; ++i) {
            if (s[i] > 0.0f && !(before > 0.0f)) cuts_.push_back(i);
            before = s[i];
        }
        *edges.second = s[n - 1];
    }
    const std::vector<PatchAction>& planned = live_->actions();
    // The plan is sorted, so the walk can stop at the first action past the block. nextAction_
    // stays put until the action is delivered.
    for (size_t a = nextAction_; a < planned.size() && planned[a].sample < start + used; ++a)
        cuts_.push_back(static_cast<int32_t>(planned[a].sample - start));
    // An action after the end of play gets no cut and so is not carried out.
    for (size_t a = 0; a < actionCount_; ++a)
        if (actions_[a].offset < used) cuts_.push_back(actions_[a].offset);
    std::sort(cuts_.begin(), cuts_.end());
    // Things that happen at one sample share a cut; without this, empty spans would be processed.
    cuts_.erase(std::unique(cuts_.begin(), cuts_.end()), cuts_.end());
    // The earlier cuts all lie below `used`, so the list still rises. Cuts 0, 64 and 200 with 256
    // used give the spans 0-64, 64-200 and 200-256.
    cuts_.push_back(used);

    // 3. at each cut its events, then the samples up to the next, unless
    // the module sleeps; 4. the outputs as they stand then
    for (size_t c = 0; c + 1 < cuts_.size(); ++c) {
        const int32_t from = cuts_[c];
        const int32_t to = cuts_[c + 1];
        // Gives the host the block's first sample and the present one before the module hears of
        // events.
        h.setClocks(static_cast<int32_t>(start), static_cast<int32_t>(start + from));
        // Planned actions come before live ones at the same sample. deliver() may rewrite an input
        // from here on, so it must run before the span is processed.
        for (; nextAction_ < planned.size() && planned[nextAction_].sample == start + from; ++nextAction_)
            live_->deliver(h, planned[nextAction_], start, from);
        for (size_t a = 0; a < actionCount_; ++a) {
            const LiveAction& la = actions_[a];
            // The list is not sorted, so it is searched at each cut for what belongs there.
            if (la.offset != from) continue;
            if (la.kind == LiveAction::Choice) h.change(la.pin, static_cast<int16_t>(la.value));
            else if (la.kind == LiveAction::Status) h.sendStatus(la.pin, la.value);
            else h.sendStatus(resetPin_, toInt(PinStatus::Changed));
        }
        // Asked after the cut's events, so that a module woken by them plays from this very
        // sample.
        if (!h.sleeping()) h.process(from, to - from);
        for (OutPort& p : outs_)
            std::memcpy(p.jack + from, h.buffer(p.pin) + from, sizeof(float) * static_cast<size_t>(to - from));
    }
    // The rest of the period, after the end of play.
    if (used < n) silence(n, used);

    // The step notes, by the rule of steps.mid, and the audition voice.
    for (size_t r = 0; r < reportCount_; ++r) {
        // From the host's clock to a place in the block: a clock of 48100 in a block starting at
        // 48000 is offset 100.
        const int32_t offset = static_cast<int32_t>(reports_[r].clock - static_cast<int32_t>(start));
        notes_.step(sink_, offset, reports_[r].output);
        if (audition_) audition_->step(start + offset, reports_[r].output);
    }
    notes_.endPeriod(sink_);
    // Follows the reports, so that steps of this block are heard in it.
    audition(n, start, true);
    frames_ += used;
    if (frames_ >= total_) {
        // When the last block is full, `used` equals `n`, one past the final offset MIDI events
        // may have, hence the limit.
        notes_.stop(sink_, std::min(used, n - 1));
        // Later periods take the silent branch at the top. finished_ tells the main thread, which
        // has yet to call stop().
        ended_ = true;
        finished_.store(true, std::memory_order_release);
    }
    played_.store(frames_, std::memory_order_relaxed);
}

// Called while the module runs, and thus within process() during play, so it just stores values
// and does not wait.
void Player::Engine::onRequest(const host::Request& request) noexcept {
    if (!request.is(HostRequest::SetPinStatus)) return;
    if (request.index == positionPin_) {
        // Choices count from 0, the step in the status from 1.
        step_.store(host_->choice(positionPin_) + 1, std::memory_order_relaxed);
    } else if (request.index == outputPin_) {
        if (reportCount_ == reports_.size()) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        const int32_t clock = static_cast<int32_t>(request.ptr);
        // Finds the report's sample in the output buffer. A clock outside the block is held to its
        // first or last sample, so the read stays inside.
        const int32_t at = std::clamp(clock - host_->bufferStartClock(), 0, std::max(0, host_->blockSize() - 1));
        reports_[reportCount_++] = {clock, host_->buffer(outputPin_)[at]};
    }
}

Player::Player(const host::ModuleLibrary& library, const ResolvedPatch& patch, const PlaySettings& settings,
               CallbackWatch* watch)
    : engine_(std::make_unique<Engine>(library, patch, settings, watch)) {}

// Defaulted here, where Engine is a complete type and can be deleted.
Player::~Player() = default;

void Player::start() { engine_->start(); }
void Player::stop() { engine_->stop(); }

// Reads the atomics one by one while the callback goes on, so the values may come from
// neighbouring periods.
PlayStatus Player::status() const {
    PlayStatus s;
    const Engine& e = *engine_;
    s.frames = e.played_.load(std::memory_order_relaxed);
    s.step = e.step_.load(std::memory_order_relaxed);
    s.tempo = e.milliBpm_.load(std::memory_order_relaxed) / 1000.0;
    // With the patch's own Clock nothing sets rolling_, so play counts as rolling once a period
    // has been played.
    s.rolling = e.settings_.clock == ClockSource::Patch ? s.frames > 0 : e.rolling_.load(std::memory_order_relaxed);
    s.xruns = e.xruns_.load(std::memory_order_relaxed);
    s.droppedEvents = e.dropped_.load(std::memory_order_relaxed);
    // JACK is asked only while there is a client and its server has not gone.
    if (e.client_ != nullptr && !e.lost_) s.load = e.jack_->jack_cpu_load(e.client_);
    return s;
}

// The acquire pairs with the release in process(): a caller that sees true also sees what the last
// period wrote before it.
bool Player::finished() const { return engine_->finished_.load(std::memory_order_acquire); }
bool Player::serverLost() const { return engine_->lost_.load(); }
// Gives -1 until the first armed period has begun.
int64_t Player::startFrame() const { return engine_->startFrame_.load(std::memory_order_acquire); }
float Player::sampleRate() const { return engine_->rate_; }
int32_t Player::blockSize() const { return engine_->block_; }

// Full JACK names, client included, in a fixed order: audition pair, channels, inputs, then MIDI
// in and out.
std::vector<std::string> Player::portNames() const {
    std::vector<std::string> names;
    const Engine& e = *engine_;
    for (jack_port_t* p : e.auditionPorts_)
        if (p != nullptr) names.push_back(e.jack_->jack_port_name(p));
    for (const auto& p : e.outs_) names.push_back(e.jack_->jack_port_name(p.port));
    for (const auto& p : e.ins_) names.push_back(e.jack_->jack_port_name(p.port));
    if (e.midiIn_ != nullptr) names.push_back(e.jack_->jack_port_name(e.midiIn_));
    if (e.midiOut_ != nullptr) names.push_back(e.jack_->jack_port_name(e.midiOut_));
    return names;
}

} // namespace modhost::play
