#pragma once
// The build's own lists, as the page checks read them: every library and program the CMakeLists.txt and
// *.cmake files declare, with its sources, its project dependencies and whether it is product code. The page
// checks (docs/settings.md, the module maps) compare the pages with these lists, never with a list of their own.

#include <filesystem>
#include <string>
#include <vector>

namespace common::settings_doc {

struct BuildTarget {
    std::string command;  // velk_library, velk_executable, velk_tests, add_library, ...
    std::string name;
    std::string folder;   // the build file's folder, relative to the root ("" for the root)
    std::vector<std::string> sources;  // relative paths as the build lists them
    std::vector<std::string> deps;     // DEPS and target_link_libraries entries, as written
    // Product code: declared outside tests/ and bench/, not through the test or benchmark helpers, and not in
    // an if() block that only test, benchmark or fuzz builds enter. The target's name does not matter.
    bool product = true;
    bool library() const { return command == "velk_library" || command == "add_library"; }
};

std::vector<BuildTarget> build_targets(const std::filesystem::path& root);

std::string read_text_file(const std::filesystem::path& p);

// The product sources (relative paths, sorted): what the build lists for its product libraries and programs,
// with the project headers they include. (The settings scan reads the build's own export instead,
// common/build_export.h; the launcher and module-map checks still read these lists.)
std::vector<std::string> product_sources(const std::filesystem::path& root);

}  // namespace common::settings_doc
