#include "common/process_sandbox.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "common/log.h"
#include "common/process_env.h"
#include "common/process_folders.h"
#include "common/process_sandbox_tables.h"
#include "common/process_spawn.h"
#include "common/project_records.h"
#include "common/settings.h"

namespace common {
namespace process_detail {
namespace {

namespace fs = std::filesystem;

constexpr const char* CODE_TMPFS_BYTES = "134217728";     // 128 MiB
constexpr const char* PROJECT_TMPFS_BYTES = "268435456";  // 256 MiB
constexpr const char* SHM_BYTES = "67108864";             // 64 MiB of /dev/shm
constexpr const char* CODE_HOME_BYTES = "16777216";       // 16 MiB
constexpr const char* PROJECT_HOME_BYTES = "268435456";   // 256 MiB: the project's tools keep caches there
constexpr const char* HIDDEN_FOLDER_BYTES = "4096";
constexpr const char* FALLBACK_HOME = "/tmp/home";
constexpr double PROBE_TIMEOUT_S = 30.0;

// Isolation every form shares; the root, network and folders follow per form.
const std::vector<std::string>& common_flags() {
    static const std::vector<std::string> flags = {"--unshare-pid", "--unshare-ipc", "--die-with-parent",
                                                   "--new-session", "--cap-drop",    "ALL"};
    return flags;
}

void add(std::vector<std::string>& args, std::initializer_list<std::string> items) {
    args.insert(args.end(), items.begin(), items.end());
}

void hide(std::vector<std::string>& args, const fs::path& p) {
    if (sandbox_is_dir(p)) add(args, {"--size", HIDDEN_FOLDER_BYTES, "--tmpfs", p.string()});
    else add(args, {"--ro-bind", "/dev/null", p.string()});
}

std::string sandbox_path_var(const ProcessOptions& o) {
    std::string raw;
    if (o.extra_env.count("PATH")) raw = o.extra_env.at("PATH");
    else if (o.exact_env) raw = o.exact_env->count("PATH") ? o.exact_env->at("PATH") : std::string();
    else raw = setting("PATH");
    return raw.empty() ? raw : installed_search_path(raw.c_str());
}

}  // namespace

std::vector<std::string> sandbox_env(const ProcessOptions& o) {
    std::map<std::string, std::string> env;
    if (o.exact_env) {
        env = *o.exact_env;
    } else {
        static const TextSettingName COPIED[] = {"PATH", "HOME", "LANG"};
        for (const TextSettingName& name : COPIED) {
            if (auto v = setting(name); !v.empty()) env[std::string(name.declaration().name)] = v;
        }
        // The private HOME sits where HOME points, unless that cannot be hidden.
        if (!sandbox_hideable_home(env.count("HOME") ? env["HOME"] : std::string())) env["HOME"] = FALLBACK_HOME;
    }
    for (const auto& [k, v] : o.extra_env) env[k] = v;
    // The launcher builds PATH: no relative, project or node_modules folder and no empty entry.
    if (const auto p = env.find("PATH"); p != env.end()) p->second = installed_search_path(p->second.c_str());
    std::vector<std::string> out;
    for (const auto& [k, v] : env) out.push_back(k + "=" + v);
    return out;
}

std::vector<std::string> bwrap_args(const ProcessOptions& o, const std::string& program,
                                    const std::vector<std::string>& argv, const std::string& host_tmp,
                                    bool user_net, const std::optional<RunUser>& run_user,
                                    const RunFolders* folders) {
    BwrapChoice choice;
    choice.user_net = user_net;
    choice.folders = folders;
    if (o.sandbox != Sandbox::none) choice.disable_userns = userns_refusal_available();
    if (o.sandbox == Sandbox::code) choice.user = run_user;
    else if (o.sandbox == Sandbox::project || o.sandbox == Sandbox::host) choice.inner_user = run_user;
    return bwrap_args_as(o, program, argv, host_tmp, choice);
}

std::vector<std::string> bwrap_args_as(const ProcessOptions& o, const std::string& program,
                                       const std::vector<std::string>& argv, const std::string& host_tmp,
                                       const BwrapChoice& choice) {
    std::vector<std::string> args;
    const std::optional<RunUser>& user = choice.user;
    if (user) {
        // A root process starts the code form's bubblewrap as an unprivileged user: the kernel then counts
        // the run's tasks, and root's own files stay out of reach.
        static const std::string setpriv = find_on_path("setpriv", "/usr/bin:/bin:/usr/sbin:/sbin");
        add(args, {setpriv, "--reuid=" + std::to_string(user->uid), "--regid=" + std::to_string(user->gid),
                   "--clear-groups", "--"});
    }
    args.push_back(bwrap_program());
    args.insert(args.end(), common_flags().begin(), common_flags().end());
    const std::optional<RunUser>& inner = choice.inner_user;
    // Bubblewrap, started as root, keeps only what the switch to the run's user needs; the switch itself
    // drops those too.
    if (inner) add(args, {"--cap-add", "CAP_SETUID", "--cap-add", "CAP_SETGID", "--cap-add", "CAP_SETPCAP"});
    else if (choice.disable_userns) add(args, {"--unshare-user", "--disable-userns"});
    // The folders bubblewrap makes as root are the run's user's to write, where they are the run's own.
    const auto writable_by_all = [&] {
        if (inner) add(args, {"--perms", "1777"});
    };
    // Bubblewrap gives the folders it makes on the way to a mount the modes of the host's (a private 0700
    // one among them): the run's user must pass through them, so they are made first, open to pass.
    const auto open_ancestors = [&](const fs::path& p) {
        if (!inner) return;
        fs::path at = "/";
        const fs::path n = p.lexically_normal();
        for (auto it = n.begin(); it != n.end(); ++it) {
            if (*it == "/") continue;
            if (std::next(it) == n.end()) break;
            at /= *it;
            bool system = false;
            for (const std::string_view top : SYSTEM_ROOT_FOLDERS) system = system || at == fs::path("/") / std::string(top);
            if (system) break;  // shown from the host as they are
            add(args, {"--perms", "0755", "--dir", at.string()});
        }
    };
    const bool host = o.sandbox == Sandbox::host || o.sandbox == Sandbox::deploy;
    const bool code = o.sandbox == Sandbox::code;
    // A path the sandbox's user cannot reach needs no hiding, and cannot be shown.
    const auto reach = [&](const fs::path& p) { return reachable_by(p, user); };
    // Every form has a network namespace of its own: the code and project forms a private loopback only,
    // the host form a user-mode network to the outside (never the host's loopback) when one can be given.
    args.push_back("--unshare-net");
    if (host && choice.user_net) add(args, {"--info-fd", "3", "--block-fd", "4"});
    // The root is built from nothing: bubblewrap's own empty root, with the system's program and library
    // folders and the few /etc files programs need shown read-only. Whatever else the host holds (another
    // project, the node's own folders and keys, a home's logins, /etc/shadow) is simply not there, listed
    // as a secret or not.
    for (const std::string_view top : SYSTEM_ROOT_FOLDERS) {
        const fs::path p = fs::path("/") / std::string(top);
        std::error_code ec;
        const auto st = fs::symlink_status(p, ec);
        if (ec || !fs::exists(st)) continue;
        if (fs::is_symlink(st)) {
            add(args, {"--symlink", fs::read_symlink(p, ec).string(), p.string()});
        } else if (fs::is_directory(st)) {
            const std::vector<fs::path> parts = system_folder_parts(p);
            if (parts.size() != 1 || parts.front() != p) {
                // Shown entry by entry, the folders that hold the entries are bubblewrap's own: made open to
                // pass, since the run's user starts programs there.
                add(args, {"--perms", "0755", "--dir", p.string()});
                if (fs::is_directory(fs::symlink_status(p / "local", ec)))
                    add(args, {"--perms", "0755", "--dir", (p / "local").string()});
            }
            for (const fs::path& f : parts) {
                const auto fst = fs::symlink_status(f, ec);
                if (fs::is_symlink(fst)) add(args, {"--symlink", fs::read_symlink(f, ec).string(), f.string()});
                else add(args, {"--ro-bind", f.string(), f.string()});
            }
            if (p == "/usr") {
                for (const fs::path& f : usr_package_config_files()) hide(args, f);
            }
        }
    }
    const auto show_etc = [&](std::string_view name) {
        const fs::path p = fs::path("/etc") / std::string(name);
        std::error_code ec;
        if (fs::exists(p, ec) && reach(p)) add(args, {"--ro-bind", p.string(), p.string()});
    };
    open_ancestors("/etc/passwd");
    for (const std::string_view e : SYSTEM_ETC_ENTRIES) show_etc(e);
    if (host) {
        for (const std::string_view e : INSTALL_ETC_ENTRIES) show_etc(e);
    }
    add(args, {"--dev", "/dev"});
    // /dev itself is a tmpfs without a size: read-only, with a sized /dev/shm of its own.
    add(args, {"--remount-ro", "/dev"});
    writable_by_all();
    add(args, {"--size", SHM_BYTES, "--tmpfs", "/dev/shm"});
    add(args, {"--proc", "/proc"});
    if (host && !host_tmp.empty()) {
        add(args, {"--bind", host_tmp, "/tmp"});
    } else {
        writable_by_all();
        add(args, {"--size", code ? CODE_TMPFS_BYTES : PROJECT_TMPFS_BYTES, "--tmpfs", "/tmp"});
    }
    // HOME is a private one in every form: a sized tmpfs, or for the host form a folder in its /tmp on disk,
    // where the package managers keep this run's caches (counted in its disk bound, gone with the run).
    const std::vector<fs::path> homes = sandbox_real_homes();
    for (std::size_t i = 0; i < homes.size(); ++i) {
        const std::string h = homes[i].string();
        open_ancestors(homes[i]);
        if (!host) {
            writable_by_all();
            add(args, {"--size", code ? CODE_HOME_BYTES : PROJECT_HOME_BYTES, "--tmpfs", h});
            continue;
        }
        std::error_code ec;
        const fs::path private_home = fs::path(host_tmp) / (".home-" + std::to_string(i));
        if (!host_tmp.empty() && (fs::create_directory(private_home, ec) || sandbox_is_dir(private_home))) {
            if (inner && ::chown(private_home.c_str(), inner->uid, inner->gid) != 0) {
                logger("common.process").warn("The run's home {} stays root's: {}", private_home.string(), std::strerror(errno));
            }
            add(args, {"--bind", private_home.string(), h});
        } else {
            writable_by_all();
            add(args, {"--size", PROJECT_HOME_BYTES, "--tmpfs", h});
        }
    }
    if (!o.exact_env && !sandbox_hideable_home(setting("HOME"))) {
        writable_by_all();
        add(args, {"--dir", FALLBACK_HOME});
    }
    // The program folders on PATH outside the system's folders (a version manager's, a tool's own), each
    // read-only and with only its programs.
    for (const ShownFolder& f : sandbox_path_folders(homes, sandbox_path_var(o), program)) {
        if (!reach(f.path)) continue;
        open_ancestors(f.path);
        add(args, {"--ro-bind", f.path.string(), f.path.string()});
        for (const fs::path& h : f.hidden) hide(args, h);
    }
    const std::vector<fs::path> secrets = sandbox_secret_paths();
    // A folder opened beforehand is bound by its descriptor: what its name leads to now is not looked at.
    const auto bind = [&](const char* by_name, const char* by_fd, const fs::path& p) {
        const std::string fd = choice.folders ? choice.folders->child_fd(p) : std::string();
        if (fd.empty()) add(args, {by_name, p.string(), p.string()});
        else add(args, {by_fd, fd, p.string()});
    };
    std::optional<std::filesystem::path> writable = o.writable ? o.writable : o.cwd;
    if (writable) {
        const std::string w = writable->string();
        if (code) {
            add(args, {"--size", CODE_TMPFS_BYTES, "--tmpfs", w});
        } else {
            open_ancestors(w);
            bind("--bind", "--bind-fd", *writable);
            // The project's repository is a git folder of the node's, shown to git alone (below). A .git in
            // the project is the run's own, unless it is the system's (project_records.h): that one stays as
            // the system made it, bound read-only from the folder's own descriptor where the folders were
            // opened (a link at its name is not followed).
            const fs::path git = *writable / ".git";
            if (!o.writes_repository && systems_dot_git(*writable)) {
                if (!choice.folders) add(args, {"--ro-bind", git.string(), git.string()});
                else if (!choice.folders->child_fd(git).empty()) bind("--ro-bind", "--ro-bind-fd", git);
            }
        }
        if (o.repository && sandbox_is_dir(*o.repository)) {
            open_ancestors(*o.repository);
            const std::string r = o.repository->string();
            add(args, {o.writes_repository ? "--bind" : "--ro-bind", r, r});
        }
        // A secret inside the writable folder stays hidden.
        for (const fs::path& s : secrets) {
            if (strictly_inside(s, fs::absolute(*writable)) && reach(s)) hide(args, s);
        }
    }
    for (const auto& f : o.readonly_files) {
        open_ancestors(f);
        bind("--ro-bind", "--ro-bind-fd", f);
    }
    if (o.cwd) {
        // A working folder outside what the run is shown is an empty one at the same path.
        const auto at_or_in = [&](const fs::path& outer) {
            return *o.cwd == outer || strictly_inside(fs::absolute(*o.cwd), fs::absolute(outer));
        };
        bool shown = writable && at_or_in(*writable);
        for (const auto& f : o.readonly_files) shown = shown || at_or_in(f);
        if (!shown) {
            open_ancestors(*o.cwd);
            add(args, {"--dir", o.cwd->string()});
        }
        // Bubblewrap started as root without capabilities cannot enter a folder of the run's user's own (the
        // host form's /tmp): the run's user enters it.
        if (!inner) add(args, {"--chdir", o.cwd->string()});
    }
    // The run's user starts bubblewrap once more, unprivileged, over the root just built: a user namespace
    // that maps only that user, which refuses nested ones where it can.
    std::string inner_bwrap;
    if (inner) {
        const std::string p = bwrap_program();
        inner_bwrap = p.empty() ? p : find_on_path(p, (setting("PATH") + ":/usr/bin:/bin").c_str());
    }
    if (inner && !inner_bwrap.empty()) {
        std::error_code ec;
        const fs::path real = fs::canonical(inner_bwrap, ec);
        if (!ec && !strictly_inside(real, "/usr")) add(args, {"--ro-bind", real.string(), inner_bwrap});
    }
    // Nothing the run was not given is writable, the root's own tmpfs included.
    add(args, {"--remount-ro", "/"});
    args.push_back("--");
    if (inner) {
        static const std::string setpriv = find_on_path("setpriv", "/usr/bin:/bin:/usr/sbin:/sbin");
        add(args, {setpriv, "--reuid=" + std::to_string(inner->uid), "--regid=" + std::to_string(inner->gid),
                   "--clear-groups", "--inh-caps=-all", "--bounding-set=-all", "--", inner_bwrap, "--unshare-user"});
        if (choice.disable_userns) args.push_back("--disable-userns");
        add(args, {"--dev-bind", "/", "/"});
        if (o.cwd) add(args, {"--chdir", o.cwd->string()});
        args.push_back("--");
    }
    // bwrap always sets PWD; a run given an exact environment gets exactly that.
    if (o.exact_env && !o.exact_env->count("PWD") && !o.extra_env.count("PWD")) {
        static const std::string env_program = find_on_path("env", "/usr/bin:/bin");
        if (!env_program.empty()) add(args, {env_program, "-u", "PWD", "--"});
    }
    args.push_back(program);
    args.insert(args.end(), argv.begin() + 1, argv.end());
    return args;
}

HostTmp::HostTmp() {
    std::error_code ec;
    fs::path base = "/var/tmp";
    if (::access(base.c_str(), W_OK | X_OK) != 0) base = fs::temp_directory_path(ec);
    std::string templ = (base / "velk-host-tmp-XXXXXX").string();
    if (::mkdtemp(templ.data())) dir = templ;
}

HostTmp::~HostTmp() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
}

std::string bwrap_program() {
    const std::string setting = common::setting("VELK_BWRAP");
    return setting == "off" ? std::string() : setting;
}

void prepare_fallback(const SandboxStatus& status) {
    static std::mutex mu;
    static std::set<std::string> warned;
    static std::once_flag undumpable;
    std::call_once(undumpable, [] { ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); });
    std::lock_guard lock(mu);
    if (!warned.insert(status.reason).second) return;
    logger("common.process")
        .warn("Sandbox unavailable ({}) — model-written code runs as this user without isolation", status.reason);
}

