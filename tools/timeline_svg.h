// timeline.svg: the render as a musician reads it. One lane per step
// output with its level over time, the active step and the "Position"
// output beneath, Reset and control-change marks across all lanes, time in
// seconds along the bottom and steps up the side, the settings in the title.
#pragma once

#include <ostream>
#include <string>

#include "patch.h"
#include "render.h"

namespace modhost {

// Each step lane is a <g class="lane" data-pin="OutN">.
void writeTimelineSvg(std::ostream& out, const RenderResult& result, const Patch& patch);

} // namespace modhost
