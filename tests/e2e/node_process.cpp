/*
 * Starts a real node as a child process for a test, waits until it serves requests, exchanges HTTP
 * with it over loopback and reaps it at the end. A start builds a full environment, spawns the
 * program with its output sent to files in the root folder, then polls until /proc shows the
 * process listening on its port and a GET answers 200. Two process ids run through this: signals
 * and socket lookups aim at the node, waits at the process that was spawned, and they differ only
 * when the node runs under another program. A stored exit status means the child is reaped and
 * must not be signalled again.
 */
#include "tests/e2e/node_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace tests::e2e {

namespace {

using Clock = std::chrono::steady_clock;

// A file that cannot be opened reads as an empty string, so callers may poll output before it
// exists.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The process id and a random number keep the folders of parallel test processes, and of several
// nodes in one process, apart. Creating `home` creates the root above it too.
std::filesystem::path fresh_root() {
    std::random_device rd;
    auto dir = std::filesystem::temp_directory_path() /
               ("velk-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(dir / "home");
    return dir;
}

// The node's environment: the test's own, with the roots, port and outside addresses replaced.
std::vector<std::string> node_environment(const std::filesystem::path& root, uint16_t port,
                                          double delay_scale,
                                          const std::map<std::string, std::string>& extra) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string kv(*e);
        // Only the first '=' separates name from value, so "A=b=c" gives the value "b=c".
        auto eq = kv.find('=');
        if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    // Settings in the shell that runs the tests must not reach the node. They go before `extra` is
    // applied, so a test can still set any of them.
    for (const char* drop : {"APPDATA", "WALLET", "VELK_NODE_ID", "VELK_BOOTSTRAP_URL", "container"})
        env.erase(drop);
    // Headless unless a test says otherwise (the tray tests set `container` to ""): a node started here
    // never waits on a desktop wallet dialog.
    env["container"] = "1";
    env["VELK_ROOT"] = root.string();
    env["VELK_HOME"] = (root / "velk").string();
    env["HOME"] = (root / "home").string();
    env["VELK_HOST"] = "127.0.0.1";
    env["VELK_PORT"] = std::to_string(port);
    env["VELK_NODE_DELAY_SCALE"] = std::to_string(delay_scale);
    env["VELK_DEFAULT_BOOTSTRAP_URL"] = "";
    env["VELK_IP_ECHO_URL"] = "http://127.0.0.1:1/ip";
    // Applied last, so a test's value wins over every default above, VELK_PORT included. An empty
    // value leaves the variable set to an empty string; it does not remove it.
    for (const auto& [k, v] : extra) env[k] = v;
    std::vector<std::string> out;
    for (const auto& [k, v] : env) out.push_back(k + "=" + v);
    return out;
}

// The caller owns the returned process id and must reap it through wait_exit. Throws when the
// binary is absent or the spawn fails.
pid_t spawn_node(const std::filesystem::path& root, const std::vector<std::string>& env,
                 const std::filesystem::path& program = {}, uint64_t open_file_limit = 0,
                 std::vector<std::string> under = {}) {
    std::string binary = program.empty() ? velk_node_binary().string() : program.string();
    if (!std::filesystem::exists(binary)) throw std::runtime_error("velk_node binary not found at " + binary);
    // The node's path goes last: with `under` holding a launcher and its arguments, the launcher
    // is argv[0]; with `under` empty, the node itself is.
    under.push_back(binary);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string out = (root / "stdout.txt").string();
    std::string err = (root / "stderr.txt").string();
    // O_TRUNC matters when a start is repeated in the same root: the lost attempt's error text
    // must not be read as the new attempt's output.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The test runner may block signals; the node must start with a clean mask and default actions.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    // Without these flags the signal mask and default set stored above would be ignored.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Both arrays must end in a null pointer, and they point into the strings of `env` and
    // `under`, which must stay unchanged until the spawn returns.
    std::vector<char*> envp;
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (auto& a : under) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // The child inherits the limit it starts under: the test's own soft limit is lowered for the spawn
    // alone (the hard limit stays, so it is put back), as one test thread drives the launcher.
    rlimit saved{};
    const bool limited = open_file_limit > 0 && ::getrlimit(RLIMIT_NOFILE, &saved) == 0;
    if (limited) {
        rlimit lowered = saved;
        // A soft limit above the hard one would be refused, so the request is capped: 10000 under
        // a hard limit of 4096 becomes 4096.
        lowered.rlim_cur = std::min<rlim_t>(open_file_limit, saved.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    // Put back before the result is checked, so that a throw cannot leave the test process with
    // the lowered limit.
    if (limited) ::setrlimit(RLIMIT_NOFILE, &saved);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawnp returns the error number itself, so the message is made from `rc` and not from
    // errno.
    if (rc != 0) throw std::runtime_error("cannot start " + std::string(argv[0]) + ": " + std::strerror(rc));
    return pid;
}

// Polls without blocking, and at least once, so a timeout of 0 asks "has it ended yet?". Gives the
// exit code, 128 plus the signal (SIGKILL, 9, gives 137), -1 when waitpid fails, or nullopt while
// the child still runs. Any answer but nullopt must be kept by the caller: the child is then
// reaped, and a second wait would only give -1.
std::optional<int> wait_exit(pid_t pid, double timeout_s) {
    auto deadline = Clock::now() + std::chrono::duration<double>(timeout_s);
    while (true) {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
            return -1;
        }
        if (r < 0) return -1;
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Inodes of the sockets listening on `port`, from one of /proc/net/tcp and /proc/net/tcp6.
void listening_inodes(const char* table, uint16_t port, std::set<std::string>& inodes) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column titles
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        // The queue sizes and the timer are each one token joined by a colon, which makes the
        // inode the tenth token.
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        const auto colon = local.rfind(':');
        if (state != "0A" || colon == std::string::npos) continue;  // 0A: LISTEN
        // The table writes ports in hexadecimal: "0100007F:1F90" is port 8080. Only the port is
        // compared, so a listener on any local address counts.
        if (std::stoul(local.substr(colon + 1), nullptr, 16) == port) inodes.insert(inode);
    }
}

// "Connection: close" is required, as http_exchange reads until the server closes. A POST states
// its length even when the body is empty, so the server need not wait for one.
std::string request_bytes(const std::string& method, const std::string& target, const std::string& body,
                          const std::map<std::string, std::string>& headers) {
    std::string s = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    for (const auto& [k, v] : headers) s += k + ": " + v + "\r\n";
    if (!body.empty() || method == "POST") s += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return s + "\r\n" + body;
}

// The port of the banner's first "API:" line that names one (0 while there is none).
uint16_t banner_port(const std::string& out) {
    const std::string mark = "   API:       http://localhost:";
    const std::size_t at = out.find(mark);
    if (at == std::string::npos) return 0;
    const std::size_t end = out.find('\n', at);
    // The node may still be writing this line: without its newline, "localhost:80" could be the
    // start of 8080, so the caller has to poll again.
    if (end == std::string::npos) return 0;
    const long n = std::atol(out.substr(at + mark.size(), end - at - mark.size()).c_str());
    // Text that is no number, and numbers outside 1 to 65535, count as no port yet.
    return n > 0 && n < 65536 ? static_cast<uint16_t>(n) : 0;
}

// The child of `pid` that runs `binary` (the node under the program it runs under), else `pid` itself while
// there is none yet.
pid_t node_child(pid_t pid, const std::filesystem::path& binary) {
    std::error_code ec;
    const auto node = std::filesystem::weakly_canonical(binary, ec);
    // The kernel lists children per thread, so each thread of the launcher is looked at.
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::istringstream children(read_file(task.path() / "children"));
        for (pid_t child = 0; children >> child;) {
            std::error_code link_ec;
            // A child that has forked but not yet executed the node still shows the launcher's
            // program here, so it is passed over until a later poll.
            if (std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe", link_ec) == node)
                return child;
        }
    }
    return pid;
}

}  // namespace

// The directory from the environment wins only if the binary is really there; then comes the path
// set at build time, or else one relative to the working directory.
std::filesystem::path velk_node_binary() {
    if (const char* dir = std::getenv("VELK_TEST_BINARY_DIR"); dir && *dir) {
        auto p = std::filesystem::path(dir) / "apps" / "velk_node" / "velk_node";
        if (std::filesystem::exists(p)) return p;
    }
#ifdef VELK_NODE_BINARY
    return VELK_NODE_BINARY;
#else
    return "apps/velk_node/velk_node";
#endif
}

// Binding to port 0 makes the kernel pick, and getsockname tells which port it was. The socket is
// closed before returning, so nothing reserves the port; NodeProcess retries when another process
// takes it first.
uint16_t free_loopback_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Joins two views of /proc by inode: the tables say which sockets listen on the port, the
// process's fd links say which sockets it holds. A process that is gone gives false.
bool process_listens_on(pid_t pid, uint16_t port) {
    std::set<std::string> inodes;
    listening_inodes("/proc/net/tcp", port, inodes);
    listening_inodes("/proc/net/tcp6", port, inodes);
    if (inodes.empty()) return false;
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code link_ec;
        const std::string target = std::filesystem::read_symlink(fd.path(), link_ec).string();
        // "socket:[12345]" has 14 characters: dropping the 8 in front and the closing bracket
        // leaves 14 - 9 = 5, the inode "12345".
        if (target.rfind("socket:[", 0) == 0 && inodes.count(target.substr(8, target.size() - 9))) return true;
    }
    return false;
}