int last_capability() {
    static const int last = [] {
        std::ifstream in("/proc/sys/kernel/cap_last_cap");
        int n = 40;
        in >> n;
        return n;
    }();
    return last;
}

}  // namespace process_detail

SandboxStatus sandbox_status() {
    static std::mutex mu;
    static std::map<std::pair<std::string, uid_t>, SandboxStatus> known;
    const std::string program = process_detail::bwrap_program();
    const auto key = std::make_pair(program, ::geteuid());
    {
        std::lock_guard lock(mu);
        if (const auto it = known.find(key); it != known.end()) return it->second;
    }
    SandboxStatus status;
    if (program.empty()) {
        status.reason = "VELK_BWRAP=off";
    } else {
        // The probe runs the code form itself, so a kernel or policy that refuses any of its parts shows here.
        ProcessOptions probe;
        probe.timeout_s = process_detail::PROBE_TIMEOUT_S;
        probe.exact_env = std::map<std::string, std::string>{{"PATH", setting("PATH")}};
        probe.sandbox = Sandbox::code;
        std::vector<std::string> argv = process_detail::bwrap_args_as(probe, "true", {"true"}, {}, {});
        probe.sandbox = Sandbox::none;
        const ProcessResult r = run(Sandbox::own, argv, probe);  // bwrap itself is the system's own program
        if (r.missing) {
            status.reason = program + " not found";
        } else if (r.timed_out) {
            status.reason = program + " did not answer within 30 s";
        } else if (!r.ok()) {
            std::string why = r.err.substr(0, r.err.find('\n'));
            status.reason = program + (r.started ? " exited " + std::to_string(r.exit_code) : " could not start") +
                            (why.empty() ? "" : ": " + why);
        } else {
            status.available = true;
        }
    }
    std::lock_guard lock(mu);
    return known.emplace(key, status).first->second;
}

