// The error types of the headless host: a message for the user, naming what
// was wrong and with what.
#pragma once

#include <stdexcept>
#include <string>

namespace host {

class HostError : public std::runtime_error {
public:
    explicit HostError(const std::string& message) : std::runtime_error(message) {}
};

// What a file named as a module library is, as far as that decides whether
// this host can load it.
enum class ModuleFile {
    Library, // a library of this system and word size, as far as its first bytes show
    Missing, // nothing at the path
    Directory,
    Empty,
    Text,
    OtherFormat,  // no library of this system: another system's, or no program at all
    OtherMachine, // a library of this system for another word size or processor
    Program,      // a program of this system (an executable), not a library
};

// A module library that did not load, or loaded without both exports. A file
// that looks like a library is one the system refused (a library it needs is
// missing, its load entry failed) or one without an export.
class LoadError : public HostError {
public:
    LoadError(std::string path, ModuleFile file, const std::string& message)
        : HostError(message), path_(std::move(path)), file_(file) {}

    const std::string& path() const { return path_; }
    ModuleFile file() const { return file_; }

private:
    std::string path_;
    ModuleFile file_;
};

} // namespace host
