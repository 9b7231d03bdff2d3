// The options of a render as people type them: whole numbers in decimal
// with any leading zeros, empty values refused with the option's rule, the
// window's rule the one it checks, and the picture's time axis labelled
// with the decimals its window needs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <regex>
#include <set>

#include "run_program.h"
#include "tools/number_option.h"
#include "wav_files.h"

namespace {

using namespace modhost_test;

class RenderOptionsTest : public ScratchTest {};

// What numberIn makes of `typed`: the value passed on, or the message.
std::string transformed(const CLI::Validator& v, std::string typed, bool& refused) {
    const std::string message = v(typed);
    refused = !message.empty();
    return refused ? message : typed;
}

// Whole numbers with leading zeros, signs and spaces around them go on as
// the plain decimal of their value, and those outside the range are refused
// naming it, against the value worked out digit by digit here. Seeded.
TEST(NumberOptionTest, AWholeNumberGoesOnInDecimalWhateverItsLeadingZeros) {
    const uint32_t seed = 26;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const CLI::Validator rate = modhost::numberIn(1000, 384000, "Hz", true);
    for (int i = 0; i < 2000; ++i) {
        const long long value = std::uniform_int_distribution<long long>(-10, 500000)(random);
        std::string digits = std::to_string(value < 0 ? -value : value);
        digits.insert(0, std::uniform_int_distribution<size_t>(0, 4)(random), '0');
        const int sign = std::uniform_int_distribution<int>(0, 2)(random);
        std::string typed = (value < 0 ? "-" : sign == 1 ? "+" : "") + digits;
        typed.insert(0, std::uniform_int_distribution<size_t>(0, 2)(random), ' ');
        typed.append(std::uniform_int_distribution<size_t>(0, 2)(random), '\t');
        SCOPED_TRACE("'" + typed + "'");
        bool refused = false;
        const std::string out = transformed(rate, typed, refused);
        if (value >= 1000 && value <= 384000) {
            ASSERT_FALSE(refused) << out;
            EXPECT_EQ(out, std::to_string(value));
        } else {
            ASSERT_TRUE(refused);
            EXPECT_EQ(out, "'" + typed + "' is not a number in range; allowed: a whole number from 1000 to 384000 Hz");
        }
    }
}

// Through the program: what a leading zero must not do (read as octal,
// 044100 was 18496 Hz, 01000 512 Hz, 060 an octave off), and an empty
// value, which meant the default, refused with the option's rule.
TEST_F(RenderOptionsTest, LeadingZerosAreDecimalAndAnEmptyValueIsRefusedWithTheRule) {
    const auto csvOf = [&](const std::vector<std::string>& extra) {
        std::vector<std::string> args = {"render", "--seconds", "2", "--quiet", "--out", (dir / "out").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        const Outcome run = modhost(args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return std::make_pair(readAll(dir / "out" / "steps.csv"), readWav(dir / "out" / "render.wav").info.samplerate);
    };
    struct Same {
        std::vector<std::string> typed, plain;
    };
    for (const Same& c : std::vector<Same>{{{"--sample-rate", "044100"}, {"--sample-rate", "44100"}},
                                           {{"--sample-rate", "01000"}, {"--sample-rate", "1000"}},
                                           {{"--block", "0064"}, {"--block", "64"}},
                                           {{"--block", "000001"}, {"--block", "1"}},
                                           {{"--midi-zero-note", "060"}, {"--midi-zero-note", "60"}},
                                           {{"--midi-zero-note", "00"}, {"--midi-zero-note", "0"}}}) {
        SCOPED_TRACE(c.typed[0] + " " + c.typed[1]);
        const auto typed = csvOf(c.typed);
        const auto plain = csvOf(c.plain);
        EXPECT_TRUE(typed.first == plain.first) << "the CSVs differ";
        EXPECT_EQ(typed.second, plain.second);
        EXPECT_EQ(typed.second, c.plain[0] == "--sample-rate" ? std::atoi(c.plain[1].c_str()) : 44100);
    }

    struct Empty {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Empty> empties = {
        {{"render", "--example", ""}, "--example: '' is no example patch; allowed: backward-half-time, clock-stops"},
        {{"render", "--channels", ""},
         "--channels: '' is not an output the WAV can hold; allowed: one or more of Output, Position, Out1, Out2"},
        {{"render", "--window", ""},
         "--window: '' is not FROM,TO in seconds; allowed: two numbers FROM,TO, 0 <= FROM < TO"},
        {{"render", "--sample-rate", ""},
         "--sample-rate: '' is not a number in range; allowed: a whole number from 1000"},
        {{"render", "--block", ""}, "--block: '' is not a number in range; allowed: a whole number from 1 to 65536"},
        {{"render", "--midi-zero-note", ""}, "--midi-zero-note: '' is not a number in range; allowed: a whole number"},
        {{"render", "--seconds", ""}, "--seconds: '' is not a number in range; allowed: a number from 0.001 to 3600"},
        {{"validate", "--seed", ""}, "--seed: '' is not a seed; allowed: a whole number from 0 to 4294967295"},
        {{"validate", "--repeat", ""}, "--repeat: '' is not a number in range; allowed: a whole number from 1"},
        {{"validate", "--repeat", "0"}, "--repeat: '0' is not a number in range; allowed: a whole number from 1"},
    };
    for (const Empty& e : empties) {
        std::vector<std::string> args = e.args;
        if (args[0] == "render") args.insert(args.end(), {"--out", (dir / "never").string()});
        SCOPED_TRACE(args[0] + " " + args[1]);
        const Outcome run = modhost(args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find(e.message), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(dir / "never"));
    }
    // validate --repeat takes its count in decimal too: 010 is ten runs.
    const Outcome ten = modhost({"validate", "--seed", "1", "--repeat", "010", "--only", "exports"});
    EXPECT_NE(ten.out.find("10 passed"), std::string::npos) << ten.out << ten.err;
}

// --window: TO may pass the end (the window ends with the render), so
// 3000,4000 of an hour is the last 600 s; what breaks the rule is named by
// the rule it breaks.
TEST_F(RenderOptionsTest, TheWindowIsRefusedOnlyByTheRuleItBreaks) {
    const fs::path out = dir / "out";
    const Outcome hour = modhost({"render", "--seconds", "3600", "--sample-rate", "1000", "--block", "4096",
                                  "--channels", "Output", "--window", "3000,4000", "--quiet", "--out", out.string()});
    ASSERT_EQ(hour.exitCode, 0) << hour.err;
    EXPECT_NE(readAll(out / "timeline.svg").find("below in detail: 3000 to 3600 s"), std::string::npos);

    const std::string rule = "is not FROM,TO in seconds; allowed: two numbers FROM,TO, 0 <= FROM < TO";
    struct Bad {
        std::string window, message;
    };
    for (const Bad& b : std::vector<Bad>{
             {"3000,4000", "--window: starts at 3000 s, at or after the end of the render; allowed: FROM below 5 s"},
             {"5,6", "--window: starts at 5 s, at or after the end of the render; allowed: FROM below 5 s"},
             {"2,1", "--window: '2,1' " + rule},
             {"1,1", "--window: '1,1' " + rule},
             {"-1,2", "--window: '-1,2' " + rule},
             {"1", "--window: '1' " + rule},
             {",2", "--window: ',2' " + rule},
             {"0x1,2", "--window: '0x1,2' " + rule},
             {"0,inf", "--window: '0,inf' " + rule},
             {"0,1,2", "--window: '0,1,2' " + rule}}) {
        SCOPED_TRACE(b.window);
        const Outcome run =
            modhost({"render", "--seconds", "5", "--window", b.window, "--out", (dir / "never").string()});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find(b.message), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(dir / "never"));
    }
}

// The time axis under the lanes: every tick labelled, no two labels alike,
// each the tick's time (the window's start plus whole tick spacings) to
// the last of its decimals, for windows from 0.1 ms to an hour.
TEST_F(RenderOptionsTest, TheTimeAxisLabelsEachTickWithTheDecimalsItsWindowNeeds) {
    struct Window {
        double seconds;
        std::string window;
    };
    for (const Window& w : std::vector<Window>{{1, "0,0.0001"},
                                               {1, "0.5,0.5002"},
                                               {1, "0,0.001"},
                                               {3, "1,1.01"},
                                               {8, ""},
                                               {20, "2.5,7.5"},
                                               {3600, "0,3600"}}) {
        SCOPED_TRACE(w.window);
        const fs::path out = dir / "out";
        std::vector<std::string> args = {"render",        "--seconds",  std::to_string(w.seconds),
                                         "--sample-rate", "44100",      "--block",
                                         "4096",          "--channels", "Output",
                                         "--quiet",       "--out",      out.string()};
        if (w.seconds > 100) args[4] = "1000";
        if (!w.window.empty()) args.insert(args.end(), {"--window", w.window});
        const Outcome run = modhost(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::string svg = readAll(out / "timeline.svg");
        const size_t axis = svg.find("<g class=\"time-axis\"");
        ASSERT_NE(axis, std::string::npos);
        const std::string part = svg.substr(axis, svg.find("</g>", axis) - axis);
        std::vector<std::string> labels;
        const std::regex label("text-anchor=\"middle\">([-0-9.]+)</text>");
        for (auto it = std::sregex_iterator(part.begin(), part.end(), label); it != std::sregex_iterator(); ++it)
            labels.push_back((*it)[1]);
        ASSERT_GE(labels.size(), 2u) << part;
        EXPECT_EQ(std::set<std::string>(labels.begin(), labels.end()).size(), labels.size()) << part;
        // Evenly spaced: every label's distance from the first a whole
        // number of the spacing of the first two, to the labels' precision.
        const double first = std::stod(labels[0]);
        const double spacing = std::stod(labels[1]) - first;
        ASSERT_GT(spacing, 0.0);
        for (size_t i = 0; i < labels.size(); ++i) {
            const size_t point = labels[i].find('.');
            const double unit =
                point == std::string::npos ? 1.0 : std::pow(10.0, -double(labels[i].size() - point - 1));
            EXPECT_NEAR(std::stod(labels[i]), first + spacing * static_cast<double>(i), unit) << labels[i];
        }
    }
}

} // namespace
