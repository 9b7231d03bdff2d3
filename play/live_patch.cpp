/*
 * Plans a patch for live play: a signal for the inputs it feeds, and a list of actions sorted by
 * sample. The constructor does this in build(), which gathers the moving inputs by pin name, then
 * the actions, then the constant levels. Afterwards start() puts the host in its opening state and
 * deliver() carries out one planned action at its place in a block. The patch is held by reference
 * and Set actions point into its events, so it must outlive this object.
 */
#include "play/live_patch.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "render/inputs/level_signals.h"
#include "render/inputs/pulse_signals.h"
#include "render/inputs/wav_input.h"
#include "render/render.h"
#include "render/sequencer_pins.h"

namespace modhost::play {

namespace {

// A Reset pulse lasts 5 ms, at least one sample, as in a render.
constexpr double kResetPulseSeconds = 0.005;

// A sound file read into memory before play starts: reading it from the
// audio thread would wait for the disk. Past its end it holds its last
// sample, as it does in a render.
class PreloadedFile final : public SampledSignal {
public:
    // Reads the file in pieces of at most 65536 samples, which keeps the count given to fill()
    // within 32 bits. A file of 150000 frames takes three reads, the last of 18928.
    PreloadedFile(WavInput& file) : samples_(static_cast<size_t>(file.frames())) {
        constexpr int32_t kChunk = 1 << 16;
        for (int64_t at = 0; at < file.frames(); at += kChunk)
            file.fill(at, static_cast<int32_t>(std::min<int64_t>(kChunk, file.frames() - at)), samples_.data() + at);
    }
    // `start` counts from the file's first sample and must not be negative. A file without frames
    // gives zeros.
    void fill(int64_t start, int32_t n, float* out) override {
        const int64_t size = static_cast<int64_t>(samples_.size());
        const float last = samples_.empty() ? 0.0f : samples_.back();
        for (int32_t i = 0; i < n; ++i) {
            const int64_t s = start + i;
            out[i] = s < size ? samples_[static_cast<size_t>(s)] : last;
        }
    }

private:
    std::vector<float> samples_;
};

} // namespace

// One moving input of the plan. `stopsAt` is the sample from which it is still, INT64_MAX when it
// has no end. `gates` is filled for a Gates form alone, so that Reset's can be joined with the
// event pulses.
struct LivePatch::Drive {
    std::unique_ptr<InputSignal> signal;
    bool streams = false;
    int64_t stopsAt = INT64_MAX;
    std::vector<Gate> gates;
};

LivePatch::LivePatch(const ResolvedPatch& patch, const host::Host& host, double rate, int64_t total,
                     const std::set<std::string>& external, int32_t maxBlock)
    : patch_(patch) {
    // reserve() walks the gate trains that build() makes, so it has to come second.
    build(host, rate, total, external);
    reserve(maxBlock);
}

// Defaulted here because deleting a Drive needs its full definition, which the header does not
// have.
LivePatch::~LivePatch() = default;

void LivePatch::build(const host::Host& h, double rate, int64_t total, const std::set<std::string>& external) {
    std::map<std::string, Drive> drives; // by pin name, in a render's order
    auto failed = [&](const std::string& pin, const InputError& e) {
        return keyError(patch_, "levels." + pin + "." + e.field(), e.what());
    };
    // The generated Clock, unless the patch or play drives it another way.
    const ResolvedSetting* clockForm = levelSetting(patch_, sequencer::kClock);
    const bool generated =
        external.count(sequencer::kClock) == 0 && (clockForm == nullptr || clockForm->form.kind == InputForm::Clock);
    // Samples from one pulse to the next. At 48000 Hz, tempo 120 and 4 pulses per beat this is
    // 48000 * 60 / 480 = 6000.
    const double period = rate * 60.0 / (patch_.tempo * pulsesPerBeat(patch_.clockDivision));
    // A pulse needs a high and a low sample to show an edge, so a period under 2 cannot be played.
    if (generated && period < 2.0)
        throw keyError(patch_, "tempo",
                       "the Clock would pulse faster than every second sample at " +
                           std::to_string(static_cast<int>(rate)) + " Hz; allowed: a slower tempo or clockDivision");
    if (generated) {
        ClockSettings c;
        c.periodSamples = period;
        c.stopSample = patch_.clockStop ? std::llround(*patch_.clockStop * rate) : INT64_MAX;
        if (clockForm != nullptr) {
            c.swing = clockForm->form.swing;
            c.jitterMs = clockForm->form.jitterMs;
            c.seed = clockForm->form.seed;
            c.width = clockForm->form.width;
        }
        auto train = std::make_unique<GateTrain>(generatedClock(c, rate));
        trains_.push_back(train.get());
        // A Clock stopped at sample 0 does not move at all, so it is not marked as streaming.
        drives[sequencer::kClock] = {std::move(train), c.stopSample > 0, c.stopSample, {}};
    }
    for (const ResolvedSetting& s : patch_.levels) {
        // Constant levels are made further down and the generated Clock is made above. Inputs fed
        // from outside get no signal here.
        if (s.form.kind == InputForm::Level || s.form.kind == InputForm::Clock || external.count(s.pin) != 0) continue;
        try {
            Drive d;
            switch (s.form.kind) {
            case InputForm::Gates: {
                d.gates = gatesInSamples(s.form.points, rate);
                // Starts from 0, not INT64_MAX, to find the last fall: gates 100-200 and 500-900
                // give 900. An empty list is still from sample 0 on.
                d.stopsAt = 0;
                for (const Gate& g : d.gates) d.stopsAt = std::max(d.stopsAt, g.fall);
                auto train = std::make_unique<GateTrain>(GateTrain::fromList(d.gates, kGateHigh));
                trains_.push_back(train.get());
                d.signal = std::move(train);
                d.streams = true;
                break;
            }
            case InputForm::File: {
                WavInput file(patchRelativePath(patch_.source, s.form.file), s.form.channel, rate);
                d.stopsAt = file.frames();
                // The samples are copied into memory, so the WavInput may go at the end of this
                // case.
                d.signal = std::make_unique<PreloadedFile>(file);
                d.streams = true;
                break;
            }
            case InputForm::Ramp:
                d.signal = std::make_unique<Ramp>(s.form.points, rate);
                // A ramp is still from its last point on, so the list must hold at least one
                // point.
                d.stopsAt = std::llround(s.form.points.back().first * rate);
                d.streams = true;
                break;
            case InputForm::Lfo:
                // An LFO keeps the default `stopsAt`, so no Stops action is planned for it.
                d.signal = lfoOf(s.form.shape, s.form.hz, s.form.min, s.form.max, rate);
                d.streams = true;
                break;
            // The loop skips both kinds before the switch.
            case InputForm::Level:
            case InputForm::Clock: break;
            }
            drives[s.pin] = std::move(d);
        } catch (const InputError& e) {
            throw failed(s.pin, e);
        }
    }

    // The timeline: the inputs that go still, the Clock first, then the
    // patch's events and the Reset pulses, each edge told.
    std::vector<PatchAction> actions;
    auto at = [&](int64_t sample, PatchAction::Kind kind, const ResolvedEvent* e, int32_t pin) {
        PatchAction a;
        a.sample = sample;
        a.kind = kind;
        a.event = e;
        a.pin = pin;
        actions.push_back(a);
    };
    resetPin_ = h.pinIndex(sequencer::kReset, PinDirection::In);
    const auto clock = drives.find(sequencer::kClock);
    // An input without an end has INT64_MAX here, which is not below `total` even when play is
    // endless, so it adds no action.
    if (clock != drives.end() && clock->second.stopsAt < total)
        at(clock->second.stopsAt, PatchAction::Stops, nullptr, h.pinIndex(sequencer::kClock, PinDirection::In));
    for (const auto& d : drives)
        if (d.first != sequencer::kClock && d.first != sequencer::kReset && d.second.stopsAt < total)
            at(d.second.stopsAt, PatchAction::Stops, nullptr, h.pinIndex(d.first, PinDirection::In));
    std::vector<Gate> resetPulses;
    // 240 samples at 48000 Hz; the lower bound keeps a pulse visible at very low rates.
    const int64_t resetWidth = std::max<int64_t>(1, std::llround(kResetPulseSeconds * rate));
    for (const ResolvedEvent& e : patch_.events) {
        // An event at or after the end never comes, as --seconds cuts it from a render.
        if (e.time * rate >= static_cast<double>(total)) continue;
        const int64_t sample = eventSample(e.time, rate, total);
        // Within one event Reset is entered before Set, and the sort below keeps that order. A
        // fall at or past the end of play is not entered.
        if (e.reset) {
            at(sample, PatchAction::ResetChanges, nullptr, resetPin_);
            resetPulses.push_back({sample, sample + resetWidth});
            if (sample + resetWidth < total) at(sample + resetWidth, PatchAction::ResetChanges, nullptr, resetPin_);
        }
        if (!e.set.empty()) at(sample, PatchAction::Set, &e, -1);
    }
    const ResolvedSetting* resetForm = levelSetting(patch_, sequencer::kReset);
    if (external.count(sequencer::kReset) == 0 && (resetForm == nullptr || resetForm->form.kind == InputForm::Gates)) {
        // Looking the pin up creates an empty Drive when the patch gives Reset no gates, and the
        // loop then adds nothing to the event pulses.
        for (const Gate& g : drives[sequencer::kReset].gates) {
            if (g.rise < total) at(g.rise, PatchAction::ResetChanges, nullptr, resetPin_);
            if (g.fall < total) at(g.fall, PatchAction::ResetChanges, nullptr, resetPin_);
            resetPulses.push_back(g);
        }
        auto train = std::make_unique<GateTrain>(GateTrain::fromList(resetPulses, kGateHigh));
        trains_.push_back(train.get());
        drives[sequencer::kReset] = {std::move(train), false, INT64_MAX, {}};
    }
    // The sort must be stable: actions at the same sample keep the order they were entered in,
    // which is the Clock's stop, other stops by pin name, the events, then the patch's own Reset
    // gates.
    std::stable_sort(actions.begin(), actions.end(),
                     [](const PatchAction& a, const PatchAction& b) { return a.sample < b.sample; });
    actions_ = std::move(actions);

    // The levels: those the patch gives, and every other input nothing
    // drives at the level it holds now, as a host feeds an input nobody
    // patched.
    std::map<int32_t, std::unique_ptr<ConstantLevel>> levels;
    for (const ResolvedSetting& s : patch_.levels)
        if (s.form.kind == InputForm::Level && external.count(s.pin) == 0)
            levels[s.pinIndex] = std::make_unique<ConstantLevel>(sampleOfVolts(s.volts));
    // The tests below leave out pins that already have a source, as two signals for one pin would
    // overwrite each other's samples.
    for (const host::PinInfo& p : h.pins()) {
        if (p.direction != toInt(PinDirection::In) || p.datatype != toInt(PinDatatype::Audio)) continue;
        const float* block = const_cast<host::Host&>(h).buffer(p.index);
        if (block == nullptr || drives.count(p.name) != 0 || levels.count(p.index) != 0 || external.count(p.name) != 0)
            continue;
        levels[p.index] = std::make_unique<ConstantLevel>(block[0]);
    }
    // levels_ and levelPins_ grow together, as deliver() finds a level by the index of its pin.
    // The pointer in inputs_ is to the heap object, so moving its owner does not disturb it.
    for (auto& level : levels) {
        inputs_.push_back({level.first, level.second.get(), false});
        levelPins_.push_back(level.first);
        levels_.push_back(std::move(level.second));
    }
    for (auto& d : drives) {
        inputs_.push_back({h.pinIndex(d.first, PinDirection::In), d.second.signal.get(), d.second.streams});
        drives_.push_back(std::make_unique<Drive>(std::move(d.second)));
    }
}

void LivePatch::reserve(int32_t samples) {
    // Gates are apart by a low sample at least: a block holds at most one
    // for every two samples, and one reaching in from before.
    for (GateTrain* t : trains_) t->reserve(static_cast<size_t>(samples) / 2 + 2);
}

// Levels and choices are put in place before open(), so the module finds them when it opens.
// Statuses follow once it is open; a constant level gets none here.
void LivePatch::start(host::Host& h) const {
    for (size_t i = 0; i < levels_.size(); ++i) h.fill(levelPins_[i], levels_[i]->level());
    for (const ResolvedSetting& s : patch_.choices) h.setChoice(s.pinIndex, s.choiceIndex);
    h.open();
    for (const ResolvedSetting& s : patch_.choices) h.sendStatus(s.pinIndex, toInt(PinStatus::Changed));
    for (const Input& in : inputs_)
        if (in.streams) h.sendStatus(in.pin, toInt(PinStatus::Streaming));
}

// `start` is the block's first sample in play time and `offset` the action's place in the block.
// The caller has already filled the inputs for the whole block.
void LivePatch::deliver(host::Host& h, const PatchAction& a, int64_t start, int32_t offset) {
    switch (a.kind) {
    case PatchAction::Stops: h.sendStatus(a.pin, toInt(PinStatus::Idle)); break;
    case PatchAction::ResetChanges: h.sendStatus(resetPin_, toInt(PinStatus::Changed)); break;
    case PatchAction::Set:
        for (const ResolvedSetting& s : a.event->set) {
            if (s.isChoice) {
                h.change(s.pinIndex, s.choiceIndex);
                continue;
            }
            // A pin without a constant level, such as one fed from a JACK port, matches nothing
            // and the event leaves it alone.
            for (size_t i = 0; i < levelPins_.size(); ++i) {
                if (levelPins_[i] != s.pinIndex) continue;
                ConstantLevel& level = *levels_[i];
                level.set(sampleOfVolts(s.volts));
                // set() changes what later blocks are filled with; this rewrites the rest of the
                // present one. With a block of 256 and offset 100, samples 100 to 255 take the new
                // level.
                level.fill(start + offset, h.blockSize() - offset, h.buffer(s.pinIndex) + offset);
                h.sendStatus(s.pinIndex, toInt(PinStatus::Changed));
            }
        }
        break;
    }
}

} // namespace modhost::play
