#pragma once
// Settings and host rules of the peer network: which hosts may be dialled, which domain is the network's own
// (served over https), and the default bootstrap address. Read from the environment on every call, so tests
// may change them between calls. All functions are thread-safe.

#include <optional>
#include <string>
#include <string_view>

namespace velk::network {

// VELK_NETWORK_DOMAIN: the network's own domain; hosts equal to it or under it are reached over https.
// Empty (the default) means no host counts as the network's own.
std::string network_domain();
// True when `host` is the network's domain or a name under it (case-insensitive).
bool is_network_host(std::string_view host);

// VELK_ALLOW_LOCAL_PEERS: when true, loopback, link-local and unspecified hosts may be dialled (tests,
// several nodes on one machine). Default false.
bool local_peers_allowed();

// VELK_DEFAULT_BOOTSTRAP_URL: the network's bootstrap node (an https URL). No built-in value: empty when
// unset.
std::string default_bootstrap_url();

// A syntactically safe host for splicing into a URL: a DNS name (letters, digits, '-', '.'), an IPv4 address
// or an IPv6 address (bare or in brackets). Refuses anything that could change the URL's target ('/', '@',
// '?', ' ', ...).
bool valid_host(std::string_view host);

// True for loopback (127.0.0.0/8, ::1, "localhost"), link-local (169.254.0.0/16, fe80::/10) and unspecified
// (0.0.0.0/8, ::) addresses, IPv4-mapped IPv6 forms included. Brackets around IPv6 are accepted.
bool is_local_host(std::string_view host);

// Empty when the host may be dialled now; otherwise the reason it may not.
std::string dial_refusal(std::string_view host);

// "host" for names and IPv4, "[addr]" for IPv6, as URLs write them.
std::string url_host(std::string_view host);

// The parts of an http(s) URL that the network needs. Throws std::invalid_argument for other schemes or a
// malformed authority.
struct UrlParts {
    std::string scheme;       // "http" or "https" (lower case)
    std::string host;         // without brackets; may be empty ("https://:8443")
    std::optional<int> port;  // when the URL names one
};
UrlParts parse_url(std::string_view url);

}  // namespace velk::network
