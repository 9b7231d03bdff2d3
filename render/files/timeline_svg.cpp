#include "render/files/timeline_svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <vector>

#include "host/xml_text.h"
#include "render/files/note_names.h"
#include "render/files/timeline_marks.h"
#include "render/files/luminance.h"
#include "render/sequencer_pins.h"

namespace modhost {

namespace {

// Page layout, in pixels.
constexpr double kWidth = 1280;
constexpr double kLeft = 96;
constexpr double kRight = 28;
constexpr double kTop = 100;
constexpr double kLaneHeight = 24;
constexpr double kLaneGap = 5;
constexpr double kBandGap = 18;
constexpr double kBandHeight = 30;
constexpr double kPositionHeight = 150;
constexpr double kSleepHeight = 12;
// Marks closer than this share one line; labels go only where they fit.
constexpr double kMarkSpacing = 3;
constexpr double kBottom = 58;
using sequencer::kSteps;
constexpr double kTitleSize = 20;
// About the width of a character of a note name at font size 10, and of a
// digit of a step number at 11 bold.
constexpr double kNoteCharWidth = 6.5;
constexpr double kDigitWidth = 7.0;
// The overview of the whole render, above the lanes where the window is
// less than all of it: a row of event ticks, the step density, the range of
// Position, and its time axis.
constexpr double kOverviewTop = 74;
constexpr double kDensityHeight = 10;
constexpr double kEnvelopeHeight = 36;
constexpr double kOverviewHeight = 96; // from kOverviewTop to where the detail's marks begin
constexpr double kOverviewColumn = 2;  // pixels a column of the overview stands for

const char* kInk = "#1f2430";
const char* kMuted = "#6b7280";
const char* kGrid = "#e3e6eb";
const char* kResetColour = "#d1453b";
const char* kChangeColour = "#6a4bc4";
const char* kSleepColour = "#9aa3b2";

// Every text of the picture goes through here.
std::string escaped(const std::string& text) { return host::xmlEscaped(text); }

// A text that would run past `width` pixels at `fontSize` is cut and ends
// with an ellipsis. A character is taken as 0.6 of the font size wide, one
// from U+2E80 on (the CJK scripts, emoji) as a whole one.
std::string escapedToFit(const std::string& text, double width, double fontSize) {
    std::u32string characters = host::xmlCharacters(text);
    const auto widthOf = [&](char32_t c) { return (c >= 0x2E80 ? 1.0 : 0.6) * fontSize; };
    double whole = 0.0;
    for (const char32_t c : characters) whole += widthOf(c);
    if (whole <= width) return host::xmlText(characters);
    size_t kept = 0;
    for (double used = widthOf(U'\u2026'); used + widthOf(characters[kept]) <= width; ++kept)
        used += widthOf(characters[kept]);
    characters.resize(kept);
    return host::xmlText(characters + U'\u2026');
}

// `v` with at most `decimals` decimals, no trailing zeros.
std::string num(double v, int decimals = 2) {
    char text[352]; // the longest double in %f, with room for the decimals
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    std::string s(text);
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    return s == "-0" ? "0" : s;
}

// The decimals a tick spacing of 1, 2 or 5 times a power of ten needs, so
// that every tick's label is its own: 0 from 1 up, 1 for 0.5, 4 for 0.0002.
int decimalsFor(double step) { return std::max(0, static_cast<int>(-std::floor(std::log10(step) + 1e-9))); }

// A hue per step around the colour wheel, fixed saturation and lightness.
std::string stepColour(int step, double lightness = 0.48) {
    const double h = std::fmod(step * 360.0 / kSteps + 200.0, 360.0) / 60.0;
    const double s = 0.62;
    const double c = (1.0 - std::fabs(2.0 * lightness - 1.0)) * s;
    const double x = c * (1.0 - std::fabs(std::fmod(h, 2.0) - 1.0));
    double r = 0, g = 0, b = 0;
    if (h < 1) {
        r = c;
        g = x;
    } else if (h < 2) {
        r = x;
        g = c;
    } else if (h < 3) {
        g = c;
        b = x;
    } else if (h < 4) {
        g = x;
        b = c;
    } else if (h < 5) {
        r = x;
        b = c;
    } else {
        r = c;
        b = x;
    }
    const double m = lightness - c / 2.0;
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", static_cast<int>((r + m) * 255 + 0.5),
                  static_cast<int>((g + m) * 255 + 0.5), static_cast<int>((b + m) * 255 + 0.5));
    return text;
}

// The relative luminance of "#rrggbb" (WCAG 2).
double luminance(const std::string& colour) { return relativeLuminance(colour); }

// White or the ink, whichever stands out more on `colour`.
const char* inkOn(const std::string& colour) {
    const double l = luminance(colour);
    const double onWhite = 1.05 / (l + 0.05);
    const double onInk = (l + 0.05) / (luminance(kInk) + 0.05);
    return onWhite >= onInk ? "#ffffff" : kInk;
}

// A value held from each clock until the next, as the changes come: each
// stretch is handed on once the change that ends it (or the end) is known.
struct Segment {
    int64_t from;
    int64_t to;
    double value;
};

class HeldSegments {
public:
    HeldSegments(int64_t end, double initial) : end_(end), value_(initial) {}

