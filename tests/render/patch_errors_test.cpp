// What modhost says of a patch it cannot use: the file, the line and column,
// the key, in its own words and never a library's; through the program for a
// table of bad patches, and in-process for random patches with one fault
// each, whose place the generator knows from what it wrote.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "host/driver.h"
#include "host/loader.h"
#include "render/patch.h"
#include "support/run_program.h"

namespace {

using namespace modhost_test;

class PatchErrorsTest : public ScratchTest {};

TEST_F(PatchErrorsTest, EachMessageNamesTheFileTheLineTheColumnAndTheKeyInItsOwnWords) {
    struct Case {
        const char* patch;
        const char* message; // after the file's name
    };
    const Case cases[] = {
        // The text itself.
        {"{\n  \"tempo\": 1e400\n}",
         ":2:3: key \"tempo\": 1e400 is too large for a number; allowed: up to about 1.8e308 either side of 0"},
        {"{\"levels\": {\"Level Adj\": {\"ramp\": [[0, -1e999]]}}}",
         ":1:40: key \"levels.Level Adj.ramp[0][1]\": -1e999 is too large for a number; allowed: up to about 1.8e308 "
         "either side of 0"},
        {"{\"tempo\": 120,\n \"tempo\": 90}",
         ":2:2: key \"tempo\": is given a second time (first at line 1, column 2); allowed: each key once"},
        {"{\"levels\": {\"In1\": 1,\n             \"In1\": 2}}",
         ":2:14: key \"levels.In1\": is given a second time (first at line 1, column 13); allowed: each key once"},
        {"{\"tempo\": 120,", ":1:15: not valid JSON: the text ends too soon; allowed: a key in double quotes"},
        {"", ":1:1: not valid JSON: the text is empty; allowed: an object"},
        {"{\"name\": \"a\x01z\"}",
         ":1:12: not valid JSON: control character U+0001 in a string; allowed: its escape \\u0001"},
        {"{\"name\": \"\xC3\x28\"}", ":1:11: not valid JSON: byte 0xC3 in a string is not UTF-8; allowed: UTF-8 text"},
        {"{\"name\": \"\\q\"}",
         ":1:11: not valid JSON: '\\q' is not an escape; allowed: \\\" \\\\ \\/ \\b \\f \\n \\r \\t \\uXXXX"},
        {"{\"name\": \"\\uDC00\"}",
         ":1:11: not valid JSON: \\uDC00 is the second half of a surrogate pair without the first; allowed: \\uD800 "
         "to \\uDBFF, then \\uDC00 to \\uDFFF"},
        {"{\"name\": \"no end}", ":1:18: not valid JSON: the text ends inside a string"},
        {"{\"tempo\" 120}", ":1:10: not valid JSON: unexpected '120'; allowed: ':' after the key"},
        {"{\"tempo\": 120,}", ":1:15: not valid JSON: unexpected '}'; allowed: a key in double quotes"},
        {"{\"tempo\": 120} {}", ":1:16: not valid JSON: unexpected '{'; allowed: nothing after the end of the patch"},
        {"{\"tempo\": 1.}",
         ":1:11: not valid JSON: '1.' is not a number; allowed: digits with an optional '-', fraction and exponent"},
        {"{\"tempo\": tru}", ":1:11: not valid JSON: unexpected 'tru'; allowed: a value"},
        {"{\"levels\": [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]}",
         ":1:43: the patch nests objects and arrays deeper than 32 here; allowed: up to 32 levels"},
        {"\n\n  [1, 2]", ":3:3: the patch is an array; allowed: an object"},
        // Columns count characters, a tab as one; CR LF ends a line; a
        // byte-order mark takes no column.
        {"{\"name\": \"\xC3\xA9t\xC3\xA9 \xF0\x9D\x84\x9E\", \"tempo\": \"fast\"}",
         ":1:19: key \"tempo\": is a string; allowed: a number"},
        {"{\n\t\"tempo\": 0\n}", ":2:2: key \"tempo\": 0 is out of range; allowed: 1 to 999 BPM"},
        {"{\r\n  \"seconds\": 0\r\n}", ":2:3: key \"seconds\": 0 is out of range; allowed: 0.001 to 3600 seconds"},
        {"\xEF\xBB\xBF{\"tempo\": 0}", ":1:2: key \"tempo\": 0 is out of range; allowed: 1 to 999 BPM"},
        // Checked against the module and by the render: the key's place.
        {"{\"events\": [\n  {\"time\": 1, \"reset\": true},\n  {\"time\": 2, \"set\": {\"Divider\": \"1/9\"}}\n]}",
         ":3:23: key \"events[1].set.Divider\": \"1/9\" is not a label of \"Divider\"; allowed: \"1/8\", \"1/7\", "
         "\"1/6\", "
         "\"1/5\", \"1/4\", \"1/3\", \"1/2\", \"1\", \"2\", \"3\", \"4\", \"5\", \"6\", \"7\", \"8\""},
        // A key the patch leaves out: the place of the key that holds it.
        {"{\"events\": [\n    {\"reset\": true}]}",
         ":2:5: key \"events[0].time\": is missing; allowed: seconds from the start"},
        {"{\"levels\": {\n  \"Clock\": {\"file\": \"absent.wav\"}}}", ":2:13: key \"levels.Clock.file\": '"},
        {"{\"levels\": {\"StepOut\":\n  {\"lfo\": {\"hz\": 600}}}}",
         ":2:12: key \"levels.StepOut.lfo.hz\": is out of range; allowed: below half the sample rate, 500 Hz"},
        // A path the system would cut short at its NUL, opening another file.
        {"{\"levels\": {\"Clock\": {\"file\": \"clock.wav\\u0000.txt\"}}}",
         ":1:23: key \"levels.Clock.file\": holds a NUL character (\\u0000), which no path can; allowed: a sound "
         "file's path"},
        // A name's control characters are shown as escapes, not sent to the terminal.
        {"{\"choices\": {\"\\u001b[31mDivider\": \"1\"}}",
         ":1:14: key \"choices.\\u001B[31mDivider\": \"\\u001B[31mDivider\" is not a choice input; allowed: "},
    };
    // A sound file beside the patch: one channel at 44.1 kHz.
    fs::copy_file(fs::path(MODHOST_PATCH_DIR) / "clock.wav", dir / "clock.wav");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.patch);
        const fs::path patch = dir / "p.json";
        std::ofstream(patch, std::ios::binary) << c.patch;
        const fs::path out = dir / "never";
        const Outcome run =
            modhost({"render", "--patch", patch.string(), "--sample-rate", "1000", "--out", out.string()});
        EXPECT_EQ(run.exitCode, 2);
        const std::string expected = "modhost: " + patch.string() + c.message;
        EXPECT_EQ(run.err.substr(0, expected.size()), expected);
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
        for (const char* words : {"json.exception", "parse_error", "out_of_range", "type_error", "std::", "\x1b"})
            EXPECT_EQ(run.err.find(words), std::string::npos) << words << " in " << run.err;
        EXPECT_FALSE(fs::exists(out));
    }
}

