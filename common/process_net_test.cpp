// A form that needs the network reaches the outside only: its own network namespace with a user-mode
// network, never this machine's loopback, where the node and its databases listen. Without the user-mode
// network program the form gets no network at all and its result says so.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/process.h"
#include "common/test_support.h"

namespace common {
namespace {

// A listening socket on this machine's loopback (or every address of it), on a port the kernel picked for it
// alone.
class PortListener {
  public:
    explicit PortListener(in_addr_t address = INADDR_LOOPBACK) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(address);
        socklen_t len = sizeof a;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 8) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~PortListener() {
        if (fd_ >= 0) ::close(fd_);
    }
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

bool has(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

TEST(ProcessNetTest, TheHostFormReachesTheOutsideButNeverThisMachinesLoopback) {
    if (!sandbox_status().available) GTEST_SKIP() << "bubblewrap cannot run here: " << sandbox_status().reason;
    testing::TempRoot root;
    PortListener listener;
    ASSERT_GT(listener.port(), 0);
    const std::string port = std::to_string(listener.port());
    // Each address the run might try for this machine's loopback, then whether it has a way out at all.
    const std::string probe =
        "import socket\n"
        "for host in ['127.0.0.1', '10.0.2.2']:\n"
        "    s = socket.socket(); s.settimeout(5)\n"
        "    try:\n"
        "        s.connect((host, " + port + ")); print('REACHED', host)\n"
        "    except OSError:\n"
        "        pass\n"
        "routes = open('/proc/net/route').read().split('\\n')[1:]\n"
        "print('ROUTE-OUT' if any(len(r.split()) > 1 and r.split()[1] == '00000000' for r in routes) else 'NO-ROUTE')\n";
    const bool user_net = !find_program("slirp4netns").empty();
    struct Case {
        const char* name;
        Sandbox form;
        const char* net_setting;  // VELK_SANDBOX_NET
        bool route_out;
        bool network_missing;
    };
    std::vector<Case> cases = {
        {"a project's tests", Sandbox::project, "slirp4netns", false, false},
        {"an install without a user-mode network", Sandbox::host, "off", false, true},
    };
    // An unprivileged user cannot open /dev/net/tun on some machines: the run then has no network and says so.
    if (user_net) cases.push_back({"an install", Sandbox::host, "slirp4netns", true, false});
    else std::printf("[  SKIPPED ] no slirp4netns here: the host form's user-mode network is not checked\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        root.set("VELK_SANDBOX_NET", c.net_setting);
        ProcessOptions o;
        o.cwd = root.path();
        o.timeout_s = 60;
        const ProcessResult r = run(c.form, {"/usr/bin/python3", "-c", probe}, o);
        ASSERT_TRUE(r.ok()) << r.err;
        EXPECT_EQ(r.out.find("REACHED"), std::string::npos) << r.out;
        const bool network_missing = has(r.missing_bounds, "network");
        if (c.route_out && network_missing) {
            // The machine refused the user-mode network (no /dev/net/tun for this user): said, and no way out.
            std::printf("[  SKIPPED ] the user-mode network could not start here for uid %d\n", ::geteuid());
            EXPECT_NE(r.out.find("NO-ROUTE"), std::string::npos) << r.out;
            continue;
        }
        EXPECT_NE(r.out.find(c.route_out ? "ROUTE-OUT" : "NO-ROUTE"), std::string::npos) << r.out;
        EXPECT_EQ(network_missing, c.network_missing);
    }
}

TEST(ProcessNetTest, TheHostFormReachesNoneOfThisMachinesAddresses) {
    if (!sandbox_status().available) GTEST_SKIP() << "bubblewrap cannot run here: " << sandbox_status().reason;
    if (find_program("slirp4netns").empty()) GTEST_SKIP() << "no slirp4netns here: the host form has no network to check";
    std::vector<std::string> addresses;
    ifaddrs* list = nullptr;
    ASSERT_EQ(::getifaddrs(&list), 0);
    for (const ifaddrs* a = list; a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
        addresses.emplace_back(text);
    }
    ::freeifaddrs(list);
    if (addresses.size() < 2) GTEST_SKIP() << "this machine has no address but its loopback";
    testing::TempRoot root;
    root.set("VELK_SANDBOX_NET", "slirp4netns");
    PortListener listener(INADDR_ANY);
    ASSERT_GT(listener.port(), 0);
    std::string probe = "import socket\nfor host in [";
    for (const auto& a : addresses) probe += "'" + a + "', ";
    probe += "'10.0.2.2']:\n"
             "    s = socket.socket(); s.settimeout(5)\n"
             "    try:\n"
             "        s.connect((host, " + std::to_string(listener.port()) + ")); print('REACHED', host)\n"
             "    except OSError:\n"
             "        print('REFUSED', host)\n";
    ProcessOptions o;
    o.cwd = root.path();
    o.timeout_s = 120;
    const ProcessResult r = run(Sandbox::host, {"/usr/bin/python3", "-c", probe}, o);
    ASSERT_TRUE(r.ok()) << r.err;
    if (has(r.missing_bounds, "network")) GTEST_SKIP() << "the user-mode network could not start here";
    EXPECT_EQ(r.out.find("REACHED"), std::string::npos) << r.out;
    for (const auto& a : addresses) EXPECT_NE(r.out.find("REFUSED " + a), std::string::npos) << r.out;
}

}  // namespace
}  // namespace common
