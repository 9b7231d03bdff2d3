/*
 * Renders a patch through the hosted module without real time: the patch becomes input signals
 * plus a timeline of actions keyed by sample, and the render then walks them block by block. In a
 * block the inputs are filled first, the block is cut at Clock and Reset rises and at actions, and
 * the actions due at a cut reach the module before it processes the samples up to the next one.
 * Outputs are copied after each stretch and handed on once per block. An observer gathers the
 * module's reports meanwhile. Signals are built before the host exists, and starting levels are in
 * place before it opens.
 */
#include "render.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

#include "host/driver.h"
#include "host/host_error.h"
#include "input_signal.h"
#include "level_signals.h"
#include "pulse_signals.h"
#include "wav_input.h"

namespace modhost {

namespace {

// A Reset pulse lasts 5 ms, at least one sample.
constexpr double kResetPulseSeconds = 0.005;

// The stream's default format drops trailing zeros and keeps six significant digits: 5.0 reads "5
// V", 2.5 reads "2.5 V".
std::string voltsText(double volts) {
    std::ostringstream out;
    out << volts << " V";
    return out.str();
}

// What the host does at one sample clock before it processes from there.
struct Action {
    // ResetChanges uses neither field below; its delivery goes to the Reset pin directly.
    enum Kind { Stops, ResetChanges, Set } kind;
    // Points into the patch's events, so that list must not change while actions are still to be
    // delivered.
    const PatchEvent* event = nullptr; // Set
    int32_t pin = -1;                  // Stops: the input that is still from here on
};

// What drives one input other than a constant level.
struct Drive {
    // Owned here; the block loop works with raw pointers to it, so the Drive must live until the
    // last block.
    std::unique_ptr<InputSignal> signal;
    bool streams = false;         // Streaming from Open on
    int64_t stopsAt = INT64_MAX;  // still from this sample on
    std::vector<Gate> gates;      // a gate list, in samples
    size_t edges = 0;             // how many times it rises, about
};

// The signal of a form other than a level or the generated Clock. An error
// names the patch key of the form's field.
Drive driveOf(const Patch& patch, const Setting& s, double rate) {
    const std::string key = "levels." + s.pin;
    try {
        Drive d;
        switch (s.form.kind) {
        case InputForm::Gates:
            d.gates = gatesInSamples(s.form.points, rate);
            // Starting from 0 and taking the largest fall gives the end of the last gate in any
            // order of the list; with no gates the input counts as still from sample 0.
            d.stopsAt = 0;
            for (const Gate& g : d.gates) d.stopsAt = std::max(d.stopsAt, g.fall);
            d.edges = d.gates.size();
            d.signal = std::make_unique<GateTrain>(GateTrain::fromList(d.gates, kGateHigh));
            d.streams = true;
            break;
        case InputForm::File: {
            auto file = std::make_unique<WavInput>(patchRelativePath(patch, s.form.file), s.form.channel, rate);
            d.stopsAt = file->frames(); // it holds its last sample from there
            d.edges = file->risingEdgeCount();
            d.signal = std::move(file);
            d.streams = true;
            break;
        }
        case InputForm::Ramp:
            d.signal = std::make_unique<Ramp>(s.form.points, rate);
            // The input goes still at its last point: one at 1.5 s and 48000 Hz gives sample
            // 72000.
            d.stopsAt = std::llround(s.form.points.back().first * rate);
            d.streams = true;
            break;
        case InputForm::Lfo: {
            // Written as a negated "less than" so that NaN is refused too. At 48000 Hz, 24000 is
            // refused and 23999 passes.
            if (!(s.form.hz < rate / 2.0))
                throw InputError("lfo.hz", "is out of range; allowed: below half the sample rate, " +
                                               std::to_string(static_cast<int64_t>(rate / 2.0)) + " Hz");
            LfoSettings l;
            // Any name other than square or triangle gives a sine. stopsAt keeps its default,
            // because a low-frequency shape never goes still.
            l.shape = s.form.shape == "square" ? LfoShape::Square : s.form.shape == "triangle" ? LfoShape::Triangle
                                                                                                : LfoShape::Sine;
            l.hz = s.form.hz;
            l.min = s.form.min;
            l.max = s.form.max;
            d.signal = std::make_unique<Lfo>(l, rate);
            d.streams = true;
            break;
        }
        case InputForm::Level:
        case InputForm::Clock: break;
        }
        return d;
    } catch (const InputError& e) {
        // The pin and the field are joined into the full key: field "lfo.hz" on pin "Reset" is
        // reported as "levels.Reset.lfo.hz".
        throw PatchError(patch.source + ": key \"" + key + "." + e.field() + "\": " + e.what());
    }
}

// Records every SetPinStatus with the value the reported pin holds at that
// moment: the sample at the reported clock in its block, or its choice.
class ReportCollector : public host::RequestObserver {
public:
    explicit ReportCollector(host::Host& host) : host_(host) {}

