// The sizes of the long-running tests: the full sizes when REL_FULL=1 is set
// in the environment, a CI size otherwise.
#pragma once

#include <cstdlib>
#include <cstring>

namespace reliability {

inline bool fullSize() {
    const char* value = std::getenv("REL_FULL");
    return value != nullptr && std::strcmp(value, "0") != 0 && value[0] != '\0';
}

// `full` with REL_FULL=1, else `ci`.
template <class T>
T sized(T full, T ci) {
    return fullSize() ? full : ci;
}

} // namespace reliability