    template <class Stretch>
    void change(int64_t clock, double value, Stretch&& stretch) {
        const int64_t c = std::clamp<int64_t>(clock, 0, end_);
        if (c > at_) stretch(Segment{at_, c, value_});
        at_ = std::max(at_, c);
        value_ = value;
    }
    template <class Stretch>
    void finish(Stretch&& stretch) {
        if (end_ > at_) stretch(Segment{at_, end_, value_});
        at_ = end_;
    }
    void restart(double initial) { value_ = initial; }

private:
    int64_t end_;
    int64_t at_ = 0;
    double value_;
};

// A tick spacing of 1, 2 or 5 times a power of ten giving at most `most` ticks.
double tickStep(double span, int most) {
    const double raw = span / most;
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * power >= raw) return m * power;
    return 10.0 * power;
}

std::string settingsLine(const RenderResult& result, const ResolvedPatch& patch) {
    std::map<std::string, std::string> choice(result.choices.begin(), result.choices.end());
    auto get = [&](const char* name) { return choice.count(name) ? choice[name] : std::string("?"); };
    // How the Clock was driven: the generated one with its feel, or another form.
    std::string clock = num(patch.tempo) + " BPM, clock " + patch.clockDivision;
    if (const ResolvedSetting* c = levelSetting(patch, sequencer::kClock)) {
        const InputForm& f = c->form;
        switch (f.kind) {
        case InputForm::Clock:
            if (f.swing != 0.5) clock += ", swing " + num(f.swing);
            if (f.jitterMs > 0.0) clock += ", jitter " + num(f.jitterMs) + " ms (seed " + std::to_string(f.seed) + ")";
            if (f.width != 0.5) clock += ", width " + num(f.width);
            break;
        case InputForm::File: clock = "Clock from " + f.file + " channel " + std::to_string(f.channel); break;
        case InputForm::Gates: clock = "Clock from " + std::to_string(f.points.size()) + " gates"; break;
        default: clock = "Clock held at " + num(c->volts) + " V"; break;
        }
    }
    namespace pins = sequencer;
    std::string line = clock + "  ·  " + pins::kDivider + " " + get(pins::kDivider.c_str()) + "  ·  " +
                       get(pins::kDirection.c_str()) + "  ·  " + pins::kLength + " " + get(pins::kLength.c_str()) +
                       "  ·  " + get(pins::kStepMode.c_str()) + "  ·  " + get(pins::kLengthMode.c_str());
    std::string longer;
    for (int k = 1; k <= kSteps; ++k) {
        const std::string l = get(sequencer::stepLength(k).c_str());
        if (l != "1" && l != "?") longer += (longer.empty() ? "" : ", ") + std::to_string(k) + "×" + l;
    }
    if (!longer.empty()) line += "  ·  step lengths " + longer;
    line += "  ·  " + num(result.sampleRate) + " Hz, block " + std::to_string(result.blockSize);
    if (result.counterUnfixed.empty()) line += "  ·  seed " + std::to_string(result.seed);
    return line;
}

// Where everything goes on the page: the render and the window it shows in
// detail, in sample clocks, and the page from the top down.
struct Layout {
    Layout(int64_t frames, double sampleRate, TimelineWindow window)
        : rate_(sampleRate), end_(std::max<int64_t>(1, frames)) {
        if (window.to <= window.from) window = {0.0, kDefaultWindowSeconds};
        from_ = std::clamp<int64_t>(std::llround(window.from * rate_), 0, end_ - 1);
        to_ = std::clamp<int64_t>(std::llround(window.to * rate_), from_ + 1, end_);
        overview_ = from_ > 0 || to_ < end_;
        top_ = kTop + (overview_ ? kOverviewHeight : 0.0);
        lanesBottom_ = top_ + kSteps * (kLaneHeight + kLaneGap) - kLaneGap;
        bandTop_ = lanesBottom_ + kBandGap;
        sleepTop_ = bandTop_ + kBandHeight + 8;
        positionTop_ = sleepTop_ + kSleepHeight + kBandGap + 12;
        plotBottom_ = positionTop_ + kPositionHeight;
        height_ = plotBottom_ + kBottom;
        tick_ = tickStep(seconds(to_ - from_), 16);
    }

    // The window's clocks across the plot; a clock outside it at its edge.
    double x(int64_t clock) const {
        const int64_t c = std::clamp(clock, from_, to_);
        return kLeft + plotWidth_ * static_cast<double>(c - from_) / static_cast<double>(to_ - from_);
    }
    // The whole render across the plot, for the overview.
    double overviewX(int64_t clock) const {
        return kLeft + plotWidth_ * static_cast<double>(clock) / static_cast<double>(end_);
    }
    int overviewColumns() const { return static_cast<int>(std::ceil(plotWidth_ / kOverviewColumn)); }
    int overviewColumnOf(int64_t clock) const {
        return std::clamp(static_cast<int>((overviewX(clock) - kLeft) / kOverviewColumn), 0, overviewColumns() - 1);
    }
    bool inWindow(int64_t from, int64_t to) const { return to > from_ && from < to_; }
    double seconds(int64_t clock) const { return static_cast<double>(clock) / rate_; }
    // The height of the Position plot for a step from 1.
    double positionY(double step) const {
        return plotBottom_ - 6 - (kPositionHeight - 12) * (step - 1.0) / (kSteps - 1.0);
    }

    double rate_;
    int64_t end_;
    int64_t from_ = 0;
    int64_t to_ = 0;
    bool overview_ = false; // the window is less than the whole render

    const double plotWidth_ = kWidth - kLeft - kRight;
    double top_ = kTop; // of the lanes
    double lanesBottom_ = 0.0;
    double bandTop_ = 0.0;
    double sleepTop_ = 0.0;
    double positionTop_ = 0.0;
    double plotBottom_ = 0.0;
    double height_ = 0.0;
    double tick_ = 1.0;
};

