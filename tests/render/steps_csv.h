// steps.csv as the tests read it back: one row per reported change.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.h"

namespace modhost_test {

struct StepRow {
    int64_t clock = 0;
    std::string pin;
    double value = 0.0;
    std::string volts;
    std::string note;
    std::string label;
};

inline std::vector<StepRow> readStepRows(const fs::path& csv) {
    std::vector<StepRow> rows;
    const std::vector<std::string> all = lines(readAll(csv));
    for (size_t i = 1; i < all.size(); ++i) {
        std::vector<std::string> f;
        std::stringstream in(all[i]);
        for (std::string field; std::getline(in, field, ',');) f.push_back(field);
        f.resize(8);
        rows.push_back({std::stoll(f[0]), f[3], std::stod(f[4]), f[5], f[6], f[7]});
    }
    return rows;
}

// The rows of one pin, in order.
inline std::vector<StepRow> rowsOf(const std::vector<StepRow>& rows, const std::string& pin) {
    std::vector<StepRow> out;
    for (const StepRow& r : rows)
        if (r.pin == pin) out.push_back(r);
    return out;
}

// A step output, "Out1".."Out16" (not "Output").
inline bool isStepOutput(const std::string& pin) { return pin.rfind("Out", 0) == 0 && pin != "Output"; }

// The step output lit at `clock` (the number k of "Outk"), or 0.
inline int stepLitAt(const std::vector<StepRow>& rows, int64_t clock) {
    int lit = 0;
    for (const StepRow& r : rows)
        if (r.clock == clock && isStepOutput(r.pin)) lit = r.value != 0.0 ? std::stoi(r.pin.substr(3)) : lit;
    return lit;
}

} // namespace modhost_test
