#include "output_set.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#include <windows.h>

#include "host/file_paths.h"
#else
#include <unistd.h>
#endif

namespace modhost {

namespace {

// A stream's buffer: large enough that a render at block size 1 does not
// reach the system for every frame.
constexpr size_t kStreamBuffer = 1 << 20;

std::string quoted(const std::string& path) { return "'" + path + "'"; }

#if defined(_WIN32)

// Paths are UTF-8 text (host/file_paths.h); the wide calls take them.
using host::widen;

std::string windowsReason(DWORD code) {
    char text[512];
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                   sizeof text, nullptr);
    std::string out(text, n);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    return out.empty() ? "error " + std::to_string(code) : out;
}

int processId() { return _getpid(); }
bool makeOneDirectory(const std::string& path) { return _wmkdir(widen(path).c_str()) == 0; }
bool removeDirectory(const std::string& path) { return _wrmdir(widen(path).c_str()) == 0; }
bool removeFile(const std::string& path) { return _wremove(widen(path).c_str()) == 0; }

// 0: no such entry, 1: a directory, 2: anything else.
int entryKind(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(widen(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 2;
}

// "" when the file may be written, else the reason.
std::string unwritable(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(widen(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) return errnoReason(EACCES);
    return "";
}

int createExclusive(const std::string& path) {
    return _wopen(widen(path).c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
}
std::FILE* streamOf(int fd) { return _fdopen(fd, "w+b"); }
void closeDescriptor(int fd) { _close(fd); }

// Moves `from` over `to`; "" or the system's reason.
std::string replaceFile(const std::string& from, const std::string& to) {
    if (MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_REPLACE_EXISTING)) return "";
    return windowsReason(GetLastError());
}

#else

int processId() { return static_cast<int>(getpid()); }
bool makeOneDirectory(const std::string& path) { return mkdir(path.c_str(), 0777) == 0; }
bool removeDirectory(const std::string& path) { return rmdir(path.c_str()) == 0; }
bool removeFile(const std::string& path) { return unlink(path.c_str()) == 0; }

int entryKind(const std::string& path) {
    struct stat s {};
    if (lstat(path.c_str(), &s) != 0) return 0;
    return S_ISDIR(s.st_mode) ? 1 : 2;
}

// "" when the file may be written (or is not a plain file), else the reason.
std::string unwritable(const std::string& path) {
    struct stat s {};
    if (lstat(path.c_str(), &s) != 0 || !S_ISREG(s.st_mode)) return "";
    return access(path.c_str(), W_OK) == 0 ? "" : errnoReason(errno);
}

// Never follows or reuses what is already there.
int createExclusive(const std::string& path) { return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666); }
std::FILE* streamOf(int fd) { return fdopen(fd, "w+b"); }
void closeDescriptor(int fd) { close(fd); }

std::string replaceFile(const std::string& from, const std::string& to) {
    if (std::rename(from.c_str(), to.c_str()) == 0) return "";
    return errnoReason(errno);
}

#endif

#if defined(_WIN32)
bool isSeparator(char c) { return c == '/' || c == '\\'; }
// A name in the directory is joined with the slash the directory is written
// with, so that a message shows one form: "out\render.wav", "C:\a\b\render.wav",
// but "C:/a/b/render.wav" for --out C:/a/b. Backslash, the system's own, unless
// the directory has forward slashes only.
char separatorFor(const std::string& directory) {
    return directory.find('/') != std::string::npos && directory.find('\\') == std::string::npos ? '/' : '\\';
}
#else
bool isSeparator(char c) { return c == '/'; }
char separatorFor(const std::string&) { return '/'; }
#endif

} // namespace

std::string errnoReason(int code) {
    const char* text = std::strerror(code);
    return text != nullptr && *text != '\0' ? text : "error " + std::to_string(code);
}

OutputSet::OutputSet(std::string directory) : directory_(std::move(directory)) {
    if (directory_.empty()) directory_ = ".";
}

OutputSet::~OutputSet() {
    if (!committed_) discard();
}

std::string OutputSet::finalPath(const std::string& name) const {
    return isSeparator(directory_.back()) ? directory_ + name : directory_ + separatorFor(directory_) + name;
}

std::string OutputSet::besidePath(const std::string& name, const std::string& kind) const {
    return finalPath("." + name + "." + std::to_string(processId()) + "." + kind);
}

void OutputSet::makeDirectory() {
    if (directoryMade_) return;
    // Every ancestor that is missing, outermost first.
    std::vector<std::string> missing;
    std::string path = directory_;
    while (!path.empty() && entryKind(path) == 0) {
        missing.push_back(path);
        size_t cut = path.size();
        while (cut > 0 && isSeparator(path[cut - 1])) --cut;
        while (cut > 0 && !isSeparator(path[cut - 1])) --cut;
        while (cut > 1 && isSeparator(path[cut - 1])) --cut;
        path.resize(cut);
    }
    // (modhost::quoted: a std::string argument would also find std::quoted.)
    if (!path.empty() && entryKind(path) != 1)
        throw OutputError("cannot create directory " + modhost::quoted(missing.empty() ? path : missing.back()) + ": " +
                          errnoReason(ENOTDIR));
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (!makeOneDirectory(*it))
            throw OutputError("cannot create directory " + modhost::quoted(*it) + ": " + errnoReason(errno));
        madeDirectories_.push_back(*it);
    }
    directoryMade_ = true;
}

std::FILE* OutputSet::open(const std::string& name) {
    makeDirectory();
    File file;
    file.name = name;
    file.temporary = besidePath(name, "tmp");
    const int fd = createExclusive(file.temporary);
    if (fd < 0) throw OutputError("cannot create " + quoted(finalPath(name)) + ": " + errnoReason(errno));
    file.stream = streamOf(fd);
    if (file.stream == nullptr) {
        const int code = errno;
        closeDescriptor(fd);
        removeFile(file.temporary);
        throw OutputError("cannot create " + quoted(finalPath(name)) + ": " + errnoReason(code));
    }
    std::setvbuf(file.stream, nullptr, _IOFBF, kStreamBuffer);
    files_.push_back(file);
    return file.stream;
}

void OutputSet::write(const std::string& name, const std::string& text) {
    std::FILE* stream = open(name);
    if (std::fwrite(text.data(), 1, text.size(), stream) != text.size()) failWrite(name, errno);
}

void OutputSet::failWrite(const std::string& name, int code) const {
    throw OutputError("cannot write " + quoted(finalPath(name)) + ": " + errnoReason(code));
}

void OutputSet::commit() {
    // Everything on disk first: a full disk shows at the last flush.
    for (File& f : files_) {
        std::FILE* stream = f.stream;
        f.stream = nullptr;
        errno = 0;
        const bool flushed = std::fflush(stream) == 0;
        const int code = errno;
        const bool closed = std::fclose(stream) == 0;
        if (!flushed || !closed) failWrite(f.name, flushed ? errno : code);
    }
    // A directory in the way, or a file the user may not write, is found
    // before anything moves: a rename would replace a read-only file.
    for (const File& f : files_) {
        const std::string target = finalPath(f.name);
        const int kind = entryKind(target);
        const std::string reason = kind == 1 ? errnoReason(EISDIR) : kind == 2 ? unwritable(target) : "";
        if (!reason.empty()) throw OutputError("cannot replace " + quoted(target) + ": " + reason);
    }
    // The old files step aside under names of their own, so that a move
    // that fails half-way can put everything back as it was.
    std::vector<std::string> asides(files_.size());
    auto putBack = [&](size_t movedIn) {
        for (size_t j = 0; j < movedIn; ++j) replaceFile(finalPath(files_[j].name), files_[j].temporary);
        for (size_t j = 0; j < files_.size(); ++j)
            if (!asides[j].empty()) replaceFile(asides[j], finalPath(files_[j].name));
    };
    for (size_t i = 0; i < files_.size(); ++i) {
        const std::string target = finalPath(files_[i].name);
        if (entryKind(target) == 0) continue;
        const std::string aside = besidePath(files_[i].name, "old");
        const std::string reason = replaceFile(target, aside);
        if (!reason.empty()) {
            putBack(0);
            throw OutputError("cannot replace " + quoted(target) + ": " + reason);
        }
        asides[i] = aside;
    }
    for (size_t i = 0; i < files_.size(); ++i) {
        const std::string target = finalPath(files_[i].name);
        const std::string reason = replaceFile(files_[i].temporary, target);
        if (!reason.empty()) {
            putBack(i);
            throw OutputError("cannot write " + quoted(target) + ": " + reason);
        }
    }
    for (const std::string& aside : asides)
        if (!aside.empty()) removeFile(aside);
    committed_ = true;
}

void OutputSet::discard() noexcept {
    if (committed_) return;
    for (File& f : files_) {
        if (f.stream != nullptr) std::fclose(f.stream);
        f.stream = nullptr;
        removeFile(f.temporary);
    }
    files_.clear();
    for (auto it = madeDirectories_.rbegin(); it != madeDirectories_.rend(); ++it) removeDirectory(*it);
    madeDirectories_.clear();
}

} // namespace modhost
