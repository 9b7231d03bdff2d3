// The files of one run, written under temporary names beside their final
// ones and renamed into place together at the end. Until commit() succeeds
// the files already in the directory are left exactly as they were; a set
// that is destroyed without commit() removes its temporaries and the
// directories it made.
//
// Every error is an OutputError that names the file and gives the system's
// reason: "cannot write 'out/render.wav': No space left on device".
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace modhost {

class OutputError : public std::runtime_error {
public:
    explicit OutputError(const std::string& message) : std::runtime_error(message) {}
};

// The system's text for an error number of the C library (errno).
std::string errnoReason(int code);

class OutputSet {
public:
    explicit OutputSet(std::string directory);
    ~OutputSet();
    OutputSet(const OutputSet&) = delete;
    OutputSet& operator=(const OutputSet&) = delete;

    // DIR/name as the user will see it (DIR\name on Windows).
    std::string finalPath(const std::string& name) const;

    // Creates the directory (and its parents) the first time, then the
    // temporary file for `name`, open for binary writing (and reading back
    // what was written). The set owns the
    // stream: it is closed by commit() or by the destructor.
    std::FILE* open(const std::string& name);

    // Writes the whole text to `name` through open().
    void write(const std::string& name, const std::string& text);

    // Throws OutputError for `name`: errno at a failed write of its stream.
    [[noreturn]] void failWrite(const std::string& name, int code) const;

    // Closes every stream and moves every temporary to its final name. A
    // final name held by a directory, or any failed step, leaves the old
    // files as they were and throws.
    void commit();

    // Removes every temporary and the directories the set made; the
    // destructor does the same for a set that was not committed.
    void discard() noexcept;

private:
    struct File {
        std::string name;
        std::string temporary;
        std::FILE* stream = nullptr;
    };

    void makeDirectory();
    // DIR/.name.PID.kind: a hidden name of this process beside `name`'s
    // final one, for its temporary ("tmp") or the old file set aside ("old").
    std::string besidePath(const std::string& name, const std::string& kind) const;

    std::string directory_;
    bool directoryMade_ = false;
    std::vector<std::string> madeDirectories_; // made by this set, parents first
    std::vector<File> files_;
    bool committed_ = false;
};

} // namespace modhost
