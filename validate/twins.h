// Instances of the module that are to behave alike: each reads its own copy
// of the check's time-stamp counter, as if all were made at the same moment,
// so that randomness seeded from it is compared like everything else.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "host/driver.h"
#include "host/time_stamp_counter.h"
#include "validate/context.h"

namespace modhost {

class Twins {
public:
    // One instance for each of `options`, made in order, each with its own
    // copy of the counter in place of the one the options name.
    Twins(CheckContext& ctx, const std::vector<host::HostOptions>& options);
    // `count` instances made with ctx.options().
    Twins(CheckContext& ctx, size_t count);

    host::Host& operator[](size_t i) { return *hosts_[i]; }
    size_t size() const { return hosts_.size(); }

private:
    // Made before the hosts, which read them until their Close, and so
    // destroyed after them.
    std::vector<host::TimeStampCounter> counters_;
    std::vector<std::unique_ptr<host::Host>> hosts_;
};

} // namespace modhost
