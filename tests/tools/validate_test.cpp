// modhost validate end to end through the built program: the shipped module
// passes; every check has a broken module that only it fails; crashes and
// hangs are reported, never inherited; the reports read back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <random>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "run_program.h"
#include "xml_check.h"

namespace {

using namespace modhost_test;

using ValidateTest = ScratchTest;

// The time limit for the modules that hang: short, but long enough for each
// of the run's other checks, which share it, to end on a busy machine (a
// sanitizer build, the tests side by side; under Wine, each a Windows process).
#if defined(_WIN32)
const std::string kTimeout = "3";
#else
const std::string kTimeout = "2";
#endif
const std::string kNoAnswer = "no answer within " + kTimeout + " s";

// The time limit for a module: the short one for those that hang, the
// default for the rest, whose checks may take longer on a loaded machine
// (a sanitizer build, the tests run side by side).
std::string timeoutFor(const std::string& variant) { return variant.rfind("hangs_", 0) == 0 ? kTimeout : "20"; }

// Where call-convention calls the module: on Windows always on a misaligned
// stack, on Linux only with --strict.
#if defined(_WIN32)
#define MISALIGNED_AT " on a stack 4 bytes past a 16-byte boundary,"
#else
#define MISALIGNED_AT ""
#endif

// How an access to a fenced page ends a check's process.
#if defined(_WIN32)
#define CRASH_NAME "exception 0xC0000005 (EXCEPTION_ACCESS_VIOLATION)"
#else
#define CRASH_NAME "SIGSEGV (segmentation fault)"
#endif

// The lines a run printed, split into the seed line first, verdict lines,
// the seed lines under failures, and the closing count.
struct Report {
    std::string seedLine;
    std::map<std::string, std::string> failed; // check -> message
    std::set<std::string> passed;              // those with a warning too
    std::map<std::string, std::string> warned;
    std::set<std::string> skipped;
    std::vector<std::string> repeatLines;
    int verdictLines = 0;
    std::string summary;
};

Report parse(const Outcome& run) {
    Report r;
    const std::vector<std::string> all = lines(run.out);
    for (size_t i = 0; i < all.size(); ++i) {
        const std::string& line = all[i];
        const bool last = i + 1 == all.size();
        if (i == 0) {
            r.seedLine = line;
            EXPECT_EQ(line.rfind("seed ", 0), 0u) << "the first line names the seed: " << line;
        } else if (last) {
            r.summary = line;
        } else if (line.rfind("PASS ", 0) == 0) {
            r.passed.insert(line.substr(5));
            ++r.verdictLines;
        } else if (line.rfind("WARN ", 0) == 0) {
            const size_t colon = line.find(": ");
            r.passed.insert(line.substr(5, colon - 5));
            r.warned[line.substr(5, colon - 5)] = line.substr(colon + 2);
            ++r.verdictLines;
        } else if (line.rfind("FAIL ", 0) == 0 || line.rfind("SKIP ", 0) == 0) {
            const size_t colon = line.find(": ");
            const std::string name = line.substr(5, colon - 5);
            if (line[0] == 'F') r.failed[name] = line.substr(colon + 2);
            else r.skipped.insert(name);
            ++r.verdictLines;
        } else if (line.rfind("  seed ", 0) == 0) {
            r.repeatLines.push_back(line);
        } else {
            ADD_FAILURE() << "unexpected line: " << line;
        }
    }
    return r;
}

std::string summaryOf(const Report& r) {
    const std::string warned = r.warned.empty() ? "" : " (" + std::to_string(r.warned.size()) + " with a warning)";
    return std::to_string(r.passed.size()) + " passed" + warned + ", " + std::to_string(r.failed.size()) + " failed, " +
           std::to_string(r.skipped.size()) + " skipped";
}

std::vector<std::string> checkNames(const Outcome& list) {
    std::vector<std::string> names;
    for (const std::string& line : lines(list.out)) names.push_back(line.substr(0, line.find(' ')));
    return names;
}

// Runs modhost once per argument list, several at a time, each in a
// scratch directory of its own.
std::vector<Outcome> runAll(const std::vector<std::vector<std::string>>& argLists) {
    std::vector<Outcome> outcomes;
    constexpr size_t kAtOnce = 6;
    for (size_t first = 0; first < argLists.size(); first += kAtOnce) {
        std::vector<std::future<Outcome>> running;
        for (size_t i = first; i < std::min(argLists.size(), first + kAtOnce); ++i)
            running.push_back(std::async(std::launch::async, [&argLists, i] {
                const fs::path dir = scratchDirectory();
                Outcome o = runModhost(argLists[i], dir);
                fs::remove_all(dir);
                return o;
            }));
        for (auto& r : running) outcomes.push_back(r.get());
    }
    return outcomes;
}

// The good fixture's two builds that read the time-stamp counter pass too:
// the one that seeds noise on Out from it, which instances made at different
// moments would write differently, is compared as a twin by every check that
// compares instances; the one that reads it on every sample makes no system
// call for it, since the host answers the read in its fault handler.
TEST_F(ValidateTest, TheModuleTheGoodFixtureAndTheFreedomsPassEveryCheck) {
    const std::vector<std::string> names = checkNames(modhost({"validate", "--list"}));
    ASSERT_GE(names.size(), 20u);
    // And the correct modules that use a freedom ours does not: more than 1000
    // pins with one name and an input left to the default the host stores,
    // a callback needed to make an instance, a pin reported in every call,
    // memory through the system's own heap interfaces, the C runtime's maths
    // and thread-local storage on the audio path, and a thread of the
    // module's own that allocates while the calls run.
    const std::vector<Outcome> runs = runAll({{"validate"},
                                              {"validate", miniModule("good")},
                                              {"validate", miniModule("seeded_by_counter")},
                                              {"validate", "--in-process", miniModule("seeded_by_counter")},
                                              {"validate", miniModule("times_itself")},
                                              {"validate", miniModule("many_pins")},
                                              {"validate", miniModule("needs_callback")},
                                              {"validate", miniModule("reports_every_call")},
                                              {"validate", miniModule("system_heap")},
                                              {"validate", miniModule("maths_and_tls")},
                                              {"validate", miniModule("thread_allocates")}});
    for (const Outcome& run : runs) {
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        const Report r = parse(run);
        EXPECT_EQ(r.passed.size(), names.size()) << run.out;
        EXPECT_EQ(r.summary, std::to_string(names.size()) + " passed, 0 failed, 0 skipped");
    }
}

// One broken module per check: the check fails it with a message that says
// what went wrong, and every other check passes it.
TEST_F(ValidateTest, EveryCheckHasAModuleThatOnlyItFails) {
    struct Case {
        const char* variant;
        const char* check;
        const char* message; // part of its line
    };
    const Case cases[] =
    { {"missing_export", "exports", "has no export 'makeModule'"},
      {"empty_identifier", "identity", "index 0 gave no identifier"},
      {"answers_index_one", "identity-refusals", "getModuleProperties(1) answered 1"},
      {"wrong_magic", "record-constants", "magic is 0x12345678, not 0x5345507B"},
      {"rewrites_names", "stable-texts",
       "description 1's name was \"Out\" when handed over and reads \"Gone\" after another instance was made, ran "
       "and closed"},
      {"asks_in_make", "make-module-quiet", "makeModule made 1 host request(s), the first GetSampleClock"},
      {"request_opt", "request-arguments", "came with opt 0.500000, not 0.0 (in process (offset 0, count"},
      {"shares_record", "request-arguments", "came with the record of an instance that no call was running in"},
      {"asks_before_open", "request-arguments",
       "GetSampleClock(index 0, value 0, ptr 0) at clock 0 came before the first Open, from which on a module may ask "
       "for it (in dispatch SetSampleRate)"},
      {"unknown_opcode", "unknown-opcodes", "opcode 99 before Open answered 1"},
      {"answers_notify", "unknown-opcodes", "NotifyValue (index 1, value 7) before Open answered 1"},
      {"describes_minus_one", "description-walk", "description -1 answered 1"},
      {"clears_description", "description-canary", "description 0, field reserved was written (0x00000000)"},
      {"close_unopened_zero", "open-close", "Close of an unopened instance answered 0"},
      {"shares_state", "many-instances", "instance 16 wrote other outputs than instance 0"},
      {"leaks", "leak", "heap blocks kept after 32 cycles of create/open/close, "},
      {"leaks_on_reopen", "leak", "heap blocks kept after 32 cycles of create/open/open/close, "},
      {"reports_foreign_pin", "pin-status-reports",
       "names a pin outside the table of 3 (in event PinStatusChange (pin 2"},
      {"reports_float_clock", "report-clocks", "(the clock started at 16776516)"},
      {"swaps_process", "process-entry",
       "event PinStatusChange (pin 2, status 0) changed the record's process entry without ProcessFunctionChanged"},
      {"rewrites_record", "process-entry", "changed the record's reserved words, fixed from makeModule until Close"},
      {"shares_process_info", "process-function-info",
       "GetProcessFunctionInfo named the same installed process record for two instances after Open"},
      {"hangs_on_zero", "process-count-zero", "; the last call started was process (offset 0, count 0)"},
      {"ignores_offset", "random-splits", "wrote other outputs than the whole block"},
      {"reads_ahead", "unread-samples",
       "process (offset 0, count 48) of block 0 wrote nan instead of 0.000000 at pin 1 (Out), sample 47 when the "
       "input samples past offset + count, and the samples outside every block, held NaN, huge values and "
       "denormals"},
      // Seeded from the counter: compared all the same, with the same noise on every run and system.
      {"reads_ahead_seeded_by_counter", "unread-samples",
       "process (offset 0, count 48) of block 0 wrote nan instead of 0.000107 at pin 1 (Out), sample 47 when the "
       "input samples past offset + count"},
      {"event_writes_past_block", "events",
       "pin 1 (Out): sample after the block was written (in the event of status 3"},
      {"keeps_event_record", "events",
       "crashed with " CRASH_NAME " in process (offset 0, count 256), reading the record of an event after its "
       "call returned"},
      {"keeps_description", "events",
       "crashed with " CRASH_NAME " in process (offset 0, count 256), reading the record of a pin description "
       "after its call returned"},
      {"rounds_to_four", "buffer-bounds", "pin 1 (Out): sample after the block was written (block size 1,"},
      {"writes_input", "inputs-unwritten",
       "crashed with " CRASH_NAME " in process (offset 0, count 254), writing the block of input pin 0 (In), "
       "readable only during calls"},
      {"writes_choice", "inputs-unwritten",
       "event PinStatusChange (pin 2, status 1) wrote the variable of input pin 2 (Mode): 0x0001 before the call, "
       "0x0000 after"},
      {"reports_next_sample", "report-clocks",
       "names clock 1481, outside the samples 1469 to 1480 of process (offset 189, count 12)"},
      {"nan_above_192k", "sample-rates", "pin 1 (Out): sample 0 is "},
      {"keeps_old_block", "stale-buffers",
       "crashed with " CRASH_NAME " in process (offset 0, count 256), writing pin 1 (Out)'s block of 256 samples, "
       "replaced by a block-size change"},
      {"asks_with_direction_set", "call-convention",
       "event PinStatusChange (pin 0, status 0)" MISALIGNED_AT " made GetSampleClock with the direction flag set"},
#if defined(_WIN32)
      {"needs_aligned_stack", "call-convention",
       "crashed with " CRASH_NAME " in process (offset 0, count 254) on a stack 4 bytes past a 16-byte boundary"},
#endif
      {"changes_fp_state", "fp-state",
       "left MXCSR 0x9FC0, x87 control 0x037F (64-bit precision); it was MXCSR 0x1F80, x87 control 0x037F"},
      {"changes_precision", "fp-state",
       "event of type 2 (value 0) left MXCSR 0x1F80, x87 control 0x007F (24-bit precision); it was MXCSR 0x1F80, "
       "x87 control 0x037F (64-bit precision)"},
      {"leaves_x87_value", "fp-state",
       "event of type 2 (value 4660) left MXCSR 0x1F80, x87 control 0x037F (64-bit precision), 1 value(s) on the "
       "x87 stack; it was MXCSR 0x1F80, x87 control 0x037F (64-bit precision)"},
      {"sets_ftz_at_load", "fp-state",
       "loading the library left MXCSR 0x9FC0, x87 control 0x037F (64-bit precision); it was MXCSR 0x1F80"},
#if defined(_WIN32)
      {"logs_on_nan", "no-system-calls", "made system call NtQueryAttributesFile, after 2 process calls"},
#else
      {"logs_on_nan", "no-system-calls", "made system call 33 (access), after 2 process calls"},
#endif
      {"allocates", "no-allocation",
       "process calls and the events between them, the first in process (offset 0, count"},
#if defined(_WIN32)
      {"sleeps", "no-system-calls",
       "process (offset 0, count 256) called Sleep, which made system call NtDelayExecution, after 1 process calls"},
      {"takes_lock", "no-system-calls", "process (offset 0, count 256) called EnterCriticalSection, after 1"},
#else
      {"sleeps", "no-system-calls",
       "process (offset 0, count 256) called nanosleep, which made system call 267 (clock_nanosleep), after 1"},
      {"takes_lock", "no-system-calls", "process (offset 0, count 256) called pthread_mutex_lock, after 1"},
#endif
      {"allocates_after_reopen", "no-allocation", " heap allocations during 10067 process calls"},
      {"allocates_late", "no-allocation", "process calls and the events between them, the first in process (offset "},
    // Its 5000th call since loading, after the two blocks every drive starts
    // with and the block each of the three instances beside runs first.
#if defined(_WIN32)
      {"sleeps_late", "no-system-calls",
       "called Sleep, which made system call NtDelayExecution, after 4995 process calls"},
#else
      {"sleeps_late", "no-system-calls",
       "called nanosleep, which made system call 267 (clock_nanosleep), after 4995 process calls"},
#endif
    };
    // Each module isolated, and again in-process with the same seed: one check
    // must not inherit what another left. Not in-process: the module that
    // hangs, those that leak, which a sanitizer build reports at exit, and
    // those that fault at a fenced page.
    // Nor those that change the state of the whole process: the floating-point
    // state as the library loads, the x87 stack, a warning printed once.
    const std::set<std::string> onlyIsolated = {"hangs_on_zero",      "leaks",
                                                "leaks_on_reopen",    "writes_input",
                                                "keeps_old_block",    "needs_aligned_stack",
                                                "keeps_event_record", "keeps_description",
                                                "sets_ftz_at_load",   "leaves_x87_value",
                                                "logs_on_nan"};
    auto alsoInProcess = [&](const Case& c) { return onlyIsolated.count(c.variant) == 0; };
    std::set<std::string> covered;
    std::vector<std::vector<std::string>> argLists;
    for (const Case& c : cases) {
        argLists.push_back({"validate", "--seed", "17", "--timeout", timeoutFor(c.variant), miniModule(c.variant)});
        if (alsoInProcess(c)) argLists.push_back({"validate", "--seed", "17", "--in-process", miniModule(c.variant)});
    }
    const std::vector<Outcome> runs = runAll(argLists);
    for (size_t i = 0, run = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.variant);
        const Outcome& isolated = runs[run++];
        EXPECT_EQ(isolated.exitCode, 1) << isolated.out << isolated.err;
        const Report r = parse(isolated);
        ASSERT_EQ(r.failed.size(), 1u) << isolated.out;
        EXPECT_EQ(r.failed.begin()->first, c.check) << isolated.out;
        EXPECT_NE(r.failed.begin()->second.find(c.message), std::string::npos) << r.failed.begin()->second;
        EXPECT_EQ(r.summary, summaryOf(r));
        covered.insert(c.check);
        if (!alsoInProcess(c)) continue;
        const Outcome& here = runs[run++];
        EXPECT_EQ(here.exitCode, 1) << here.out << here.err;
        EXPECT_EQ(parse(here).failed, r.failed) << "in-process:\n" << here.out;
    }
    for (const std::string& name : checkNames(modhost({"validate", "--list"})))
        EXPECT_EQ(covered.count(name), 1u) << "no broken module proves that " << name << " can fail";
}

