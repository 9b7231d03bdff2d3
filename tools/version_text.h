// What `modhost --version` prints.
#pragma once

#include <string>

namespace modhost {

// Four lines, without the last line end: the program and the build's
// version, the licence and where the notices of the software of others are,
// the libsndfile the program runs with (its own words, as the library
// loaded at run time reports them, not the headers it was built against),
// and libsndfile's copyright and licence.
std::string versionText();

} // namespace modhost
