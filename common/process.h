#pragma once
// The one way the program runs another program: `run(form, argv, options)`, every start in the product goes
// through it (a test scans the build's sources for any other). An argument vector (never a shell), a working
// folder, an environment by allowlist (below), standard input fed from a text, both outputs captured up to a
// cap, a time-out that kills the program's whole process group, optional resource limits, and a caller's stop
// token that kills the group too. Safe to call from many threads at once: every descriptor is opened
// close-on-exec, so one run's pipes never leak into another run's child.
//
// Code the program did not ship (a model's code, a generated project's tests, linters, builds and installs)
// runs in a sandbox form (code, project, host; deploy tools in the deploy form). Under bubblewrap (setting VELK_BWRAP, default "bwrap";
// "off" forces the fallback) every form has its own process and IPC namespaces, a new session, no
// capabilities, fresh /dev and /proc, and only the clean environment (PATH, HOME, LANG and the run's own
// variables, never a secret setting): it cannot see or signal the caller or any other process, and nothing
// it started outlives it. Each form's root is built from nothing: the system folders (/usr and /usr/local
// without their etc folders, the /bin, /sbin and /lib links or folders), the /etc files name resolution,
// certificates, users and the loader need, the program folders on PATH outside them (read-only, only their
// programs), the run's own folders; nothing else of the host is mounted, listed as a secret or not. What each form shows beyond that:
// A root process runs every run of these three forms as a user of its own from the pool VELK_SANDBOX_UID names
// (process_users.h): the kernel counts each run's tasks apart, and root's files stay out of reach. The code
// form starts bubblewrap as that user; the project and host forms let bubblewrap build the root as root and
// start the program as that user, in a user namespace that maps only it, without any capability; the project
// folder is that user's while runs over it last, and its owner's again after.
// - code: a model's program. Read-only root; no network (a private loopback); /tmp, /dev/shm and the writable
//   folder are fresh size-limited tmpfs; HOME is a private empty folder.
// - project: a generated project's tests and tools. As code, but the project folder (`writable`) is the
//   real one, writable (except the system's .git file naming its repository, read-only), with its own .env.
// - host: installs, migrations, audits, builds. Its own network namespace with a user-mode network to the
//   outside (slirp4netns, setting VELK_SANDBOX_NET), this machine's loopback and every address of its own
//   unreachable; without one, no network, and the result names "network". The project folder writable (its
//   repository, the node's git folder of it, only for git itself, started by run_git: a rollback checks
//   out), a fresh /tmp on disk removed after the run and a private HOME in it, where the package managers
//   keep this run's caches.
// - deploy (a host service manager: systemctl through sudo, pm2 and its daemon, docker's command line; every
//   other deployment step, the pull and the Netlify command among them, runs in the host form) runs outside
//   bubblewrap, with the allowlisted environment and its own credential only; a root tool loses the
//   capabilities that read this (non-dumpable) process, and a reaper ends what it started in a new session
//   when the run times out or is stopped (a daemon it leaves on success stays).
// A program folder on PATH outside the system's folders is shown exactly, read-only, with only its programs
// (a version manager's tool by its bin and lib folders alone); a secret inside the project folder
// stays hidden. PATH itself is the launcher's: absolute folders only, none inside a project or a
// node_modules folder. These forms refuse nested user namespaces where bubblewrap can. The
// code and project forms are bounded per process in memory, file size, processes (and the code form in
// CPU) by `sandbox_limits()`; a whole run's processes together in memory and tasks by a cgroup v2 group of
// its own where this process may make one, and the folders a run writes on disk by VELK_SANDBOX_DISK_MB
// (the run is ended past it; a removed file still held open counts). The bounds a run goes without are named
// in its result (`missing_bounds`); the own and deploy forms name "memory", "processes" and "disk".
// Without bubblewrap (missing, refusing to start, or switched off; checked once per process and user) the run
// is an ordinary one as this user, with the allowlisted environment only, after one warning, and its result says
// `unisolated`: then only the caller's environment is kept from it (this process turns non-dumpable, and a
// child run as root has an empty capability bounding set); files, network and processes of this user stay
// within its reach. A reaper ends every descendant of such a run when its program ends.
// The own and deploy forms run the system's fixed programs and the host's installed deploy tools as ordinary
// runs with the allowlisted environment; they are refused for a program, folder or argument inside a project.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// Linux refuses to start a program when one argument or environment entry holds this many bytes or more (the
// count includes the closing NUL), whatever the total limit: such a run fails with E2BIG. Callers that pass a
// large text as one argument check it against this before running.
inline constexpr std::size_t MAX_ARG_BYTES = 131072;
// True when `arg` can be passed as one argument.
inline bool fits_one_argument(std::string_view arg) { return arg.size() < MAX_ARG_BYTES; }

