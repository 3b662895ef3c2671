#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "common/process_sandbox.h"
#include "common/process_sandbox_tables.h"
#include "common/settings.h"

namespace common::process_detail {
namespace {

namespace fs = std::filesystem;

// Past this many entries that are not programs, a PATH folder is not a program folder and is not shown.
constexpr std::size_t MAX_HIDDEN_IN_PATH_FOLDER = 256;

// The permission bits of `st` that apply to `who`: the owner's, the group's or the others'.
mode_t paths_bits_for(const struct stat& st, const RunUser& who) {
    if (st.st_uid == who.uid) return (st.st_mode >> 6) & 7;
    if (st.st_gid == who.gid) return (st.st_mode >> 3) & 7;
    return st.st_mode & 7;
}

void paths_add_unique(std::vector<fs::path>& list, const fs::path& p) {
    if (std::find(list.begin(), list.end(), p) == list.end()) list.push_back(p);
}

// A program a PATH folder may show: an executable regular file, or a link (whose target the sandbox shows or
// hides on its own).
bool paths_is_program_entry(const fs::directory_entry& e) {
    std::error_code ec;
    const auto st = e.symlink_status(ec);
    if (ec) return false;
    if (fs::is_symlink(st)) return true;
    return fs::is_regular_file(st) &&
           (st.permissions() & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec)) !=
               fs::perms::none;
}

// True when `p` lies in (or is) one of the system folders every form shows anyway.
bool under_system_folder(const fs::path& p) {
    for (const std::string_view top : SYSTEM_ROOT_FOLDERS) {
        const fs::path sys = fs::path("/") / std::string(top);
        if (p == sys || strictly_inside(p, sys)) return true;
    }
    return false;
}

// The folders of a version manager's tool that a PATH folder `bin` inside it runs from: that folder and its
// sibling lib (a prefix's libraries, where npm's links and a Python's modules lead), and the manager's own
// bin and lib at `root`. Nothing else of it (its dot files and clone, a prefix's etc/ or pip.conf) is there.
std::vector<fs::path> tool_folders(const fs::path& root, const fs::path& bin) {
    std::vector<fs::path> out;
    for (const fs::path& p : {bin, bin.parent_path() / "lib", root / "bin", root / "lib", root / "libexec", root / "shims"}) {
        std::error_code ec;
        // A link is not followed: it may lead anywhere.
        if (p == root || !strictly_inside(p, root) || !fs::is_directory(fs::symlink_status(p, ec))) continue;
        paths_add_unique(out, p);
    }
    return out;
}

}  // namespace

std::vector<fs::path> system_folder_parts(const fs::path& top) {
    // Programs and libraries: /usr and /usr/local are shown entry by entry, without their etc folders (a
    // package manager's global configuration, npm's and pip's among them) and without loose files (a
    // prefix's pip.conf); the other system folders whole.
    if (top != "/usr") return {top};
    std::vector<fs::path> out;
    const auto entries = [&](const fs::path& dir, auto&& self) -> void {
        std::error_code ec;
        std::vector<fs::path> names;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) names.push_back(it->path());
        std::sort(names.begin(), names.end());
        for (const fs::path& p : names) {
            const auto st = fs::symlink_status(p, ec);
            if (ec || p.filename() == "etc") continue;
            if (p == "/usr/local" && fs::is_directory(st)) {
                self(p, self);
            } else if (fs::is_directory(st) || fs::is_symlink(st)) {
                out.push_back(p);
            }
        }
    };
    entries(top, entries);
    return out;
}

std::vector<fs::path> usr_package_config_files(const fs::path& usr) {
    std::vector<fs::path> out;
    const auto look_in = [&](const fs::path& package) {
        for (const std::string_view name : PACKAGE_CONFIG_FILES) {
            const fs::path f = package / std::string(name);
            std::error_code ec;
            const auto st = fs::symlink_status(f, ec);
            // A link there leads to a file the root shows on its own terms (or not at all).
            if (!ec && fs::is_regular_file(st)) out.push_back(f);
        }
    };
    for (const std::string_view rel : USR_PACKAGE_FOLDERS) {
        std::error_code ec;
        for (fs::directory_iterator it(usr / std::string(rel), ec), end; !ec && it != end; it.increment(ec)) {
            if (!fs::is_directory(it->symlink_status(ec))) continue;
            look_in(it->path());
            if (!it->path().filename().string().starts_with("@")) continue;
            std::error_code sec;
            for (fs::directory_iterator s(it->path(), sec), send; !sec && s != send; s.increment(sec)) {
                if (fs::is_directory(s->symlink_status(sec))) look_in(s->path());
            }
        }
    }
    return out;
}

bool sandbox_is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

bool strictly_inside(const fs::path& inner, const fs::path& outer) {
    const fs::path rel = inner.lexically_normal().lexically_relative(outer.lexically_normal());
    return !rel.empty() && rel != "." && *rel.begin() != "..";
}

bool sandbox_hideable_home(const fs::path& home) {
    if (!home.is_absolute() || !sandbox_is_dir(home)) return false;
    const fs::path h = home.lexically_normal();
    for (const char* system : {"/usr", "/bin", "/sbin", "/lib", "/lib64", "/etc", "/opt", "/proc", "/dev", "/sys"}) {
        if (h == system || strictly_inside(system, h)) return false;
    }
    return h != "/";
}

