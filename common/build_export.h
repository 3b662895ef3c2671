#pragma once
// The build's own account of what it compiles, read from the build folder rather than guessed from CMake
// text: CMake's file API (the codemodel: every target, its type, its sources and the targets it depends on),
// the compile database (every compile command and the object it writes) and the compiler's dependency
// output (ninja's deps log, else the preprocessor's -M over the compile command), which lists every file a
// unit includes, whatever the include form or the language.
//
// A build folder gets the file API query when it is configured (the top CMakeLists.txt writes it);
// request_codemodel() writes it for a folder configured some other way (it applies at the next configure).

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace common::build_export {

struct Target {
    std::string name;
    std::string type;    // EXECUTABLE, STATIC_LIBRARY, SHARED_LIBRARY, MODULE_LIBRARY, OBJECT_LIBRARY, ...
    std::string folder;  // the folder of the CMakeLists.txt that declares it, relative to the source root
    std::vector<std::string> sources;  // the files it compiles (C, C++), relative to the source root
    std::vector<std::string> generated;  // the files it compiles that the build generates, relative to the build
    // Every project file its units include (headers of any include form, .cpp files a unity unit pulls in),
    // relative to the source root, from the compiler's own dependency lists.
    std::vector<std::string> includes;
    std::vector<std::string> deps;  // the project targets it depends on directly (link and build order)
    // A program the build ships (declared with velk_executable, or a module such a program loads): the
    // target's FOLDER property is "programs".
    bool program = false;
    // Product code: a shipped program or a target one reaches through the link graph.
    bool product = false;
};

struct Export {
    std::filesystem::path source_root;
    std::filesystem::path build_dir;
    std::vector<Target> targets;

    const Target* find(const std::string& name) const;
    // Every target `name` links or depends on, directly or through others (not itself).
    std::set<std::string> dependency_closure(const std::string& name) const;
    // The sources and included project files of every product target, sorted, relative to the source root.
    std::vector<std::string> product_files() const;
};

// Reads the export of a configured and built folder (configuring it once more when the file API reply is
// missing, as after the first configure of a folder). Throws std::runtime_error naming what is missing (no
// codemodel reply, no compile database, a unit whose dependencies neither the deps log nor the preprocessor
// gives).
// `with_includes` false reads the targets alone (no compile database or dependency lists: a folder that
// is configured but not built).
Export read(const std::filesystem::path& build_dir, bool with_includes = true);

void request_codemodel(const std::filesystem::path& build_dir);

}  // namespace common::build_export
