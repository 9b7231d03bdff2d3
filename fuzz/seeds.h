// The seed sessions of the fuzz corpus, each a meaningful use of the module:
// the corpus in fuzz/corpus/ is written from these (pelorin_replay
// --write-seeds), and the regression tests run them too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace session {

struct Seed {
    std::string name;
    std::vector<uint8_t> bytes;
};

std::vector<Seed> seedSessions();

} // namespace session
