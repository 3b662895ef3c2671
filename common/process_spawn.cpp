#include "common/process_spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

namespace common::process_detail {
namespace {

std::vector<char*> c_strings(const std::vector<std::string>& items) {
    std::vector<char*> out;
    out.reserve(items.size() + 1);
    for (const auto& s : items) out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

// The child gets the signals a program expects: nothing blocked, and the ones a server commonly ignores
// (a closed pipe, a file-size limit) back at their default, so `head` ends a pipeline and a limit stops a writer.
void default_signals(sigset_t& defaults) {
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    sigaddset(&defaults, SIGXCPU);
}

int spawn_posix(const SpawnPlan& plan, pid_t& pid) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, plan.stdin_fd, 0);
    posix_spawn_file_actions_adddup2(&actions, plan.stdout_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, plan.stderr_fd, 2);
    for (std::size_t i = 0; i < plan.pass_fds.size(); ++i)
        posix_spawn_file_actions_adddup2(&actions, plan.pass_fds[i], static_cast<int>(3 + i));
    // Descriptors some library opened without close-on-exec would otherwise reach the child and could keep
    // another run's pipe open.
    posix_spawn_file_actions_addclosefrom_np(&actions, static_cast<int>(3 + plan.pass_fds.size()));
    if (!plan.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, plan.cwd.c_str());

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t empty, defaults;
    sigemptyset(&empty);
    default_signals(defaults);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);

    auto argv = c_strings(plan.args);
    auto child_env = c_strings(plan.env);
    const int rc = ::posix_spawn(&pid, plan.program.c_str(), &actions, &attr, argv.data(), child_env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return rc;
}

// Only async-signal-safe calls between fork and exec: the plan is fully prepared beforehand. The report
// pipe carries the errno and the limit being set when it failed (-1: none).
[[noreturn]] void child_fail(int report_fd, int err, int limit = -1) {
    const int report[2] = {err, limit};
    [[maybe_unused]] ssize_t w = ::write(report_fd, report, sizeof report);
    ::_exit(127);
}

void move_fd(int from, int to, int report_fd) {
    if (from == to) {
        if (::fcntl(to, F_SETFD, 0) != 0) child_fail(report_fd, errno);
    } else if (::dup2(from, to) < 0) {
        child_fail(report_fd, errno);
    }
}

// Lowers both the soft and the hard limit to `value`, never past the hard limit this user already has:
// only a privileged process may raise a hard limit, and a lower one already bounds the run.
void set_limit(int resource, uint64_t value, int report_fd) {
    rlimit cur{};
    rlim_t v = static_cast<rlim_t>(value);
    if (::getrlimit(resource, &cur) == 0 && cur.rlim_max != RLIM_INFINITY && v > cur.rlim_max) v = cur.rlim_max;
    rlimit lim{v, v};
    if (::setrlimit(resource, &lim) != 0) child_fail(report_fd, errno, resource);
}

// The pids listed in /proc/self/task/<tid>/children (this single-threaded reaper's children), up to `cap`.
// Reads with plain system calls: this runs between fork and exec.
int reaper_children(pid_t* out, int cap) {
    char path[64] = "/proc/self/task/";
    int at = 16;
    char digits[16];
    int n = 0;
    for (long t = ::syscall(SYS_gettid); t > 0; t /= 10) digits[n++] = static_cast<char>('0' + t % 10);
    while (n > 0) path[at++] = digits[--n];
    for (const char* tail = "/children"; *tail;) path[at++] = *tail++;
    path[at] = '\0';
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buf[4096];
    int count = 0;
    long pid = 0;
    bool in_number = false;
    for (;;) {
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got <= 0) break;
        for (ssize_t i = 0; i < got; ++i) {
            if (buf[i] >= '0' && buf[i] <= '9') {
                pid = pid * 10 + (buf[i] - '0');
                in_number = true;
            } else if (in_number) {
                if (count < cap) out[count++] = static_cast<pid_t>(pid);
                pid = 0;
                in_number = false;
            }
        }
    }
    if (in_number && count < cap) out[count++] = static_cast<pid_t>(pid);
    ::close(fd);
    return count;
}

