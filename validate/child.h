// Running one check in a process of its own, so that a module that crashes
// or never returns takes only that check down: on Linux a fork of this
// program, on Windows this program started again with an internal argument.
#pragma once

#include <cstdint>
#include <string>

#include "validate/checks.h"
#include "validate/trace.h"

namespace modhost {

struct CheckRun {
    Verdict verdict = Verdict::Fail;
    std::string message;
    bool repeatable = false; // the seed repeats it
    double seconds = 0.0;
};

// In a child process, killed after `timeoutSeconds`. With a trace file the
// check notes its calls in the file's area.
CheckRun runIsolated(const Check& check, const std::string& module, uint32_t seed, double timeoutSeconds,
                     TraceFile* trace);

// Here, in this process: a module that crashes takes the validator with it.
CheckRun runHere(const Check& check, const std::string& module, uint32_t seed, TraceFile* trace);

// The internal first argument of the child on Windows, and its entry.
constexpr const char* kChildArgument = "--validate-child";
int childMain(int argc, char** argv);

// "SIGSEGV (segmentation fault)"; "signal N" for one without a name.
std::string signalName(int signal);
// "0xC0000005 (EXCEPTION_ACCESS_VIOLATION)"; the code alone for one without a name.
std::string exceptionName(uint32_t code);

} // namespace modhost