// The faults of the rules that look at every call, at every entry, are
// found whatever the seed: the drive ends every kind of call where the fault
// shows (a call ending on a Clock edge, every label of every choice, the same
// block size again), and our module and the good fixture pass them all. The
// seeds are drawn afresh in every run and printed on failure; PELORIN_SEED
// gives the first.
TEST_F(ValidateTest, TheFaultsOfEveryCallAreFoundForAnySeed) {
    const char* given = std::getenv("PELORIN_SEED");
    const uint32_t first = given != nullptr ? static_cast<uint32_t>(std::strtoul(given, nullptr, 10))
                                            : static_cast<uint32_t>(std::random_device{}());
    const std::vector<std::pair<std::string, std::string>> faults = {
        {"reports_next_sample", "report-clocks"}, {"writes_choice", "inputs-unwritten"},
        {"writes_input", "inputs-unwritten"},     {"changes_precision", "fp-state"},
        {"nan_above_192k", "sample-rates"},       {"keeps_old_block", "stale-buffers"},
        {"rounds_to_four", "buffer-bounds"},      {"reads_ahead", "unread-samples"},
    };
    const std::string newChecks =
        "report-clocks,inputs-unwritten,fp-state,sample-rates,stale-buffers,buffer-bounds,unread-samples";
    constexpr uint32_t kSeeds = 3;
    std::vector<std::vector<std::string>> argLists;
    for (uint32_t k = 0; k < kSeeds; ++k) {
        const std::string seed = std::to_string(first + k);
        for (const auto& [variant, check] : faults)
            argLists.push_back({"validate", "--seed", seed, "--only", check, miniModule(variant)});
        argLists.push_back({"validate", "--seed", seed, "--only", newChecks});
        argLists.push_back({"validate", "--seed", seed, "--only", newChecks, miniModule("good")});
    }
    const std::vector<Outcome> runs = runAll(argLists);
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE("seed " + argLists[i][2] + " (PELORIN_SEED=" + std::to_string(first) + " repeats the run): " +
                     argLists[i][4] + (argLists[i].size() > 5 ? " " + argLists[i][5] : " of our module"));
        const bool good = i % (faults.size() + 2) >= faults.size();
        EXPECT_EQ(runs[i].exitCode, good ? 0 : 1) << runs[i].out << runs[i].err;
        const Report r = parse(runs[i]);
        EXPECT_EQ(r.seedLine, "seed " + argLists[i][2]);
        if (!good) {
            EXPECT_EQ(r.failed.count(argLists[i][4]), 1u) << runs[i].out;
        }
    }
}

