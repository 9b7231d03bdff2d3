// The ratio table. Figures are nanoseconds per sample (per step event for the
// step figures, per instance sample for the instance figures); each goal is
// a ratio of two figures of the same run, so that a busy machine slows both.
#include "ratios.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "cases.h"

namespace bench {

namespace {

// Lays out rows of figures and ratios on a stream and keeps count of the goals met. printTable
// looks figures up by case name through get(), divides them column by column and hands the results
// to figures() and ratios(). A case that was not run travels this path as -1.0, so every step
// tests for a negative value before using it. ratios() adds to the counters that summary() prints,
// so summary() has to come last.
class Table {
public:
    Table(std::ostream& out, const Figures& figures) : out_(out), figures_(figures) {}

    // Real figures are times and not negative, so -1.0 can stand for a case without a result.
    double get(const std::string& name) const {
        auto it = figures_.find(name);
        return it == figures_.end() ? -1.0 : it->second;
    }

    void heading(const std::string& text, const std::vector<std::string>& columns) {
        out_ << "\n" << pad(text, 44);
        for (const std::string& c : columns) out_ << pad(c, 10, true);
        out_ << "\n";
    }

    void figures(const std::string& label, const std::vector<double>& values) {
        // The two spaces and the 42 characters of label add up to the 44 that heading() gives its
        // text, so values stand under their column names.
        out_ << "  " << pad(label, 42);
        // Small figures keep three decimals and larger ones one: 0.1234 prints as 0.123 and 12.34
        // as 12.3.
        for (double v : values) out_ << pad(v < 0 ? "-" : number(v, v < 10 ? 3 : 1), 10, true);
        out_ << "\n";
    }

    // A ratio row; `limits` holds one bound per column (0: no goal there),
    // met when the ratio is at most the bound (atLeast: at least).
    void ratios(const std::string& label, const std::vector<double>& values, const std::vector<double>& limits,
                bool atLeast, const std::string& goal) {
        out_ << "  " << pad(label, 42);
        std::string verdict;
        for (size_t k = 0; k < values.size(); ++k) {
            const double v = values[k];
            out_ << pad(v < 0 ? "-" : number(v, 2) + "x", 10, true);
            // The size test comes first because `limits` may be empty for a row without goals.
            // With limits 2.0, 1.5, 1.5 and values 1.8, 1.6, -1 the verdict reads "met MISSED
            // n/a", and the counters grow by two goals and one met. The comparison uses the
            // unrounded ratio, so 1.504 is shown as 1.50x and still misses 1.5.
            if (k < limits.size() && limits[k] > 0 && v >= 0) {
                const bool met = atLeast ? v >= limits[k] : v <= limits[k];
                ++goals_;
                if (met) ++met_;
                verdict += met ? " met" : " MISSED";
            } else if (k < limits.size() && limits[k] > 0) {
                verdict += " n/a";
            }
        }
        if (!goal.empty()) out_ << "   goal " << goal << ":" << verdict;
        out_ << "\n";
    }

    // Goals are counted per column, not per row, and a column without a figure counts on neither
    // side. The total therefore drops when the per-sample module is absent.
    void summary() { out_ << "\nGoals met: " << met_ << " of " << goals_ << "\n"; }

private:
    static std::string number(double v, int decimals) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
        return buffer;
    }
    static std::string pad(const std::string& s, size_t width, bool right = false) {
        // Text that fills the width is returned whole. This also keeps the unsigned subtraction
        // below from wrapping round to a huge length.
        if (s.size() >= width) return s;
        const std::string fill(width - s.size(), ' ');
        return right ? fill + s : s + fill;
    }

    std::ostream& out_;
    // Held by reference, like the stream, so both must outlive the table.
    const Figures& figures_;
    int goals_ = 0;
    int met_ = 0;
};

// Both operands are tested because two missing figures would otherwise give -1 / -1 = 1, which
// looks like a real ratio. A zero divisor also yields -1.0 instead of infinity.
double ratio(double a, double b) { return a < 0 || b <= 0 ? -1.0 : a / b; }

} // namespace