// The reaper's life after starting the program: wait for the program (or a SIGTERM, which ends it), then
// kill whatever it left, reap every orphan the kernel hands over, and leave with the program's status.
[[noreturn]] void reap_then_exit(pid_t program, const sigset_t& waited, bool only_when_killed) {
    int program_status = 0;
    bool program_done = false, killed = false;
    while (!program_done) {
        siginfo_t info{};
        const int sig = ::sigwaitinfo(&waited, &info);
        if (sig == SIGTERM) {
            killed = true;
            ::kill(program, SIGKILL);
        }
        int st = 0;
        pid_t w;
        while ((w = ::waitpid(-1, &st, WNOHANG)) > 0) {
            if (w == program) {
                program_status = st;
                program_done = true;
            }
        }
        if (w < 0 && errno == ECHILD) program_done = true;
    }
    for (; !only_when_killed || killed;) {
        pid_t kids[256];
        const int n = reaper_children(kids, 256);
        for (int i = 0; i < n; ++i) ::kill(kids[i], SIGKILL);
        int st = 0;
        const pid_t w = ::waitpid(-1, &st, 0);
        if (w < 0 && errno != EINTR) break;  // ECHILD: no descendant is left
    }
    if (WIFSIGNALED(program_status)) {
        const int sig = WTERMSIG(program_status);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        ::sigaction(sig, &dfl, nullptr);
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, sig);
        ::sigprocmask(SIG_UNBLOCK, &one, nullptr);
        ::kill(::getpid(), sig);
    }
    ::_exit(WIFEXITED(program_status) ? WEXITSTATUS(program_status) : 128);
}

// A root child without capabilities cannot read a non-dumpable parent's memory or environment, remount, or
// override file permissions. Emptying the bounding set keeps exec from granting root's capabilities again.
void drop_capabilities(int last) {
    for (int c = 0; c <= last; ++c) ::prctl(PR_CAPBSET_DROP, c, 0, 0, 0);
    ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) == 0) {
        data[0].inheritable = data[1].inheritable = 0;
        ::syscall(SYS_capset, &header, data);
    }
}

// The last steps before the program, which posix_spawn cannot take: its resource limits and capabilities,
// every signal a handler took back at its default, nothing blocked, then the exec.
[[noreturn]] void become_program(const SpawnPlan& plan, char* const* argv, char* const* program_env, int fd) {
    const auto& l = plan.limits;
    if (l.cpu_seconds) set_limit(RLIMIT_CPU, *l.cpu_seconds, fd);
    if (l.memory_bytes) set_limit(RLIMIT_AS, *l.memory_bytes, fd);
    if (l.file_size_bytes) set_limit(RLIMIT_FSIZE, *l.file_size_bytes, fd);
    if (l.processes) set_limit(RLIMIT_NPROC, *l.processes, fd);
    if (plan.drop_capabilities) drop_capabilities(plan.last_capability);
    else
        for (const int c : plan.drop_capability) ::prctl(PR_CAPBSET_DROP, c, 0, 0, 0);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigset_t defaults;
    default_signals(defaults);
    // A handler must not run here: this child shares the starting process's memory until the exec.
    for (int s = 1; s < NSIG; ++s) {
        struct sigaction cur {};
        if (sigismember(&defaults, s) == 1 ||
            (::sigaction(s, nullptr, &cur) == 0 && cur.sa_handler != SIG_DFL && cur.sa_handler != SIG_IGN))
            ::sigaction(s, &dfl, nullptr);
    }
    sigset_t empty;
    sigemptyset(&empty);
    ::sigprocmask(SIG_SETMASK, &empty, nullptr);
    ::execve(plan.program.c_str(), argv, program_env);
    child_fail(fd, errno);
}

