// The rules of the host contract that one request breaks on its own, said
// once for every program that watches a module: validate's checks and the
// fuzzer. Each answers "" or what is wrong, in the words of a report line.
#pragma once

#include <cstdint>
#include <string>

#include "frame/records.h"
#include "host/recorder.h"

namespace host {

// A SetPinStatus names a pin of the module's table, 0 .. pins - 1.
inline std::string pinOutsideTable(const Request& r, int32_t pins) {
    if (!r.is(HostRequest::SetPinStatus) || (r.index >= 0 && r.index < pins)) return "";
    return describe(r) + " names a pin outside the table of " + std::to_string(pins);
}

// A SetPinStatus reports one of the statuses the contract names.
inline std::string statusOutsideContract(const Request& r) {
    if (!r.is(HostRequest::SetPinStatus)) return "";
    if (r.value == toInt(PinStatus::Idle) || r.value == toInt(PinStatus::Changed) ||
        r.value == toInt(PinStatus::Streaming))
        return "";
    return describe(r) + " reports status " + std::to_string(r.value);
}

} // namespace host
