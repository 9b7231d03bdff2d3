// What a render that was killed leaves in --out, through the program: a
// SIGKILL (TerminateProcess on Windows) in the middle of a long render leaves
// its temporary, and the next render into the directory removes it. Never
// one of a render still running, nor one whose lock is held; an old file a
// killed commit had set aside comes back where its name is free.
#include <gtest/gtest.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <random>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

#include "run_program.h"

namespace {

using namespace modhost_test;

std::vector<std::string> hidden(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string()[0] == '.') names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A render of an hour into `out`, started, then waited for until its WAV's
// temporary is being written.
class LongRender {
public:
    explicit LongRender(const fs::path& out) {
#if defined(_WIN32)
        std::string command =
            quotedArg(programPath()) + " render --seconds 3600 --quiet --out " + quotedArg(out.string());
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NEW_PROCESS_GROUP, nullptr,
                            nullptr, &startup, &child_))
            return;
        pid_ = static_cast<int>(child_.dwProcessId);
#else
        std::vector<std::string> args = {programPath(), "render", "--seconds", "3600",
                                         "--quiet",     "--out",  out.string()};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t child = 0;
        if (posix_spawn(&child, args[0].c_str(), nullptr, nullptr, argv.data(), environ) != 0) return;
        pid_ = static_cast<int>(child);
#endif
        temporary_ = waitForWavTemporary(out, pid_, std::chrono::seconds(30));
    }
    ~LongRender() { kill(); }

    const fs::path& temporary() const { return temporary_; }
    bool writing() const { return fs::exists(temporary_); }

    // As SIGKILL does: no chance to clean up.
    void kill() {
        if (pid_ == 0) return;
#if defined(_WIN32)
        TerminateProcess(child_.hProcess, 9);
        WaitForSingleObject(child_.hProcess, INFINITE);
        CloseHandle(child_.hThread);
        CloseHandle(child_.hProcess);
#else
        ::kill(static_cast<pid_t>(pid_), SIGKILL);
        int status = 0;
        waitpid(static_cast<pid_t>(pid_), &status, 0);
#endif
        pid_ = 0;
    }

private:
    int pid_ = 0;
    fs::path temporary_;
#if defined(_WIN32)
    PROCESS_INFORMATION child_{};
#endif
};

class RenderLeftoversTest : public ScratchTest {
protected:
    Outcome shortRender(const fs::path& out) {
        return modhost({"render", "--seconds", "0.2", "--quiet", "--out", out.string()});
    }
};

TEST_F(RenderLeftoversTest, TheNextRenderRemovesTheTemporaryOfAKilledOne) {
    const fs::path out = dir / "out";
    ASSERT_EQ(shortRender(out).exitCode, 0);
    const std::string before = readAll(out / "render.wav");
    {
        LongRender killed(out);
        ASSERT_TRUE(killed.writing()) << "the render never started writing";
        killed.kill();
        EXPECT_TRUE(fs::exists(killed.temporary())) << "a killed render cannot clean up";
        EXPECT_TRUE(readAll(out / "render.wav") == before);
    }
    const Outcome next = shortRender(out);
    ASSERT_EQ(next.exitCode, 0) << next.err;
    EXPECT_EQ(hidden(out), std::vector<std::string>{});
}

TEST_F(RenderLeftoversTest, TheTemporaryOfARunningRenderStays) {
    const fs::path out = dir / "out";
    LongRender running(out);
    ASSERT_TRUE(running.writing()) << "the render never started writing";
    const Outcome other = shortRender(out);
    ASSERT_EQ(other.exitCode, 0) << other.err;
    EXPECT_TRUE(fs::exists(running.temporary())) << "the running render's temporary was removed";
    // What is left is the running render's: the files it writes as it goes.
    const std::string wav = running.temporary().filename().string();
    const std::string itsOwn = wav.substr(wav.rfind('.', wav.size() - 5)); // ".PID.tmp"
    for (const std::string& name : hidden(out))
        EXPECT_NE(name.find(itsOwn), std::string::npos) << name << " is not the running render's";
    EXPECT_EQ(hidden(out).size(), 2u) << "render.wav and steps.csv are being written";
}

#if !defined(_WIN32)
// The PID of a process that has ended, and is not yet given to another.
int endedProcess() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return static_cast<int>(child);
}

