/*
 * Runs a private jackd for each test server and a JACK client that records and sends against it on
 * one frame count. A server counts as running once a throwaway client has opened on it. The client
 * is configured first (messages, signal, timebase) and then activated; from there JACK calls
 * onProcess each period, which stamps incoming MIDI, stores audio and plays out what was set.
 * sendFrom raises an atomic flag, and the next period fixes the frame from which both the messages
 * and the signal are counted.
 */
#include "jack_rig.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace play_test {

bool waitFor(const std::function<bool()>& done, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        // One last call after the deadline lets a condition that came true during the final sleep
        // still count. So `done` runs at least once, even with `seconds` at 0.
        if (std::chrono::steady_clock::now() > end) return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

namespace {

// JACK's registry of servers (/dev/shm/jack-shm-registry) holds eight, and
// jackd takes back the slot of a dead server only for a server of the same
// name: a test server that died without stopping (a test killed on a
// timeout) would keep its slot for good. Before a test starts a server, the
// slots of test servers whose process is gone are emptied. The layout is
// jackd2's (a 24-byte header that starts with "JACK", then eight slots of a
// pid and a name, 264 bytes each); anything else is left alone.
void reclaimDeadTestServers() {
    const int fd = ::open("/dev/shm/jack-shm-registry", O_RDWR);
    if (fd < 0) return;
    struct stat st {};
    constexpr size_t kHeader = 24, kSlot = 264, kSlots = 8;
    // Touching mapped pages past the end of a file raises SIGBUS, so a file shorter than 24 + 8 *
    // 264 = 2136 bytes is not mapped.
    if (fstat(fd, &st) != 0 || static_cast<size_t>(st.st_size) < kHeader + kSlots * kSlot) {
        ::close(fd);
        return;
    }
    // MAP_SHARED carries the emptied slots back into the registry itself; the mapping stays valid
    // after the descriptor is closed.
    void* map = mmap(nullptr, kHeader + kSlots * kSlot, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) return;
    auto* bytes = static_cast<unsigned char*>(map);
    uint32_t magic = 0;
    std::memcpy(&magic, bytes, sizeof magic);
    if (magic == 0x4a41434bu) {
        for (size_t i = 0; i < kSlots; ++i) {
            unsigned char* slot = bytes + kHeader + i * kSlot;
            int32_t pid = 0;
            std::memcpy(&pid, slot, sizeof pid);
            const std::string name(reinterpret_cast<const char*>(slot + 4),
                                   strnlen(reinterpret_cast<const char*>(slot + 4), kSlot - 4));
            // Signal 0 delivers nothing and only asks whether the process exists. ESRCH alone
            // means it is gone: EPERM would mean a live process of another user, whose slot must
            // stay. A pid of 0 or below would address process groups, hence the first test.
            if (pid > 0 && name.find(":pelorin-test-") != std::string::npos && ::kill(pid, 0) != 0 && errno == ESRCH)
                std::memset(slot, 0, kSlot);
        }
    }
    munmap(map, kHeader + kSlots * kSlot);
}

} // namespace

DummyServer::DummyServer(int rate, int period) {
    reclaimDeadTestServers();
    static std::atomic<int> counter{0};
    // The pid separates test processes running at once, the counter separates servers within one
    // process. The marker in the name is what reclaimDeadTestServers looks for, so the two must
    // change together.
    name_ = "pelorin-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    const std::string r = std::to_string(rate);
    const std::string p = std::to_string(period);
    pid_ = fork();
    if (pid_ == 0) {
        // A test that dies takes its server with it.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        execlp("jackd", "jackd", "-n", name_.c_str(), "-d", "dummy", "-r", r.c_str(), "-p", p.c_str(),
               static_cast<char*>(nullptr));
        // Reached only when jackd could not be executed. _exit skips the exit handlers and stdio
        // buffers copied from the test process; the parent then finds no server, and running()
        // stays false after the wait.
        _exit(127);
    }
    if (pid_ < 0) throw std::runtime_error("cannot start jackd");
    // Up once a client can open.
    ready_ = waitFor(
        [&] {
            jack_status_t status{};
            // JackNoStartServer keeps the probe from launching a server by itself, which would
            // make the wait succeed without the one forked here.
            jack_client_t* c = jack_client_open(
                "probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName), &status, name_.c_str());
            if (c == nullptr) return false;
            jack_client_close(c);
            return true;
        },
        10.0);
}

DummyServer::~DummyServer() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
}

