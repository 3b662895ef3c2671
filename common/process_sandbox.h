#pragma once
// Internal to common/process: the bubblewrap command line of each sandbox form, the clean environment of a
// sandboxed run, the bounds of a whole run, and what a run does when bubblewrap is unavailable. Not for use
// outside common/.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/process.h"

namespace common::process_detail {

class RunFolders;  // process_folders.h

// PATH, HOME and LANG of this process (or exactly `exact_env`), then the run's own `extra_env`.
std::vector<std::string> sandbox_env(const ProcessOptions& options);

// The user a run starts bubblewrap as, when not this process's own.
struct RunUser {
    uid_t uid = 0;
    gid_t gid = 0;
};

// What of the optional isolation a command line uses: a user to start bubblewrap as (a root process's code
// form), a user the run switches to inside the sandbox root built it (a root process's project and host forms,
// whose folders only root may reach), and bubblewrap's refusal of nested user namespaces.
struct BwrapChoice {
    std::optional<RunUser> user;
    bool disable_userns = false;
    // Bubblewrap starts as root and builds the root; the run's program then starts as this user, in a user
    // namespace of its own that maps only that user (so uid 0 is not there), without any capability.
    std::optional<RunUser> inner_user;
    // The host form's user-mode network: bubblewrap reports the sandbox's process id on descriptor 3 and
    // waits on descriptor 4 until the network is up (without it the form has no network at all).
    bool user_net = false;
    // The run's folders, opened by descriptor: bound by them, not by their names.
    const RunFolders* folders = nullptr;
};

// bwrap's arguments that run `program` (resolved) with `argv`'s arguments in the options' form; a host
// or deploy form binds `host_tmp` (a fresh folder the caller removes) as /tmp and keeps its private HOME
// there. The first argument is the program to start (bwrap, or the tool that starts it as another user).
// `run_user` is the user a root process's run runs as (its lease's), when it has one. The folders `folders`
// opened are bound by their descriptors (which the caller passes to bubblewrap).
std::vector<std::string> bwrap_args(const ProcessOptions& options, const std::string& program,
                                    const std::vector<std::string>& argv, const std::string& host_tmp = {},
                                    bool user_net = false, const std::optional<RunUser>& run_user = std::nullopt,
                                    const RunFolders* folders = nullptr);
// The same with the optional isolation chosen by the caller (the probes).
std::vector<std::string> bwrap_args_as(const ProcessOptions& options, const std::string& program,
                                       const std::vector<std::string>& argv, const std::string& host_tmp,
                                       const BwrapChoice& choice);

// A fresh folder on disk for a host-form run's /tmp (an install may unpack more than a memory-backed
// folder holds); removed with everything in it when the run ends. `dir` is empty when it cannot be made.
struct HostTmp {
    std::filesystem::path dir;
    HostTmp();
    ~HostTmp();
    HostTmp(const HostTmp&) = delete;
    HostTmp& operator=(const HostTmp&) = delete;
};

// The bwrap program to start, from VELK_BWRAP ("" when switched off).
std::string bwrap_program();

// Before the first fallback run: warns once per reason, and makes this process non-dumpable so that a
// same-user child cannot read its environment through /proc.
void prepare_fallback(const SandboxStatus& status);

// The highest capability number of this kernel (for emptying a child's bounding set).
int last_capability();

// --- The bounds of a whole run (process_bounds.cpp) ---

// A user of VELK_SANDBOX_UID's pool a root process's code form could run as, when bubblewrap starts as that
// user here; nothing when this process is not root, the setting is "off", or it cannot. Probed once per
// setting; any thread. (Each run takes a user of its own from the pool: process_users.h.)
std::optional<RunUser> code_run_user();
// Whether a root process's project and host forms can switch to a pool user inside the sandbox (bubblewrap
// starts as root, then the program as that user in a user namespace of its own). Probed once per setting.
bool inner_user_available();
// Whether the installed bubblewrap refuses nested user namespaces inside the sandbox (--disable-userns) on
// this kernel. Probed once per VELK_BWRAP; any thread.
bool userns_refusal_available();
// The tasks (threads) of `uid` now that still run: a defunct process (ended, not yet reaped) is not counted.
uint64_t tasks_of_user(uid_t uid);
// VELK_SANDBOX_DISK_MB in bytes: how much a run may add to the folders it writes on disk.
uint64_t disk_bound_bytes();

// One run's bounds over all its processes: a cgroup v2 group of its own (memory and tasks) where this process
// may make one, a watcher of the disk use of the folders it writes, and the bounds that cannot be set here.
// Lives as long as the run; removes the group (and whatever is left in it) at its end.
class RunBounds {
  public:
    // `as_user`: a root process's run runs as an unprivileged user (whose tasks the kernel counts).
    RunBounds(const ProcessOptions& options, bool isolated, const std::filesystem::path& host_tmp,
              bool as_user = false);
    ~RunBounds();
    RunBounds(const RunBounds&) = delete;
    RunBounds& operator=(const RunBounds&) = delete;
    // Puts the command line (bubblewrap's) into the run's group, when it has one.
    void wrap(std::vector<std::string>& args) const;
    // The run's first process: files its descendants removed but hold open count in the disk bound.
    void watch_processes(pid_t root) { root_pid_ = root; }
    // Polled while the run lasts: true once the run has passed a bound it is ended for (`passed_bound`, and
    // why in `passed_message`). `at_end`: asked once more when the run has ended, counting whatever it left.
    bool passed(bool at_end = false);
    const std::string& passed_bound() const { return passed_; }
    // A run past one of its bounds fails: `r` names the bound, and its error says by how much.
    void note_passed(ProcessResult& r) const;
    // How often `passed` wants to be asked.
    std::chrono::milliseconds check_every() const;
    // The bounds this run goes without ("memory", "processes", "user namespaces", "disk").
    const std::vector<std::string>& missing() const { return missing_; }

