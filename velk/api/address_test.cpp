#include "velk/api/address.h"

#include <gtest/gtest.h>

namespace velk::api {
namespace {

TEST(AddressTest, ClientAddressHonoursForwardingHeadersOnlyFromTrustedProxies) {
    struct Case {
        const char* peer;
        std::map<std::string, std::string> headers;
        const char* expected;
    };
    const TrustedProxies proxies;  // loopback by default
    const Case cases[] = {
        {"203.0.113.9", {{"x-forwarded-for", "127.0.0.1"}}, "203.0.113.9"},
        {"203.0.113.9", {{"cf-connecting-ip", "10.1.2.3"}}, "203.0.113.9"},
        {"127.0.0.1",
         {{"cf-connecting-ip", "10.1.2.3, 1.1.1.1"}, {"x-forwarded-for", "9.9.9.9"}},
         "10.1.2.3"},
        {"::1", {{"x-forwarded-for", " 198.51.100.7 , 127.0.0.1"}}, "198.51.100.7"},
        {"127.0.0.1", {}, "127.0.0.1"},
        {"127.0.0.1", {{"cf-connecting-ip", ""}, {"x-forwarded-for", "198.51.100.8"}}, "198.51.100.8"},
        {"", {{"x-forwarded-for", "127.0.0.1"}}, "unknown"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolve_client_ip(c.peer, c.headers, proxies), c.expected) << c.peer;
    }
}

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
    EXPECT_FALSE(p.contains("127.0.0.1"));
}

}  // namespace
}  // namespace velk::api
