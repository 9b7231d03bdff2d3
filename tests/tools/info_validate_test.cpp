// modhost info and validate, end to end through the built program.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <regex>

#include "run_program.h"

namespace {

using namespace modhost_test;

using ModhostTest = ScratchTest;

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
    for (size_t i = 0; i < pins.size(); ++i) EXPECT_EQ(pins[i]["index"], i);
    struct Expected {
        int index;
        const char* name;
        const char* direction;
        const char* datatype;
        nlohmann::json defaultText;
        size_t labels;
    };
    const Expected table[] = {
        {0, "Clock", "In", "Audio", "0", 0},      {1, "Divider", "In", "Choice", "7", 15},
        {6, "Level Adj", "In", "Audio", "10", 0}, {7, "Output", "Out", "Audio", nullptr, 0},
        {8, "Position", "Out", "Audio", nullptr, 0}, {39, "In16", "In", "Audio", "5", 0},
        {40, "Out16", "Out", "Audio", nullptr, 0}, {43, "Position", "Out", "Choice", "0", 16},
        {59, "Length16", "In", "Choice", "0", 8}, {60, "LengthMode", "In", "Choice", "0", 2},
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
    const std::regex row(R"(^\d+\s+\S.*\s(In|Out)\s+(Audio|Choice)\b.*)");
    for (const std::string& line : lines(run.out)) rows += std::regex_match(line, row) ? 1 : 0;
    EXPECT_EQ(rows, 61);
}

TEST_F(ModhostTest, ValidatePassesOnTheModule) {
    const Outcome run = modhost({"validate"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    const std::vector<std::string> out = lines(run.out);
    ASSERT_GE(out.size(), 2u);
    for (size_t i = 0; i + 1 < out.size(); ++i) EXPECT_EQ(out[i].rfind("PASS ", 0), 0u) << out[i];
    EXPECT_EQ(out.back(), std::to_string(out.size() - 1) + " passed, 0 failed");
}

// Each broken module fails the check its fault belongs to, with a message
// that says what happened, and passes the checks the fault does not touch.
TEST_F(ModhostTest, ValidateFailsBrokenModulesForTheRightReason) {
    struct Case {
        const char* variant;
        const char* check;   // the check that must fail
        const char* message; // part of its line
        bool onlyThis;       // no other check may fail
    };
    const Case cases[] = {
        {"writes_past_block", "buffer-bounds", "(Out): sample after the block was written", false},
        {"describes_minus_one", "description-walk", "description -1 answered 1", true},
        {"wrong_magic", "record-constants", "magic is 0x12345678, not 0x5345507B", true},
        {"unknown_opcode", "unknown-opcodes", "opcode 99 before Open answered 1", true},
        {"missing_export", "exports", "has no export 'makeModule'", true},
#if !defined(_WIN32)
        // On Windows a module's own runtime allocates out of this program's sight.
        {"allocates", "no-allocation", "heap allocations during 48 blocks", true},
#endif
    };
    const Outcome good = modhost({"validate", miniModule("good")});
    EXPECT_EQ(good.exitCode, 0) << "the fixture without a fault must pass:\n" << good.out << good.err;

    for (const Case& c : cases) {
        SCOPED_TRACE(c.variant);
        const Outcome run = modhost({"validate", miniModule(c.variant)});
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        int failed = 0;
        bool found = false;
        for (const std::string& line : lines(run.out)) {
            if (line.rfind("FAIL ", 0) != 0) continue;
            ++failed;
            if (line.rfind(std::string("FAIL ") + c.check + ": ", 0) == 0) {
                found = true;
                EXPECT_NE(line.find(c.message), std::string::npos) << line;
            }
        }
        EXPECT_TRUE(found) << run.out;
        if (c.onlyThis) {
            EXPECT_EQ(failed, 1) << run.out;
        }
        EXPECT_NE(run.out.find(" passed, " + std::to_string(failed) + " failed"), std::string::npos) << run.out;
    }
}

TEST_F(ModhostTest, UsageAndInputErrorsExitWithTwo) {
    EXPECT_EQ(modhost({}).exitCode, 2);
    EXPECT_EQ(modhost({"frobnicate"}).exitCode, 2);
    EXPECT_EQ(modhost({"info", "--colour"}).exitCode, 2);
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
