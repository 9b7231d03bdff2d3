// The example patches that come with modhost: docs/patches/*.json, found
// from where the program is. The packages put docs/ beside modhost; in a
// build tree (build/PRESET/modhost) they are the source tree's, two
// directories up.
#pragma once

#include <string>
#include <vector>

namespace modhost {

struct ExamplePatch {
    std::string name;  // the file name without ".json": "wav-clock"
    std::string title; // the patch's "name", else ""
    std::string path;
};

// The first of PROGRAM_DIR/docs/patches and PROGRAM_DIR/../../docs/patches
// that is a directory; "" when neither is.
std::string examplesDirectory(const std::string& programDirectory);

// The directories examplesDirectory() looks in, in its order.
std::vector<std::string> exampleDirectoriesTried(const std::string& programDirectory);

// Every *.json in `directory`, by name. A file that is not a JSON object
// with a text "name" has no title.
std::vector<ExamplePatch> examplePatches(const std::string& directory);

} // namespace modhost