    // Runs inside the module's own request, so the values read here are those of that moment and
    // not of the end of the block. A report for a pin outside the list is still kept, with only
    // its clock and pin number filled in.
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
                // The label is added only for an index within the list; otherwise the bare number
                // remains.
                if (v >= 0 && static_cast<size_t>(v) < p.labels.size()) r.label = p.labels[v];
            } else if (const float* block = host_.buffer(request.index)) {
                // Turns the reported clock into a place in the block, held to its ends. With a
                // block of 256 that starts at 1024, clock 1100 reads sample 76, 1300 reads 255 and
                // 1000 reads 0. The inner max keeps the upper bound from falling below the lower
                // one, which std::clamp requires.
                const int32_t at = std::clamp(r.clock - host_.bufferStartClock(), 0,
                                              std::max(0, host_.blockSize() - 1));
                r.value = block[at];
            }
        }
        reports_.push_back(std::move(r));
    }

    // Moves the list out, so it is meant to be called once, after the run.
    std::vector<Report> take() { return std::move(reports_); }

private:
    host::Host& host_;
    std::vector<Report> reports_;
};

} // namespace

// The order matters: it is the default order of the rendered channels and the order of outputPins
// and firstFrame in the result.
const std::vector<std::string>& channelNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n = {"Output", "Position"};
        for (int k = 1; k <= 16; ++k) n.push_back("Out" + std::to_string(k));
        return n;
    }();
    return names;
}

// Rounds to the nearest sample: 0.001 s at 44100 Hz is 44.1, so 44 frames. The caller sizes the
// WAV with the same function, which keeps both lengths equal.
int64_t framesOf(const RenderSettings& settings) {
    return std::llround(settings.seconds * static_cast<double>(settings.sampleRate));
}

