// validate against the modules written blind, from the contract alone: each
// broken one fails, among whatever else, the check that holds the rule it
// breaks; each correct one passes on this build, warnings and skips allowed.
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
const std::set<std::string> kNoThreadUnderSanitizer = {"sequencer_tls_pool"};
#else
const std::set<std::string> kNoThreadUnderSanitizer = {};
#endif

struct BlindModule {
    std::string kind; // broken or correct
    std::string name;
    std::string check; // for a broken one, the check that must fail it
};

// The table the build makes the modules from.
std::vector<BlindModule> blindModules() {
    std::vector<BlindModule> modules;
    std::ifstream in(PELORIN_BLIND_TABLE);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string field; std::getline(split, field, '|');) fields.push_back(field);
        if (fields.size() == 8) fields.emplace_back(); // a correct module's empty last field
        EXPECT_EQ(fields.size(), 9u) << line;
        if (fields.size() == 9) modules.push_back({fields[0], fields[1], fields[8]});
    }
    return modules;
}

// "FAIL name: ..." lines, by name.
std::vector<std::string> failedChecks(const std::string& out) {
    std::vector<std::string> names;
    for (const std::string& l : lines(out))
        if (l.rfind("FAIL ", 0) == 0) names.push_back(l.substr(5, l.find(':') - 5));
    return names;
}

TEST(BlindModulesTest, EveryBrokenOneFailsItsCheckAndEveryCorrectOnePasses) {
    const std::vector<BlindModule> modules = blindModules();
    ASSERT_GE(modules.size(), 27u);
    std::vector<Outcome> runs;
    constexpr size_t kAtOnce = 4;
    for (size_t first = 0; first < modules.size(); first += kAtOnce) {
        std::vector<std::future<Outcome>> running;
        for (size_t i = first; i < std::min(modules.size(), first + kAtOnce); ++i)
            running.push_back(std::async(std::launch::async, [&modules, i] {
                const fs::path dir = scratchDirectory();
                std::vector<std::string> args = {"validate", "--seed", "17"};
                if (kNoThreadUnderSanitizer.count(modules[i].name) != 0)
                    args.insert(args.end(), {"--skip", "no-system-calls"});
                args.push_back(host::modulePathBeside("round1_" + modules[i].name));
                Outcome o = runModhost(args, dir);
                fs::remove_all(dir);
                return o;
            }));
        for (auto& r : running) runs.push_back(r.get());
    }
    for (size_t i = 0; i < modules.size(); ++i) {
        const BlindModule& m = modules[i];
        SCOPED_TRACE(m.kind + " module " + m.name);
        const std::vector<std::string> failed = failedChecks(runs[i].out);
        if (m.kind == "correct") {
            EXPECT_EQ(runs[i].exitCode, 0) << runs[i].out << runs[i].err;
            EXPECT_TRUE(failed.empty()) << runs[i].out;
        } else {
            EXPECT_EQ(runs[i].exitCode, 1) << runs[i].out << runs[i].err;
            EXPECT_NE(std::find(failed.begin(), failed.end(), m.check), failed.end()) << m.check << " must fail it:\n"
                                                                                      << runs[i].out;
        }
    }
}

} // namespace
