#include "host/loader.h"

#include "host/file_paths.h"
#include "host/float_bits.h"
#include "host/host_error.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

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
// The system's text for `code`, its placeholders filled: %1 is the file (the
// loader's messages name it so: "%1 is not a valid Win32 application.").
std::string systemMessage(DWORD code, const std::string& path) {
    wchar_t text[1024] = {};
    const std::wstring name = widen(path);
    // Every insert a loader message may hold is the file's name.
    DWORD_PTR arguments[9];
    for (DWORD_PTR& a : arguments) a = reinterpret_cast<DWORD_PTR>(name.c_str());
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY, nullptr, code, 0, text,
                                  sizeof text / sizeof text[0] - 1, reinterpret_cast<va_list*>(arguments));
    if (length == 0)
        length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                sizeof text / sizeof text[0] - 1, nullptr);
    std::string message = narrow(std::wstring(text, length));
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return message.empty() ? "error " + std::to_string(code) : message;
}
#endif

const char* const kNoFile = "there is no such file";
const char* const kDirectory = "it is a directory";

// What the file at `path` is, and the words for it when that alone keeps it
// from loading as a 32-bit module library of this system: "" when it looks
// like one, or when the system's own message names it already.
struct FileLook {
    ModuleFile file;
    std::string words;
};

#if !defined(_WIN32)
// A field of `size` bytes at `at` in the file, in the byte order of the
// file's header; false where the file ends before it.
bool readField(std::ifstream& in, uint64_t at, int size, bool bigEndian, uint64_t& value) {
    unsigned char bytes[8] = {};
    in.clear();
    in.seekg(static_cast<std::streamoff>(at));
    if (!in.read(reinterpret_cast<char*>(bytes), size)) return false;
    value = 0;
    for (int i = 0; i < size; ++i)
        value |= static_cast<uint64_t>(bytes[bigEndian ? i : size - 1 - i]) << (8 * (size - 1 - i));
    return true;
}

// Whether an ELF file is a program rather than a library. An ET_EXEC file
// is; an ET_DYN one is a position-independent program when its dynamic
// section carries DF_1_PIE, the flag the linker sets for -pie and by which
// the system's loader itself refuses to load one as a library. A PT_INTERP
// segment alone does not decide it: the C library has one and is a library.
bool elfProgram(std::ifstream& in, const std::vector<unsigned char>& head) {
    constexpr uint64_t kExecutable = 2;      // ET_EXEC
    constexpr uint64_t kShared = 3;          // ET_DYN
    constexpr uint64_t kDynamic = 2;         // PT_DYNAMIC
    constexpr uint64_t kFlags1 = 0x6ffffffb; // DT_FLAGS_1
    constexpr uint64_t kPie = 0x08000000;    // DF_1_PIE
    if (head.size() < 6) return false;
    const bool wide = head[4] == 2;
    const bool big = head[5] == 2;
    const int word = wide ? 8 : 4;
    uint64_t type = 0;
    if (!readField(in, 16, 2, big, type)) return false;
    if (type == kExecutable) return true;
    if (type != kShared) return false;
    uint64_t tableAt = 0, entrySize = 0, entries = 0;
    if (!readField(in, wide ? 32 : 28, word, big, tableAt) || !readField(in, wide ? 54 : 42, 2, big, entrySize) ||
        !readField(in, wide ? 56 : 44, 2, big, entries))
        return false;
    for (uint64_t i = 0; i < entries; ++i) {
        const uint64_t entry = tableAt + i * entrySize;
        uint64_t kind = 0, offset = 0, size = 0;
        if (!readField(in, entry, 4, big, kind)) return false;
        if (kind != kDynamic) continue;
        // p_offset and p_filesz: after p_type (and p_flags on 64-bit).
        if (!readField(in, entry + (wide ? 8 : 4), word, big, offset) ||
            !readField(in, entry + (wide ? 32 : 16), word, big, size))
            return false;
        for (uint64_t at = offset; at + 2 * word <= offset + size; at += 2 * word) {
            uint64_t tag = 0, value = 0;
            if (!readField(in, at, word, big, tag) || tag == 0) return false; // DT_NULL ends it
            if (tag == kFlags1) return readField(in, at + word, word, big, value) && (value & kPie) != 0;
        }
        return false;
    }
    return false;
}
#endif

