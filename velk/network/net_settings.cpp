/*
 * Decides which hosts may be dialled and takes URLs apart. dial_refusal joins the two host checks:
 * valid_host judges the syntax, then is_local_host classifies the address, and the environment
 * setting can lift only the second refusal. Addresses are parsed with inet_pton and judged by
 * their bytes, so different spellings of one address get the same answer. parse_url only splits a
 * URL and does not apply these host checks.
 */
#include "velk/network/net_settings.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstring>
#include <stdexcept>

#include "common/settings.h"

namespace velk::network {
namespace {

std::string lower_ascii(std::string_view s) {
    std::string out(s);
    // std::tolower is undefined for negative values other than EOF, so the possibly signed char
    // goes through unsigned char first.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view strip_brackets(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

bool local_v4(const unsigned char* b) { return b[0] == 127 || b[0] == 0 || (b[0] == 169 && b[1] == 254); }

}  // namespace

std::string network_domain() { return lower_ascii(common::setting("VELK_NETWORK_DOMAIN")); }

bool is_network_host(std::string_view host) {
    std::string domain = network_domain();
    while (!domain.empty() && domain.front() == '.') domain.erase(domain.begin());
    if (domain.empty()) return false;
    std::string h = lower_ascii(host);
    if (h == domain) return true;
    // The dot before the suffix marks a real subdomain: for "velk.example", "node.velk.example"
    // has '.' there, but "evilvelk.example" has 'l' and fails. The size test demands at least one
    // character before that dot.
    return h.size() > domain.size() + 1 && h.compare(h.size() - domain.size(), domain.size(), domain) == 0 &&
           h[h.size() - domain.size() - 1] == '.';
}

bool local_peers_allowed() { return common::setting_flag("VELK_ALLOW_LOCAL_PEERS"); }

std::string default_bootstrap_url() { return common::setting("VELK_DEFAULT_BOOTSTRAP_URL"); }

bool valid_host(std::string_view host) {
    if (host.empty() || host.size() > 253) return false;
    std::string_view bare = strip_brackets(host);
    if (bare.size() != host.size() || bare.find(':') != std::string_view::npos) {
        // IPv6: only a literal address will do.
        std::string text(bare);
        in6_addr a6{};
        return inet_pton(AF_INET6, text.c_str(), &a6) == 1;
    }
    for (char c : bare) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.')) return false;
    }
    // bare equals the non-empty host at this point, so front() has a character to read.
    return bare.front() != '.' && bare.front() != '-';
}

bool is_local_host(std::string_view host) {
    std::string h = lower_ascii(strip_brackets(host));
    while (!h.empty() && h.back() == '.') h.pop_back();
    if (h.empty()) return false;
    // ".localhost" is 10 characters long, so a name must have something before it to match.
    if (h == "localhost" || (h.size() > 10 && h.ends_with(".localhost"))) return true;
    in_addr a4{};
    if (inet_pton(AF_INET, h.c_str(), &a4) == 1) return local_v4(reinterpret_cast<const unsigned char*>(&a4));
    in6_addr a6{};
    if (inet_pton(AF_INET6, h.c_str(), &a6) == 1) {
        const unsigned char* b = a6.s6_addr;
        static const unsigned char zero[16] = {};
        if (std::memcmp(b, zero, 15) == 0 && (b[15] == 0 || b[15] == 1)) return true;  // :: and ::1
        // The /10 prefix fixes the first byte and the top two bits of the second, so fe80 to febf
        // match and fec0 does not.
        if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return true;                        // fe80::/10
        static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        if (std::memcmp(b, mapped, 12) == 0) return local_v4(b + 12);
        return false;
    }
    return false;
}

std::string dial_refusal(std::string_view host) {
    if (!valid_host(host)) return "invalid host '" + std::string(host.substr(0, 64)) + "'";
    if (is_local_host(host) && !local_peers_allowed()) {
        return "local address " + std::string(host) + " not dialled (set VELK_ALLOW_LOCAL_PEERS=1 to allow)";
    }
    return "";
}

std::string url_host(std::string_view host) {
    // Stripping first lets an already bracketed address pass through without gaining a second
    // pair.
    std::string_view bare = strip_brackets(host);
    if (bare.find(':') != std::string_view::npos) return "[" + std::string(bare) + "]";
    return std::string(bare);
}

UrlParts parse_url(std::string_view url) {
    UrlParts parts;
    auto sep = url.find("://");
    if (sep == std::string_view::npos) throw std::invalid_argument("not an http(s) URL: " + std::string(url));
    parts.scheme = lower_ascii(url.substr(0, sep));
    if (parts.scheme != "http" && parts.scheme != "https") {
        throw std::invalid_argument("only http and https URLs are used: " + std::string(url));
    }
    std::string_view rest = url.substr(sep + 3);
    // The authority ends at the first '/', '?' or '#', so an '@' or ':' in the path or query has
    // no influence on the checks below.
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos) {
        throw std::invalid_argument("URL with user information refused");
    }
    std::string_view port_text;
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) throw std::invalid_argument("unclosed IPv6 bracket in URL");
        parts.host = std::string(authority.substr(1, close - 1));
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') throw std::invalid_argument("malformed URL authority");
            port_text = after.substr(1);
        }
    } else {
        auto colon = authority.rfind(':');
        if (colon != std::string_view::npos) {
            parts.host = std::string(authority.substr(0, colon));
            port_text = authority.substr(colon + 1);
        } else {
            parts.host = std::string(authority);
        }
    }
    if (!port_text.empty()) {
        int port = 0;
        for (char c : port_text) {
            // Testing port before it grows keeps it at 65535 * 10 + 9 at most, so a long digit
            // string cannot overflow the int. "99999" gets through the loop and is caught by the
            // range test after it.
            if (!std::isdigit(static_cast<unsigned char>(c)) || port > 65535) {
                throw std::invalid_argument("bad port in URL: " + std::string(port_text));
            }
            port = port * 10 + (c - '0');
        }
        if (port < 1 || port > 65535)
            throw std::invalid_argument("bad port in URL: " + std::string(port_text));
        parts.port = port;
    }
    return parts;
}

}  // namespace velk::network