// The frame sink gets interleaved samples once per block. Its buffer is used again for the next
// block, so a sink must copy what it wants to keep, and an exception it throws ends the render.
// The progress sink may be empty; the frame sink may not.
RenderResult render(const host::ModuleLibrary& library, Patch& patch, const RenderSettings& settings,
                    const FrameSink& frames, const ProgressSink& progress) {
    const double rate = settings.sampleRate;
    const int64_t total = framesOf(settings);
    if (total <= 0) throw PatchError("the render is shorter than one sample");
    // The casts of sample positions to 32 bits further down rest on this limit.
    if (total > INT32_MAX) throw PatchError("the render is longer than the 32-bit sample clock reaches");
    // Samples from one Clock pulse to the next: 48000 Hz, tempo 120 and 4 pulses per beat give
    // 48000 * 60 / 480 = 6000.
    const double period = rate * 60.0 / (patch.tempo * pulsesPerBeat(patch.clockDivision));
    const Setting* clockForm = levelSetting(patch, "Clock");
    const bool generated = clockForm == nullptr || clockForm->form.kind == InputForm::Clock;
    // The limit concerns the generated Clock alone; a Clock of another form does not use the
    // period.
    if (generated && period < 2.0)
        throw PatchError(patch.source + ": key \"tempo\": the Clock would pulse faster than every second sample at " +
                         std::to_string(static_cast<int>(rate)) + " Hz; allowed: a slower tempo or clockDivision");

    // The signals of the patch's inputs, built before anything runs so that
    // a missing file or a ramp that goes backwards stops the render here.
    const int64_t clockStop = patch.clockStop ? std::llround(*patch.clockStop * rate) : INT64_MAX;
    std::map<std::string, Drive> drives; // by pin name
    // Only sizes the trace, so it need not be exact. With 64 Clock pulses it is 66, and 10 events
    // then give 16 * (66 + 10) + 4096 = 5312 entries.
    double edges = 2.0;                  // Clock and Reset edges, roughly, for the trace's room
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
        // A Clock that stops at sample 0 is not announced as streaming, since it never pulses.
        drives["Clock"] = {std::make_unique<GateTrain>(generatedClock(c, rate)), clockStop > 0, clockStop, {}, 0};
        edges += static_cast<double>(total) / period;
    }
    for (const Setting& s : patch.levels) {
        // Constant levels get a ConstantLevel further down, and the generated Clock already has
        // its drive.
        if (s.form.kind == InputForm::Level || s.form.kind == InputForm::Clock) continue;
        Drive d = driveOf(patch, s, rate);
        edges += static_cast<double>(d.edges);
        drives[s.pin] = std::move(d);
    }

    host::HostOptions options;
    options.blockSize = settings.blockSize;
    options.sampleRate = settings.sampleRate;
    // Room for every request a step event can make, for every Clock edge and event.
    options.traceCapacity = static_cast<size_t>(std::min(2e6, 16.0 * (edges + patch.events.size()) + 4096.0));
    host::Host h(library, options);
    resolvePatch(patch, h, settings.seconds);

    RenderResult result;
    result.frames = total;
    result.sampleRate = settings.sampleRate;
    result.blockSize = settings.blockSize;
    for (const std::string& name : channelNames()) result.outputPins.push_back(h.pinIndex(name, PinDirection::Out));
    for (const std::string& name : settings.channels.empty() ? channelNames() : settings.channels)
        result.channelPins.push_back(h.pinIndex(name, PinDirection::Out));
    const int32_t clockPin = h.pinIndex("Clock", PinDirection::In);
    const int32_t resetPin = h.pinIndex("Reset", PinDirection::In);

    // The patch's timeline in samples.
    auto sampleOf = [&](double seconds) { return std::min<int64_t>(std::llround(seconds * rate), total - 1); };
    // 240 samples at 48000 Hz; the lower bound of 1 keeps a pulse from vanishing at a very low
    // rate.
    const int64_t resetWidth = std::max<int64_t>(1, std::llround(kResetPulseSeconds * rate));
    // Entries with an equal key keep their order of insertion, so the order of the insertions
    // below is the order in which the module hears of things that fall on one sample.
    std::multimap<int64_t, Action> actions;
    // The inputs that go still, the Clock first; at one sample the host
    // tells the module of them before the patch's events.
    if (drives.count("Clock") && drives["Clock"].stopsAt < total) {
        const int64_t at = drives["Clock"].stopsAt;
        actions.insert({at, {Action::Stops, nullptr, clockPin}});
    }
    // Reset is left out because its edges are told one by one. An input that goes still at or
    // after the end gets no action.
    for (const auto& d : drives)
        if (d.first != "Clock" && d.first != "Reset" && d.second.stopsAt < total)
            actions.insert({d.second.stopsAt, {Action::Stops, nullptr, h.pinIndex(d.first, PinDirection::In)}});
    // The Reset pulses: a pulse for each Reset event and the patch's gates.
    // The host tells the module of each of their edges.
    std::vector<Gate> resetPulses;
    for (const PatchEvent& e : patch.events) {
        // An event at the very end is held to the last sample: 1.0 s in a render of 48000 frames
        // at 48000 Hz lands on 47999.
        const int64_t at = sampleOf(e.time);
        if (e.reset) {
            actions.insert({at, {Action::ResetChanges, nullptr, -1}});
            resetPulses.push_back({at, at + resetWidth});
            // A pulse that is still high when the render ends has no fall to tell.
            if (at + resetWidth < total) actions.insert({at + resetWidth, {Action::ResetChanges, nullptr, -1}});
            result.marks.push_back({static_cast<int32_t>(at), true, false, "Reset", ""});
        }
        // An event may hold both a reset and settings; the reset is inserted first and so reaches
        // the module first.
        if (!e.set.empty()) {
            actions.insert({at, {Action::Set, &e, -1}});
            std::string text;
            // Kept apart from the text so that the jump asked for can be compared with the
            // reported Position after the run.
            std::string manualPos;
            for (const Setting& s : e.set) {
                text += (text.empty() ? "" : ", ") + s.pin + " " + (s.isChoice ? s.label : voltsText(s.volts));
                if (s.pin == "Manual pos") manualPos = s.label;
            }
            result.marks.push_back({static_cast<int32_t>(at), false, false, text, manualPos});
        }
    }
    const Setting* resetForm = levelSetting(patch, "Reset");
    if (resetForm == nullptr || resetForm->form.kind == InputForm::Gates) {
        // Without a Reset form this lookup adds an empty Drive with no gates, so the loop does
        // nothing and the entry is replaced below.
        for (const Gate& g : drives["Reset"].gates) {
            if (g.rise < total) actions.insert({g.rise, {Action::ResetChanges, nullptr, -1}});
            if (g.fall < total) actions.insert({g.fall, {Action::ResetChanges, nullptr, -1}});
            if (g.rise < total) result.marks.push_back({static_cast<int32_t>(g.rise), true, false, "Reset", ""});
            resetPulses.push_back(g);
        }
        // Events and gates end up in one signal. It does not count as streaming, because the
        // module is told of its edges instead. The old signal is destroyed here, so this must come
        // before pointers to the signals are taken.
        drives["Reset"] = {std::make_unique<GateTrain>(GateTrain::fromList(resetPulses, kGateHigh)), false,
                           INT64_MAX, {}, 0};
    }
    // count() is asked first because drives["Clock"] alone would add an entry without a signal,
    // and the list of signals below would then hold a null pointer.
    if (drives.count("Clock") && drives["Clock"].stopsAt < total)
        result.marks.push_back({static_cast<int32_t>(drives["Clock"].stopsAt), false, true, "Clock stops", ""});
    // Marks were added in groups, not by time. A stable sort keeps a reset ahead of the settings
    // of the same event.
    std::stable_sort(result.marks.begin(), result.marks.end(),
                     [](const Mark& a, const Mark& b) { return a.clock < b.clock; });

    // The patch's starting state: levels and choices, then Open.
    std::map<int32_t, std::unique_ptr<ConstantLevel>> levels; // by pin
    // Makes the pin's level at 0 V when first asked for. The object stays where it is as the map
    // grows, so pointers and references to it remain good.
    auto levelOf = [&](int32_t pin) -> ConstantLevel& {
        auto& level = levels[pin];
        if (!level) level = std::make_unique<ConstantLevel>(0.0f);
        return *level;
    };
    for (const Setting& s : patch.levels)
        if (s.form.kind == InputForm::Level) levelOf(s.pinIndex).set(static_cast<float>(s.volts / host::kVoltsPerUnit));
    std::vector<std::pair<int32_t, InputSignal*>> signals; // every input the host fills, by pin
    for (const auto& level : levels) signals.push_back({level.first, level.second.get()});
    for (const auto& d : drives) signals.push_back({h.pinIndex(d.first, PinDirection::In), d.second.signal.get()});
    InputSignal* clock = drives.count("Clock") ? drives["Clock"].signal.get() : nullptr;
    InputSignal* reset = drives.count("Reset") ? drives["Reset"].signal.get() : nullptr;
    // Levels and choices are set before open(), so they already stand when the module opens.
    for (const auto& level : levels) h.fill(level.first, level.second->level());
    for (const Setting& s : patch.choices) h.setChoice(s.pinIndex, s.choiceIndex);
    ReportCollector collector(h);
    // Attached before open(), so that what the module reports while opening is recorded as well.
    h.setObserver(&collector);
    h.open();
    // The host tells the module what the patch set, and which inputs move.
    for (const Setting& s : patch.choices) h.sendStatus(s.pinIndex, toInt(PinStatus::Changed));
    for (const auto& d : drives)
        if (d.second.streams) h.sendStatus(h.pinIndex(d.first, PinDirection::In), toInt(PinStatus::Streaming));
    // Read after open(), and for choices the patch did not name too. An index without a label is
    // shown as its number.
    for (const host::PinInfo& p : h.pins())
        if (p.direction == toInt(PinDirection::In) && p.datatype == toInt(PinDatatype::Choice) && p.variable) {
            const int16_t v = h.choice(p.index);
            const bool listed = v >= 0 && static_cast<size_t>(v) < p.labels.size();
            result.choices.push_back({p.name, listed ? p.labels[v] : std::to_string(v)});
        }

    auto deliver = [&](const Action& a, int64_t start, int32_t offset) {
        switch (a.kind) {
        case Action::Stops: h.sendStatus(a.pin, toInt(PinStatus::Idle)); break;
        case Action::ResetChanges: h.sendStatus(resetPin, toInt(PinStatus::Changed)); break;
        case Action::Set:
            for (const Setting& s : a.event->set) {
                if (s.isChoice) {
                    h.change(s.pinIndex, s.choiceIndex);
                } else {
                    ConstantLevel& level = levelOf(s.pinIndex);
                    level.set(static_cast<float>(s.volts / host::kVoltsPerUnit));
                    // The block was filled with the old level before it was cut, so the rest is
                    // written anew. For a block that starts at 1024 and an event at 1100, samples
                    // 76 onward change; those before it were already processed with the old level.
                    level.fill(start + offset, h.blockSize() - offset, h.buffer(s.pinIndex) + offset);
                    h.sendStatus(s.pinIndex, toInt(PinStatus::Changed));
                }
            }
            break;
        }
    };

    const int32_t block = h.blockSize();
    const size_t channels = result.channelPins.size();
    std::vector<float> interleaved(static_cast<size_t>(block) * channels);
    std::vector<int32_t> cuts;
    std::vector<int32_t> rises;
    int64_t sleepingSince = -1; // the first sample skipped, while asleep
    for (int64_t start = 0; start < total; start += block) {
        // The last block may be partly used: 1000 frames in blocks of 256 leave 232 for the one
        // that starts at 768. Inputs are still filled for the whole block.
        const int32_t used = static_cast<int32_t>(std::min<int64_t>(block, total - start));
        // 1. the generated inputs for this block
        for (const auto& signal : signals) signal.second->fill(start, block, h.buffer(signal.first));
        // 2. the cuts
        cuts.assign(1, 0);
        // A cut at each rise makes a process call begin exactly on the edge. Either signal is
        // missing when that input is a constant level.
        for (InputSignal* gates : {clock, reset}) {
            if (gates == nullptr) continue;
            gates->risingEdges(start, used, rises);
            cuts.insert(cuts.end(), rises.begin(), rises.end());
        }
        for (auto it = actions.lower_bound(start); it != actions.end() && it->first < start + used; ++it)
            cuts.push_back(static_cast<int32_t>(it->first - start));
        // Doubles must go: two equal cuts would deliver the same actions twice and ask for a
        // stretch of no samples. With a rise at 100, actions at 100 and 180 and 256 samples in
        // use, the cuts are 0, 100, 180, 256, which makes stretches of 100, 80 and 76.
        std::sort(cuts.begin(), cuts.end());
        cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
        cuts.push_back(used);
        // 3. events and process calls
        for (size_t c = 0; c + 1 < cuts.size(); ++c) {
            const int32_t from = cuts[c];
            const int32_t to = cuts[c + 1];
            // Set before the actions are delivered, so that the host's clocks already stand at
            // this cut when the module hears of them.
            h.setClocks(static_cast<int32_t>(start), static_cast<int32_t>(start + from));
            const auto range = actions.equal_range(start + from);
            for (auto it = range.first; it != range.second; ++it) deliver(it->second, start, from);
            // Asked after the delivery, so that a module which an action has just woken processes
            // this very stretch.
            if (h.sleeping()) {
                if (sleepingSince < 0) sleepingSince = start + from;
                result.samplesSkippedAsleep += to - from;
            } else {
                // The module is awake again, so the span is closed, its end not included. A sleep
                // across several cuts or blocks stays one span.
                if (sleepingSince >= 0) result.asleep.push_back({sleepingSince, start + from});
                sleepingSince = -1;
                h.process(from, to - from);
                ++result.processCalls;
            }
            // 4. the outputs as they stand now, for the samples covered
            for (size_t ch = 0; ch < channels; ++ch) {
                const float* out = h.buffer(result.channelPins[ch]);
                // With 18 channels, frame 2 of channel 3 (both counted from 0) goes to 2 * 18 + 3
                // = 39.
                for (int32_t i = from; i < to; ++i) interleaved[static_cast<size_t>(i) * channels + ch] = out[i];
            }
            // Covers all the outputs in outputPins, whichever channels were chosen, as they stand
            // after the first stretch.
            if (start == 0 && from == 0)
                for (const int32_t pin : result.outputPins) result.firstFrame.push_back(h.buffer(pin)[0]);
        }
        frames(interleaved.data(), used);
        h.nextBlock();
        if (progress) progress(static_cast<double>(start + used) / static_cast<double>(total));
    }

    // A module still asleep at the end has its span closed there.
    if (sleepingSince >= 0) result.asleep.push_back({sleepingSince, total});
    // The host outlives the collector, so it must let go of it first.
    h.setObserver(nullptr);
    result.reports = collector.take();
    // A jump the module did not take as asked (beyond Length) shows the
    // step it took, from the Position choice it reported then.
    for (Mark& m : result.marks) {
        if (m.manualPos.empty()) continue;
        const Report* taken = nullptr;
        // The last match wins, so the label is the one that stood after every report at that
        // sample.
        for (const Report& r : result.reports)
            if (r.clock == m.clock && r.choice && r.name == "Position") taken = &r;
        // If step 12 was asked for and Position reported 8, the mark's text gets "step 8" added.
        // Without a report at that sample the text stays as it was.
        if (taken != nullptr && !taken->label.empty() && taken->label != m.manualPos)
            m.text += " \u2192 step " + taken->label;
    }
    result.statusTrace = h.trace().only(HostRequest::SetPinStatus);
    result.traceDropped = h.trace().dropped();
    result.sleepRequests = h.sleepRequests();
    result.guardDamage = h.guardDamage();
    return result;
}

} // namespace modhost
