#include "loader.h"

#include "host_error.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>
#endif

namespace host {

namespace {

#if defined(_WIN32)
std::string lastSystemError() {
    DWORD code = GetLastError();
    char text[512] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                   text, sizeof text - 1, nullptr);
    std::string message(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    return message.empty() ? "error " + std::to_string(code) : message;
}
#endif

void* openLibrary(const std::string& path, std::string& why) {
#if defined(_WIN32)
    HMODULE handle = LoadLibraryA(path.c_str());
    if (handle == nullptr) why = lastSystemError();
    return reinterpret_cast<void*>(handle);
#else
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) why = dlerror();
    return handle;
#endif
}

void* findSymbol(void* handle, const char* name) {
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
#else
    return dlsym(handle, name);
#endif
}

void closeLibrary(void* handle) {
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(handle));
#else
    dlclose(handle);
#endif
}

} // namespace

std::unique_ptr<ModuleLibrary> ModuleLibrary::load(const std::string& path) {
    std::string why;
    void* handle = openLibrary(path, why);
    if (handle == nullptr) throw HostError("cannot load module '" + path + "': " + why);
    std::unique_ptr<ModuleLibrary> library(new ModuleLibrary());
    library->path_ = path;
    library->handle_ = handle;
    library->getProperties_ =
        reinterpret_cast<GetModulePropertiesFunction>(findSymbol(handle, "getModuleProperties"));
    library->make_ = reinterpret_cast<MakeModuleFunction>(findSymbol(handle, "makeModule"));
    if (library->getProperties_ == nullptr)
        throw HostError("module '" + path + "' has no export 'getModuleProperties'");
    if (library->make_ == nullptr) throw HostError("module '" + path + "' has no export 'makeModule'");
    return library;
}

std::unique_ptr<ModuleLibrary> ModuleLibrary::fromFunctions(GetModulePropertiesFunction getProperties,
                                                            MakeModuleFunction make,
                                                            std::string label) {
    std::unique_ptr<ModuleLibrary> library(new ModuleLibrary());
    library->path_ = std::move(label);
    library->getProperties_ = getProperties;
    library->make_ = make;
    return library;
}

ModuleLibrary::~ModuleLibrary() {
    if (handle_ != nullptr) closeLibrary(handle_);
}

int ModuleLibrary::getModuleProperties(int index, ModuleInfoRecord* info) const {
    return getProperties_(index, info);
}

InstanceRecord* ModuleLibrary::makeModule(int index, int type, HostCallback callback,
                                          int hostData) const {
    return make_(index, type, callback, hostData);
}

ModuleIdentity ModuleLibrary::identity(int index) const {
    ModuleInfoRecord info{};
    ModuleIdentity identity;
    identity.result = getProperties_(index, &info);
    identity.version = info.version;
    if (identity.result == 0) return identity;
    identity.identifier = info.identifier != nullptr ? info.identifier : "";
    identity.name = info.name != nullptr ? info.name : "";
    identity.about = info.about != nullptr ? info.about : "";
    identity.flags = info.flags;
    identity.nameIsIdentifier = info.name == info.identifier;
    return identity;
}

std::string executableDirectory() {
#if defined(_WIN32)
    char path[MAX_PATH] = {};
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string full(path, length);
    const size_t slash = full.find_last_of("\\/");
#else
    char path[PATH_MAX] = {};
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string full(path, length > 0 ? static_cast<size_t>(length) : 0);
    const size_t slash = full.find_last_of('/');
#endif
    return slash == std::string::npos ? std::string(".") : full.substr(0, slash);
}

std::string modulePathBeside(const std::string& stem) {
#if defined(_WIN32)
    return executableDirectory() + "\\" + stem + ".dll";
#else
    return executableDirectory() + "/" + stem + ".so";
#endif
}

std::string defaultModulePath() { return modulePathBeside("pelorin"); }

} // namespace host
