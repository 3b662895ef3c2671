/*
 * Checks address parsing, range tests, proxy lists and the choice of the forwarded client with
 * literal inputs. Two of the tests walk tables whose rows hold an input and what is expected of
 * it, and their loops print the address so that a failing row can be told apart.
 */
#include "velk/api/address.h"

#include <gtest/gtest.h>

namespace velk::api {
namespace {

// What a believed proxy's fields name: "cf-connecting-ip" only from the tunnel's edge, else the right-most
// "x-forwarded-for" entry no trusted proxy wrote.
TEST(AddressTest, ForwardedClientIsTheRightMostUntrustedEntryAndTheEdgeFieldOnlyFromTheEdge) {
    struct Case {
        std::map<std::string, std::string> headers;
        bool edge;
        const char* address;
        bool from_edge;
    };
    const TrustedProxies proxies;  // loopback by default
    const Case cases[] = {
        {{{"cf-connecting-ip", "10.1.2.3, 1.1.1.1"}, {"x-forwarded-for", "9.9.9.9"}}, true, "10.1.2.3", true},
        {{{"cf-connecting-ip", "10.1.2.3"}, {"x-forwarded-for", "9.9.9.9"}}, false, "9.9.9.9", false},
        {{{"cf-connecting-ip", "127.0.0.1"}}, false, "", false},
        {{{"x-forwarded-for", " 198.51.100.7 , 127.0.0.1"}}, false, "198.51.100.7", false},
        {{{"x-forwarded-for", "127.0.0.1, 203.0.113.4"}}, false, "203.0.113.4", false},
        {{{"x-forwarded-for", "127.0.0.1, ::1"}}, false, "127.0.0.1", false},
        {{{"cf-connecting-ip", ""}, {"x-forwarded-for", "198.51.100.8"}}, true, "198.51.100.8", false},
        {{{"cf-connecting-ip", "10.evil"}}, true, "", false},
        {{}, true, "", false},
    };
    for (const auto& c : cases) {
        const ForwardedClient f = forwarded_client(c.headers, proxies, c.edge);
        EXPECT_EQ(f.address, c.address) << c.address << " edge " << c.edge;
        EXPECT_EQ(f.from_tunnel_edge, c.from_edge) << c.address;
    }
}

// Text that merely starts like a listed range, such as "10.evil.example" or "1270.0.0.1", must
// match nothing.
TEST(AddressTest, NetworksAreParsedNotComparedAsText) {
    struct Case {
        const char* address;
        bool local;
        bool tunnel;
        bool ten;
    };
    const Case cases[] = {
        {"127.0.0.1", true, false, false},
        {"127.8.9.10", true, false, false},
        {"::1", true, false, false},
        {"::ffff:127.0.0.1", true, false, false},
        {"localhost", true, false, false},
        {"10.1.2.3", false, true, true},
        {"172.16.0.1", false, true, false},
        {"172.31.255.255", false, true, false},
        {"172.32.0.1", false, false, false},
        {"172.15.0.1", false, false, false},
        {"10.evil.example", false, false, false},
        {"172.16.evil", false, false, false},
        {"1270.0.0.1", false, false, false},
        {"203.0.113.5", false, false, false},
        {"unknown", false, false, false},
        {"", false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_local_address(c.address), c.local) << c.address;
        EXPECT_EQ(is_tunnel_address(c.address), c.tunnel) << c.address;
        EXPECT_EQ(is_ten_net_address(c.address), c.ten) << c.address;
    }
}

TEST(AddressTest, TrustedProxyListTakesNetworksAndIgnoresJunk) {
    TrustedProxies p("192.0.2.0/24, nonsense, 2001:db8::/32, 10.0.0.0/99");
    EXPECT_TRUE(p.contains("192.0.2.77"));
    EXPECT_TRUE(p.contains("2001:db8::5"));
    EXPECT_FALSE(p.contains("192.0.3.1"));
    EXPECT_FALSE(p.contains("10.0.0.1"));
    // A list given to the constructor replaces the loopback default instead of adding to it.
    EXPECT_FALSE(p.contains("127.0.0.1"));
}

}  // namespace
}  // namespace velk::api
