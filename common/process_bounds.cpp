#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "common/log.h"
#include "common/fs.h"
#include "common/process_sandbox.h"
#include "common/process_users.h"
#include "common/process_sandbox_tables.h"
#include "common/process_spawn.h"
#include "common/process_users.h"
#include "common/settings.h"

namespace common::process_detail {
namespace {

namespace fs = std::filesystem;

constexpr double BOUNDS_PROBE_TIMEOUT_S = 30.0;
constexpr int64_t DEFAULT_DISK_MB = 2048;
constexpr auto DISK_CHECK_EVERY = std::chrono::milliseconds(200);
constexpr int DISK_WALK_AT_LEAST_EVERY = 25;  // checks: a walk at least every 5 s
constexpr int CGROUP_DRAIN_TRIES = 200;  // 10 ms apart

// /proc and cgroup files are read with the house reader, which says nothing on an error: a process that ends
// while its file is read makes the read fail (ESRCH), and a stream would throw that at the watcher.
std::string bounds_read_file(const fs::path& p) { return read_text(p).value_or(""); }

bool bounds_write_file(const fs::path& p, const std::string& text) {
    const int fd = ::open(p.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

bool bounds_has_word(const std::string& text, std::string_view word) {
    std::stringstream ss(text);
    for (std::string w; ss >> w;) {
        if (w == word) return true;
    }
    return false;
}

// The cgroup v2 folder this process lives in, when its memory and process controllers can be given to
// child groups (a delegated group, or the root of a cgroup namespace); "" otherwise.
fs::path bounds_cgroup_parent() {
    std::string line, mount;
    std::ifstream mountinfo("/proc/self/mountinfo");
    while (std::getline(mountinfo, line)) {
        const auto dash = line.find(" - ");
        if (dash == std::string::npos || line.compare(dash + 3, 8, "cgroup2 ") != 0) continue;
        std::stringstream ss(line.substr(0, dash));
        std::string field;
        for (int i = 0; i < 5 && ss >> field; ++i) {
        }
        mount = field;
        break;
    }
    if (mount.empty()) return {};
    std::string own;
    std::ifstream cgroup("/proc/self/cgroup");
    while (std::getline(cgroup, line)) {
        if (line.starts_with("0::")) own = line.substr(3);
    }
    if (own.empty()) return {};
    const fs::path dir = fs::path(mount) / fs::path(own).relative_path();
    const auto delegated = [&] {
        const std::string control = bounds_read_file(dir / "cgroup.subtree_control");
        return bounds_has_word(control, "memory") && bounds_has_word(control, "pids");
    };
    if (!delegated()) {
        const std::string offered = bounds_read_file(dir / "cgroup.controllers");
        if (!bounds_has_word(offered, "memory") || !bounds_has_word(offered, "pids")) return {};
        bounds_write_file(dir / "cgroup.subtree_control", "+memory +pids");  // refused while it holds processes
        if (!delegated()) return {};
    }
    return ::access(dir.c_str(), W_OK) == 0 ? dir : fs::path();
}

const fs::path& bounds_cgroup_parent_once() {
    static const fs::path parent = bounds_cgroup_parent();
    return parent;
}

// The bounds of the whole run (every process of it together) in a cgroup, by form.
uint64_t bounds_cgroup_memory(Sandbox form) {
    return form == Sandbox::code ? uint64_t(1) << 30 : uint64_t(4) << 30;
}
uint64_t bounds_cgroup_tasks(Sandbox form) {
    return form == Sandbox::code ? 256 : form == Sandbox::project ? 512 : 1024;
}

// The space the files under `dir` take on disk (links are not followed, sparse holes take nothing).
// `denied` is set when a folder could not be read, so that its files went uncounted.
uint64_t bounds_disk_use(const fs::path& dir, bool& denied) {
    uint64_t total = 0;
    std::error_code ec;
    struct stat st {};
    if (::lstat(dir.c_str(), &st) == 0) total += static_cast<uint64_t>(st.st_blocks) * 512;
    for (fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        total += static_cast<uint64_t>(st.st_blocks) * 512;
        if (S_ISDIR(st.st_mode) && ::access(it->path().c_str(), R_OK | X_OK) != 0) denied = true;
    }
    return total;
}

// The space taken by files the run's processes hold open after removing them (no folder shows them any
// more), by a descriptor or a shared mapping, on the file systems of the folders it writes: every
// descendant of `root`, read from /proc.
uint64_t bounds_unlinked_open(pid_t root, const std::set<dev_t>& devices) {
    if (root <= 0) return 0;
    std::map<pid_t, pid_t> parent;
    DIR* proc = ::opendir("/proc");
    if (!proc) return 0;
    while (const dirent* e = ::readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        const std::string text = bounds_read_file(std::string("/proc/") + e->d_name + "/stat");
        const std::size_t close = text.rfind(')');  // the name may hold spaces and parentheses
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        char state = 0;
        long ppid = 0;
        rest >> state >> ppid;
        parent[static_cast<pid_t>(std::atol(e->d_name))] = static_cast<pid_t>(ppid);
    }
    ::closedir(proc);
    const auto descends = [&](pid_t p) {
        for (int depth = 0; p > 1 && depth < 4096; ++depth) {
            if (p == root) return true;
            const auto it = parent.find(p);
            if (it == parent.end()) return false;
            p = it->second;
        }
        return false;
    };
    uint64_t total = 0;
    std::set<std::pair<dev_t, ino_t>> counted;
    for (const auto& [pid, ppid] : parent) {
        if (!descends(pid)) continue;
        const std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
        std::error_code ec;
        for (fs::directory_iterator it(fd_dir, ec), end; !ec && it != end; it.increment(ec)) {
            const fs::path target = fs::read_symlink(it->path(), ec);
            if (ec || !target.string().ends_with(" (deleted)")) continue;
            struct stat st {};
            if (::stat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !devices.count(st.st_dev)) continue;
            if (counted.insert({st.st_dev, st.st_ino}).second) total += static_cast<uint64_t>(st.st_blocks) * 512;
        }
        // A removed file may be held by a shared mapping alone, its descriptor closed: the kernel lists it
        // among the process's mappings, and the file itself behind map_files.
        std::istringstream maps(bounds_read_file("/proc/" + std::to_string(pid) + "/maps"));
        for (std::string line; std::getline(maps, line);) {
            if (!line.ends_with(" (deleted)")) continue;
            std::istringstream words(line);
            std::string range, perms, offset, dev;
            unsigned long long inode = 0;
            words >> range >> perms >> offset >> dev >> inode;
            if (inode == 0 || perms.size() < 4 || perms[3] != 's') continue;  // a private mapping writes no file
            struct stat st {};
            if (::stat(("/proc/" + std::to_string(pid) + "/map_files/" + range).c_str(), &st) == 0) {
                if (!S_ISREG(st.st_mode) || !devices.count(st.st_dev)) continue;
                if (counted.insert({st.st_dev, st.st_ino}).second) total += static_cast<uint64_t>(st.st_blocks) * 512;
                continue;
            }
            // The file cannot be looked at: what the mapping could have written counts.
            const std::size_t dash = range.find('-');
            if (dash == std::string::npos) continue;
            const uint64_t from = std::strtoull(range.c_str(), nullptr, 16), to = std::strtoull(range.c_str() + dash + 1, nullptr, 16);
            if (to > from) total += to - from;
        }
    }
    return total;
}

uint64_t bounds_fs_used(const fs::path& dir) {
    struct statvfs v {};
    if (::statvfs(dir.c_str(), &v) != 0) return 0;
    return static_cast<uint64_t>(v.f_blocks - v.f_bfree) * v.f_frsize;
}

std::atomic<uint64_t> bounds_cgroup_seq{0};

std::mutex bounds_seen_mu;
std::set<std::string>& bounds_seen() {
    static std::set<std::string> seen;
    return seen;
}

}  // namespace

namespace {

// Whether bubblewrap runs `form` as a pool user here, probed once per setting; the user probed with.
std::optional<RunUser> bounds_probe_pool_user(Sandbox form) {
    const std::optional<UserPool> pool = sandbox_user_pool();
    if (!pool) return std::nullopt;
    static std::mutex mu;
    static std::map<std::tuple<std::string, std::string, int>, std::optional<RunUser>> known;
    const auto key = std::make_tuple(common::setting("VELK_SANDBOX_UID"), bwrap_program(), static_cast<int>(form));
    {
        std::lock_guard lock(mu);
        if (const auto it = known.find(key); it != known.end()) return it->second;
    }
    std::optional<RunUser> user;
    if (sandbox_status().available) {
        const RunUser candidate{pool->first, static_cast<gid_t>(pool->first)};
        ProcessOptions probe;
        probe.timeout_s = BOUNDS_PROBE_TIMEOUT_S;
        probe.exact_env = std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}};
        probe.sandbox = form;
        BwrapChoice choice;
        choice.disable_userns = userns_refusal_available();
        // The code form starts bubblewrap as that user; the others switch to it inside, as every run will.
        if (form == Sandbox::code) choice.user = candidate;
        else choice.inner_user = candidate;
        const std::vector<std::string> argv = bwrap_args_as(probe, "true", {"true"}, {}, choice);
        probe.sandbox = Sandbox::none;
        const ProcessResult r = run(Sandbox::own, argv, probe);
        if (r.ok()) {
            user = candidate;
        } else {
            logger("common.process")
                .warn("Sandboxed {} runs cannot run as uid {} ({}): they run as root{}", form_name(form), pool->first,
                      r.err.substr(0, r.err.find('\n')), form == Sandbox::code ? ", without a task bound" : "");
        }
    }
    std::lock_guard lock(mu);
    return known.emplace(key, user).first->second;
}

}  // namespace

std::optional<RunUser> code_run_user() { return bounds_probe_pool_user(Sandbox::code); }

bool inner_user_available() { return bounds_probe_pool_user(Sandbox::project).has_value(); }

bool userns_refusal_available() {
    static std::mutex mu;
    static std::map<std::string, bool> known;
    const std::string program = bwrap_program();
    {
        std::lock_guard lock(mu);
        if (const auto it = known.find(program); it != known.end()) return it->second;
    }
    bool available = false;
    if (!program.empty() && sandbox_status().available) {
        ProcessOptions probe;
        probe.timeout_s = BOUNDS_PROBE_TIMEOUT_S;
        probe.exact_env = std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}};
        // Bubblewrap 0.8 and later lists the option; the probe proves the kernel takes it too.
        const ProcessResult help = run(Sandbox::own, {program, "--help"}, probe);
        if (help.out.find("--disable-userns") != std::string::npos) {
            probe.sandbox = Sandbox::code;
            BwrapChoice refusing;
            refusing.disable_userns = true;
            const std::vector<std::string> argv = bwrap_args_as(probe, "true", {"true"}, {}, refusing);
            probe.sandbox = Sandbox::none;
            available = run(Sandbox::own, argv, probe).ok();
        }
    }
    std::lock_guard lock(mu);
    return known.emplace(program, available).first->second;
}