// A step lane's level in the window as it will be drawn: the stretches a
// pixel wide or more, and the pixel columns of the narrower ones, with the
// highest level above zero and the deepest below it (NaN the deepest) in
// each. How high a level is drawn depends on the highest of all, known
// only at the end.
struct LaneLevels {
    struct Column {
        double column = 0.0;
        double up = 0.0;    // the highest level above 0; 0: none
        double down = -1.0; // the largest size of a level below 0 (inf for NaN); -1: none
    };
    std::vector<Segment> wide;
    std::vector<Column> narrow;
};

} // namespace

// What the picture keeps of the render, all of it bounded by the pixels of
// the page: the window's drawing as it is made, and the overview's columns.
struct TimelineDrawing::Collected : Layout {
    Collected(const ResolvedPatch& patch, int64_t frames, double sampleRate, int zeroNote, TimelineWindow window)
        : Layout(frames, sampleRate, window), zeroNote_(zeroNote), active_(end_, -1.0), position_(end_, -1.0),
          steps_(static_cast<size_t>(overviewColumns()), 0), low_(steps_.size(), 1e300), high_(steps_.size(), -1e300) {
        for (const ResolvedEvent& e : patch.events)
            for (const ResolvedSetting& s : e.set)
                if (s.pin == sequencer::kManualPos)
                    positionTaken_[static_cast<int32_t>(eventSample(e.time, sampleRate, frames))];
        for (int k = 0; k < kSteps; ++k) lanes_.emplace_back(end_, 0.0);
    }

    void started(const RenderResult& head);
    void report(const Report& r);
    void asleep(const Asleep& a);
    void finish();

    void laneStretch(LaneLevels& lane, const Segment& s);
    void activeChange(int64_t clock, int step);
    void activeStretch(const Segment& s);
    void positionStretch(const Segment& s);
    void positionFlush();

    const int zeroNote_;
    std::map<int32_t, int> stepOfPin_; // step output pin -> lane
    int32_t positionPin_ = -1;
    bool finished_ = false;

    // The step lanes, and their scale: the highest level, and whether any is negative.
    std::vector<HeldSegments> lanes_;
    std::vector<LaneLevels> levels_ = std::vector<LaneLevels>(kSteps);
    double peak_ = 0.0;
    bool negative_ = false;

    // The active step: the step output reported last at each clock (a step
    // event clears the old step first), the one at the latest clock not
    // yet settled; its band's blocks as drawn.
    bool pending_ = false;
    int64_t pendingClock_ = 0;
    int pendingStep_ = 0;
    HeldSegments active_;
    std::string activeBlocks_;
    double activeColumn_ = -1e300;

    // Position's line as drawn, and where it stands in its pixel column.
    HeldSegments position_;
    std::string positionLine_;
    bool positionDrawn_ = false;
    double positionColumn_ = -1e300, positionLow_ = 0.0, positionHigh_ = 0.0, positionLast_ = 0.0;

    // The overview's columns: how many steps began in each, and the range
    // of steps Position covered.
    std::vector<int> steps_;
    std::vector<double> low_, high_;

    // The sleeps in the window, those that touch within a pixel as one.
    std::vector<Asleep> spells_;

    // The label of the Position choice reported last at each clock of a
    // "Manual pos" event ("" for none).
    std::map<int32_t, std::string> positionTaken_;
};

void TimelineDrawing::Collected::started(const RenderResult& head) {
    for (int k = 0; k < kSteps; ++k) stepOfPin_[head.outputPins[2 + k]] = k;
    positionPin_ = head.outputPins[1];
    // From sample 0 with what the output held there, before any report.
    position_.restart(head.firstFrame.size() > 1 ? static_cast<double>(head.firstFrame[1]) : -1.0);
}

void TimelineDrawing::Collected::report(const Report& r) {
    if (r.choice && r.name == sequencer::kPosition) {
        const auto taken = positionTaken_.find(r.clock);
        if (taken != positionTaken_.end()) taken->second = r.label;
    }
    if (r.pin == positionPin_) position_.change(r.clock, r.value, [&](const Segment& s) { positionStretch(s); });
    const auto step = stepOfPin_.find(r.pin);
    if (step == stepOfPin_.end()) return;
    if (std::isfinite(r.value)) peak_ = std::max(peak_, std::fabs(r.value)); // an infinity fills its lane
    negative_ = negative_ || r.value < 0.0;
    LaneLevels& levels = levels_[static_cast<size_t>(step->second)];
    lanes_[static_cast<size_t>(step->second)].change(r.clock, r.value,
                                                     [&](const Segment& s) { laneStretch(levels, s); });
    if (pending_ && pendingClock_ == r.clock) {
        pendingStep_ = step->second;
        return;
    }
    if (pending_) activeChange(pendingClock_, pendingStep_);
    pending_ = true;
    pendingClock_ = r.clock;
    pendingStep_ = step->second;
}

void TimelineDrawing::Collected::asleep(const Asleep& a) {
    if (!inWindow(a.from, a.to)) return;
    if (!spells_.empty() && x(a.from) < std::max(x(spells_.back().to), x(spells_.back().from) + 1.0) + 1.0)
        spells_.back().to = std::max(spells_.back().to, a.to);
    else spells_.push_back(a);
}

void TimelineDrawing::Collected::finish() {
    if (finished_) return;
    finished_ = true;
    for (int k = 0; k < kSteps; ++k)
        lanes_[static_cast<size_t>(k)].finish(
            [&](const Segment& s) { laneStretch(levels_[static_cast<size_t>(k)], s); });
    if (pending_) activeChange(pendingClock_, pendingStep_);
    pending_ = false;
    active_.finish([&](const Segment& s) { activeStretch(s); });
    position_.finish([&](const Segment& s) { positionStretch(s); });
    positionFlush();
}

