// libFuzzer entry: every input is a host session (see session.h) run against
// the module linked into this program, through its two exports and the
// record, as a host drives it. A failed check aborts, which makes the input
// a finding; ASan, UBSan and LeakSanitizer add their own.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "frame/records.h"
#include "host/loader.h"
#include "session.h"

extern "C" int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info);
extern "C" InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::unique_ptr<host::ModuleLibrary> library =
        host::ModuleLibrary::fromFunctions(&getModuleProperties, &makeModule);
    static const bool logging = std::getenv("PELORIN_SESSION_LOG") != nullptr;
    session::Options options;
    if (logging) options.log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
    const session::Result result = session::run(*library, data, size, options);
    if (!result.ok()) {
        std::fprintf(stderr, "pelorin session check failed: %s\n", result.finding.c_str());
        std::abort();
    }
    return 0;
}