uint64_t tasks_of_user(uid_t uid) {
    uint64_t tasks = 0;
    DIR* proc = ::opendir("/proc");
    if (!proc) return 0;
    while (const dirent* e = ::readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        std::istringstream status(bounds_read_file(std::string("/proc/") + e->d_name + "/status"));
        std::string line;
        long owner = -1, threads = 0;
        bool defunct = false;
        while (std::getline(status, line)) {
            if (line.starts_with("Uid:")) owner = std::strtol(line.c_str() + 4, nullptr, 10);
            else if (line.starts_with("Threads:")) threads = std::strtol(line.c_str() + 8, nullptr, 10);
            // A defunct process (ended, not yet reaped) runs nothing and holds nothing of its user's.
            else if (line.starts_with("State:")) {
                const std::size_t at = line.find_first_not_of(" \t", 6);
                defunct = at != std::string::npos && (line[at] == 'Z' || line[at] == 'X');
            }
        }
        if (owner == static_cast<long>(uid) && !defunct) tasks += static_cast<uint64_t>(threads);
    }
    ::closedir(proc);
    return tasks;
}

uint64_t disk_bound_bytes() {
    return static_cast<uint64_t>(setting_int("VELK_SANDBOX_DISK_MB")) << 20;
}

RunBounds::RunBounds(const ProcessOptions& o, bool isolated, const fs::path& host_tmp, bool as_user) {
    const Sandbox form = o.sandbox;
    if (form == Sandbox::none) return;
    const bool root = ::geteuid() == 0;
    if (isolated) {
        const fs::path& parent = bounds_cgroup_parent_once();
        if (!parent.empty()) {
            const fs::path dir = parent / ("velk-run-" + std::to_string(::getpid()) + "-" +
                                           std::to_string(bounds_cgroup_seq.fetch_add(1)));
            std::error_code ec;
            if (fs::create_directory(dir, ec) &&
                bounds_write_file(dir / "memory.max", std::to_string(bounds_cgroup_memory(form))) &&
                bounds_write_file(dir / "pids.max", std::to_string(bounds_cgroup_tasks(form)))) {
                bounds_write_file(dir / "memory.swap.max", "0");
                cgroup_ = dir;
            } else if (!ec) {
                fs::remove(dir, ec);
            }
        }
    }
    if (cgroup_.empty()) {
        missing_.emplace_back(BOUND_MEMORY);
        // The kernel counts a user's tasks, but never root's; the host and deploy forms set no task limit.
        // That count bounds one run only where the user is the run's own: a non-root node's runs all share
        // its user, and a pool of one uid shares that one among every run, so the bound is named missing.
        const std::optional<UserPool> pool = root ? sandbox_user_pool() : std::nullopt;
        const bool own_user = root && isolated && as_user && pool && !pool->shared();
        const bool code_as_user = form == Sandbox::code && own_user;
        const bool project_as_user = form == Sandbox::project && own_user;
        if (!code_as_user && !project_as_user) missing_.emplace_back(BOUND_PROCESSES);
    }
    if (!isolated || !userns_refusal_available()) missing_.emplace_back(BOUND_USER_NAMESPACES);
    // The folders the run writes on disk: its project folder (the code form's is a sized tmpfs, unless the
    // run is not isolated) and the host form's /tmp.
    const std::optional<fs::path> writable = o.writable ? o.writable : o.cwd;
    if (writable && (form != Sandbox::code || !isolated)) watched_.push_back(*writable);
    if (!host_tmp.empty()) watched_.push_back(host_tmp);
    if (!isolated) missing_.emplace_back(BOUND_DISK);  // it may write wherever this user may
    {
        std::lock_guard lock(bounds_seen_mu);
        bounds_seen().insert(missing_.begin(), missing_.end());
    }
    if (watched_.empty()) return;
    disk_bound_ = disk_bound_bytes();
    bool denied = false;
    for (const fs::path& w : watched_) {
        baseline_ += bounds_disk_use(w, denied);
        fs_used_at_walk_.push_back(bounds_fs_used(w));
        struct stat st {};
        if (::stat(w.c_str(), &st) == 0) devices_.insert(st.st_dev);
    }
    fs_used_at_start_ = fs_used_at_walk_;
    next_check_ = std::chrono::steady_clock::now() + DISK_CHECK_EVERY;
}

