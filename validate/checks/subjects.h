// The checks that live in files by subject under validate/checks/, for the
// table in validate/checks.cpp.
#pragma once

#include "validate/context.h"

namespace modhost {

// texts.cpp
void checkStableTexts(CheckContext& ctx);
// process_info.cpp
void checkProcessFunctionInfo(CheckContext& ctx);

} // namespace modhost
