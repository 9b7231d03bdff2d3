/*
 * Turns UTF-8 text into whatever form the system's file calls take, in two builds chosen by
 * _WIN32. On Windows each function rests on widen or narrow: paths and open modes go out through
 * widen, while path text and arguments come back through narrow. Elsewhere the bytes pass through
 * unchanged.
 */
#include "host/file_paths.h"

#if defined(_WIN32)
#include <windows.h>

#include <shellapi.h>
#endif

namespace host {

#if defined(_WIN32)

std::wstring widen(const std::string& utf8) {
    // MultiByteToWideChar fails on an input length of 0, so empty text is answered first; narrow
    // does the same.
    if (utf8.empty()) return std::wstring();
    // The first call, given no output buffer, only measures; the second fills a string of that
    // size. Passing the length keeps the terminator out: "é", two bytes, gives n = 1.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string narrow(const std::wstring& wide) {
    if (wide.empty()) return std::string();
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::filesystem::path pathFromUtf8(const std::string& utf8) { return std::filesystem::path(widen(utf8)); }

std::string utf8Path(const std::filesystem::path& path) { return narrow(path.wstring()); }

std::FILE* openFile(const std::string& utf8, const char* mode) {
    return _wfopen(widen(utf8).c_str(), widen(mode).c_str());
}

std::vector<std::string> utf8Arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> out;
    if (wide == nullptr || count != argc) {
        // Not the command line this program was started with (or none can
        // be read): the narrow arguments are all there is.
        if (wide != nullptr) LocalFree(wide);
        return std::vector<std::string>(argv, argv + argc);
    }
    for (int i = 0; i < count; ++i) out.push_back(narrow(wide[i]));
    // The pointers and strings share one block, so a single call frees both.
    LocalFree(wide);
    return out;
}

#else

std::filesystem::path pathFromUtf8(const std::string& utf8) { return std::filesystem::path(utf8); }

std::string utf8Path(const std::filesystem::path& path) { return path.string(); }

std::FILE* openFile(const std::string& utf8, const char* mode) { return std::fopen(utf8.c_str(), mode); }

std::vector<std::string> utf8Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

#endif

} // namespace host
