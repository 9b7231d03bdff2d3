// The text cleaner every XML file of the host-side programs shares (the
// timeline picture, the JUnit report): any bytes give well-formed XML text
// that reads back as the text, each invalid sequence as one U+FFFD.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "host/xml_text.h"
#include "tests/support/xml_check.h"

namespace {

// UTF-8 of one code point, written out here rather than taken from the cleaner.
std::string utf8(char32_t c) {
    std::string s;
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | c >> 6);
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | c >> 12);
        s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | c >> 18);
        s += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        s += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
}

// The text a parser reads from escaped text: the five references the
// cleaner writes, back to their characters.
std::string unescaped(const std::string& text) {
    static const std::pair<const char*, char> references[] = {{"&amp;", '&'},  {"&lt;", '<'},  {"&gt;", '>'},
                                                              {"&quot;", '"'}, {"&#9;", '\t'}, {"&#10;", '\n'},
                                                              {"&#13;", '\r'}};
    std::string out;
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        for (const auto& [reference, c] : references) {
            const size_t n = std::char_traits<char>::length(reference);
            if (text.compare(i, n, reference) != 0) continue;
            out += c;
            i += n;
            replaced = true;
            break;
        }
        if (!replaced) out += text[i++];
    }
    return out;
}

const std::string kReplacement = "\xEF\xBF\xBD";

TEST(XmlText, MarkupControlCharactersAndBytesThatAreNotText) {
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {"Default patch", "Default patch"},
        {"a<b & \"c\" > d 'e'", "a&lt;b &amp; &quot;c&quot; &gt; d 'e'"},
        {"tab\tline\nreturn\r", "tab&#9;line&#10;return&#13;"},
        {std::string("nul\0 bell\a esc\x1b del\x7f", 20),
         "nul" + kReplacement + " bell" + kReplacement + " esc" + kReplacement + " del\x7f"},
        {"J\xC3\xBCrgen \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xB9",
         "J\xC3\xBCrgen \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xB9"},
        {"\xFF\xFE", kReplacement + kReplacement},                                       // bytes that start nothing
        {"\x80x", kReplacement + "x"},                                                   // a lone continuation byte
        {"\xE2\x82 \xE2", kReplacement + " " + kReplacement},                            // cut short: its bytes are one
        {"\xC0\xAF", kReplacement + kReplacement},                                       // an overlong '/'
        {"\xED\xA0\x80", kReplacement + kReplacement + kReplacement},                    // a surrogate
        {"\xF4\x90\x80\x80", kReplacement + kReplacement + kReplacement + kReplacement}, // past U+10FFFF
        {"\xEF\xBF\xBE\xEF\xBF\xBF", kReplacement + kReplacement},                       // U+FFFE and U+FFFF
    };
    for (const Case& c : cases) EXPECT_EQ(host::xmlEscaped(c.in), c.out) << c.in;
}

// Random texts of pieces whose reading is known: a character (an allowed one
// reads as itself, a control character as U+FFFD), a byte that never starts
// a sequence, or a multi-byte character cut short by one byte; each piece
// that is not text reads as exactly one U+FFFD and leaves the next piece
// whole. Checked with a parser's eye: the result is well-formed UTF-8 of XML
// characters with no markup of its own, and reads back as the model says.
TEST(XmlText, AnyBytesReadBackAsTheirTextWithOneReplacementPerInvalidPiece) {
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const auto pick = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); };
    const auto character = [&]() -> char32_t {
        switch (pick(0, 4)) {
        case 0: return pick(0, 0x7F);
        case 1: return pick(0x80, 0x7FF);
        case 2: {
            const char32_t c = pick(0x800, 0xFFFF);
            return c >= 0xD800 && c <= 0xDFFF ? c - 0x800 : c;
        }
        case 3: return pick(0x10000, 0x10FFFF);
        default: return std::string("<>&\"'\t\n\r")[pick(0, 7)];
        }
    };
    for (int text = 0; text < 2000; ++text) {
        std::string in, expected;
        bool cut = false; // the last piece was a sequence cut short: a continuation byte would finish it
        for (int piece = pick(0, 12); piece > 0; --piece) {
            const uint32_t kind = pick(0, 5);
            if (kind == 0) {
                // 0x80-0xBF (a continuation byte on its own), C0, C1 and F5-FF.
                const uint32_t b = cut               ? pick(0, 1) ? pick(0xC0, 0xC1) : pick(0xF5, 0xFF)
                                                 : pick(0, 2) == 0 ? pick(0x80, 0xBF)
                                                     : pick(0xF5, 0xFF);
                in += static_cast<char>(b);
                expected += kReplacement;
                cut = false;
            } else if (kind == 1) {
                const std::string whole = utf8(pick(0, 1) ? pick(0x80, 0x7FF) : pick(0x10000, 0x10FFFF));
                in += whole.substr(0, whole.size() - 1);
                expected += kReplacement;
                cut = true;
            } else {
                const char32_t c = character();
                in += utf8(c);
                expected += modhost_test::xmlChar(c) ? utf8(c) : kReplacement;
                cut = false;
            }
        }
        const std::string out = host::xmlEscaped(in);
        ASSERT_EQ(modhost_test::characterProblem(out), "") << in;
        ASSERT_EQ(out.find_first_of("<>\"\t\n\r"), std::string::npos) << out;
        ASSERT_EQ(unescaped(out), expected) << in;
    }
}

} // namespace
