/*
 * Gathers marks from the patch's events, then the gates on its Reset input, then the Clock's stop,
 * and sorts them by clock. One event can give two marks: a reset, and a single text joining its
 * settings with commas.
 */
#include "render/files/timeline_marks.h"

#include <algorithm>
#include <sstream>

#include "render/inputs/pulse_signals.h"
#include "render/sequencer_pins.h"

namespace modhost {

namespace {

std::string voltsText(double volts) {
    std::ostringstream out;
    out << volts << " V";
    return out.str();
}

// "Manual pos 12 → step 8": a jump the module did not take as asked
// (beyond Length) shows the step it took, from the Position choice it
// reported at that clock.
std::string jumpTaken(const std::map<int32_t, std::string>& positionTaken, int32_t clock, const std::string& asked) {
    const auto taken = positionTaken.find(clock);
    // No arrow where the clock has no entry, nothing was reported there, or the module took the
    // step asked for.
    if (taken == positionTaken.end() || taken->second.empty() || taken->second == asked) return "";
    return " \u2192 step " + taken->second;
}

} // namespace

std::vector<Mark> timelineMarks(const RenderResult& result, const ResolvedPatch& patch,
                                const std::map<int32_t, std::string>& positionTaken) {
    std::vector<Mark> marks;
    const double rate = result.sampleRate;
    for (const ResolvedEvent& e : patch.events) {
        // The keys of positionTaken come from this same eventSample() call in timeline_svg.cpp; a
        // clock rounded differently here would miss them.
        const int32_t at = static_cast<int32_t>(eventSample(e.time, rate, result.frames));
        if (e.reset) marks.push_back({at, true, false, "Reset"});
        if (e.set.empty()) continue;
        std::string text;
        std::string manualPos;
        for (const ResolvedSetting& s : e.set) {
            text += (text.empty() ? "" : ", ") + s.pin + " " + (s.isChoice ? s.label : voltsText(s.volts));
            if (s.pin == sequencer::kManualPos) manualPos = s.label;
        }
        if (!manualPos.empty()) text += jumpTaken(positionTaken, at, manualPos);
        marks.push_back({at, false, false, text});
    }
    const ResolvedSetting* reset = levelSetting(patch, sequencer::kReset);
    // Only the gate form gives marks here, and a gate rising at or past the last frame is dropped.
    if (reset != nullptr && reset->form.kind == InputForm::Gates)
        for (const Gate& g : gatesInSamples(reset->form.points, rate))
            if (g.rise < result.frames) marks.push_back({static_cast<int32_t>(g.rise), true, false, "Reset"});
    if (result.clockStops >= 0) marks.push_back({static_cast<int32_t>(result.clockStops), false, true, "Clock stops"});
    // Stable, so marks at one clock keep the order they were added in; the picture places labels
    // left to right and relies on rising clocks.
    std::stable_sort(marks.begin(), marks.end(), [](const Mark& a, const Mark& b) { return a.clock < b.clock; });
    return marks;
}

} // namespace modhost
