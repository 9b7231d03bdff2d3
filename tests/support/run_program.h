// Runs the built modhost beside the test program and captures what it
// printed, through the system's shell as a user would run it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#else
#include <process.h>
#endif

#include <gtest/gtest.h>

#include "host/loader.h"

namespace modhost_test {

namespace fs = std::filesystem;

struct Outcome {
    int exitCode = -1;
    std::string out;
    std::string err;
};

inline std::string besideTests(const std::string& name) {
    return (fs::path(host::executableDirectory()) / name).string();
}

inline std::string programPath() {
#if defined(_WIN32)
    return besideTests("modhost.exe");
#else
    return besideTests("modhost");
#endif
}

// A test module built beside the tests: mini_good, mini_wrong_magic, ...
inline std::string miniModule(const std::string& variant) { return host::modulePathBeside("mini_" + variant); }

// A fresh empty directory of its own for each call; removed by the caller.
inline fs::path scratchDirectory() {
    static std::atomic<int> counter{0};
#if defined(_WIN32)
    const int pid = _getpid();
#else
    const int pid = getpid();
#endif
    fs::path dir =
        fs::temp_directory_path() / ("modhost-test-" + std::to_string(pid) + "-" + std::to_string(counter++));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

inline std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// What a program printed, as text: on Windows its console streams end lines
// with CR LF, which the tests read as LF.
inline std::string printedText(const fs::path& path) {
    std::string text = readAll(path);
#if defined(_WIN32)
    size_t kept = 0;
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) text[kept++] = text[i];
    text.resize(kept);
#endif
    return text;
}

inline std::string quotedArg(const std::string& arg) { return "\"" + arg + "\""; }

// modhost with these arguments; stdout and stderr go through files in `dir`.
inline Outcome runModhost(const std::vector<std::string>& args, const fs::path& dir) {
    std::string command = quotedArg(programPath());
    for (const std::string& a : args) command += " " + quotedArg(a);
    const fs::path out = dir / "stdout.txt";
    const fs::path err = dir / "stderr.txt";
    command += " >" + quotedArg(out.string()) + " 2>" + quotedArg(err.string());
#if defined(_WIN32)
    // cmd.exe drops the outer quotes of a command line that starts with one.
    command = "\"" + command + "\"";
#endif
    Outcome run;
    const int status = std::system(command.c_str());
#if defined(_WIN32)
    run.exitCode = status;
#else
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    run.out = printedText(out);
    run.err = printedText(err);
    return run;
}

// The WAV temporary the render of process `pid` writes in `out`, once it is
// being written, or once `limit` has passed.
inline fs::path waitForWavTemporary(const fs::path& out, int64_t pid, std::chrono::seconds limit) {
    const fs::path temporary = out / (".render.wav." + std::to_string(pid) + ".tmp");
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!(fs::exists(temporary) && fs::file_size(temporary) > 0) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return temporary;
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
    }
    return out;
}

// A test with a scratch directory of its own, in which modhost runs.
class ScratchTest : public ::testing::Test {
protected:
    void SetUp() override { dir = scratchDirectory(); }
    void TearDown() override { fs::remove_all(dir); }
    Outcome modhost(const std::vector<std::string>& args) { return runModhost(args, dir); }
    fs::path dir;
};

} // namespace modhost_test
