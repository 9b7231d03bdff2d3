// A patch's JSON text read into a tree, with the place in the text of every
// key. Any fault of the text is a PatchError in our own words at its line
// and column: a syntax error, a text that ends too soon, a number beyond a
// double's range, a string with a control character, a bad escape or bytes
// that are not UTF-8, a key given twice in one object, and nesting deeper
// than kMaxJsonDepth.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

#include "render/text_place.h"

namespace modhost {

// The deepest nesting of objects and arrays a patch may have. A patch needs
// five ({"levels": {"Clock": {"gates": [[0, 1]]}}}); the limit leaves room
// for any shape it may grow into and keeps every walk of the tree, which
// recurses, far from the end of a thread's stack.
constexpr std::size_t kMaxJsonDepth = 32;

struct JsonTree {
    nlohmann::json root;
    KeyPlaces places;
};

// `source` names the text in messages (a file name). Throws PatchError
// (patch_error.h).
JsonTree readJsonTree(const std::string& text, const std::string& source);

} // namespace modhost
