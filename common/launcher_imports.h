#pragma once
// The launcher check from the build itself: the text scan (launcher_scan) reads spellings, and a start
// spelled another way (a function pointer, a macro-built name, a raw system call, a symbol looked up at run
// time) passes it. Every way to start a program ends in an import of a C library function, so the objects
// the build compiles are read instead: each product object's undefined symbols are listed (nm) and the ones
// that start programs are allowed only in the launcher's own objects.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace common::launcher_imports {

// The names of the functions that start programs, or reach one that does: exec*, posix_spawn*, system,
// popen, fork, vfork, clone, wordexp, dlsym (a name looked up at run time may be any of them). A raw system
// call is the text scan's: libstdc++ itself imports `syscall` for its futex waits.
const std::vector<std::string>& start_symbols();

// The names of `names` each of `objects` imports (its undefined symbols, read with nm, a few runs of nm for
// all), sorted, in the objects' order; a name ending in '*' stands for every symbol it begins, and is reported
// as written. Throws std::runtime_error when nm cannot read an object.
std::vector<std::vector<std::string>> imports_among(const std::vector<std::filesystem::path>& objects,
                                                    const std::vector<std::string>& names);

// One object the build compiles and the sources it holds (a unity object holds several).
struct BuildObject {
    std::filesystem::path object;
    std::vector<std::string> sources;  // relative to the source tree
    std::string target;                // the target it is compiled for
};
// The C and C++ objects of the build in `build_dir` (read from its build.ninja), with their sources.
std::vector<BuildObject> build_objects(const std::filesystem::path& build_dir, const std::filesystem::path& root);

// One line per built object of a product target that imports a start symbol without being a launcher object
// (common/process.cpp, common/process_spawn.cpp alone): "object (target: sources): imports name, ...". The
// tray's two sources that look its desktop libraries up by fixed names, and common/curl_library.cpp, which
// looks libcurl up, may import dlsym while every name they look up is a literal naming no start.
std::vector<std::string> check_start_imports(const std::filesystem::path& build_dir, const std::filesystem::path& root);

// The environment and the threads, proven the same way (common/launcher_imports_env.cpp). A read of the
// environment imports getenv, secure_getenv or environ, and a thread start imports the C++ library's thread
// start, pthread_create (the network library's pools, std::async, a raw start), C11's or OpenMP's, whatever
// the spelling; the objects are those of the targets the build's export calls product, including generated
// sources and C files.
const std::vector<std::string>& environment_symbols();
const std::vector<std::string>& thread_start_symbols();

// What an object may import after all: `admit` removes from `found` the imports it admits, and may give a
// note for the report's line.
using Admit = std::function<void(const BuildObject&, std::vector<std::string>& found, std::string& note)>;
// One line per built product object that imports one of `symbols` while holding a source outside
// `allowed` (sources relative to the source tree), beyond what `admit` admits: "object (target: sources):
// imports name, ... (note)".
std::vector<std::string> check_imports_outside(const std::filesystem::path& build_dir,
                                               const std::vector<std::string>& symbols,
                                               const std::vector<std::string>& allowed, const Admit& admit = {});
// The registry (common/settings_registry.cpp) and the launcher's environment (common/process_env.cpp) alone
// read the environment (and a library function the product cannot give a name to read: CLI11's option
// variables, while no option names one); the thread start (common/thread.cpp, and Asio's compiled code in common/thread_asio.cpp)
// alone starts threads.
std::vector<std::string> check_environment_imports(const std::filesystem::path& build_dir);
std::vector<std::string> check_thread_imports(const std::filesystem::path& build_dir);

}  // namespace common::launcher_imports
