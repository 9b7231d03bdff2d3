// modhost's command line as a user meets it: the same options on every
// system, the build's version, and load failures that say what the file is.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pelorin_version.h"
#include "run_program.h"

namespace {

using namespace modhost_test;

using CommandLineTest = ScratchTest;

// What the built program was told and the module reports are one number.
TEST_F(CommandLineTest, VersionIsTheBuildsAndTheModulesIdentity) {
    const Outcome run = modhost({"--version"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Outcome info = modhost({"info", "--json"});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    const int reported = nlohmann::json::parse(info.out)["identity"]["version"];
    EXPECT_EQ(reported, PELORIN_VERSION);
    EXPECT_EQ(lines(run.out), std::vector<std::string>{"modhost " + std::to_string(reported)});
}

// "/name" is an argument like any other, never a Windows-style option.
TEST_F(CommandLineTest, SlashArgumentsArePathsNotOptions) {
    const Outcome json = modhost({"info", "/json"});
    EXPECT_EQ(json.exitCode, 2);
    EXPECT_EQ(json.out, "");
    EXPECT_NE(json.err.find("cannot load module '/json'"), std::string::npos) << json.err;

    const Outcome help = modhost({"/help"});
    EXPECT_EQ(help.exitCode, 2);
    EXPECT_EQ(help.out.find("Usage:"), std::string::npos) << help.out;

    const Outcome patch = modhost({"render", "--patch", "/no-such-patch.json", "--out", (dir / "out").string()});
    EXPECT_EQ(patch.exitCode, 2);
    EXPECT_NE(patch.err.find("/no-such-patch.json"), std::string::npos) << patch.err;
}

struct BadLibrary {
    const char* name;
    const char* content; // nullptr: no file at all
    size_t size;
    const char* onWindows; // what the message says the file is
    const char* onLinux;   // "" where dlerror's own words are enough
};

// Runs modhost info on `path` and checks the message: it names the file,
// every placeholder of the system's text is filled, and it says `what`.
Outcome expectLoadFailure(const fs::path& dir, const std::string& path, const std::string& what) {
    SCOPED_TRACE(path);
    const Outcome run = runModhost({"info", path}, dir);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("modhost: cannot load module '" + path + "': ", 0), 0u) << run.err;
    EXPECT_EQ(run.err.find('%'), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(what), std::string::npos) << run.err << " lacks: " << what;
    EXPECT_EQ(lines(run.err).size(), 1u) << run.err;
    return run;
}

#if defined(_WIN32)
size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}
#endif

TEST_F(CommandLineTest, LoadFailuresNameTheFileAndSayWhatItIs) {
    static const char kElf[] = "\x7f" "ELF\x01\x01\x01\0\0\0\0\0\0\0\0\0\x03\0\x03\0\x01\0\0\0";
    static const char kMzOnly[] = "MZ\x90\0\x03\0\0\0";
    const BadLibrary table[] = {
        {"missing.dll", nullptr, 0, "there is no such file", "No such file"},
        {"empty.dll", "", 0, "the file is empty", "the file is empty"},
        {"notes.dll", "This is a text file.\r\n", 22, "it is a text file, not a DLL", "it is a text file"},
        {"linux.dll", kElf, sizeof kElf - 1, "it is an ELF file", ""},
        {"mz-only.dll", kMzOnly, sizeof kMzOnly - 1, "it is not a PE file", "it is a Windows DLL or program (PE)"},
    };
    for (const BadLibrary& bad : table) {
        const fs::path path = dir / bad.name;
        if (bad.content != nullptr)
            std::ofstream(path, std::ios::binary).write(bad.content, static_cast<std::streamsize>(bad.size));
#if defined(_WIN32)
        const Outcome run = expectLoadFailure(dir, path.string(), bad.onWindows);
        // The system's "Bad EXE format for %1." names the file too.
        if (bad.content != nullptr) {
            EXPECT_EQ(occurrences(run.err, path.string()), 2u) << run.err;
        }
#else
        expectLoadFailure(dir, path.string(), bad.onLinux);
#endif
    }
    const fs::path folder = dir / "folder.dll";
    fs::create_directories(folder);
#if defined(_WIN32)
    expectLoadFailure(dir, folder.string(), "it is a directory");
#else
    expectLoadFailure(dir, folder.string(), "Is a directory");
#endif
}

// A real library built for 64-bit code beside the tests.
TEST_F(CommandLineTest, ALibraryForTheOtherWordSizeIsNamedSo) {
#if defined(_WIN32)
    expectLoadFailure(dir, besideTests("other_machine_module.dll"), "it is a 64-bit DLL (x64)");
#else
    expectLoadFailure(dir, besideTests("other_machine_module.so"), "it is a 64-bit ELF library");
#endif
}

} // namespace
