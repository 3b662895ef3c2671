/*
 * Runs the host rules, the domain match and the URL splitter over tables of inputs, each failure
 * naming its input. Tests that depend on an environment setting set it through a TempRoot before
 * the calls they check.
 */
#include "velk/network/net_settings.h"

#include <gtest/gtest.h>

#include "common/test_support.h"

namespace velk::network {
namespace {

TEST(HostPolicyTest, LocalAddressesAreRecognisedAsParsedAddresses) {
    struct Case {
        const char* host;
        bool local;
    };
    const Case cases[] = {
        {"127.0.0.1", true},
        {"127.9.8.7", true},
        {"localhost", true},
        {"LOCALHOST", true},
        {"node.localhost", true},
        {"0.0.0.0", true},
        {"169.254.10.1", true},
        {"::1", true},
        {"[::1]", true},
        {"::", true},
        {"fe80::1", true},
        {"::ffff:127.0.0.1", true},
        {"10.0.0.5", false},
        {"192.168.1.20", false},
        {"172.16.0.1", false},
        {"127example.com", false},
        {"localhost.example.com", false},
        {"2001:db8::1", false},
        {"node.example.org", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_local_host(c.host), c.local) << c.host;
}

TEST(HostPolicyTest, HostsThatWouldChangeTheUrlAreInvalid) {
    struct Case {
        const char* host;
        bool valid;
    };
    // The two plain IPv6 spellings must both pass, while "[not-ipv6]" and "a:b" take the IPv6
    // branch because of their bracket or colon and fail to parse there.
    const Case cases[] = {
        {"node.example.org", true},
        {"10.1.2.3", true},
        {"2001:db8::1", true},
        {"[2001:db8::1]", true},
        {"", false},
        {"evil.com/path", false},
        {"user@evil.com", false},
        {"a b", false},
        {"host?x=1", false},
        {"host#frag", false},
        {"[not-ipv6]", false},
        {"-leading", false},
        {"a:b", false},
    };
    for (const auto& c : cases) EXPECT_EQ(valid_host(c.host), c.valid) << c.host;
}

TEST(HostPolicyTest, LocalHostsAreDialledOnlyWhenTheSettingAllows) {
    common::testing::TempRoot root;
    // Cleared first, so a value in the environment of the test run cannot turn the refusals below
    // into approvals.
    root.unset("VELK_ALLOW_LOCAL_PEERS");
    EXPECT_NE(dial_refusal("127.0.0.1"), "");
    EXPECT_NE(dial_refusal("[::1]"), "");
    EXPECT_EQ(dial_refusal("203.0.113.7"), "");
    EXPECT_NE(dial_refusal("evil.com/x"), "");
    // The setting is read on each call, so the same address changes from refused to allowed
    // without any reset.
    root.set("VELK_ALLOW_LOCAL_PEERS", "1");
    EXPECT_EQ(dial_refusal("127.0.0.1"), "");
    EXPECT_NE(dial_refusal("evil.com/x"), "");  // the setting never admits a malformed host
}

TEST(NetworkDomainTest, HostsUnderTheDomainCount) {
    common::testing::TempRoot root;
    root.set("VELK_NETWORK_DOMAIN", "velk.example");
    EXPECT_TRUE(is_network_host("velk.example"));
    EXPECT_TRUE(is_network_host("Node1.VELK.example"));
    // The text ends with the domain, but no dot separates the two, so it is a different name.
    EXPECT_FALSE(is_network_host("evilvelk.example"));
    EXPECT_FALSE(is_network_host("velk.example.com"));
    // An empty domain must match nothing, even the name that matched a moment ago.
    root.set("VELK_NETWORK_DOMAIN", "");
    EXPECT_FALSE(is_network_host("velk.example"));
}

TEST(ParseUrlTest, SchemesHostsAndPorts) {
    struct Case {
        const char* url;
        const char* scheme;
        const char* host;
        int port;  // 0: none
    };
    const Case cases[] = {
        {"https://boot.example.org", "https", "boot.example.org", 0},
        {"HTTP://boot.example.org:8090/", "http", "boot.example.org", 8090},
        {"http://[2001:db8::1]:9000/x", "http", "2001:db8::1", 9000},
        {"https://:8443", "https", "", 8443},
    };
    for (const auto& c : cases) {
        UrlParts p = parse_url(c.url);
        EXPECT_EQ(p.scheme, c.scheme) << c.url;
        EXPECT_EQ(p.host, c.host) << c.url;
        // parse_url rejects port 0, so 0 can stand for "no port" in the table without hiding a
        // real result.
        EXPECT_EQ(p.port.value_or(0), c.port) << c.url;
    }
    // In order: a foreign scheme, no scheme at all, a port above 65535, user information, and an
    // IPv6 bracket left open.
    for (const char* bad : {"ftp://x.org", "x.org", "http://x.org:99999", "http://u@x.org", "http://[::1"}) {
        EXPECT_THROW(parse_url(bad), std::invalid_argument) << bad;
    }
}

}  // namespace
}  // namespace velk::network
