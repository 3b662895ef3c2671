#pragma once
// Node-wide addresses that have no built-in value in the design: each is a setting read from the
// environment on every call, with this node's defaults. Safe from any thread.

#include <cstddef>
#include <string>

namespace velk::api {

// The network's default bootstrap address: VELK_DEFAULT_BOOTSTRAP_URL (the same setting the peer network
// reads); no built-in value, "" when unset.
std::string default_bootstrap_url();
// The bootstrap address a node talks to: VELK_BOOTSTRAP_URL, else the default (trailing '/' removed).
std::string bootstrap_url();
// The bootstrap node's host name: VELK_MASTER_HOST; no built-in value, "" when unset (no node is the
// master then).
std::string master_host();
// The public web site's base address: VELK_WEB_SITE_URL, default "https://velk.network".
std::string web_site_url();
// The public IP-echo service: VELK_IP_ECHO_URL, default "https://api.ipify.org".
std::string ip_echo_url();
// Trusted proxies (addresses or networks, comma-separated): VELK_TRUSTED_PROXIES, default "127.0.0.1,::1".
std::string trusted_proxies();
// Clients each rate limiter tells apart before new ones share its overflow bucket:
// VELK_RATE_LIMIT_CLIENTS, default 100,000 (at least 1).
std::size_t rate_limit_clients();
// The node's public name behind a tunnel: VELK_PUBLIC_HOST, default "" (none declared).
std::string public_host();
// What the trusted proxy is: VELK_PROXY_KIND, default "forwarding" (X-Forwarded-For alone is believed);
// "tunnel": the tunnel's edge, whose CF-Connecting-IP is believed first.
std::string proxy_kind();
// Orchestrator addresses or networks that may submit tasks: VELK_ORCHESTRATOR_ADDRESSES, default "" (none).
std::string orchestrator_addresses();
// VELK_INTERNAL_KEY, default "" (no key accepted).
std::string internal_key();

}  // namespace velk::api
