#pragma once
// Client addresses compared as parsed addresses and networks, never as text prefixes. Pure functions and
// immutable values; safe from any thread.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velk::api {

// An IPv4 or IPv6 address held as 16 bytes; IPv4 (and IPv4-mapped IPv6) is stored as ::ffff:a.b.c.d.
struct IpAddress {
    std::array<uint8_t, 16> bytes{};
    bool operator==(const IpAddress&) const = default;
};

// Parses "10.1.2.3", "::1", "[::1]", "::ffff:127.0.0.1"; nullopt for anything else (host names included).
std::optional<IpAddress> parse_ip(std::string_view text);

struct IpNetwork {
    IpAddress base;
    int prefix = 128;  // in bits over the 16-byte form (an IPv4 /8 is /104)
    bool contains(const IpAddress& a) const;
};

// Parses "10.0.0.0/8", "::1/128" or a bare address (a single-address network); nullopt when malformed.
std::optional<IpNetwork> parse_network(std::string_view text);

// A local client: an address in 127.0.0.0/8 or ::1, or the text "localhost".
bool is_local_address(std::string_view client);
// In 10.0.0.0/8 or 172.16.0.0/12 (the networks a tunnel relays from).
bool is_tunnel_address(std::string_view client);
// In 10.0.0.0/8.
bool is_ten_net_address(std::string_view client);

// A set of addresses and networks, parsed once from a comma-separated list; entries that do not parse are
// ignored.
class NetworkList {
  public:
    explicit NetworkList(std::string_view list = "");
    bool contains(std::string_view address) const;
    bool empty() const { return nets_.empty(); }

  private:
    std::vector<IpNetwork> nets_;
};

// The proxies whose forwarding headers may be believed.
class TrustedProxies : public NetworkList {
  public:
    explicit TrustedProxies(std::string_view list = "127.0.0.1,::1") : NetworkList(list) {}
};

// The client a believed proxy names, read from the fields of a request it relayed (`headers` has lower-case
// names): where the proxy is the tunnel's edge (`tunnel_edge`), the first entry of "cf-connecting-ip";
// else, or when that field names no address, the right-most entry of "x-forwarded-for" that is not a
// trusted proxy (the left-most when all are). Only an address is an address; "" when no field names one.
// Whether a proxy is believed at all is decide_client's (velk/api/client.h) to say.
struct ForwardedClient {
    std::string address;
    bool from_tunnel_edge = false;  // named by the edge's "cf-connecting-ip"
};
ForwardedClient forwarded_client(const std::map<std::string, std::string>& headers,
                                 const TrustedProxies& proxies, bool tunnel_edge);

}  // namespace velk::api
