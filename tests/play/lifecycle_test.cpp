// How play starts and ends: it wires its outputs to the speakers unless told
// otherwise; SIGTERM stops it cleanly (the summary printed,
// its ports and client gone from the server, ended by the signal as a shell
// expects); a server that dies ends it with a message and exit code 2; a
// change of JACK's period reaches the module as SetBlockSize and play goes
// on; without a server it says so.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fcntl.h>
#include <thread>

#include "jack_rig.h"
#include "play_rig.h"
#include "tools/run_program.h"

namespace {

using play_test::DummyServer;
using play_test::Recorder;

// modhost with `args`, its output into files in `dir`; answers its pid.
pid_t startModhost(const std::vector<std::string>& args, const modhost_test::fs::path& dir) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = ::open((dir / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open((dir / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<std::string> all = {modhost_test::programPath()};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

bool portExists(jack_client_t* client, const std::string& name) {
    return jack_port_by_name(client, name.c_str()) != nullptr;
}

class Lifecycle : public modhost_test::ScratchTest {
protected:
    void TearDown() override {
        if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        ScratchTest::TearDown();
    }
    pid_t pid = -1;
};

TEST_F(Lifecycle, SigtermStopsCleanly) {
    DummyServer server;
    ASSERT_TRUE(server.running());
    Recorder probe(server.name(), 0, 0, "probe");
    probe.activate();
    pid = startModhost({"play", "--server", server.name(), "--name", "live"}, dir);
    // Without --connect the outputs go to the system's playback ports, in order.
    jack_port_t* speaker = jack_port_by_name(probe.client(), "system:playback_1");
    ASSERT_NE(speaker, nullptr);
    ASSERT_TRUE(play_test::waitFor([&] { return jack_port_connected_to(speaker, "live:Output") != 0; }, 10.0))
        << modhost_test::readAll(dir / "stderr.txt");
    jack_port_t* second = jack_port_by_name(probe.client(), "system:playback_2");
    if (second != nullptr) {
        EXPECT_TRUE(jack_port_connected_to(second, "live:Position"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    pid = -1;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
    EXPECT_NE(modhost_test::readAll(dir / "stdout.txt").find("played "), std::string::npos);
    EXPECT_FALSE(portExists(probe.client(), "live:Output")) << "a port outlived play";
    EXPECT_FALSE(portExists(probe.client(), "live:steps"));
}

TEST_F(Lifecycle, LostServerEndsWithAMessage) {
    auto server = std::make_unique<DummyServer>();
    ASSERT_TRUE(server->running());
    {
        // Playing once its steps reach the probe (play connects after it activates).
        Recorder probe(server->name(), 0, 0, "probe");
        probe.activate();
        pid = startModhost({"play", "--server", server->name(), "--connect", "steps=" + probe.midiIn()}, dir);
        jack_port_t* in = jack_port_by_name(probe.client(), probe.midiIn().c_str());
        ASSERT_TRUE(play_test::waitFor([&] { return jack_port_connected(in) > 0; }, 10.0));
    }
    server->stop();
    int status = 0;
    const bool ended = play_test::waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 10.0);
    ASSERT_TRUE(ended) << "play went on without its server";
    pid = -1;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_NE(modhost_test::readAll(dir / "stderr.txt").find("the JACK server shut down"), std::string::npos)
        << modhost_test::readAll(dir / "stderr.txt");
}

TEST_F(Lifecycle, NoServerIsNamed) {
    const modhost_test::Outcome run = modhost({"play", "--server", "pelorin-no-such-server", "--seconds", "1"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("modhost: cannot reach JACK server 'pelorin-no-such-server'"), std::string::npos) << run.err;
}

TEST_F(Lifecycle, PeriodChangeReachesTheModule) {
    DummyServer server;
    ASSERT_TRUE(server.running());
    Recorder rec(server.name(), 0, 0);
    rec.activate();
    modhost::play::PlaySettings settings;
    settings.connections = {{"steps", rec.midiIn()}};
    auto played = play_test::makePlayer(server.name(), play_test::kStepPerPulsePatch, settings);
    played.player->start();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ASSERT_EQ(jack_set_buffer_size(rec.client(), 128), 0);
    ASSERT_TRUE(play_test::waitFor([&] { return played.player->blockSize() == 128; }, 5.0));
    const size_t before = play_test::noteOns(rec.midi()).size();
    const int64_t framesBefore = played.player->status().frames;
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_GT(played.player->status().frames, framesBefore + 9000) << "play stood still";
    played.player->stop();
    rec.deactivate();
    const auto ons = play_test::noteOns(rec.midi());
    ASSERT_GE(ons.size(), before + 4) << "too few steps after the change";
    // One sixteenth (6000 frames at 120 BPM) between steps in play's own
    // count; JACK's frame count may jump by up to a period across the change.
    for (size_t i = 1; i < ons.size(); ++i)
        EXPECT_NEAR(static_cast<double>(ons[i].first - ons[i - 1].first), 6000.0, 256.0) << "step " << i;
}

} // namespace