// On Linux, whose ABI promises a 16-byte aligned stack, a module that needs
// one passes; --strict calls it as a Windows host does, on a stack 4, 8 and
// 12 bytes past a boundary, and call-convention alone fails it.
TEST_F(ValidateTest, StrictCallsEveryEntryOnAMisalignedStack) {
    const std::string module = miniModule("needs_aligned_stack");
    const std::vector<Outcome> runs = runAll({{"validate", "--seed", "17", module},
                                              {"validate", "--seed", "17", "--strict", module},
                                              {"validate", "--seed", "17", "--strict"},
                                              {"validate", "--seed", "17", "--strict", miniModule("good")}});
#if defined(_WIN32)
    EXPECT_EQ(runs[0].exitCode, 1) << runs[0].out;
#else
    EXPECT_EQ(runs[0].exitCode, 0) << runs[0].out;
#endif
    const Report strict = parse(runs[1]);
    EXPECT_EQ(runs[1].exitCode, 1) << runs[1].out;
    ASSERT_EQ(strict.failed.size(), 1u) << runs[1].out;
    EXPECT_NE(strict.failed.at("call-convention")
                  .find("crashed with " CRASH_NAME " in process (offset 0, count 254) on a stack 4 bytes past a "
                        "16-byte boundary"),
              std::string::npos)
        << runs[1].out;
    EXPECT_NE(runs[1].out.find("--only call-convention --strict"), std::string::npos) << "repeats with --strict";
    for (size_t i : {2u, 3u}) EXPECT_EQ(runs[i].exitCode, 0) << runs[i].out << runs[i].err;
}

