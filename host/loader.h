// Loading a module library and reading its identity.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "frame/records.h"
#include "host/host_error.h"

namespace host {

// What getModuleProperties reported for one index.
struct ModuleIdentity {
    int result = 0; // 1: the module is there
    std::string identifier;
    std::string name;
    std::string about;
    int32_t flags = 0;
    int32_t version = 0;
    bool nameIsIdentifier = false; // the same text address for both
};

// A loaded module library: the two exports, and the library kept loaded for
// as long as this object lives. Every instance made from it must be closed
// before it goes.
class ModuleLibrary {
public:
    // Loads the library at `path` and finds both exports. Throws LoadError
    // naming the path, what failed and, where that is why, what the file is.
    static std::unique_ptr<ModuleLibrary> load(const std::string& path);

    // A module linked into this program, reached through the same two entries.
    static std::unique_ptr<ModuleLibrary> fromFunctions(GetModulePropertiesFunction getProperties,
                                                        MakeModuleFunction make, std::string label = "(in-process)");

    ~ModuleLibrary();
    ModuleLibrary(const ModuleLibrary&) = delete;
    ModuleLibrary& operator=(const ModuleLibrary&) = delete;

    // Raw calls of the two exports.
    int getModuleProperties(int index, ModuleInfoRecord* info) const;
    InstanceRecord* makeModule(int index, int type, HostCallback callback, int hostData) const;

    // The two exports themselves, for a caller that makes the calls its own way.
    GetModulePropertiesFunction getPropertiesEntry() const { return getProperties_; }
    MakeModuleFunction makeModuleEntry() const { return make_; }

    // getModuleProperties(index) read into strings; the texts are copied.
    ModuleIdentity identity(int index = 0) const;

    const std::string& path() const { return path_; }
    // The system's handle of the loaded library (an HMODULE on Windows);
    // null for a module linked into this program.
    void* nativeHandle() const { return handle_; }
    // Where a DLL the loader did not put at the base its file asks for was
    // put, and so had its relocations applied: "loaded at 0x03DC0000, not
    // at its preferred base 0x674C0000". Empty where it was not moved, and
    // on Linux, whose libraries hold position-independent code.
    std::string movedFromPreferredBase() const;

private:
    ModuleLibrary() = default;

    std::string path_;
    void* handle_ = nullptr;
    GetModulePropertiesFunction getProperties_ = nullptr;
    MakeModuleFunction make_ = nullptr;
};

// Throws LoadError, naming the path, when there is no file there to load:
// nothing at all, or a directory. Loads nothing, so nothing of a module runs.
void requireModuleFile(const std::string& path);

// The directory of the running program.
std::string executableDirectory();

// The module library `stem` built beside the running program: stem.so, or
// stem.dll on Windows.
std::string modulePathBeside(const std::string& stem);

// The module built beside the running program: pelorin.so, or pelorin.dll on Windows.
std::string defaultModulePath();

} // namespace host
