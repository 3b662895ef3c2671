/*
 * Works out the folders that file paths start from, in two layers. The default_* functions compute
 * a value from the executable's location, the password database or another root, while the
 * accessors take the value in force from setting() and append fixed subfolders. Several defaults
 * call an accessor, so an override of VELK_ROOT also moves the default VELK_HOME.
 * default_velk_root() itself looks at the file system alone, so the other paths can build on it
 * without a circle.
 */
#include "common/settings.h"
#include "common/shipped_data.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace common {
namespace fs = std::filesystem;

namespace {

fs::path executable_dir() {
    std::error_code ec;
    // The link names the running binary; if it cannot be read, ec is set instead of an exception
    // and the working folder stands in.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : exe.parent_path();
}

// The repository root: the nearest folder above the executable holding both CMakeLists.txt and common/.
std::optional<fs::path> repository_root() {
    std::error_code ec;
    for (fs::path p = executable_dir(); !p.empty(); p = p.parent_path()) {
        if (fs::exists(p / "CMakeLists.txt", ec) && fs::is_directory(p / "common", ec)) return p;
        // The parent of the root folder is the root itself, so the path never becomes empty and
        // the walk has to stop here.
        if (p == p.root_path()) break;
    }
    return std::nullopt;
}

// The sources of a build tree the executable lies in (a build folder outside the repository): the nearest
// CMakeCache.txt above the executable names them.
std::optional<fs::path> build_tree_sources() {
    std::error_code ec;
    for (fs::path p = executable_dir(); !p.empty(); p = p.parent_path()) {
        if (fs::exists(p / "CMakeCache.txt", ec)) {
            std::ifstream in(p / "CMakeCache.txt");
            std::string line;
            const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
            while (std::getline(in, line)) {
                if (line.rfind(key, 0) != 0) continue;
                fs::path src = line.substr(key.size());
                if (fs::exists(src / "CMakeLists.txt", ec) && fs::is_directory(src / "common", ec)) return src;
            }
            // The nearest cache decides: when the sources it names do not qualify, the walk ends
            // rather than trying a cache further up.
            return std::nullopt;
        }
        if (p == p.root_path()) break;
    }
    return std::nullopt;
}

}  // namespace

std::string default_velk_root() {
    // The program's own location, never the working folder: a restart from another folder must find the
    // same chain store.
    static const fs::path root = [] {
        // The order is the precedence, and the static keeps the answer for the life of the
        // process.
        if (auto repo = repository_root()) return *repo;
        if (auto src = build_tree_sources()) return *src;
        return executable_dir();
    }();
    return root.string();
}

std::string default_velk_home() { return (velk_root() / "velk").string(); }

std::string default_home() {
    // The record lives in storage that a later getpwuid call may overwrite, so the folder is
    // copied into the result at once.
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return fs::current_path().string();
}

std::string default_tray_module() { return (executable_dir() / "velk_tray.so").string(); }

std::string default_yarlo_data_dir() { return velk_root().string(); }

std::string default_yarlo_data_home() { return (home_dir() / "yarlo-data").string(); }

std::string default_postmortem_storage() { return (velk_root() / "data" / "postmortems.jsonl").string(); }

fs::path velk_root() { return fs::path(setting("VELK_ROOT")); }

fs::path velk_home() { return fs::path(setting("VELK_HOME")); }

fs::path node_data_dir() {
    fs::path d = velk_home() / "data";
    std::error_code ec;
    fs::create_directories(d, ec);
    return d;
}

fs::path home_dir() { return fs::path(setting("HOME")); }

fs::path user_config_dir() {
    if (const std::string v = setting("APPDATA"); !v.empty()) return fs::path(v) / "VELK";
    return home_dir() / ".velk";
}

fs::path brain_data_dir() { return velk_root() / "data"; }

std::optional<fs::path> shipped_data_file(std::string_view name) {
    // Places are listed by precedence: the first one holding a regular file of that name wins.
    std::vector<fs::path> places = {brain_data_dir(), executable_dir() / "data", executable_dir()};
    if (auto repo = repository_root()) places.push_back(*repo / "data");
    if (auto src = build_tree_sources()) places.push_back(*src / "data");
    std::error_code ec;
    for (const fs::path& dir : places)
        if (fs::is_regular_file(dir / name, ec)) return dir / name;
    return std::nullopt;
}

fs::path pipeline_data_dir() { return velk_root() / "pipeline" / "data"; }

}  // namespace common