// A failed connection or an answer without a complete head leaves the status at 0; nothing is
// thrown.
HttpReply http_exchange(uint16_t port, const std::string& bytes, double timeout_s) {
    HttpReply reply;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return reply;
    // Splits seconds for the socket options: 2.5 becomes 2 s and 500000 us. The limit holds for
    // each send or recv, not for the exchange as a whole.
    timeval tv{static_cast<time_t>(timeout_s),
               static_cast<suseconds_t>((timeout_s - static_cast<long>(timeout_s)) * 1e6)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return reply;
    }
    std::size_t off = 0;
    while (off < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; SIGPIPE would by
        // default end the test process.
        ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;  // the server may answer and close before reading everything
        off += static_cast<std::size_t>(n);
    }
    std::string in;
    char buf[65536];
    while (true) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // Zero is the server's close, a negative value a timeout or reset; either way, what has
        // arrived so far is still parsed.
        if (n <= 0) break;
        in.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    auto end = in.find("\r\n\r\n");
    // "HTTP/1.1 200" is 12 characters with the status code at offset 9, so anything shorter has no
    // full code.
    if (in.size() < 12 || end == std::string::npos) return reply;
    reply.status = std::atoi(in.substr(9, 3).c_str());
    reply.head = in.substr(0, end);
    reply.body = in.substr(end + 4);
    return reply;
}

