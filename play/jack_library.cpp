/*
 * Loads the JACK client library at run time and fills a table of function pointers from it, on the
 * first request.
 */
#include "play/jack_library.h"

#include <dlfcn.h>

#include <string>

#include "play/play_error.h"

namespace modhost::play {

namespace {

constexpr const char* kLibrary = "libjack.so.0";

JackLibrary load() {
    void* handle = dlopen(kLibrary, RTLD_NOW | RTLD_GLOBAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        throw PlayError(std::string("play needs JACK's client library ") + kLibrary +
                        " (Debian's libjack-jackd2-0:i386), which does not load: " + (why != nullptr ? why : "?"));
    }
    JackLibrary j;
#define PELORIN_JACK_RESOLVE(name)                                                                                     \
    j.name = reinterpret_cast<decltype(j.name)>(dlsym(handle, #name));                                                 \
    if (j.name == nullptr) throw PlayError(std::string(kLibrary) + " has no " #name);
    PELORIN_JACK_FUNCTIONS(PELORIN_JACK_RESOLVE)
#undef PELORIN_JACK_RESOLVE
    return j;
}

} // namespace

const JackLibrary& jackLibrary() {
    // If load() throws, the static stays uninitialised and the next call tries again. Once it
    // succeeds, the handle is never closed, so the pointers stay valid for as long as the program
    // runs.
    static const JackLibrary library = load();
    return library;
}

} // namespace modhost::play
