// The figures of one run: nanoseconds per unit for each case, the ratios the
// performance goals are stated in, and the JSON file the plot is drawn from.
#pragma once

#include <map>
#include <ostream>
#include <string>

namespace bench {

using Figures = std::map<std::string, double>; // case name -> ns per unit

// The ratio table with each goal and whether this run meets it.
void printTable(std::ostream& out, const std::string& build, const Figures& figures);

// {"build": ..., "figures": {name: ns, ...}} for scripts/plot-bench.
void writeJson(const std::string& path, const std::string& build, const Figures& figures);

} // namespace bench
