// The network of a sandbox form that needs one (host): its own network namespace, given a user-mode network
// by slirp4netns, with the host's loopback switched off, so a run reaches the outside (package registries,
// a deployment's API) but never a service this machine keeps on 127.0.0.1 (the node itself, a database).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "common/fs.h"
#include "common/process_net.h"
#include "common/process_spawn.h"
#include "common/settings.h"

namespace common::process_detail {
namespace {

// Reads from `fd` until `stop` is seen, the writer closes or `wait` passes; what was read.
std::string net_read_until(int fd, char stop, std::chrono::milliseconds wait) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (out.find(stop) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char buf[512];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// A descriptor at a number no child's standard or passed descriptors use.
int net_high(int fd) {
    const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 64);
    ::close(fd);
    return high;
}

}  // namespace

std::string user_net_program() {
    const std::string program = common::setting("VELK_SANDBOX_NET");
    if (program == "off" || program.empty()) return "";
    return find_on_path(program, "/usr/bin:/bin:/usr/sbin:/sbin");
}

bool UserNet::start(int info_fd, const std::string& program, std::chrono::milliseconds wait) {
    // bubblewrap writes {"child-pid": N} once the run's namespaces exist.
    const std::string info = net_read_until(info_fd, '}', wait);
    const std::size_t key = info.find("\"child-pid\"");
    long child = 0;
    if (key != std::string::npos) {
        const std::size_t digits = info.find_first_of("0123456789", key);
        if (digits != std::string::npos) child = std::strtol(info.c_str() + digits, nullptr, 10);
    }
    if (child <= 0) {
        error_ = "bubblewrap gave no process id for the run's network";
        return false;
    }
    // bubblewrap brings the namespace's loopback up itself, after it reported the id; slirp4netns does too, and
    // two at once make bubblewrap's fail. The network program starts once the loopback has its address.
    const std::string fib = "/proc/" + std::to_string(child) + "/net/fib_trie";
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (true) {
        // The house reader: a run that ends meanwhile fails the read (ESRCH), which a stream would throw.
        const std::optional<std::string> text = read_text(fib);
        if (text && text->find("127.0.0.1") != std::string::npos) break;
        if (!text || std::chrono::steady_clock::now() > deadline) {
            error_ = "the run's loopback did not come up";
            return false;
        }
        ::usleep(2000);
    }
    int ready[2], exit_pipe[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        error_ = std::string("cannot create a pipe: ") + std::strerror(errno);
        return false;
    }
    if (::pipe2(exit_pipe, O_CLOEXEC) != 0) {
        error_ = std::string("cannot create a pipe: ") + std::strerror(errno);
        ::close(ready[0]);
        ::close(ready[1]);
        return false;
    }
    const int ready_w = net_high(ready[1]), exit_r = net_high(exit_pipe[0]);
    exit_w_ = exit_pipe[1];
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    SpawnPlan plan;
    plan.program = program;
    plan.args = {program, "--configure", "--mtu=65520", "--disable-host-loopback", "--ready-fd=3", "--exit-fd=4"};
    // An unprivileged bubblewrap makes a user namespace of its own, which slirp4netns must enter first to
    // reach the run's network namespace; root's bubblewrap makes none, and entering one's own is refused.
    const std::string ns = "/proc/" + std::to_string(child) + "/ns/";
    std::error_code ec;
    const auto own_userns = std::filesystem::read_symlink("/proc/self/ns/user", ec);
    const auto run_userns = std::filesystem::read_symlink(ns + "user", ec);
    if (!ec && run_userns != own_userns) plan.args.push_back("--userns-path=" + ns + "user");
    plan.args.insert(plan.args.end(), {"--netns-type=path", ns + "net", "tap0"});
    plan.env = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
    plan.stdin_fd = plan.stdout_fd = plan.stderr_fd = null_fd;
    plan.pass_fds = {ready_w, exit_r};
    pid_t pid = -1;
    const int rc = spawn(plan, pid);
    ::close(ready_w);
    ::close(exit_r);
    if (null_fd >= 0) ::close(null_fd);
    if (rc != 0) {
        ::close(ready[0]);
        error_ = "cannot start " + program + ": " + std::strerror(rc);
        return false;
    }
    pid_ = pid;
    const std::string said = net_read_until(ready[0], '1', wait);
    ::close(ready[0]);
    if (said.find('1') == std::string::npos) {
        error_ = program + " did not bring the run's network up";
        return false;
    }
    return true;
}

UserNet::~UserNet() {
    if (exit_w_ >= 0) ::close(exit_w_);  // slirp4netns ends when this closes
    if (pid_ <= 0) return;
    int status = 0;
    for (int i = 0; i < 300; ++i) {
        const pid_t w = ::waitpid(pid_, &status, WNOHANG);
        if (w == pid_ || (w < 0 && errno != EINTR)) return;
        ::usleep(10000);
    }
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace common::process_detail
