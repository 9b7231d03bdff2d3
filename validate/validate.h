// `modhost validate`: a conformance run of the host contract against any
// module of this ABI. Each check drives fresh instances the way a host
// would, in a process of its own, and passes, fails or is skipped with one
// line saying what happened.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace modhost {

struct ValidateOptions {
    std::string module;
    double timeoutSeconds = 20.0; // per check
    bool inProcess = false;       // every check in this process, as a debugger wants it
    bool strict = false;          // also what this build's ABI does not ask for (a misaligned stack on Linux)
    bool list = false;            // name the checks and run nothing
    std::vector<std::string> only;
    std::vector<std::string> skip;
    // The seed of the first run as given, or empty for a fresh one; run r of
    // --repeat takes seed + r.
    std::string seed;
    int repeat = 1;
    bool json = false;
    std::string junit; // file to write, or empty
    std::string trace; // trace-event JSON file to write, or empty
};

// How a validate run ended; the command line turns it into its exit code.
enum class ValidateOutcome {
    Passed,      // no check failed (or --list)
    CheckFailed, // a check failed
    InputError,  // the options, the module file or a report file were at fault
};

// Runs the checks and reports on `out`; problems with the command itself go
// to `err`.
ValidateOutcome runValidate(const ValidateOptions& options, std::ostream& out, std::ostream& err);

} // namespace modhost
