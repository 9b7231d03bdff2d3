// What `modhost validate` reports: a line per check and the closing count,
// one JSON object, or a JUnit XML file for CI systems.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "validate/channel.h"

namespace modhost {

struct CheckResult {
    std::string name;
    Verdict verdict = Verdict::Fail;
    std::string message; // why it failed or was skipped; empty when it passed
    double seconds = 0.0;
    uint32_t seed = 0;
    std::string repeat; // for a failure the seed repeats: the command that does
};

struct Tally {
    int passed = 0; // those with a warning included
    int warned = 0;
    int failed = 0;
    int skipped = 0;
};

Tally tally(const std::vector<CheckResult>& results);

// "PASS name", "WARN name: what", "FAIL name: what" or "SKIP name: why",
// with " (seed S)" when `withSeed` (the runs of --repeat); a failure or a
// warning the seed repeats gets a second line with the seed and the command.
void printLine(std::ostream& out, const CheckResult& result, bool withSeed);
// The first line of printLine's, without the newline.
std::string verdictLine(const CheckResult& result);
// "N passed, M failed, K skipped", or "N passed (W with a warning), ..."
void printSummary(std::ostream& out, const Tally& tally);

std::string jsonReport(const std::string& module, uint32_t seed, const std::vector<CheckResult>& results);
std::string junitReport(const std::string& module, uint32_t seed, const std::vector<CheckResult>& results);

} // namespace modhost
