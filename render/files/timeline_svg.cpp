#include "render/files/timeline_svg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

#include "render/files/note_names.h"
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
// About the width of a character of a note name at font size 10.
constexpr double kNoteCharWidth = 6.5;

const char* kInk = "#1f2430";
const char* kMuted = "#6b7280";
const char* kGrid = "#e3e6eb";
const char* kResetColour = "#d1453b";
const char* kChangeColour = "#6a4bc4";
const char* kSleepColour = "#9aa3b2";

// The code points of a text as XML 1.0 can hold them: a byte that does not
// start or continue well-formed UTF-8, and a code point XML does not allow
// (the control characters but tab, line feed and carriage return; U+FFFE,
// U+FFFF), become U+FFFD, the replacement character.
constexpr char32_t kReplacement = 0xFFFD;

std::u32string xmlCharacters(const std::string& text) {
    std::u32string out;
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    for (size_t i = 0; i < text.size();) {
        const unsigned char lead = byte(i);
        // The length of the sequence and the range its second byte must lie
        // in, which rules out overlong forms, surrogates and code points
        // past U+10FFFF.
        size_t length = 1;
        unsigned char low = 0x80, high = 0xBF;
        char32_t c = lead;
        if (lead >= 0xC2 && lead <= 0xDF) { length = 2; c = lead & 0x1F; }
        else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            c = lead & 0x0F;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            c = lead & 0x07;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else if (lead >= 0x80) {
            out += kReplacement;
            ++i;
            continue;
        }
        size_t n = 1;
        for (; n < length && i + n < text.size(); ++n) {
            const unsigned char next = byte(i + n);
            if (next < (n == 1 ? low : 0x80) || next > (n == 1 ? high : 0xBF)) break;
            c = c << 6 | (next & 0x3F);
        }
        i += n;
        if (n < length) {
            out += kReplacement; // a sequence cut short: its bytes stand for one
            continue;
        }
        const bool allowed = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c != 0xFFFE && c != 0xFFFF);
        out += allowed ? c : kReplacement;
    }
    return out;
}

