// Moved to tests/support/, which the test folders share; this name stays
// for the validator's tests until they move to tests/validate/.
#pragma once

#include "support/run_program.h"
