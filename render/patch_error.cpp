/*
 * Builds patch errors: the key form quotes its key and delegates to the place form, so both share
 * one prefix.
 */
#include "render/patch_error.h"

#include <cstdio>

namespace modhost {

PatchError keyError(const std::string& source, TextPlace place, const std::string& key, const std::string& what) {
    return textError(source, place, "key " + inQuotes(key) + ": " + what);
}

PatchError textError(const std::string& source, TextPlace place, const std::string& what) {
    return PatchError(placeText(source, place) + ": " + what);
}

std::string inQuotes(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        // Where char is signed, UTF-8 bytes would otherwise be negative and get escaped as control
        // characters.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", u);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

} // namespace modhost
