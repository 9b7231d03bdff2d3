// timeline.svg for renders of any length and density: an overview of the
// whole above a window in detail, a size that stays bounded, and labels that
// stay readable (notes in contrast with their bar, step numbers that never
// run together, nothing drawn over the Position label).
#include <gtest/gtest.h>
#include <cmath>
#include <cstdlib>
#include <random>
#include <regex>

#include "render/patch.h"
#include "render/render.h"
#include "run_program.h"
#include "render/files/timeline_svg.h"
#include "xml_check.h"

namespace {

using namespace modhost_test;

using TimelineLayoutTest = ScratchTest;

// The part of the picture from `opening` to the </g> that closes it.
std::string group(const std::string& svg, const std::string& opening) {
    const size_t from = svg.find(opening);
    if (from == std::string::npos) return "";
    size_t depth = 0, at = from;
    for (;;) {
        const size_t open = svg.find("<g", at + 1), close = svg.find("</g>", at + 1);
        if (close == std::string::npos) return svg.substr(from);
        if (open < close) {
            ++depth;
            at = open;
        } else if (depth-- == 0) {
            return svg.substr(from, close - from);
        } else {
            at = close;
        }
    }
}

struct Text {
    double x = 0.0;
    double y = 0.0;
    std::string fill;
    std::string text;
};

// Every <text x="..." ...>text</text> in `part`.
std::vector<Text> texts(const std::string& part) {
    std::vector<Text> out;
    const std::regex text(R"svg(<text x="([-0-9.]+)" y="([-0-9.]+)"([^>]*)>([^<]*)</text>)svg");
    const std::regex fill(R"svg(fill="(#[0-9a-f]{6})")svg");
    for (auto it = std::sregex_iterator(part.begin(), part.end(), text); it != std::sregex_iterator(); ++it) {
        std::smatch f;
        const std::string attributes = (*it)[3];
        std::regex_search(attributes, f, fill);
        out.push_back({std::stod((*it)[1]), std::stod((*it)[2]), f.empty() ? "" : f[1].str(), (*it)[4]});
    }
    return out;
}

double luminance(const std::string& colour) {
    double sum = 0.0;
    const double weight[3] = {0.2126, 0.7152, 0.0722};
    for (int i = 0; i < 3; ++i) {
        const double c = std::stoi(colour.substr(1 + 2 * i, 2), nullptr, 16) / 255.0;
        sum += weight[i] * (c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
    }
    return sum;
}

double contrast(const std::string& a, const std::string& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// What a reader needs of any picture: well formed, under 1 MB, step numbers
// and notes that do not run into their neighbours (at the widths the font
// takes: about 7 px a bold digit, 6.5 px a note's character), notes inside a
// bar standing out on it, and the Position label after the marks, on a halo.
void expectReadable(const std::string& svg) {
    EXPECT_EQ(xmlProblem(svg), "");
    EXPECT_LT(svg.size(), 1000000u);
    auto noOverlap = [](const std::vector<Text>& row, double charWidth, const std::string& what) {
        for (size_t i = 1; i < row.size(); ++i) {
            const double end = row[i - 1].x + charWidth * row[i - 1].text.size() / 2;
            const double start = row[i].x - charWidth * row[i].text.size() / 2;
            EXPECT_LE(end, start) << what << ": '" << row[i - 1].text << "' at " << row[i - 1].x << " runs into '"
                                  << row[i].text << "' at " << row[i].x;
        }
    };
    std::vector<Text> numbers = texts(group(svg, "<g class=\"active-step\">"));
    if (!numbers.empty()) numbers.erase(numbers.begin()); // the band's name
    noOverlap(numbers, 7.0, "step numbers");
    for (int k = 1; k <= 16; ++k) {
        const std::string lane = group(svg, "<g class=\"lane\" data-pin=\"Out" + std::to_string(k) + "\">");
        // The lane's bars, one path: d="M x0 base V tip H x1 V base Z ..." fill="#colour"
        // (read by hand: std::regex recurses once a character, too deep for a long path).
        struct Bar {
            double x0, base, tip, x1;
        };
        std::vector<Bar> bars;
        std::string colour;
        const size_t d = lane.find("<path d=\"");
        const bool lit = d != std::string::npos;
        if (lit) {
            const size_t from = d + 9, to = lane.find('"', from);
            const std::string path = lane.substr(from, to - from);
            colour = lane.substr(lane.find("fill=\"", to) + 6, 7);
            for (size_t at = path.find('M'); at != std::string::npos; at = path.find('M', at + 1)) {
                Bar b{};
                char* end = nullptr;
                b.x0 = std::strtod(path.c_str() + at + 1, &end);
                b.base = std::strtod(end, &end);
                b.tip = std::strtod(end + 1, &end); // after V
                b.x1 = std::strtod(end + 1, &end);  // after H
                bars.push_back(b);
            }
        }
        const std::vector<Text> notes = texts(group(lane, "<g class=\"notes\""));
        noOverlap(notes, 6.5, "notes of Out" + std::to_string(k));
        for (const Text& n : notes) {
            ASSERT_TRUE(lit);
            const auto under =
                std::find_if(bars.begin(), bars.end(), [&](const Bar& b) { return b.x0 < n.x && n.x < b.x1; });
            ASSERT_NE(under, bars.end()) << "Out" << k << " note " << n.text << " at " << n.x << " names no bar";
            // The text's extent, about 8 px above its baseline to 1 below:
            // inside the bar, or clear of it, never across its edge.
            const double top = std::min(under->tip, under->base), bottom = std::max(under->tip, under->base);
            const bool inside = n.y - 8 >= top && n.y + 1 <= bottom;
            const bool clear = n.y + 1 <= top || n.y - 8 >= bottom;
            EXPECT_TRUE(inside || clear) << "Out" << k << " note " << n.text << " at y " << n.y
                                         << " crosses its bar's edge, " << top << " to " << bottom;
            const std::string behind = inside ? colour : std::string("#f1f3f6");
            EXPECT_GE(contrast(n.fill, behind), 3.0)
                << "Out" << k << " note " << n.text << " in " << n.fill << " on " << behind;
        }
    }
    const size_t label = svg.find(">Position (step)</text>");
    ASSERT_NE(label, std::string::npos);
    EXPECT_GT(label, svg.find("<g class=\"marks\"")) << "the marks are drawn over the Position label";
    EXPECT_NE(svg.rfind("paint-order=\"stroke\"", label), std::string::npos);
}

TEST_F(TimelineLayoutTest, AnHourLongRenderShowsItsFirstSecondsUnderAnOverviewAndStaysSmall) {
    // At 1 kHz and one int16 channel the hour's WAV is 7 MB; the picture is the same as at any rate.
    const std::vector<std::string> hour = {"render",     "--seconds", "3600",     "--sample-rate", "1000",
                                           "--channels", "Output",    "--format", "int16",         "--quiet"};
    auto svgOf = [&](std::vector<std::string> extra, const std::string& name) {
        std::vector<std::string> args = hour;
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back("--out");
        args.push_back((dir / name).string());
        const Outcome run = modhost(args);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return readAll(dir / name / "timeline.svg");
    };
    const std::string svg = svgOf({}, "first");
    expectReadable(svg);
    EXPECT_LT(svg.size(), 200000u) << "the default window keeps the detail to 8 s";
    const std::string overview = group(svg, "<g class=\"overview\"");
    ASSERT_FALSE(overview.empty());
    EXPECT_NE(overview.find("whole render, 3600 s; below in detail: 0 to 8 s"), std::string::npos);
    EXPECT_NE(overview.find(">3500</text>"), std::string::npos);
    EXPECT_NE(overview.find("class=\"density\""), std::string::npos);
    EXPECT_NE(overview.find("class=\"envelope\""), std::string::npos);
    EXPECT_NE(overview.find("class=\"events\""), std::string::npos);
    // The detail's axis ends at 8 s, and the events in it are labelled there.
    const std::string axis = group(svg, "<g class=\"time-axis\"");
    EXPECT_NE(axis.find(">8</text>"), std::string::npos) << axis;
    EXPECT_EQ(axis.find(">10</text>"), std::string::npos) << axis;
    EXPECT_NE(group(svg, "<g class=\"marks\"").find(">Manual pos 9</text>"), std::string::npos);

    // The whole hour in detail: every pixel column drawn once, still under 1 MB, no overview.
    const std::string all = svgOf({"--window", "0,3600"}, "all");
    expectReadable(all);
    EXPECT_EQ(all.find("<g class=\"overview\""), std::string::npos);
}

TEST_F(TimelineLayoutTest, TheWindowChoosesTheDetailAndABadOneIsRefused) {
    const Outcome run = modhost({"render", "--window", " 2, 4", "--quiet", "--out", (dir / "w").string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string svg = readAll(dir / "w" / "timeline.svg");
    expectReadable(svg);
    EXPECT_NE(svg.find("below in detail: 2 to 4 s"), std::string::npos);
    const std::string marks = group(svg, "<g class=\"marks\"");
    EXPECT_NE(marks.find(">Reset</text>"), std::string::npos) << "3.4 s lies in the window";
    EXPECT_EQ(marks.find("Manual pos 9"), std::string::npos) << "5.6 s does not";
    // The whole render as the window is the picture without one.
    ASSERT_EQ(
        modhost({"render", "--window", "0,8", "--seed", "1", "--quiet", "--out", (dir / "all").string()}).exitCode, 0);
    ASSERT_EQ(modhost({"render", "--seed", "1", "--quiet", "--out", (dir / "none").string()}).exitCode, 0);
    EXPECT_TRUE(readAll(dir / "all" / "timeline.svg") == readAll(dir / "none" / "timeline.svg"));

    for (const char* bad : {"4,2", "3,3", "two,4", "1", "-1,2", "1,2,3"}) {
        SCOPED_TRACE(bad);
        const Outcome refused = modhost({"render", "--window", bad, "--out", (dir / "never").string()});
        EXPECT_EQ(refused.exitCode, 2);
        EXPECT_NE(refused.err.find("--window: '" + std::string(bad) + "' is not FROM,TO in seconds"), std::string::npos)
            << refused.err;
        EXPECT_FALSE(fs::exists(dir / "never"));
    }
    const Outcome late = modhost({"render", "--window", "9,10", "--out", (dir / "never").string()});
    EXPECT_EQ(late.exitCode, 2);
    EXPECT_NE(late.err.find("--window: starts at 9 s, at or after the end of the render"), std::string::npos)
        << late.err;
}

// Random tempi, divisions, step levels (some negative) and windows, seeded:
// every picture readable by the rules above.
TEST_F(TimelineLayoutTest, RandomRendersGiveReadablePictures) {
    const char* given = std::getenv("PELORIN_TIMELINE_SEED");
    const unsigned seed = given ? static_cast<unsigned>(std::strtoul(given, nullptr, 10)) : std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (PELORIN_TIMELINE_SEED=" + std::to_string(seed) + " replays it)");
    std::mt19937 random(seed);
    const char* divisions[] = {"1/4", "1/8", "1/16", "1/32", "1/8T", "1/16T"};
    const auto library = host::ModuleLibrary::load(host::defaultModulePath());
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const double seconds = std::uniform_real_distribution<double>(1.0, 40.0)(random);
        std::string levels;
        for (int k = 1; k <= 16; ++k)
            levels += (k > 1 ? ", " : "") + std::string("\"In") + std::to_string(k) +
                      "\": " + std::to_string(std::uniform_real_distribution<double>(-4.0, 9.0)(random));
        const std::string text = "{\"tempo\": " + std::to_string(std::uniform_int_distribution<int>(30, 600)(random)) +
                                 ", \"clockDivision\": \"" + divisions[random() % 6] + "\", \"levels\": {" + levels +
                                 "}, \"events\": [{\"time\": 0.5, \"reset\": true}]}";
        modhost::RenderSettings settings;
        settings.seconds = seconds;
        const modhost::ResolvedPatch patch =
            modhost::resolvePatch(modhost::parsePatch(text, "random.json"), *library, seconds);
        const modhost::RenderResult result = modhost::render(*library, patch, settings, [](const float*, int64_t) {});
        const double from = std::uniform_real_distribution<double>(0.0, seconds * 0.9)(random);
        const modhost::TimelineWindow windows[] = {
            {}, {from, from + std::uniform_real_distribution<double>(0.05, 60.0)(random)}};
        for (const modhost::TimelineWindow& w : windows) {
            SCOPED_TRACE(text + " for " + std::to_string(seconds) + " s, window " + std::to_string(w.from) + " to " +
                         std::to_string(w.to));
            std::ostringstream svg;
            modhost::writeTimelineSvg(svg, result, patch, modhost::kDefaultZeroNote, w);
            expectReadable(svg.str());
        }
    }
}

} // namespace