// ---------------------------------------------------------------------------
// Random patches, each written with random white space and one fault, whose
// line and column the writer counts as it writes.

using Json = nlohmann::ordered_json;

struct Place {
    int line = 1;
    int column = 1;
};

enum class FaultKind { WrongType, OutOfRange, Duplicate, Unknown };

struct Fault {
    FaultKind kind;
    std::string path; // the member, item or (Unknown) object at fault
};

// A valid patch with some of its optional parts left out: every form,
// choices, events that set and reset, and a name of characters of one to
// four bytes.
Json randomPatch(std::mt19937& rng) {
    auto chance = [&](double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(rng) < p; };
    auto volts = [&] { return std::round(std::uniform_real_distribution<double>(-10.0, 10.0)(rng) * 100.0) / 100.0; };
    const std::vector<std::string> letters = {
        "a", "Z", " ", "\xC3\xA9", "\xE2\x99\xAA", "\xF0\x9D\x84\x9E", "\xF0\x9F\x8E\xB9", "\"", "\n"};
    std::string name;
    for (int i = std::uniform_int_distribution<int>(0, 12)(rng); i > 0; --i)
        name += letters[std::uniform_int_distribution<size_t>(0, letters.size() - 1)(rng)];
    Json p = Json::object();
    if (chance(0.7)) p["name"] = name;
    if (chance(0.7)) p["tempo"] = std::uniform_int_distribution<int>(40, 200)(rng);
    if (chance(0.5)) p["clockDivision"] = chance(0.5) ? "1/16" : "1/8T";
    p["seconds"] = 8;
    Json choices = Json::object();
    if (chance(0.7)) choices["Divider"] = "2";
    if (chance(0.7)) choices["Direction"] = chance(0.5) ? "Forward" : "Backward";
    if (!choices.empty()) p["choices"] = choices;
    Json levels = Json::object();
    if (chance(0.7)) levels["Level Adj"] = volts();
    levels["In1"] = volts();
    if (chance(0.7)) levels["Clock"] = {{"swing", 0.6}, {"seed", 3}};
    if (chance(0.7)) levels["In3"] = {{"ramp", Json::array({Json::array({0, volts()}), Json::array({2.5, volts()})})}};
    if (chance(0.7)) levels["StepOut"] = {{"lfo", {{"shape", "triangle"}, {"hz", 2}, {"min", -1}, {"max", 1}}}};
    if (chance(0.7)) levels["Reset"] = {{"gates", Json::array({Json::array({1, 1.5})})}};
    p["levels"] = levels;
    Json events = Json::array();
    events.push_back({{"time", 1.5}, {"set", {{"In1", volts()}, {"Manual pos", "3"}}}});
    if (chance(0.7)) events.push_back({{"time", 3}, {"reset", true}});
    p["events"] = events;
    return p;
}

