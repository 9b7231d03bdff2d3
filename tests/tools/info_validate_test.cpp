// modhost info, and the command line's errors and help, end to end through
// the built program. validate_test.cpp has validate's own tests.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <regex>

#include "run_program.h"

namespace {

using namespace modhost_test;

using ModhostTest = ScratchTest;

// Each test runs the program through modhost() and judges it by what a caller sees: the exit code,
// standard output and standard error. Successful runs must exit with 0 before their output is
// examined, since parsing or searching a failed run's text would only hide the cause. The info
// tests expect the same 61 pins from the JSON and the plain table, so a change to the pin count
// touches both.
TEST_F(ModhostTest, InfoJsonReadsBackAsTheModulesIdentityAndPinTable) {
    const Outcome run = modhost({"info", "--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const nlohmann::json doc = nlohmann::json::parse(run.out);
    EXPECT_EQ(doc["identity"]["identifier"], "zq:Pelorin4");
    EXPECT_EQ(doc["identity"]["name"], "zq:Pelorin4");
    EXPECT_EQ(doc["identity"]["about"], "");
    EXPECT_EQ(doc["identity"]["flags"], 64);
    EXPECT_EQ(doc["identity"]["version"], 2230);

    const nlohmann::json& pins = doc["pins"];
    ASSERT_EQ(pins.size(), 61u);
    // Index equals array position, which lets the table below look a pin up with pins[e.index].
    for (size_t i = 0; i < pins.size(); ++i) EXPECT_EQ(pins[i]["index"], i);
    struct Expected {
        int index;
        const char* name;
        const char* direction;
        const char* datatype;
        // Held as JSON, not text, so that a row can expect null: the Audio outputs listed have no
        // default, while Choice output 43 has "0".
        nlohmann::json defaultText;
        size_t labels;
    };
    // Names don't identify a pin: 8 and 43 are both "Position", one Audio and one Choice with 16
    // labels.
    const Expected table[] = {
        {0, "Clock", "In", "Audio", "0", 0},         {1, "Divider", "In", "Choice", "7", 15},
        {6, "Level Adj", "In", "Audio", "10", 0},    {7, "Output", "Out", "Audio", nullptr, 0},
        {8, "Position", "Out", "Audio", nullptr, 0}, {39, "In16", "In", "Audio", "5", 0},
        {40, "Out16", "Out", "Audio", nullptr, 0},   {43, "Position", "Out", "Choice", "0", 16},
        {59, "Length16", "In", "Choice", "0", 8},    {60, "LengthMode", "In", "Choice", "0", 2},
    };
    for (const Expected& e : table) {
        const nlohmann::json& p = pins[e.index];
        EXPECT_EQ(p["name"], e.name) << e.index;
        EXPECT_EQ(p["direction"], e.direction) << e.index;
        EXPECT_EQ(p["datatype"], e.datatype) << e.index;
        EXPECT_EQ(p["default"], e.defaultText) << e.index;
        EXPECT_EQ(p["labels"].size(), e.labels) << e.index;
    }
    EXPECT_EQ(pins[1]["labels"][6], "1/2");
    EXPECT_EQ(pins[4]["labels"][0], "In->Out");
}

TEST_F(ModhostTest, InfoTableHasARowPerPin) {
    const Outcome run = modhost({"info"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("zq:Pelorin4"), std::string::npos);
    int rows = 0;
    // regex_match must cover the whole line, so headings and indented lines don't count. Names may
    // hold spaces: in "6 Level Adj In Audio 10", \S.* takes "Level Adj" before the direction.
    const std::regex row(R"(^\d+\s+\S.*\s(In|Out)\s+(Audio|Choice)\b.*)");
    for (const std::string& line : lines(run.out)) rows += std::regex_match(line, row) ? 1 : 0;
    EXPECT_EQ(rows, 61);
}

TEST_F(ModhostTest, UsageAndInputErrorsExitWithTwo) {
    EXPECT_EQ(modhost({}).exitCode, 2);
    EXPECT_EQ(modhost({"frobnicate"}).exitCode, 2);
    EXPECT_EQ(modhost({"info", "--colour"}).exitCode, 2);
    // Usage errors also give 2, so the message is what shows that loading failed.
    const Outcome missing = modhost({"validate", (dir / "no-such-module.so").string()});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("cannot load module"), std::string::npos) << missing.err;
    EXPECT_EQ(modhost({"info", (dir / "no-such-module.so").string()}).exitCode, 2);
}

TEST_F(ModhostTest, EverySubcommandHasHelp) {
    for (const char* command : {"info", "validate", "render"}) {
        const Outcome run = modhost({command, "--help"});
        EXPECT_EQ(run.exitCode, 0) << command;
        EXPECT_NE(run.out.find("Usage:"), std::string::npos) << command << ": " << run.out;
    }
}

} // namespace