void printTable(std::ostream& out, const std::string& build, const Figures& figures) {
    Table t(out, figures);
    out << "Pelorin benchmarks, " << build << " (nanoseconds; minimum over repeated runs)\n";
    std::vector<std::string> blocks;
    for (int32_t b : kBlockSizes) blocks.push_back(std::to_string(b));
    // Builds names such as "scan/module/rare/64", which must match those set in the case
    // constructors letter for letter. A name that differs raises no error; its column just shows
    // "-".
    auto row = [&](const std::string& prefix, const std::string& density) {
        std::vector<double> v;
        for (int32_t b : kBlockSizes) v.push_back(t.get(prefix + "/" + density + "/" + std::to_string(b)));
        return v;
    };
    // Goes by the length of `a`, so `b` must hold at least as many columns.
    auto divide = [](const std::vector<double>& a, const std::vector<double>& b) {
        std::vector<double> r;
        for (size_t k = 0; k < a.size(); ++k) r.push_back(ratio(a[k], b[k]));
        return r;
    };
    // The floor cases carry no density in their names, so one row of floors serves both tables.
    std::vector<double> floor;
    for (int32_t b : kBlockSizes) floor.push_back(t.get("scan/floor/" + std::to_string(b)));

    // The std::string makes the == tests below compare text; with plain char pointers they would
    // compare addresses.
    for (const std::string density : {"rare", "dense"}) {
        t.heading(density == "rare" ? "Rare Clock edges (1 per 5000 samples), ns/sample"
                                    : "Dense Clock edges (1 per 4 samples), ns/sample",
                  blocks);
        const auto module = row("scan/module", density);
        const auto div1 = row("scan/module-div1", density);
        const auto perSample = row("scan/module-per-sample", density);
        const auto fast = row("scan/kernel-fast", density);
        const auto reference = row("scan/kernel-per-sample", density);
        t.figures("module call, fast scan (Divider 1/8)", module);
        t.figures("module call, fast scan, Divider 1", div1);
        t.figures("module call, per-sample scan (Divider 1/8)", perSample);
        t.figures("fast scan alone", fast);
        t.figures("per-sample scan alone", reference);
        t.figures("read floor", floor);
        if (density == "rare") {
            t.ratios("module fast / read floor", divide(module, floor), {2.0, 1.5, 1.5}, false,
                     "<= 2x at 64, <= 1.5x at 1024, 4096");
            // The only goal with a lower bound: the per-sample scan has to take at least seven
            // times as long. For dense edges the quotient is turned round and bounded from above
            // by 1.
            t.ratios("module per-sample / module fast", divide(perSample, module), {7.0, 7.0, 7.0}, true, ">= 7x");
            t.ratios("per-sample alone / fast alone", divide(reference, fast), {}, true, "");
            t.ratios("module Divider 1 / module Divider 1/8", divide(div1, module), {}, false, "");
        } else {
            t.ratios("module fast / module per-sample", divide(module, perSample), {1.0, 1.0, 1.0}, false,
                     "<= 1x (never slower)");
            t.ratios("fast alone / per-sample alone", divide(fast, reference), {}, false, "");
            t.ratios("module Divider 1 / module Divider 1/8", divide(div1, module), {}, false, "");
        }
    }

    // These two sizes are written out because makeCases builds the step cases for 64 and 1024
    // only, not for all of kBlockSizes.
    t.heading("Step event, ns per event", {"64", "1024"});
    const std::vector<double> step = {t.get("step/module/64"), t.get("step/module/1024")};
    const std::vector<double> stepFloor = {t.get("step/floor/64"), t.get("step/floor/1024")};
    t.figures("step event through the module", step);
    t.figures("floor: 5 block fills + 12 callbacks", stepFloor);
    t.ratios("step event / floor", divide(step, stepFloor), {1.3, 1.3}, false, "<= 1.3x");

    std::vector<std::string> counts;
    std::vector<double> perInstance, instanceFloor;
    for (int32_t c : kInstanceCounts) {
        counts.push_back(std::to_string(c));
        perInstance.push_back(t.get("instances/" + std::to_string(c)));
        instanceFloor.push_back(t.get("instances-floor/" + std::to_string(c)));
    }
    t.heading("Instances, blocks of 64, ns per instance sample", counts);
    t.figures("rare edges, Divider 1/8", perInstance);
    t.figures("read floor over the same blocks", instanceFloor);
    std::vector<double> relative, floorRelative;
    // Element 0 is the base because kInstanceCounts starts with 1; reordering that array would
    // change what the row means. Figures of 0.20, 0.22 and 0.26 give 1.00x, 1.10x and 1.30x, of
    // which the last misses 1.2. The first column is compared with itself, hence its limit of 0.
    for (double v : perInstance) relative.push_back(ratio(v, perInstance[0]));
    for (double v : instanceFloor) floorRelative.push_back(ratio(v, instanceFloor[0]));
    t.ratios("relative to one instance", relative, {0, 1.2, 1.2}, false, "within 1.2x");
    t.ratios("read floor relative to one instance", floorRelative, {}, false, "");
    t.ratios("instances / read floor", divide(perInstance, instanceFloor), {}, false, "");
    t.summary();
}

void writeJson(const std::string& path, const std::string& build, const Figures& figures) {
    std::ofstream out(path);
    // Strings are written without escaping, so the build and case names must contain no quotes or
    // backslashes.
    out << "{\n  \"build\": \"" << build << "\",\n  \"figures\": {";
    bool first = true;
    for (const auto& [name, ns] : figures) {
        char value[32];
        std::snprintf(value, sizeof value, "%.6g", ns);
        // The comma goes in front of each entry but the first, so none trails after the last one.
        // An empty map still gives a valid empty object.
        out << (first ? "\n" : ",\n") << "    \"" << name << "\": " << value;
        first = false;
    }
    out << "\n  }\n}\n";
}

} // namespace bench
