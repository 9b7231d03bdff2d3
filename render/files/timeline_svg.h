// timeline.svg: the render as a musician reads it. One lane per step
// output with its level over time, the active step and the "Position"
// output beneath, Reset and control-change marks across all lanes, time in
// seconds along the bottom and steps up the side, the settings in the title.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "render/files/note_names.h"
#include "render/patch.h"
#include "render/render.h"

namespace modhost {

// The stretch of the render the lanes show in detail, in seconds. A
// window that ends at or before it starts is the default: the first
// kDefaultWindowSeconds, or the whole render where it is shorter.
struct TimelineWindow {
    double from = 0.0;
    double to = 0.0;
};
constexpr double kDefaultWindowSeconds = 8.0;

// Each step lane is a <g class="lane" data-pin="OutN">; the note of each
// lit step (1 V per octave, 0 V = `zeroNote`) is written inside its bar,
// or above it where the bar is too low, wherever the bar is wide enough
// for it, in the lane's <g class="notes">.
//
// Where the window is less than the whole render, an overview of all of it
// comes first (<g class="overview">): the step events per stretch of time,
// the range Position covered in it, every event as a tick, and where the
// window lies. Whatever the length of the render or of the window, what is
// narrower than a pixel is drawn once per pixel column, so the picture's
// size is bounded.
void writeTimelineSvg(std::ostream& out, const RenderResult& result, const ResolvedPatch& patch,
                      int zeroNote = kDefaultZeroNote, TimelineWindow window = {});

// The same picture drawn as the render goes (a RenderListener's calls, in
// their order), keeping only what the page shows: the window's lanes, band
// and line as they will be drawn, and the overview's columns, never every
// report. `frames` and `sampleRate` are the render's.
class TimelineDrawing {
public:
    TimelineDrawing(const ResolvedPatch& patch, int64_t frames, double sampleRate, int zeroNote = kDefaultZeroNote,
                    TimelineWindow window = {});
    ~TimelineDrawing();
    TimelineDrawing(const TimelineDrawing&) = delete;
    TimelineDrawing& operator=(const TimelineDrawing&) = delete;

    void started(const RenderResult& head);
    void report(const Report& r);
    void asleep(const Asleep& a);

    // The picture, once the render is done: `result` and `patch` are the render's.
    void write(std::ostream& out, const RenderResult& result, const ResolvedPatch& patch);

    struct Collected;

private:
    std::unique_ptr<Collected> collected_;
};

} // namespace modhost