FileLook lookAt(const std::string& path) {
    std::error_code error;
    const auto status = std::filesystem::status(pathFromUtf8(path), error);
    const bool missing = !std::filesystem::exists(status);
    const bool directory = std::filesystem::is_directory(status);
#if defined(_WIN32)
    // The loader says only "module not found" for both.
    if (missing) return {ModuleFile::Missing, kNoFile};
    if (directory) return {ModuleFile::Directory, kDirectory};
#else
    // dlerror names both already.
    if (missing) return {ModuleFile::Missing, ""};
    if (directory) return {ModuleFile::Directory, ""};
    if (!std::filesystem::is_regular_file(status)) return {ModuleFile::OtherFormat, ""};
#endif
    std::ifstream in(pathFromUtf8(path), std::ios::binary);
    if (!in) return {ModuleFile::Library, ""};
    std::vector<unsigned char> head(4096);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    if (head.empty()) return {ModuleFile::Empty, "the file is empty"};
    // A little-endian 16-bit word of the head, -1 past its end.
    auto word16 = [&](size_t at) -> long {
        return at < head.size() && head.size() - at >= 2 ? head[at] | head[at + 1] << 8 : -1;
    };
    const bool elf = head.size() >= 5 && head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F';
    const bool pe = word16(0) == 0x5a4d; // "MZ"
    const bool text = std::all_of(head.begin(), head.end(),
                                  [](unsigned char c) { return c == '\t' || c == '\n' || c == '\r' || c >= 0x20; });
#if defined(_WIN32)
    if (elf)
        return {ModuleFile::OtherFormat, "it is an ELF file (a library for Linux or another Unix), not a Windows DLL"};
    if (text) return {ModuleFile::Text, "it is a text file, not a DLL"};
    if (!pe) return {ModuleFile::OtherFormat, "it is not a PE file (no DLL or program of Windows)"};
    // The PE header lies where the MZ header's word at 0x3c says: "PE\0\0",
    // then the machine the code is for.
    const long low = word16(0x3c);
    const long high = word16(0x3e);
    const size_t header =
        low < 0 || high < 0 ? head.size() : static_cast<size_t>(low) | static_cast<size_t>(high) << 16;
    if (word16(header) != 0x4550 || word16(header + 2) != 0)
        return {ModuleFile::OtherFormat, "it is not a PE file (an MZ header without a PE one)"};
    // The COFF header's characteristics say whether the file is a DLL.
    constexpr long kDll = 0x2000; // IMAGE_FILE_DLL
    const long characteristics = word16(header + 22);
    if (characteristics >= 0 && (characteristics & kDll) == 0)
        return {ModuleFile::Program, std::string("it is a ") + (word16(header + 4) == 0x014c ? "" : "64-bit ") +
                                         "Windows program (.exe), not a DLL"};
    switch (word16(header + 4)) {
    case 0x014c: return {ModuleFile::Library, ""};
    case 0x8664: return {ModuleFile::OtherMachine, "it is a 64-bit DLL (x64); this host loads 32-bit (x86) DLLs"};
    case 0xaa64: return {ModuleFile::OtherMachine, "it is a 64-bit DLL (ARM64); this host loads 32-bit (x86) DLLs"};
    default: return {ModuleFile::OtherMachine, "it is a DLL for another processor; this host loads 32-bit (x86) DLLs"};
    }
#else
    if (pe) return {ModuleFile::OtherFormat, "it is a Windows DLL or program (PE), not an ELF library"};
    if (text) return {ModuleFile::Text, "it is a text file, not a library"};
    if (!elf) return {ModuleFile::OtherFormat, "it is not an ELF file"};
    if (elfProgram(in, head))
        return {ModuleFile::Program,
                std::string("it is a ") + (head[4] == 2 ? "64-bit " : "") + "program (an executable), not a library"};
    if (head[4] == 2) return {ModuleFile::OtherMachine, "it is a 64-bit ELF library; this host loads 32-bit ones"};
    return {ModuleFile::Library, ""};
#endif
}

