// Sessions compiled into the test program: the fuzz corpus and the kept
// findings, each with the path it came from.
#pragma once

#include <cstddef>
#include <vector>

struct EmbeddedSession {
    const char* path;
    const unsigned char* bytes;
    size_t size;
};

const std::vector<EmbeddedSession>& embeddedSessions();
