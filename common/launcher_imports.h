#pragma once
// Where programs start, the environment is read and threads start, proven from the build itself: each spelled
// any way (a function pointer, a macro-built name, a symbol looked up at run time) ends in an import of a
// library function, so each product object's undefined symbols are listed (nm), and each kind is allowed only
// in its own objects.

#include <filesystem>
#include <string>
#include <vector>

namespace common::launcher_imports {

// The names of the functions that start programs, or reach one that does: exec*, posix_spawn*, system,
// popen, fork, vfork, clone, wordexp, dlsym (a name looked up at run time may be any of them); those of the
// libraries the product links (GLib and GIO, GTK, libarchive) that start a program themselves; and the
// launcher's internal spawn, by its mangled name's prefix.
const std::vector<std::string>& start_symbols();
// A read of the environment imports getenv, secure_getenv or environ, a thread start one of the thread
// libraries' starts.
const std::vector<std::string>& environment_symbols();
const std::vector<std::string>& thread_start_symbols();

// The names among `names` each of `objects` imports (its undefined symbols, read with nm), sorted, in the
// objects' order; a name ending in '*' stands for every symbol it begins, and is reported as written.
// Throws std::runtime_error when nm cannot read an object.
std::vector<std::vector<std::string>> imports_among(const std::vector<std::filesystem::path>& objects,
                                                    const std::vector<std::string>& names);

// One line per product object (of a product target in the build export) that imports a start outside the
// launcher's own objects (common/process.cpp, common/process_spawn.cpp, each alone): "object (target:
// sources): imports name, ...". The sources that look a library up by fixed names (the tray's desktop
// libraries, libcurl) may import dlsym while every lookup is a literal naming no start; the launcher's
// user-mode network (common/process_net.cpp, alone) may import its internal spawn. An object the build lists
// but has not made is a problem too: it proves nothing.
std::vector<std::string> check_start_imports(const std::filesystem::path& build_dir, const std::filesystem::path& root);

// The same for the environment and the threads (an unbuilt object is skipped): the registry
// (common/settings_registry.cpp) and the launcher's environment (common/process_env.cpp) alone read the
// environment (and CLI11's option variables, while no option names one); the thread start (common/thread.cpp,
// and Asio's compiled code in common/thread_asio.cpp) alone starts threads.
std::vector<std::string> check_environment_imports(const std::filesystem::path& build_dir);
std::vector<std::string> check_thread_imports(const std::filesystem::path& build_dir);

}  // namespace common::launcher_imports
