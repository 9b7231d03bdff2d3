#include "render/files/output_set.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#include <windows.h>

#include "host/file_paths.h"
#else
#include <csignal>
#include <dirent.h>
#include <sys/file.h>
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

// The names in `directory` that start with a dot and are plain ASCII, as
// every hidden name of a set is.
std::vector<std::string> hiddenEntries(const std::string& directory) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found;
    const char last = directory.back();
    const HANDLE search =
        FindFirstFileW(widen(directory + (last == '\\' || last == '/' ? ".*" : "\\.*")).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        std::string name;
        for (const wchar_t* c = found.cFileName; *c != L'\0' && *c < 0x80; ++c) name += static_cast<char>(*c);
        if (name.size() == wcslen(found.cFileName)) names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

// Whether no process `pid` runs. A process that cannot be asked (another
// user's) runs.
bool processGone(int pid) {
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;
    const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

// A temporary a running process writes cannot be removed: the C library
// opens it without delete sharing, which is the lock.
void holdWhileOpen(int) {}
bool heldOpen(const std::string&) { return false; }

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
int createExclusive(const std::string& path) {
    return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
}
std::FILE* streamOf(int fd) { return fdopen(fd, "w+b"); }
void closeDescriptor(int fd) { close(fd); }

std::string replaceFile(const std::string& from, const std::string& to) {
    if (std::rename(from.c_str(), to.c_str()) == 0) return "";
    return errnoReason(errno);
}

std::vector<std::string> hiddenEntries(const std::string& directory) {
    std::vector<std::string> names;
    DIR* listing = opendir(directory.c_str());
    if (listing == nullptr) return names;
    while (const dirent* entry = readdir(listing))
        if (entry->d_name[0] == '.') names.push_back(entry->d_name);
    closedir(listing);
    return names;
}

// Whether no process `pid` runs here. One of another user's runs (EPERM).
bool processGone(int pid) { return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

// A temporary is locked for as long as the process writing it lives; the
// system drops the lock however the process ends. That also covers a
// process the PID cannot name, in another PID namespace writing to the
// same directory.
void holdWhileOpen(int fd) { flock(fd, LOCK_EX | LOCK_NB); }

// Whether a process holds the lock of `path`; one that cannot be opened
// to find out counts as held.
bool heldOpen(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return true;
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
    close(fd);
    return held;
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

// Of a hidden name ".MEMBER.PID.tmp" or ".MEMBER.PID.old" beside `member`:
// the PID and the kind; 0 for any other name.
int leftoverOf(const std::string& entry, const std::string& member, std::string& kind) {
    const std::string prefix = "." + member + ".";
    if (entry.size() < prefix.size() + 5 || entry.compare(0, prefix.size(), prefix) != 0) return 0;
    kind = entry.substr(entry.size() - 3);
    if (entry[entry.size() - 4] != '.' || (kind != "tmp" && kind != "old")) return 0;
    const std::string digits = entry.substr(prefix.size(), entry.size() - 4 - prefix.size());
    if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos) return 0;
    const long long pid = std::stoll(digits);
    return pid > 0 && pid <= INT_MAX ? static_cast<int>(pid) : 0;
}

} // namespace

const std::vector<std::string>& renderFiles() {
    static const std::vector<std::string> names = {"render.wav", "steps.csv", "timeline.svg", "steps.mid",
                                                   "audition.wav"};
    return names;
}

std::string errnoReason(int code) {
    const char* text = std::strerror(code);
    return text != nullptr && *text != '\0' ? text : "error " + std::to_string(code);
}

OutputSet::OutputSet(std::string directory, std::vector<std::string> members)
    : directory_(std::move(directory)), members_(std::move(members)) {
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
        if (makeOneDirectory(*it)) {
            madeDirectories_.push_back(*it);
            continue;
        }
        // Another run made it in the meantime: it is there to use, and
        // that run's to remove.
        const int code = errno;
        if (code == EEXIST && entryKind(*it) == 1) continue;
        throw OutputError("cannot create directory " + modhost::quoted(*it) + ": " + errnoReason(code));
    }
    directoryMade_ = true;
    if (missing.empty()) removeLeftovers();
}

// What a run that was killed left beside the members: its temporaries go,
// and an old file it had set aside comes back where its name is free (the
// run died before its new file took the name), else goes too. Only a run
// whose process is gone and whose lock is free counts as killed; a reused
// PID keeps its files until that process ends too. A PID of this process is
// a run before it that had the same PID, as this set has made nothing yet.
void OutputSet::removeLeftovers() noexcept {
    for (const std::string& entry : hiddenEntries(directory_))
        for (const std::string& member : members_) {
            std::string kind;
            const int pid = leftoverOf(entry, member, kind);
            if (pid == 0) continue;
            const std::string path = finalPath(entry);
            if ((pid != processId() && !processGone(pid)) || heldOpen(path)) break;
            if (kind == "old" && entryKind(finalPath(member)) == 0) replaceFile(path, finalPath(member));
            else removeFile(path);
            break;
        }
}

std::FILE* OutputSet::open(const std::string& name) {
    if (std::find(members_.begin(), members_.end(), name) == members_.end())
        throw std::logic_error("'" + name + "' is not a file of the set");
    makeDirectory();
    File file;
    file.name = name;
    file.temporary = besidePath(name, "tmp");
    const int fd = createExclusive(file.temporary);
    if (fd < 0) throw OutputError("cannot create " + quoted(finalPath(name)) + ": " + errnoReason(errno));
    holdWhileOpen(fd);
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
    // Each member and its temporary, empty for one this run did not write.
    std::vector<std::string> temporaries(members_.size());
    for (const File& f : files_)
        temporaries[std::find(members_.begin(), members_.end(), f.name) - members_.begin()] = f.temporary;
    const auto cannot = [&](size_t i) { return temporaries[i].empty() ? "cannot remove " : "cannot replace "; };
    // A directory in the way, or a file the user may not write, is found
    // before anything moves: a rename would replace a read-only file.
    for (size_t i = 0; i < members_.size(); ++i) {
        const std::string target = finalPath(members_[i]);
        const bool written = !temporaries[i].empty();
        const int kind = entryKind(target);
        const std::string reason = kind == 1   ? (written ? errnoReason(EISDIR) : "")
                                   : kind == 2 ? unwritable(target)
                                               : "";
        if (!reason.empty()) throw OutputError(cannot(i) + quoted(target) + ": " + reason);
    }
    // The old files step aside under names of their own, so that a move
    // that fails half-way can put everything back as it was.
    std::vector<std::string> asides(members_.size());
    auto putBack = [&](size_t movedIn) {
        for (size_t j = 0; j < movedIn; ++j)
            if (!temporaries[j].empty()) replaceFile(finalPath(members_[j]), temporaries[j]);
        for (size_t j = 0; j < members_.size(); ++j)
            if (!asides[j].empty()) replaceFile(asides[j], finalPath(members_[j]));
    };
    for (size_t i = 0; i < members_.size(); ++i) {
        const std::string target = finalPath(members_[i]);
        if (entryKind(target) != 2) continue; // nothing there, or a directory of the user's
        const std::string aside = besidePath(members_[i], "old");
        const std::string reason = replaceFile(target, aside);
        if (!reason.empty()) {
            putBack(0);
            throw OutputError(cannot(i) + quoted(target) + ": " + reason);
        }
        asides[i] = aside;
    }
    for (size_t i = 0; i < members_.size(); ++i) {
        if (temporaries[i].empty()) continue;
        const std::string target = finalPath(members_[i]);
        const std::string reason = replaceFile(temporaries[i], target);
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
