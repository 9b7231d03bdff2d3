// modhost render's output side, through the built program: a render either
// replaces the whole set of files in --out or leaves it exactly as it was,
// with no temporary behind, and every error names the file and the
// system's reason. Also the WAV's RF64 form, and the command line: the
// numbers it takes, the module path, the patch file and the messages.
#include <gtest/gtest.h>
#include <chrono>
#include <csignal>
#include <cstring>
#include <map>
#include <sndfile.h>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

#include "render/files/output_set.h"
#include "support/run_program.h"
#include "render/files/wav_writer.h"

namespace {

using namespace modhost_test;

const char* const kSet[] = {"render.wav", "steps.csv", "timeline.svg"};

// Every name in `dir`, the hidden ones too.
std::vector<std::string> entries(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class RenderOutputTest : public ScratchTest {
protected:
    // A complete set from an earlier, shorter render, and its bytes; with
    // `midi`, steps.mid too.
    void writeOldSet(const fs::path& out, bool midi = false) {
        std::vector<std::string> args = {"render", "--seconds", "0.5", "--quiet", "--out", out.string()};
        if (midi) args.push_back("--midi");
        const Outcome run = modhost(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        for (const char* name : kSet) old[name] = readAll(out / name);
        if (midi) old["steps.mid"] = readAll(out / "steps.mid");
    }

    void expectOldSet(const fs::path& out) {
        for (const auto& file : old) EXPECT_TRUE(readAll(out / file.first) == file.second) << file.first << " changed";
        for (const std::string& name : entries(out)) EXPECT_NE(name[0], '.') << "left behind: " << name;
    }

    // modhost through the system's shell (sh, or cmd on Windows), after
    // `setup` (commands of that shell) in the same shell.
    Outcome shell(const std::string& setup, const std::vector<std::string>& args) {
        std::string command = quotedArg(programPath());
        for (const std::string& a : args) command += " " + quotedArg(a);
        command += " >" + quotedArg((dir / "stdout.txt").string()) + " 2>" + quotedArg((dir / "stderr.txt").string());
        Outcome run;
#if defined(_WIN32)
        const fs::path script = dir / "run.cmd";
        std::ofstream(script) << "@echo off\r\n" << setup << "\r\n" << command << "\r\n";
        run.exitCode = std::system(quotedArg(script.string()).c_str());
#else
        const fs::path script = dir / "run.sh";
        std::ofstream(script) << setup << "\n" << command << "\n";
        const int status = std::system(("sh " + quotedArg(script.string())).c_str());
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
        run.out = printedText(dir / "stdout.txt");
        run.err = printedText(dir / "stderr.txt");
        return run;
    }

    std::map<std::string, std::string> old;
};

TEST_F(RenderOutputTest, ANewSetReplacesTheOldOneWhole) {
    const fs::path out = dir / "out";
    writeOldSet(out);
    const Outcome run = modhost({"render", "--seconds", "1", "--out", out.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(entries(out), (std::vector<std::string>{"render.wav", "steps.csv", "timeline.svg"}));
    for (const char* name : kSet) EXPECT_FALSE(readAll(out / name) == old[name]) << name << " was not replaced";
    // The files are named as the system writes paths (out\render.wav on Windows).
    const std::string wrote = "wrote " + (out / "render.wav").string() + ", " + (out / "steps.csv").string() + ", " +
                              (out / "timeline.svg").string() + " (";
    EXPECT_EQ(run.out.rfind(wrote, 0), 0u) << run.out;
}

// A render replaces the whole set: a file of the set it does not write
// (steps.mid without --midi) goes, unless the render fails.
TEST_F(RenderOutputTest, AFileOfTheSetThatARenderDoesNotWriteIsRemovedWithTheOldSet) {
    const fs::path out = dir / "out";
    writeOldSet(out, true);
    const Outcome run = modhost({"render", "--seconds", "1", "--quiet", "--out", out.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(entries(out), (std::vector<std::string>{"render.wav", "steps.csv", "timeline.svg"}));

    // A failed render keeps it with the rest.
    fs::remove_all(out);
    writeOldSet(out, true);
    fs::remove(out / "timeline.svg");
    fs::create_directory(out / "timeline.svg");
    old.erase("timeline.svg");
    const Outcome failed = modhost({"render", "--seconds", "1", "--quiet", "--out", out.string()});
    EXPECT_EQ(failed.exitCode, 2);
    expectOldSet(out);
    EXPECT_TRUE(fs::exists(out / "steps.mid"));

    // A directory under the name is the user's, not a file of the set.
    fs::remove_all(out);
    writeOldSet(out);
    fs::create_directory(out / "steps.mid");
    const Outcome beside = modhost({"render", "--seconds", "1", "--quiet", "--out", out.string()});
    ASSERT_EQ(beside.exitCode, 0) << beside.err;
    EXPECT_TRUE(fs::is_directory(out / "steps.mid"));
}

#if !defined(_WIN32)
// Each failure leaves the earlier set as it was, and says which file and why.
TEST_F(RenderOutputTest, AFailedRenderLeavesTheOldFilesAndNamesTheFileAndTheReason) {
    struct Case {
        const char* what;
        std::string setup; // shell commands run before modhost, in `dir`
        std::string file;  // the file the message names
        std::string reason;
    };
    const fs::path out = dir / "out";
    const std::string outArg = quotedArg(out.string());
    const bool root = geteuid() == 0;
    std::vector<Case> cases = {
        {"a directory in the way",
         "rm " + quotedArg((out / "timeline.svg").string()) + " && mkdir " + quotedArg((out / "timeline.svg").string()),
         "timeline.svg", "Is a directory"},
        // The last cases: root may write anywhere, so they run as nobody then.
        {"a directory it may not write", "chmod 0555 " + outArg, "render.wav", "Permission denied"},
        {"a file it may not write",
         "chmod 0777 " + outArg + " && chmod 0444 " + quotedArg((out / "render.wav").string()), "render.wav",
         "Permission denied"},
        // steps.mid, which this render (without --midi) would remove.
        {"a file it may not remove",
         "chmod 0777 " + outArg + " && chmod 0666 " + outArg + "/* && chmod 0444 " +
             quotedArg((out / "steps.mid").string()),
         "steps.mid", "Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(out);
        writeOldSet(out, true);
        // The directory in the way is part of the set to keep.
        if (c.file == "timeline.svg") old.erase("timeline.svg");
        std::string prefix = c.setup + "\n";
        std::vector<std::string> args = {"render", "--seconds", "1", "--quiet", "--out", out.string()};
        Outcome run;
        if (root && c.reason == "Permission denied") {
            // Nobody must be able to reach the program and the module.
            const std::string probe = "setpriv --reuid=65534 --regid=65534 --clear-groups " + quotedArg(programPath()) +
                                      " info >/dev/null 2>&1";
            if (std::system(probe.c_str()) != 0)
                GTEST_SKIP() << "running as root, and user nobody cannot run " << programPath();
            std::vector<std::string> asNobody = {"--reuid=65534", "--regid=65534", "--clear-groups", programPath()};
            asNobody.insert(asNobody.end(), args.begin(), args.end());
            std::string command = "setpriv";
            for (const std::string& a : asNobody) command += " " + quotedArg(a);
            prefix += command + " >" + quotedArg((dir / "stdout.txt").string()) + " 2>" +
                      quotedArg((dir / "stderr.txt").string()) + "; exit $?";
        }
        run = shell(prefix, args);
        fs::permissions(out, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_NE(run.err.find("'" + (out / c.file).string() + "': " + c.reason), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        expectOldSet(out);
    }
}

#else
// The system's text for an error, as a message quotes it: no full stop.
std::string systemText(DWORD code) {
    char text[512];
    std::string out(text, FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                         text, sizeof text, nullptr));
    while (!out.empty() && std::strchr(".\r\n ", out.back()) != nullptr) out.pop_back();
    return out;
}

// Each failure leaves the earlier set as it was, and says which file and why.
// A directory it may not write has no case here: under Wine, which the tests
// run in, files carry no access rights beyond the read-only attribute.
TEST_F(RenderOutputTest, AFailedRenderLeavesTheOldFilesAndNamesTheFileAndTheReason) {
    const fs::path out = dir / "out";
    enum Setup { kDirectory, kReadOnly, kHeldOpen };
    struct Case {
        const char* what;
        Setup setup;
        std::string file;
        std::string reason;
    };
    const Case cases[] = {
        {"a directory in the way", kDirectory, "timeline.svg", "Is a directory"},
        {"a read-only file", kReadOnly, "render.wav", "Permission denied"},
        {"a read-only file this render would remove", kReadOnly, "steps.mid", "Permission denied"},
        // As a spreadsheet holds a CSV it shows: render.wav has moved aside
        // by then and must come back. The reason is the system's own text.
        {"a file another program holds open", kHeldOpen, "steps.csv", systemText(ERROR_SHARING_VIOLATION)},
        // steps.mid, which this render would remove, steps aside last: the
        // three before it must come back.
        {"a file it would remove, held open", kHeldOpen, "steps.mid", systemText(ERROR_SHARING_VIOLATION)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(out);
        writeOldSet(out, true);
        const fs::path target = out / c.file;
        HANDLE held = INVALID_HANDLE_VALUE;
        if (c.setup == kDirectory) {
            fs::remove(target);
            fs::create_directory(target);
            old.erase("timeline.svg");
        } else if (c.setup == kReadOnly) {
            fs::permissions(target, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                            fs::perm_options::remove);
        } else {
            held = CreateFileA(target.string().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(held, INVALID_HANDLE_VALUE);
        }
        const Outcome run = modhost({"render", "--seconds", "1", "--quiet", "--out", out.string()});
        if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
        if (c.setup == kReadOnly) fs::permissions(target, fs::perms::owner_write, fs::perm_options::add);
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_NE(run.err.find("'" + target.string() + "': " + c.reason), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        expectOldSet(out);
    }
}
#endif

TEST_F(RenderOutputTest, AnOutDirectoryThatIsAFileIsNamed) {
    const fs::path file = dir / "plain";
    std::ofstream(file) << "keep";
    const Outcome run = modhost({"render", "--seconds", "1", "--out", (file / "out").string()});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("cannot create directory '" + (file / "out").string() + "': Not a directory"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(readAll(file), "keep");
}

#if !defined(_WIN32)
// A failed write under Wine, and an interrupt there, are tried by
// wine_render_test.py, which can limit and signal the Wine process.

// A directory it made for a render that failed is gone again.
TEST_F(RenderOutputTest, AFailedRenderRemovesTheDirectoriesItMade) {
    const fs::path out = dir / "new" / "deeper";
    const Outcome run = shell("mkdir -p " + quotedArg((dir / "new").string()) + " && ulimit -f 64 && trap '' XFSZ",
                              {"render", "--seconds", "1", "--quiet", "--out", out.string()});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("cannot write '" + (out / "render.wav").string() + "': File too large"), std::string::npos)
        << run.err;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(fs::exists(dir / "new")) << "a directory that was there stays";
}

// A full disk: a tmpfs of two megabytes in a mount namespace of
// its own, where the machine allows one.
TEST_F(RenderOutputTest, AFullDiskLeavesTheOldFiles) {
    const fs::path disk = dir / "disk";
    fs::create_directories(disk);
    const std::string d = quotedArg(disk.string());
    const fs::path listing = dir / "listing.txt";
    // The old set fits; the new one does not. Everything happens inside the
    // namespace, so the shell reports what it saw there.
    const std::string script =
        "mount -t tmpfs -o size=2m tmpfs " + d + " || exit 99\n" + quotedArg(programPath()) +
        " render --seconds 0.25 --quiet --out " + d + " >/dev/null 2>&1 || exit 98\n" + "cp " + d + "/* " +
        quotedArg(dir.string()) + "/\n" + quotedArg(programPath()) + " render --seconds 8 --quiet --out " + d + " >" +
        quotedArg((dir / "stdout.txt").string()) + " 2>" + quotedArg((dir / "stderr.txt").string()) + "\n" +
        "echo $? > " + quotedArg((dir / "rc.txt").string()) + "\nls -A " + d + " > " + quotedArg(listing.string()) +
        "\nfor f in render.wav steps.csv timeline.svg; do cmp " + d + "/$f " + quotedArg(dir.string()) +
        "/$f || echo changed $f; done > " + quotedArg((dir / "cmp.txt").string()) + "\n";
    std::ofstream(dir / "full.sh") << script;
    const int status = std::system(("unshare -m sh " + quotedArg((dir / "full.sh").string()) + " 2>/dev/null").c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) == 99 || !fs::exists(dir / "rc.txt"))
        GTEST_SKIP() << "no tmpfs in a mount namespace here (unshare -m, mount)";
    EXPECT_EQ(readAll(dir / "rc.txt"), "2\n");
    EXPECT_NE(readAll(dir / "stderr.txt")
                  .find("cannot write '" + (disk / "render.wav").string() + "': No space left on device"),
              std::string::npos)
        << readAll(dir / "stderr.txt");
    EXPECT_EQ(readAll(listing), "render.wav\nsteps.csv\ntimeline.svg\n");
    EXPECT_EQ(readAll(dir / "cmp.txt"), "");
}

// An hour's render into `out`, its stderr into stderr.txt, once it writes
// its WAV's temporary: with `signal`'s default action, whatever this test
// inherited, or with SIGHUP ignored as nohup starts it.
pid_t startLongRender(const fs::path& dir, const fs::path& out, int signal, bool ignoreHangup = false) {
    const std::string program = programPath();
    std::vector<std::string> args = {program, "render", "--seconds", "3600", "--quiet", "--out", out.string()};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 2, (dir / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t defaults;
    posix_spawnattr_init(&defaults);
    sigset_t reset;
    sigemptyset(&reset);
    sigaddset(&reset, signal);
    posix_spawnattr_setsigdefault(&defaults, &reset);
    posix_spawnattr_setflags(&defaults, POSIX_SPAWN_SETSIGDEF);
    // An ignored signal stays ignored across exec.
    struct sigaction ignore {
    }, before{};
    ignore.sa_handler = SIG_IGN;
    if (ignoreHangup) sigaction(SIGHUP, &ignore, &before);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, program.c_str(), &quiet, &defaults, argv.data(), environ);
    if (ignoreHangup) sigaction(SIGHUP, &before, nullptr);
    posix_spawn_file_actions_destroy(&quiet);
    posix_spawnattr_destroy(&defaults);
    if (spawned != 0) return 0;
    const fs::path temporary = waitForWavTemporary(out, child, std::chrono::seconds(20));
    EXPECT_TRUE(fs::exists(temporary)) << "the render never started writing";
    return child;
}

// Ctrl-C, a SIGTERM or a hangup (the terminal closed, the ssh session
// dropped) in the middle of a long render: the old files stay, nothing else
// does, and modhost ends by the signal as a shell expects.
TEST_F(RenderOutputTest, AnInterruptedRenderLeavesTheOldFiles) {
    const fs::path out = dir / "out";
    writeOldSet(out);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        const pid_t child = startLongRender(dir, out, signal);
        ASSERT_NE(child, 0);
        kill(child, signal);
        // A render that ignored the signal is killed after 30 s.
        int status = 0;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (waitpid(child, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > limit) {
                kill(child, SIGKILL);
                waitpid(child, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
        EXPECT_NE(readAll(dir / "stderr.txt").find("interrupted; the files in '" + out.string() + "' are as they were"),
                  std::string::npos);
        expectOldSet(out);
    }
}

// A render started under nohup (SIGHUP ignored) keeps running through a
// hangup: the Ctrl-C after it is what ends it. (A render that took the
// hangup would end by it, the first signal of the two.)
TEST_F(RenderOutputTest, ARenderStartedIgnoringHangupsKeepsRunningThroughOne) {
    const fs::path out = dir / "out";
    writeOldSet(out);
    const pid_t child = startLongRender(dir, out, SIGINT, true);
    ASSERT_NE(child, 0);
    kill(child, SIGHUP);
    kill(child, SIGINT);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
    expectOldSet(out);
}

#else
// Ctrl-Break in the middle of a long render: the old files stay, nothing
// else does, and modhost ends with exit code 130. The render runs in a
// process group of its own, so that the event reaches it and not this test.
TEST_F(RenderOutputTest, AnInterruptedRenderLeavesTheOldFiles) {
    const fs::path out = dir / "out";
    writeOldSet(out);
    std::string command = quotedArg(programPath()) + " render --seconds 3600 --quiet --out " + quotedArg(out.string());
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE err = CreateFileA((dir / "stderr.txt").string().c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(err, INVALID_HANDLE_VALUE);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = err;
    startup.hStdError = err;
    PROCESS_INFORMATION child{};
    const BOOL started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NEW_PROCESS_GROUP,
                                        nullptr, nullptr, &startup, &child);
    CloseHandle(err);
    ASSERT_TRUE(started) << "error " << GetLastError();
    // Wait until the new WAV is being written.
    const fs::path temporary = waitForWavTemporary(out, child.dwProcessId, std::chrono::seconds(20));
    EXPECT_TRUE(fs::exists(temporary)) << "the render never started writing";
    const bool sent = GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, child.dwProcessId) != 0;
    const DWORD notSent = GetLastError();
    // A render that ignored the event is ended after 30 s.
    if (!sent || WaitForSingleObject(child.hProcess, 30000) != WAIT_OBJECT_0) {
        TerminateProcess(child.hProcess, 1);
        WaitForSingleObject(child.hProcess, INFINITE);
    }
    DWORD exitCode = 0;
    GetExitCodeProcess(child.hProcess, &exitCode);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    if (!sent)
        GTEST_SKIP() << "no console event reaches another process here (GenerateConsoleCtrlEvent: error " << notSent
                     << "), as under Wine; wine_render_test.py interrupts a render through Wine's Ctrl-C instead";
    EXPECT_EQ(exitCode, 130u);
    EXPECT_NE(readAll(dir / "stderr.txt").find("interrupted; the files in '" + out.string() + "' are as they were"),
              std::string::npos);
    expectOldSet(out);
}
#endif

#if defined(_WIN32)
// The command line comes in the ANSI code page, and the files go where the
// name given says: "caf\xe9" is "café" in the Western code pages.
TEST_F(RenderOutputTest, AnOutDirectoryWithANameBeyondAsciiIsTheOneGiven) {
    const std::string name = "caf\xe9";
    wchar_t expected[8] = {};
    const int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name.c_str(), -1, expected, 8);
    if (n != 5) GTEST_SKIP() << "the ANSI code page " << GetACP() << " has no single character for 0xE9";
    const Outcome run = modhost({"render", "--seconds", "0.2", "--quiet", "--out", dir.string() + "\\" + name});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::wstring> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().wstring());
    ASSERT_NE(std::find(names.begin(), names.end(), std::wstring(expected)), names.end());
    EXPECT_TRUE(fs::exists(dir / expected / L"render.wav"));
}
#endif

TEST_F(RenderOutputTest, NumbersOnTheCommandLineAreCheckedAndTheMessageSaysWhatIsAllowed) {
    struct Case {
        const char* option;
        const char* value;
        const char* allowed;
    };
    const Case cases[] = {
        {"--seconds", "nan", "a number from 0.001 to 3600 seconds"},
        {"--seconds", "inf", "a number from 0.001 to 3600 seconds"},
        {"--seconds", "-1", "a number from 0.001 to 3600 seconds"},
        {"--seconds", "3601", "a number from 0.001 to 3600 seconds"},
        {"--seconds", "two", "a number from 0.001 to 3600 seconds"},
        {"--seconds", "0x10", "a number from 0.001 to 3600 seconds"},
        {"--seconds", "1s", "a number from 0.001 to 3600 seconds"},
        {"--sample-rate", "44100.5", "a whole number from 1000 to 384000 Hz"},
        {"--sample-rate", "nan", "a whole number from 1000 to 384000 Hz"},
        {"--sample-rate", "999", "a whole number from 1000 to 384000 Hz"},
        {"--sample-rate", "1e5", "a whole number from 1000 to 384000 Hz"},
        {"--block", "0", "a whole number from 1 to 65536 samples"},
        {"--block", "64.5", "a whole number from 1 to 65536 samples"},
        {"--block", "65537", "a whole number from 1 to 65536 samples"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.value);
        const Outcome run = modhost({"render", c.option, c.value, "--out", (dir / "never").string()});
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find(std::string(c.option) + ": '" + c.value + "'"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(std::string("allowed: ") + c.allowed), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(dir / "never"));
    }
    // The edges of each range are taken.
    const Outcome edges = modhost({"render", "--seconds", "0.001", "--sample-rate", "1000", "--block", "65536",
                                   "--quiet", "--out", (dir / "edges").string()});
    EXPECT_EQ(edges.exitCode, 0) << edges.err;
}

TEST_F(RenderOutputTest, TheCommandLineSaysWhatItDidAndWhatWentWrong) {
    const Outcome version = modhost({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("modhost ", 0), 0u) << version.out;

    const Outcome unknown = modhost({"rendr"});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_NE(unknown.err.find("unknown command 'rendr'"), std::string::npos) << unknown.err;

    // A patch path that is a directory, or missing; JSON errors in our own
    // words at their line and column.
    const Outcome directory = modhost({"render", "--patch", dir.string(), "--out", (dir / "never").string()});
    EXPECT_EQ(directory.exitCode, 2);
    EXPECT_NE(directory.err.find("cannot read patch '" + dir.string() + "': Is a directory"), std::string::npos)
        << directory.err;
    const Outcome missing = modhost({"render", "--patch", (dir / "absent.json").string()});
    EXPECT_NE(missing.err.find("absent.json': No such file or directory"), std::string::npos) << missing.err;
    const fs::path broken = dir / "broken.json";
    std::ofstream(broken) << R"({"tempo": 120,)";
    const Outcome json = modhost({"render", "--patch", broken.string()});
    EXPECT_EQ(json.exitCode, 2);
    EXPECT_NE(json.err.find(broken.string() + ":1:15: not valid JSON: the text ends too soon"), std::string::npos)
        << json.err;
    EXPECT_EQ(json.err.find("[json.exception"), std::string::npos) << json.err;

    // --print-patch prints the patch given, else the built-in one.
    const fs::path patch = dir / "p.json";
    const std::string text = R"({"tempo": 90, "events": [{"time": 0.5, "reset": true}, {"time": 3, "reset": true}]})";
    std::ofstream(patch) << text;
    EXPECT_EQ(modhost({"render", "--print-patch", "--patch", patch.string()}).out, text + "\n");
    EXPECT_NE(modhost({"render", "--print-patch"}).out.find("\"Default patch\""), std::string::npos);

    // A shorter --seconds cuts a patch file as it cuts the built-in patch,
    // and says so unless --quiet.
    const Outcome cut =
        modhost({"render", "--patch", patch.string(), "--seconds", "1", "--out", (dir / "cut").string()});
    EXPECT_EQ(cut.exitCode, 0) << cut.err;
    EXPECT_EQ(cut.err, "modhost: note: 1 event of " + patch.string() + " at or after 1 s left out (--seconds)\n");
    const Outcome quiet =
        modhost({"render", "--patch", patch.string(), "--seconds", "1", "--quiet", "--out", (dir / "cut").string()});
    EXPECT_EQ(quiet.err, "");
}

// A bare module name is a file in the current directory, never a library
// found on the system's search path.
TEST_F(RenderOutputTest, ABareModuleNameIsAFileInTheCurrentDirectory) {
    const std::string module = fs::path(host::defaultModulePath()).filename().string();
#if defined(_WIN32)
    const std::string intoDir = "cd /d " + quotedArg(dir.string());
    const std::string here = ".\\";
#else
    const std::string intoDir = "cd " + quotedArg(dir.string());
    const std::string here = "./";
#endif
    const Outcome absent = shell(intoDir, {"info", module});
    EXPECT_EQ(absent.exitCode, 2);
    EXPECT_NE(absent.err.find("'" + here + module + "'"), std::string::npos) << absent.err;
    fs::copy_file(host::defaultModulePath(), dir / module);
    const Outcome found = shell(intoDir, {"info", module});
    EXPECT_EQ(found.exitCode, 0) << found.err;
}

// Past the limit the writer switches to RF64; a test lowers the limit
// instead of writing 4 GiB.
TEST_F(RenderOutputTest, WavDataPastTheRiffLimitIsWrittenAsRf64) {
    constexpr int kChannels = 3;
    constexpr int64_t kFrames = 1000;
    std::vector<float> frames(kFrames * kChannels);
    for (size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<float>(i) * 0.001f - 1.0f;
    const uint64_t bytes = kFrames * kChannels * sizeof(float);
    for (uint64_t limit : {bytes, bytes - 1}) {
        SCOPED_TRACE(limit);
        const fs::path out = dir / std::to_string(limit);
        {
            modhost::OutputSet files(out.string(), {"w.wav"});
            modhost::WavWriter wav(files, "w.wav", kChannels, 48000, kFrames, modhost::SampleFormat::Float32, limit);
            EXPECT_EQ(wav.rf64(), limit < bytes);
            wav.write(frames.data(), 400);
            wav.write(frames.data() + 400 * kChannels, kFrames - 400);
            wav.finish();
            files.commit();
        }
        const std::string written = readAll(out / "w.wav");
        EXPECT_EQ(written.substr(0, 4), limit < bytes ? "RF64" : "RIFF");
        // No time of writing in the file: libsndfile's PEAK chunk, where it
        // writes one, holds 0 for it.
        const size_t peak = written.find("PEAK");
        if (peak != std::string::npos) {
            EXPECT_EQ(written.substr(peak + 12, 4), std::string(4, '\0'));
        }
        SF_INFO info{};
        SNDFILE* file = sf_open((out / "w.wav").string().c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
        EXPECT_EQ(info.frames, kFrames);
        EXPECT_EQ(info.channels, kChannels);
        EXPECT_EQ(info.format, (limit < bytes ? SF_FORMAT_RF64 : SF_FORMAT_WAVEX) | SF_FORMAT_FLOAT);
        std::vector<float> back(frames.size());
        EXPECT_EQ(sf_readf_float(file, back.data(), kFrames), kFrames);
        sf_close(file);
        EXPECT_TRUE(back == frames);
    }
}

} // namespace
