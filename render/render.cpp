#include "render/render.h"
#include "render/sequencer_pins.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

#include "host/counter_trap.h"
#include "host/driver.h"
#include "render/inputs/input_signal.h"
#include "render/inputs/level_signals.h"
#include "render/inputs/pulse_signals.h"
#include "render/inputs/wav_input.h"

namespace modhost {

namespace {

// A Reset pulse lasts 5 ms, at least one sample.
constexpr double kResetPulseSeconds = 0.005;

// What the host does at one sample clock before it processes from there.
struct Action {
    enum Kind { Stops, ResetChanges, Set } kind;
    const ResolvedEvent* event = nullptr; // Set
    int32_t pin = -1;                     // Stops: the input that is still from here on
};

// What drives one input other than a constant level.
struct Drive {
    std::unique_ptr<InputSignal> signal;
    bool streams = false;        // Streaming from Open on
    int64_t stopsAt = INT64_MAX; // still from this sample on
    std::vector<Gate> gates;     // a gate list, in samples
    size_t edges = 0;            // how many times it rises, about
};

// An input's signal that cannot be built, or (a sound file) read on, as a
// patch error that names the key of the form's field.
PatchError inputFailed(const ResolvedPatch& patch, const std::string& pin, const InputError& e) {
    return keyError(patch, "levels." + pin + "." + e.field(), e.what());
}

// The signal of a form other than a level or the generated Clock, for a
// render that fills `frames` samples.
Drive driveOf(const ResolvedPatch& patch, const ResolvedSetting& s, double rate, int64_t frames) {
    try {
        Drive d;
        switch (s.form.kind) {
        case InputForm::Gates:
            d.gates = gatesInSamples(s.form.points, rate);
            d.stopsAt = 0;
            for (const Gate& g : d.gates) d.stopsAt = std::max(d.stopsAt, g.fall);
            d.edges = d.gates.size();
            d.signal = std::make_unique<GateTrain>(GateTrain::fromList(d.gates, kGateHigh));
            d.streams = true;
            break;
        case InputForm::File: {
            // Read as far as the render fills: a longer file counts as that
            // long, and no Stops falls inside the render for it.
            auto file =
                std::make_unique<WavInput>(patchRelativePath(patch.source, s.form.file), s.form.channel, rate, frames);
            d.stopsAt = file->frames(); // it holds its last sample from there
            d.edges = file->risingEdgeCount();
            d.signal = std::move(file);
            d.streams = true;
            break;
        }
        case InputForm::Ramp:
            d.signal = std::make_unique<Ramp>(s.form.points, rate);
            d.stopsAt = std::llround(s.form.points.back().first * rate);
            d.streams = true;
            break;
        case InputForm::Lfo:
            d.signal = lfoOf(s.form.shape, s.form.hz, s.form.min, s.form.max, rate);
            d.streams = true;
            break;
        case InputForm::Level:
        case InputForm::Clock: break;
        }
        return d;
    } catch (const InputError& e) {
        throw inputFailed(patch, s.pin, e);
    }
}

// Records every SetPinStatus with the value the reported pin holds at that
// moment: the sample at the reported clock in its block, or its choice.
class ReportCollector final : public host::RequestObserver {
public:
    explicit ReportCollector(host::Host& host) : host_(host) {}

    void onRequest(const host::Request& request) noexcept override {
        if (!request.is(HostRequest::SetPinStatus)) return;
        Report r;
        r.clock = static_cast<int32_t>(request.ptr);
        r.pin = request.index;
        if (request.index >= 0 && request.index < static_cast<int32_t>(host_.pins().size())) {
            const host::PinInfo& p = host_.pin(request.index);
            r.name = p.name;
            if (p.datatype == toInt(PinDatatype::Choice) && p.variable != nullptr) {
                r.choice = true;
                const int16_t v = host_.choice(request.index);
                r.value = v;
                if (v >= 0 && static_cast<size_t>(v) < p.labels.size()) r.label = p.labels[v];
            } else if (const float* block = host_.buffer(request.index)) {
                const int32_t at =
                    std::clamp(r.clock - host_.bufferStartClock(), 0, std::max(0, host_.blockSize() - 1));
                r.value = block[at];
            }
        }
        reports_.push_back(std::move(r));
    }