// A module whose two runs of one session part at once, from randomness of
// its own, is not compared, and not failed for it: the check says so.
TEST_F(ValidateTest, AModuleWithRandomnessOfItsOwnIsSaidToBeBeyondComparison) {
    const Outcome run = modhost({"validate", "--seed", "5", miniModule("jitters_reports")});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    const Report r = parse(run);
    EXPECT_TRUE(r.failed.empty()) << run.out;
    EXPECT_EQ(r.skipped, (std::set<std::string>{"unread-samples"})) << run.out;
    EXPECT_NE(run.out.find("SKIP unread-samples: two runs of the same session part at process (offset 0, count "),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("before any call could be compared: the module draws randomness of its own"),
              std::string::npos)
        << run.out;
    // Outputs of its own randomness: every check that compares two runs or
    // two instances says why it cannot, and none fails.
    const Outcome noise = modhost({"validate", "--seed", "5", miniModule("noise")});
    EXPECT_EQ(noise.exitCode, 0) << noise.out << noise.err;
    EXPECT_EQ(parse(noise).skipped, (std::set<std::string>{"many-instances", "random-splits", "unread-samples"}))
        << noise.out;
    for (const char* why : {"SKIP many-instances: two instances, each run alone, write other outputs",
                            "SKIP random-splits: two whole runs of block 0 write other outputs",
                            "the module draws randomness of its own"})
        EXPECT_NE(noise.out.find(why), std::string::npos) << noise.out;
}

