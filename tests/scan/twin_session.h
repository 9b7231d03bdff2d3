// A random session run on two instances side by side, one from each
// library: every host request (with the host's clock and the reported
// clock), every output block and the Position choice must agree after every
// call. Fails the running test at the first difference.
#pragma once

#include <cstdint>

#include "host/loader.h"

// Block size, input blocks, control changes (Direction Forward or Backward
// only: a random draw depends on the seed each instance takes at creation),
// Clock and Reset statuses, and the splits of each block into process calls
// all follow from `seed`.
void runTwinSession(const host::ModuleLibrary& first, const host::ModuleLibrary& second, uint32_t seed);
