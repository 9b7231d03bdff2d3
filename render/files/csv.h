// steps.csv: one row per output change the module reported.
#pragma once

#include <ostream>
#include <string>

#include "render/files/note_names.h"
#include "render/render.h"

namespace modhost {

// Header "clock,seconds,index,pin,value,volts,note,label": the reported
// sample clock, the same in seconds, the pin index and name, and the value
// the output held at that moment: for an audio output the exact sample and
// the same in volts (x 10, to float precision), label empty; for a choice
// output the index, volts empty, and the label of that index. For "Output"
// and the step outputs "Out1".."Out16" the note is the value read as 1 V
// per octave with 0 V = `zeroNote` ("C4", "D#4"), empty outside MIDI's range.
void writeStepsCsv(std::ostream& out, const RenderResult& result, int zeroNote = kDefaultZeroNote);

// The same a row at a time, for a CSV written as the render reports: the
// header line, and the line of one report.
std::string stepsCsvHeader();
std::string stepsCsvRow(const Report& r, double sampleRate, int zeroNote = kDefaultZeroNote);

} // namespace modhost
