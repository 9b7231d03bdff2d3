// The render figure: `modhost render` of the built-in patch (module,
// generated inputs, WAV, CSV and timeline through the output set, the
// command itself called in-process) beside its floor, the same WAV and CSV
// written through the same writers with no module and no clock, beside the
// same render with --audition (audition.wav made beside the render, on
// threads of its own), and beside the same render of the module behind a
// process entry that reads the time-stamp counter on every sample
// (bench/counter_reader.cpp), every read served by the host's counter trap.
// Google Benchmark runs all of them, five repetitions each; the table gives
// the fastest of each and the ratios of the goals.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>
#include <unistd.h>

#include "render/files/csv.h"
#include "render/files/output_set.h"
#include "render/patch.h"
#include "render/render.h"
#include "render/files/wav_writer.h"
#include "tools/render_command.h"

namespace {

namespace fs = std::filesystem;

// Shared by the settings, both calls of resolvePatch and the real-time ratio in main, which have
// to agree on the length.
constexpr double kSeconds = 8.0;

// What the three benchmarks share, so that loading the module is not repeated per render. Members
// are initialised in the order they are declared, so the module is loaded before the constructor
// body renders with it.
struct Setup {
    std::unique_ptr<host::ModuleLibrary> module = host::ModuleLibrary::load(host::defaultModulePath());
    modhost::RenderSettings settings;
    // The process id keeps two runs at the same time out of each other's directory.
    fs::path dir = fs::temp_directory_path() / ("pelorin-render-bench-" + std::to_string(getpid()));
    modhost::RenderResult reference; // the rows the floor writes
    std::vector<float> frames;       // one block of interleaved frames for the floor