// Code points as UTF-8, with what XML gives a meaning escaped; tab, line
// feed and carriage return as references, which a parser keeps as they are.
std::string xmlText(const std::u32string& text) {
    std::string out;
    for (const char32_t c : text) {
        switch (c) {
        case '&': out += "&amp;"; continue;
        case '<': out += "&lt;"; continue;
        case '>': out += "&gt;"; continue;
        case '"': out += "&quot;"; continue;
        case '\t': out += "&#9;"; continue;
        case '\n': out += "&#10;"; continue;
        case '\r': out += "&#13;"; continue;
        default: break;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Every text of the picture goes through here.
std::string escaped(const std::string& text) { return xmlText(xmlCharacters(text)); }

// A text that would run past `width` pixels at `fontSize` is cut and ends
// with an ellipsis. A character is taken as 0.6 of the font size wide, one
// from U+2E80 on (the CJK scripts, emoji) as a whole one.
std::string escapedToFit(const std::string& text, double width, double fontSize) {
    std::u32string characters = xmlCharacters(text);
    const auto widthOf = [&](char32_t c) { return (c >= 0x2E80 ? 1.0 : 0.6) * fontSize; };
    double whole = 0.0;
    for (const char32_t c : characters) whole += widthOf(c);
    if (whole <= width) return xmlText(characters);
    size_t kept = 0;
    for (double used = widthOf(U'\u2026'); used + widthOf(characters[kept]) <= width; ++kept)
        used += widthOf(characters[kept]);
    characters.resize(kept);
    return xmlText(characters + U'\u2026');
}

std::string num(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", v);
    std::string s(text);
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s == "-0" ? "0" : s;
}

// A hue per step around the colour wheel, fixed saturation and lightness.
std::string stepColour(int step, double lightness = 0.48) {
    const double h = std::fmod(step * 360.0 / kSteps + 200.0, 360.0) / 60.0;
    const double s = 0.62;
    const double c = (1.0 - std::fabs(2.0 * lightness - 1.0)) * s;
    const double x = c * (1.0 - std::fabs(std::fmod(h, 2.0) - 1.0));
    double r = 0, g = 0, b = 0;
    if (h < 1) { r = c; g = x; }
    else if (h < 2) { r = x; g = c; }
    else if (h < 3) { g = c; b = x; }
    else if (h < 4) { g = x; b = c; }
    else if (h < 5) { r = x; b = c; }
    else { r = c; b = x; }
    const double m = lightness - c / 2.0;
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", static_cast<int>((r + m) * 255 + 0.5),
                  static_cast<int>((g + m) * 255 + 0.5), static_cast<int>((b + m) * 255 + 0.5));
    return text;
}

// A value held from each clock until the next.
struct Segment {
    int64_t from;
    int64_t to;
    double value;
};

std::vector<Segment> held(const std::vector<std::pair<int64_t, double>>& changes, int64_t end, double initial) {
    std::vector<Segment> out;
    int64_t at = 0;
    double value = initial;
    for (const auto& change : changes) {
        const int64_t c = std::clamp<int64_t>(change.first, 0, end);
        if (c > at) out.push_back({at, c, value});
        at = std::max(at, c);
        value = change.second;
    }
    if (end > at) out.push_back({at, end, value});
    return out;
}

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
    std::string line = clock + "  ·  Divider " + get("Divider") +
                       "  ·  " + get("Direction") + "  ·  Length " + get("Length") + "  ·  " + get("Step mode") +
                       "  ·  " + get("LengthMode");
    std::string longer;
    for (int k = 1; k <= kSteps; ++k) {
        const std::string l = get(sequencer::stepLength(k).c_str());
        if (l != "1" && l != "?") longer += (longer.empty() ? "" : ", ") + std::to_string(k) + "×" + l;
    }
    if (!longer.empty()) line += "  ·  step lengths " + longer;
    line += "  ·  " + num(result.sampleRate) + " Hz, block " + std::to_string(result.blockSize);
    return line;
}

// The picture, drawn part by part from the back to the front: the title,
// the time grid, the step lanes, the active step, the module's sleep,
// Position, the marks of the patch's events, then the time axis.
class TimelinePicture {
public:
    TimelinePicture(std::ostream& out, const RenderResult& result, const ResolvedPatch& patch, int zeroNote);

    void draw();

private:
    using Changes = std::vector<std::pair<int64_t, double>>; // (clock, value), in order

    void readReports();
    void title();
    void timeGrid();
    void lane(int k);
    void activeStep();
    void asleep();
    void position();
    void marks();
    void timeAxis();
    double x(int64_t clock) const { return kLeft + plotWidth_ * static_cast<double>(clock) / static_cast<double>(end_); }

    std::ostream& out_;
    const RenderResult& result_;
    const ResolvedPatch& patch_;
    const int zeroNote_;

    // The page, from the top down.
    const int64_t end_;
    const double seconds_;
    const double plotWidth_ = kWidth - kLeft - kRight;
    const double lanesBottom_ = kTop + kSteps * (kLaneHeight + kLaneGap) - kLaneGap;
    const double bandTop_ = lanesBottom_ + kBandGap;
    const double sleepTop_ = bandTop_ + kBandHeight + 8;
    const double positionTop_ = sleepTop_ + kSleepHeight + kBandGap + 12;
    const double plotBottom_ = positionTop_ + kPositionHeight;
    const double height_ = plotBottom_ + kBottom;
    const double tick_;

    // What the module reported, per pin, and the active step.
    std::map<int32_t, Changes> changes_;
    Changes active_;
    // The step lanes' scale: the highest level, and whether any is negative.
    double peak_ = 0.0;
    bool negative_ = false;
    double zeroFromBase_ = 0.0;
    double reach_ = 0.0;
    size_t labelled_ = 0; // marks with a label
};

TimelinePicture::TimelinePicture(std::ostream& out, const RenderResult& result, const ResolvedPatch& patch, int zeroNote)
    : out_(out), result_(result), patch_(patch), zeroNote_(zeroNote), end_(std::max<int64_t>(1, result.frames)),
      seconds_(static_cast<double>(end_) / static_cast<double>(result.sampleRate)), tick_(tickStep(seconds_, 16)) {
    readReports();
}

void TimelinePicture::draw() {
    title();
    timeGrid();
    for (int k = 0; k < kSteps; ++k) lane(k);
    activeStep();
    asleep();
    position();
    marks();
    timeAxis();
}

// What the module reported, per pin, and the active step: the step output
// reported last at each clock (a step event clears the old step first).
void TimelinePicture::readReports() {
    std::map<int32_t, int> stepOfPin;
    for (int k = 0; k < kSteps; ++k) stepOfPin[result_.outputPins[2 + k]] = k;
    for (const Report& r : result_.reports) {
        changes_[r.pin].push_back({r.clock, r.value});
        const auto step = stepOfPin.find(r.pin);
        if (step == stepOfPin.end()) continue;
        if (!active_.empty() && active_.back().first == r.clock) active_.back().second = step->second;
        else active_.push_back({r.clock, step->second});
    }
    for (int k = 0; k < kSteps; ++k)
        for (const auto& c : changes_[result_.outputPins[2 + k]]) {
            peak_ = std::max(peak_, std::fabs(c.second));
            negative_ = negative_ || c.second < 0.0;
        }
    if (peak_ <= 0.0) peak_ = 1.0;
    // With negative levels the zero line runs through the middle of each
    // lane, positive bars above it and negative ones below.
    zeroFromBase_ = negative_ ? kLaneHeight / 2 : 0.0;
    reach_ = negative_ ? kLaneHeight / 2 - 1.5 : kLaneHeight - 3;
}

void TimelinePicture::title() {
    out_ << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out_ << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << num(kWidth) << "\" height=\"" << num(height_)
         << "\" viewBox=\"0 0 " << num(kWidth) << ' ' << num(height_) << "\" font-family=\"Helvetica, Arial, sans-serif\">\n";
    out_ << "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    out_ << "<text x=\"" << num(kLeft) << "\" y=\"32\" font-size=\"" << num(kTitleSize) << "\" font-weight=\"bold\" fill=\"" << kInk << "\">"
         << escapedToFit(patch_.name, kWidth - kLeft - kRight, kTitleSize) << "</text>\n";
    // (the title sits at y 32, the settings at y 55, mark labels in two rows above the lanes)
    out_ << "<text x=\"" << num(kLeft) << "\" y=\"55\" font-size=\"12.5\" fill=\"" << kMuted << "\">"
         << escaped(settingsLine(result_, patch_)) << "</text>\n";
}

// Time grid behind everything.
void TimelinePicture::timeGrid() {
    out_ << "<g class=\"grid\" stroke=\"" << kGrid << "\" stroke-width=\"1\">\n";
    for (double t = 0.0; t <= seconds_ + 1e-9; t += tick_ / 2.0) {
        const double gx = kLeft + plotWidth_ * t / seconds_;
        const bool major = std::fabs(std::remainder(t, tick_)) < 1e-9;
        out_ << "<line x1=\"" << num(gx) << "\" y1=\"" << num(kTop - 6) << "\" x2=\"" << num(gx) << "\" y2=\""
             << num(plotBottom_) << "\"" << (major ? "" : " stroke-dasharray=\"2 3\"") << "/>\n";
    }
    out_ << "</g>\n";
}

// The lane of step output k.
void TimelinePicture::lane(int k) {
    const int32_t pin = result_.outputPins[2 + k];
    const double top = kTop + k * (kLaneHeight + kLaneGap);
    const double base = top + kLaneHeight - zeroFromBase_;
    const std::string colour = stepColour(k);
    out_ << "<g class=\"lane\" data-pin=\"" << sequencer::stepOutput(k + 1) << "\">\n";
    out_ << "<rect x=\"" << num(kLeft) << "\" y=\"" << num(top) << "\" width=\"" << num(plotWidth_)
         << "\" height=\"" << num(kLaneHeight) << "\" fill=\"" << (k % 2 ? "#f7f8fa" : "#f1f3f6") << "\"/>\n";
    out_ << "<text x=\"" << num(kLeft - 10) << "\" y=\"" << num(top + kLaneHeight / 2 + 4)
         << "\" font-size=\"12\" text-anchor=\"end\" fill=\"" << kInk << "\">Out" << k + 1 << "</text>\n";
    if (negative_)
        out_ << "<line class=\"zero\" x1=\"" << num(kLeft) << "\" y1=\"" << num(base) << "\" x2=\""
             << num(kWidth - kRight) << "\" y2=\"" << num(base) << "\" stroke=\"" << kMuted
             << "\" stroke-width=\"0.5\"/>\n";
    std::string path;
    std::string notes; // the note of each lit step, inside its bar where it fits
    for (const Segment& s : held(changes_[pin], end_, 0.0)) {
        if (s.value == 0.0) continue;
        const double h = std::min(1.0, std::fabs(s.value) / peak_) * reach_;
        const double tip = s.value > 0.0 ? base - h : base + h;
        path += "M" + num(x(s.from)) + " " + num(base) + "V" + num(tip) + "H" + num(x(s.to)) + "V" +
                num(base) + "Z";
        const std::string note = noteName(static_cast<float>(s.value), zeroNote_);
        if (!note.empty() && x(s.to) - x(s.from) >= kNoteCharWidth * static_cast<double>(note.size()) + 4)
            notes += "<text x=\"" + num((x(s.from) + x(s.to)) / 2) + "\" y=\"" + num(top + kLaneHeight / 2 + 3.5) +
                     "\">" + escaped(note) + "</text>\n";
    }
    if (!path.empty())
        out_ << "<path d=\"" << path << "\" fill=\"" << colour << "\" fill-opacity=\"0.85\" stroke=\"" << colour
             << "\" stroke-width=\"1\"/>\n";
    if (!notes.empty())
        out_ << "<g class=\"notes\" font-size=\"10\" text-anchor=\"middle\" fill=\"" << kInk << "\">\n"
             << notes << "</g>\n";
    out_ << "</g>\n";
}

// The active step as a band of numbered blocks.
void TimelinePicture::activeStep() {
    out_ << "<g class=\"active-step\">\n";
    out_ << "<text x=\"" << num(kLeft - 10) << "\" y=\"" << num(bandTop_ + kBandHeight / 2 + 4)
         << "\" font-size=\"12\" text-anchor=\"end\" fill=\"" << kInk << "\">Active step</text>\n";
    for (const Segment& s : held(active_, end_, -1.0)) {
        if (s.value < 0) continue;
        const int step = static_cast<int>(s.value);
        const double w = x(s.to) - x(s.from);
        out_ << "<rect x=\"" << num(x(s.from)) << "\" y=\"" << num(bandTop_) << "\" width=\"" << num(w)
             << "\" height=\"" << num(kBandHeight) << "\" fill=\"" << stepColour(step) << "\" stroke=\"#ffffff\" stroke-width=\"1\"/>\n";
        if (w >= 13)
            out_ << "<text x=\"" << num(x(s.from) + w / 2) << "\" y=\"" << num(bandTop_ + kBandHeight / 2 + 4)
                 << "\" font-size=\"11\" font-weight=\"bold\" text-anchor=\"middle\" fill=\"#ffffff\">" << step + 1
                 << "</text>\n";
    }
    out_ << "</g>\n";
}

// When the module slept: from its request until the host woke it.
void TimelinePicture::asleep() {
    out_ << "<g class=\"asleep\">\n";
    out_ << "<text x=\"" << num(kLeft - 10) << "\" y=\"" << num(sleepTop_ + kSleepHeight / 2 + 4)
         << "\" font-size=\"12\" text-anchor=\"end\" fill=\"" << kInk << "\">Asleep</text>\n";
    out_ << "<rect x=\"" << num(kLeft) << "\" y=\"" << num(sleepTop_) << "\" width=\"" << num(plotWidth_)
         << "\" height=\"" << num(kSleepHeight) << "\" fill=\"#f7f8fa\"/>\n";
    for (const Asleep& a : result_.asleep)
        out_ << "<rect x=\"" << num(x(a.from)) << "\" y=\"" << num(sleepTop_) << "\" width=\""
             << num(std::max(1.0, x(a.to) - x(a.from))) << "\" height=\"" << num(kSleepHeight) << "\" fill=\""
             << kSleepColour << "\"><title>asleep " << num(static_cast<double>(a.from) / static_cast<double>(result_.sampleRate)) << " s to "
             << num(static_cast<double>(a.to) / static_cast<double>(result_.sampleRate)) << " s</title></rect>\n";
    out_ << "</g>\n";
}

// "Position" as the module writes it (step index x 0.1), drawn in steps.
void TimelinePicture::position() {
    const int32_t positionPin = result_.outputPins[1];
    auto py = [&](double step) { return plotBottom_ - 6 - (kPositionHeight - 12) * (step - 1.0) / (kSteps - 1.0); };
    out_ << "<g class=\"position\">\n";
    out_ << "<rect x=\"" << num(kLeft) << "\" y=\"" << num(positionTop_) << "\" width=\"" << num(plotWidth_)
         << "\" height=\"" << num(kPositionHeight) << "\" fill=\"#f7f8fa\"/>\n";
    out_ << "<text x=\"" << num(kLeft) << "\" y=\"" << num(positionTop_ - 6) << "\" font-size=\"12\" fill=\"" << kInk
         << "\">Position (step)</text>\n";
    for (int step : {1, 4, 8, 12, 16}) {
        out_ << "<line x1=\"" << num(kLeft - 4) << "\" y1=\"" << num(py(step)) << "\" x2=\"" << num(kWidth - kRight)
             << "\" y2=\"" << num(py(step)) << "\" stroke=\"" << kGrid << "\"/>\n";
        out_ << "<text x=\"" << num(kLeft - 8) << "\" y=\"" << num(py(step) + 4)
             << "\" font-size=\"11\" text-anchor=\"end\" fill=\"" << kMuted << "\">" << step << "</text>\n";
    }
    std::string line;
    bool drawn = false;
    // From sample 0 with what the output held there, before any report.
    const double firstPosition = result_.firstFrame.size() > 1 ? static_cast<double>(result_.firstFrame[1]) : -1.0;
    for (const Segment& s : held(changes_[positionPin], end_, firstPosition)) {
        if (s.value < 0) continue; // nothing written yet
        const double y = py(std::round(s.value * 10.0) + 1.0);
        line += (drawn ? "V" : "M" + num(x(s.from)) + " ") + num(y) + "H" + num(x(s.to));
        drawn = true;
    }
    if (drawn)
        out_ << "<path d=\"" << line << "\" fill=\"none\" stroke=\"" << kInk << "\" stroke-width=\"2\" stroke-linejoin=\"round\"/>\n";
    out_ << "</g>\n";
}

// Marks for the patch's timed events, across every lane.
void TimelinePicture::marks() {
    out_ << "<g class=\"marks\" font-size=\"11\">\n";
    // Labels go in the lower row unless they would run into the label before
    // them there; near the right edge they end at their line instead. A
    // mark whose label fits in neither row gets a short tick above the
    // lanes instead of a line across them, named in its tooltip, and no
    // tick where the one before it stands.
    double rowEnd[2] = {-1e9, -1e9};
    double lastTick = -1e9;
    for (const Mark& m : result_.marks) {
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
            out_ << "<line class=\"" << kind << " tick\" x1=\"" << num(mx) << "\" y1=\"" << num(kTop - 9) << "\" x2=\""
                 << num(mx) << "\" y2=\"" << num(kTop - 2) << "\" stroke=\"" << colour << "\" stroke-width=\"1\"><title>"
                 << escaped(m.text) << "</title></line>\n";
            continue;
        }
        rowEnd[row] = from + width;
        ++labelled_;
        out_ << "<line class=\"" << kind << "\" x1=\"" << num(mx) << "\" y1=\"" << num(kTop - 4) << "\" x2=\""
             << num(mx) << "\" y2=\"" << num(plotBottom_) << "\" stroke=\"" << colour
             << "\" stroke-width=\"1.5\" stroke-dasharray=\"5 3\"><title>" << escaped(m.text) << "</title></line>\n";
        out_ << "<text x=\"" << num(flip ? mx - 4 : mx + 4) << "\" y=\"" << num(kTop - 10 - 14 * row) << "\""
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
    for (double t = 0.0; t <= seconds_ + 1e-9; t += tick_) {
        const double tx = kLeft + plotWidth_ * t / seconds_;
        out_ << "<line x1=\"" << num(tx) << "\" y1=\"" << num(plotBottom_) << "\" x2=\"" << num(tx) << "\" y2=\""
             << num(plotBottom_ + 5) << "\" stroke=\"" << kInk << "\"/>\n";
        out_ << "<text x=\"" << num(tx) << "\" y=\"" << num(plotBottom_ + 18) << "\" text-anchor=\"middle\">" << num(t)
             << "</text>\n";
    }
    out_ << "<text x=\"" << num(kLeft + plotWidth_ / 2) << "\" y=\"" << num(plotBottom_ + 40)
         << "\" text-anchor=\"middle\" font-size=\"12\" fill=\"" << kInk << "\">time (seconds)</text>\n";
    out_ << "<text x=\"" << num(kWidth - kRight) << "\" y=\"" << num(plotBottom_ + 40)
         << "\" font-size=\"11\" text-anchor=\"end\">step lanes: height is the level, "
         << (negative_ ? "half a lane up or down " : "a full lane ") << num(peak_ * 10.0) << " V</text>\n";
    if (labelled_ < result_.marks.size())
        out_ << "<text x=\"" << num(kLeft) << "\" y=\"" << num(plotBottom_ + 40) << "\" font-size=\"11\">"
             << labelled_ << " of " << result_.marks.size() << " events labelled; the others are ticks named in their tooltips"
             << "</text>\n";
    out_ << "</g>\n";
    out_ << "</svg>\n";
}

} // namespace

void writeTimelineSvg(std::ostream& out, const RenderResult& result, const ResolvedPatch& patch, int zeroNote) {
    TimelinePicture(out, result, patch, zeroNote).draw();
}

} // namespace modhost
