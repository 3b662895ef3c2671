/*
 * Judges host texts by hand-written grammar checks and answers what they name. Each public
 * function first hands its text to split_host, which cuts it into a host and a port or refuses it,
 * and then works on those pieces. The pieces are views into the caller's text, so they last no
 * longer than it does. There is no shared state. An empty host and an out-of-range port both pass
 * split_host, so the functions that care about either judge it themselves.
 */
#include "velk/api/request_host.h"

#include <cstdint>
#include <optional>
#include <string>

#include "velk/api/address.h"

namespace velk::api {

namespace {

bool host_is_digit(char c) { return c >= '0' && c <= '9'; }
bool host_is_hex(char c) { return host_is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool host_is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char host_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool host_is_unreserved(char c) {
    return host_is_alpha(c) || host_is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

bool host_is_sub_delim(char c) {
    switch (c) {
        case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';':
        case '=':
            return true;
        default:
            return false;
    }
}

// reg-name = *( unreserved / pct-encoded / sub-delims )
bool is_reg_name(std::string_view s) {
    // An empty text passes, which is how split_host comes to accept an empty host.
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (host_is_unreserved(c) || host_is_sub_delim(c)) continue;
        // Both digits must lie inside the text: "%4" has size 2, and 0 + 2 < 2 fails, so it is
        // refused. The escape is checked but not decoded, so "%61" and "a" stay different hosts.
        if (c == '%' && i + 2 < s.size() && host_is_hex(s[i + 1]) && host_is_hex(s[i + 2])) {
            i += 2;
            continue;
        }
        return false;
    }
    return true;
}

// dec-octet: 0-255 without leading zeros.
bool is_dec_octet(std::string_view s) {
    // Three digits at most also keep the sum below at 999 or less.
    if (s.empty() || s.size() > 3) return false;
    for (char c : s)
        if (!host_is_digit(c)) return false;
    if (s.size() > 1 && s.front() == '0') return false;
    int n = 0;
    for (char c : s) n = n * 10 + (c - '0');
    return n <= 255;
}

bool is_ipv4_address(std::string_view s) {
    for (int i = 0; i < 4; ++i) {
        const std::size_t dot = s.find('.');
        // The first three pieces need a dot after them and the fourth must have none: "1.2.3"
        // fails at the third piece, "1.2.3.4.5" at the fourth.
        if ((i < 3) != (dot != std::string_view::npos)) return false;
        if (!is_dec_octet(s.substr(0, dot))) return false;
        if (i < 3) s.remove_prefix(dot + 1);
    }
    return true;
}

bool is_h16(std::string_view s) {
    if (s.empty() || s.size() > 4) return false;
    for (char c : s)
        if (!host_is_hex(c)) return false;
    return true;
}

// Pieces of one side of "::" (or of the whole address), separated by single colons: the number of 16-bit
// units they make, or nullopt. Only the address's last piece may be an IPv4 address (two units).
std::optional<int> ipv6_units(std::string_view side, bool may_end_in_ipv4) {
    // A side with nothing in it is legal next to "::", as on the left of "::1". A wholly empty
    // address also gets 0 here and then fails the test for 8 units.
    if (side.empty()) return 0;
    int units = 0;
    while (true) {
        const std::size_t colon = side.find(':');
        const std::string_view piece = side.substr(0, colon);
        const bool last = colon == std::string_view::npos;
        if (is_h16(piece)) {
            units += 1;
        } else if (last && may_end_in_ipv4 && is_ipv4_address(piece)) {
            units += 2;
        } else {
            return std::nullopt;
        }
        if (last) return units;
        // After a trailing colon the side is empty, and the next round refuses that empty piece,
        // so "1:" is no address.
        side.remove_prefix(colon + 1);
    }
}

bool is_ipv6_address(std::string_view s) {
    // The first "::" splits the address. A second one leaves an empty piece on the right side,
    // which ipv6_units refuses.
    const std::size_t gap = s.find("::");
    if (gap == std::string_view::npos) {
        const auto units = ipv6_units(s, true);
        return units && *units == 8;
    }
    const std::string_view left = s.substr(0, gap);
    const std::string_view right = s.substr(gap + 2);
    const auto l = ipv6_units(left, false);
    const auto r = ipv6_units(right, true);
    // "::" stands for at least one unit.
    return l && r && *l + *r <= 7;
}

// IPvFuture = "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" )
bool is_ipv_future(std::string_view s) {
    // The shortest form has four characters, such as "v1.x".
    if (s.size() < 4 || host_lower(s.front()) != 'v') return false;
    std::size_t i = 1;
    while (i < s.size() && host_is_hex(s[i])) ++i;
    // An index still at 1 means no hex digit followed the "v".
    if (i == 1 || i >= s.size() || s[i] != '.') return false;
    ++i;
    if (i >= s.size()) return false;
    for (; i < s.size(); ++i)
        if (!(host_is_unreserved(s[i]) || host_is_sub_delim(s[i]) || s[i] == ':')) return false;
    return true;
}

// An empty port stands both for no colon and for a colon with nothing after it.
struct HostParts {
    std::string_view host;  // as written, brackets included for an IP-literal
    std::string_view port;
    bool literal = false;   // an IP-literal
};

// host [ ":" port ] by the grammar; nullopt when the value is none.
std::optional<HostParts> split_host(std::string_view value) {
    HostParts p;
    std::string_view rest;
    if (!value.empty() && value.front() == '[') {
        const std::size_t close = value.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        // For "[::1]:80" the bracket closes at 4, so the inside is the 3 characters "::1", the
        // host is "[::1]" and the rest is ":80".
        const std::string_view inside = value.substr(1, close - 1);
        if (!is_ipv6_address(inside) && !is_ipv_future(inside)) return std::nullopt;
        p.host = value.substr(0, close + 1);
        p.literal = true;
        rest = value.substr(close + 1);
    } else {
        // An IPv6 address without brackets is cut at its first colon: "::1" gives an empty host
        // and the port ":1", which is refused as not all digits.
        const std::size_t colon = value.find(':');
        p.host = value.substr(0, colon);
        if (!is_reg_name(p.host)) return std::nullopt;  // an IPv4 address is a reg-name too
        rest = colon == std::string_view::npos ? std::string_view() : value.substr(colon);
    }
    if (!rest.empty()) {
        if (rest.front() != ':') return std::nullopt;
        p.port = rest.substr(1);
        // Only digits are asked for here; the range is left to port_value.
        for (char c : p.port)
            if (!host_is_digit(c)) return std::nullopt;
    }
    return p;
}

// A port's value, leading zeros read as a number; nullopt past 65535 (or when empty).
std::optional<uint32_t> port_value(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    uint32_t n = 0;
    for (char c : digits) {
        n = n * 10 + static_cast<uint32_t>(c - '0');
        // Testing after each digit keeps n from overflowing however long the text is: the largest
        // value carried on is 65535, and 65535 * 10 + 9 fits easily.
        if (n > 65535) return std::nullopt;
    }
    return n;
}

bool host_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (host_lower(a[i]) != host_lower(b[i])) return false;
    return true;
}

}  // namespace

bool is_valid_request_host(std::string_view value) { return split_host(value).has_value(); }

bool is_valid_authority(std::string_view value) {
    const auto p = split_host(value);
    return p && !p->host.empty();
}

bool is_loopback_host(std::string_view value) {
    const auto p = split_host(value);
    if (!p || p->host.empty()) return false;
    // A name other than "localhost" must be an IPv4 address to get as far as is_local_address, so
    // no other name is put to it. A literal goes there with its brackets.
    if (!p->literal) {
        if (host_iequals(p->host, "localhost")) return true;
        if (!is_ipv4_address(p->host)) return false;
    }
    return is_local_address(p->host);
}

std::string request_host_name(std::string_view value) {
    const auto p = split_host(value);
    // An empty host gives "" as well, so the answer alone does not tell ":80" from a malformed
    // value.
    if (!p) return "";
    std::string host(p->host);
    for (char& c : host) c = host_lower(c);
    return host;
}

bool names_host(std::string_view value, std::string_view declared) {
    const auto d = split_host(declared);
    const auto h = split_host(value);
    if (!d || !h || d->host.empty() || !host_iequals(d->host, h->host)) return false;
    // Without a declared port, any port in the value will do.
    if (d->port.empty()) return true;
    const auto d_port = port_value(d->port);
    const auto h_port = port_value(h->port);
    // Ports compare as numbers, so "080" equals "80". No default is filled in: the value "a" does
    // not name a declared "a:80".
    return d_port && h_port && *d_port == *h_port;
}

bool is_same_origin(std::string_view origin, std::string_view host) {
    const std::size_t sep = origin.find("://");
    if (sep == std::string_view::npos) return false;
    const std::string_view scheme = origin.substr(0, sep);
    uint32_t default_port = 0;
    if (host_iequals(scheme, "http")) default_port = 80;
    else if (host_iequals(scheme, "https")) default_port = 443;
    else return false;
    // Whatever follows "://" must be a host and port alone; a path or user information fails the
    // grammar, since "/" and "@" are not allowed in a reg-name.
    const auto o = split_host(origin.substr(sep + 3));
    const auto h = split_host(host);
    if (!o || !h || o->host.empty() || !host_iequals(o->host, h->host)) return false;
    const auto o_port = o->port.empty() ? std::optional<uint32_t>(default_port) : port_value(o->port);
    const auto h_port = h->port.empty() ? std::optional<uint32_t>(default_port) : port_value(h->port);
    return o_port && h_port && *o_port == *h_port;
}

}  // namespace velk::api
