// The library's two exports and its load entry.
#include <new>

#include "frame/records.h"
#include "sequencer/module.h"
#include "pelorin_version.h"

#if defined(_WIN32)
#define PELORIN_EXPORT __declspec(dllexport)
#else
#define PELORIN_EXPORT __attribute__((visibility("default")))
#endif

namespace {
constexpr const char* kIdentifier = "zq:Pelorin4";
constexpr const char* kAbout = "";
constexpr int32_t kModuleFlags = 64;
constexpr int32_t kModuleVersion = PELORIN_VERSION;
} // namespace

extern "C" {

// The module's identity. `version` is written whatever `index` is; the rest
// only for the library's one module, index 0. The word at offset 16 is left
// as the host put it. Without a record to fill, nothing is written and the
// answer is 0. [any time]
PELORIN_EXPORT SE_ENTRY int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info) {
    if (info == nullptr) return 0;
    info->version = kModuleVersion;
    if (index != 0) return 0;
    info->identifier = kIdentifier;
    info->name = kIdentifier;
    info->about = kAbout;
    info->flags = kModuleFlags;
    return 1;
}

// Creates one sequencer instance and returns its record, or null for another
// index or type, or when memory cannot be had. No host request is made; the
// instance is opened by the host's Open. [any time]
PELORIN_EXPORT SE_ENTRY InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData) {
    if (index != 0 || type != 1) return nullptr;
    Module* module = new (std::nothrow) Module(callback, hostData);
    return module != nullptr ? module->instanceRecord() : nullptr;
}

} // extern "C"

#if defined(_WIN32)
#include <windows.h>

// The load entry does nothing and reports success for every reason. Entered
// from the loader, so it realigns like the other entries.
extern "C" SE_ENTRY BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif
