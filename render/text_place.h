// Places in a patch's text, for messages: a line and a column, and the place
// of every key a patch gives, by its path as messages name it.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace modhost {

// A line and a column, both from 1. The column counts characters (UTF-8
// code points, a tab as one), as an editor's cursor does; a line of 0 is a
// place not known.
struct TextPlace {
    int32_t line = 0;
    int32_t column = 0;
    bool known() const { return line > 0; }
};

// The place of each key path of a patch's text: "tempo", "levels.Clock",
// "levels.Clock.gates[0]", "events[2].set.In5"; an array's items by their
// index. A member's place is its key's opening quote, an item's its first
// character, and "" is the whole patch's.
using KeyPlaces = std::map<std::string, TextPlace>;

// "SOURCE:LINE:COLUMN", or SOURCE alone where the place is not known.
inline std::string placeText(const std::string& source, TextPlace place) {
    if (!place.known()) return source;
    return source + ":" + std::to_string(place.line) + ":" + std::to_string(place.column);
}

} // namespace modhost
