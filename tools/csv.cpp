/*
 * Turns the reports of a render into CSV text, one row for each in the order the result holds
 * them; only the name can need quoting.
 */
#include "csv.h"

#include <cstdio>

namespace modhost {

namespace {

// Names are quoted when they hold a comma or a quote, quotes doubled.
std::string field(const std::string& text) {
    // A line feed forces quotes too, or it would split the row. a"b becomes "a""b".
    if (text.find_first_of(",\"\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

} // namespace

void writeStepsCsv(std::ostream& out, const RenderResult& result) {
    out << "clock,seconds,index,pin,value\n";
    char seconds[32];
    char value[32];
    for (const Report& r : result.reports) {
        std::snprintf(seconds, sizeof seconds, "%.6f", r.clock / static_cast<double>(result.sampleRate));
        if (r.choice) std::snprintf(value, sizeof value, "%d", static_cast<int>(r.value));
        else std::snprintf(value, sizeof value, "%.9g", r.value);
        out << r.clock << ',' << seconds << ',' << r.pin << ',' << field(r.name) << ',' << value << '\n';
    }
}

} // namespace modhost