// A sample a few ulps off where the host cut the block, as excess x87
// precision gives, passes with a warning naming the pin, the sample and both
// values; --strict fails it, with the command that repeats it.
TEST_F(ValidateTest, AFewUlpsAcrossCutsWarnAndFailUnderStrict) {
    const std::string module = miniModule("ulp_at_cuts");
    const std::vector<Outcome> runs =
        runAll({{"validate", "--seed", "17", module},
                {"validate", "--seed", "17", "--strict", module},
                {"validate", "--seed", "17", "--only", "random-splits", "--repeat", "2", module}});
    EXPECT_EQ(runs[0].exitCode, 0) << runs[0].out;
    const Report warned = parse(runs[0]);
    ASSERT_EQ(warned.warned.size(), 1u) << runs[0].out;
    const std::string& line = warned.warned.at("random-splits");
    EXPECT_NE(line.find(" wrote outputs a few ulps from the whole block's: pin 1 (Out), sample "), std::string::npos)
        << line;
    EXPECT_NE(line.find(" cut, 0 (0x00000000) whole (1 ulp apart, the block's peak there "), std::string::npos) << line;
    EXPECT_EQ(warned.summary, summaryOf(warned));
    EXPECT_EQ(runs[1].exitCode, 1) << runs[1].out;
    const Report strict = parse(runs[1]);
    EXPECT_EQ(strict.failed, (std::map<std::string, std::string>{{"random-splits", line}})) << runs[1].out;
    EXPECT_NE(runs[1].out.find("--only random-splits --strict"), std::string::npos) << runs[1].out;
    // With --repeat every line names its seed.
    EXPECT_NE(runs[2].out.find("(seed 17)\n"), std::string::npos) << runs[2].out;
    EXPECT_NE(runs[2].out.find("(seed 18)\n"), std::string::npos) << runs[2].out;
}

// A report that names an input is ignored by the host: a warning that names
// the request, the pin and the call, and a failure under --strict.
TEST_F(ValidateTest, AReportNamingAnInputWarnsAndFailsUnderStrict) {
    const std::string module = miniModule("reports_an_input");
    const std::vector<Outcome> runs =
        runAll({{"validate", "--seed", "17", module}, {"validate", "--seed", "17", "--strict", module}});
    EXPECT_EQ(runs[0].exitCode, 0) << runs[0].out;
    const Report warned = parse(runs[0]);
    ASSERT_EQ(warned.warned.size(), 1u) << runs[0].out;
    EXPECT_NE(warned.warned.at("pin-status-reports")
                  .find("names pin 0 (In), an input: a module reports its outputs, and the host ignores it (in "
                        "process (offset 0, count"),
              std::string::npos)
        << runs[0].out;
    EXPECT_EQ(runs[1].exitCode, 1) << runs[1].out;
    EXPECT_EQ(parse(runs[1]).failed.count("pin-status-reports"), 1u) << runs[1].out;
}