ResourceLimits sandbox_limits(Sandbox form, double timeout_s) {
    ResourceLimits l;
    if (form == Sandbox::code) {
        // A backstop behind the wall-clock time-out, far enough above it that the time-out (which names
        // itself as such) is what ends a runaway loop even when its timer fires late on a loaded machine.
        if (timeout_s > 0) l.cpu_seconds = 2 * static_cast<uint64_t>(std::ceil(timeout_s)) + 10;
        l.memory_bytes = uint64_t(1) << 30;
        l.file_size_bytes = uint64_t(64) << 20;
        // A root process's code runs as a user of its own, whose task bound the launcher sets once it has
        // the user (the kernel does not count root's tasks).
        l.processes = process_limit_with_headroom(256);
    } else if (form == Sandbox::project) {
        l.memory_bytes = uint64_t(4) << 30;
        l.file_size_bytes = uint64_t(256) << 20;
        l.processes = process_limit_with_headroom(512);
    }
    return l;
}

std::optional<uint64_t> process_limit_with_headroom(uint64_t headroom) {
    if (::geteuid() == 0) return std::nullopt;
    const uid_t me = ::getuid();
    uint64_t tasks = 0;
    DIR* proc = ::opendir("/proc");
    if (!proc) return headroom;
    while (const dirent* e = ::readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        std::ifstream status(std::string("/proc/") + e->d_name + "/status");
        std::string line;
        long uid = -1, threads = 0;
        while (std::getline(status, line)) {
            if (line.starts_with("Uid:")) uid = std::strtol(line.c_str() + 4, nullptr, 10);
            else if (line.starts_with("Threads:")) threads = std::strtol(line.c_str() + 8, nullptr, 10);
        }
        if (uid == static_cast<long>(me)) tasks += static_cast<uint64_t>(threads);
    }
    ::closedir(proc);
    return tasks + headroom;
}

}  // namespace common
