// The texts of timeline.svg through the program: whatever a patch names
// (its "name", its file's name, a sound file's path in the settings line),
// the picture is well-formed XML 1.0. A character XML cannot hold, and a
// byte that is not UTF-8, shows as U+FFFD; a name too long for the title is
// cut with an ellipsis. On Linux svg_title.py parses each picture with
// expat and checks the title against its own reading of the name.
#include <gtest/gtest.h>
#include <cstdlib>
#include <random>

#include "support/run_program.h"
#include "support/xml_check.h"

namespace {

using namespace modhost_test;

std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
    } else if (c < 0x10000) {
        out += {static_cast<char>(0xE0 | c >> 12), static_cast<char>(0x80 | (c >> 6 & 0x3F)),
                static_cast<char>(0x80 | (c & 0x3F))};
    } else {
        out += {static_cast<char>(0xF0 | c >> 18), static_cast<char>(0x80 | (c >> 12 & 0x3F)),
                static_cast<char>(0x80 | (c >> 6 & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    }
    return out;
}

// A JSON string of these code points, every one but plain ASCII letters
// as a \u escape (astral ones as a surrogate pair).
std::string jsonString(const std::u32string& text) {
    std::string out = "\"";
    char escape[16];
    for (const char32_t c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ' ') {
            out += static_cast<char>(c);
        } else if (c < 0x10000) {
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            out += escape;
        } else {
            const char32_t v = c - 0x10000;
            std::snprintf(escape, sizeof escape, "\\u%04x\\u%04x", static_cast<unsigned>(0xD800 + (v >> 10)),
                          static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
            out += escape;
        }
    }
    return out + "\"";
}

std::u32string repeated(const std::u32string& text, int times) {
    std::u32string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// Code points of every class a name can hold: the controls (C0, DEL, C1),
// what XML escapes, white space, Latin, CJK, astral, the noncharacters XML
// refuses, and the replacement character itself.
// A seed from PELORIN_TEST_SEED replays a run; else a new one, printed
// with any failure.
unsigned testSeed() {
    const char* given = std::getenv("PELORIN_TEST_SEED");
    return given != nullptr ? static_cast<unsigned>(std::strtoul(given, nullptr, 10)) : std::random_device{}();
}

const char32_t kPool[] = {0x00,   0x01,   0x08,   0x09,   0x0A,   0x0B,   0x0C,    0x0D,    0x1B,    0x1F,
                          ' ',    '&',    '<',    '>',    '"',    '\'',   ']',     ';',     '#',     'a',
                          'Z',    '0',    0x7F,   0x80,   0x85,   0x9F,   0xA0,    0xE9,    0x2026,  0x4E2D,
                          0xD7FF, 0xE000, 0xFEFF, 0xFFFD, 0xFFFE, 0xFFFF, 0x10000, 0x1F3B5, 0x10FFFF};

class RenderSvgTextTest : public ScratchTest {
protected:
    // Renders `patch` (JSON) from the file `patchName` and checks the picture;
    // `nameBytes` is the name its title is made from.
    void expectWellFormed(const std::string& patchName, const std::string& patch, const std::string& nameBytes) {
        const fs::path patchFile = dir / patchName;
        std::ofstream(patchFile, std::ios::binary) << patch;
        const fs::path out = dir / "out";
        const Outcome run =
            modhost({"render", "--patch", patchFile.string(), "--seconds", "0.05", "--quiet", "--out", out.string()});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::string svg = readAll(out / "timeline.svg");
        EXPECT_EQ(xmlProblem(svg), "");
#if defined(PELORIN_SVG_TITLE)
        const fs::path name = dir / "name.bin";
        std::ofstream(name, std::ios::binary) << nameBytes;
        const fs::path said = dir / "svg_title.txt";
        const std::string command = quotedArg(PELORIN_PYTHON3) + " " + quotedArg(PELORIN_SVG_TITLE) + " " +
                                    quotedArg((out / "timeline.svg").string()) + " " + quotedArg(name.string()) + " >" +
                                    quotedArg(said.string());
        EXPECT_EQ(std::system(command.c_str()), 0) << readAll(said);
#else
        (void)nameBytes;
#endif
        fs::remove(patchFile);
    }

    void expectNameWellFormed(const std::u32string& name) {
        std::string bytes;
        for (const char32_t c : name) bytes += utf8(c);
        expectWellFormed("p.json", "{\"name\": " + jsonString(name) + "}", bytes);
    }
};

TEST_F(RenderSvgTextTest, ANameOfEveryCharacterClassGivesAWellFormedPicture) {
    const std::u32string names[] = {
        U"a\u0001b",
        U"\u0000\u0001\u0002\u0003\u0004\u0005\u0006\u0007\u0008\u000b\u000c\u000e\u000f\u0010\u001f",
        U"tab\there, line\nfeed, carriage\rreturn",
        U"\u007f del \u0080 \u0085 \u009f c1",
        U"& &amp; <b>bold</b> \"quoted\" 'single' ]]> &#1;",
        U"caf\u00e9 \u4e2d\u6587 \U0001F3B5 \U0010FFFF \uFEFF",
        U"\uFFFE\uFFFF\uFFFD",
        std::u32string(200, U'x'),
        repeated(U"\u4e2d", 80),
        repeated(U"ab\U0001F3B5", 60),
        std::u32string(191, U'x') + U"\u0001\u0001\u0001\u0001\u0001",
    };
    for (const std::u32string& name : names) {
        SCOPED_TRACE(jsonString(name));
        expectNameWellFormed(name);
    }
}

TEST_F(RenderSvgTextTest, RandomNamesGiveAWellFormedPictureAndTheTitleTheRuleSays) {
    const unsigned seed = testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (PELORIN_TEST_SEED replays it)");
    std::mt19937 random(seed);
#if defined(_WIN32)
    const int kNames = 20; // a process start costs more under Wine
#else
    const int kNames = 40;
#endif
    for (int n = 0; n < kNames; ++n) {
        std::u32string name;
        const size_t length = std::uniform_int_distribution<size_t>(0, 230)(random);
        for (size_t i = 0; i < length; ++i)
            name += kPool[std::uniform_int_distribution<size_t>(0, std::size(kPool) - 1)(random)];
        SCOPED_TRACE(jsonString(name));
        expectNameWellFormed(name);
        if (HasFailure()) return;
    }
}

#if !defined(_WIN32)
// A file name on Linux is any bytes: without a "name" the title is the
// patch file's name, UTF-8 or not; a sound file's path shows in the
// settings line.
TEST_F(RenderSvgTextTest, FileNamesThatAreNotUtf8GiveAWellFormedPicture) {
    const std::string names[] = {
        "lone \xff byte",
        "cut \xc3",
        "overlong \xc0\xaf \xe0\x80\x80",
        "surrogate \xed\xa0\x80",
        "past the last \xf4\x90\x80\x80",
        "continuation \x80\xbf",
        "control \x01\x1b",
        "mixed \xe4\xb8\xad\xe4\xb8",
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        expectWellFormed(name + ".json", "{}", name + ".json");
    }
    // Random bytes, but '/' and NUL, which a file name cannot hold.
    const unsigned seed = testSeed();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (PELORIN_TEST_SEED replays it)");
    std::mt19937 random(seed);
    for (int n = 0; n < 20 && !HasFailure(); ++n) {
        std::string name = "n";
        const int length = std::uniform_int_distribution<int>(1, 40)(random);
        for (int i = 0; i < length; ++i) {
            // Nor what the shell's double quotes give a meaning.
            const char c = static_cast<char>(std::uniform_int_distribution<int>(1, 255)(random));
            name += std::string("/\"$`\\").find(c) != std::string::npos ? '\xfe' : c;
        }
        expectWellFormed(name, "{}", name);
    }

    fs::copy_file(fs::path(MODHOST_PATCH_DIR) / "clock.wav", dir / "clock \x01<&.wav");
    expectWellFormed(
        "p.json", "{\"name\": \"n\", \"levels\": {\"Clock\": {\"file\": " + jsonString(U"clock \u0001<&.wav") + "}}}",
        "n");
}
#endif

} // namespace