// Every path of the patch a fault can be put at, with the faults it takes.
void faultsOf(const Json& value, const std::string& path, std::vector<Fault>& out) {
    if (value.is_object()) {
        out.push_back({FaultKind::Unknown, path});
        for (auto it = value.begin(); it != value.end(); ++it) {
            const std::string member = path.empty() ? it.key() : path + "." + it.key();
            out.push_back({FaultKind::Duplicate, member});
            faultsOf(it.value(), member, out);
        }
    }
    if (value.is_array())
        for (size_t i = 0; i < value.size(); ++i) faultsOf(value[i], path + "[" + std::to_string(i) + "]", out);
    if (path.empty()) return;
    out.push_back({FaultKind::WrongType, path});
    if (value.is_number()) out.push_back({FaultKind::OutOfRange, path});
}

bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// "levels.In3.ramp[1]" is a [time, volts] pair: an item of a ramp or a gate list.
bool isPair(const std::string& path) {
    const size_t open = path.rfind('[');
    if (open == std::string::npos || !endsWith(path, "]")) return false;
    const std::string list = path.substr(0, open);
    return endsWith(list, ".ramp") || endsWith(list, ".gates");
}

// Writes the patch with the fault, and the key and place the reader must
// name for it. An item of a [time, volts] pair is named as its pair.
class FaultyWriter {
public:
    FaultyWriter(std::mt19937& rng, Fault fault) : rng_(rng), fault_(std::move(fault)) {}

    void write(const Json& value, const std::string& path, Place place, const std::string& pairPath = "",
               Place pairPlace = {}) {
        const bool atFault = path == fault_.path && !path.empty();
        if (atFault && (fault_.kind == FaultKind::WrongType || fault_.kind == FaultKind::OutOfRange)) {
            expect(pairPath.empty() ? path : pairPath, pairPath.empty() ? place : pairPlace);
            put(fault_.kind == FaultKind::OutOfRange ? "-1e300" : value.is_string() ? "5" : "\"x\"");
            return;
        }
        if (value.is_object()) {
            put("{");
            bool first = true;
            auto member = [&](const std::string& key, const Json& v) {
                if (!first) put(",");
                first = false;
                space();
                const std::string memberPath = path.empty() ? key : path + "." + key;
                const Place at = here_;
                put(Json(key).dump());
                space();
                put(":");
                space();
                write(v, memberPath, at);
                return at;
            };
            for (auto it = value.begin(); it != value.end(); ++it) {
                member(it.key(), it.value());
                const std::string memberPath = path.empty() ? it.key() : path + "." + it.key();
                if (fault_.kind == FaultKind::Duplicate && fault_.path == memberPath) {
                    const Place second = member(it.key(), it.value());
                    expect(memberPath, second);
                }
            }
            if (fault_.kind == FaultKind::Unknown && fault_.path == path) {
                const Place at = member("bogus", 1);
                expect(path.empty() ? "bogus" : path + ".bogus", at);
            }
            space();
            put("}");
            return;
        }
        if (value.is_array()) {
            const bool pair = isPair(path);
            put("[");
            for (size_t i = 0; i < value.size(); ++i) {
                if (i > 0) put(",");
                space();
                const Place at = here_;
                const std::string itemPath = path + "[" + std::to_string(i) + "]";
                if (pair) write(value[i], itemPath, at, path, place);
                else write(value[i], itemPath, at);
            }
            space();
            put("]");
            return;
        }
        // A name sometimes with its characters beyond ASCII as escapes.
        put(value.is_string() && std::uniform_int_distribution<int>(0, 3)(rng_) == 0 ? value.dump(-1, ' ', true)
                                                                                     : value.dump());
    }

