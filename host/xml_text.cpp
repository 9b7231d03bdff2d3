/*
 * Makes arbitrary bytes fit for XML in two passes. The first decodes UTF-8 into code points and
 * settles everything that is malformed or not allowed; the second encodes the code points again
 * and escapes markup. The second pass checks nothing, so code points that did not come from the
 * first must already be ones XML accepts.
 */
#include "host/xml_text.h"

namespace host {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

} // namespace

std::u32string xmlCharacters(const std::string& text) {
    std::u32string out;
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    for (size_t i = 0; i < text.size();) {
        const unsigned char lead = byte(i);
        // The length of the sequence and the range its second byte must lie
        // in, which rules out overlong forms, surrogates and code points
        // past U+10FFFF.
        size_t length = 1;
        // These bounds apply to the second byte only; later ones may be anything in 0x80..0xBF.
        // For E0 80 80 the second byte is below 0xA0, so E0 is replaced alone and each 80 then
        // fails as a lead: three U+FFFD.
        unsigned char low = 0x80, high = 0xBF;
        char32_t c = lead;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            c = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            c = lead & 0x0F;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            c = lead & 0x07;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else if (lead >= 0x80) {
            out += kReplacement;
            ++i;
            continue;
        }
        // Counts the bytes accepted so far. The byte that breaks the loop is not consumed but read
        // again as a lead, so E2 82 41 gives one U+FFFD and then "A".
        size_t n = 1;
        for (; n < length && i + n < text.size(); ++n) {
            const unsigned char next = byte(i + n);
            if (next < (n == 1 ? low : 0x80) || next > (n == 1 ? high : 0xBF)) break;
            c = c << 6 | (next & 0x3F);
        }
        i += n;
        if (n < length) {
            out += kReplacement; // a sequence cut short: its bytes stand for one
            continue;
        }
        // Surrogates and values past U+10FFFF need no test here, since the second-byte bounds have
        // already stopped them.
        const bool allowed = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c != 0xFFFE && c != 0xFFFF);
        out += allowed ? c : kReplacement;
    }
    return out;
}

std::string xmlText(const std::u32string& text) {
    std::string out;
    for (const char32_t c : text) {
        switch (c) {
        // Inside the switch, continue moves the for loop on, so an escaped character skips the
        // encoding below.
        case '&': out += "&amp;"; continue;
        case '<': out += "&lt;"; continue;
        case '>': out += "&gt;"; continue;
        case '"': out += "&quot;"; continue;
        case '\t': out += "&#9;"; continue;
        case '\n': out += "&#10;"; continue;
        case '\r': out += "&#13;"; continue;
        default: break;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string xmlEscaped(const std::string& text) { return xmlText(xmlCharacters(text)); }

} // namespace host
