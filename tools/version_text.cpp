/*
 * Joins fixed text with the version libsndfile gives at the call, and returns it unprinted.
 */
#include "tools/version_text.h"

#include <sndfile.h>

#include "pelorin_version.h"

namespace modhost {

std::string versionText() {
    // PELORIN_VERSION_TEXT must be a string literal to merge with its neighbours; std::string
    // comes first because + cannot join two char pointers.
    return std::string("modhost " PELORIN_VERSION_TEXT "\n"
                       "MIT licence, Copyright (c) 2026 the Pelorin authors: see LICENSE; the software of others "
                       "in it and the libraries it loads: see THIRD-PARTY-NOTICES.txt\n"
                       "libsndfile: ") +
           sf_version_string() +
           "\nlibsndfile: Copyright (C) Erik de Castro Lopo and the other authors of libsndfile, under the GNU "
           "Lesser General Public License 2.1 or later: see THIRD-PARTY-NOTICES.txt";
}

} // namespace modhost
