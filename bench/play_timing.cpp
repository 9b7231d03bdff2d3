// The cost of play's JACK callback: one Player on a running JACK server,
// its callback's body timed on the steady clock around every period, for
// as long as asked; prints the median, the 99.9th percentile and the worst
// against the period's length, and the xruns the server reported.
//
//   pelorin_play_timing SERVER SECONDS [PATCH]
//
// scripts/measure-play starts the servers (jackd -d dummy at 64, 256 and
// 1024 frames, and on two loaded cores) and writes the table of
// docs/performance.md.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "host/loader.h"
#include "play/player.h"
#include "render/patch.h"

namespace {

// Timestamps each body on CLOCK_MONOTONIC (the vDSO: no system call) into
// room made before play starts.
class Timer final : public modhost::play::CallbackWatch {
public:
    explicit Timer(size_t room) { costs.reserve(room); }
    void enter() noexcept override { clock_gettime(CLOCK_MONOTONIC, &start_); }
    void leave() noexcept override {
        timespec end{};
        clock_gettime(CLOCK_MONOTONIC, &end);
        if (costs.size() < costs.capacity())
            costs.push_back(static_cast<double>(end.tv_sec - start_.tv_sec) * 1e6 +
                            static_cast<double>(end.tv_nsec - start_.tv_nsec) / 1e3);
    }
    std::vector<double> costs; // microseconds

private:
    timespec start_{};
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: pelorin_play_timing SERVER SECONDS [PATCH]\n");
        return 2;
    }
    try {
        const double seconds = std::atof(argv[2]);
        const auto library = host::ModuleLibrary::load(host::defaultModulePath());
        modhost::Patch patch = modhost::defaultPatch();
        if (argc > 3) {
            std::FILE* f = std::fopen(argv[3], "rb");
            if (f == nullptr) throw std::runtime_error(std::string("cannot read ") + argv[3]);
            std::string text;
            char chunk[4096];
            size_t n = 0;
            while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
            std::fclose(f);
            patch = modhost::parsePatch(text, argv[3]);
        }
        const modhost::ResolvedPatch resolved = modhost::resolvePatch(patch, *library, 1e9);
        modhost::play::PlaySettings settings;
        settings.serverName = argv[1];
        settings.clientName = "timing";
        settings.defaultConnections = false;
        settings.seconds = seconds;
        Timer timer(static_cast<size_t>(seconds * 384000.0 / 16.0) + 1024);
        modhost::play::Player player(*library, resolved, settings, &timer);
        player.start();
        while (!player.finished() && !player.serverLost()) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const modhost::play::PlayStatus status = player.status();
        const int32_t block = player.blockSize();
        const double rate = player.sampleRate();
        player.stop();
        std::vector<double> costs = timer.costs;
        if (costs.empty()) throw std::runtime_error("no callback was timed");
        std::sort(costs.begin(), costs.end());
        const double period = static_cast<double>(block) / rate * 1e6;
        const double median = costs[costs.size() / 2];
        const double p999 = costs[std::min(costs.size() - 1, costs.size() * 999 / 1000)];
        const double worst = costs.back();
        std::printf("| %d | %.0f | %.0f | %zu | %.1f (%.2f %%) | %.1f (%.2f %%) | %.1f (%.2f %%) | %lld |\n", block,
                    period, seconds, costs.size(), median, 100.0 * median / period, p999, 100.0 * p999 / period, worst,
                    100.0 * worst / period, static_cast<long long>(status.xruns));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pelorin_play_timing: %s\n", e.what());
        return 2;
    }
}