    const std::string& text() const { return text_; }
    const std::string& key() const { return key_; }
    Place place() const { return place_; }

private:
    void expect(const std::string& key, Place place) {
        key_ = key;
        place_ = place;
    }
    // Counts lines and characters as it writes: a column per character
    // whatever its bytes, a line per LF.
    void put(const std::string& s) {
        for (const char c : s) {
            text_ += c;
            if (c == '\n') {
                ++here_.line;
                here_.column = 1;
            } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
                ++here_.column;
            }
        }
    }
    void space() {
        static const char* const spaces[] = {"", "", "", " ", " ", "  ", "\t", "\n", "\r\n", "\n    ", " \n\t"};
        put(spaces[std::uniform_int_distribution<size_t>(0, std::size(spaces) - 1)(rng_)]);
    }

    std::mt19937& rng_;
    Fault fault_;
    std::string text_;
    Place here_;
    std::string key_;
    Place place_;
};

uint32_t firstSeed() {
    const char* given = std::getenv("PELORIN_PATCH_SEED");
    return given != nullptr ? static_cast<uint32_t>(std::strtoul(given, nullptr, 10)) : 1u;
}

// The generator's own statement of the rule: the fault's key at the place
// where it wrote that key (or the item), whatever the white space and the
// characters before it; and the patch without the fault is read whole.
TEST(PatchErrorPlaces, ARandomPatchWithOneFaultIsRefusedAtThePlaceOfItsKey) {
    const auto library = host::ModuleLibrary::load(host::defaultModulePath());
    const host::Host host(*library);
    const uint32_t first = firstSeed();
    for (uint32_t seed = first; seed < first + 400; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " (PELORIN_PATCH_SEED=" + std::to_string(seed) +
                     " repeats it first)");
        std::mt19937 rng(seed);
        const Json patch = randomPatch(rng);
        std::vector<Fault> faults;
        faultsOf(patch, "", faults);
        const Fault fault = faults[std::uniform_int_distribution<size_t>(0, faults.size() - 1)(rng)];
        SCOPED_TRACE(fault.path);

        FaultyWriter clean(rng, {FaultKind::Unknown, "no such path"});
        clean.write(patch, "", {});
        modhost::Patch read = modhost::parsePatch(clean.text(), "r.json");
        EXPECT_NO_THROW(modhost::resolvePatch(read, host.pins(), 8.0)) << clean.text();

        FaultyWriter faulty(rng, fault);
        faulty.write(patch, "", {});
        ASSERT_FALSE(faulty.key().empty()) << faulty.text();
        const std::string expected = "r.json:" + std::to_string(faulty.place().line) + ":" +
                                     std::to_string(faulty.place().column) + ": key \"" + faulty.key() + "\": ";
        std::string message;
        try {
            modhost::Patch p = modhost::parsePatch(faulty.text(), "r.json");
            modhost::resolvePatch(p, host.pins(), 8.0);
        } catch (const modhost::PatchError& e) {
            message = e.what();
        }
        EXPECT_EQ(message.substr(0, expected.size()), expected) << faulty.text();
        EXPECT_EQ(message.find("json.exception"), std::string::npos) << message;
    }
}

} // namespace
