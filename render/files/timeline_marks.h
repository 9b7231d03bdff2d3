// The marks the timeline draws over the lanes: the patch's timed events,
// the Reset gates and where the Clock stops, each with its text.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "render/patch.h"
#include "render/render.h"

namespace modhost {

struct Mark {
    int32_t clock = 0;
    bool reset = false;
    bool clockStops = false;
    std::string text; // "Reset", "Manual pos 9", "Direction Backward", "In3 2.5 V",
                      // "Manual pos 12 → step 8" where the module took another step
};

// The marks of a render of `patch`, in the order of their clocks (those at
// one clock in the patch's order). `positionTaken` holds, at the clock of
// each "Manual pos" event, the label of the Position choice the module
// reported last at that clock ("" for none).
std::vector<Mark> timelineMarks(const RenderResult& result, const ResolvedPatch& patch,
                                const std::map<int32_t, std::string>& positionTaken);

} // namespace modhost