  private:
    std::filesystem::path cgroup_;
    std::vector<std::string> missing_;
    std::vector<std::filesystem::path> watched_;
    std::vector<uint64_t> fs_used_at_walk_, fs_used_at_start_;
    std::set<dev_t> devices_;  // the file systems of the watched folders
    pid_t root_pid_ = -1;
    int checks_since_walk_ = 0;
    uint64_t baseline_ = 0, disk_bound_ = 0;
    std::chrono::steady_clock::time_point next_check_{};
    std::string passed_, message_;
};

// --- The folders each form shows and hides (process_sandbox_paths.cpp) ---

bool sandbox_is_dir(const std::filesystem::path& p);
// True when `inner` lies strictly inside `outer` (both absolute).
bool strictly_inside(const std::filesystem::path& inner, const std::filesystem::path& outer);
// A home folder that can be replaced by a private one: absolute, existing, and not the root or a folder
// the system's programs live in.
bool sandbox_hideable_home(const std::filesystem::path& home);
// This user's home folders: $HOME and the password database's (they differ under sudo or in tests).
std::vector<std::filesystem::path> sandbox_real_homes();
// Whether `who` may reach `path` by its permission bits (search every folder on the way, read the file or
// list the folder); always true without a user.
bool reachable_by(const std::filesystem::path& path, const std::optional<RunUser>& who);

// A folder a hidden tree still shows, read-only, and the entries inside it that stay hidden.
struct ShownFolder {
    std::filesystem::path path;
    bool exact = false;  // this very folder (its non-program entries hidden), not a tool's whole folder
    std::vector<std::filesystem::path> hidden;
};
// The program folders on PATH (and the program's own) inside the hidden homes, or under /tmp: a PATH folder
// under HOME exactly, with only its programs; a version manager's tool's bin and lib (TOOL_ROOT_FOLDERS) when a
// PATH folder lies in it; the user site's site-packages under ~/.local/lib (~/.local/bin only when PATH names it).
std::vector<ShownFolder> sandbox_path_folders(const std::vector<std::filesystem::path>& homes,
                                              const std::string& path_var, const std::string& program);
// What of the system folder `top` (one of SYSTEM_ROOT_FOLDERS) every form shows: the folder itself, or for
// /usr its program and library folders and links, entry by entry, without /usr/etc, /usr/local/etc or a
// loose file.
std::vector<std::filesystem::path> system_folder_parts(const std::filesystem::path& top);
// The package managers' own configuration files under `usr` (/usr outside tests) that every form hides:
// npm's builtin npmrc and its like in the package folders of USR_PACKAGE_FOLDERS (a scoped package's too).
std::vector<std::filesystem::path> usr_package_config_files(const std::filesystem::path& usr = "/usr");
// The package managers' caches under the homes that exist (HOST_CACHE_FOLDERS).
std::vector<std::filesystem::path> host_cache_folders(const std::vector<std::filesystem::path>& homes);
// The node's secret files and folders (and, for a link, its target too) that exist here.
std::vector<std::filesystem::path> sandbox_secret_paths();

}  // namespace common::process_detail
