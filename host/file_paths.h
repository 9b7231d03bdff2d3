// Paths as this host holds them: UTF-8 text, on every system. Linux takes
// such bytes as they are. Windows names files in UTF-16, and its narrow
// calls (fopen, LoadLibraryA, a std::filesystem::path made from a string)
// read the bytes in the ANSI code page instead, where a name outside that
// page is lost; every file is therefore reached through these, which take
// the wide calls there.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace host {

// The path of UTF-8 text, for std::filesystem and the file streams.
std::filesystem::path pathFromUtf8(const std::string& utf8);

// A path's text in UTF-8.
std::string utf8Path(const std::filesystem::path& path);

// std::fopen of a UTF-8 path (_wfopen on Windows); null with errno set.
std::FILE* openFile(const std::string& utf8, const char* mode);

// The program's arguments in UTF-8. On Windows they are read again from the
// wide command line (the narrow argv holds them in the ANSI code page);
// elsewhere they are argv itself.
std::vector<std::string> utf8Arguments(int argc, char** argv);

#if defined(_WIN32)
// UTF-8 to UTF-16 and back; an invalid sequence becomes U+FFFD.
std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& wide);
#endif

} // namespace host
