/*
 * Records a check's events in memory shared between two processes and turns them into trace-event
 * JSON. In the check's process, TraceNotes fills fixed-size records in the shared area; in the
 * validator, TraceFile owns the mapping and reads the records back. The order for one check is
 * freshArea, then the check's run, then addCheck, which appends a track to the events gathered so
 * far. The json method turns whatever has been gathered into one document.
 */
#include "validate/trace.h"

#include <chrono>
#include <cstring>
#include <new>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "validate/channel.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#endif

namespace modhost {

namespace {

// Times taken in the check's process are subtracted from a start taken in the validator, so this
// needs a clock with the same origin in both; the steady clock also never jumps back when the
// system time is set.
int64_t microsNow() noexcept {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

// --- in the check's process ---------------------------------------------------

TraceEvent* TraceNotes::next() noexcept {
    if (area_ == nullptr) return nullptr;
    // The count goes up even when the area is full, so that addCheck can tell how many events were
    // lost.
    const int32_t at = area_->count++;
    if (at >= kTraceEvents) return nullptr;
    TraceEvent* e = &area_->events[at];
    // freshArea resets only the count, so the slot may still hold an event of an earlier check.
    // Fields that a kind of event does not set read as 0.
    std::memset(e, 0, sizeof *e);
    e->micros = microsNow();
    return e;
}

void TraceNotes::call(TraceKind kind, const host::CallInfo& call) noexcept {
    if (TraceEvent* e = next()) {
        e->kind = static_cast<int32_t>(kind);
        e->call = static_cast<int32_t>(call.call);
        e->a = call.a;
        e->b = call.b;
        e->c = call.c;
        e->clock = call.clock;
    }
}

void TraceNotes::request(const host::Request& request) noexcept {
    if (TraceEvent* e = next()) {
        e->kind = static_cast<int32_t>(TraceKind::Request);
        e->a = request.opcode;
        e->b = request.index;
        e->c = request.value;
        e->ptr = static_cast<int32_t>(request.ptr);
        e->clock = request.clock;
    }
}

void TraceNotes::note(const char* text) noexcept {
    if (TraceEvent* e = next()) {
        e->kind = static_cast<int32_t>(TraceKind::Note);
        copyText(e->note, sizeof e->note, text);
    }
}

// --- in the validator -----------------------------------------------------------

struct TraceFile::Impl {
    TraceArea* area = nullptr;
#if defined(_WIN32)
    HANDLE mapping = nullptr;
#endif
    nlohmann::json events = nlohmann::json::array();
    int32_t tracks = 0;
    // The zero of the trace's time axis, shared by the tracks: an event at 1,250,000 with a start
    // of 1,000,000 gets ts 250,000.
    int64_t start = microsNow();
};

TraceFile::TraceFile() : impl_(new Impl) {
#if defined(_WIN32)
    // The handle is made inheritable so that a child process can map the same memory from the
    // handle's number alone.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    impl_->mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, &inherit, PAGE_READWRITE, 0, sizeof(TraceArea), nullptr);
    if (impl_->mapping != nullptr)
        impl_->area =
            static_cast<TraceArea*>(MapViewOfFile(impl_->mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(TraceArea)));
#else
    void* shared = mmap(nullptr, sizeof(TraceArea), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    // mmap reports failure as MAP_FAILED, not null; area then stays null, and one test below
    // serves both platforms.
    if (shared != MAP_FAILED) impl_->area = static_cast<TraceArea*>(shared);
#endif
    if (impl_->area == nullptr) {
        delete impl_;
        throw std::runtime_error("cannot map memory for the trace");
    }
}

TraceFile::~TraceFile() {
#if defined(_WIN32)
    UnmapViewOfFile(impl_->area);
    CloseHandle(impl_->mapping);
#else
    munmap(impl_->area, sizeof(TraceArea));
#endif
    delete impl_;
}

// Call this only after addCheck has taken the previous check's events. Without it, the next track
// would repeat them.
TraceArea* TraceFile::freshArea() {
    impl_->area->count = 0;
    return impl_->area;
}

uintptr_t TraceFile::handle() const {
#if defined(_WIN32)
    return reinterpret_cast<uintptr_t>(impl_->mapping);
#else
    // An anonymous shared mapping has no handle to pass on; a forked child has it at the same
    // address.
    return 0;
#endif
}

TraceArea* openTraceArea(uintptr_t handle) {
#if defined(_WIN32)
    if (handle == 0) return nullptr;
    return static_cast<TraceArea*>(
        MapViewOfFile(reinterpret_cast<HANDLE>(handle), FILE_MAP_ALL_ACCESS, 0, 0, sizeof(TraceArea)));
#else
    (void)handle;
    return nullptr;
#endif
}

// Each check is one thread of process 1, named for the check and its seed:
// calls are slices ("B" and "E"), requests instants in category "request",
// SetPinStatus in category "report", and the verdict an instant at the end.
void TraceFile::addCheck(const std::string& name, uint32_t seed, const std::string& verdict) {
    const int32_t tid = ++impl_->tracks;
    nlohmann::json& out = impl_->events;
    out.push_back({{"name", "thread_name"},
                   {"ph", "M"},
                   {"pid", 1},
                   {"tid", tid},
                   {"args", {{"name", name + " (seed " + std::to_string(seed) + ")"}}}});
    out.push_back(
        {{"name", "thread_sort_index"}, {"ph", "M"}, {"pid", 1}, {"tid", tid}, {"args", {{"sort_index", tid}}}});
    const TraceArea& area = *impl_->area;
    const int32_t kept = std::min(area.count, kTraceEvents);
    // Without events, the verdict is placed at the present moment; otherwise it takes the time of
    // the last event read.
    int64_t last = microsNow() - impl_->start;
    for (int32_t i = 0; i < kept; ++i) {
        const TraceEvent& e = area.events[i];
        const int64_t ts = e.micros - impl_->start;
        last = ts;
        nlohmann::json j = {{"pid", 1}, {"tid", tid}, {"ts", ts}};
        switch (static_cast<TraceKind>(e.kind)) {
        case TraceKind::CallStart:
        case TraceKind::CallEnd: {
            host::CallInfo call;
            call.call = static_cast<host::HostCall>(e.call);
            call.a = e.a;
            call.b = e.b;
            call.c = e.c;
            char text[192];
            nameCall(call, text, sizeof text);
            j["name"] = text;
            j["cat"] = "call";
            // A call that never returned leaves a "B" without its "E", which shows where a check
            // crashed or hung.
            j["ph"] = e.kind == static_cast<int32_t>(TraceKind::CallStart) ? "B" : "E";
            if (e.kind == static_cast<int32_t>(TraceKind::CallStart)) j["args"] = {{"clock", e.clock}};
            break;
        }
        case TraceKind::Request: {
            host::Request r;
            r.opcode = e.a;
            r.index = e.b;
            r.value = e.c;
            r.ptr = e.ptr;
            r.clock = e.clock;
            const bool report = r.is(HostRequest::SetPinStatus);
            j["name"] = report ? "SetPinStatus pin " + std::to_string(r.index) : host::requestName(r.opcode);
            j["cat"] = report ? "report" : "request";
            j["ph"] = "i";
            // Scope "t" ties the instant to its own track.
            j["s"] = "t";
            j["args"] = {{"index", r.index}, {"value", r.value}, {"ptr", r.ptr}, {"clock", r.clock}};
            break;
        }
        case TraceKind::Note:
            j["name"] = e.note;
            j["cat"] = "check";
            j["ph"] = "i";
            j["s"] = "t";
            break;
        // A kind of 0, or any other unknown one, adds nothing to the track.
        default: continue;
        }
        out.push_back(std::move(j));
    }
    nlohmann::json end = {{"name", verdict}, {"cat", "verdict"}, {"ph", "i"}, {"s", "t"},
                          {"pid", 1},        {"tid", tid},       {"ts", last}};
    // With 32,770 events noted and room for 32,768, this says 2.
    if (area.count > kTraceEvents) end["args"] = {{"events not kept", area.count - kTraceEvents}};
    out.push_back(std::move(end));
}

std::string TraceFile::json() const {
    const nlohmann::json doc = {{"traceEvents", impl_->events}, {"displayTimeUnit", "ms"}};
    // By default dump throws on text that is not valid UTF-8; with replace, one bad name cannot
    // cost the whole trace.
    return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

} // namespace modhost
