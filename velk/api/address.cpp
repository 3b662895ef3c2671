/*
 * Decides who a client is by parsing address text into one 16-byte form and testing it bit by bit
 * against networks. IPv4 and IPv6 share that form, so one comparison serves both families. The
 * fixed range tests and the configurable list both go through parse_ip and IpNetwork::contains;
 * forwarded_client uses the list to pick the client out of proxy headers. Text that does not parse
 * belongs to no network.
 */
#include "velk/api/address.h"

#include <arpa/inet.h>

#include <cstring>

#include "common/text.h"

namespace velk::api {

std::optional<IpAddress> parse_ip(std::string_view text) {
    std::string s(text);
    if (s.size() >= 2 && s.front() == '[' && s.back() == ']') s = s.substr(1, s.size() - 2);
    if (s.empty() || s.size() > 64) return std::nullopt;
    IpAddress a;
    in_addr v4{};
    if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
        a.bytes[10] = 0xff;
        a.bytes[11] = 0xff;
        std::memcpy(a.bytes.data() + 12, &v4, 4);
        return a;
    }
    in6_addr v6{};
    // A zone index ("fe80::1%eth0") names an interface, not a different address.
    auto pct = s.find('%');
    if (pct != std::string::npos) s = s.substr(0, pct);
    if (inet_pton(AF_INET6, s.c_str(), &v6) == 1) {
        std::memcpy(a.bytes.data(), &v6, 16);
        return a;
    }
    return std::nullopt;
}

static bool is_v4(const IpAddress& a) {
    for (int i = 0; i < 10; ++i) {
        if (a.bytes[i] != 0) return false;
    }
    return a.bytes[10] == 0xff && a.bytes[11] == 0xff;
}

bool IpNetwork::contains(const IpAddress& a) const {
    int full = prefix / 8;
    for (int i = 0; i < full; ++i) {
        if (a.bytes[i] != base.bytes[i]) return false;
    }
    int rest = prefix % 8;
    // Also keeps a /128 from reading bytes[16], one past the end.
    if (rest == 0) return true;
    uint8_t mask = static_cast<uint8_t>(0xff << (8 - rest));
    return (a.bytes[full] & mask) == (base.bytes[full] & mask);
}

std::optional<IpNetwork> parse_network(std::string_view text) {
    std::string s = common::strip(text);
    auto slash = s.find('/');
    auto addr = parse_ip(s.substr(0, slash));
    if (!addr) return std::nullopt;
    IpNetwork n{*addr, 128};
    if (slash == std::string::npos) return n;
    std::string bits = s.substr(slash + 1);
    // At most three digits, so std::stoi cannot throw, and a sign or blank is refused.
    if (bits.empty() || bits.size() > 3 || bits.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    int b = std::stoi(bits);
    bool v4 = is_v4(*addr);
    if (b > (v4 ? 32 : 128)) return std::nullopt;
    n.prefix = v4 ? 96 + b : b;
    return n;
}

namespace {
// For literals known to parse; the result is dereferenced unchecked.
IpNetwork must_net(const char* text) { return *parse_network(text); }

bool in_any(std::string_view client, std::initializer_list<const IpNetwork*> nets) {
    auto a = parse_ip(common::strip(client));
    if (!a) return false;
    for (const auto* n : nets) {
        if (n->contains(*a)) return true;
    }
    return false;
}
}  // namespace

bool is_local_address(std::string_view client) {
    static const IpNetwork loop4 = must_net("127.0.0.0/8");
    static const IpNetwork loop6 = must_net("::1/128");
    // Compared exactly, before in_any strips and parses, because a host name never parses.
    if (client == "localhost") return true;
    return in_any(client, {&loop4, &loop6});
}

bool is_tunnel_address(std::string_view client) {
    static const IpNetwork ten = must_net("10.0.0.0/8");
    static const IpNetwork private172 = must_net("172.16.0.0/12");
    return in_any(client, {&ten, &private172});
}

bool is_ten_net_address(std::string_view client) {
    static const IpNetwork ten = must_net("10.0.0.0/8");
    return in_any(client, {&ten});
}

NetworkList::NetworkList(std::string_view list) {
    for (const auto& item : common::split(list, ",")) {
        if (auto n = parse_network(item)) nets_.push_back(*n);
    }
}

bool NetworkList::contains(std::string_view address) const {
    auto a = parse_ip(common::strip(address));
    if (!a) return false;
    for (const auto& n : nets_) {
        if (n.contains(*a)) return true;
    }
    return false;
}

namespace {
std::string first_entry(const std::string& value) {
    auto comma = value.find(',');
    return common::strip(value.substr(0, comma));
}

// X-Forwarded-For grows by one entry per proxy, each appending the address it was reached from, so only the
// entries from the right up to the first one not of a trusted proxy were written by proxies; everything left
// of it the client wrote itself. That first untrusted entry is the client (the left-most when all are
// trusted).
std::string forwarded_for_client(const std::string& value, const TrustedProxies& proxies) {
    std::vector<std::string> entries;
    for (const auto& e : common::split(value, ",")) {
        std::string t = common::strip(e);
        // An empty entry is in no network, so a trailing comma would otherwise end the walk with
        // "" as the client.
        if (!t.empty()) entries.push_back(std::move(t));
    }
    // A non-address such as "unknown" also stops the walk; forwarded_client then refuses it
    // without looking further left.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (!proxies.contains(*it)) return *it;
    return entries.empty() ? "" : entries.front();
}
}  // namespace

ForwardedClient forwarded_client(const std::map<std::string, std::string>& headers,
                                 const TrustedProxies& proxies, bool tunnel_edge) {
    // A forwarding proxy passes "cf-connecting-ip" on as its client wrote it; only the edge writes it.
    if (tunnel_edge) {
        if (auto it = headers.find("cf-connecting-ip"); it != headers.end()) {
            std::string first = first_entry(it->second);
            // A field that names no address falls through to x-forwarded-for; the text is returned
            // as written, not normalised.
            if (parse_ip(first)) return {first, true};
        }
    }
    if (auto it = headers.find("x-forwarded-for"); it != headers.end()) {
        std::string client = forwarded_for_client(it->second, proxies);
        if (parse_ip(client)) return {client, false};
    }
    return {};
}

}  // namespace velk::api
