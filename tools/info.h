// `modhost info`: the identity and the pin table of any module of the interface.
#pragma once

#include <ostream>

#include "host/loader.h"

namespace modhost {

// As an aligned table, or as one JSON object:
// {"identity": {...}, "pins": [{"index", "name", "direction", "datatype",
//  "default", "labels"}, ...]}; "default" is null where the module gave none.
void printInfo(std::ostream& out, const host::ModuleLibrary& library, bool json);

const char* directionName(int32_t direction);
const char* datatypeName(int32_t datatype);

} // namespace modhost
