// A form that needs the network reaches the outside only: its own network namespace with a user-mode
// network, never this machine's loopback, where the node and its databases listen. Without the user-mode
// network program the form gets no network at all and its result says so.
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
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

// A listening socket on `address`:`port` created inside the network namespace at `netns` (this thread's
// own when empty), which stays there when the thread returns to its own.
class NamespaceListener {
  public:
    NamespaceListener(const std::string& netns, const std::string& address, int port) {
        std::thread([&] {
            if (!netns.empty()) {
                const int ns = ::open(netns.c_str(), O_RDONLY | O_CLOEXEC);
                if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0) return;
                ::close(ns);
            }
            fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(port));
            ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
            listening_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                         ::listen(fd_, 64) == 0;
        }).join();  // the thread (and its namespace) ends; the socket stays where it was made
    }
    ~NamespaceListener() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool listening() const { return listening_; }

  private:
    int fd_ = -1;
    bool listening_ = false;
};

// `ip` with `args` in this process's network namespace; true when it succeeded.
bool net_ip(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions o;
    o.timeout_s = 60;
    const ProcessResult r = run(Sandbox::own, argv, o);
    EXPECT_TRUE(r.ok()) << "ip " << args.front() << ": " << r.err;
    return r.ok();
}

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

// Run in a network namespace of this test's own (a copy of the test binary under unshare), which stands for
// the machine: a service in a second namespace beside it on a private network and on a public one, and an
// address on a private network and one on a public network that the machine gains while a host-form run is
// under way.
TEST(ProcessNetTest, TheHostFormReachesNoPrivateNetworkOfThisMachineNorItsResolverRelay) {
    if (!sandbox_status().available)
        GTEST_SKIP() << "bubblewrap cannot run here: " << sandbox_status().reason;
    if (find_program("slirp4netns").empty())
        GTEST_SKIP() << "no slirp4netns here: the host form has no network to check";
    if (::geteuid() != 0) GTEST_SKIP() << "network namespaces of the test's own need root here";
    if (!std::getenv("VELK_TEST_NET_COPY")) {
        char self[PATH_MAX] = {};
        ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        ProcessOptions o;
        o.timeout_s = 600;
        o.extra_env = {{"VELK_TEST_NET_COPY", "1"}};
        o.pass_env = system_setting_names();
        const ProcessResult r =
            run(Sandbox::own,
                {"unshare", "--net", "--", self,
                 std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()},
                o);
        EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out << r.err;
        return;
    }
    std::random_device rd;
    const std::string beside = "velk-net-" + std::to_string(::getpid()) + "-" + std::to_string(rd() % 100000);
    ASSERT_TRUE(net_ip({"link", "set", "lo", "up"}));
    ASSERT_TRUE(net_ip({"netns", "add", beside}));
    struct Cleanup {
        std::string ns;
        ~Cleanup() { run(Sandbox::own, {"ip", "netns", "delete", ns}); }
    } cleanup{beside};
    // The namespace beside the machine: one private and one public address on a link to it.
    ASSERT_TRUE(net_ip({"link", "add", "vm0", "type", "veth", "peer", "name", "vs0", "netns", beside}));
    ASSERT_TRUE(net_ip({"addr", "add", "10.213.0.1/24", "dev", "vm0"}));
    ASSERT_TRUE(net_ip({"addr", "add", "198.51.100.1/24", "dev", "vm0"}));
    ASSERT_TRUE(net_ip({"link", "set", "vm0", "up"}));
    for (const std::vector<std::string>& a :
         std::vector<std::vector<std::string>>{{"addr", "add", "10.213.0.2/24", "dev", "vs0"},
                                               {"addr", "add", "198.51.100.2/24", "dev", "vs0"},
                                               {"link", "set", "vs0", "up"},
                                               {"link", "set", "lo", "up"}}) {
        std::vector<std::string> in_beside = {"-n", beside};
        in_beside.insert(in_beside.end(), a.begin(), a.end());
        ASSERT_TRUE(net_ip(in_beside));
    }
    constexpr int kPort = 18090;  // every namespace here is this test's own: no other process takes it
    const std::string beside_ns = "/run/netns/" + beside;
    NamespaceListener private_service(beside_ns, "10.213.0.2", kPort),
        public_service(beside_ns, "198.51.100.2", kPort);
    ASSERT_TRUE(private_service.listening() && public_service.listening());

    testing::TempRoot root;
    root.set("VELK_SANDBOX_NET", "slirp4netns");
    const std::filesystem::path project = root.path() / "project";
    std::filesystem::create_directories(project);
    // The run says it started, waits until the machine has its new address, then tries each target.
    const std::string probe =
        "import os, socket, time\n"
        "open('started', 'w').close()\n"
        "while not os.path.exists('go'):\n"
        "    time.sleep(0.05)\n"
        // The machine's new public address is made unreachable once it is seen: the run waits for its route.
        "import struct\n"
        "late = '%08X' % struct.unpack('<I', socket.inet_aton('198.51.100.9'))[0]\n"
        "for _ in range(2400):\n"
        "    if any(r.split()[1:2] == [late] for r in open('/proc/net/route').read().split('\\n')[1:] if r):\n"
        "        break\n"
        "    time.sleep(0.05)\n"
        "for host, kind in [('198.51.100.2', socket.SOCK_STREAM), ('10.213.0.2', socket.SOCK_STREAM),\n"
        "                   ('10.213.0.1', socket.SOCK_STREAM), ('192.168.213.7', socket.SOCK_STREAM),\n"
        "                   ('198.51.100.9', socket.SOCK_STREAM),\n"
        "                   ('10.0.2.3', socket.SOCK_DGRAM), ('10.0.2.3', socket.SOCK_STREAM)]:\n"
        "    s = socket.socket(socket.AF_INET, kind); s.settimeout(30)\n"
        "    port = 53 if host == '10.0.2.3' else " +
        std::to_string(kPort) +
        "\n"
        "    try:\n"
        "        s.connect((host, port))\n"
        "        if kind == socket.SOCK_DGRAM:\n"
        "            "
        "s.send(b'"
        "\\x12\\x34\\x01\\x00\\x00\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x07example\\x03com\\x00\\x00\\x01\\x00"
        "\\x01')\n"
        "            s.recv(512)\n"
        "        print('REACHED', host)\n"
        "    except OSError as e:\n"
        "        print('BLOCKED', host, e)\n";
    std::optional<NamespaceListener> late_service, late_public_service;
    std::thread machine([&] {
        // The machine gains a private address (and a service on it) once the run is under way.
        for (int i = 0; i < 6000 && !std::filesystem::exists(project / "started"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (net_ip({"addr", "add", "192.168.213.7/32", "dev", "vm0"}))
            late_service.emplace("", "192.168.213.7", kPort);
        if (net_ip({"addr", "add", "198.51.100.9/32", "dev", "vm0"}))
            late_public_service.emplace("", "198.51.100.9", kPort);
        std::ofstream(project / "go") << "go\n";
    });
    ProcessOptions o;
    o.cwd = project;
    o.timeout_s = 300;
    const ProcessResult r = run(Sandbox::host, {"/usr/bin/python3", "-c", probe}, o);
    machine.join();
    ASSERT_TRUE(r.ok()) << r.out << r.err;
    ASSERT_FALSE(has(r.missing_bounds, "network")) << "the user-mode network did not start";
    ASSERT_TRUE(late_service && late_service->listening());
    ASSERT_TRUE(late_public_service && late_public_service->listening());
    // The public service beside the machine is the outside: reached, so the others are refused by range.
    EXPECT_NE(r.out.find("REACHED 198.51.100.2"), std::string::npos) << r.out;
    for (const char* blocked : {"10.213.0.2", "10.213.0.1", "192.168.213.7", "198.51.100.9", "10.0.2.3"}) {
        EXPECT_EQ(r.out.find(std::string("REACHED ") + blocked), std::string::npos) << blocked << "\n"
                                                                                    << r.out;
        EXPECT_NE(r.out.find(std::string("BLOCKED ") + blocked), std::string::npos) << blocked << "\n"
                                                                                    << r.out;
    }
}

}  // namespace
}  // namespace common
