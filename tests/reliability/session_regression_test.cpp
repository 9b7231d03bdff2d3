// Every committed fuzz session and every kept finding, replayed through the
// interpreter the fuzzer uses, against the module library as the host loads
// it. A session passes when every check after every call held.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "embedded_sessions.h"
#include "fuzz/seeds.h"
#include "fuzz/session.h"
#include "host/driver.h"

namespace {

std::unique_ptr<host::ModuleLibrary> loadModule() { return host::ModuleLibrary::load(host::defaultModulePath()); }

session::Result replay(const host::ModuleLibrary& library, const unsigned char* bytes, size_t size) {
    return session::run(library, bytes, size);
}

} // namespace

TEST(SessionRegression, EveryCorpusSessionAndKeptFindingHolds) {
    auto library = loadModule();
    ASSERT_FALSE(embeddedSessions().empty());
    for (const EmbeddedSession& s : embeddedSessions()) {
        const session::Result result = replay(*library, s.bytes, s.size);
        EXPECT_TRUE(result.ok()) << s.path << ": " << result.finding;
    }
}

// The corpus is written from the seed sessions; a change of the session
// format must come with a fresh corpus, or the corpus stops meaning what its
// names say.
TEST(SessionRegression, CorpusHoldsEverySeedAsWritten) {
    for (const session::Seed& seed : session::seedSessions()) {
        const std::string path = "fuzz/corpus/" + seed.name;
        bool found = false;
        for (const EmbeddedSession& s : embeddedSessions()) {
            if (path != s.path) continue;
            found = true;
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.bytes), s.size),
                      std::string(seed.bytes.begin(), seed.bytes.end()))
                << path << " differs from its seed: rewrite it with pelorin_replay --write-seeds";
        }
        EXPECT_TRUE(found) << path << " is missing";
    }
}

// The seeds do what their names say: each drives real traffic through the
// module, not an empty session that passes by doing nothing.
TEST(SessionRegression, SeedsDriveStepEvents) {
    auto library = loadModule();
    for (const session::Seed& seed : session::seedSessions()) {
        const session::Result result = replay(*library, seed.bytes.data(), seed.bytes.size());
        EXPECT_TRUE(result.ok()) << seed.name << ": " << result.finding;
        EXPECT_GT(result.processCalls, 0u) << seed.name;
        EXPECT_GT(result.stepReports, 0u) << seed.name;
    }
}

// Short and degenerate inputs are sessions too: zeros past the end.
TEST(SessionRegression, TruncatedAndEmptyInputsAreSessions) {
    auto library = loadModule();
    const unsigned char none[1] = {0};
    EXPECT_TRUE(replay(*library, none, 0).ok());
    for (const session::Seed& seed : session::seedSessions()) {
        for (size_t cut : {size_t{1}, seed.bytes.size() / 3, seed.bytes.size() / 2}) {
            const session::Result result = replay(*library, seed.bytes.data(), cut);
            EXPECT_TRUE(result.ok()) << seed.name << " cut at " << cut << ": " << result.finding;
        }
    }
}