void DummyServer::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    // Marks the child as reaped, so that the destructor or a second stop() does not signal a pid
    // the system may have given to another process.
    pid_ = -1;
}

Recorder::Recorder(const std::string& server, int audioInputs, int64_t maxFrames, const std::string& name)
    : maxFrames_(maxFrames) {
    jack_status_t status{};
    // Tried again on a communication error, as play does.
    for (int attempt = 0; attempt < 5 && client_ == nullptr; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        client_ = jack_client_open(name.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackServerName),
                                   &status, server.c_str());
    }
    if (client_ == nullptr) throw std::runtime_error("the recorder cannot reach the server");
    // JACK may alter a client name that is already taken, so port names are built from the name it
    // actually gave.
    name_ = jack_get_client_name(client_);
    for (int i = 0; i < audioInputs; ++i) {
        ins_.push_back(jack_port_register(client_, ("in_" + std::to_string(i + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                          JackPortIsInput, 0));
        audio_.emplace_back(static_cast<size_t>(maxFrames), 0.0f);
    }
    midiInPort_ = jack_port_register(client_, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    midiOutPort_ = jack_port_register(client_, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    audioOutPort_ = jack_port_register(client_, "out_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    // onProcess appends only while there is room in this reservation, so the vector never
    // reallocates and its elements stay where they are; messages beyond it are dropped.
    midiIn_.reserve(1 << 16);
    jack_set_process_callback(client_, &Recorder::onProcess, this);
}

Recorder::~Recorder() {
    deactivate();
    jack_client_close(client_);
}

std::string Recorder::port(int i) const { return name_ + ":in_" + std::to_string(i); }

void Recorder::sendFrom() { sendArmed_.store(true); }

// The fields are set before the callback is registered because onTimebase reads them. The 0 takes
// the master role even if another client holds it.
void Recorder::beMaster(double bpm, double laterBpm, int64_t changeAt) {
    bpm_ = bpm;
    laterBpm_ = laterBpm;
    changeAt_ = changeAt;
    jack_set_timebase_callback(client_, 0, &Recorder::onTimebase, this);
}

void Recorder::activate() { jack_activate(client_); }

void Recorder::deactivate() {
    if (client_ != nullptr) jack_deactivate(client_);
}

std::vector<float> Recorder::samples(int i, int64_t from, int64_t n) const {
    const int64_t at = from - first_;
    // With first_ 1024, `from` 1536 and n 256, `at` is 512 and at least 768 frames must be
    // recorded.
    if (first_ < 0 || at < 0 || at + n > recorded_.load()) return {};
    const std::vector<float>& a = audio_[static_cast<size_t>(i - 1)];
    const auto begin = a.begin() + static_cast<std::ptrdiff_t>(at);
    return std::vector<float>(begin, begin + static_cast<std::ptrdiff_t>(n));
}

int Recorder::onProcess(jack_nframes_t n, void* self) {
    auto* r = static_cast<Recorder*>(self);
    const int64_t frame = jack_last_frame_time(r->client_);
    if (r->first_ < 0) r->first_ = frame;
    const int64_t at = frame - r->first_;
    // Only whole periods are stored: with room for 1000 frames and periods of 256, recording ends
    // at 768. A jump in JACK's frame time leaves zeros in the gap, which still count as recorded.
    if (at + n <= r->maxFrames_) {
        for (size_t i = 0; i < r->ins_.size(); ++i) {
            const float* in = static_cast<const float*>(jack_port_get_buffer(r->ins_[i], n));
            std::copy(in, in + n, r->audio_[i].begin() + static_cast<std::ptrdiff_t>(at));
        }
        // Published after the copy, so the count never covers frames not yet written.
        r->recorded_.store(at + n);
    }
    void* midi = jack_port_get_buffer(r->midiInPort_, n);
    for (uint32_t k = 0; k < jack_midi_get_event_count(midi); ++k) {
        jack_midi_event_t e;
        if (jack_midi_event_get(&e, midi, k) != 0) continue;
        if (r->midiIn_.size() < r->midiIn_.capacity())
            r->midiIn_.push_back({frame + e.time, std::vector<uint8_t>(e.buffer, e.buffer + e.size)});
    }
    // Latched once per recorder; later calls of sendFrom() do not move the base.
    if (r->sendArmed_.load() && r->sendBase_.load() < 0) r->sendBase_.store(frame);
    float* audio = static_cast<float*>(jack_port_get_buffer(r->audioOutPort_, n));
    const int64_t base = r->sendBase_.load();
    for (jack_nframes_t i = 0; i < n; ++i) {
        const int64_t s = base < 0 ? -1 : frame + i - base;
        audio[i] = s >= 0 && s < static_cast<int64_t>(r->signal_.size()) ? r->signal_[static_cast<size_t>(s)] : 0.0f;
    }
    void* out = jack_port_get_buffer(r->midiOutPort_, n);
    jack_midi_clear_buffer(out);
    if (base >= 0) {
        // Stops at the first message not yet due, hence the need for frame order. With base 10240
        // and periods of 256, a message at 300 waits through the first period and goes out in the
        // second at offset 10540 - 10496 = 44. One whose frame has already passed goes out at
        // offset 0.
        while (r->nextMessage_ < r->messages_.size() &&
               base + r->messages_[r->nextMessage_].frame < frame + static_cast<int64_t>(n)) {
            const MidiToSend& m = r->messages_[r->nextMessage_++];
            const int64_t offset = std::max<int64_t>(0, base + m.frame - frame);
            jack_midi_event_write(out, static_cast<jack_nframes_t>(offset), m.bytes.data(), m.bytes.size());
        }
    }
    return 0;
}

void Recorder::onTimebase(jack_transport_state_t, jack_nframes_t, jack_position_t* pos, int, void* self) {
    auto* r = static_cast<Recorder*>(self);
    // Beats from frame 0 at the first tempo, and at the second from the change on.
    const double rate = pos->frame_rate;
    const double frame = pos->frame;
    double beats = 0.0;
    double bpm = r->bpm_;
    if (r->laterBpm_ > 0.0 && frame >= static_cast<double>(r->changeAt_)) {
        // Beats up to the change are counted at the first tempo and only the rest at the second.
        // For 120 then 180 BPM from frame 96000 at 48000 Hz, frame 108000 gives 4 + 0.75 = 4.75
        // beats: bar 2, beat 1, tick 750000.
        beats = static_cast<double>(r->changeAt_) / rate * r->bpm_ / 60.0 +
                (frame - static_cast<double>(r->changeAt_)) / rate * r->laterBpm_ / 60.0;
        bpm = r->laterBpm_;
    } else {
        beats = frame / rate * bpm / 60.0;
    }
    constexpr double kTicks = 1e6;
    pos->valid = JackPositionBBT;
    pos->beats_per_bar = 4.0f;
    pos->beat_type = 4.0f;
    pos->ticks_per_beat = kTicks;
    pos->beats_per_minute = bpm;
    const double whole = std::floor(beats);
    pos->bar = static_cast<int32_t>(whole / 4.0) + 1;
    pos->beat = static_cast<int32_t>(std::fmod(whole, 4.0)) + 1;
    pos->tick = static_cast<int32_t>(std::floor((beats - whole) * kTicks));
    pos->bar_start_tick = 0.0;
}

} // namespace play_test
