// validate against the modules written blind, from the contract alone: each
// broken one fails the check that holds the rule it breaks; a warned one (a fault the contract lets pass with a
// warning) is warned of by its check and failed by it under --strict; each correct one passes on this build, warnings
// and skips allowed.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tools/run_program.h"

namespace {

using namespace modhost_test;

// AddressSanitizer cannot start a thread in a process that has loaded a
// library with a large block of initial-exec thread-local storage at run
// time (its thread start fails a CHECK of its own): in a sanitizer build
// no-system-calls, which runs on a thread of its own, is not run on it.
#if defined(__SANITIZE_ADDRESS__)
const std::set<std::string> kNoThreadUnderSanitizer = {"round1_sequencer_tls_pool"};
#else
const std::set<std::string> kNoThreadUnderSanitizer = {};
#endif
// The sanitizer's allocator serves the heap there, so validate neither holds
// freed blocks back poisoned nor gives new ones garbage, and a module built
// without the sanitizer reads a freed block, or a field it never set, as the
// C library left it: these, failed by that alone, are not run there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif
#if defined(__SANITIZE_ADDRESS__)
const std::set<std::string> kNeedsValidatesHeap = {"round2_wavetable_osc", "round3_comb", "round3_svf_filter",
                                                   "round5_delay", "round5_waveshaper"};
#else
const std::set<std::string> kNeedsValidatesHeap = {};
#endif

struct BlindModule {
    std::string kind;    // broken, warned or correct
    std::string library; // "round1_gain_o0", as the build names it
    std::string check;   // for a broken or warned one, the check that must fail or warn of it
};

// The tables the build makes the modules from, one a round:
// ".../modules/round1/modules.txt,.../modules/round2/modules.txt".
std::vector<BlindModule> blindModules() {
    std::vector<BlindModule> modules;
    std::stringstream tables(PELORIN_BLIND_TABLES);
    for (std::string table; std::getline(tables, table, ',');) {
        const std::string round = fs::path(table).parent_path().filename().string();
        std::ifstream in(table);
        EXPECT_TRUE(in.good()) << table;
        std::string line;
        while (std::getline(in, line)) {
            if (line.empty() || line[0] == '#') continue;
            std::vector<std::string> fields;
            std::stringstream split(line);
            for (std::string field; std::getline(split, field, '|');) fields.push_back(field);
            if (fields.size() == 8) fields.emplace_back(); // a correct module's empty last field
            EXPECT_EQ(fields.size(), 9u) << line;
            if (fields.size() == 9) modules.push_back({fields[0], round + "_" + fields[1], fields[8]});
        }
    }
    return modules;
}

// The names of the checks on "FAIL name: ..." (or "WARN name: ...") lines.
std::vector<std::string> checksSaying(const std::string& verdict, const std::string& out) {
    std::vector<std::string> names;
    for (const std::string& l : lines(out))
        if (l.rfind(verdict + " ", 0) == 0) names.push_back(l.substr(5, l.find(':') - 5));
    return names;
}

bool has(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(BlindModulesTest, EveryBrokenOneFailsItsCheckAndEveryCorrectOnePasses) {
    const std::vector<BlindModule> modules = blindModules();
    ASSERT_GE(modules.size(), 160u);
    std::vector<Outcome> runs;
    constexpr size_t kAtOnce = 4;
    for (size_t first = 0; first < modules.size(); first += kAtOnce) {
        std::vector<std::future<Outcome>> running;
        for (size_t i = first; i < std::min(modules.size(), first + kAtOnce); ++i)
            running.push_back(std::async(std::launch::async, [&modules, i] {
                const fs::path dir = scratchDirectory();
                std::vector<std::string> args = {"validate", "--seed", "17"};
                // A sanitizer build runs several times slower: a module of a
                // thousand pins needs more than the default limit there.
                if (kSanitizerBuild) args.insert(args.end(), {"--timeout", "90"});
                if (kNoThreadUnderSanitizer.count(modules[i].library) != 0)
                    args.insert(args.end(), {"--skip", "no-system-calls"});
                // A broken one runs its own check alone: every check's
                // process is a Wine process under Wine, and the round's
                // figures (docs/reliability.md) were measured with all.
                if (modules[i].kind != "correct") args.insert(args.end(), {"--only", modules[i].check});
                if (modules[i].kind == "warned") args.push_back("--strict");
                args.push_back(host::modulePathBeside(modules[i].library));
                Outcome o = runModhost(args, dir);
                fs::remove_all(dir);
                return o;
            }));
        for (auto& r : running) runs.push_back(r.get());
    }
    for (size_t i = 0; i < modules.size(); ++i) {
        const BlindModule& m = modules[i];
        SCOPED_TRACE(m.kind + " module " + m.library);
        if (kNeedsValidatesHeap.count(m.library) != 0) continue;
        const std::vector<std::string> failed = checksSaying("FAIL", runs[i].out);
        if (m.kind == "correct") {
            EXPECT_EQ(runs[i].exitCode, 0) << runs[i].out << runs[i].err;
            EXPECT_TRUE(failed.empty()) << runs[i].out;
        } else {
            EXPECT_EQ(runs[i].exitCode, 1) << runs[i].out << runs[i].err;
            EXPECT_TRUE(has(failed, m.check)) << m.check << " must fail it:\n" << runs[i].out;
        }
        if (m.kind == "warned") {
            // and without --strict it passes, warned
            const fs::path dir = scratchDirectory();
            const Outcome o =
                runModhost({"validate", "--seed", "17", "--only", m.check, host::modulePathBeside(m.library)}, dir);
            fs::remove_all(dir);
            EXPECT_EQ(o.exitCode, 0) << o.out << o.err;
            EXPECT_TRUE(has(checksSaying("WARN", o.out), m.check)) << o.out;
        }
    }
}

// x87 maths rounds a slew's state to a float at every call's end: where its
// output crosses zero, a cut block parts from the whole one by many ulps of
// the sample but a part of one of the block's peak, a warning. The seed is
// the one that first drew such a crossing next to a cut on Linux.
TEST(BlindModulesTest, CutsOfAnX87SlewThatPartNearZeroAreWarnedOf) {
    const fs::path dir = scratchDirectory();
    const Outcome o = runModhost(
        {"validate", "--seed", "3077453464", "--only", "random-splits", host::modulePathBeside("round3_tls_slew")},
        dir);
    fs::remove_all(dir);
    EXPECT_EQ(o.exitCode, 0) << o.out << o.err;
#if !defined(_WIN32) // mingw's build of it draws no crossing there
    EXPECT_TRUE(has(checksSaying("WARN", o.out), "random-splits")) << o.out;
#endif
}

} // namespace
