#pragma once
// Test helper: runs the real velk_node binary on a free loopback port with its own VELK_ROOT, VELK_HOME and
// HOME in a fresh temporary folder, and stops it by its process id. Several NodeProcess objects give several
// nodes on one machine. The environment never points the node at anything but loopback: unless a test says
// otherwise, the bootstrap addresses are empty and the IP-echo address is a closed loopback port.
// One test thread drives each object.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace tests::e2e {

struct NodeOptions {
    // Added to (or, with an empty value, replacing) the node's environment. VELK_PORT is set by the helper.
    std::map<std::string, std::string> env;
    // Multiplies the node's start-up delays (VELK_NODE_DELAY_SCALE) so registration runs in milliseconds.
    double delay_scale = 0.01;
    double ready_timeout_s = 15.0;
    // The port to listen on; 0: a free loopback port. A node told its own address before it starts needs it.
    uint16_t port = 0;
    // VELK_PORT=0: the node binds a port the kernel picks, and the helper learns it from the API line of the
    // node's banner (then port() is that port). `port` is not used.
    bool kernel_port = false;
    // The program to run; empty: the built velk_node.
    std::filesystem::path binary;
    // The node's soft limit on open files (RLIMIT_NOFILE); 0: the test's own.
    uint64_t open_file_limit = 0;
    // A program and its arguments the node runs under (the library-reads test's getenv recorder), the node's
    // path and no arguments of its own last; empty: none. The node is that program's child: pid(),
    // readiness and signals are the node's, the exit status the program's.
    std::vector<std::string> under;
};

struct HttpReply {
    int status = 0;  // 0: no answer
    std::string head;
    std::string body;
};

class NodeProcess {
  public:
    // Starts the node and waits until it answers GET /rate-limit; throws std::runtime_error otherwise.
    explicit NodeProcess(NodeOptions options = {});
    ~NodeProcess();  // kills a node still running and removes its folder
    NodeProcess(const NodeProcess&) = delete;
    NodeProcess& operator=(const NodeProcess&) = delete;

    uint16_t port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    const std::filesystem::path& root() const { return root_; }
    pid_t pid() const { return pid_; }

    // Sends `sig` and waits for the exit; the exit status, or nullopt when it did not end in time (it is then
    // killed). A node that died by a signal gives 128 + the signal.
    std::optional<int> stop(int sig = 15, double timeout_s = 10.0);
    bool running();

    std::string stdout_text() const;
    std::string stderr_text() const;

    HttpReply get(const std::string& target, const std::map<std::string, std::string>& headers = {}) const;
    HttpReply post(const std::string& target, const std::string& body,
                   const std::map<std::string, std::string>& headers = {}) const;
    // Sends raw bytes on a fresh connection and reads one answer.
    HttpReply raw(const std::string& bytes, double timeout_s = 10.0) const;

  private:
    std::filesystem::path root_;
    uint16_t port_ = 0;
    pid_t pid_ = -1;
    pid_t waited_ = -1;  // the process started: the node, or the program it runs under
    std::optional<int> exit_status_;
};

// Starts the binary without waiting for readiness and returns its exit status (for start-up failures).
int run_node_to_exit(const std::map<std::string, std::string>& env, const std::filesystem::path& root,
                     double timeout_s, std::string* out = nullptr);

// Polls `ready` every `poll_ms` until it holds; after `timeout_s`, the answer of one last call.
bool eventually(const std::function<bool()>& ready, double timeout_s, int poll_ms = 100);
// Whether GET /health answers 200 within `timeout_s`.
bool wait_for_health(const NodeProcess& node, double timeout_s);

uint16_t free_loopback_port();
// Whether process `pid` itself holds a listening TCP socket on `port` (read from /proc). Parallel tests pick
// ports from one pool, so an answer on a port proves nothing until its listener is known to be ours.
bool process_listens_on(pid_t pid, uint16_t port);
std::filesystem::path velk_node_binary();
// One HTTP/1.1 exchange on loopback (Connection: close), read until the server closes.
HttpReply http_exchange(uint16_t port, const std::string& bytes, double timeout_s);

}  // namespace tests::e2e
