// JACK's client library, loaded when play starts rather than linked: modhost
// runs (info, validate, render) on a system without JACK, and only play
// needs libjack.so.0 (Debian's libjack-jackd2-0:i386, or PipeWire's). The
// functions play calls, by their own names and types, from the headers.
#pragma once

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/transport.h>

namespace modhost::play {

// The one list of JACK functions, expanded twice: in JackLibrary to declare a pointer for each
// name, and in load() to look each one up. A function added here therefore gets both its member
// and its lookup. F must be a macro taking one name and must bring its own semicolons, as the list
// puts nothing between entries. The name serves as identifier and, in load(), as the symbol
// string, so it has to be spelt exactly as the headers declare it. Every entry is required: one
// the installed library lacks makes the whole load fail, even if it would never be called.
#define PELORIN_JACK_FUNCTIONS(F)                                                                                      \
    F(jack_activate)                                                                                                   \
    F(jack_client_close)                                                                                               \
    F(jack_client_open)                                                                                                \
    F(jack_connect)                                                                                                    \
    F(jack_cpu_load)                                                                                                   \
    F(jack_deactivate)                                                                                                 \
    F(jack_free)                                                                                                       \
    F(jack_get_buffer_size)                                                                                            \
    F(jack_get_client_name)                                                                                            \
    F(jack_get_ports)                                                                                                  \
    F(jack_get_sample_rate)                                                                                            \
    F(jack_last_frame_time)                                                                                            \
    F(jack_midi_clear_buffer)                                                                                          \
    F(jack_midi_event_get)                                                                                             \
    F(jack_midi_event_write)                                                                                           \
    F(jack_midi_get_event_count)                                                                                       \
    F(jack_on_shutdown)                                                                                                \
    F(jack_port_by_name)                                                                                               \
    F(jack_port_flags)                                                                                                 \
    F(jack_port_get_buffer)                                                                                            \
    F(jack_port_name)                                                                                                  \
    F(jack_port_register)                                                                                              \
    F(jack_port_unregister)                                                                                            \
    F(jack_set_buffer_size_callback)                                                                                   \
    F(jack_set_process_callback)                                                                                       \
    F(jack_set_sample_rate_callback)                                                                                   \
    F(jack_set_sync_callback)                                                                                          \
    F(jack_set_thread_init_callback)                                                                                   \
    F(jack_set_xrun_callback)                                                                                          \
    F(jack_transport_query)

// A plain table of pointers that owns nothing, so copying it is cheap and destroying it does not
// unload the library. One built by default holds only nulls; use the one jackLibrary() returns,
// whose members have all been found.
struct JackLibrary {
// For jack_free this gives "decltype(&::jack_free) jack_free = nullptr;". The type comes from the
// header's own declaration, so a call through the member is checked like a direct one. An operand
// of decltype is not evaluated, so naming the function here does not make the program link against
// libjack. The "::" is needed because the member has the same name as the function, and the type
// must come from the global one.
#define PELORIN_JACK_POINTER(name) decltype(&::name) name = nullptr;
    // Only the helper macro is undefined after this. The list itself has to stay defined, because
    // load() expands it again with a macro of its own.
    PELORIN_JACK_FUNCTIONS(PELORIN_JACK_POINTER)
#undef PELORIN_JACK_POINTER
};

// The library, loaded once and kept. Throws PlayError naming the library
// and the system's reason when it cannot be loaded or lacks a function.
const JackLibrary& jackLibrary();

} // namespace modhost::play
