// The files of one run, written under temporary names beside their final
// ones and renamed into place together at the end. Until commit() succeeds
// the files already in the directory are left exactly as they were; a set
// that is destroyed without commit() removes its temporaries and the
// directories it made.
//
// A set has a fixed list of members, and a commit replaces all of them: a
// member this run did not write is removed, so that the directory never
// holds files of two runs. The temporaries of a run that was killed
// (SIGKILL, a power cut) are removed by the next set opened in the same
// directory, once their process is gone.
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

// The files of a render's set, each named here only.
inline const std::string kRenderWav = "render.wav";
inline const std::string kStepsCsv = "steps.csv";
inline const std::string kTimelineSvg = "timeline.svg";
inline const std::string kStepsMid = "steps.mid";
inline const std::string kAuditionWav = "audition.wav";

// Every file a render may write, in the order it names them.
const std::vector<std::string>& renderFiles();

class OutputSet {
public:
    explicit OutputSet(std::string directory, std::vector<std::string> members = renderFiles());
    ~OutputSet();
    OutputSet(const OutputSet&) = delete;
    OutputSet& operator=(const OutputSet&) = delete;

    // DIR/name as the user will see it (DIR\name on Windows).
    std::string finalPath(const std::string& name) const;

    // Creates the directory (and its parents) the first time, removing what
    // killed runs left there, then the temporary file for `name`, one of
    // the members, open for binary writing (and reading back what was
    // written). The set owns the stream: it is closed by commit() or by the
    // destructor.
    std::FILE* open(const std::string& name);

    // Writes the whole text to `name` through open().
    void write(const std::string& name, const std::string& text);

    // Throws OutputError for `name`: errno at a failed write of its stream.
    [[noreturn]] void failWrite(const std::string& name, int code) const;

    // Closes every stream, moves every temporary to its final name and
    // removes the members that were not written. A final name held by a
    // directory, a file the user may not write, or any failed step, leaves
    // the old files as they were and throws. (A directory under the name of
    // a member that was not written is not a file of the set, and stays.)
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
    void removeLeftovers() noexcept;
    // DIR/.name.PID.kind: a hidden name of this process beside `name`'s
    // final one, for its temporary ("tmp") or the old file set aside ("old").
    // removeLeftovers() knows the same form.
    std::string besidePath(const std::string& name, const std::string& kind) const;

    std::string directory_;
    std::vector<std::string> members_;
    bool directoryMade_ = false;
    std::vector<std::string> madeDirectories_; // made by this set, parents first
    std::vector<File> files_;
    bool committed_ = false;
};

} // namespace modhost
