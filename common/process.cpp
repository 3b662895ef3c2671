#include "common/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "common/log.h"
#include "common/process_folders.h"
#include "common/process_net.h"
#include "common/process_sandbox.h"
#include "common/process_sandbox_tables.h"
#include "common/process_spawn.h"
#include "common/process_users.h"
#include "common/process_env.h"
#include "common/process_tables.h"
#include "common/settings.h"


namespace common {
namespace {

using process_detail::build_env;
using process_detail::find_on_path;
using process_detail::installed_search_path;
using process_detail::outside_project_refusal;
using process_detail::sandbox_env_options;

std::atomic<uint64_t> unisolated_count{0};

// How long the host form's network may take to come up (each step); far above the milliseconds it takes.
constexpr std::chrono::milliseconds USER_NET_WAIT{30000};

void no_user_net_warning() {
    static std::once_flag once;
    std::call_once(once, [] {
        logger("common.process")
            .warn("No user-mode network program (slirp4netns, setting VELK_SANDBOX_NET): host-form runs get no network");
    });
}

class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return fd_; }
    bool open() const { return fd_ >= 0; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

bool make_pipe(Fd& read_end, Fd& write_end) {
    int fd[2];
    if (::pipe2(fd, O_CLOEXEC) != 0) return false;
    read_end.reset(fd[0]);
    write_end.reset(fd[1]);
    return true;
}

const char* path_of(const std::vector<std::string>& env) {
    for (const auto& e : env) {
        if (e.starts_with("PATH=")) return e.c_str() + 5;
    }
    return nullptr;
}

// Writing into a pipe whose reader has gone raises SIGPIPE, which would end this whole program: the signal is
// blocked in this thread for the write and a pending one it caused is taken back.
ssize_t write_without_sigpipe(int fd, const char* data, std::size_t n) {
    sigset_t pipe_set, old, pending;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    sigpending(&pending);
    const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
    ::pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    const ssize_t w = ::write(fd, data, n);
    const int e = errno;
    if (w < 0 && e == EPIPE && !was_pending) {
        const timespec zero{0, 0};
        while (::sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = e;
    return w;
}

const char* limit_name(int resource) {
    switch (resource) {
        case RLIMIT_CPU: return "RLIMIT_CPU";
        case RLIMIT_AS: return "RLIMIT_AS";
        case RLIMIT_FSIZE: return "RLIMIT_FSIZE";
        case RLIMIT_NPROC: return "RLIMIT_NPROC";
        default: return "a resource limit";
    }
}

std::optional<uint64_t> limit_value(const ResourceLimits& l, int resource) {
    switch (resource) {
        case RLIMIT_CPU: return l.cpu_seconds;
        case RLIMIT_AS: return l.memory_bytes;
        case RLIMIT_FSIZE: return l.file_size_bytes;
        case RLIMIT_NPROC: return l.processes;
        default: return std::nullopt;
    }
}

// Why a start failed when a limit was the cause: the limit that could not be set, or the task limit that
// the start itself ran into.
std::string limit_reason(const std::string& program, int err, const process_detail::SpawnFailure& failure,
                         const ResourceLimits& limits) {
    const auto value_text = [&](int resource) {
        const auto v = limit_value(limits, resource);
        return v ? std::to_string(*v) : std::string("?");
    };
    if (failure.limit >= 0) {
        return "cannot start " + program + ": cannot set " + limit_name(failure.limit) + " to " +
               value_text(failure.limit) + ": " + std::strerror(err);
    }
    if (err == EAGAIN && limits.processes) {
        return "cannot start " + program + ": " + std::strerror(err) + " (this user's task limit RLIMIT_NPROC=" +
               value_text(RLIMIT_NPROC) + " is reached)";
    }
    return "";
}

void fail_start(ProcessResult& r, const std::string& program, int err, std::string why = {}) {
    r.start_errno = err;
    r.missing = err == ENOENT && why.empty();
    r.err = why.empty() ? (r.missing ? "program not found: " + program
                                     : "cannot start " + program + ": " + std::strerror(err))
                        : std::move(why);
}

// This process turns non-dumpable, once: no program it starts may read its memory or environment.
void deploy_keeps_out() {
    static std::once_flag once;
    std::call_once(once, [] { ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); });
}

void keep(std::string& target, bool& truncated, const char* data, std::size_t n, std::size_t cap) {
    const std::size_t room = cap - std::min(cap, target.size());
    if (n > room) truncated = true;
    target.append(data, std::min(n, room));
}

}  // namespace

uint64_t unisolated_runs() { return unisolated_count.load(); }

bool on_path(const std::string& name) { return !find_program(name).empty(); }

std::string python_interpreter() { return setting("VELK_PYTHON3"); }

std::string find_program(const std::string& name) { return find_on_path(name, setting("PATH").c_str()); }

std::string find_installed_program(const std::string& name) {
    const std::string search = installed_search_path(setting("PATH").c_str());
    const std::string found = find_on_path(name, search.c_str());
    return found.empty() || !outside_project_refusal(Sandbox::deploy, found, {found}, {}).empty() ? std::string() : found;
}

std::optional<int> start_detached(Sandbox form, const std::vector<std::string>& argv, std::string* error,
                                  const DetachOptions& detach) {
    auto fail = [&](std::string why) -> std::optional<int> {
        if (error) *error = std::move(why);
        return std::nullopt;
    };
    if (argv.empty()) return fail("empty argument vector");
    if (form != Sandbox::own && form != Sandbox::deploy)
        return fail(std::string("a detached start runs only the own and deploy forms, not ") + form_name(form));
    ProcessOptions o;
    o.cwd = detach.cwd;
    o.pass_env = detach.pass_env;
    o.extra_env = detach.extra_env;
    const std::vector<std::string> env = build_env(o, form);
    const std::string search = installed_search_path(path_of(env));
    const std::string program = find_on_path(argv[0], search.c_str());
    if (program.empty()) return fail("not found: " + argv[0]);
    if (std::string why = outside_project_refusal(form, program, argv, o); !why.empty()) return fail(why);
    if (form == Sandbox::deploy) deploy_keeps_out();
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> child_env;
    for (const auto& e : env) child_env.push_back(const_cast<char*>(e.c_str()));
    child_env.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (detach.output_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, detach.output_fd, 1);
        posix_spawn_file_actions_adddup2(&actions, detach.output_fd, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    if (detach.cwd) posix_spawn_file_actions_addchdir_np(&actions, detach.cwd->c_str());
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, args.data(), child_env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return fail(std::strerror(rc));
    return static_cast<int>(pid);
}

ProcessResult run(Sandbox form, const std::vector<std::string>& argv, const ProcessOptions& caller_options) {
    ProcessResult result;
    if (argv.empty()) {
        result.start_errno = EINVAL;
        result.err = "no program given";
        return result;
    }
    if (form == Sandbox::none) {
        result.start_errno = EINVAL;
        result.err = "a run names its form: code, project, host, deploy or own";
        return result;
    }
    ProcessOptions options = caller_options;
    options.sandbox = form;
    if (form == Sandbox::project) note_project_folder(options.writable ? *options.writable : options.cwd.value_or(""));
    // A host run's project (the folder it may write) is recorded before it starts, as the project form's is.
    if (form == Sandbox::host && options.writable) note_project_folder(*options.writable);
    if (options.stop.stop_requested()) {
        result.cancelled = true;
        result.err = "cancelled before start";
        return result;
    }

    process_detail::SpawnPlan plan;
    // The own and deploy forms are ordinary runs of the host's programs; the others run under bubblewrap.
    const bool sandboxed = form == Sandbox::code || form == Sandbox::project || form == Sandbox::host;
    // A root process's sandboxed run runs as a user of its own (declared first: it outlives everything of the
    // run, and hands the project folder back once the run is gone).
    std::shared_ptr<process_detail::UserLease> lease;
    std::optional<process_detail::HostTmp> host_tmp;
    const SandboxStatus sandbox = sandboxed ? sandbox_status() : SandboxStatus{};
    if (sandboxed && sandbox.available) plan.env = process_detail::sandbox_env(sandbox_env_options(options, form));
    else plan.env = build_env(options, form);
    if (form == Sandbox::own || form == Sandbox::deploy) {
        const std::string search = installed_search_path(path_of(plan.env));
        plan.program = find_on_path(argv[0], search.c_str());
    } else {
        plan.program = find_on_path(argv[0], path_of(plan.env));
    }
    if (plan.program.empty()) {
        fail_start(result, argv[0], ENOENT);
        return result;
    }
    if (std::string why = outside_project_refusal(form, plan.program, argv, options); !why.empty()) {
        fail_start(result, argv[0], EPERM, why);
        return result;
    }
    plan.args = argv;
    if (form == Sandbox::own || form == Sandbox::deploy) {
        // Neither a deploy tool (it loads the project's configuration) nor one of the system's programs may
        // read this process's environment or memory: this process turns non-dumpable. A root deploy tool also
        // loses for good, from its bounding set, each capability that reads a non-dumpable process all the
        // same (ptrace's, the administrator's, the performance monitor's); its other capabilities stay, as
        // sudo and systemctl need them. (The system's own programs keep theirs: some of them start sandboxed
        // runs, whose namespaces need the administrator's.)
        deploy_keeps_out();
        if (form == Sandbox::deploy && ::geteuid() == 0)
            plan.drop_capability = {CAP_SYS_PTRACE, CAP_SYS_ADMIN, CAP_PERFMON};
        // A deploy tool's descendants that outlive a time-out or a stop (a new session escapes the group
        // kill) are ended with it; a daemon it leaves behind on success stays, as its job is to.
        if (form == Sandbox::deploy) {
            plan.reap_descendants = true;
            plan.reap_only_when_killed = true;
        }
        // These forms run without any bound over the whole run: the result says so.
        result.missing_bounds = {std::string(process_detail::BOUND_MEMORY), std::string(process_detail::BOUND_PROCESSES),
                                 std::string(process_detail::BOUND_DISK)};
    }
    std::optional<process_detail::RunBounds> bounds;
    std::string net_program;  // the host form's user-mode network, when there is one
    process_detail::RunFolders folders;
    if (sandboxed) {
        if (sandbox.available) {
            if (form == Sandbox::host) {
                host_tmp.emplace();
                if (host_tmp->dir.empty()) {
                    fail_start(result, argv[0], errno, "cannot create the run's temporary folder: " +
                                                           std::string(std::strerror(errno)));
                    return result;
                }
            }
            // The run's folders are opened once, before anything is handed over or shown: a link or a
            // mount point at or inside them refuses the run.
            if (form == Sandbox::host) net_program = process_detail::user_net_program();
            std::string why;
            if (!folders.open(options, net_program.empty() ? 3 : 5, why)) {
                fail_start(result, argv[0], EPERM, "cannot start " + argv[0] + ": " + why);
                return result;
            }
            if (!process_detail::lease_for_run(form, options, lease, why, &folders)) {
                fail_start(result, argv[0], EAGAIN, "cannot start " + argv[0] + ": " + why);
                return result;
            }
            if (lease && host_tmp && ::chown(host_tmp->dir.c_str(), lease->user().uid, lease->user().gid) != 0) {
                fail_start(result, argv[0], errno, "cannot give the run its temporary folder: " +
                                                       std::string(std::strerror(errno)));
                return result;
            }
            const std::optional<process_detail::RunUser> run_user =
                lease ? std::optional<process_detail::RunUser>(lease->user()) : std::nullopt;
            plan.args = process_detail::bwrap_args(options, plan.program, argv,
                                                   host_tmp ? host_tmp->dir.string() : std::string(),
                                                   !net_program.empty(), run_user, &folders);
            bounds.emplace(options, true, host_tmp ? host_tmp->dir : std::filesystem::path(), run_user.has_value());
            bounds->wrap(plan.args);
            plan.program = find_on_path(plan.args[0], setting("PATH").c_str());
            if (plan.program.empty()) {
                fail_start(result, plan.args[0], ENOENT, "sandbox program not found: " + plan.args[0]);
                return result;
            }
            result.sandboxed = true;
        } else {
            process_detail::prepare_fallback(sandbox);
            plan.drop_capabilities = ::geteuid() == 0;
            plan.last_capability = process_detail::last_capability();
            plan.reap_descendants = true;
            result.unisolated = true;
            unisolated_count.fetch_add(1);
            bounds.emplace(options, false, std::filesystem::path());
        }
        result.missing_bounds = bounds->missing();
        if (form == Sandbox::host && sandbox.available && net_program.empty()) {
            // No user-mode network here: the run gets no network rather than the host's, and says so.
            no_user_net_warning();
            result.missing_bounds.emplace_back(process_detail::BOUND_NETWORK);
        }
    }
    for (const std::vector<std::string>* list : {&plan.args, &plan.env}) {
        for (const auto& a : *list) {
            if (!fits_one_argument(a)) {
                fail_start(result, argv[0], E2BIG);
                return result;
            }
        }
    }
    if (options.cwd) {
        std::error_code ec;
        if (!std::filesystem::is_directory(*options.cwd, ec)) {
            fail_start(result, argv[0], ENOENT, "working folder not found: " + options.cwd->string());
            return result;
        }
        plan.cwd = options.cwd->string();
    }
    plan.limits = options.limits;
    if (options.sandbox == Sandbox::code || options.sandbox == Sandbox::project) {
        // The form's bounds fill every limit the caller left open.
        const ResourceLimits form_bounds = sandbox_limits(options.sandbox, options.timeout_s);
        ResourceLimits& l = plan.limits;
        if (!l.cpu_seconds) l.cpu_seconds = form_bounds.cpu_seconds;
        if (!l.memory_bytes) l.memory_bytes = form_bounds.memory_bytes;
        if (!l.file_size_bytes) l.file_size_bytes = form_bounds.file_size_bytes;
        if (!l.processes) l.processes = form_bounds.processes;
        // A run's own user starts with the tasks it has now (none, unless users are shared) and its headroom.
        if (!l.processes && lease)
            l.processes = process_detail::tasks_of_user(lease->user().uid) + (form == Sandbox::code ? 256 : 512);
    }

    Fd in_r, in_w, out_r, out_w, err_r, err_w;
    if (!make_pipe(in_r, in_w) || !make_pipe(out_r, out_w) || !make_pipe(err_r, err_w)) {
        fail_start(result, argv[0], errno, std::string("cannot create pipes: ") + std::strerror(errno));
        return result;
    }
    // A larger pipe means fewer wake-ups for a program that writes a lot; refused sizes are harmless.
    ::fcntl(out_r.get(), F_SETPIPE_SZ, 1 << 20);
    plan.stdin_fd = in_r.get();
    plan.stdout_fd = out_w.get();
    plan.stderr_fd = err_w.get();
    // bubblewrap tells the sandbox's process id on one pipe and waits on the other until its network is up.
    Fd info_r, info_w, block_r, block_w;
    if (!net_program.empty()) {
        if (!make_pipe(info_r, info_w) || !make_pipe(block_r, block_w)) {
            fail_start(result, argv[0], errno, std::string("cannot create pipes: ") + std::strerror(errno));
            return result;
        }
        for (Fd* fd : {&info_w, &block_r}) fd->reset(::fcntl(fd->get(), F_DUPFD_CLOEXEC, 64));
        plan.pass_fds = {info_w.get(), block_r.get()};
    }
    plan.pass_fds.insert(plan.pass_fds.end(), folders.fds().begin(), folders.fds().end());

    pid_t pid = -1;
    process_detail::SpawnFailure failure;
    const int rc = process_detail::spawn(plan, pid, &failure);
    in_r.reset();
    out_w.reset();
    err_w.reset();
    info_w.reset();
    block_r.reset();
    if (rc != 0) {
        fail_start(result, argv[0], rc, limit_reason(argv[0], rc, failure, plan.limits));
        return result;
    }
    result.started = true;
    if (bounds) bounds->watch_processes(pid);
    std::optional<process_detail::UserNet> net;
    if (!net_program.empty()) {
        net.emplace();
        if (!net->start(info_r.get(), net_program, USER_NET_WAIT)) {
            // The program starts all the same, with only its private loopback, and the result says so.
            logger("common.process").warn("The run's network could not be given ({}): it runs without one", net->error());
            result.missing_bounds.emplace_back(process_detail::BOUND_NETWORK);
        }
        const char go = '1';
        [[maybe_unused]] const ssize_t w = write_without_sigpipe(block_w.get(), &go, 1);
        block_w.reset();
        info_r.reset();
    }

    Fd wake(options.stop.stop_possible() ? ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1);
    auto on_stop = [fd = wake.get()] {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t w = ::write(fd, &one, sizeof one);
    };
    std::optional<std::stop_callback<decltype(on_stop)>> stop_cb;
    if (wake.open()) stop_cb.emplace(options.stop, on_stop);
    Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

    std::size_t written = 0;
    if (options.stdin_data.empty()) in_w.reset();
    else ::fcntl(in_w.get(), F_SETFL, O_NONBLOCK);

    using Clock = std::chrono::steady_clock;
    const bool bounded = options.timeout_s > 0;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(bounded ? options.timeout_s : 0));
    bool exited = false, kill_group = false;
    int status = 0;
    std::vector<char> buf(1 << 17);
    while (!exited || out_r.open() || err_r.open()) {
        if (options.stop.stop_requested()) {
            result.cancelled = kill_group = true;
            break;
        }
        int wait_ms = 1000;
        if (bounded) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                result.timed_out = kill_group = true;
                break;
            }
            wait_ms = static_cast<int>(std::min<long long>(left.count(), wait_ms));
        }
        if (bounds && bounds->passed()) {
            result.ended_by_bound = bounds->passed_bound();
            kill_group = true;
            break;
        }
        if (bounds) wait_ms = std::min(wait_ms, static_cast<int>(bounds->check_every().count()));
        std::array<pollfd, 6> fds{};
        std::size_t n = 0;
        const auto add = [&](const Fd& fd, short events) {
            if (fd.open()) fds[n++] = {fd.get(), events, 0};
        };
        // An address this machine gains while the run lasts is made unreachable from it too.
        if (net && net->address_watch_fd() >= 0) fds[n++] = {net->address_watch_fd(), POLLIN, 0};
        add(out_r, POLLIN);
        add(err_r, POLLIN);
        add(in_w, POLLOUT);
        add(wake, POLLIN);
        if (!exited) add(pidfd, POLLIN);
        // Without a process descriptor the exit is noticed by asking now and then once the streams are done.
        if (!pidfd.open() && !out_r.open() && !err_r.open()) wait_ms = std::min(wait_ms, 2);
        const int ready = ::poll(fds.data(), n, wait_ms);
        if (ready < 0 && errno != EINTR) {
            kill_group = true;
            break;
        }
        for (std::size_t i = 0; i < n && ready > 0; ++i) {
            const pollfd& p = fds[i];
            if (!p.revents) continue;
            if (net && p.fd == net->address_watch_fd()) net->block_new_addresses();
            if (p.fd == in_w.get()) {
                const std::size_t chunk = std::min<std::size_t>(options.stdin_data.size() - written, 1 << 16);
                const ssize_t w = write_without_sigpipe(in_w.get(), options.stdin_data.data() + written, chunk);
                if (w > 0) written += static_cast<std::size_t>(w);
                if ((w < 0 && errno != EAGAIN && errno != EINTR) || written >= options.stdin_data.size()) {
                    in_w.reset();
                }
            } else if (p.fd == out_r.get() || p.fd == err_r.get()) {
                const bool is_out = p.fd == out_r.get();
                const ssize_t r = ::read(p.fd, buf.data(), buf.size());
                if (r > 0) {
                    keep(is_out ? result.out : result.err, is_out ? result.out_truncated : result.err_truncated,
                         buf.data(), static_cast<std::size_t>(r), options.max_output);
                } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
                    (is_out ? out_r : err_r).reset();
                }
            }
        }
        if (!exited) {
            bool ask = !pidfd.open();
            for (std::size_t i = 0; i < n && ready > 0; ++i) {
                if (fds[i].fd == pidfd.get() && fds[i].revents) ask = true;
            }
            if (ask) exited = ::waitpid(pid, &status, WNOHANG) == pid;
        }
    }
    in_w.reset();
    if (kill_group && plan.reap_descendants && !exited) {
        // The reaper ends the program and every descendant (a new session escapes the group kill), then
        // exits; it gets a few seconds before the group kill below.
        ::kill(pid, SIGTERM);
        for (int i = 0; i < 500 && !exited; ++i) {
            exited = ::waitpid(pid, &status, WNOHANG) == pid;
            if (!exited) ::usleep(10000);
        }
    }
    if (kill_group) {
        ::kill(-pid, SIGKILL);
        // A descendant in a session of its own that still holds the run's output has outlived the reaper
        // (the program had ended): it is found by the pipe it holds.
        if (plan.reap_descendants) process_detail::kill_pipe_holders({out_r.get(), err_r.get()});
        if (!exited) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        // What the program wrote before it was killed is kept: the pipes are read until they are empty.
        for (Fd* stream : {&out_r, &err_r}) {
            if (!stream->open()) continue;
            ::fcntl(stream->get(), F_SETFL, O_NONBLOCK);
            const bool is_out = stream == &out_r;
            for (ssize_t r; (r = ::read(stream->get(), buf.data(), buf.size())) > 0;) {
                keep(is_out ? result.out : result.err, is_out ? result.out_truncated : result.err_truncated,
                     buf.data(), static_cast<std::size_t>(r), options.max_output);
            }
        }
        if (!result.ended_by_bound.empty()) bounds->note_passed(result);
        return result;
    }
    if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.term_signal = WTERMSIG(status);
    }
    // What a writer faster than the checks left is counted once more: a run past its bound fails.
    if (bounds && bounds->passed(true)) bounds->note_passed(result);
    return result;
}

}  // namespace common
