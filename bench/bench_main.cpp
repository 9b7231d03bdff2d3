// The benchmarks under Google Benchmark: every case of cases.cpp, five
// repetitions each, then the ratio table from the fastest repetition of
// each case. --figures=FILE also writes the figures as JSON.
#include <benchmark/benchmark.h>

#include <cstring>
#include <iostream>
#include <string>

#include "cases.h"
#include "ratios.h"

namespace {

// Calls of run() per benchmark iteration, so that the loop around them
// weighs little even for the shortest case.
constexpr int64_t kBatch = 8;

// Prints as the console reporter does and keeps, for each case, the
// fastest repetition in nanoseconds per unit.
class Collector : public benchmark::ConsoleReporter {
public:
    explicit Collector(const std::vector<std::unique_ptr<bench::Case>>& cases) {
        for (const auto& c : cases) units_[c->name] = c->unitsPerIteration * kBatch;
    }

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
            std::string name = run.benchmark_name();
            for (const char* suffix : {"/min_time:", "/repeats:"}) {
                const size_t cut = name.find(suffix);
                if (cut != std::string::npos) name.resize(cut);
            }
            auto units = units_.find(name);
            if (units == units_.end()) continue;
            const double ns = run.real_accumulated_time * 1e9 / static_cast<double>(run.iterations) / units->second;
            auto it = figures.find(name);
            if (it == figures.end() || ns < it->second) figures[name] = ns;
        }
    }

    bench::Figures figures;

private:
    std::map<std::string, double> units_;
};

} // namespace

int main(int argc, char** argv) {
    std::string figuresPath;
    int kept = 1;
    for (int k = 1; k < argc; ++k) {
        if (std::strncmp(argv[k], "--figures=", 10) == 0) figuresPath = argv[k] + 10;
        else argv[kept++] = argv[k];
    }
    argc = kept;

    auto cases = bench::makeCases();
    for (const auto& c : cases) {
        bench::Case* p = c.get();
        benchmark::RegisterBenchmark(p->name.c_str(),
                                     [p](benchmark::State& state) {
                                         for (auto _ : state) p->run(kBatch);
                                     })
            ->Repetitions(5)
            ->MinTime(0.05)
            ->ReportAggregatesOnly(false);
    }
    benchmark::Initialize(&argc, argv);
    Collector collector(cases);
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    std::cout << "\n";
    bench::printTable(std::cout, "Linux i386 (pelorin.so)", collector.figures);
    if (!figuresPath.empty()) bench::writeJson(figuresPath, "linux", collector.figures);
    return 0;
}