// A module that crashes or hangs costs the checks it takes down, never the
// run: each gets its FAIL line, the rest their own lines, and the summary.
TEST_F(ValidateTest, CrashesAndHangsAreReportedNotInherited) {
    const std::string crashed = "crashed with " CRASH_NAME " in ";
#if defined(_WIN32)
    // The Windows loader catches what the load entry raises and fails the load.
    const std::string atLoad = "cannot load module";
#else
    const std::string atLoad = crashed + "loading the library";
#endif
    struct Case {
        const char* variant;
        std::map<std::string, std::string> failures; // a check that must fail, and part of its line
    };
    const Case cases[] = {
        {"crashes_in_load", {{"exports", atLoad}}},
        {"crashes_in_properties",
         {{"identity", crashed + "getModuleProperties(0)"}, {"identity-refusals", crashed + "getModuleProperties(1)"}}},
        {"crashes_in_make",
         {{"record-constants", crashed + "makeModule(0, 1)"}, {"many-instances", crashed + "makeModule(0, 1)"}}},
        {"crashes_in_close", {{"open-close", crashed + "dispatch Close"}, {"leak", crashed + "dispatch Close"}}},
        {"crashes_in_event", {{"events", crashed + "event PinStatusChange (pin 1, status "}}},
        {"hangs_on_zero", {{"process-count-zero", kNoAnswer}}},
    };
    const size_t checks = checkNames(modhost({"validate", "--list"})).size();
    std::vector<std::vector<std::string>> argLists;
    for (const Case& c : cases)
        argLists.push_back({"validate", "--timeout", timeoutFor(c.variant), miniModule(c.variant)});
    const std::vector<Outcome> runs = runAll(argLists);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].variant);
        const Outcome& run = runs[i];
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err; // an exit code: no signal took validate down
        const Report r = parse(run);
        EXPECT_EQ(static_cast<size_t>(r.verdictLines), checks) << run.out;
        EXPECT_EQ(r.summary, summaryOf(r));
        for (const auto& [check, message] : cases[i].failures) {
            ASSERT_EQ(r.failed.count(check), 1u) << run.out;
            EXPECT_NE(r.failed.at(check).find(message), std::string::npos) << r.failed.at(check);
        }
    }
    const Report load = parse(runs[0]);
    EXPECT_EQ(load.skipped.size(), checks - 1) << "after a failed load every other check is skipped";
}

#if defined(_WIN32)
// A crash line says where the loader put a DLL it had to move from the base
// the file asks for: a crash only there points at wrong relocations.
TEST_F(ValidateTest, ACrashOfAMovedLibrarySaysItWasMoved) {
    const Outcome run = modhost({"validate", "--only", "events", miniModule("crashes_moved")});
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    const Report r = parse(run);
    ASSERT_EQ(r.failed.count("events"), 1u) << run.out;
    const std::string& line = r.failed.at("events");
    EXPECT_NE(line.find("crashed with"), std::string::npos) << line;
    EXPECT_NE(line.find(", not at its preferred base 0x00400000, so the loader applied its relocations"),
              std::string::npos)
        << line;
}
#endif

TEST_F(ValidateTest, ARandomFailurePrintsTheSeedAndACommandThatRepeatsIt) {
    const std::string module = miniModule("ignores_offset");
    const Outcome first = modhost({"validate", "--seed", "4242", module});
    ASSERT_EQ(first.exitCode, 1) << first.out;
    const Report r = parse(first);
    ASSERT_EQ(r.repeatLines.size(), 1u) << first.out;
    const std::string& line = r.repeatLines.front();
    const std::string prefix = "  seed 4242; to repeat: modhost validate ";
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    const std::string command = line.substr(prefix.size());
    EXPECT_NE(command.find("--seed 4242 --only random-splits"), std::string::npos) << command;

    // The printed command, run as printed, gives the same line; another seed cuts otherwise.
    std::vector<std::string> args = {"validate"};
    for (size_t at = 0; at < command.size();) {
        const size_t space = command.find(' ', at);
        args.push_back(command.substr(at, space - at));
        at = space == std::string::npos ? command.size() : space + 1;
    }
    const std::vector<Outcome> again =
        runAll({args, {"validate", "--seed", "4243", "--only", "random-splits", module}});
    const Report repeated = parse(again[0]);
    EXPECT_EQ(repeated.failed, (std::map<std::string, std::string>{{"random-splits", r.failed.at("random-splits")}}));
    EXPECT_EQ(repeated.summary, "0 passed, 1 failed, 0 skipped");
    EXPECT_NE(parse(again[1]).failed.at("random-splits"), r.failed.at("random-splits"));
}