std::vector<fs::path> sandbox_real_homes() {
    std::vector<fs::path> homes;
    const auto take = [&](const char* dir) {
        if (!dir || !*dir) return;
        const fs::path p = fs::path(dir).lexically_normal();
        if (sandbox_hideable_home(p)) paths_add_unique(homes, p);
    };
    take(setting("HOME").c_str());
    if (const passwd* pw = ::getpwuid(::getuid())) take(pw->pw_dir);
    return homes;
}

bool reachable_by(const fs::path& path, const std::optional<RunUser>& who) {
    if (!who) return true;
    fs::path at = "/";
    const fs::path normal = path.lexically_normal();
    for (auto it = normal.begin(); it != normal.end(); ++it) {
        if (*it == "/") continue;
        struct stat st {};
        if (::stat(at.c_str(), &st) != 0 || !(paths_bits_for(st, *who) & 1)) return false;  // search
        at /= *it;
    }
    struct stat st {};
    if (::stat(at.c_str(), &st) != 0) return false;
    const mode_t bits = paths_bits_for(st, *who);
    return S_ISDIR(st.st_mode) ? (bits & 5) == 5 : (bits & 4) != 0;
}

std::vector<ShownFolder> sandbox_path_folders(const std::vector<fs::path>& homes, const std::string& path_var,
                                              const std::string& program) {
    std::vector<fs::path> needed;
    std::stringstream ss(path_var);
    for (std::string dir; std::getline(ss, dir, ':');) {
        if (!dir.empty() && dir.front() == '/') needed.emplace_back(dir);
    }
    if (!program.empty() && program.front() == '/') needed.push_back(fs::path(program).parent_path());

    std::vector<ShownFolder> shown;
    const auto show = [&](const fs::path& p, bool exact) {
        if (!sandbox_is_dir(p)) return;
        for (const ShownFolder& s : shown) {
            if (s.path == p || (!s.exact && strictly_inside(p, s.path))) return;
        }
        ShownFolder folder{p, exact, {}};
        if (exact) {
            // Only the folder's programs: a login file or folder kept beside them stays hidden.
            std::error_code ec;
            for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec)) {
                if (paths_is_program_entry(*it)) continue;
                if (folder.hidden.size() == MAX_HIDDEN_IN_PATH_FOLDER) return;
                folder.hidden.push_back(it->path());
            }
        }
        shown.push_back(std::move(folder));
    };
    for (const fs::path& home : homes) {
        // User-installed Python libraries (the user site, ~/.local/lib/pythonX.Y/site-packages), and nothing
        // else of ~/.local/lib.
        std::error_code ec;
        for (fs::directory_iterator it(home / ".local" / "lib", ec), end; !ec && it != end; it.increment(ec)) {
            const fs::path site = it->path() / "site-packages";
            if (!it->path().filename().string().starts_with("python") || it->is_symlink(ec)) continue;
            if (fs::is_directory(fs::symlink_status(site, ec))) shown.push_back({site, false, {}});
        }
    }
    for (const fs::path& raw : needed) {
        const fs::path n = raw.lexically_normal();
        bool in_home = false;
        for (const fs::path& home : homes) {
            if (!strictly_inside(n, home)) continue;
            in_home = true;
            const fs::path rel = n.lexically_relative(home);
            const std::string top = rel.begin()->string();
            if (std::find(TOOL_ROOT_FOLDERS.begin(), TOOL_ROOT_FOLDERS.end(), top) != TOOL_ROOT_FOLDERS.end()) {
                for (const fs::path& f : tool_folders(home / top, n)) show(f, false);
                continue;
            }
            show(n, true);
            for (const auto& [folder, companion] : TOOL_COMPANIONS) {
                if (rel == fs::path(folder)) show(home / std::string(companion), false);
            }
        }
        if (in_home) continue;
        if (strictly_inside(n, "/tmp")) {
            show(n, false);
        } else if (!under_system_folder(n)) {
            show(n, true);  // a tool's own folder (/opt/x/bin, /usr/local is under /usr): its programs only
        }
    }
    return shown;
}

std::vector<fs::path> host_cache_folders(const std::vector<fs::path>& homes) {
    std::vector<fs::path> out;
    for (const fs::path& home : homes) {
        for (const std::string_view rel : HOST_CACHE_FOLDERS) {
            const fs::path p = home / std::string(rel);
            std::error_code ec;
            // A cache that is a link is not followed: it may lead anywhere.
            if (fs::is_directory(fs::symlink_status(p, ec))) paths_add_unique(out, p);
        }
    }
    return out;
}

std::vector<fs::path> sandbox_secret_paths() {
    std::vector<fs::path> candidates;
    const fs::path root = velk_root(), home = velk_home();
    for (const char* part : {".env", "data", "config", "pipeline/data"}) candidates.push_back(root / part);
    candidates.push_back(home / "data");
    if (auto wallet = setting("VELK_WALLET_KEY_FILE"); !wallet.empty()) candidates.emplace_back(wallet);
    std::vector<fs::path> out;
    const auto take = [&](const fs::path& p) {
        if (p.is_absolute()) paths_add_unique(out, p);
    };
    for (const fs::path& c : candidates) {
        std::error_code ec;
        const fs::path abs = fs::absolute(c, ec).lexically_normal();
        const auto st = fs::symlink_status(abs, ec);
        if (ec || !fs::exists(st)) continue;
        if (!fs::is_symlink(st)) take(abs);
        const fs::path target = fs::canonical(abs, ec);
        if (!ec) take(target);
    }
    return out;
}

}  // namespace common::process_detail
