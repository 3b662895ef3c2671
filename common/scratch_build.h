#pragma once
// Test-only helper: a scratch tree configured as a real CMake project, so that a check reads the build's own
// export of it (common/build_export.h) as it reads this build's. Its folders declare targets with stand-ins
// for the project helpers (`velk_library(name SOURCES ... DEPS ...)`, `velk_tests(...)`); the top
// CMakeLists.txt adds every folder with a build file, and a shipped program linking every library.

#include <algorithm>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/build_export.h"
#include "common/process.h"
#include "common/test_support.h"

namespace common::testing {

// `cmake` with `args` (a configure, or `--build <dir>`) and `env` added to its environment.
inline ProcessResult run_cmake(std::vector<std::string> args,
                               const std::map<std::string, std::string>& env = {}) {
    args.insert(args.begin(), "cmake");
    ProcessOptions o;
    o.timeout_s = 600;
    o.extra_env = env;
    return run(Sandbox::own, args, o);
}

// A checker's problem lines, one an indented line, for a failure's message.
inline std::string joined_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += "\n  " + l;
    return out;
}

// Writes the top CMakeLists.txt of `tree`, configures it in `<tree>/build` and reads the export. Throws with
// CMake's own output when the configure fails.
inline build_export::Export configured_export(ScratchTree& tree) {
    namespace fs = std::filesystem;
    std::vector<std::string> folders;
    for (const auto& e : fs::recursive_directory_iterator(tree.path())) {
        if (e.path().filename() != "CMakeLists.txt" || e.path().parent_path() == tree.path()) continue;
        const std::string rel = e.path().parent_path().lexically_relative(tree.path()).generic_string();
        if (!rel.starts_with("build")) folders.push_back(rel);
    }
    std::sort(folders.begin(), folders.end());
    std::string top = R"(cmake_minimum_required(VERSION 3.25)
project(scratch C CXX)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
include_directories(${CMAKE_SOURCE_DIR})
function(velk_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_link_libraries(${name} PUBLIC ${A_DEPS})
  set_property(GLOBAL APPEND PROPERTY SCRATCH_LIBRARIES ${name})
endfunction()
function(velk_tests name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE gtest ${A_DEPS})
endfunction()
)";
    for (const auto& f : folders) top += "add_subdirectory(" + f + ")\n";
    // A shipped program that links every library, so that each is product code, as the node's are.
    top += R"(get_property(libraries GLOBAL PROPERTY SCRATCH_LIBRARIES)
file(WRITE ${CMAKE_BINARY_DIR}/program.cpp "int main() { return 0; }\n")
add_executable(scratch_program ${CMAKE_BINARY_DIR}/program.cpp)
target_link_libraries(scratch_program PRIVATE ${libraries})
set_property(TARGET scratch_program PROPERTY FOLDER programs)
)";
    tree.write("CMakeLists.txt", top);
    const fs::path build = tree.path() / "build";
    fs::remove_all(build);
    build_export::request_codemodel(build);
    const auto conf = run_cmake({"-S", tree.path().string(), "-B", build.string(), "-G", "Ninja"});
    if (!conf.ok()) throw std::runtime_error("configuring the scratch tree failed:\n" + conf.out + conf.err);
    return build_export::read(build);
}

// This build's own folder, the one the tests were configured in.
inline std::filesystem::path this_build_dir() { return VELK_TEST_BINARY_DIR; }

}  // namespace common::testing
