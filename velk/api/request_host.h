#pragma once
// The host a request names, judged by the URI grammar of RFC 3986 (host = IP-literal / IPv4address /
// reg-name, then ":" port of digits), and what the node makes of it: whether it is a loopback name or
// address (a name that leads elsewhere is how a page of another site reaches the node through DNS
// rebinding), and whether a page's Origin is the node's own. Pure functions; any thread.

#include <string>
#include <string_view>

namespace velk::api {

// A Host field's value: a host (an empty one too, as a request for a URI without an authority sends it)
// and an optional ":port".
bool is_valid_request_host(std::string_view value);
// An absolute target's authority (without user information): as a Host field, but never an empty host.
bool is_valid_authority(std::string_view value);

// Whether a Host value (or an absolute target's authority) names this machine's loopback: "localhost",
// an address in 127.0.0.0/8, or [::1] (also IPv4-mapped), with any port. Other names, and values that are
// no host at all, are not.
bool is_loopback_host(std::string_view value);

// The host of a Host value (or an absolute target's authority), lower case, brackets kept for an IP-literal;
// "" when the value is no host at all.
std::string request_host_name(std::string_view value);

// Whether a Host value names `declared` (a host with an optional ":port"): the same host, any case, and the
// same port when `declared` gives one. An empty or malformed `declared` names nothing.
bool names_host(std::string_view value, std::string_view declared);

// Whether `origin` (an Origin field: scheme "://" host [":" port]) is the origin the request was sent to,
// whose host and port the Host value gives (a missing port is the scheme's own: 80 for http, 443 for
// https). "null", another scheme, a malformed origin or an empty Host are never the same.
bool is_same_origin(std::string_view origin, std::string_view host);

}  // namespace velk::api
