/*
 * Locates the folder of example patches relative to the program and lists the JSON files in it.
 * Paths go in and out as UTF-8 strings and are fs::path in between. File system errors are taken
 * as error codes, so a missing folder gives an empty result instead of an exception.
 */
#include "tools/example_patches.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "host/file_paths.h"

namespace modhost {

namespace fs = std::filesystem;

std::vector<std::string> exampleDirectoriesTried(const std::string& programDirectory) {
    // Paths in UTF-8 both ways: on Windows a narrow path is read in the ANSI
    // code page, where a folder such as C:\Users\J\u00fcrgen is lost.
    const fs::path program = host::pathFromUtf8(programDirectory);
    return {host::utf8Path(program / "docs" / "patches"), host::utf8Path(program / ".." / ".." / "docs" / "patches")};
}

std::string examplesDirectory(const std::string& programDirectory) {
    for (const std::string& dir : exampleDirectoriesTried(programDirectory)) {
        std::error_code error;
        if (fs::is_directory(host::pathFromUtf8(dir), error)) return dir;
    }
    return "";
}

std::vector<ExamplePatch> examplePatches(const std::string& directory) {
    std::vector<ExamplePatch> found;
    std::error_code error;
    // A failed open or increment ends the loop, keeping what was found so far.
    for (fs::directory_iterator it(host::pathFromUtf8(directory), error), end; !error && it != end;
         it.increment(error)) {
        const fs::path& path = it->path();
        // The match is case-sensitive: "a.JSON" is skipped, as is a directory named "a.json".
        if (path.extension() != ".json" || !it->is_regular_file(error)) continue;
        ExamplePatch example;
        example.name = host::utf8Path(path.stem());
        example.path = host::utf8Path(path);
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        // With exceptions off, malformed text gives a discarded value, which is no object, so the
        // file is still listed, untitled.
        const nlohmann::json doc = nlohmann::json::parse(text.str(), nullptr, false);
        if (doc.is_object() && doc.contains("name") && doc["name"].is_string()) example.title = doc["name"];
        found.push_back(example);
    }
    // Directory iteration has no specified order.
    std::sort(found.begin(), found.end(), [](const ExamplePatch& a, const ExamplePatch& b) { return a.name < b.name; });
    return found;
}

} // namespace modhost