void TimelineDrawing::Collected::laneStretch(LaneLevels& lane, const Segment& s) {
    if (s.value == 0.0 || !inWindow(s.from, s.to)) return;
    const double x0 = x(s.from), x1 = x(s.to);
    if (x1 - x0 >= 1.0) {
        lane.wide.push_back(s);
        return;
    }
    const double column = std::floor(x0);
    if (lane.narrow.empty() || lane.narrow.back().column != column) lane.narrow.push_back({column, 0.0, -1.0});
    LaneLevels::Column& c = lane.narrow.back();
    if (s.value > 0.0) c.up = std::max(c.up, s.value);
    else c.down = std::max(c.down, std::isnan(s.value) ? std::numeric_limits<double>::infinity() : std::fabs(s.value));
}

void TimelineDrawing::Collected::activeChange(int64_t clock, int step) {
    ++steps_[static_cast<size_t>(overviewColumnOf(clock))];
    active_.change(clock, step, [&](const Segment& s) { activeStretch(s); });
}

// A block of the active step narrower than a pixel is drawn once per
// column, in the colour of the step that began it; a number only where it
// fits in its block, so no two run together.
void TimelineDrawing::Collected::activeStretch(const Segment& s) {
    if (s.value < 0 || !inWindow(s.from, s.to)) return;
    const int step = static_cast<int>(s.value);
    const double x0 = x(s.from);
    const double w = x(s.to) - x0;
    std::string& out = activeBlocks_;
    if (w < 1.0) {
        if (std::floor(x0) == activeColumn_) return;
        activeColumn_ = std::floor(x0);
        out += "<rect x=\"" + num(activeColumn_) + "\" y=\"" + num(bandTop_) + "\" width=\"1\" height=\"" +
               num(kBandHeight) + "\" fill=\"" + stepColour(step) + "\"/>\n";
        return;
    }
    // A white edge between blocks wide enough to keep their colour beside it.
    out += "<rect x=\"" + num(x0) + "\" y=\"" + num(bandTop_) + "\" width=\"" + num(w) + "\" height=\"" +
           num(kBandHeight) + "\" fill=\"" + stepColour(step) + "\"" +
           (w >= 4.0 ? " stroke=\"#ffffff\" stroke-width=\"1\"" : "") + "/>\n";
    const std::string number = std::to_string(step + 1);
    if (w >= kDigitWidth * static_cast<double>(number.size()) + 4)
        out += "<text x=\"" + num(x0 + w / 2) + "\" y=\"" + num(bandTop_ + kBandHeight / 2 + 4) +
               "\" font-size=\"11\" font-weight=\"bold\" text-anchor=\"middle\" fill=\"" + inkOn(stepColour(step)) +
               "\">" + number + "</text>\n";
}

// Position in the window, drawn in steps: within a pixel column of several
// steps the line runs from the lowest of them to the highest and on from
// the last. And in the overview, the range each column covered.
void TimelineDrawing::Collected::positionStretch(const Segment& s) {
    if (s.value < 0) return; // nothing written yet
    const double step = sequencer::stepOfPosition(s.value);
    if (overview_)
        for (int c = overviewColumnOf(s.from); c <= overviewColumnOf(s.to - 1); ++c) {
            low_[static_cast<size_t>(c)] = std::min(low_[static_cast<size_t>(c)], step);
            high_[static_cast<size_t>(c)] = std::max(high_[static_cast<size_t>(c)], step);
        }
    if (!inWindow(s.from, s.to)) return;
    const double y = positionY(step);
    const double x0 = x(s.from), x1 = x(s.to);
    if (!positionDrawn_) positionLine_ = "M" + num(x0) + " " + num(y);
    positionDrawn_ = true;
    if (x1 - x0 < 1.0) {
        if (std::floor(x0) != positionColumn_) {
            positionFlush();
            positionColumn_ = std::floor(x0);
            positionLow_ = positionHigh_ = y;
        }
        positionLow_ = std::min(positionLow_, y);
        positionHigh_ = std::max(positionHigh_, y);
        positionLast_ = y;
        return;
    }
    positionFlush();
    positionLine_ += "V" + num(y) + "H" + num(x1);
}

void TimelineDrawing::Collected::positionFlush() {
    if (positionColumn_ > -1e300)
        positionLine_ +=
            "H" + num(positionColumn_) + "V" + num(positionLow_) + "V" + num(positionHigh_) + "V" + num(positionLast_);
    positionColumn_ = -1e300;
}

namespace {

// The picture, drawn part by part from the back to the front: the title,
// the overview of the whole render where the window is less than that, the
// time grid, the step lanes, the active step, the module's sleep, Position,
// the marks of the patch's events, then the time axis.
class TimelinePicture : Layout {
public:
    TimelinePicture(std::ostream& out, const RenderResult& result, const ResolvedPatch& patch,
                    const TimelineDrawing::Collected& collected);

    void draw();

private:
    void title();
    void overview();
    void timeGrid();
    void lane(int k);
    void activeStep();
    void asleep();
    void position();
    void positionLabel();
    void marks();
    void timeAxis();

    std::ostream& out_;
    const RenderResult& result_;
    const ResolvedPatch& patch_;
    const TimelineDrawing::Collected& c_;
    const std::vector<Mark> marks_;
    const int zeroNote_;

