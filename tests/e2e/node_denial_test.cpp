// The real velk_node under denials of service: an address holding a thousand idle connections (another
// client's or the probing client's own), and account lookups with the bootstrap address leading back to
// the node itself (or two nodes naming each other). Each must leave every other client served, within the helpers' bounded waits.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "common/json.h"
#include "tests/e2e/node_process.h"

namespace tests::e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int FLOOD_CONNECTIONS = 1100;
constexpr std::size_t PER_ADDRESS_LIMIT = 128;  // the node's default

// Raises the soft limit on open files towards `want` (the node inherits it); the limit reached.
rlim_t raise_open_file_limit(rlim_t want) {
    rlimit rl{};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return 0;
    if (rl.rlim_cur < want) {
        rl.rlim_cur = std::min(want, rl.rlim_max);
        ::setrlimit(RLIMIT_NOFILE, &rl);
        ::getrlimit(RLIMIT_NOFILE, &rl);
    }
    return rl.rlim_cur;
}

// A TCP connection to 127.0.0.1:port from the local address `from`; -1 when it cannot be made.
int connect_from(const char* from, uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    timeval tv{5, 0};  // bounds the connect too
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

struct Fds {
    std::vector<int> fds;
    ~Fds() {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
};

// Waits until at least `want` of the connections were closed by the server; the number closed.
std::size_t wait_closed_by_server(std::vector<int>& fds, std::size_t want, double timeout_s) {
    std::vector<pollfd> p;
    for (int fd : fds) p.push_back({fd, POLLIN, 0});
    std::size_t closed = 0;
    const auto end = Clock::now() + std::chrono::duration<double>(timeout_s);
    while (closed < want && Clock::now() < end) {
        if (::poll(p.data(), p.size(), 200) <= 0) continue;
        for (auto& e : p) {
            if (e.fd < 0 || e.revents == 0) continue;
            char c;
            if (::recv(e.fd, &c, 1, MSG_DONTWAIT) <= 0) {
                ++closed;
                e.fd = -1;  // poll skips it from now on
            }
        }
    }
    return closed;
}

TEST(NodeDenialTest, OneAddressFloodingConnectionsLeavesOtherClientsServed) {
    if (raise_open_file_limit(FLOOD_CONNECTIONS + 400) < FLOOD_CONNECTIONS + 200) {
        GTEST_SKIP() << "the open-file limit is too low for " << FLOOD_CONNECTIONS << " connections";
    }
    // The flood comes from 127.0.0.2, so the address the probes use (127.0.0.1) is a different client.
    {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
        const bool bindable = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(fd);
        if (!bindable) GTEST_SKIP() << "127.0.0.2 cannot be used as a source address here";
    }
    NodeProcess node;

    Fds flood;
    for (int i = 0; i < FLOOD_CONNECTIONS; ++i) {
        int fd = connect_from("127.0.0.2", node.port());
        if (fd >= 0) flood.fds.push_back(fd);
    }
    ASSERT_GT(flood.fds.size(), PER_ADDRESS_LIMIT) << "the flood could not connect";
    // The address never holds more than its share: each connection past it costs one of its idle ones.
    const std::size_t surplus = flood.fds.size() - PER_ADDRESS_LIMIT;
    EXPECT_GE(wait_closed_by_server(flood.fds, surplus, 30.0), surplus);

    // Another client is served throughout, and the flooding address gets no more room than its share.
    for (int i = 0; i < 20; ++i) {
        HttpReply r = node.get("/health");
        ASSERT_EQ(r.status, 200) << "probe " << i;
    }
    int extra = connect_from("127.0.0.2", node.port());
    if (extra >= 0) {
        EXPECT_GE(wait_closed_by_server(flood.fds, surplus + 1, 10.0), surplus + 1);
        ::close(extra);
    }
    EXPECT_TRUE(node.running());
}

// Many clients behind one address (a local proxy, a NAT): its idle connections fill its share, and its
// next requests still get in, each in place of the oldest idle connection.
TEST(NodeDenialTest, IdleConnectionsOfTheProbingAddressDoNotShutOutItsProbes) {
    if (raise_open_file_limit(FLOOD_CONNECTIONS + 400) < FLOOD_CONNECTIONS + 200) {
        GTEST_SKIP() << "the open-file limit is too low for " << FLOOD_CONNECTIONS << " connections";
    }
    NodeProcess node;
    Fds flood;
    for (int i = 0; i < FLOOD_CONNECTIONS; ++i) {
        int fd = connect_from("127.0.0.1", node.port());
        if (fd >= 0) flood.fds.push_back(fd);
    }
    ASSERT_GT(flood.fds.size(), PER_ADDRESS_LIMIT) << "the flood could not connect";
    for (int i = 0; i < 21; ++i) {
        HttpReply r = node.get("/health");
        ASSERT_EQ(r.status, 200) << "probe " << i;
    }
    EXPECT_TRUE(node.running());
}

// Lines of `text` that contain `what`.
std::size_t lines_with(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// Descriptors the process `pid` has open.
std::size_t open_descriptors(pid_t pid) {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

// Out of descriptors: a node started under a low open-file limit derives its connection bound from it; with
// its descriptors then cut to a few more than it has open (so they run out before that bound), and held
// full by more connections than it can take, it closes the newest waiting ones instead of spinning on
// them, logs a line per interval, and answers /health again soon after slots free.
TEST(NodeDenialTest, HeldFullOutOfDescriptorsTheNodeAnswersOnceSlotsFree) {
    constexpr int HOLDERS = 300;
    constexpr rlim_t SPARE = 8;
    NodeOptions o;
    o.open_file_limit = 128;
    o.env["VELK_IO_THREADS"] = "1";
    NodeProcess node(o);
    ASSERT_EQ(node.get("/health").status, 200);
    EXPECT_NE(node.stderr_text().find("at most 96 connections open at once (open-file limit 128)"), std::string::npos)
        << node.stderr_text().substr(0, 2000);
    // The node serves before its start-up self test ends; the descriptors are cut only after it, so that what
    // runs out of them is the server's accepting, not the self test's work (under the sanitizers a check of
    // memory itself needs a descriptor, and would stop the node).
    ASSERT_TRUE(eventually([&] { return node.stdout_text().find("  Result: ") != std::string::npos; }, 120.0))
        << node.stdout_text();
    rlimit cut{};
    ASSERT_EQ(::prlimit(node.pid(), RLIMIT_NOFILE, nullptr, &cut), 0);
    cut.rlim_cur = open_descriptors(node.pid()) + SPARE;
    ASSERT_EQ(::prlimit(node.pid(), RLIMIT_NOFILE, &cut, nullptr), 0);

    Fds hold;
    for (int i = 0; i < HOLDERS; ++i) {
        int fd = connect_from("127.0.0.1", node.port());
        if (fd >= 0) hold.fds.push_back(fd);
    }
    ASSERT_GT(hold.fds.size(), 2 * SPARE) << "the holders could not connect";
    // The node closes some it cannot take rather than leaving them queued for good.
    EXPECT_GT(wait_closed_by_server(hold.fds, 1, 30.0), 0u);
    // Held for a while: a node that retried a failed accept at once would fill its log meanwhile.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const std::size_t failures_logged = lines_with(node.stderr_text(), "accept failed");
    EXPECT_GE(failures_logged, 1u) << "the descriptors never ran out";
    EXPECT_LE(failures_logged, 3u) << node.stderr_text().substr(0, 4000);
    EXPECT_TRUE(node.running());

    // Slots free (the oldest holders leave): /health is answered again within a generous time.
    for (std::size_t i = 0; i < hold.fds.size() / 4; ++i) {
        ::close(hold.fds[i]);
        hold.fds[i] = -1;
    }
    EXPECT_TRUE(wait_for_health(node, 20.0)) << node.stderr_text().substr(0, 4000);
    EXPECT_LE(lines_with(node.stderr_text(), "accept failed"), failures_logged + 3);
    EXPECT_LT(node.stderr_text().size(), 200000u) << "the log grew without bound";
}

struct LookupCase {
    const char* name;
    bool two_nodes;  // false: the bootstrap address is the node itself; true: two nodes name each other
};

class SelfLookupTest : public ::testing::TestWithParam<LookupCase> {};

// Unknown accounts asked at once, with /health probes beside them: every answer comes within the helper's
// 10 s wait, lookups end as the local 404, and /health stays 200.
TEST_P(SelfLookupTest, UnknownAccountLookupsEndAtOneHopAndHealthStaysServed) {
    uint16_t port_a = free_loopback_port();
    uint16_t port_b = free_loopback_port();
    while (port_b == port_a) port_b = free_loopback_port();
    const std::string url_a = "http://127.0.0.1:" + std::to_string(port_a);
    const std::string url_b = "http://127.0.0.1:" + std::to_string(port_b);

    NodeOptions oa;
    oa.port = port_a;
    oa.env["VELK_BOOTSTRAP_URL"] = GetParam().two_nodes ? url_b : url_a;
    oa.env["VELK_MASTER_HOST"] = "";
    // With a wallet the master cache asks the bootstrap for its account too, every discovery pass.
    oa.env["WALLET"] = "velk_00000000000000000000000000000000000000aa";
    std::unique_ptr<NodeProcess> b;
    if (GetParam().two_nodes) {
        NodeOptions ob = oa;
        ob.port = port_b;
        ob.env["VELK_BOOTSTRAP_URL"] = url_a;
        b = std::make_unique<NodeProcess>(ob);
    }
    NodeProcess a(oa);

    constexpr int LOOKUPS = 16;
    std::vector<int> statuses(LOOKUPS, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < LOOKUPS; ++i) {
        threads.emplace_back([&, i] {
            char address[64];
            std::snprintf(address, sizeof address, "velk_%040d", i + 1);
            statuses[i] = a.get(std::string("/account/") + address).status;
        });
    }
    for (int i = 0; i < 5; ++i) EXPECT_EQ(a.get("/health").status, 200) << "probe " << i;
    for (auto& t : threads) t.join();
    for (int i = 0; i < LOOKUPS; ++i) EXPECT_EQ(statuses[i], 404) << "lookup " << i;
    EXPECT_EQ(a.get("/health").status, 200);

    if (b) {
        // One hop still works: an account only the other node holds comes back marked as the master's.
        const std::string addr = "velk_0000000000000000000000000000000000000bbb";
        HttpReply moved = b->post(
            "/transfer", common::Json({{"sender", "treasury"}, {"receiver", addr}, {"amount", 5}}).dump());
        ASSERT_EQ(moved.status, 200) << moved.body;
        HttpReply r = a.get("/account/" + addr);
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(common::parse_json(r.body)["source"], "master");
        EXPECT_EQ(b->get("/health").status, 200);
    }
}

INSTANTIATE_TEST_SUITE_P(Bootstraps, SelfLookupTest,
                         ::testing::Values(LookupCase{"ItsOwnAddress", false}, LookupCase{"EachOther", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tests::e2e
