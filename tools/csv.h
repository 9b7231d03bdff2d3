// steps.csv: one row per output change the module reported.
#pragma once

#include <ostream>

#include "render.h"

namespace modhost {

// Header "clock,seconds,index,pin,value": the reported sample clock, the
// same in seconds, the pin index and name, and the value the output held at
// that moment (a sample, or the index of a choice output).
void writeStepsCsv(std::ostream& out, const RenderResult& result);

} // namespace modhost