TEST_F(ValidateTest, ListOnlySkipAndRepeatChooseWhatRuns) {
    const Outcome list = modhost({"validate", "--list"});
    EXPECT_EQ(list.exitCode, 0);
    const std::vector<std::string> names = checkNames(list);
    EXPECT_EQ(names.front(), "exports");
    for (const std::string& line : lines(list.out)) EXPECT_GT(line.size(), 30u) << "no description: " << line;

    const std::string module = miniModule("good");
    const std::vector<Outcome> runs = runAll({
        {"validate", "--only", "leak,identity", "--only", "events", module},
        {"validate", "--skip", "leak,identity", module},
        {"validate", "--only", "fp-state,exports", "--repeat", "3", module},
        {"validate", "--in-process", "--only", "random-splits,no-allocation", module},
        {"validate", "--only", "no-such-check", module},
        {"validate", "--repeat", "0", module},
    });
    EXPECT_EQ(parse(runs[0]).passed, (std::set<std::string>{"identity", "leak", "events"}));
    EXPECT_EQ(parse(runs[0]).verdictLines, 3);
    const Report skipped = parse(runs[1]);
    EXPECT_EQ(skipped.passed.size(), names.size() - 2);
    EXPECT_EQ(skipped.passed.count("leak") + skipped.passed.count("identity"), 0u);
    EXPECT_EQ(parse(runs[2]).verdictLines, 6);
    EXPECT_EQ(parse(runs[2]).summary, "6 passed, 0 failed, 0 skipped");
    EXPECT_EQ(parse(runs[3]).summary, "2 passed, 0 failed, 0 skipped");
    EXPECT_EQ(runs[4].exitCode, 2);
    EXPECT_NE(runs[4].err.find("no check named 'no-such-check'"), std::string::npos) << runs[4].err;
    EXPECT_EQ(runs[5].exitCode, 2);
}

TEST_F(ValidateTest, JsonAndJUnitReadBack) {
    const fs::path junit = dir / "report.xml";
    const Outcome run = modhost({"validate", "--json", "--seed", "99", "--timeout", kTimeout, "--junit", junit.string(),
                                 miniModule("hangs_on_zero")});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const nlohmann::json doc = nlohmann::json::parse(run.out);
    EXPECT_EQ(doc["module"], miniModule("hangs_on_zero"));
    EXPECT_EQ(doc["seed"], 99);
    const nlohmann::json& checks = doc["checks"];
    ASSERT_EQ(checks.size(), checkNames(modhost({"validate", "--list"})).size());
    int failed = 0;
    for (const nlohmann::json& c : checks) {
        EXPECT_TRUE(c["verdict"] == "pass" || c["verdict"] == "fail" || c["verdict"] == "skip") << c;
        EXPECT_TRUE(c["seconds"].is_number()) << c;
        EXPECT_TRUE(c["name"].is_string() && c["message"].is_string()) << c;
        if (c["verdict"] != "fail") continue;
        ++failed;
        EXPECT_EQ(c["name"], "process-count-zero");
        EXPECT_NE(c["message"].get<std::string>().find(kNoAnswer), std::string::npos);
        EXPECT_GE(c["seconds"].get<double>(), std::stod(kTimeout));
    }
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(doc["failed"], 1);
    EXPECT_EQ(doc["passed"], checks.size() - 1);

    const std::string xml = readAll(junit);
    EXPECT_EQ(xmlProblem(xml), "") << xml;
    EXPECT_NE(xml.find("failures=\"1\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("tests=\"" + std::to_string(checks.size()) + "\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("<failure message=\"" + kNoAnswer), std::string::npos) << xml;

    // A message that needs escaping stays well-formed: the canary's message quotes nothing, the
    // random-splits one has commas, the exports one quotes the path.
    const fs::path second = dir / "second.xml";
    modhost({"validate", "--junit", second.string(), miniModule("missing_export")});
    const std::string escaped = readAll(second);
    EXPECT_EQ(xmlProblem(escaped), "") << escaped;
    EXPECT_NE(escaped.find("'makeModule'"), std::string::npos) << escaped;
    EXPECT_NE(escaped.find("<skipped message="), std::string::npos) << escaped;
}

// What the command refuses before any check runs, each with its own message
// and exit code 2, and nothing on standard output but what --help prints.
TEST_F(ValidateTest, RefusesWhatItCannotDoBeforeAnyCheckRuns) {
    const std::string module = miniModule("good");
    const fs::path missingDir = dir / "no-such-directory";
    struct Case {
        std::vector<std::string> args;
        const char* message; // part of stderr
    };
    const std::vector<Case> cases = {
        {{"validate", "--only", "leak,identity", "--skip", "identity,leak", module}, "leave no check to run"},
        {{"validate", "--seed", "-1", module}, "--seed needs a whole number from 0 to 4294967295, not '-1'"},
        {{"validate", "--seed", "4294967296", module}, "not '4294967296'"},
        {{"validate", "--seed", "12x", module}, "not '12x'"},
        {{"validate", "--junit", (missingDir / "report.xml").string(), module}, "--junit: cannot write '"},
        {{"validate", "--trace", (missingDir / "trace.json").string(), module}, "--trace: cannot write '"},
        {{"validate", "--junit", dir.string(), module}, "--junit: cannot write '"},
    };
    std::vector<std::vector<std::string>> argLists;
    for (const Case& c : cases) argLists.push_back(c.args);
    const std::vector<Outcome> runs = runAll(argLists);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].args[1] + " " + cases[i].args[2]);
        EXPECT_EQ(runs[i].exitCode, 2) << runs[i].out << runs[i].err;
        EXPECT_EQ(runs[i].out, "") << "no check ran";
        EXPECT_NE(runs[i].err.find(cases[i].message), std::string::npos) << runs[i].err;
    }
    // The system's own reason, after the path.
    EXPECT_NE(runs[4].err.find("': No such file or directory"), std::string::npos) << runs[4].err;
    EXPECT_FALSE(fs::exists(missingDir));
    // --seed takes the whole range of 32 bits, and the first line names it.
    const Outcome top = modhost({"validate", "--seed", "4294967295", "--only", "identity", module});
    EXPECT_EQ(top.exitCode, 0) << top.err;
    EXPECT_EQ(parse(top).seedLine, "seed 4294967295");
}