RunBounds::~RunBounds() {
    if (cgroup_.empty()) return;
    // Whatever of the run is left goes with its group, then the group itself.
    bounds_write_file(cgroup_ / "cgroup.kill", "1");
    std::error_code ec;
    for (int i = 0; i < CGROUP_DRAIN_TRIES && !fs::remove(cgroup_, ec); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void RunBounds::wrap(std::vector<std::string>& args) const {
    if (cgroup_.empty()) return;
    // A fixed shell line moves itself into the run's group, then becomes the sandbox: every process of the
    // run starts inside the group.
    static const std::string sh = find_on_path("sh", "/usr/bin:/bin");
    args.insert(args.begin(), {sh, "-c", "echo 0 > \"$0/cgroup.procs\" && exec \"$@\"", cgroup_.string()});
}

bool RunBounds::passed(bool at_end) {
    if (watched_.empty() || !passed_.empty()) return !passed_.empty();
    const auto now = std::chrono::steady_clock::now();
    if (now < next_check_ && !at_end) return false;
    next_check_ = now + DISK_CHECK_EVERY;
    // Walking the folders is dear, their file systems' use is cheap: a walk once the file systems grew by a
    // quarter of the bound since the last one, and every few seconds whatever they did (other programs on
    // the same disk may free as much as the run adds). At the run's end the folders are always walked: a
    // writer faster than the checks has left what it wrote.
    bool grew = ++checks_since_walk_ >= DISK_WALK_AT_LEAST_EVERY || at_end;
    for (std::size_t i = 0; i < watched_.size(); ++i) {
        const uint64_t used = bounds_fs_used(watched_[i]);
        if (used > fs_used_at_walk_[i] && used - fs_used_at_walk_[i] >= disk_bound_ / 4) grew = true;
    }
    if (!grew) return false;
    checks_since_walk_ = 0;
    uint64_t total = 0, fs_growth = 0;
    bool denied = false;
    for (std::size_t i = 0; i < watched_.size(); ++i) {
        fs_used_at_walk_[i] = bounds_fs_used(watched_[i]);
        if (fs_used_at_walk_[i] > fs_used_at_start_[i]) fs_growth += fs_used_at_walk_[i] - fs_used_at_start_[i];
        total += bounds_disk_use(watched_[i], denied);
    }
    // What no folder shows still takes space: a file the run removed but holds open.
    total += bounds_unlinked_open(root_pid_, devices_);
    uint64_t added = total > baseline_ ? total - baseline_ : 0;
    // A folder the run made unreadable hides its files from the walk: the file systems' own growth counts.
    if (denied) added = std::max(added, fs_growth);
    if (added > disk_bound_) {
        passed_ = std::string(BOUND_DISK);
        message_ = "the run added " + std::to_string(added >> 20) +
                   " MiB to the folders it writes, past its disk bound of " +
                   std::to_string(disk_bound_ >> 20) + " MiB (VELK_SANDBOX_DISK_MB)";
    }
    return !passed_.empty();
}

void RunBounds::note_passed(ProcessResult& r) const {
    r.ended_by_bound = passed_;
    if (!r.err.empty() && r.err.back() != '\n') r.err += '\n';
    r.err += message_ + "\n";
}

std::chrono::milliseconds RunBounds::check_every() const {
    return watched_.empty() ? std::chrono::milliseconds(1000) : DISK_CHECK_EVERY;
}

}  // namespace common::process_detail

namespace common {

std::vector<std::string> missing_bounds_seen() {
    std::lock_guard lock(process_detail::bounds_seen_mu);
    const auto& seen = process_detail::bounds_seen();
    return {seen.begin(), seen.end()};
}

}  // namespace common