    // The reports since the last call, in order; the room stays.
    std::vector<Report>& pending() { return reports_; }

private:
    host::Host& host_;
    std::vector<Report> reports_;
};

// Room for the reports between two hand-overs, made before the first process call.
constexpr size_t kPendingReports = 4096;
// The trace's room with a listener, which takes the reports instead.
constexpr size_t kListenedTrace = 4096;

// One render of a patch, in the stages render.h describes: the inputs'
// signals, the module made and the patch checked against it, the timeline of
// what the host does at which sample clock, the starting state, then the
// blocks, and what the render leaves to report.
class Rendering {
public:
    // Checks the length and the tempo, and builds the signals of the patch's
    // inputs before anything runs, so that a missing file or a ramp that goes
    // backwards stops the render here.
    Rendering(const ResolvedPatch& patch, const RenderSettings& settings, RenderListener* listener);
    ~Rendering();
    Rendering(const Rendering&) = delete;
    Rendering& operator=(const Rendering&) = delete;

    RenderResult run(const host::ModuleLibrary& library, const FrameSink& frames, const ProgressSink& progress);

private:
    using Drives = std::map<std::string, Drive>; // by pin name

    void buildSignals();
    void makeHost(const host::ModuleLibrary& library);
    void planTimeline();
    void planResets();
    void startPatch();
    void playBlock(int64_t start, int32_t used);
    void cutBlock(int64_t start, int32_t used);
    void playCut(int64_t start, int32_t from, int32_t to);
    void deliver(const Action& a, int64_t start, int32_t offset);
    void finish();
    void handOn();
    void slept(int64_t from, int64_t to);
    ConstantLevel& levelOf(int32_t pin);
    void levelEveryUndrivenInput();

    const ResolvedPatch& patch_;
    const RenderSettings& settings_;
    RenderListener* const listener_;
    bool started_ = false; // the listener was told
    const double rate_;
    const int64_t total_;
    Drives drives_;
    double edges_ = 2.0; // Clock and Reset edges, roughly, for the trace's room

    host::TimeStampCounter counter_;
    std::unique_ptr<host::Host> host_;
    std::unique_ptr<ReportCollector> collector_;
    RenderResult result_;
    int32_t clockPin_ = -1;
    int32_t resetPin_ = -1;
    std::multimap<int64_t, Action> actions_;

    // Every audio input the host fills with a constant level, by pin: those
    // the patch gives volts and every other input no signal drives, at the
    // level the host gave it before Open. Each is filled again every block,
    // so a level an event sets holds from its sample on, in every block.
    std::map<int32_t, std::unique_ptr<ConstantLevel>> levels_;
    std::vector<std::pair<int32_t, InputSignal*>> signals_; // every input the host fills, by pin
    InputSignal* clock_ = nullptr;
    InputSignal* reset_ = nullptr;