void* openLibrary(const std::string& path, std::string& why) {
#if defined(_WIN32)
    // A relative name would go through the DLL search order, which looks
    // beside the program before the current directory: the file is named by
    // its full path instead, and its own dependencies are looked for beside it.
    const std::wstring name = widen(path);
    wchar_t full[MAX_PATH * 4];
    const DWORD length = GetFullPathNameW(name.c_str(), sizeof full / sizeof full[0], full, nullptr);
    const bool named = length > 0 && length < sizeof full / sizeof full[0];
    HMODULE handle = LoadLibraryExW(named ? full : name.c_str(), nullptr, named ? LOAD_WITH_ALTERED_SEARCH_PATH : 0);
    if (handle == nullptr) why = systemMessage(GetLastError(), path);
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
    if (handle == nullptr) {
        const FileLook look = lookAt(path);
        if (!look.words.empty() && !why.empty() && why.back() == '.') why.pop_back();
        throw LoadError(path, look.file,
                        "cannot load module '" + path + "': " + why + (look.words.empty() ? "" : "; " + look.words));
    }
    std::unique_ptr<ModuleLibrary> library(new ModuleLibrary());
    library->path_ = path;
    library->handle_ = handle;
    library->getProperties_ = reinterpret_cast<GetModulePropertiesFunction>(findSymbol(handle, "getModuleProperties"));
    library->make_ = reinterpret_cast<MakeModuleFunction>(findSymbol(handle, "makeModule"));
    // Windows loads a program as it loads a DLL; then it lacks the exports.
    auto lacking = [&](const char* name) {
        const FileLook look = lookAt(path);
        const bool program = look.file == ModuleFile::Program;
        return LoadError(path, program ? ModuleFile::Program : ModuleFile::Library,
                         "module '" + path + "' has no export '" + name + "'" + (program ? "; " + look.words : ""));
    };
    if (library->getProperties_ == nullptr) throw lacking("getModuleProperties");
    if (library->make_ == nullptr) throw lacking("makeModule");
    return library;
}

void requireModuleFile(const std::string& path) {
    const ModuleFile file = lookAt(path).file;
    if (file == ModuleFile::Missing || file == ModuleFile::Directory)
        throw LoadError(path, file,
                        "cannot load module '" + path + "': " + (file == ModuleFile::Missing ? kNoFile : kDirectory));
}

std::unique_ptr<ModuleLibrary> ModuleLibrary::fromFunctions(GetModulePropertiesFunction getProperties,
                                                            MakeModuleFunction make, std::string label) {
    std::unique_ptr<ModuleLibrary> library(new ModuleLibrary());
    library->path_ = std::move(label);
    library->getProperties_ = getProperties;
    library->make_ = make;
    return library;
}

ModuleLibrary::~ModuleLibrary() {
    if (handle_ != nullptr) closeLibrary(handle_);
}

int ModuleLibrary::getModuleProperties(int index, ModuleInfoRecord* info) const { return getProperties_(index, info); }

InstanceRecord* ModuleLibrary::makeModule(int index, int type, HostCallback callback, int hostData) const {
    return make_(index, type, callback, hostData);
}

std::string ModuleLibrary::movedFromPreferredBase() const {
#if defined(_WIN32)
    if (handle_ == nullptr) return "";
    // The base the file asks for, from the file: the loader may have
    // rewritten the mapped header's.
    std::FILE* file = _wfopen(widen(path_).c_str(), L"rb");
    if (file == nullptr) return "";
    unsigned char header[512] = {};
    const size_t got = std::fread(header, 1, sizeof header, file);
    std::fclose(file);
    uint32_t pe = 0;
    if (got >= 0x40) std::memcpy(&pe, header + 0x3C, sizeof pe);
    // PE32: the optional header's image base 0x34 bytes past the signature.
    if (pe == 0 || pe + 0x38 > got) return "";
    uint32_t preferred = 0;
    std::memcpy(&preferred, header + pe + 0x34, sizeof preferred);
    const uint32_t actual = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle_));
    if (preferred == actual) return "";
    return "loaded at " + hex(actual) + ", not at its preferred base " + hex(preferred);
#else
    return "";
#endif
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
    wchar_t path[MAX_PATH * 4] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, sizeof path / sizeof path[0]);
    const std::string full = narrow(std::wstring(path, length));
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
