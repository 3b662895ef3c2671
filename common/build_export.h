#pragma once
// The build's own account of what it compiles, read from the build folder rather than guessed from CMake
// text: CMake's file API (the codemodel: targets, types, sources, dependencies), the compile database and the
// compiler's dependency lists (ninja's deps log, else the preprocessor's -M), which name every file a unit
// includes, whatever the include form or the language.

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace common::build_export {

struct Target {
    std::string name;
    std::string type;    // EXECUTABLE, STATIC_LIBRARY, SHARED_LIBRARY, MODULE_LIBRARY, OBJECT_LIBRARY, ...
    std::string folder;  // the folder of the CMakeLists.txt that declares it, relative to the source root
    std::vector<std::string> sources;  // the files it compiles (C, C++), relative to the source root
    std::vector<std::string> generated;  // the files it compiles that the build makes, relative to the build
    std::set<std::string> includes;  // the project files its units read (sources too), relative to the root
    std::vector<std::string> deps;  // the project targets it depends on directly (link and build order)
    bool program = false;  // a program the build ships, or a module one loads: its FOLDER is "programs"
    bool product = false;  // a shipped program or a target one reaches through the link graph
};

// One object the build compiles, from the compile database (read with the includes alone).
struct Unit {
    std::filesystem::path object;
    std::vector<std::string> sources;  // relative to the source root; a unity object holds several
    std::string target;                // the target it is compiled for
};

struct Export {
    std::filesystem::path source_root;
    std::filesystem::path build_dir;
    std::vector<Target> targets;
    std::vector<Unit> units;

    const Target* find(const std::string& name) const;
    // Every target `name` links or depends on, directly or through others (not itself).
    std::set<std::string> dependency_closure(const std::string& name) const;
    // The sources and included project files of every product target, sorted, relative to the source root.
    std::vector<std::string> product_files() const;
};

// Reads the export of a configured folder; throws std::runtime_error naming what is missing (a folder
// configured for the first time without the file API query has no reply until it is configured again).
// `with_includes` false reads the targets alone: a folder that is configured but not built.
Export read(const std::filesystem::path& build_dir, bool with_includes = true);

// Writes the file API query into a folder configured other than by the top CMakeLists.txt (which writes it).
void request_codemodel(const std::filesystem::path& build_dir);

}  // namespace common::build_export