    // The step lanes' scale.
    double peak_ = 1.0;
    bool negative_ = false;
    double zeroFromBase_ = 0.0;
    double reach_ = 0.0;
    size_t labelled_ = 0; // marks with a label
    size_t shown_ = 0;    // marks in the window
};

TimelinePicture::TimelinePicture(std::ostream& out, const RenderResult& result, const ResolvedPatch& patch,
                                 const TimelineDrawing::Collected& collected)
    : Layout(collected), out_(out), result_(result), patch_(patch), c_(collected),
      marks_(timelineMarks(result, patch, collected.positionTaken_)), zeroNote_(collected.zeroNote_),
      peak_(collected.peak_ > 0.0 ? collected.peak_ : 1.0), negative_(collected.negative_) {
    // With negative levels the zero line runs through the middle of each
    // lane, positive bars above it and negative ones below.
    zeroFromBase_ = negative_ ? kLaneHeight / 2 : 0.0;
    reach_ = negative_ ? kLaneHeight / 2 - 1.5 : kLaneHeight - 3;
}

void TimelinePicture::draw() {
    title();
    if (overview_) overview();
    timeGrid();
    for (int k = 0; k < kSteps; ++k) lane(k);
    activeStep();
    asleep();
    position();
    marks();
    positionLabel();
    timeAxis();
}

void TimelinePicture::title() {
    out_ << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out_ << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << num(kWidth) << "\" height=\"" << num(height_)
         << "\" viewBox=\"0 0 " << num(kWidth) << ' ' << num(height_)
         << "\" font-family=\"Helvetica, Arial, sans-serif\">\n";
    out_ << "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    out_ << "<text x=\"" << num(kLeft) << "\" y=\"32\" font-size=\"" << num(kTitleSize)
         << "\" font-weight=\"bold\" fill=\"" << kInk << "\">"
         << escapedToFit(patch_.name, kWidth - kLeft - kRight, kTitleSize) << "</text>\n";
    // (the title sits at y 32, the settings at y 55, mark labels in two rows above the lanes)
    out_ << "<text x=\"" << num(kLeft) << "\" y=\"55\" font-size=\"12.5\" fill=\"" << kMuted << "\">"
         << escaped(settingsLine(result_, patch_)) << "</text>\n";
}

// The whole render in columns of kOverviewColumn pixels: how many steps
// began in each (darker for more), the lowest and highest step Position
// showed in it, each event as a tick above, and the window the lanes below
// show, framed.
void TimelinePicture::overview() {
    const int columns = overviewColumns();
    const double densityTop = kOverviewTop + 8;
    const double envelopeTop = densityTop + kDensityHeight + 6;
    const double envelopeBottom = envelopeTop + kEnvelopeHeight;
    auto ey = [&](double step) { return envelopeBottom - 2 - (kEnvelopeHeight - 4) * (step - 1.0) / (kSteps - 1.0); };

    const std::vector<int>& steps = c_.steps_;
    const int most = std::max(1, *std::max_element(steps.begin(), steps.end()));
    const std::vector<double>& low = c_.low_;
    const std::vector<double>& high = c_.high_;

    out_ << "<g class=\"overview\" font-size=\"11\">\n";
    out_ << "<text x=\"" << num(kLeft - 10) << "\" y=\"" << num(densityTop + kDensityHeight - 1)
         << "\" text-anchor=\"end\" fill=\"" << kInk << "\">Steps</text>\n";
    out_ << "<text x=\"" << num(kLeft - 10) << "\" y=\"" << num(envelopeTop + kEnvelopeHeight / 2 + 4)
         << "\" text-anchor=\"end\" fill=\"" << kInk << "\">Position</text>\n";
    out_ << "<rect x=\"" << num(kLeft) << "\" y=\"" << num(densityTop) << "\" width=\"" << num(plotWidth_)
         << "\" height=\"" << num(envelopeBottom - densityTop) << "\" fill=\"#f7f8fa\"/>\n";
    // Step density: one rect per column with steps, its opacity their share of the most in any column.
    out_ << "<g class=\"density\" fill=\"" << kInk << "\">\n";
    for (int c = 0; c < columns; ++c) {
        const int n = steps[static_cast<size_t>(c)];
        if (n == 0) continue;
        out_ << "<rect x=\"" << num(kLeft + c * kOverviewColumn) << "\" y=\"" << num(densityTop) << "\" width=\""
             << num(kOverviewColumn) << "\" height=\"" << num(kDensityHeight) << "\" fill-opacity=\""
             << num(0.15 + 0.85 * n / most) << "\"/>\n";
    }
    out_ << "</g>\n";
    // The Position envelope: from the lowest to the highest step of each column.
    std::string envelope;
    for (int c = 0; c < columns; ++c) {
        if (high[static_cast<size_t>(c)] < low[static_cast<size_t>(c)]) continue;
        const double cx = kLeft + (c + 0.5) * kOverviewColumn;
        envelope += "M" + num(cx) + " " + num(ey(high[static_cast<size_t>(c)]) - 1) + "V" +
                    num(ey(low[static_cast<size_t>(c)]) + 1);
    }
    if (!envelope.empty())
        out_ << "<path class=\"envelope\" d=\"" << envelope << "\" stroke=\"" << kMuted << "\" stroke-width=\""
             << num(kOverviewColumn) << "\" fill=\"none\"/>\n";
    // Every event as a tick above the density, one per pixel and kind.
    std::map<std::string, std::string> ticks; // colour -> path
    std::map<std::string, double> lastTick;
    for (const Mark& m : marks_) {
        const std::string colour = m.reset ? kResetColour : m.clockStops ? kMuted : kChangeColour;
        const double mx = std::floor(overviewX(m.clock)) + 0.5;
        if (lastTick.count(colour) && lastTick[colour] == mx) continue;
        lastTick[colour] = mx;
        ticks[colour] += "M" + num(mx) + " " + num(kOverviewTop) + "V" + num(densityTop - 1);
    }
    for (const auto& t : ticks)
        out_ << "<path class=\"events\" d=\"" << t.second << "\" stroke=\"" << t.first << "\" stroke-width=\"1\"/>\n";
    // The window, framed, and the whole render's time axis beneath.
    const double wx0 = overviewX(from_);
    const double wx1 = std::max(overviewX(to_), wx0 + 2);
    out_ << "<rect class=\"window\" x=\"" << num(wx0) << "\" y=\"" << num(kOverviewTop - 2) << "\" width=\""
         << num(wx1 - wx0) << "\" height=\"" << num(envelopeBottom - kOverviewTop + 4)
         << "\" fill=\"#6a4bc4\" fill-opacity=\"0.12\" stroke=\"" << kChangeColour << "\" stroke-width=\"1.5\"/>\n";
    const double total = seconds(end_);
    const double step = tickStep(total, 10);
    for (double t = 0.0; t <= total + 1e-9; t += step)
        out_ << "<text x=\"" << num(kLeft + plotWidth_ * t / total) << "\" y=\"" << num(envelopeBottom + 13)
             << "\" text-anchor=\"middle\" fill=\"" << kMuted << "\">" << num(t, decimalsFor(step)) << "</text>\n";
    // Both lengths with the decimals their own axis labels take, two at least.
    out_ << "<text x=\"" << num(kWidth - kRight) << "\" y=\"" << num(envelopeBottom + 27)
         << "\" text-anchor=\"end\" fill=\"" << kMuted << "\">whole render, "
         << num(total, std::max(2, decimalsFor(step)))
         << " s; below in detail: " << num(seconds(from_), std::max(2, decimalsFor(tick_))) << " to "
         << num(seconds(to_), std::max(2, decimalsFor(tick_))) << " s</text>\n";
    out_ << "</g>\n";
}

// Time grid behind everything, at the window's ticks.
void TimelinePicture::timeGrid() {
    out_ << "<g class=\"grid\" stroke=\"" << kGrid << "\" stroke-width=\"1\">\n";
    const double from = seconds(from_);
    const double to = seconds(to_);
    for (double t = std::ceil(from / (tick_ / 2.0) - 1e-9) * (tick_ / 2.0); t <= to + 1e-9; t += tick_ / 2.0) {
        const double gx = kLeft + plotWidth_ * (t - from) / (to - from);
        const bool major = std::fabs(std::remainder(t, tick_)) < 1e-9;
        out_ << "<line x1=\"" << num(gx) << "\" y1=\"" << num(top_ - 6) << "\" x2=\"" << num(gx) << "\" y2=\""
             << num(plotBottom_) << "\"" << (major ? "" : " stroke-dasharray=\"2 3\"") << "/>\n";
    }
    out_ << "</g>\n";
}

// The lane of step output k.
void TimelinePicture::lane(int k) {
    const double top = top_ + k * (kLaneHeight + kLaneGap);
    const double base = top + kLaneHeight - zeroFromBase_;
    const std::string colour = stepColour(k);
    out_ << "<g class=\"lane\" data-pin=\"" << sequencer::stepOutput(k + 1) << "\">\n";
    out_ << "<rect x=\"" << num(kLeft) << "\" y=\"" << num(top) << "\" width=\"" << num(plotWidth_) << "\" height=\""
         << num(kLaneHeight) << "\" fill=\"" << (k % 2 ? "#f7f8fa" : "#f1f3f6") << "\"/>\n";
    out_ << "<text x=\"" << num(kLeft - 10) << "\" y=\"" << num(top + kLaneHeight / 2 + 4)
         << "\" font-size=\"12\" text-anchor=\"end\" fill=\"" << kInk << "\">Out" << k + 1 << "</text>\n";
    if (negative_)
        out_ << "<line class=\"zero\" x1=\"" << num(kLeft) << "\" y1=\"" << num(base) << "\" x2=\""
             << num(kWidth - kRight) << "\" y2=\"" << num(base) << "\" stroke=\"" << kMuted
             << "\" stroke-width=\"0.5\"/>\n";
    std::string path;
    std::string notes; // the note of each lit step, inside its bar or above it, where it fits
    const LaneLevels& levels = c_.levels_[static_cast<size_t>(k)];
    const auto height = [&](double size) { return std::min(1.0, size / peak_) * reach_; };
    for (const Segment& s : levels.wide) {
        const double h = height(std::fabs(s.value));
        const double tip = s.value > 0.0 ? base - h : base + h;
        const double x0 = x(s.from), x1 = x(s.to);
        path += "M" + num(x0) + " " + num(base) + "V" + num(tip) + "H" + num(x1) + "V" + num(base) + "Z";
        const std::string note = noteName(static_cast<float>(s.value), zeroNote_);
        if (note.empty() || x1 - x0 < kNoteCharWidth * static_cast<double>(note.size()) + 4) continue;
        // Inside a bar tall enough for the text, in the colour that stands
        // out on it; else beside its tip, away from the base line, in ink.
        constexpr double kTextHeight = 11;
        const double room = s.value > 0.0 ? tip - top : top + kLaneHeight - tip;
        const char* fill = inkOn(colour);
        double y = 0.0;
        if (h >= kTextHeight + 1) y = (tip + base) / 2 + 3.5;
        else if (room >= kTextHeight) {
            y = s.value > 0.0 ? tip - 2 : tip + 9;
            fill = kInk;
        } else continue;
        notes += "<text x=\"" + num((x0 + x1) / 2) + "\" y=\"" + num(y) + "\" fill=\"" + fill + "\">" + escaped(note) +
                 "</text>\n";
    }
    // Bars narrower than a pixel, one per pixel column: the highest level
    // above the base line and the lowest below it, as a host's meter shows
    // a stretch too short to draw.
    for (const LaneLevels::Column& c : levels.narrow) {
        const auto bar = [&](double tip) {
            path += "M" + num(c.column) + " " + num(base) + "V" + num(tip) + "H" + num(c.column + 1) + "V" + num(base) +
                    "Z";
        };
        if (c.up > 0.0 && base - height(c.up) < base) bar(base - height(c.up));
        if (c.down >= 0.0 && base + height(c.down) > base) bar(base + height(c.down));
    }
    if (!path.empty())
        out_ << "<path d=\"" << path << "\" fill=\"" << colour << "\" fill-opacity=\"0.85\" stroke=\"" << colour
             << "\" stroke-width=\"1\"/>\n";
    if (!notes.empty()) out_ << "<g class=\"notes\" font-size=\"10\" text-anchor=\"middle\">\n" << notes << "</g>\n";
    out_ << "</g>\n";
}

// The active step as a band of numbered blocks. A block narrower than a
// pixel is drawn once per column, in the colour of the step that began it;
// a number only where it fits in its block, so no two run together.
void TimelinePicture::activeStep() {
    out_ << "<g class=\"active-step\">\n";
    out_ << "<text x=\"" << num(kLeft - 10) << "\" y=\"" << num(bandTop_ + kBandHeight / 2 + 4)
         << "\" font-size=\"12\" text-anchor=\"end\" fill=\"" << kInk << "\">Active step</text>\n";
    out_ << c_.activeBlocks_;
    out_ << "</g>\n";
}

// When the module slept: from its request until the host woke it. Spells
// that touch within a pixel are drawn as one.
void TimelinePicture::asleep() {
    out_ << "<g class=\"asleep\">\n";
    out_ << "<text x=\"" << num(kLeft - 10) << "\" y=\"" << num(sleepTop_ + kSleepHeight / 2 + 4)
         << "\" font-size=\"12\" text-anchor=\"end\" fill=\"" << kInk << "\">Asleep</text>\n";
    out_ << "<rect x=\"" << num(kLeft) << "\" y=\"" << num(sleepTop_) << "\" width=\"" << num(plotWidth_)
         << "\" height=\"" << num(kSleepHeight) << "\" fill=\"#f7f8fa\"/>\n";
    for (const Asleep& a : c_.spells_)
        out_ << "<rect x=\"" << num(x(a.from)) << "\" y=\"" << num(sleepTop_) << "\" width=\""
             << num(std::max(1.0, x(a.to) - x(a.from))) << "\" height=\"" << num(kSleepHeight) << "\" fill=\""
             << kSleepColour << "\"><title>asleep " << num(seconds(a.from)) << " s to " << num(seconds(a.to))
             << " s</title></rect>\n";
    out_ << "</g>\n";
}

// "Position" as the module writes it (sequencer::stepOfPosition), drawn in steps.
// Within a pixel column of several steps the line runs from the lowest of
// them to the highest and on from the last.
void TimelinePicture::position() {
    const auto py = [&](double step) { return positionY(step); };
    out_ << "<g class=\"position\">\n";
    out_ << "<rect x=\"" << num(kLeft) << "\" y=\"" << num(positionTop_) << "\" width=\"" << num(plotWidth_)
         << "\" height=\"" << num(kPositionHeight) << "\" fill=\"#f7f8fa\"/>\n";
    for (int step : {1, 4, 8, 12, 16}) {
        out_ << "<line x1=\"" << num(kLeft - 4) << "\" y1=\"" << num(py(step)) << "\" x2=\"" << num(kWidth - kRight)
             << "\" y2=\"" << num(py(step)) << "\" stroke=\"" << kGrid << "\"/>\n";
        out_ << "<text x=\"" << num(kLeft - 8) << "\" y=\"" << num(py(step) + 4)
             << "\" font-size=\"11\" text-anchor=\"end\" fill=\"" << kMuted << "\">" << step << "</text>\n";
    }
    if (c_.positionDrawn_)
        out_ << "<path d=\"" << c_.positionLine_ << "\" fill=\"none\" stroke=\"" << kInk
             << "\" stroke-width=\"2\" stroke-linejoin=\"round\"/>\n";
    out_ << "</g>\n";
}

// The Position plot's name, over the marks and the grid, on a white halo so
// that no line runs through it.
void TimelinePicture::positionLabel() {
    out_ << "<text x=\"" << num(kLeft) << "\" y=\"" << num(positionTop_ - 6) << "\" font-size=\"12\" fill=\"" << kInk
         << "\" stroke=\"#ffffff\" stroke-width=\"4\" stroke-linejoin=\"round\" paint-order=\"stroke\">Position "
            "(step)</text>\n";
}

// Marks for the patch's timed events in the window, across every lane.
void TimelinePicture::marks() {
    out_ << "<g class=\"marks\" font-size=\"11\">\n";
    // Labels go in the lower row unless they would run into the label before
    // them there; near the right edge they end at their line instead. A
    // mark whose label fits in neither row gets a short tick above the
    // lanes instead of a line across them, named in its tooltip, and no
    // tick where the one before it stands.
    double rowEnd[2] = {-1e9, -1e9};
    double lastTick = -1e9;
    for (const Mark& m : marks_) {
        if (m.clock < from_ || m.clock >= to_) continue;
        ++shown_;
        const double mx = x(m.clock);
        const char* colour = m.reset ? kResetColour : m.clockStops ? kMuted : kChangeColour;
        const char* kind = m.reset ? "reset" : m.clockStops ? "clock-stop" : "change";
        const double width = 6.6 * static_cast<double>(m.text.size()) + 8;
        const bool flip = mx + width > kWidth - 4;
        const double from = flip ? mx - width : mx;
        const int row = from > rowEnd[0] ? 0 : from > rowEnd[1] ? 1 : -1;
        if (row < 0) {
            if (mx - lastTick < kMarkSpacing) continue;
            lastTick = mx;
            out_ << "<line class=\"" << kind << " tick\" x1=\"" << num(mx) << "\" y1=\"" << num(top_ - 9) << "\" x2=\""
                 << num(mx) << "\" y2=\"" << num(top_ - 2) << "\" stroke=\"" << colour
                 << "\" stroke-width=\"1\"><title>" << escaped(m.text) << "</title></line>\n";
            continue;
        }
        rowEnd[row] = from + width;
        ++labelled_;
        out_ << "<line class=\"" << kind << "\" x1=\"" << num(mx) << "\" y1=\"" << num(top_ - 4) << "\" x2=\""
             << num(mx) << "\" y2=\"" << num(plotBottom_) << "\" stroke=\"" << colour
             << "\" stroke-width=\"1.5\" stroke-dasharray=\"5 3\"><title>" << escaped(m.text) << "</title></line>\n";
        out_ << "<text x=\"" << num(flip ? mx - 4 : mx + 4) << "\" y=\"" << num(top_ - 10 - 14 * row) << "\""
             << (flip ? " text-anchor=\"end\"" : "") << " fill=\"" << colour << "\" font-weight=\"bold\">"
             << escaped(m.text) << "</text>\n";
    }
    out_ << "</g>\n";
}

// The time axis, the scale of the step lanes, and how many marks went unlabelled.
void TimelinePicture::timeAxis() {
    out_ << "<g class=\"time-axis\" font-size=\"11\" fill=\"" << kMuted << "\">\n";
    out_ << "<line x1=\"" << num(kLeft) << "\" y1=\"" << num(plotBottom_) << "\" x2=\"" << num(kWidth - kRight)
         << "\" y2=\"" << num(plotBottom_) << "\" stroke=\"" << kInk << "\"/>\n";
    const double from = seconds(from_);
    const double to = seconds(to_);
    for (double t = std::ceil(from / tick_ - 1e-9) * tick_; t <= to + 1e-9; t += tick_) {
        const double tx = kLeft + plotWidth_ * (t - from) / (to - from);
        out_ << "<line x1=\"" << num(tx) << "\" y1=\"" << num(plotBottom_) << "\" x2=\"" << num(tx) << "\" y2=\""
             << num(plotBottom_ + 5) << "\" stroke=\"" << kInk << "\"/>\n";
        out_ << "<text x=\"" << num(tx) << "\" y=\"" << num(plotBottom_ + 18) << "\" text-anchor=\"middle\">"
             << num(t, decimalsFor(tick_)) << "</text>\n";
    }
    out_ << "<text x=\"" << num(kLeft + plotWidth_ / 2) << "\" y=\"" << num(plotBottom_ + 40)
         << "\" text-anchor=\"middle\" font-size=\"12\" fill=\"" << kInk << "\">time (seconds)</text>\n";
    out_ << "<text x=\"" << num(kWidth - kRight) << "\" y=\"" << num(plotBottom_ + 40)
         << "\" font-size=\"11\" text-anchor=\"end\">step lanes: height is the level, "
         << (negative_ ? "half a lane up or down " : "a full lane ") << num(peak_ * 10.0) << " V</text>\n";
    if (labelled_ < shown_)
        out_ << "<text x=\"" << num(kLeft) << "\" y=\"" << num(plotBottom_ + 40) << "\" font-size=\"11\">" << labelled_
             << " of " << shown_ << " events labelled; the others are ticks named in their tooltips"
             << "</text>\n";
    out_ << "</g>\n";
    out_ << "</svg>\n";
}

} // namespace

TimelineDrawing::TimelineDrawing(const ResolvedPatch& patch, int64_t frames, double sampleRate, int zeroNote,
                                 TimelineWindow window)
    : collected_(std::make_unique<Collected>(patch, frames, sampleRate, zeroNote, window)) {}

TimelineDrawing::~TimelineDrawing() = default;

void TimelineDrawing::started(const RenderResult& head) { collected_->started(head); }
void TimelineDrawing::report(const Report& r) { collected_->report(r); }
void TimelineDrawing::asleep(const Asleep& a) { collected_->asleep(a); }

void TimelineDrawing::write(std::ostream& out, const RenderResult& result, const ResolvedPatch& patch) {
    collected_->finish();
    TimelinePicture(out, result, patch, *collected_).draw();
}

void writeTimelineSvg(std::ostream& out, const RenderResult& result, const ResolvedPatch& patch, int zeroNote,
                      TimelineWindow window) {
    TimelineDrawing drawing(patch, result.frames, result.sampleRate, zeroNote, window);
    drawing.started(result);
    for (const Report& r : result.reports) drawing.report(r);
    for (const Asleep& a : result.asleep) drawing.asleep(a);
    drawing.write(out, result, patch);
}

} // namespace modhost
