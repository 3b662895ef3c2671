// The network of a sandbox form that needs one (host): its own network namespace, given a user-mode network
// by slirp4netns, with the host's loopback switched off and every address of this machine unreachable, so a
// run reaches the outside (package registries, a deployment's API) but never a service this machine keeps on
// 127.0.0.1 or on any of its own addresses (the node itself, a database).

#include "common/process_net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/nsfs.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/fs.h"
#include "common/process_sandbox_tables.h"
#include "common/process_spawn.h"
#include "common/settings.h"

namespace common::process_detail {
namespace {

// slirp4netns's gateway in the run's network (--configure).
constexpr std::string_view SLIRP_GATEWAY = "10.0.2.2";
constexpr std::string_view SLIRP_DNS = "10.0.2.3";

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

// This machine's own IPv4 addresses, every interface's, loopback's aside (the run's namespace has a
// loopback of its own): through the user-mode network each would lead back to a service of this machine.
// The ranges of UNREACHABLE_RANGES hold the private ones whenever the machine gains them; a public one is
// known from this list, at the run's start.
std::vector<std::string> net_own_addresses() {
    std::vector<std::string> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (const ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
        char text[INET_ADDRSTRLEN] = {};
        if (!::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) continue;
        if (std::find(out.begin(), out.end(), text) == out.end()) out.emplace_back(text);
    }
    ::freeifaddrs(list);
    return out;
}

// Runs `program` with `args` (descriptors `pass` as 3, 4, ...) and standard input `input`; its exit status,
// or -1 when it could not start or did not end within `wait` (then it is killed).
int net_run(const std::string& program, std::vector<std::string> args, const std::vector<int>& pass,
            const std::string& input, std::chrono::milliseconds wait) {
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return -1;
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    SpawnPlan plan;
    plan.program = program;
    plan.args = std::move(args);
    plan.env = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
    plan.stdin_fd = in[0];
    plan.stdout_fd = plan.stderr_fd = null_fd;
    plan.pass_fds = pass;
    pid_t pid = -1;
    const int rc = spawn(plan, pid);
    ::close(in[0]);
    if (null_fd >= 0) ::close(null_fd);
    if (rc == 0) {
        // The batch is a few lines: it fits the pipe whole.
        [[maybe_unused]] const ssize_t w = ::write(in[1], input.data(), input.size());
    }
    ::close(in[1]);
    if (rc != 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    int status = 0;
    while (true) {
        const pid_t w = ::waitpid(pid, &status, WNOHANG);
        if (w == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (w < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return -1;
        }
        ::usleep(2000);
    }
}

// The batch of `ip` commands that makes `targets` (addresses or ranges) unreachable, one route each.
std::string net_unreachable_batch(const std::vector<std::string>& targets) {
    std::string batch;
    for (const std::string& t : targets)
        batch += "route add unreachable " + t + (t.find('/') == std::string::npos ? "/32" : "") + "\n";
    return batch;
}

// Runs `batch` with `ip` inside the run's network namespace `netns` (as the user namespace at descriptor
// `owner_fd` when that is not this process's own); true when every command took.
bool net_in_namespace(const std::string& netns, int owner_fd, bool own_userns, const std::string& batch,
                      std::chrono::milliseconds wait) {
    const std::string nsenter = find_on_path("nsenter", "/usr/bin:/bin:/usr/sbin:/sbin");
    const std::string ip = find_on_path("ip", "/usr/sbin:/sbin:/usr/bin:/bin");
    if (nsenter.empty() || ip.empty()) return false;
    std::vector<std::string> args{nsenter};
    if (!own_userns) args.insert(args.end(), {"--user=/proc/self/fd/3", "--preserve-credentials"});
    args.insert(args.end(), {"--net=" + netns, "--", ip, "-batch", "-"});
    return net_run(nsenter, args, {owner_fd}, batch, wait) == 0;
}

}  // namespace

std::vector<std::string> sandbox_resolvers() {
    std::vector<std::string> out;
    const std::vector<std::string> own = net_own_addresses();
    std::istringstream conf(read_text("/etc/resolv.conf").value_or(""));
    for (std::string line; std::getline(conf, line);) {
        std::istringstream words(line);
        std::string key, address;
        words >> key >> address;
        in_addr a{};
        if (key != "nameserver" || ::inet_pton(AF_INET, address.c_str(), &a) != 1) continue;
        const uint32_t host = ntohl(a.s_addr);
        if ((host >> 24) == 127 || (host >> 24) == 0) continue;
        if (std::find(own.begin(), own.end(), address) != own.end()) continue;
        if (std::find(out.begin(), out.end(), address) == out.end()) out.push_back(address);
    }
    return out;
}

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
    // The user namespace that owns the run's network namespace: the one slirp4netns (and the routes below)
    // must act in. An unprivileged bubblewrap makes it and, refusing nested ones, another inside it, which
    // owns nothing; root's bubblewrap makes none (its network namespace is this one's user namespace's).
    const std::string ns = "/proc/" + std::to_string(child) + "/ns/";
    const int netns_fd = ::open((ns + "net").c_str(), O_RDONLY | O_CLOEXEC);
    int owner_fd = netns_fd >= 0 ? ::ioctl(netns_fd, NS_GET_USERNS) : -1;
    if (netns_fd >= 0) ::close(netns_fd);
    if (owner_fd < 0) {
        error_ = std::string("cannot find the user namespace of the run's network: ") + std::strerror(errno);
        return false;
    }
    owner_fd = net_high(owner_fd);
    struct stat own_st {}, owner_st {};
    const bool own_userns = ::stat("/proc/self/ns/user", &own_st) == 0 && ::fstat(owner_fd, &owner_st) == 0 &&
                            own_st.st_dev == owner_st.st_dev && own_st.st_ino == owner_st.st_ino;
    // This machine and its private networks are unreachable from the run before the network exists: through
    // the user-mode network they would lead to a service here or beside it (the node, a database bound to
    // every address, another network namespace's service). Whole ranges, so that an address this machine
    // gains while the run lasts is among them.
    std::vector<std::string> targets(UNREACHABLE_RANGES.begin(), UNREACHABLE_RANGES.end());
    // The addresses this machine gains from here on are watched before the present ones are read, so that
    // none falls between the two.
    watch_fd_ = net_high(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE));
    sockaddr_nl groups{};
    groups.nl_family = AF_NETLINK;
    groups.nl_groups = RTMGRP_IPV4_IFADDR;
    if (watch_fd_ >= 0 && ::bind(watch_fd_, reinterpret_cast<sockaddr*>(&groups), sizeof groups) != 0) {
        ::close(watch_fd_);
        watch_fd_ = -1;
    }
    blocked_ = net_own_addresses();
    targets.insert(targets.end(), blocked_.begin(), blocked_.end());
    // Where the kernel gives the run's namespace no IPv6 at all, no IPv6 address is reached anyway.
    const bool no_ipv6 = !std::filesystem::exists(ns.substr(0, ns.size() - 3) + "net/if_inet6");
    if (no_ipv6) std::erase_if(targets, [](const std::string& t) { return t.find(':') != std::string::npos; });
    if (!net_in_namespace(ns + "net", owner_fd, own_userns, net_unreachable_batch(targets), wait)) {
        ::close(owner_fd);
        error_ =
            "this machine's addresses could not be kept from the run (nsenter or ip missing, or refused)";
        return false;
    }
    int ready[2], exit_pipe[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        error_ = std::string("cannot create a pipe: ") + std::strerror(errno);
        ::close(owner_fd);
        return false;
    }
    if (::pipe2(exit_pipe, O_CLOEXEC) != 0) {
        error_ = std::string("cannot create a pipe: ") + std::strerror(errno);
        ::close(ready[0]);
        ::close(ready[1]);
        ::close(owner_fd);
        return false;
    }
    const int ready_w = net_high(ready[1]), exit_r = net_high(exit_pipe[0]);
    exit_w_ = exit_pipe[1];
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    SpawnPlan plan;
    plan.program = program;
    // Its DNS relay would ask this machine's resolver: the run asks the operator's resolvers itself.
    plan.args = {program,         "--configure",  "--mtu=65520", "--disable-host-loopback",
                 "--disable-dns", "--ready-fd=3", "--exit-fd=4"};
    // Entering one's own user namespace is refused: only another's is named.
    if (!own_userns) plan.args.push_back("--userns-path=/proc/self/fd/5");
    plan.args.insert(plan.args.end(), {"--netns-type=path", ns + "net", "tap0"});
    plan.env = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin"};
    plan.stdin_fd = plan.stdout_fd = plan.stderr_fd = null_fd;
    plan.pass_fds = {ready_w, exit_r, owner_fd};
    pid_t pid = -1;
    const int rc = spawn(plan, pid);
    ::close(ready_w);
    ::close(exit_r);
    if (null_fd >= 0) ::close(null_fd);
    if (rc != 0) {
        ::close(ready[0]);
        ::close(owner_fd);
        error_ = "cannot start " + program + ": " + std::strerror(rc);
        return false;
    }
    pid_ = pid;
    const std::string said = net_read_until(ready[0], '1', wait);
    ::close(ready[0]);
    if (said.find('1') == std::string::npos) {
        ::close(owner_fd);
        error_ = program + " did not bring the run's network up";
        return false;
    }
    // The relay's own address stays unreachable (its network is a connected one, which the ranges above do
    // not cover); the resolvers the run is shown, when a range above holds them, are reached through the
    // gateway.
    std::string via = net_unreachable_batch({std::string(SLIRP_DNS)});
    for (const std::string& r : sandbox_resolvers())
        via += "route add " + r + "/32 via " + std::string(SLIRP_GATEWAY) + "\n";
    const bool routed = net_in_namespace(ns + "net", owner_fd, own_userns, via, wait);
    owner_fd_ = owner_fd;
    own_userns_ = own_userns;
    netns_ = ns + "net";
    if (!routed) {
        error_ = "the run's name servers could not be given a route";
        return false;
    }
    return true;
}

void UserNet::block_new_addresses() {
    char buf[8192];
    while (watch_fd_ >= 0 && ::recv(watch_fd_, buf, sizeof buf, 0) > 0) {
    }
    if (owner_fd_ < 0) return;
    // Whatever the messages said (a burst may overflow the socket), the addresses this machine has now.
    std::vector<std::string> gained;
    for (const std::string& a : net_own_addresses()) {
        if (std::find(blocked_.begin(), blocked_.end(), a) == blocked_.end()) gained.push_back(a);
    }
    if (gained.empty()) return;
    if (net_in_namespace(netns_, owner_fd_, own_userns_, net_unreachable_batch(gained), std::chrono::seconds(30)))
        blocked_.insert(blocked_.end(), gained.begin(), gained.end());
}

UserNet::~UserNet() {
    if (watch_fd_ >= 0) ::close(watch_fd_);
    if (owner_fd_ >= 0) ::close(owner_fd_);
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
