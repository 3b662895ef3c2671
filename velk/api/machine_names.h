#pragma once
// The names this machine answers to on its loopback: the names its hosts file gives a loopback address
// (127.0.0.0/8, ::1). A browser that opens the node's page under one of them reaches the node on loopback
// through the machine's own resolver, not through a name another site controls, so such a page is the
// operator's own. The kernel's host name is one of them only where the hosts file says so: elsewhere the
// resolver may ask the network for it, and whoever answers could lead a page under it to the node.
//
// The hosts file is read again when it changes (FileWatch). Every member may be called from any thread.

#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "velk/api/file_watch.h"

namespace velk::api {

class MachineNames {
  public:
    explicit MachineNames(std::filesystem::path hosts_file = "/etc/hosts");
    // Whether `host` (a host name as a Host field gives it, any case, without port) is one of them.
    bool contains(std::string_view host) const;

  private:
    std::filesystem::path hosts_file_;
    mutable std::unique_ptr<FileWatch> watch_;
    mutable std::mutex mu_;  // guards loopback_names_ and the watch's questions
    mutable std::set<std::string> loopback_names_;
};

// The names a hosts file's text gives loopback addresses, lower case. Lines are "address name..." with
// '#' starting a comment; lines for other addresses, or whose address does not parse, give nothing.
std::set<std::string> loopback_names_in_hosts(std::string_view text);

}  // namespace velk::api
