// The benchmarks without Google Benchmark, for the DLL under Wine: every
// case of cases.cpp timed with the steady clock. Each case first finds an
// iteration count that runs for about 20 ms; then seven rounds time every
// case once in turn, and the fastest round of each case counts.
// --figures=FILE also writes the figures as JSON; --build=NAME names them.
#include <chrono>
#include <cstring>
#include <iostream>
#include <string>

#include "cases.h"
#include "ratios.h"

namespace {

double secondsFor(bench::Case& c, int64_t iterations) {
    const auto start = std::chrono::steady_clock::now();
    c.run(iterations);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    std::string figuresPath;
    std::string build = "windows";
    for (int k = 1; k < argc; ++k) {
        if (std::strncmp(argv[k], "--figures=", 10) == 0) figuresPath = argv[k] + 10;
        else if (std::strncmp(argv[k], "--build=", 8) == 0) build = argv[k] + 8;
    }

    auto cases = bench::makeCases();
    std::vector<int64_t> iterations;
    for (const auto& c : cases) {
        int64_t n = 1;
        while (secondsFor(*c, n) < 0.02 && n < (int64_t{1} << 40)) n *= 2;
        iterations.push_back(n);
    }
    bench::Figures figures;
    constexpr int kRounds = 7;
    for (int round = 0; round < kRounds; ++round) {
        for (size_t k = 0; k < cases.size(); ++k) {
            const double ns = secondsFor(*cases[k], iterations[k]) * 1e9 /
                              (static_cast<double>(iterations[k]) * cases[k]->unitsPerIteration);
            auto it = figures.find(cases[k]->name);
            if (it == figures.end() || ns < it->second) figures[cases[k]->name] = ns;
        }
    }
    for (const auto& c : cases) std::cout << c->name << ": " << figures[c->name] << " ns\n";
    bench::printTable(std::cout, build == "windows" ? "32-bit Windows (pelorin.dll)" : build, figures);
    if (!figuresPath.empty()) bench::writeJson(figuresPath, build, figures);
    return 0;
}
