// libFuzzer entry: every input is the text of a patch file, read as
// `modhost render --patch` reads one (parsePatch) and checked against the
// module linked into this program (resolvePatch). The only outcomes allowed
// are a resolved patch and a PatchError in the reader's own form, naming the
// file; any other exception, a message in a library's words, or a resolved
// patch with a pin left unresolved aborts, which makes the input a finding.
// ASan, UBSan and LeakSanitizer add their own, and libFuzzer's -timeout a hang.
// With PELORIN_PATCH_LOG set, each input's outcome is printed.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "frame/records.h"
#include "host/driver.h"
#include "host/loader.h"
#include "render/patch.h"

extern "C" int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info);
extern "C" InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData);

namespace {

const char* const kSource = "fuzz.json";

[[noreturn]] void finding(const std::string& what) {
    std::fprintf(stderr, "pelorin patch check failed: %s\n", what.c_str());
    std::abort();
}

// `SOURCE: ...` or `SOURCE:LINE:COLUMN: ...`, and none of the words of a
// library's exceptions unless the patch itself holds them (in a key or a
// label the message quotes).
void checkMessage(const std::string& message, const std::string& text) {
    const std::string source = kSource;
    if (message.compare(0, source.size(), source) != 0 || message.size() <= source.size() ||
        message[source.size()] != ':')
        finding("a patch error that does not start with the file: " + message);
    for (const char* words : {"json.exception", "basic_string", "stod", "bad_alloc", "std::"})
        if (message.find(words) != std::string::npos && text.find(words) == std::string::npos)
            finding("a patch error in a library's words: " + message);
}

void checkResolved(const modhost::ResolvedPatch& patch) {
    auto resolved = [](const modhost::ResolvedSetting& s) { return s.pinIndex >= 0; };
    bool all = std::all_of(patch.choices.begin(), patch.choices.end(), resolved) &&
               std::all_of(patch.levels.begin(), patch.levels.end(), resolved);
    for (const modhost::ResolvedEvent& e : patch.events) all = all && std::all_of(e.set.begin(), e.set.end(), resolved);
    if (!all) finding("a resolved patch with a pin left unresolved");
    if (!std::is_sorted(
            patch.events.begin(), patch.events.end(),
            [](const modhost::ResolvedEvent& a, const modhost::ResolvedEvent& b) { return a.time < b.time; }))
        finding("a resolved patch whose events are out of order");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::unique_ptr<host::ModuleLibrary> library =
        host::ModuleLibrary::fromFunctions(&getModuleProperties, &makeModule);
    // resolvePatch only reads the pins the instance declares.
    static const std::unique_ptr<host::Host> host = std::make_unique<host::Host>(*library);
    static const bool logging = std::getenv("PELORIN_PATCH_LOG") != nullptr;
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const modhost::Patch read = modhost::parsePatch(text, kSource);
        // As the render does without --seconds.
        const modhost::ResolvedPatch patch =
            modhost::resolvePatch(read, host->pins(), read.seconds ? *read.seconds : 8.0);
        checkResolved(patch);
        if (logging)
            std::fprintf(stderr, "resolved: %zu choices, %zu levels, %zu events\n", patch.choices.size(),
                         patch.levels.size(), patch.events.size());
    } catch (const modhost::PatchError& e) {
        if (logging) std::fprintf(stderr, "%s\n", e.what());
        checkMessage(e.what(), text);
    } catch (const std::exception& e) {
        finding(std::string("an exception other than a PatchError: ") + e.what());
    } catch (...) {
        finding("an exception other than a PatchError");
    }
    return 0;
}