// The streams, descriptors, group and folder of the run, in its first child.
void enter_run(const SpawnPlan& plan, int fd) {
    ::setpgid(0, 0);
    move_fd(plan.stdin_fd, 0, fd);
    move_fd(plan.stdout_fd, 1, fd);
    move_fd(plan.stderr_fd, 2, fd);
    // The passed descriptors lie above every low number (the caller moved them there), so moving them
    // down never overwrites one still to be moved.
    for (std::size_t i = 0; i < plan.pass_fds.size(); ++i) move_fd(plan.pass_fds[i], static_cast<int>(3 + i), fd);
    // The report pipe must stay open until exec, so the rest are marked close-on-exec, not closed.
    ::close_range(static_cast<unsigned>(3 + plan.pass_fds.size()), ~0U, CLOSE_RANGE_CLOEXEC);
    if (!plan.cwd.empty() && ::chdir(plan.cwd.c_str()) != 0) child_fail(fd, errno);
}

struct ProgramStart {
    const SpawnPlan* plan;
    char* const* argv;
    char* const* program_env;
    int report_fd;
    bool enter_run;  // the program is the run's first child (no reaper took those steps)
};

[[noreturn]] int program_main(void* arg) {
    const auto& start = *static_cast<const ProgramStart*>(arg);
    if (start.enter_run) enter_run(*start.plan, start.report_fd);
    become_program(*start.plan, start.argv, start.program_env, start.report_fd);
}

// The address sanitizer's runtime keeps its own account of the stack and the thread the code runs on, which a
// child on a stack of its own that shares this process's memory would overwrite: under it, the child is a fork.
#if defined(__SANITIZE_ADDRESS__)
#define VELK_START_SHARES_MEMORY 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELK_START_SHARES_MEMORY 0
#endif
#endif
#ifndef VELK_START_SHARES_MEMORY
#define VELK_START_SHARES_MEMORY 1
#endif

#if VELK_START_SHARES_MEMORY
// The stack a thread's starts run on, made at its first start and kept until the thread ends: the thread waits
// while its child runs there, so its next start can use it again, and unmapping it after each start would
// have the kernel flush this process's address translations on every core its other threads run on.
class StartStack {
public:
    static constexpr std::size_t SIZE = 256 * 1024;
    ~StartStack() {
        if (base_) ::munmap(base_, SIZE + guard_);
    }
    // The top of the stack, or nullptr with errno.
    char* top() {
        if (!base_) {
            guard_ = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
            void* base = ::mmap(nullptr, SIZE + guard_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
                                -1, 0);
            if (base == MAP_FAILED) return nullptr;
            ::mprotect(base, guard_, PROT_NONE);  // a guard below the stack
            base_ = base;
        }
        return static_cast<char*>(base_) + guard_ + SIZE;
    }

private:
    void* base_ = nullptr;
    std::size_t guard_ = 0;
};
thread_local StartStack start_stack;
#endif

// Starts the program in a child that shares this process's memory, on a stack of its own, until its exec:
// a fork would copy this process's page tables only for the exec to throw them away, and every library
// function the child calls first would be looked up again in the copy. The calling thread waits until the
// exec (or the child's failure); every signal stays blocked meanwhile, so no handler of this process runs
// in the child. Answers the child's pid, or -1 with errno.
pid_t start_program(const ProgramStart& start) {
#if VELK_START_SHARES_MEMORY
    char* const top = start_stack.top();
    if (!top) return -1;
    sigset_t all, before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    const pid_t child = ::clone(program_main, top, CLONE_VM | CLONE_VFORK | SIGCHLD, const_cast<ProgramStart*>(&start));
    const int e = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = e;
    return child;
#else
    const pid_t child = ::fork();
    if (child == 0) program_main(const_cast<ProgramStart*>(&start));
    return child;
#endif
}

