// Finding a pin by name and datatype: "Position" names both an audio and a
// choice output.
#pragma once

#include <string>

#include "host/driver.h"
#include "host/host_error.h"

namespace reliability {

inline int32_t pinOf(const host::Host& h, const std::string& name, PinDatatype datatype) {
    for (const host::PinInfo& p : h.pins())
        if (p.name == name && p.datatype == toInt(datatype)) return p.index;
    throw host::HostError("no pin '" + name + "' of that datatype");
}

inline int32_t positionChoicePin(const host::Host& h) { return pinOf(h, "Position", PinDatatype::Choice); }

} // namespace reliability
