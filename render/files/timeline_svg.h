// timeline.svg: the render as a musician reads it. One lane per step
// output with its level over time, the active step and the "Position"
// output beneath, Reset and control-change marks across all lanes, time in
// seconds along the bottom and steps up the side, the settings in the title.
#pragma once

#include <ostream>
#include <string>

#include "render/files/note_names.h"
#include "render/patch.h"
#include "render/render.h"

namespace modhost {

// Each step lane is a <g class="lane" data-pin="OutN">; the note of each
// lit step (1 V per octave, 0 V = `zeroNote`) is written inside its bar
// where the bar is wide enough for it, in the lane's <g class="notes">.
void writeTimelineSvg(std::ostream& out, const RenderResult& result, const ResolvedPatch& patch,
                      int zeroNote = kDefaultZeroNote);

} // namespace modhost
