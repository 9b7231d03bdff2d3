/*
 * Turns a list of finished check results into text for people and for machines. The console side
 * writes one result at a time to a stream and then a closing count. The JSON and JUnit builders
 * take the whole list, count it with the same tally, and return the document as a string for the
 * caller to write. No state is kept between calls.
 */
#include "validate/report.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "host/xml_text.h"

namespace modhost {

namespace {

// The default takes Fail and any value without a case, so an unknown verdict reads as a failure;
// tally, verdictLine and junitReport fall through the same way and must stay in step.
const char* verdictWord(Verdict v) {
    switch (v) {
    case Verdict::Pass: return "pass";
    case Verdict::Warn: return "warn";
    case Verdict::Skip: return "skip";
    default: return "fail";
    }
}

std::string secondsText(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", s);
    return text;
}

} // namespace

// A warning counts as passed too, so passed, failed and skipped add up to the number of results:
// one Pass, one Warn and one Fail give passed 2, warned 1, failed 1.
Tally tally(const std::vector<CheckResult>& results) {
    Tally t;
    for (const CheckResult& r : results) {
        if (r.verdict == Verdict::Pass) ++t.passed;
        else if (r.verdict == Verdict::Warn) ++t.passed, ++t.warned;
        else if (r.verdict == Verdict::Skip) ++t.skipped;
        else ++t.failed;
    }
    return t;
}

std::string verdictLine(const CheckResult& r) {
    switch (r.verdict) {
    case Verdict::Pass: return "PASS " + r.name;
    case Verdict::Warn: return "WARN " + r.name + ": " + r.message;
    case Verdict::Skip: return "SKIP " + r.name + ": " + r.message;
    default: return "FAIL " + r.name + ": " + r.message;
    }
}

void printLine(std::ostream& out, const CheckResult& r, bool withSeed) {
    out << verdictLine(r);
    if (withSeed) out << " (seed " << r.seed << ")";
    out << '\n';
    if ((r.verdict == Verdict::Fail || r.verdict == Verdict::Warn) && !r.repeat.empty())
        out << "  seed " << r.seed << "; to repeat: " << r.repeat << '\n';
    // Flushed per result, so that a line already printed is not left in the buffer while a later
    // check runs.
    out.flush();
}

void printSummary(std::ostream& out, const Tally& t) {
    out << t.passed << " passed";
    if (t.warned != 0) out << " (" << t.warned << " with a warning)";
    out << ", " << t.failed << " failed, " << t.skipped << " skipped\n";
}

std::string jsonReport(const std::string& module, uint32_t seed, const std::vector<CheckResult>& results) {
    nlohmann::json checks = nlohmann::json::array();
    for (const CheckResult& r : results) {
        nlohmann::json c = {{"name", r.name},
                            {"verdict", verdictWord(r.verdict)},
                            {"message", r.message},
                            {"seconds", r.seconds},
                            {"seed", r.seed}};
        if (!r.repeat.empty()) c["repeat"] = r.repeat;
        checks.push_back(std::move(c));
    }
    const Tally t = tally(results);
    const nlohmann::json doc = {{"module", module},   {"seed", seed},       {"checks", checks},
                                {"passed", t.passed}, {"failed", t.failed}, {"skipped", t.skipped}};
    // With the replace handler, bytes that are not valid UTF-8 in a name or message become U+FFFD;
    // the default handler would throw and lose the whole report.
    return doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string junitReport(const std::string& module, uint32_t seed, const std::vector<CheckResult>& results) {
    const Tally t = tally(results);
    double total = 0.0;
    // The sum of the checks' own times, rounded only once: two checks of 0.0004 s show 0.000 each
    // but 0.001 in total.
    for (const CheckResult& r : results) total += r.seconds;
    const std::string counts = "tests=\"" + std::to_string(results.size()) + "\" failures=\"" +
                               std::to_string(t.failed) + "\" errors=\"0\" skipped=\"" + std::to_string(t.skipped) +
                               "\" time=\"" + secondsText(total) + "\"";
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    xml += "<testsuites " + counts + ">\n";
    xml += "  <testsuite name=\"modhost validate\" " + counts + ">\n";
    xml += "    <properties>\n";
    xml += "      <property name=\"module\" value=\"" + host::xmlEscaped(module) + "\"/>\n";
    xml += "      <property name=\"seed\" value=\"" + std::to_string(seed) + "\"/>\n";
    xml += "    </properties>\n";
    for (const CheckResult& r : results) {
        xml += "    <testcase classname=\"modhost.validate\" name=\"" + host::xmlEscaped(r.name) + "\" time=\"" +
               secondsText(r.seconds) + "\"";
        if (r.verdict == Verdict::Pass) {
            xml += "/>\n";
            continue;
        }
        // A testcase without a failure element counts as passed, which agrees with the tally; the
        // warning's text survives only as output.
        if (r.verdict == Verdict::Warn) {
            xml += ">\n      <system-out>warning: " + host::xmlEscaped(r.message) + "</system-out>\n    </testcase>\n";
            continue;
        }
        xml += ">\n";
        if (r.verdict == Verdict::Skip) {
            xml += "      <skipped message=\"" + host::xmlEscaped(r.message) + "\"/>\n";
        } else {
            // The repeat command goes in the element's body, where its line break is kept; an XML
            // parser turns a raw one in an attribute into a space.
            std::string body = r.message;
            if (!r.repeat.empty()) body += "\nseed " + std::to_string(r.seed) + "; to repeat: " + r.repeat;
            xml += "      <failure message=\"" + host::xmlEscaped(r.message) + "\">" + host::xmlEscaped(body) +
                   "</failure>\n";
        }
        xml += "    </testcase>\n";
    }
    xml += "  </testsuite>\n</testsuites>\n";
    return xml;
}

} // namespace modhost
