// What modhost says, through the built program: where a file cannot hold
// what the module played, what --quiet leaves out, the options it refuses,
// what a file that is no library is, and the example patches it names.
#include <gtest/gtest.h>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "support/run_program.h"
#include "support/wav_files.h"

namespace {

using namespace modhost_test;

using RenderMessagesTest = ScratchTest;

// Cuts a CSV row at each comma and keeps empty fields, so "a,,b" gives three and a row that ends
// in a comma gives a last empty one. Quotes get no special treatment: a quoted comma would split
// its field and shift the indexes the test below reads by.
std::vector<std::string> fields(const std::string& row) {
    std::vector<std::string> out;
    size_t from = 0;
    for (size_t comma; (comma = row.find(',', from)) != std::string::npos; from = comma + 1)
        out.push_back(row.substr(from, comma - from));
    // What follows the last comma, or the whole row when it has none; an empty row so gives one
    // empty field, never an empty list.
    out.push_back(row.substr(from));
    return out;
}

// A time in the form the program's notes use, rounded to the millisecond: sample 1102 at 44.1 kHz
// is 0.024989 s and reads "0.025 s".
std::string seconds3(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", s);
    return text;
}

// The note on steps.mid agrees with the CSV, whose note column is empty
// for a step outside MIDI's notes: how many, and the first.
TEST_F(RenderMessagesTest, StepsLeftOutOfTheMidiFileAreCountedAndTheFirstIsNamed) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        // Compared only as zero or not zero, so the 1 beside "two steps" is no count; the exact
        // number comes from the CSV of the run.
        size_t outside; // 0: no note at all
    };
    const fs::path patch = dir / "high.json";
    // At the default zero note 60 and 12 semitones a volt, 7 V is 60 + 84 and -6 V is 60 - 72. The
    // unnamed stream closes at the end of this statement, so the patch is on disk before the
    // program opens it.
    std::ofstream(patch) << R"({"levels": {"In3": 7, "In9": -6}})"; // MIDI 144 and -12
    const Case cases[] = {
        {"the default patch", {}, 0},
        {"two steps beyond the notes", {"--patch", patch.string()}, 1},
        {"every step above them", {"--midi-zero-note", "127"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Shared by the cases, so the steps.csv read below must be the one this run has just
        // written over the last.
        const fs::path out = dir / "out";
        std::vector<std::string> args = {"render", "--midi", "--out", out.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome run = modhost(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        size_t outside = 0;
        std::string first;
        for (const std::string& row : lines(readAll(out / "steps.csv"))) {
            const std::vector<std::string> f = fields(row);
            // Rows with fewer than eight fields go first, which keeps the indexes in range. Of the
            // rest, only Output rows with an empty note name count.
            if (f.size() < 8 || f[3] != "Output" || !f[6].empty()) continue;
            // The increment comes after the comparison, so only the first such row sets the text.
            // The time is parsed and rounded anew, while the volts are taken over as the CSV
            // spells them.
            if (outside++ == 0) first = seconds3(std::stod(f[1])) + " (Output " + f[5] + " V)";
        }
        // Without this, a CSV that wrongly named every note would take the branch for no notes and
        // the case would prove nothing.
        EXPECT_EQ(outside > 0, c.outside > 0);
        if (outside == 0) {
            EXPECT_EQ(run.err, "");
            continue;
        }
        EXPECT_EQ(run.err, "modhost: note: " + std::to_string(outside) + " step" + (outside == 1 ? "" : "s") +
                               " outside MIDI's notes 0-127 left out of steps.mid, the first at " + first + "\n");
        // The same command on a copy of the arguments with --quiet added: the note just seen must
        // vanish, and the report on stdout with it.
        const Outcome quiet = modhost([&] {
            auto a = args;
            a.push_back("--quiet");
            return a;
        }());
        EXPECT_EQ(quiet.err, "");
        EXPECT_EQ(quiet.out, "");
    }
}

// An integer WAV clips what passes 10 V (1.0); the note names each channel
// that lost samples with how many and the first, as the float render shows.
TEST_F(RenderMessagesTest, ClippedSamplesAreCountedPerChannel) {
    const std::string channels = "Output,Position,Out12";
    const fs::path full = dir / "float";
    const Outcome reference = modhost({"render", "--channels", channels, "--out", full.string()});
    ASSERT_EQ(reference.exitCode, 0) << reference.err;
    EXPECT_EQ(reference.err, "") << "float samples clip nothing";
    const Wav wav = readWav(full / "render.wav");
    // Must stop the test on failure, since the sample index below takes three channels a frame for
    // granted.
    ASSERT_EQ(wav.info.channels, 3);
    const char* names[] = {"Output", "Position", "Out12"};
    std::string expected;
    for (int ch = 0; ch < 3; ++ch) {
        int64_t count = 0, first = -1;
        for (int64_t f = 0; f < wav.info.frames; ++f) {
            // Samples are interleaved: frame 2 of Position (channel 1) is at 2 x 3 + 1 = 7.
            const float s = wav.samples[static_cast<size_t>(f) * 3 + ch];
            // Exactly 1.0 or -1.0 still fits and is not counted. With overshoots at frames 10 and
            // 12, the first sets first to 10 and the second only raises count to 2.
            if (s > 1.0f || s < -1.0f) first = count++ == 0 ? f : first;
        }
        if (count > 0)
            expected += (expected.empty() ? "" : "; ") + std::string(names[ch]) + " " + std::to_string(count) +
                        " samples from " + seconds3(static_cast<double>(first) / 44100.0);
    }
    // Makes sure there is clipping to report; with an empty list the comparisons below would
    // expect a note that names no channel.
    ASSERT_NE(expected.find("Position"), std::string::npos) << "Position passes 1.0 from step 12";
    for (const char* format : {"int16", "int24"}) {
        SCOPED_TRACE(format);
        const Outcome run =
            modhost({"render", "--channels", channels, "--format", format, "--out", (dir / format).string()});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.err, "modhost: note: render.wav (" + std::string(format) +
                               ") holds levels up to 10 V either way; clipped to it: " + expected + "\n");
    }
}

// --quiet leaves nothing on either stream but errors.
TEST_F(RenderMessagesTest, QuietPrintsOnlyErrors) {
    // Zero note 127 and int16 are settings that draw a note in the tests above when --quiet is
    // absent.
    const Outcome run = modhost({"render", "--quiet", "--seconds", "5", "--format", "int16", "--midi",
                                 "--midi-zero-note", "127", "--out", (dir / "out").string()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    const Outcome bad = modhost({"render", "--quiet", "--patch", (dir / "absent.json").string()});
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(bad.err.find("absent.json"), std::string::npos);
}

TEST_F(RenderMessagesTest, AnEmptyOutDirectoryIsRefused) {
    const Outcome run = modhost({"render", "--seconds", "0.1", "--out", ""});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("--out: '' names no directory"), std::string::npos) << run.err;
}

// Spaces and tabs around a number are dropped on either side alike; spaces
// inside one, or nothing but spaces, are refused.
TEST_F(RenderMessagesTest, SpacesAroundANumberCountAlikeOnEitherSide) {
    const fs::path plain = dir / "plain";
    ASSERT_EQ(modhost({"render", "--seconds", "0.5", "--block", "512", "--quiet", "--out", plain.string()}).exitCode,
              0);
    const std::string csv = readAll(plain / "steps.csv");
    // Each pair is the value for --seconds, then the one for --block.
    const std::pair<const char*, const char*> spaced[] = {
        {" 0.5", "512 "}, {"0.5 ", " 512"}, {" 0.5 ", "\t512\t"}, {"\t0.5", "  512  "}};
    for (const auto& s : spaced) {
        SCOPED_TRACE(std::string("'") + s.first + "' '" + s.second + "'");
        const fs::path out = dir / "spaced";
        const Outcome run =
            modhost({"render", "--seconds", s.first, "--block", s.second, "--quiet", "--out", out.string()});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        // Compared inside EXPECT_TRUE so that a failure does not print two whole files.
        EXPECT_TRUE(readAll(out / "steps.csv") == csv);
    }
    for (const char* bad : {"0 .5", " ", "5 5"}) {
        SCOPED_TRACE(bad);
        const Outcome run = modhost({"render", "--seconds", bad, "--out", (dir / "never").string()});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find("--seconds: '" + std::string(bad) + "' is not a number in range"), std::string::npos)
            << run.err;
        // The refusal has to come before the output directory is made.
        EXPECT_FALSE(fs::exists(dir / "never"));
    }
}

// A program given as a module is called a program, not a library.
TEST_F(RenderMessagesTest, AProgramIsCalledAProgram) {
    std::vector<std::pair<std::string, std::string>> programs = {
#if defined(_WIN32)
        {programPath(), "it is a Windows program (.exe), not a DLL"},
#else
        {programPath(), "it is a program (an executable), not a library"},
#endif
    };
#if !defined(_WIN32)
    if (fs::exists("/bin/ls")) programs.push_back({"/bin/ls", "program (an executable), not a library"});
    // An ELF head of type ET_EXEC, 32-bit, and nothing else.
    static const char kExec[] = "\x7f"
                                "ELF\x01\x01\x01\0\0\0\0\0\0\0\0\0\x02\0\x03\0\x01\0\0\0";
    // The name ends like a library's, so the answer has to come from the file's content.
    const fs::path exec = dir / "exec.so";
    // The head holds zero bytes, which would end a plain << early; the - 1 drops the NUL the
    // literal adds.
    std::ofstream(exec, std::ios::binary).write(kExec, sizeof kExec - 1);
    programs.push_back({exec.string(), "it is a program (an executable), not a library"});
#endif
    for (const auto& p : programs) {
        SCOPED_TRACE(p.first);
        const Outcome run = modhost({"info", p.first});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find("'" + p.first + "'"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(p.second), std::string::npos) << run.err;
        // The semicolon keeps this search from matching the words "not a library", which belong in
        // the message.
        EXPECT_EQ(run.err.find("library;"), std::string::npos) << run.err;
        try {
            // The same verdict in-process: a load that returns is a failure, and the error must
            // carry the kind of file, not just the words.
            host::ModuleLibrary::load(p.first);
            ADD_FAILURE() << "loaded";
        } catch (const host::LoadError& e) {
            EXPECT_EQ(static_cast<int>(e.file()), static_cast<int>(host::ModuleFile::Program)) << e.what();
        }
    }
    // The module itself is still a library.
    EXPECT_EQ(modhost({"info"}).exitCode, 0);
}

// --list-examples names every docs/patches/*.json with its "name", and
// --example NAME renders the same files as --patch with its path.
TEST_F(RenderMessagesTest, TheExamplePatchesAreListedAndRenderedByName) {
    const Outcome list = modhost({"render", "--list-examples"});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    std::vector<std::string> expected;
    for (const auto& e : fs::directory_iterator(MODHOST_PATCH_DIR))
        if (e.path().extension() == ".json") {
            const nlohmann::json doc = nlohmann::json::parse(readAll(e.path()));
            expected.push_back(e.path().stem().string() + " " + doc.value("name", ""));
        }
    // Directory order is unspecified, so the expected names are sorted. The program's lines are
    // not, which makes their order part of the test.
    std::sort(expected.begin(), expected.end());
    ASSERT_GE(expected.size(), 5u);
    std::vector<std::string> listed;
    for (const std::string& line : lines(list.out)) {
        const size_t gap = line.find("  ");
        ASSERT_NE(gap, std::string::npos) << line;
        // Reduces the padding between the columns to one space: "a   B c" becomes "a B c". A line
        // with nothing after the gap would make substr throw.
        listed.push_back(line.substr(0, gap) + " " + line.substr(line.find_first_not_of(' ', gap)));
    }
    EXPECT_EQ(listed, expected);

    const std::string name = "swung-clock";
    const fs::path byName = dir / "by-name";
    const fs::path byPath = dir / "by-path";
    // Both renders take the same length, so the name or path of the patch is all that differs
    // between them.
    ASSERT_EQ(modhost({"render", "--example", name, "--seconds", "2", "--quiet", "--out", byName.string()}).exitCode,
              0);
    ASSERT_EQ(modhost({"render", "--patch", (fs::path(MODHOST_PATCH_DIR) / (name + ".json")).string(), "--seconds", "2",
                       "--quiet", "--out", byPath.string()})
                  .exitCode,
              0);
    for (const char* file : {"render.wav", "steps.csv"})
        EXPECT_TRUE(readAll(byName / file) == readAll(byPath / file)) << file;

    // The expected text holds as long as backward-half-time is the first name the program offers.
    const Outcome unknown = modhost({"render", "--example", "no-such", "--out", (dir / "never").string()});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_NE(unknown.err.find("--example: 'no-such' is no example patch; allowed: backward-half-time, "),
              std::string::npos)
        << unknown.err;
    const Outcome both = modhost({"render", "--example", name, "--patch", "x.json", "--out", (dir / "never").string()});
    EXPECT_EQ(both.exitCode, 2);
    // Covers both refused runs, which were given the same directory.
    EXPECT_FALSE(fs::exists(dir / "never"));
}

} // namespace
