#include "common/process_sandbox.h"

#include <dirent.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

#include "common/log.h"
#include "common/process_spawn.h"
#include "common/settings.h"

namespace common {
namespace process_detail {
namespace {

constexpr const char* CODE_TMPFS_BYTES = "134217728";     // 128 MiB
constexpr const char* PROJECT_TMPFS_BYTES = "268435456";  // 256 MiB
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

}  // namespace

std::vector<std::string> sandbox_env(const ProcessOptions& o) {
    std::map<std::string, std::string> env;
    if (o.exact_env) {
        env = *o.exact_env;
    } else {
        for (const char* name : {"PATH", "HOME", "LANG"}) {
            if (const char* v = std::getenv(name)) env[name] = v;
        }
    }
    for (const auto& [k, v] : o.extra_env) env[k] = v;
    std::vector<std::string> out;
    for (const auto& [k, v] : env) out.push_back(k + "=" + v);
    return out;
}

std::vector<std::string> bwrap_args(const ProcessOptions& o, const std::string& program,
                                    const std::vector<std::string>& argv) {
    std::vector<std::string> args{bwrap_program()};
    args.insert(args.end(), common_flags().begin(), common_flags().end());
    const bool host = o.sandbox == Sandbox::host;
    if (!host) args.push_back("--unshare-net");
    add(args, {host ? "--bind" : "--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc"});
    const char* tmp_size = o.sandbox == Sandbox::code ? CODE_TMPFS_BYTES : PROJECT_TMPFS_BYTES;
    add(args, {"--size", tmp_size, "--tmpfs", "/tmp"});
    std::optional<std::filesystem::path> writable = o.writable ? o.writable : o.cwd;
    if (writable) {  // bound in the host form too, since the private /tmp would hide a folder under /tmp
        const std::string w = writable->string();
        if (o.sandbox == Sandbox::code) add(args, {"--size", CODE_TMPFS_BYTES, "--tmpfs", w});
        else add(args, {"--bind", w, w});
    }
    for (const auto& f : o.readonly_files) add(args, {"--ro-bind", f.string(), f.string()});
    if (o.cwd) add(args, {"--chdir", o.cwd->string()});
    args.push_back("--");
    // bwrap always sets PWD; a run given an exact environment gets exactly that.
    if (o.exact_env && !o.exact_env->count("PWD") && !o.extra_env.count("PWD")) {
        static const std::string env_program = find_on_path("env", "/usr/bin:/bin");
        if (!env_program.empty()) add(args, {env_program, "-u", "PWD", "--"});
    }
    args.push_back(program);
    args.insert(args.end(), argv.begin() + 1, argv.end());
    return args;
}

std::string bwrap_program() {
    const std::string setting = env_or("VELK_BWRAP", "bwrap");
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
        probe.exact_env = std::map<std::string, std::string>{{"PATH", env_or("PATH", "/usr/bin:/bin")}};
        probe.sandbox = Sandbox::code;
        std::vector<std::string> argv = process_detail::bwrap_args(probe, "true", {"true"});
        probe.sandbox = Sandbox::none;
        const ProcessResult r = run(argv, probe);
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
