// What live play throws for a fault it cannot go on past: no JACK, no
// server, a port or a connection that cannot be made.
#pragma once

#include <stdexcept>

namespace modhost::play {

class PlayError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace modhost::play
