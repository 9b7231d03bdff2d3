// A small well-formedness check for the SVG the tool writes: well-formed
// UTF-8 of characters XML 1.0 allows, one root element, every tag closed in
// order, attribute values quoted, and every '&' the start of an entity.
// Returns "" when well formed, else what is wrong. (On Linux the tests also
// parse the picture with a real XML parser, svg_title.py.)
#pragma once

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

namespace modhost_test {

// XML 1.0's Char: tab, line feed, carriage return and the rest from U+0020,
// but the surrogates, U+FFFE and U+FFFF.
inline bool xmlChar(uint32_t c) {
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// "" when `doc` is UTF-8 of XML 1.0 characters only, else where it is not.
inline std::string characterProblem(const std::string& doc) {
    for (size_t i = 0; i < doc.size();) {
        const unsigned char lead = static_cast<unsigned char>(doc[i]);
        // The first byte gives the length of the sequence. 0 refuses a continuation byte at the
        // start, 0xC0 and 0xC1 (which could only begin overlong forms) and 0xF5 upwards (past
        // U+10FFFF).
        const size_t length = lead < 0x80                   ? 1
                              : lead >= 0xC2 && lead < 0xE0 ? 2
                              : lead >= 0xE0 && lead < 0xF0 ? 3
                              : lead >= 0xF0 && lead < 0xF5 ? 4
                                                            : 0;
        // The size test also keeps the loop below from reading past the end when the last sequence
        // is cut short.
        if (length == 0 || i + length > doc.size()) return "not UTF-8 at " + std::to_string(i);
        // The mask strips the length marker from the first byte; each later byte then adds six
        // bits. E2 82 AC: 0xE2 & 0x0F is 2, then 0x82, then 0x20AC.
        uint32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(doc[i + k]);
            if ((next & 0xC0) != 0x80) return "not UTF-8 at " + std::to_string(i);
            c = c << 6 | (next & 0x3F);
        }
        // Indexed by length: the smallest code point that needs that many bytes. E0 80 80 decodes
        // to 0, below 0x800, so this overlong form is refused.
        const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (c < least[length] || !xmlChar(c)) return "no XML character at " + std::to_string(i);
        i += length;
    }
    return "";
}

// One pass from left to right that returns the first problem met. Checking the characters first
// lets the pass go byte by byte: in valid UTF-8 the bytes of a multi-byte character are all 0x80
// or above, so none can look like markup.
inline std::string xmlProblem(const std::string& doc) {
    if (const std::string bad = characterProblem(doc); !bad.empty()) return bad;
    // Names of the elements still open, innermost last.
    std::vector<std::string> open;
    size_t i = 0;
    int roots = 0;
    auto entityOk = [&](size_t at) {
        static const char* known[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"};
        for (const char* e : known)
            if (doc.compare(at, std::char_traits<char>::length(e), e) == 0) return true;
        // A character reference names a character XML allows.
        if (doc.compare(at, 2, "&#") != 0) return false;
        const bool hex = at + 2 < doc.size() && doc[at + 2] == 'x';
        const size_t from = at + (hex ? 3 : 2);
        const size_t end = doc.find(';', from);
        // Empty digits would make stoul throw. At most eight keep the value within 32 bits, even
        // FFFFFFFF, so the cast below loses nothing.
        if (end == std::string::npos || end == from || end - from > 8) return false;
        const std::string digits = doc.substr(from, end - from);
        if (digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos) return false;
        return xmlChar(static_cast<uint32_t>(std::stoul(digits, nullptr, hex ? 16 : 10)));
    };
    while (i < doc.size()) {
        if (doc[i] != '<') {
            if (doc[i] == '&' && !entityOk(i)) return "bare '&' at " + std::to_string(i);
            // Holds before the root and after it has closed; white space is allowed in both
            // places.
            if (open.empty() && !std::isspace(static_cast<unsigned char>(doc[i])))
                return "text outside the root at " + std::to_string(i);
            ++i;
            continue;
        }
        if (doc.compare(i, 5, "<?xml") == 0) {
            const size_t end = doc.find("?>", i);
            if (end == std::string::npos) return "unclosed declaration";
            i = end + 2;
            continue;
        }
        if (doc.compare(i, 4, "<!--") == 0) {
            const size_t end = doc.find("-->", i);
            if (end == std::string::npos) return "unclosed comment";
            i = end + 3;
            continue;
        }
        const bool closing = doc.compare(i, 2, "</") == 0;
        size_t j = i + (closing ? 2 : 1);
        const size_t nameStart = j;
        while (j < doc.size() && (std::isalnum(static_cast<unsigned char>(doc[j])) || doc[j] == '-' || doc[j] == ':'))
            ++j;
        const std::string name = doc.substr(nameStart, j - nameStart);
        // "<!DOCTYPE" and "<![CDATA[" end here too, since '!' is no name character: the check
        // accepts neither.
        if (name.empty()) return "tag without a name at " + std::to_string(i);
        // attributes: name="value"
        while (j < doc.size() && doc[j] != '>' && doc[j] != '/') {
            if (std::isspace(static_cast<unsigned char>(doc[j]))) {
                ++j;
                continue;
            }
            while (j < doc.size() && doc[j] != '=' && doc[j] != '>' &&
                   !std::isspace(static_cast<unsigned char>(doc[j])))
                ++j;
            // Stricter than XML: white space on either side of '=' is refused.
            if (j >= doc.size() || doc[j] != '=') return "attribute without a value in <" + name + ">";
            ++j;
            if (j >= doc.size() || (doc[j] != '"' && doc[j] != '\'')) return "unquoted attribute in <" + name + ">";
            const char quote = doc[j];
            const size_t end = doc.find(quote, j + 1);
            if (end == std::string::npos) return "unclosed attribute in <" + name + ">";
            for (size_t k = j + 1; k < end; ++k) {
                if (doc[k] == '<') return "'<' in an attribute of <" + name + ">";
                if (doc[k] == '&' && !entityOk(k)) return "bare '&' in an attribute of <" + name + ">";
            }
            // Jumping past the closing quote keeps a '>' or '/' inside a value from ending the
            // tag.
            j = end + 1;
        }
        if (j >= doc.size()) return "unclosed tag <" + name + ">";
        const bool selfClosing = doc[j] == '/';
        if (selfClosing && (j + 1 >= doc.size() || doc[j + 1] != '>')) return "stray '/' in <" + name + ">";
        i = j + (selfClosing ? 2 : 1);
        if (closing) {
            // Only the innermost element may close: in "<a><b></a>" the last open name is b, so
            // "</a>" is refused.
            if (open.empty() || open.back() != name) return "</" + name + "> closes nothing open";
            open.pop_back();
        } else if (!selfClosing) {
            // An element that starts with nothing open is a root, so "<a/><b/>" counts two.
            if (open.empty()) ++roots;
            open.push_back(name);
        } else if (open.empty()) {
            ++roots;
        }
    }
    // Tested before the root count, so a document cut short is reported by its innermost open
    // element.
    if (!open.empty()) return "<" + open.back() + "> is never closed";
    // Also catches a document with no element at all, such as an empty one, with a count of 0.
    if (roots != 1) return std::to_string(roots) + " root elements";
    return "";
}

} // namespace modhost_test
