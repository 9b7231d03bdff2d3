// The unread-samples check: a call reads no sample it has not been given.
#pragma once

#include "validate/context.h"

namespace modhost {

// Runs sessions of process calls cut at random, with events between them,
// on three instances side by side: two as a host runs them, and one whose
// input samples past each call's offset + count, and whose canaries outside
// every block, hold poison (NaN, huge values, denormals) during the call, its
// blocks against an inaccessible page at the end in one session and at the
// start in the next. The poisoned instance must write and report what the
// others do. The three are twins: each reads its own copy of the check's
// time-stamp counter, so a module whose randomness comes from the counter is
// compared fully. A module with randomness of another source is compared
// only as long as the two plain instances agree; a session they part in at
// once is said to be beyond comparison, never failed.
void checkUnreadSamples(CheckContext& ctx);

} // namespace modhost
