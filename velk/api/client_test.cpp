#include "velk/api/client.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "velk/api/machine_names.h"

namespace velk::api {
namespace {

namespace fs = std::filesystem;

// A hosts file of its own in a fresh folder. The kernel may call the machine anything ("nodebox"): only the
// names the hosts file gives the loopback count.
class ClientDecisionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device rd;
        dir_ = fs::temp_directory_path() / ("velk-client-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(dir_);
        std::ofstream(dir_ / "hosts") << "127.0.0.1 localhost\n"
                                         "127.0.1.1  workstation.lan workstation # the machine\n"
                                         "::1 ip6-localhost\n"
                                         "192.168.1.20 printer.lan\n"
                                         "# 127.0.0.1 commented.example\n";
        names_ = std::make_unique<MachineNames>(dir_ / "hosts");
    }
    void TearDown() override {
        names_.reset();
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    ClientDecision decide(const std::string& peer, const std::string& host,
                          const std::map<std::string, std::string>& headers,
                          std::string_view public_host = "", ProxyKind kind = ProxyKind::TunnelEdge) {
        return decide_client(peer, host, headers, ClientRules{&proxies_, public_host, names_.get(), kind});
    }

    fs::path dir_;
    TrustedProxies proxies_;  // loopback
    std::unique_ptr<MachineNames> names_;
};

// Local: a loopback peer, a Host of this machine's loopback, and no forwarding field.
TEST_F(ClientDecisionTest, LocalIsALoopbackPeerNamingThisMachineWithoutForwardingFields) {
    struct Case {
        const char* peer;
        const char* host;
        std::map<std::string, std::string> headers;
        bool local;
    };
    const Case cases[] = {
        {"127.0.0.1", "127.0.0.1:8090", {}, true},
        {"127.0.0.1", "localhost:8090", {}, true},
        {"::1", "[::1]:8090", {}, true},
        {"127.0.0.1", "LOCALHOST", {}, true},
        {"127.0.0.1", "", {}, true},                  // an HTTP/1.0 tool names no host at all
        {"127.0.0.1", "nodebox:8090", {}, false},     // a name the hosts file does not give the loopback
        {"127.0.0.1", "workstation:8090", {}, true},  // names the hosts file gives the loopback
        {"::1", "Workstation.LAN", {}, true},
        {"127.0.0.1", "ip6-localhost:8090", {}, true},
        {"127.0.0.1", "printer.lan:8090", {}, false},  // a hosts name of another address
        {"127.0.0.1", "commented.example", {}, false},
        {"127.0.0.1", "rebind.example:8090", {}, false},  // a name another site controls
        {"127.0.0.1", "192.168.1.20:8090", {}, false},
        {"127.0.0.1", "nodebox.evil.example", {}, false},
        {"127.0.0.1", "local host", {}, false},        // no host at all
        {"203.0.113.5", "localhost:8090", {}, false},  // a remote peer naming localhost
        {"192.168.1.20", "nodebox:8090", {}, false},
        // Any forwarding field makes it a relayed request, whoever relayed it.
        {"127.0.0.1", "localhost:8090", {{"x-forwarded-for", "127.0.0.1"}}, false},
        {"127.0.0.1", "localhost:8090", {{"cf-connecting-ip", "10.1.2.3"}}, false},
        {"127.0.0.1", "localhost:8090", {{"forwarded", "for=127.0.0.1"}}, false},
        {"127.0.0.1", "localhost:8090", {{"x-real-ip", "127.0.0.1"}}, false},
        {"127.0.0.1", "localhost:8090", {{"via", "1.1 proxy"}}, false},
        {"", "localhost:8090", {}, false},
    };
    for (const auto& c : cases) {
        const ClientDecision d = decide(c.peer, c.host, c.headers);
        EXPECT_EQ(d.local, c.local) << c.peer << " Host " << c.host;
        EXPECT_FALSE(d.tunnelled) << c.peer << " Host " << c.host;
    }
}

// Forwarding fields are believed only from a trusted proxy and only for the declared public name; then,
// behind the tunnel's edge, a client in 10/8 or 172.16/12 named by cf-connecting-ip is tunnelled.
// Elsewhere the address is the peer's.
TEST_F(ClientDecisionTest, ForwardedAddressIsBelievedOnlyFromAProxyForThePublicName) {
    struct Case {
        const char* what;
        const char* peer;
        const char* host;
        std::map<std::string, std::string> headers;
        const char* public_host;
        const char* address;
        bool tunnelled;
    };
    const Case cases[] = {
        {"no public name declared", "127.0.0.1", "node.example.org", {{"cf-connecting-ip", "10.1.2.3"}}, "",
         "127.0.0.1", false},
        {"another Host", "127.0.0.1", "rebind.example:8090", {{"cf-connecting-ip", "10.1.2.3"}},
         "node.example.org", "127.0.0.1", false},
        {"a loopback Host", "127.0.0.1", "localhost:8090", {{"cf-connecting-ip", "10.1.2.3"}}, "node.example.org",
         "127.0.0.1", false},
        {"not a proxy", "203.0.113.9", "node.example.org", {{"cf-connecting-ip", "10.1.2.3"}}, "node.example.org",
         "203.0.113.9", false},
        {"the tunnel", "127.0.0.1", "Node.Example.org", {{"cf-connecting-ip", "10.1.2.3"}}, "node.example.org",
         "10.1.2.3", true},
        {"the tunnel, 172.16/12", "::1", "node.example.org:443", {{"cf-connecting-ip", "172.20.0.4"}},
         "node.example.org", "172.20.0.4", true},
        {"a public client", "127.0.0.1", "node.example.org", {{"cf-connecting-ip", "203.0.113.5"}},
         "node.example.org", "203.0.113.5", false},
        {"declared port differs", "127.0.0.1", "node.example.org:8443", {{"cf-connecting-ip", "10.1.2.3"}},
         "node.example.org:443", "127.0.0.1", false},
        {"declared port matches", "127.0.0.1", "node.example.org:443", {{"cf-connecting-ip", "10.1.2.3"}},
         "node.example.org:443", "10.1.2.3", true},
        // X-Forwarded-For: the right-most entry no trusted proxy wrote; never tunnelled.
        {"forwarded-for", "127.0.0.1", "node.example.org", {{"x-forwarded-for", "10.9.9.9, 198.51.100.7"}},
         "node.example.org", "198.51.100.7", false},
        {"forwarded-for through two proxies", "127.0.0.1", "node.example.org",
         {{"x-forwarded-for", "198.51.100.7, 127.0.0.1"}}, "node.example.org", "198.51.100.7", false},
        {"forwarded-for in 10/8", "127.0.0.1", "node.example.org", {{"x-forwarded-for", "10.1.2.3"}},
         "node.example.org", "10.1.2.3", false},
        {"not an address", "127.0.0.1", "node.example.org", {{"cf-connecting-ip", "10.evil"}}, "node.example.org",
         "127.0.0.1", false},
        {"no peer", "", "node.example.org", {{"cf-connecting-ip", "10.1.2.3"}}, "node.example.org", "unknown",
         false},
    };
    for (const auto& c : cases) {
        const ClientDecision d = decide(c.peer, c.host, c.headers, c.public_host);
        EXPECT_EQ(d.address, c.address) << c.what;
        EXPECT_EQ(d.tunnelled, c.tunnelled) << c.what;
        EXPECT_EQ(d.relayed, std::string(c.address) != c.peer && std::string(c.address) != "unknown")
            << c.what;
        EXPECT_FALSE(d.local) << c.what;
    }
}

// Behind a forwarding proxy (the default kind) a client of the proxy writes "cf-connecting-ip" as it likes,
// so that field names nobody: only the right-most X-Forwarded-For entry no trusted proxy wrote does, and
// no client is tunnelled.
TEST_F(ClientDecisionTest, BehindAForwardingProxyTheTunnelFieldNamesNobody) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> headers;
        const char* address;
    };
    const Case cases[] = {
        {"a written private address", {{"cf-connecting-ip", "10.1.2.3"}}, "127.0.0.1"},
        {"a written loopback address", {{"cf-connecting-ip", "127.0.0.1"}}, "127.0.0.1"},
        {"beside the proxy's own field",
         {{"cf-connecting-ip", "10.1.2.3"}, {"x-forwarded-for", "198.51.100.7"}},
         "198.51.100.7"},
        {"a left-most entry the client wrote",
         {{"x-forwarded-for", "10.1.2.3, 198.51.100.7"}},
         "198.51.100.7"},
    };
    for (const auto& c : cases) {
        const ClientDecision d =
            decide("127.0.0.1", "node.example.org", c.headers, "node.example.org", ProxyKind::Forwarding);
        EXPECT_EQ(d.address, c.address) << c.what;
        EXPECT_FALSE(d.tunnelled) << c.what;
        EXPECT_FALSE(d.local) << c.what;
    }
    EXPECT_EQ(proxy_kind_from_text(" Tunnel "), ProxyKind::TunnelEdge);
    EXPECT_EQ(proxy_kind_from_text("forwarding"), ProxyKind::Forwarding);
    EXPECT_EQ(proxy_kind_from_text("cloudflare"), ProxyKind::Forwarding);
}

