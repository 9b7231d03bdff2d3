// `modhost validate`: a conformance run of the host contract against any
// module of this ABI. Each check drives fresh instances the way a host
// would and passes or fails with one line saying what happened.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace modhost {

struct CheckResult {
    std::string name;
    bool passed = false;
    std::string what; // why it failed; empty when it passed
};

// Runs every check on the module at `path` in a fixed order. A library that
// loads but lacks an export fails "exports" and nothing else runs. Throws
// host::HostError when the file cannot be loaded at all.
std::vector<CheckResult> validateModule(const std::string& path);

// "PASS name" or "FAIL name: what" per check, then "N passed, M failed".
// Returns true when every check passed.
bool printChecks(std::ostream& out, const std::vector<CheckResult>& results);

} // namespace modhost
