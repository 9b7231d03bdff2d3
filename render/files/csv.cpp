#include "render/files/csv.h"

#include <cmath>
#include <cstdio>

#include "render/files/note_names.h"
#include "render/sequencer_pins.h"

namespace modhost {

namespace {

// Names are quoted when they hold a comma or a quote, quotes doubled.
std::string field(const std::string& text) {
    // A line break also forces quoting, since it would otherwise end the row. The text a"b becomes
    // "a""b".
    if (text.find_first_of(",\"\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

// The outputs that carry a pitch.
bool isPitch(const Report& r) { return !r.choice && (r.name == sequencer::kOutput || sequencer::isStepOutput(r.name)); }

// A number as printf writes it to `digits` significant digits, except those
// that are none: "inf", "-inf" and "nan" (of either sign), the same words on
// every system.
void writeNumber(char* out, size_t size, int digits, double v) {
    if (std::isnan(v)) std::snprintf(out, size, "nan");
    else if (std::isinf(v)) std::snprintf(out, size, v > 0 ? "inf" : "-inf");
    else std::snprintf(out, size, "%.*g", digits, v);
}

} // namespace

std::string stepsCsvHeader() { return "clock,seconds,index,pin,value,volts,note,label\n"; }

std::string stepsCsvRow(const Report& r, double sampleRate, int zeroNote) {
    char seconds[32];
    char value[32];
    char volts[32];
    std::snprintf(seconds, sizeof seconds, "%.6f", r.clock / sampleRate);
    volts[0] = '\0';
    if (r.choice) {
        std::snprintf(value, sizeof value, "%d", static_cast<int>(r.value));
    } else {
        // A zero of either sign is written 0.
        const double sample = r.value == 0.0 ? 0.0 : r.value;
        writeNumber(value, sizeof value, 9, sample);
        const float v = static_cast<float>(sample * 10.0);
        writeNumber(volts, sizeof volts, 7, v == 0.0f ? 0.0 : static_cast<double>(v));
    }
    const std::string note = isPitch(r) ? noteName(static_cast<float>(r.value), zeroNote) : std::string();
    return std::to_string(r.clock) + ',' + seconds + ',' + std::to_string(r.pin) + ',' + field(r.name) + ',' + value +
           ',' + volts + ',' + note + ',' + field(r.label) + '\n';
}

void writeStepsCsv(std::ostream& out, const RenderResult& result, int zeroNote) {
    out << stepsCsvHeader();
    for (const Report& r : result.reports) out << stepsCsvRow(r, result.sampleRate, zeroNote);
}

} // namespace modhost
