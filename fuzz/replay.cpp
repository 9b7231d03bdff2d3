// Replays sessions (fuzzer inputs, corpus entries, kept findings) and prints
// each as the host calls it makes, so that a finding reads without a
// debugger.
//
//   pelorin_replay [--requests] [--module PATH] FILE...
//       runs each file; --requests also prints every request the module made
//   pelorin_replay --write-seeds DIR
//       writes the seed sessions into DIR
//
// Without --module the module linked into this program is used. Exits 1
// when a check fails in any file.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "frame/records.h"
#include "host/host_error.h"
#include "host/loader.h"
#include "seeds.h"
#include "session.h"

extern "C" int SE_CALL getModuleProperties(int index, ModuleInfoRecord* info);
extern "C" InstanceRecord* SE_CALL makeModule(int index, int type, HostCallback callback, int hostData);

namespace {

int writeSeeds(const std::string& dir) {
    for (const auto& seed : session::seedSessions()) {
        const std::string path = dir + "/" + seed.name;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(seed.bytes.data()), static_cast<std::streamsize>(seed.bytes.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 2;
        }
        std::printf("%s (%zu bytes)\n", path.c_str(), seed.bytes.size());
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Line by line, so that the calls before a sanitizer's abort are shown.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<std::string> files;
    std::string modulePath;
    session::Options options;
    options.log = [](const std::string& line) { std::printf("%s\n", line.c_str()); };
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--requests") options.logRequests = true;
        else if (arg == "--module" && i + 1 < argc) modulePath = argv[++i];
        else if (arg == "--write-seeds" && i + 1 < argc) return writeSeeds(argv[++i]);
        else if (arg == "--help" || arg == "-h") {
            std::printf("usage: %s [--requests] [--module PATH] FILE...\n"
                        "       %s --write-seeds DIR\n",
                        argv[0], argv[0]);
            return 0;
        } else files.push_back(arg);
    }
    std::unique_ptr<host::ModuleLibrary> library;
    try {
        library = modulePath.empty() ? host::ModuleLibrary::fromFunctions(&getModuleProperties, &makeModule)
                                     : host::ModuleLibrary::load(modulePath);
    } catch (const host::HostError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    int failed = 0;
    for (const std::string& file : files) {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", file.c_str());
            return 2;
        }
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::printf("== %s (%zu bytes)\n", file.c_str(), bytes.size());
        const session::Result result = session::run(*library, bytes.data(), bytes.size(), options);
        std::printf("== %llu calls, %llu process calls, %llu reports: %s\n",
                    static_cast<unsigned long long>(result.calls), static_cast<unsigned long long>(result.processCalls),
                    static_cast<unsigned long long>(result.stepReports),
                    result.ok() ? "every check held" : ("FAILED: " + result.finding).c_str());
        failed += result.ok() ? 0 : 1;
    }
    return failed == 0 ? 0 : 1;
}
