// The checks of `modhost validate`, each a rule of the host contract that a
// host can see from its own side.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "validate/channel.h"
#include "validate/context.h"

namespace modhost {

struct Check {
    const char* name;
    const char* summary; // one line for --list
    void (*run)(CheckContext&);
};

// Every check, in the order they run. "exports" comes first.
const std::vector<Check>& allChecks();
const Check* findCheck(const std::string& name);

// Runs one check here, in this process, and writes its verdict and message
// into `channel`; nothing escapes.
void runCheckHere(const Check& check, const std::string& module, uint32_t seed, CallChannel& channel,
                  TraceArea* trace) noexcept;

} // namespace modhost