// Limits applied to the child before it starts (setrlimit); unset ones are inherited.
struct ResourceLimits {
    std::optional<uint64_t> cpu_seconds;     // RLIMIT_CPU: killed by SIGXCPU/SIGKILL past it
    std::optional<uint64_t> memory_bytes;    // RLIMIT_AS: allocations past it fail
    std::optional<uint64_t> file_size_bytes; // RLIMIT_FSIZE: writes past it fail (SIGXFSZ)
    std::optional<uint64_t> processes;       // RLIMIT_NPROC: counted per user, not per run
    bool any() const { return cpu_seconds || memory_bytes || file_size_bytes || processes; }
};

// The form of a run: who wrote what it runs, and so what it may reach (see the top of this file). Every start
// names one; there is no default a caller can fall into.
enum class Sandbox {
    none,     // internal to common/process (the sandbox's own probe); refused from any other caller
    code,     // a model's program: /tmp and the writable folder are fresh 128 MiB tmpfs, nothing else writable
    project,  // a generated project's tests and tools: the project folder writable, /tmp a 256 MiB tmpfs
    host,     // installs, migrations, audits, builds: the host's network, the project writable, /tmp on disk
    deploy,   // the host's service managers (systemctl, pm2, docker compose): the host's installed command, its
              // own credential and nothing else
    own,      // the system's fixed programs, with no project file in their arguments, folder or configuration
};

// The form's name as the run's messages show it ("code", "own", ...).
const char* form_name(Sandbox form);

struct ProcessOptions {
    double timeout_s = 30.0;  // <= 0: no time-out
    std::string stdin_data;   // fed whole, then standard input is closed; empty: closed at once
    std::optional<std::filesystem::path> cwd;
    // The environment is an allowlist: PATH, LANG, LC_*, TZ, TERM, HOME and TMPDIR (a sandbox form's own HOME
    // and /tmp), the host's proxy settings (host, deploy and own forms), the names the operator lists in
    // VELK_CHILD_ENV, the variables of this process named in `pass_env` (a tool's own credential; an entry
    // ending in '*' names a prefix), then `extra_env` on top. Every other variable of this process is dropped, so a
    // secret nobody listed never reaches a child. `exact_env`, when set, replaces the allowlist: exactly that
    // set, then `extra_env`.
    std::map<std::string, std::string> extra_env;
    std::vector<std::string> pass_env;
    std::optional<std::map<std::string, std::string>> exact_env;
    std::size_t max_output = 16 * 1024 * 1024;  // bytes kept of each stream; the rest is read and dropped
    ResourceLimits limits;
    std::stop_token stop;  // a stop request kills the group and ends the run at once (`cancelled`)
    // Set by run() from its form argument; the sandbox layer reads it. A caller never sets it.
    Sandbox sandbox = Sandbox::none;
    // Set by run_git alone, for git itself in the host form: the project's .git stays writable for it.
    // Every other run is shown the project's .git read-only.
    bool writes_repository = false;
    // Set by run_git alone: the node's git folder of the project git runs over, shown at its own path
    // (writable where `writes_repository`); no other run is shown it.
    std::optional<std::filesystem::path> repository;
    // The one folder a `code` or `project` run may write (default: `cwd`). The code form mounts a fresh empty
    // tmpfs there, the project form binds the real folder.
    std::optional<std::filesystem::path> writable;
    // Files and folders the sandbox shows read-only at their own path (a `code` run's program file inside its
    // tmpfs); every form shows nothing else of the host but the system folders, PATH's tools and the project.
    std::vector<std::filesystem::path> readonly_files;
};

struct ProcessResult {
    int exit_code = -1;        // exit status; -1 when it did not start or ended by a signal
    std::string out;           // captured standard output
    std::string err;           // captured standard error, or the reason it could not start
    bool timed_out = false;    // killed (with its group) after the time-out
    bool cancelled = false;    // killed (with its group) because the caller's stop token fired
    bool started = false;
    bool missing = false;      // the program does not exist (not on the search path, no such file)
    int start_errno = 0;       // why it did not start: ENOENT, E2BIG, EACCES, ...; 0 when it started
    int term_signal = 0;       // the signal that ended it, 0 when it exited
    bool out_truncated = false;  // standard output passed `max_output`
    bool err_truncated = false;
    bool sandboxed = false;      // ran under bubblewrap (a sandbox form that fell back leaves it false)
    bool unisolated = false;     // a sandbox form ran without bubblewrap: as this user, not isolated
    // The bounds over the whole run that could not be set here: "memory" (all its processes together),
    // "processes", "user namespaces" (nested ones refused), "disk" (what it may add to the folders it writes),
    // and "network" when a host-form run could not be given its outside network and ran without one.
    std::vector<std::string> missing_bounds;
    std::string ended_by_bound;  // the bound the run was ended for passing ("disk"); empty otherwise
    bool ok() const {
        return started && !timed_out && !cancelled && exit_code == 0 && ended_by_bound.empty();
    }
};