    int32_t block_ = 0;
    std::vector<float> interleaved_; // the frames of one block
    std::vector<int32_t> cuts_;
    std::vector<int32_t> rises_;
    int64_t sleepingSince_ = -1; // the first sample skipped, while asleep
    bool clockFromFile_ = false;
    float lastClock_ = 0.0f; // the Clock's sample before the block, 0 V before sample 0
};

// 1 V, as a sample.
constexpr float kOneVolt = 0.1f;

// The seed the settings give, else the patch's, else one drawn now.
uint32_t seedOf(const ResolvedPatch& patch, const RenderSettings& settings) {
    if (settings.seed) return *settings.seed;
    if (patch.seed) return *patch.seed;
    return std::random_device{}();
}

Rendering::Rendering(const ResolvedPatch& patch, const RenderSettings& settings, RenderListener* listener)
    : patch_(patch), settings_(settings), listener_(listener), rate_(settings.sampleRate), total_(framesOf(settings)),
      counter_(seedOf(patch, settings)) {
    result_.seed = counter_.seed();
    result_.seedDrawn = !settings.seed && !patch.seed;
    result_.counterUnfixed = settings.processorCounter
                                 ? "--processor-counter lets the module read the processor's own counter"
                                 : host::counterTrapRefusal();
    if (total_ <= 0) throw PatchError("the render is shorter than one sample");
    if (total_ > INT32_MAX) throw PatchError("the render is longer than the 32-bit sample clock reaches");
    buildSignals();
}

Rendering::~Rendering() {
    // Closing the instance must not report to a collector that is gone.
    if (host_) host_->setObserver(nullptr);
}

RenderResult Rendering::run(const host::ModuleLibrary& library, const FrameSink& frames, const ProgressSink& progress) {
    makeHost(library);
    planTimeline();
    startPatch();
    block_ = host_->blockSize();
    interleaved_.resize(static_cast<size_t>(block_) * result_.channelPins.size());
    for (int64_t start = 0; start < total_; start += block_) {
        const int32_t used = static_cast<int32_t>(std::min<int64_t>(block_, total_ - start));
        playBlock(start, used);
        frames(interleaved_.data(), used);
        host_->nextBlock();
        if (progress) progress(static_cast<double>(start + used) / static_cast<double>(total_));
    }
    finish();
    return std::move(result_);
}

// The generated Clock, unless the patch drives Clock another way, and every
// input of a form other than a level.
void Rendering::buildSignals() {
    const double period = rate_ * 60.0 / (patch_.tempo * pulsesPerBeat(patch_.clockDivision));
    const ResolvedSetting* clockForm = levelSetting(patch_, sequencer::kClock);
    const bool generated = clockForm == nullptr || clockForm->form.kind == InputForm::Clock;
    if (generated && period < 2.0)
        throw keyError(patch_, "tempo",
                       "the Clock would pulse faster than every second sample at " +
                           std::to_string(static_cast<int>(rate_)) + " Hz; allowed: a slower tempo or clockDivision");
    const int64_t clockStop = patch_.clockStop ? std::llround(*patch_.clockStop * rate_) : INT64_MAX;
    if (generated) {
        ClockSettings c;
        c.periodSamples = period;
        c.stopSample = clockStop;
        if (clockForm != nullptr) {
            c.swing = clockForm->form.swing;
            c.jitterMs = clockForm->form.jitterMs;
            c.seed = clockForm->form.seed;
            c.width = clockForm->form.width;
        }
        drives_[sequencer::kClock] = {
            std::make_unique<GateTrain>(generatedClock(c, rate_)), clockStop > 0, clockStop, {}, 0};
        edges_ += static_cast<double>(total_) / period;
    }
    // The blocks are filled whole, the last one too.
    const int64_t block = std::max(1, settings_.blockSize);
    const int64_t filled = (total_ + block - 1) / block * block;
    for (const ResolvedSetting& s : patch_.levels) {
        if (s.form.kind == InputForm::Level || s.form.kind == InputForm::Clock) continue;
        Drive d = driveOf(patch_, s, rate_, filled);
        if (s.pin == sequencer::kClock && s.form.kind == InputForm::File) {
            clockFromFile_ = true;
            result_.clockFileRises = result_.clockFileRisesTo1V = 0;
        }
        edges_ += static_cast<double>(d.edges);
        drives_[s.pin] = std::move(d);
    }
}

// The instance, with room in the trace for every request a step event can
// make, for every Clock edge and event; the patch checked against its pins.
void Rendering::makeHost(const host::ModuleLibrary& library) {
    host::HostOptions options;
    options.blockSize = settings_.blockSize;
    options.sampleRate = settings_.sampleRate;
    options.traceCapacity = listener_ != nullptr
                                ? kListenedTrace
                                : static_cast<size_t>(std::min(2e6, 16.0 * (edges_ + patch_.events.size()) + 4096.0));
    options.counter = settings_.processorCounter ? nullptr : &counter_;
    host_ = std::make_unique<host::Host>(library, options);
    host::Host& h = *host_;

    result_.frames = total_;
    result_.sampleRate = settings_.sampleRate;
    result_.blockSize = settings_.blockSize;
    for (const std::string& name : channelNames()) result_.outputPins.push_back(h.pinIndex(name, PinDirection::Out));
    for (const std::string& name : settings_.channels.empty() ? channelNames() : settings_.channels)
        result_.channelPins.push_back(h.pinIndex(name, PinDirection::Out));
    clockPin_ = h.pinIndex(sequencer::kClock, PinDirection::In);
    resetPin_ = h.pinIndex(sequencer::kReset, PinDirection::In);
}

// The patch's timeline in samples: the actions.
void Rendering::planTimeline() {
    // The inputs that go still, the Clock first; at one sample the host
    // tells the module of them before the patch's events.
    const auto clock = drives_.find(sequencer::kClock);
    const bool clockStops = clock != drives_.end() && clock->second.stopsAt < total_;
    if (clockStops) actions_.insert({clock->second.stopsAt, {Action::Stops, nullptr, clockPin_}});
    for (const auto& d : drives_)
        if (d.first != sequencer::kClock && d.first != sequencer::kReset && d.second.stopsAt < total_)
            actions_.insert({d.second.stopsAt, {Action::Stops, nullptr, host_->pinIndex(d.first, PinDirection::In)}});
    planResets();
    if (clockStops) result_.clockStops = clock->second.stopsAt;
}

// The patch's events, and the Reset pulses: a pulse for each Reset event and
// the patch's gates. The host tells the module of each of their edges.
void Rendering::planResets() {
    std::vector<Gate> resetPulses;
    const int64_t resetWidth = std::max<int64_t>(1, std::llround(kResetPulseSeconds * rate_));
    for (const ResolvedEvent& e : patch_.events) {
        const int64_t at = eventSample(e.time, rate_, total_);
        if (e.reset) {
            actions_.insert({at, {Action::ResetChanges, nullptr, -1}});
            resetPulses.push_back({at, at + resetWidth});
            if (at + resetWidth < total_) actions_.insert({at + resetWidth, {Action::ResetChanges, nullptr, -1}});
        }
        if (!e.set.empty()) actions_.insert({at, {Action::Set, &e, -1}});
    }
    const ResolvedSetting* resetForm = levelSetting(patch_, sequencer::kReset);
    if (resetForm == nullptr || resetForm->form.kind == InputForm::Gates) {
        for (const Gate& g : resetGates(patch_, rate_)) {
            if (g.rise < total_) actions_.insert({g.rise, {Action::ResetChanges, nullptr, -1}});
            if (g.fall < total_) actions_.insert({g.fall, {Action::ResetChanges, nullptr, -1}});
            resetPulses.push_back(g);
        }
        drives_[sequencer::kReset] = {
            std::make_unique<GateTrain>(GateTrain::fromList(resetPulses, kGateHigh)), false, INT64_MAX, {}, 0};
    }
}

ConstantLevel& Rendering::levelOf(int32_t pin) {
    auto& level = levels_[pin];
    if (!level) level = std::make_unique<ConstantLevel>(0.0f);
    return *level;
}

// Every audio input with a block that no signal drives keeps the level it
// holds now (its default, or 0 V), as a host feeds an input nobody patched.
void Rendering::levelEveryUndrivenInput() {
    host::Host& h = *host_;
    for (const host::PinInfo& p : h.pins()) {
        if (p.direction != toInt(PinDirection::In) || p.datatype != toInt(PinDatatype::Audio)) continue;
        const float* block = h.buffer(p.index);
        if (block == nullptr || drives_.count(p.name) != 0 || levels_.count(p.index) != 0) continue;
        levelOf(p.index).set(block[0]);
    }
}

// The patch's starting state: levels and choices, then Open; then the host
// tells the module what the patch set, and which inputs move.
void Rendering::startPatch() {
    host::Host& h = *host_;
    for (const ResolvedSetting& s : patch_.levels)
        if (s.form.kind == InputForm::Level) levelOf(s.pinIndex).set(sampleOfVolts(s.volts));
    levelEveryUndrivenInput();
    for (const auto& level : levels_) signals_.push_back({level.first, level.second.get()});
    for (const auto& d : drives_) signals_.push_back({h.pinIndex(d.first, PinDirection::In), d.second.signal.get()});
    clock_ = drives_.count(sequencer::kClock) ? drives_[sequencer::kClock].signal.get() : nullptr;
    reset_ = drives_.count(sequencer::kReset) ? drives_[sequencer::kReset].signal.get() : nullptr;
    for (const auto& level : levels_) h.fill(level.first, level.second->level());
    for (const ResolvedSetting& s : patch_.choices) h.setChoice(s.pinIndex, s.choiceIndex);
    collector_ = std::make_unique<ReportCollector>(h);
    collector_->pending().reserve(kPendingReports);
    h.setObserver(collector_.get());
    h.open();
    for (const ResolvedSetting& s : patch_.choices) h.sendStatus(s.pinIndex, toInt(PinStatus::Changed));
    for (const auto& d : drives_)
        if (d.second.streams) h.sendStatus(h.pinIndex(d.first, PinDirection::In), toInt(PinStatus::Streaming));
    for (const host::PinInfo& p : h.pins())
        if (p.direction == toInt(PinDirection::In) && p.datatype == toInt(PinDatatype::Choice) && p.variable) {
            const int16_t v = h.choice(p.index);
            const bool listed = v >= 0 && static_cast<size_t>(v) < p.labels.size();
            result_.choices.push_back({p.name, listed ? p.labels[v] : std::to_string(v)});
        }
}

void Rendering::playBlock(int64_t start, int32_t used) {
    // 1. the generated inputs for this block; a sound file that no longer
    // reads ends the render, naming its key
    for (const auto& signal : signals_) {
        try {
            signal.second->fill(start, block_, host_->buffer(signal.first));
        } catch (const InputError& e) {
            throw inputFailed(patch_, host_->pin(signal.first).name, e);
        }
    }
    // 2. the cuts
    cutBlock(start, used);
    if (clockFromFile_) {
        const float* clock = host_->buffer(clockPin_);
        for (int32_t i = 0; i < used; ++i) {
            if (clock[i] >= kOneVolt && !(lastClock_ >= kOneVolt)) ++result_.clockFileRisesTo1V;
            lastClock_ = clock[i];
        }
    }
    // 3. and 4., from each cut to the next
    for (size_t c = 0; c + 1 < cuts_.size(); ++c) playCut(start, cuts_[c], cuts_[c + 1]);
}

// The block's first sample, every rising Clock or Reset edge and every
// action in it, in order, then the end of what the block covers.
void Rendering::cutBlock(int64_t start, int32_t used) {
    cuts_.assign(1, 0);
    for (const auto& gates : {std::make_pair(&sequencer::kClock, clock_), std::make_pair(&sequencer::kReset, reset_)}) {
        if (gates.second == nullptr) continue;
        try {
            gates.second->risingEdges(start, used, rises_);
        } catch (const InputError& e) {
            throw inputFailed(patch_, *gates.first, e);
        }
        cuts_.insert(cuts_.end(), rises_.begin(), rises_.end());
        if (clockFromFile_ && gates.second == clock_) result_.clockFileRises += static_cast<int64_t>(rises_.size());
    }
    for (auto it = actions_.lower_bound(start); it != actions_.end() && it->first < start + used; ++it)
        cuts_.push_back(static_cast<int32_t>(it->first - start));
    std::sort(cuts_.begin(), cuts_.end());
    cuts_.erase(std::unique(cuts_.begin(), cuts_.end()), cuts_.end());
    cuts_.push_back(used);
}

void Rendering::playCut(int64_t start, int32_t from, int32_t to) {
    host::Host& h = *host_;
    // 3. events and process calls
    h.setClocks(static_cast<int32_t>(start), static_cast<int32_t>(start + from));
    const auto range = actions_.equal_range(start + from);
    for (auto it = range.first; it != range.second; ++it) deliver(it->second, start, from);
    if (h.sleeping()) {
        if (sleepingSince_ < 0) sleepingSince_ = start + from;
        result_.samplesSkippedAsleep += to - from;
    } else {
        if (sleepingSince_ >= 0) slept(sleepingSince_, start + from);
        sleepingSince_ = -1;
        h.process(from, to - from);
        ++result_.processCalls;
    }
    // 4. the outputs as they stand now, for the samples covered
    const size_t channels = result_.channelPins.size();
    for (size_t ch = 0; ch < channels; ++ch) {
        const float* out = h.buffer(result_.channelPins[ch]);
        for (int32_t i = from; i < to; ++i) interleaved_[static_cast<size_t>(i) * channels + ch] = out[i];
    }
    if (start == 0 && from == 0)
        for (const int32_t pin : result_.outputPins) result_.firstFrame.push_back(h.buffer(pin)[0]);
    handOn();
}

// The reports since the last cut, to the listener or into the result. The
// first hand-over comes after the first cut, when the first frame is known.
void Rendering::handOn() {
    std::vector<Report>& pending = collector_->pending();
    result_.reportCount += static_cast<int64_t>(pending.size());
    if (listener_ == nullptr) {
        result_.reports.insert(result_.reports.end(), std::make_move_iterator(pending.begin()),
                               std::make_move_iterator(pending.end()));
    } else {
        if (!started_) listener_->started(result_);
        started_ = true;
        for (const Report& r : pending) listener_->report(r);
    }
    pending.clear();
}

void Rendering::slept(int64_t from, int64_t to) {
    if (listener_ != nullptr) listener_->asleep({from, to});
    else result_.asleep.push_back({from, to});
}

void Rendering::deliver(const Action& a, int64_t start, int32_t offset) {
    host::Host& h = *host_;
    switch (a.kind) {
    case Action::Stops: h.sendStatus(a.pin, toInt(PinStatus::Idle)); break;
    case Action::ResetChanges: h.sendStatus(resetPin_, toInt(PinStatus::Changed)); break;
    case Action::Set:
        for (const ResolvedSetting& s : a.event->set) {
            if (s.isChoice) {
                h.change(s.pinIndex, s.choiceIndex);
            } else {
                ConstantLevel& level = *levels_.at(s.pinIndex);
                level.set(sampleOfVolts(s.volts));
                level.fill(start + offset, h.blockSize() - offset, h.buffer(s.pinIndex) + offset);
                h.sendStatus(s.pinIndex, toInt(PinStatus::Changed));
            }
        }
        break;
    }
}

// What the render leaves: the last sleep, the reports, and the trace.
void Rendering::finish() {
    host::Host& h = *host_;
    // A file that changed while it was read gave a render of neither the
    // old file nor the new: an error, so that no file of it is written.
    for (const auto& d : drives_) {
        try {
            d.second.signal->checkUnchanged();
        } catch (const InputError& e) {
            throw inputFailed(patch_, d.first, e);
        }
    }
    if (sleepingSince_ >= 0) slept(sleepingSince_, total_);
    h.setObserver(nullptr);
    handOn();
    result_.statusTrace = h.trace().only(HostRequest::SetPinStatus);
    result_.traceDropped = h.trace().dropped();
    result_.sleepRequests = h.sleepRequests();
    result_.guardDamage = h.guardDamage();
    result_.counterReads = result_.counterUnfixed.empty() ? counter_.reads() : 0;
}

} // namespace

std::vector<Gate> resetGates(const ResolvedPatch& patch, double sampleRate) {
    const ResolvedSetting* reset = levelSetting(patch, sequencer::kReset);
    if (reset == nullptr || reset->form.kind != InputForm::Gates) return {};
    return gatesInSamples(reset->form.points, sampleRate);
}

std::string channelNamesInShort() {
    return sequencer::kOutput + ", " + sequencer::kPosition + ", " + sequencer::stepOutput(1) + ".." +
           sequencer::stepOutput(sequencer::kSteps);
}

const std::vector<std::string>& channelNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n = {sequencer::kOutput, sequencer::kPosition};
        for (int k = 1; k <= sequencer::kSteps; ++k) n.push_back(sequencer::stepOutput(k));
        return n;
    }();
    return names;
}

int64_t eventSample(double seconds, double sampleRate, int64_t frames) {
    return std::min<int64_t>(std::llround(seconds * sampleRate), frames - 1);
}

int64_t framesOf(const RenderSettings& settings) {
    return std::llround(settings.seconds * static_cast<double>(settings.sampleRate));
}

RenderResult render(const host::ModuleLibrary& library, const ResolvedPatch& patch, const RenderSettings& settings,
                    const FrameSink& frames, const ProgressSink& progress, RenderListener* listener) {
    return Rendering(patch, settings, listener).run(library, frames, progress);
}

} // namespace modhost
