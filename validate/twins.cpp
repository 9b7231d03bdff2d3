/*
 * Copies the check's counter once per instance before any host is made; the vector never grows
 * afterwards, so the pointers handed to the hosts stay valid.
 */
#include "validate/twins.h"

namespace modhost {

Twins::Twins(CheckContext& ctx, const std::vector<host::HostOptions>& options)
    : counters_(options.size(), ctx.counter()) {
    for (size_t i = 0; i < options.size(); ++i) {
        host::HostOptions o = options[i];
        o.counter = &counters_[i];
        hosts_.push_back(std::make_unique<host::Host>(ctx.library(), o));
    }
}

Twins::Twins(CheckContext& ctx, size_t count) : Twins(ctx, std::vector<host::HostOptions>(count, ctx.options())) {}

} // namespace modhost