// Every sender's key, as limiters, bans and registry owners see it: no non-local sender shares one with the
// local operator, whatever address it has or names.
TEST_F(ClientDecisionTest, NoNonLocalSenderSharesTheLocalClientsKey) {
    struct Case {
        const char* what;
        const char* peer;
        const char* host;
        std::map<std::string, std::string> headers;
        const char* key;
    };
    const Case cases[] = {
        {"the operator", "127.0.0.1", "localhost:8090", {}, "127.0.0.1"},
        {"the operator on ::1", "::1", "[::1]:8090", {}, "::1"},
        {"a page under a rebinding name", "127.0.0.1", "rebind.example:8090", {}, "nonlocal:127.0.0.1"},
        {"a tunnel's client on the defaults",
         "127.0.0.1",
         "localhost:8090",
         {{"cf-connecting-ip", "10.1.2.3"}},
         "nonlocal:127.0.0.1"},
        {"a local program forging a field",
         "127.0.0.1",
         "localhost:8090",
         {{"x-forwarded-for", "127.0.0.1"}},
         "nonlocal:127.0.0.1"},
        {"a public-name client naming loopback",
         "127.0.0.1",
         "node.example.org",
         {{"x-forwarded-for", "127.0.0.1"}},
         "relayed:127.0.0.1"},
        {"a public-name client",
         "127.0.0.1",
         "node.example.org",
         {{"x-forwarded-for", "198.51.100.7"}},
         "relayed:198.51.100.7"},
        {"a public-name edge client naming loopback",
         "127.0.0.1",
         "node.example.org",
         {{"cf-connecting-ip", "127.0.0.1"}},
         "relayed:127.0.0.1"},
        {"the tunnel's client",
         "127.0.0.1",
         "node.example.org",
         {{"cf-connecting-ip", "10.1.2.3"}},
         "tunnel:10.1.2.3"},
        {"a remote peer", "203.0.113.5", "localhost:8090", {}, "203.0.113.5"},
        {"a remote peer forging loopback",
         "203.0.113.5",
         "localhost:8090",
         {{"x-forwarded-for", "127.0.0.1"}},
         "203.0.113.5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decide(c.peer, c.host, c.headers, "node.example.org").key(), c.key) << c.what;
}

TEST(MachineNamesTest, HostsFileIsReadAgainWhenItChanges) {
    std::random_device rd;
    const fs::path dir = fs::temp_directory_path() / ("velk-hosts-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir);
    const fs::path hosts = dir / "hosts";
    {
        MachineNames names(hosts);
        EXPECT_FALSE(names.contains("alpha"));  // no file: no names
        std::ofstream(dir / "hosts.new") << "127.0.0.1 alpha\n";
        fs::rename(dir / "hosts.new", hosts);
        EXPECT_TRUE(names.contains("alpha"));
        EXPECT_FALSE(names.contains(""));
        std::ofstream(dir / "hosts.new") << "10.0.0.1 alpha\n127.0.0.2 beta\n";
        fs::rename(dir / "hosts.new", hosts);
        EXPECT_FALSE(names.contains("alpha"));
        EXPECT_TRUE(names.contains("beta"));
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace velk::api
