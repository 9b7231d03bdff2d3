// modhost's command line as a user meets it: the same options on every
// system, the build's version, and load failures that say what the file is.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>

#include "pelorin_version.h"
#include "support/run_program.h"

namespace {

using namespace modhost_test;

using CommandLineTest = ScratchTest;

// What the built program was told and the module reports are one number;
// the licence, the libsndfile the program runs with, as it says itself, and
// libsndfile's copyright.
TEST_F(CommandLineTest, VersionIsTheBuildsAndTheModulesIdentity) {
    const Outcome run = modhost({"--version"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const Outcome info = modhost({"info", "--json"});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    const int reported = nlohmann::json::parse(info.out)["identity"]["version"];
    EXPECT_EQ(reported, PELORIN_VERSION);
    const std::vector<std::string> said = lines(run.out);
    ASSERT_EQ(said.size(), 4u) << run.out;
    EXPECT_EQ(said[0], "modhost " + std::to_string(reported));
    EXPECT_NE(said[1].find("MIT licence"), std::string::npos) << said[1];
    EXPECT_NE(said[1].find("THIRD-PARTY-NOTICES.txt"), std::string::npos) << said[1];
    EXPECT_EQ(said[2], std::string("libsndfile: ") + sf_version_string());
    EXPECT_NE(said[3].find("Copyright (C) Erik de Castro Lopo"), std::string::npos) << said[3];
    EXPECT_NE(said[3].find("Lesser General Public License 2.1 or later"), std::string::npos) << said[3];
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
    host::ModuleFile file;
    const char* onWindows; // what the message says the file is
    const char* onLinux;   // "" where dlerror's own words are enough
};

// Refused three ways, and each names the file: modhost info exits with 2 and
// a message that fills every placeholder of the system's text and says
// `what`; the host's own load throws LoadError saying what the file is; and
// validate exits with 2 where there is no file to load, else fails exports
// with the very message info printed.
Outcome expectLoadFailure(const fs::path& dir, const std::string& path, host::ModuleFile file,
                          const std::string& what) {
    SCOPED_TRACE(path);
    const Outcome run = runModhost({"info", path}, dir);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("modhost: cannot load module '" + path + "': ", 0), 0u) << run.err;
    EXPECT_EQ(run.err.find('%'), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(what), std::string::npos) << run.err << " lacks: " << what;
    EXPECT_EQ(lines(run.err).size(), 1u) << run.err;
    const std::string message = run.err.substr(std::string("modhost: ").size(), run.err.size() - 10);

    try {
        host::ModuleLibrary::load(path);
        ADD_FAILURE() << "loaded";
    } catch (const host::LoadError& e) {
        EXPECT_EQ(e.what(), message);
        EXPECT_EQ(e.path(), path);
        EXPECT_EQ(static_cast<int>(e.file()), static_cast<int>(file));
    }

    const Outcome validate = runModhost({"validate", "--only", "exports", path}, dir);
    if (file == host::ModuleFile::Missing || file == host::ModuleFile::Directory) {
        EXPECT_EQ(validate.exitCode, 2) << validate.out;
        EXPECT_EQ(validate.out, "");
        const std::string said = file == host::ModuleFile::Missing ? "there is no such file" : "it is a directory";
        EXPECT_EQ(validate.err, "modhost: cannot load module '" + path + "': " + said + "\n");
    } else {
        EXPECT_EQ(validate.exitCode, 1) << validate.err;
        const std::vector<std::string> printed = lines(validate.out);
        EXPECT_EQ(printed.size() >= 2 ? printed[1] : "", "FAIL exports: " + message) << "under the seed line:\n"
                                                                                     << validate.out;
    }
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
    using host::ModuleFile;
    static const char kElf[] = "\x7f"
                               "ELF\x01\x01\x01\0\0\0\0\0\0\0\0\0\x03\0\x03\0\x01\0\0\0";
    static const char kMzOnly[] = "MZ\x90\0\x03\0\0\0";
#if defined(_WIN32)
    const ModuleFile elf = ModuleFile::OtherFormat;
#else
    const ModuleFile elf = ModuleFile::Library; // an ELF head without the rest
#endif
    const BadLibrary table[] = {
        {"missing.dll", nullptr, 0, ModuleFile::Missing, "there is no such file", "No such file"},
        {"empty.dll", "", 0, ModuleFile::Empty, "the file is empty", "the file is empty"},
        {"notes.dll", "This is a text file.\r\n", 22, ModuleFile::Text, "it is a text file, not a DLL",
         "it is a text file"},
        {"linux.dll", kElf, sizeof kElf - 1, elf, "it is an ELF file", ""},
        {"mz-only.dll", kMzOnly, sizeof kMzOnly - 1, ModuleFile::OtherFormat, "it is not a PE file",
         "it is a Windows DLL or program (PE)"},
    };
    for (const BadLibrary& bad : table) {
        const fs::path path = dir / bad.name;
        if (bad.content != nullptr)
            std::ofstream(path, std::ios::binary).write(bad.content, static_cast<std::streamsize>(bad.size));
#if defined(_WIN32)
        const Outcome run = expectLoadFailure(dir, path.string(), bad.file, bad.onWindows);
        // The system's "Bad EXE format for %1." names the file too.
        if (bad.content != nullptr) {
            EXPECT_EQ(occurrences(run.err, path.string()), 2u) << run.err;
        }
#else
        expectLoadFailure(dir, path.string(), bad.file, bad.onLinux);
#endif
    }
    const fs::path folder = dir / "folder.dll";
    fs::create_directories(folder);
#if defined(_WIN32)
    expectLoadFailure(dir, folder.string(), ModuleFile::Directory, "it is a directory");
#else
    expectLoadFailure(dir, folder.string(), ModuleFile::Directory, "Is a directory");
#endif
}

// A real library built for 64-bit code beside the tests.
TEST_F(CommandLineTest, ALibraryForTheOtherWordSizeIsNamedSo) {
#if defined(_WIN32)
    expectLoadFailure(dir, besideTests("other_machine_module.dll"), host::ModuleFile::OtherMachine,
                      "it is a 64-bit DLL (x64)");
#else
    expectLoadFailure(dir, besideTests("other_machine_module.so"), host::ModuleFile::OtherMachine,
                      "it is a 64-bit ELF library");
#endif
}

// A library without both exports loads, and is then refused by name.
TEST_F(CommandLineTest, ALibraryWithoutAnExportIsNamedSo) {
    const std::string path = miniModule("missing_export");
    try {
        host::ModuleLibrary::load(path);
        ADD_FAILURE() << "loaded";
    } catch (const host::LoadError& e) {
        EXPECT_EQ(std::string(e.what()), "module '" + path + "' has no export 'makeModule'");
        EXPECT_EQ(e.path(), path);
        EXPECT_EQ(static_cast<int>(e.file()), static_cast<int>(host::ModuleFile::Library));
    }
}

} // namespace