// The one launcher: runs `argv` in `form` to its end (or its time-out, or the stop request). argv[0] is
// looked up on the search path of the child's environment when it has no '/'; a deploy tool is looked up on
// that path without the folders inside a project (an installed command, never a project's node_modules/.bin).
// An `own` or `deploy` run whose program, working folder or arguments lie inside a project folder (see
// note_project_folder) is refused before it starts (`start_errno` EPERM). Never throws for a program that
// fails: see the result.
ProcessResult run(Sandbox form, const std::vector<std::string>& argv, const ProcessOptions& options = {});

// How a detached program starts: its folder, where both its outputs go (-1: /dev/null) and its environment
// (the allowlist of ProcessOptions).
struct DetachOptions {
    std::optional<std::filesystem::path> cwd;
    int output_fd = -1;
    std::vector<std::string> pass_env;
    std::map<std::string, std::string> extra_env;
};

// Starts a program detached from this one: in a new session (setsid), standard input from /dev/null and
// no other inherited descriptors, not waited for. Only the `own` and `deploy` forms start detached (a
// sandboxed run ends with its caller). Answers its process id, or nothing with `error` set.
std::optional<int> start_detached(Sandbox form, const std::vector<std::string>& argv, std::string* error = nullptr,
                                  const DetachOptions& options = {});

// Tells the launcher that `folder` holds a generated project (any thread; kept for the process's life). The
// project and host forms note their folder themselves, and so does every git run over a project.
void note_project_folder(const std::filesystem::path& folder);
// The project folder that holds `path` (absolute, or relative to `base`), if any: a noted one, or a folder of
// the node's projects base (YARLO_DATA_HOME's projects/, its dot entries aside), noted or not.
std::optional<std::filesystem::path> project_folder_of(const std::filesystem::path& path,
                                                       const std::filesystem::path& base = {});

// The names of the settings the system's own long-running programs read (a service the service manager
// starts gets these from this process, beside the allowlist), as `pass_env` entries ("VELK_*" a prefix).
std::vector<std::string> system_setting_names();
// The coding assistant's own login (its API key, token, base address, configuration folder), as `pass_env`.
std::vector<std::string> assistant_login_names();
// The desktop session a desktop helper (browser, clipboard, opener) draws on: DISPLAY, XDG_*, the bus.
std::vector<std::string> desktop_session_names();
// A deploy tool's own credential and settings (netlify's token, docker's host and configuration folder), by
// its program name; nothing for a tool that has none.
std::vector<std::string> deploy_tool_env(const std::string& tool);

// True when `name` is an executable on PATH.
bool on_path(const std::string& name);
// The path of the executable `name` on PATH (or `name` itself when it holds a '/' and exists); "" when none.
std::string find_program(const std::string& name);

// The path of the installed command `name`: looked up on PATH without relative folders, folders inside a
// project and node_modules folders (as a deploy or own run looks it up); "" when none.
std::string find_installed_program(const std::string& name);

// The Python the project runs its own scripts and tests with: VELK_PYTHON3, else /usr/bin/python3 (never the
// first python3 on PATH, which may be a version manager's slow shim). Any thread.
std::string python_interpreter();

// Whether bubblewrap can run sandboxed programs for this process's user, and why not. Probed once per value
// of VELK_BWRAP and user (bwrap runs `true`); any thread.
struct SandboxStatus {
    bool available = false;
    std::string reason;  // why not: "VELK_BWRAP=off", "bwrap not found", "bwrap exited 1: ..."
};
SandboxStatus sandbox_status();

// The bounds of a sandbox form, applied to every limit a run leaves unset: the code form 1 GiB of address
// space, 64 MiB per file, 256 more tasks than this user has and the time-out (rounded up) plus one second
// of CPU; the project form 4 GiB, 256 MiB per file and 512 more tasks; the host and no form nothing. Any
// thread.
ResourceLimits sandbox_limits(Sandbox form, double timeout_s);

// How many runs of a sandbox form this process ran without isolation (the fallback). Any thread.
uint64_t unisolated_runs();

// The bounds (ProcessResult::missing_bounds) that some sandboxed run of this process went without. Any thread.
std::vector<std::string> missing_bounds_seen();

// The limit for RLIMIT_NPROC that lets a run start `headroom` more tasks than this user has now (the kernel
// counts every task of the user, not of the run); nothing for root, whom the kernel does not limit.
std::optional<uint64_t> process_limit_with_headroom(uint64_t headroom);

// The settings that hold secrets (API keys, tokens, passwords, URLs with credentials): the declarations
// declared `.secret()` (common/settings_table.h, common/library_reads_table.h), which docs/settings.md marks.
// Not the mechanism that keeps them from children (the environment is an allowlist): the list
// the log masks and the pages document.
std::span<const std::string_view> secret_env_names();

}  // namespace common
