// The error of a patch at fault, and how its message names the key and the
// place in the text: what the patch's reader (patch.h) and its JSON reader
// (json_tree.h) both throw.
#pragma once

#include <stdexcept>
#include <string>

#include "render/text_place.h"

namespace modhost {

class PatchError : public std::runtime_error {
public:
    explicit PatchError(const std::string& message) : std::runtime_error(message) {}
};

// The error for the patch key at fault, at its place in the text:
// `SOURCE:LINE:COLUMN: key "KEY": WHAT`, or `SOURCE: key "KEY": WHAT` where
// the place is not known.
PatchError keyError(const std::string& source, TextPlace place, const std::string& key, const std::string& what);
// An error at a place in the text that no key names: `SOURCE:LINE:COLUMN: WHAT`.
PatchError textError(const std::string& source, TextPlace place, const std::string& what);

// A name or label from the patch in double quotes, its control characters
// (which a terminal could take for commands) written as JSON escapes.
std::string inQuotes(const std::string& text);

} // namespace modhost
