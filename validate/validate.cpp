/*
 * Turns the options of a validate run into a list of checks, runs them and reports the results.
 * Everything that can be refused is settled first: names, numbers, the module file and the report
 * paths, so a bad argument costs no check run. Then each repeat goes through the chosen checks
 * with one seed, in the validator's own process or an isolated one, and every result is both
 * printed and collected. The collected results feed the summary or JSON, the JUnit file and the
 * outcome, while the trace gathers its tracks as the checks finish.
 */
#include "validate/validate.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <set>

#include "host/file_paths.h"
#include "host/loader.h"
#include "validate/checks.h"
#include "validate/child.h"
#include "validate/convention.h"
#include "validate/report.h"
#include "validate/trace.h"

namespace modhost {

namespace {

std::string quotedIfNeeded(const std::string& arg) {
    return arg.find_first_of(" \t\"'$\\") == std::string::npos ? arg : "\"" + arg + "\"";
}

// The command that runs this one check again with this seed.
std::string repeatCommand(const ValidateOptions& o, const std::string& check, uint32_t seed) {
    std::string command = "modhost validate --seed " + std::to_string(seed) + " --only " + check;
    // Left out when it equals the default; %g keeps the number short, so 2.5 is written as 2.5 and
    // not 2.500000.
    if (o.timeoutSeconds != ValidateOptions().timeoutSeconds) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", o.timeoutSeconds);
        command += std::string(" --timeout ") + text;
    }
    if (o.inProcess) command += " --in-process";
    if (o.strict) command += " --strict";
    return command + " " + quotedIfNeeded(o.module);
}

// A seed is a whole number from 0 to 2^32 - 1, written in decimal.
bool parseSeed(const std::string& text, uint32_t& seed) {
    // Ten digits at most keep the value far inside 64 bits, so strtoull cannot overflow;
    // 4294967296 passes here and is refused by the range test below. Signs and spaces, which
    // strtoull would accept, are refused too.
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
    if (value > 0xFFFFFFFFull) return false;
    seed = static_cast<uint32_t>(value);
    return true;
}

struct CloseFile {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, CloseFile>;

// A report file, opened before any check runs so that a path that cannot be
// written is refused at once, with the system's reason.
bool openReport(const std::string& path, const char* option, File& file, std::ostream& err) {
    // An option not given leaves the file null, which writeReport takes as nothing to write.
    if (path.empty()) return true;
    errno = 0;
    file.reset(host::openFile(path, "wb"));
    if (file) return true;
    err << "modhost: " << option << ": cannot write '" << path << "': " << std::strerror(errno) << '\n';
    return false;
}

bool writeReport(const File& file, const std::string& path, const std::string& text, std::ostream& err) {
    if (!file) return true;
    // The flush is part of the test: fwrite may only fill the buffer, so a full disk can first
    // show there, and the deleter drops what fclose returns.
    if (std::fwrite(text.data(), 1, text.size(), file.get()) == text.size() && std::fflush(file.get()) == 0)
        return true;
    err << "modhost: cannot write '" << path << "': " << std::strerror(errno) << '\n';
    return false;
}

} // namespace

ValidateOutcome runValidate(const ValidateOptions& o, std::ostream& out, std::ostream& err) {
    const std::vector<Check>& checks = allChecks();
    if (o.list) {
        size_t width = 0;
        for (const Check& c : checks) width = std::max(width, std::string(c.name).size());
        // Pads to the longest name plus two: with a longest name of 14, a name of 7 gets 9 spaces
        // and its summary starts at column 16, counted from 0.
        for (const Check& c : checks)
            out << c.name << std::string(width + 2 - std::string(c.name).size(), ' ') << c.summary << '\n';
        return ValidateOutcome::Passed;
    }
    for (const auto* names : {&o.only, &o.skip})
        for (const std::string& name : *names)
            if (findCheck(name) == nullptr) {
                err << "modhost: no check named '" << name << "' (modhost validate --list names them)\n";
                return ValidateOutcome::InputError;
            }
    if (o.repeat < 1) {
        err << "modhost: --repeat needs a count of 1 or more\n";
        return ValidateOutcome::InputError;
    }
    // Written as a negation so that NaN, which compares false with everything, is refused as well.
    if (!(o.timeoutSeconds > 0)) {
        err << "modhost: --timeout needs a positive number of seconds\n";
        return ValidateOutcome::InputError;
    }
    uint32_t givenSeed = 0;
    if (!o.seed.empty() && !parseSeed(o.seed, givenSeed)) {
        err << "modhost: --seed needs a whole number from 0 to 4294967295, not '" << o.seed << "'\n";
        return ValidateOutcome::InputError;
    }
    // No file to load is the wrong input; a file that does not load fails
    // the exports check, in a process of its own.
    try {
        host::requireModuleFile(o.module);
    } catch (const host::LoadError& e) {
        err << "modhost: " << e.what() << '\n';
        return ValidateOutcome::InputError;
    }

    // An empty --only means every check, and --skip wins for a name given in both. The checks keep
    // the order of allChecks(), whatever order the options name them in.
    const std::set<std::string> only(o.only.begin(), o.only.end());
    const std::set<std::string> skip(o.skip.begin(), o.skip.end());
    std::vector<const Check*> chosen;
    for (const Check& c : checks)
        if ((only.empty() || only.count(c.name) != 0) && skip.count(c.name) == 0) chosen.push_back(&c);
    if (chosen.empty()) {
        err << "modhost: --only and --skip leave no check to run\n";
        return ValidateOutcome::InputError;
    }
    File junit;
    File traceFile;
    if (!openReport(o.junit, "--junit", junit, err) || !openReport(o.trace, "--trace", traceFile, err))
        return ValidateOutcome::InputError;
    std::unique_ptr<TraceFile> trace = o.trace.empty() ? nullptr : std::make_unique<TraceFile>();

    // Some runtimes give the same random_device sequence in every run: the clock varies it.
    const uint32_t fresh =
        std::random_device{}() ^ static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    const uint32_t firstSeed = o.seed.empty() ? fresh : givenSeed;
    setStrictConvention(o.strict);
    if (!o.json) out << "seed " << firstSeed << '\n';
    std::vector<CheckResult> results;
    for (int r = 0; r < o.repeat; ++r) {
        // Each repeat takes the next seed, wrapping as unsigned: after 4294967295 comes 0.
        const uint32_t seed = firstSeed + static_cast<uint32_t>(r);
        // Starts anew with each repeat, and can only be set by an exports check that was chosen
        // and ran; the checks after it in that repeat are then skipped.
        bool exportsFailed = false;
        for (const Check* c : chosen) {
            CheckResult result;
            result.name = c->name;
            result.seed = seed;
            if (exportsFailed) {
                result.verdict = Verdict::Skip;
                result.message = "the library failed exports";
            } else {
                const CheckRun run = o.inProcess ? runHere(*c, o.module, seed, trace.get())
                                                 : runIsolated(*c, o.module, seed, o.timeoutSeconds, trace.get());
                // --strict fails what the contract lets pass with a warning.
                result.verdict = run.verdict == Verdict::Warn && o.strict ? Verdict::Fail : run.verdict;
                result.message = run.message;
                result.seconds = run.seconds;
                if ((result.verdict == Verdict::Fail || result.verdict == Verdict::Warn) && run.repeatable)
                    result.repeat = repeatCommand(o, c->name, seed);
                // Reads the run's own verdict, so a warning that --strict raised to a failure does
                // not skip the rest. Once true it stays so for the repeat, as this branch is no
                // longer entered.
                exportsFailed = result.name == "exports" && run.verdict == Verdict::Fail;
                if (trace) trace->addCheck(c->name, seed, verdictLine(result));
            }
            if (!o.json) printLine(out, result, o.repeat > 1);
            // Moved from last, since the trace and the printed line still read the result.
            results.push_back(std::move(result));
        }
    }
    const Tally t = tally(results);
    if (o.json) out << jsonReport(o.module, firstSeed, results);
    else printSummary(out, t);
    // A report that cannot be written outranks the checks' outcome, and a failed JUnit write
    // leaves the trace unwritten.
    if (!writeReport(junit, o.junit, junitReport(o.module, firstSeed, results), err) ||
        (trace && !writeReport(traceFile, o.trace, trace->json(), err)))
        return ValidateOutcome::InputError;
    return t.failed == 0 ? ValidateOutcome::Passed : ValidateOutcome::CheckFailed;
}

} // namespace modhost
