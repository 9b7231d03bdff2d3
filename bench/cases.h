// The measured cases, shared by the Google Benchmark program (Linux) and the
// plain timing program (the DLL under Wine). Each case is set up once and
// then run for a number of iterations; what one iteration covers is counted
// in `unitsPerIteration` (samples, step events or instance samples).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace bench {

class Case {
public:
    virtual ~Case() = default;
    virtual void run(int64_t iterations) = 0;

    std::string name; // e.g. "scan/module/rare/1024"
    double unitsPerIteration = 1.0;
};

// Every case, in the order the table shows them. A case whose module is not
// built beside the program (the per-sample-scan module) is left out.
std::vector<std::unique_ptr<Case>> makeCases();

// The block sizes of the scan figures, and the instance counts.
extern const int32_t kBlockSizes[3];
extern const int32_t kInstanceCounts[3];

} // namespace bench
