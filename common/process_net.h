#pragma once
// Internal to common/process: the user-mode network of a sandboxed run that needs the network (the host
// form). Not for use outside common/.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace common::process_detail {

// The user-mode network program (VELK_SANDBOX_NET, default "slirp4netns"; "off": none), resolved on the
// system's folders; "" when there is none. Any thread.
std::string user_net_program();

// The name servers a host-form run may reach: the IPv4 ones /etc/resolv.conf names (the operator's, which the
// run is shown), except a loopback one or one at an address of this machine (a resolver here answers for
// this machine's networks). Any thread.
std::vector<std::string> sandbox_resolvers();

// One run's network: slirp4netns serving the run's own network namespace (the host's loopback and its DNS
// relay off; every range of UNREACHABLE_RANGES and this machine's addresses unreachable but the resolvers),
// from `start` until this is destroyed (its exit descriptor closes, it is reaped). Owned by the run's thread.
class UserNet {
  public:
    UserNet() = default;
    ~UserNet();
    UserNet(const UserNet&) = delete;
    UserNet& operator=(const UserNet&) = delete;
    // Reads the sandbox's process id from `info_fd` (bubblewrap's --info-fd), starts `program` for its
    // namespace and waits until the network is up, at most `wait` for each step. False with `error()` set
    // when it could not.
    bool start(int info_fd, const std::string& program, std::chrono::milliseconds wait);
    const std::string& error() const { return error_; }
    // Readable when this machine's addresses changed since the run started (-1: not watched); then
    // `block_new_addresses` makes every address it gained unreachable from the run too.
    int address_watch_fd() const { return watch_fd_; }
    void block_new_addresses();

  private:
    pid_t pid_ = -1;
    int exit_w_ = -1;
    int watch_fd_ = -1;  // a route netlink socket told of every address change
    int owner_fd_ = -1;  // the user namespace that owns the run's network namespace
    bool own_userns_ = false;
    std::string netns_;
    std::vector<std::string> blocked_;  // this machine's addresses the run's routes make unreachable
    std::string error_;
};

}  // namespace common::process_detail