TEST_F(ValidateTest, AHangInsideMakeModuleNamesMakeModule) {
    const Outcome run = modhost(
        {"validate", "--timeout", kTimeout, "--only", "record-constants,many-instances", miniModule("hangs_in_make")});
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    const Report r = parse(run);
    ASSERT_EQ(r.failed.size(), 2u) << run.out;
    for (const auto& [check, message] : r.failed)
        EXPECT_NE(message.find(kNoAnswer + "; the last call started was makeModule(0, 1)"), std::string::npos)
            << check << ": " << message;
}

// The trace opens as trace-event JSON: one named track per check, every call
// a slice that ends (but the one a check died in), requests and reports as
// instants with their clocks, and each track closing with its verdict line.
TEST_F(ValidateTest, TheTraceHoldsEveryChecksCallsRequestsAndVerdict) {
    const fs::path tracePath = dir / "trace.json";
    const Outcome run =
        modhost({"validate", "--seed", "3", "--timeout", kTimeout, "--trace", tracePath.string(), "--only",
                 "request-arguments,identity,process-count-zero", miniModule("hangs_on_zero")});
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    const nlohmann::json doc = nlohmann::json::parse(readAll(tracePath));
    std::map<int, std::string> tracks;
    std::map<int, std::vector<std::string>> open; // tid -> the calls begun and not ended
    std::map<int, std::string> verdicts;
    std::map<int, int> calls;
    double last = 0.0;
    for (const nlohmann::json& e : doc.at("traceEvents")) {
        const int tid = e.at("tid");
        const std::string ph = e.at("ph");
        if (ph == "M") {
            if (e.at("name") == "thread_name") tracks[tid] = e.at("args").at("name");
            continue;
        }
        ASSERT_TRUE(e.at("ts").is_number()) << e;
        EXPECT_GE(e.at("ts").get<double>(), last) << "in time order: " << e;
        last = e.at("ts");
        if (ph == "B") {
            open[tid].push_back(e.at("name"));
            EXPECT_TRUE(e.at("args").at("clock").is_number()) << e;
            ++calls[tid];
        } else if (ph == "E") {
            ASSERT_FALSE(open[tid].empty()) << e;
            EXPECT_EQ(open[tid].back(), e.at("name"));
            open[tid].pop_back();
        } else if (e.at("cat") == "verdict") {
            verdicts[tid] = e.at("name");
        }
    }
    EXPECT_EQ(tracks,
              (std::map<int, std::string>{
                  {1, "identity (seed 3)"}, {2, "request-arguments (seed 3)"}, {3, "process-count-zero (seed 3)"}}));
    EXPECT_EQ(verdicts[1], "PASS identity");
    EXPECT_EQ(verdicts[2], "PASS request-arguments");
    EXPECT_EQ(verdicts[3].rfind("FAIL process-count-zero: " + kNoAnswer, 0), 0u) << verdicts[3];
    EXPECT_TRUE(open[2].empty());
    EXPECT_GT(calls[2], 100) << "the drive of every pin";
    EXPECT_EQ(open[3], (std::vector<std::string>{"process (offset 0, count 0)"})) << "the call it hung in";
}

// A module that reports: its SetPinStatus lines are the trace's reports.
TEST_F(ValidateTest, TheTraceShowsReportsWithTheClockTheyName) {
    const fs::path tracePath = dir / "trace.json";
    const Outcome run = modhost({"validate", "--seed", "8", "--trace", tracePath.string(), "--only", "random-splits"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    const nlohmann::json doc = nlohmann::json::parse(readAll(tracePath));
    int reports = 0;
    for (const nlohmann::json& e : doc.at("traceEvents")) {
        if (e.value("cat", "") != "report") continue;
        ++reports;
        const nlohmann::json& args = e.at("args");
        EXPECT_EQ(e.at("name"), "SetPinStatus pin " + std::to_string(args.at("index").get<int>()));
        EXPECT_EQ(args.at("value"), 1) << e;
        EXPECT_EQ(args.at("ptr"), args.at("clock")) << "our module reports the current clock: " << e;
    }
    EXPECT_GT(reports, 0);
}

} // namespace
