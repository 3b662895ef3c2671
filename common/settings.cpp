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

std::optional<std::string> env(std::string_view name) {
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

std::string env_or(std::string_view name, std::string_view fallback) {
    auto v = env(name);
    return v ? *v : std::string(fallback);
}

int64_t env_int(std::string_view name, int64_t fallback) {
    auto v = env(name);
    if (!v) return fallback;
    try {
        std::size_t pos = 0;
        long long n = std::stoll(*v, &pos);
        return pos == v->size() ? n : fallback;
    } catch (...) {
        return fallback;
    }
}

double env_double(std::string_view name, double fallback) {
    auto v = env(name);
    if (!v) return fallback;
    try {
        std::size_t pos = 0;
        double d = std::stod(*v, &pos);
        return pos == v->size() ? d : fallback;
    } catch (...) {
        return fallback;
    }
}

bool env_bool(std::string_view name, bool fallback) {
    auto v = env(name);
    if (!v) return fallback;
    std::string s = *v;
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s == "1" || s == "true" || s == "yes" || s == "on";
}

namespace {

fs::path executable_dir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::current_path() : exe.parent_path();
}

// The repository root: the nearest folder above the executable holding both CMakeLists.txt and common/.
std::optional<fs::path> repository_root() {
    std::error_code ec;
    for (fs::path p = executable_dir(); !p.empty(); p = p.parent_path()) {
        if (fs::exists(p / "CMakeLists.txt", ec) && fs::is_directory(p / "common", ec)) return p;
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
            return std::nullopt;
        }
        if (p == p.root_path()) break;
    }
    return std::nullopt;
}

}  // namespace

fs::path velk_root() {
    if (auto v = env("VELK_ROOT"); v && !v->empty()) return fs::path(*v);
    // The program's own location, never the working folder: a restart from another folder must find the
    // same chain store.
    static const fs::path root = [] {
        if (auto repo = repository_root()) return *repo;
        if (auto src = build_tree_sources()) return *src;
        return executable_dir();
    }();
    return root;
}

fs::path velk_home() {
    if (auto v = env("VELK_HOME"); v && !v->empty()) return fs::path(*v);
    return velk_root() / "velk";
}

fs::path node_data_dir() {
    fs::path d = velk_home() / "data";
    std::error_code ec;
    fs::create_directories(d, ec);
    return d;
}

fs::path home_dir() {
    if (auto v = env("HOME"); v && !v->empty()) return fs::path(*v);
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return fs::path(pw->pw_dir);
    return fs::current_path();
}

fs::path user_config_dir() {
    if (auto v = env("APPDATA"); v && !v->empty()) return fs::path(*v) / "VELK";
    return home_dir() / ".velk";
}

fs::path brain_data_dir() { return velk_root() / "data"; }

std::optional<fs::path> shipped_data_file(std::string_view name) {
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
