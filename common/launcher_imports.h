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

// The functions of the libraries the product links (GLib and GIO, GTK, libarchive) that start a program
// themselves: their spawns, subprocesses and launches, and libarchive's filter programs.
const std::vector<std::string>& library_start_symbols();

// "common::process_detail::spawn" when `symbol` (as nm prints it) names the launcher's internal start, else "".
std::string launcher_internal_name(const std::string& symbol);

// The start symbols `object` imports (its undefined symbols, read with nm; a library's starts and the
// launcher's internal start, by the name above, among them), sorted; throws
// std::runtime_error when nm cannot read it.
std::vector<std::string> start_imports_of(const std::filesystem::path& object);
// The same for each of `objects`, in their order, read by a few runs of nm instead of one an object.
std::vector<std::vector<std::string>> start_imports_of(const std::vector<std::filesystem::path>& objects);

// The same for any list of imported names (a name ending in '*' stands for every symbol it begins, and is
// reported as written).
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

// One line per product object (an object holding a source the product builds, the build export's product files)
// that imports a start symbol without being a launcher object (common/process.cpp, common/process_spawn.cpp
// alone): "object (sources): imports name, ...". The tray's two sources that look its desktop libraries up
// by fixed names, and common/curl_library.cpp, which looks libcurl up, may import dlsym while every name they
// look up is a literal naming no start (every mention of dlsym in them is such a call). The launcher's
// user-mode network (common/process_net.cpp, compiled alone) may import the launcher's internal spawn. An
// object the build lists but has not made is a problem too: nothing shows what it imports.
std::vector<std::string> check_start_imports(const std::filesystem::path& build_dir, const std::filesystem::path& root);

// The environment and the threads, proven the same way (common/launcher_imports_env.cpp). A read of the
// environment imports getenv, secure_getenv or environ, and a thread start imports the C++ library's thread
// start, pthread_create (the network library's pools, std::async, a raw start), C11's or OpenMP's, whatever
// the spelling; the objects are those of the targets the build's export calls product, including generated
// sources and C files.
const std::vector<std::string>& environment_symbols();
const std::vector<std::string>& thread_start_symbols();

// What an object may import after all: `admit` removes from `found` the imports it admits (or renames
// them), and may give a note for the report's line.
using Admit = std::function<void(const BuildObject&, std::vector<std::string>& found, std::string& note)>;
// One line per object of a product target (the build export's) that holds a source outside `allowed`
// (sources relative to the source tree) and imports one of `symbols` beyond what `admit` admits: "object
// (target: sources): imports name, ... (note)". An object the build lists but has not made is skipped, or,
// with `unbuilt_fails`, a line of its own: it proves nothing.
std::vector<std::string> check_imports_outside(const std::filesystem::path& build_dir,
                                               const std::vector<std::string>& symbols,
                                               const std::vector<std::string>& allowed, const Admit& admit = {},
                                               bool unbuilt_fails = false);
// The registry (common/settings_registry.cpp) and the launcher's environment (common/process_env.cpp) alone
// read the environment (and a library function the product cannot give a name to read: CLI11's option
// variables, while no option names one); the thread start (common/thread.cpp, and Asio's compiled code in common/thread_asio.cpp)
// alone starts threads.
std::vector<std::string> check_environment_imports(const std::filesystem::path& build_dir);
std::vector<std::string> check_thread_imports(const std::filesystem::path& build_dir);

}  // namespace common::launcher_imports