    Setup() {
        settings.seconds = kSeconds;
        const modhost::ResolvedPatch patch = modhost::resolvePatch(modhost::defaultPatch(), *module, kSeconds);
        // The callback drops the samples; only the result is kept, for floorOnce to write as CSV.
        reference = modhost::render(*module, patch, settings, [](const float*, int64_t) {});
        // Every frame has one value per channel, so 1024 frames of 18 channels take 18432 floats.
        frames.assign(static_cast<size_t>(settings.blockSize) * modhost::channelNames().size(), 0.25f);
    }
    // Runs at normal program exit, since the object is a function static, and deletes the
    // directory with everything in it.
    ~Setup() { fs::remove_all(dir); }
};

// Built on the first call, which comes from a benchmark body, and reused by every later iteration.
Setup& setup() {
    static Setup s;
    return s;
}

int channels() { return static_cast<int>(modhost::channelNames().size()); }

enum class Counter { Plain, Served, Processor };

// `modhost render` itself, in-process: the patch checked against the
// module, the render, and the files written as it goes (with --audition the
// tones made and written beside it), then the set renamed into place.
void renderOnce(Setup& s, bool audition = false, Counter counter = Counter::Plain) {
    modhost::RenderOptions options;
    options.module =
        counter == Counter::Plain ? host::defaultModulePath() : host::modulePathBeside("pelorin_counter_reader");
    options.outDir = s.dir.string();
    options.seconds = kSeconds;
    options.quiet = true;
    options.audition = audition;
    options.seed = 1;
    options.processorCounter = counter == Counter::Processor;
    if (modhost::runRender(options) != 0) std::abort();
}

// Follows renderOnce step by step but leaves out the patch, the module and the timeline, so the
// ratio of the two shows what those add.
void floorOnce(Setup& s) {
    modhost::OutputSet files(s.dir.string());
    const int64_t total = modhost::framesOf(s.settings);
    modhost::WavWriter wav(files, "render.wav", channels(), 44100, total);
    // The same buffer is written again for each block, and the minimum shortens the last one to
    // match the total promised to the writer. For 352800 frames in blocks of 1024 that makes 344
    // full blocks and one of 544.
    for (int64_t at = 0; at < total; at += s.settings.blockSize)
        wav.write(s.frames.data(), std::min<int64_t>(s.settings.blockSize, total - at));
    wav.finish();
    std::ostringstream csv;
    // Rows from the render done during setup, so the CSV work equals that of a real render.
    modhost::writeStepsCsv(csv, s.reference);
    files.write("steps.csv", csv.str());
    files.commit();
}

// Keeps the fastest repetition of each benchmark, in seconds per render.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Skips the aggregate rows such as mean and median, which are not repetitions, and
            // runs that would give no usable time or a division by zero.
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
            std::string name = run.benchmark_name();
            // The library appends settings to the name, as in "render/repeats:5". Cutting at the
            // first slash gives back the registered name, which works only while those names
            // contain no slash themselves.
            name.resize(name.find('/') == std::string::npos ? name.size() : name.find('/'));
            // The accumulated time is in seconds whatever display unit was set, so 3 s over 20
            // iterations gives 0.15.
            const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
            // Uses find() because operator[] would insert 0 for a new name, and no measured time
            // could then be smaller.
            auto it = best.find(name);
            if (it == best.end() || seconds < it->second) best[name] = seconds;
        }
    }
    std::map<std::string, double> best;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("render",
                                 [](benchmark::State& state) {
                                     for (auto _ : state) renderOnce(setup());
                                 })
        ->Repetitions(5)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("audition",
                                 [](benchmark::State& state) {
                                     for (auto _ : state) renderOnce(setup(), true);
                                 })
        ->Repetitions(5)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("counter",
                                 [](benchmark::State& state) {
                                     for (auto _ : state) renderOnce(setup(), false, Counter::Served);
                                 })
        ->Repetitions(5)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("processor-counter",
                                 [](benchmark::State& state) {
                                     for (auto _ : state) renderOnce(setup(), false, Counter::Processor);
                                 })
        ->Repetitions(5)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("floor",
                                 [](benchmark::State& state) {
                                     for (auto _ : state) floorOnce(setup());
                                 })
        ->Repetitions(5)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    const double render = collector.best["render"];
    const double floor = collector.best["floor"];
    const double audition = collector.best["audition"];
    const double counter = collector.best["counter"];
    const double processor = collector.best["processor-counter"];
    if (render <= 0 || floor <= 0 || audition <= 0 || counter <= 0 || processor <= 0) return 1;
    const double withAudition = audition / render;
    const double overFloor = render / floor;
    const double realTime = kSeconds / render;
    std::printf("\nRender of the built-in patch (%.0f s, 18 channels at 44100 Hz, block 1024)\n", kSeconds);
    std::printf("  render: WAV, CSV and timeline        %8.1f ms\n", render * 1e3);
    std::printf("  floor: the same WAV and CSV alone    %8.1f ms\n", floor * 1e3);
    std::printf("  render / floor                       %8.2fx   goal at most 2x: %s\n", overFloor,
                overFloor <= 2.0 ? "met" : "MISSED");
    std::printf("  real time / render                   %8.0fx   goal at least 200x: %s\n", realTime,
                realTime >= 200.0 ? "met" : "MISSED");
    std::printf("  render with --audition               %8.1f ms\n", audition * 1e3);
    std::printf("  with --audition / render             %8.2fx   goal under 2x: %s\n", withAudition,
                withAudition < 2.0 ? "met" : "MISSED");
    const double reads = kSeconds * 44100.0;
    std::printf("  a module reading the counter per sample %5.1f ms (%.0f reads, %.2f us each)\n", counter * 1e3, reads,
                (counter - render) / reads * 1e6);
    std::printf("  counter per sample / render          %8.2fx   goal at most 2x: %s\n", counter / render,
                counter / render <= 2.0 ? "met" : "MISSED");
    std::printf("  the same, --processor-counter        %8.1f ms (%.2fx the render; not repeatable)\n", processor * 1e3,
                processor / render);
    return 0;
}