// Files a killed run left, by hand: each kind is removed or put back, and
// what is not a leftover of the set stays.
TEST_F(RenderLeftoversTest, LeftoversOfAnEndedProcessAreRemovedOrPutBackAndNothingElse) {
    const fs::path out = dir / "out";
    ASSERT_EQ(shortRender(out).exitCode, 0);
    const std::string dead = std::to_string(endedProcess());
    const std::string alive = std::to_string(getppid());
    fs::remove(out / "steps.csv");
    struct Case {
        std::string name;
        bool stays;
    };
    const Case cases[] = {
        {".timeline.svg." + dead + ".tmp", false},
        {".steps.mid." + dead + ".tmp", false},
        {".render.wav." + dead + ".old", false}, // render.wav is there: the new one had taken its name
        {".steps.csv." + dead + ".old", false},  // put back as steps.csv
        {".render.wav." + alive + ".tmp", true}, // a process that runs
        {".render.wav." + dead + ".part", true}, // not a name of the set
        {".notes.txt." + dead + ".tmp", true},   // nor this
        {".render.wav.0.tmp", true},
        {".render.wav.-" + dead + ".tmp", true},
        {".render.wav.99999999999.tmp", true},
        {"render.wav." + dead + ".tmp", true},
    };
    for (const Case& c : cases) std::ofstream(out / c.name) << "old csv";
    const Outcome next = modhost({"render", "--seconds", "0.3", "--quiet", "--out", out.string()});
    ASSERT_EQ(next.exitCode, 0) << next.err;
    for (const Case& c : cases) EXPECT_EQ(fs::exists(out / c.name), c.stays) << c.name;
    // The render replaced the csv it found put back.
    EXPECT_NE(readAll(out / "steps.csv"), "old csv");
}

// The lock, not the PID alone: a temporary whose process this system does
// not know (another PID namespace, as a container writing to the same
// directory) but whose lock is held stays.
TEST_F(RenderLeftoversTest, ALockedTemporaryStaysWhateverItsPid) {
    const fs::path out = dir / "out";
    ASSERT_EQ(shortRender(out).exitCode, 0);
    const fs::path temporary = out / (".render.wav." + std::to_string(endedProcess()) + ".tmp");
    const int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(shortRender(out).exitCode, 0);
    EXPECT_TRUE(fs::exists(temporary));
    close(fd);
    EXPECT_EQ(shortRender(out).exitCode, 0);
    EXPECT_FALSE(fs::exists(temporary));
}

// A property over random histories of one directory: renders with and
// without --midi, and leftovers of ended and of running processes planted
// between them. After each render the directory holds exactly that
// render's set and the leftovers of processes that run.
TEST_F(RenderLeftoversTest, AfterEveryRenderTheDirectoryHoldsItsSetAndOnlyTheLeftoversOfRunningProcesses) {
    const char* given = std::getenv("PELORIN_TEST_SEED");
    const unsigned seed =
        given != nullptr ? static_cast<unsigned>(std::strtoul(given, nullptr, 10)) : std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed) + " (PELORIN_TEST_SEED replays it)");
    std::mt19937 random(seed);
    const fs::path out = dir / "out";
    const std::vector<std::string> members = {"render.wav", "steps.csv", "timeline.svg", "steps.mid"};
    const std::string running = std::to_string(getppid());
    std::vector<std::string> staying; // leftovers of a process that runs
    for (int step = 0; step < 12 && !HasFailure(); ++step) {
        // Plant up to three leftovers, then render.
        const int planted = std::uniform_int_distribution<int>(0, 3)(random);
        for (int i = 0; i < planted && fs::exists(out); ++i) {
            const std::string& member = members[std::uniform_int_distribution<size_t>(0, members.size() - 1)(random)];
            const bool alive = std::uniform_int_distribution<int>(0, 3)(random) == 0;
            const std::string name = "." + member + "." + (alive ? running : std::to_string(endedProcess())) +
                                     (std::uniform_int_distribution<int>(0, 1)(random) ? ".tmp" : ".old");
            std::ofstream(out / name) << "left";
            if (alive && std::find(staying.begin(), staying.end(), name) == staying.end()) staying.push_back(name);
        }
        const bool midi = std::uniform_int_distribution<int>(0, 1)(random) == 1;
        SCOPED_TRACE("step " + std::to_string(step) + (midi ? ", --midi" : ""));
        std::vector<std::string> args = {"render", "--seconds", "0.1", "--quiet", "--out", out.string()};
        if (midi) args.push_back("--midi");
        const Outcome run = modhost(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        std::vector<std::string> expected = staying;
        expected.insert(expected.end(), {"render.wav", "steps.csv", "timeline.svg"});
        if (midi) expected.push_back("steps.mid");
        std::sort(expected.begin(), expected.end());
        std::vector<std::string> listed;
        for (const auto& e : fs::directory_iterator(out)) listed.push_back(e.path().filename().string());
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, expected);
        EXPECT_NE(readAll(out / "steps.csv"), "left");
    }
}
#endif

} // namespace