NodeProcess::NodeProcess(NodeOptions options) : root_(fresh_root()) {
    // A port picked here can be taken by another test before the node binds it; the node then ends with
    // "cannot listen on" and starts again on a fresh port. A port the test chose itself is not changed.
    constexpr int START_ATTEMPTS = 5;
    for (int attempt = 1;; ++attempt) {
        port_ = options.port != 0 ? options.port : free_loopback_port();
        auto env = options.env;
        // The "0" travels as an extra variable and so overrides the port given to
        // node_environment; port_ stays 0, meaning unknown, until the banner is read.
        if (options.kernel_port) {
            env["VELK_PORT"] = "0";
            port_ = 0;
        }
        pid_ = waited_ = spawn_node(root_, node_environment(root_, port_, options.delay_scale, env),
                                    options.binary, options.open_file_limit, options.under);
        const auto deadline = Clock::now() + std::chrono::duration<double>(options.ready_timeout_s);
        std::optional<int> exited;
        while (!exited && Clock::now() < deadline) {
            // Until the launcher has started the node both ids are equal; once the child is found
            // they differ and the search ends.
            if (!options.under.empty() && pid_ == waited_)
                pid_ = node_child(waited_, options.binary.empty() ? velk_node_binary() : options.binary);
            if (options.kernel_port && port_ == 0) port_ = banner_port(stdout_text());
            // Another node answering on the same port is not this one.
            if (port_ != 0 && process_listens_on(pid_, port_) && get("/rate-limit").status == 200) return;
            exited = wait_exit(waited_, 0.0);
            if (!exited) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // The deadline passed with the process alive. It must be stopped here, because a
        // destructor does not run for an object whose constructor throws.
        if (!exited) {
            stop(SIGKILL, 5.0);
            throw std::runtime_error("velk_node did not answer on port " + std::to_string(port_));
        }
        const std::string out = stdout_text() + stderr_text();
        // Only a port picked here is worth another try, and only if the output names that very
        // port. Attempts 1 to 4 may repeat; a fifth failure is thrown.
        const bool lost_port = options.port == 0 && attempt < START_ATTEMPTS &&
                               out.find("cannot listen on 127.0.0.1:" + std::to_string(port_)) != std::string::npos;
        if (!lost_port) {
            exit_status_ = exited;
            throw std::runtime_error("velk_node exited early with " + std::to_string(*exited) + ": " + out);
        }
    }
}

NodeProcess::~NodeProcess() {
    // A stored status means the child is already reaped, and its id may since belong to some other
    // process.
    if (!exit_status_ && waited_ > 0) stop(SIGKILL, 5.0);
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(root_, ec);
}

// Once a status is known, further calls return it and send nothing. After a forced kill that
// status is -1, so only the call that timed out gives nullopt.
std::optional<int> NodeProcess::stop(int sig, double timeout_s) {
    if (exit_status_) return exit_status_;
    ::kill(pid_, sig);
    exit_status_ = wait_exit(waited_, timeout_s);
    // Both are killed: ending only the launcher could leave the node running, and ending only the
    // node could leave the launcher.
    if (!exit_status_) {
        ::kill(pid_, SIGKILL);
        ::kill(waited_, SIGKILL);
        wait_exit(waited_, 5.0);
        exit_status_ = -1;
        return std::nullopt;
    }
    return exit_status_;
}

bool NodeProcess::running() {
    if (exit_status_) return false;
    // This poll reaps a child that has ended, so the status has to be stored at once for stop()
    // and the destructor.
    if (auto st = wait_exit(waited_, 0.0)) {
        exit_status_ = st;
        return false;
    }
    return true;
}

std::string NodeProcess::stdout_text() const { return read_file(root_ / "stdout.txt"); }
std::string NodeProcess::stderr_text() const { return read_file(root_ / "stderr.txt"); }

HttpReply NodeProcess::get(const std::string& target,
                           const std::map<std::string, std::string>& headers) const {
    return http_exchange(port_, request_bytes("GET", target, "", headers), 10.0);
}

HttpReply NodeProcess::post(const std::string& target, const std::string& body,
                            const std::map<std::string, std::string>& headers) const {
    auto h = headers;
    // The lookup is exact, so a caller who wants another type must spell the name "Content-Type".
    if (!h.count("Content-Type")) h["Content-Type"] = "application/json";
    return http_exchange(port_, request_bytes("POST", target, body, h), 10.0);
}

HttpReply NodeProcess::raw(const std::string& bytes, double timeout_s) const {
    return http_exchange(port_, bytes, timeout_s);
}

// Makes a single start with no retry. The port is a free one unless `env` sets VELK_PORT, and the
// folder stays the caller's to remove. A node that outlives the timeout is killed and gives -1.
int run_node_to_exit(const std::map<std::string, std::string>& env, const std::filesystem::path& root,
                     double timeout_s, std::string* out) {
    std::filesystem::create_directories(root / "home");
    pid_t pid = spawn_node(root, node_environment(root, free_loopback_port(), 0.01, env));
    auto st = wait_exit(pid, timeout_s);
    if (!st) {
        ::kill(pid, SIGKILL);
        wait_exit(pid, 5.0);
    }
    // Read only after the wait, so the output of a node that has exited is complete; stdout comes
    // first, then stderr.
    if (out) *out = read_file(root / "stdout.txt") + read_file(root / "stderr.txt");
    return st.value_or(-1);
}

bool eventually(const std::function<bool()>& ready, double timeout_s, int poll_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    while (std::chrono::steady_clock::now() < deadline) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
    }
    // The condition may have come true during the last sleep, and with a timeout of 0 this is the
    // only call.
    return ready();
}

// The deadline is checked between requests, so one slow GET can outlast `timeout_s`.
bool wait_for_health(const NodeProcess& node, double timeout_s) {
    return eventually([&] { return node.get("/health").status == 200; }, timeout_s, 50);
}

}  // namespace tests::e2e