int spawn_forked(const SpawnPlan& plan, pid_t& pid, SpawnFailure* failure) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return errno;
    if (!plan.pass_fds.empty()) {
        // The passed descriptors become 3, 4, ...: the report's end moves above them first.
        const int high = ::fcntl(report[1], F_DUPFD_CLOEXEC, 64);
        if (high < 0) {
            const int e = errno;
            ::close(report[0]);
            ::close(report[1]);
            return e;
        }
        ::close(report[1]);
        report[1] = high;
    }
    auto argv = c_strings(plan.args);
    auto child_env = c_strings(plan.env);
    ProgramStart start{&plan, argv.data(), child_env.data(), report[1], !plan.reap_descendants};

    // A run under a reaper needs a process of its own that outlives the program's exec: that one is forked.
    const pid_t child = plan.reap_descendants ? ::fork() : start_program(start);
    if (child < 0) {
        const int e = errno;
        ::close(report[0]);
        ::close(report[1]);
        return e;
    }
    if (child == 0) {
        // This process stays behind as the run's reaper; the program starts in a child of it.
        const int fd = report[1];
        enter_run(plan, fd);
        sigset_t waited;
        sigemptyset(&waited);
        sigaddset(&waited, SIGCHLD);
        sigaddset(&waited, SIGTERM);
        ::sigprocmask(SIG_BLOCK, &waited, nullptr);
        ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM, 0, 0, 0);
        const pid_t program = start_program(start);
        if (program < 0) child_fail(fd, errno);
        ::close_range(0, ~0U, 0);  // the pipes and the report belong to the program alone
        reap_then_exit(program, waited, plan.reap_only_when_killed);
    }
    ::close(report[1]);
    int got_report[2] = {0, -1};
    ssize_t got;
    do {
        got = ::read(report[0], got_report, sizeof got_report);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof got_report)) {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        if (failure) failure->limit = got_report[1];
        return got_report[0] ? got_report[0] : ECHILD;
    }
    pid = child;
    return 0;
}

}  // namespace

std::string find_on_path(const std::string& name, const char* path_var) {
    if (name.find('/') != std::string::npos) return ::access(name.c_str(), F_OK) == 0 ? name : std::string();
    std::stringstream ss(path_var ? path_var : "/usr/local/bin:/usr/bin:/bin");
    std::string dir;
    while (std::getline(ss, dir, ':')) {
        if (dir.empty()) dir = ".";
        std::string candidate = dir + "/" + name;
        // A folder of that name on the way is not the program (folders are "executable" too).
        struct stat st {};
        if (::access(candidate.c_str(), X_OK) == 0 && ::stat(candidate.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
            return candidate;
    }
    return {};
}

int spawn(const SpawnPlan& plan, pid_t& pid, SpawnFailure* failure) {
    return plan.limits.any() || plan.drop_capabilities || !plan.drop_capability.empty() || plan.reap_descendants
               ? spawn_forked(plan, pid, failure)
                                                                                 : spawn_posix(plan, pid);
}

void kill_pipe_holders(std::initializer_list<int> pipes) {
    std::set<std::string> links;
    for (const int fd : pipes) {
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0) links.insert("pipe:[" + std::to_string(st.st_ino) + "]");
    }
    if (links.empty()) return;
    const pid_t self = ::getpid();
    std::error_code ec;
    for (std::filesystem::directory_iterator p("/proc", ec), end; !ec && p != end; p.increment(ec)) {
        const std::string name = p->path().filename().string();
        if (name.empty() || name[0] < '0' || name[0] > '9' || std::atol(name.c_str()) == self) continue;
        std::error_code fec;
        for (std::filesystem::directory_iterator f(p->path() / "fd", fec), fend; !fec && f != fend; f.increment(fec)) {
            std::error_code lec;
            if (links.count(std::filesystem::read_symlink(f->path(), lec).string())) {
                ::kill(static_cast<pid_t>(std::atol(name.c_str())), SIGKILL);
                break;
            }
        }
    }
}


}  // namespace common::process_detail
