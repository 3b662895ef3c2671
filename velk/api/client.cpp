#include "velk/api/client.h"

#include "common/text.h"
#include "velk/api/machine_names.h"
#include "velk/api/request_host.h"

namespace velk::api {

namespace {

// A Host naming this machine's own loopback: a loopback name or address, or a name of the machine. No Host
// at all (an HTTP/1.0 tool) names no other site either.
bool names_this_machine(std::string_view authority, const MachineNames* names) {
    if (authority.empty() || is_loopback_host(authority)) return true;
    if (names == nullptr) return false;
    const std::string host = request_host_name(authority);
    // An IP-literal or address that is not a loopback one is no name of the machine's loopback.
    if (host.empty() || host.front() == '[' || parse_ip(host)) return false;
    return names->contains(host);
}

}  // namespace

ProxyKind proxy_kind_from_text(std::string_view text) {
    return common::lower(common::strip(text)) == "tunnel" ? ProxyKind::TunnelEdge : ProxyKind::Forwarding;
}

std::string ClientDecision::key() const {
    if (local) return address;
    if (tunnelled) return "tunnel:" + address;
    if (relayed) return "relayed:" + address;
    if (is_local_address(address)) return "nonlocal:" + address;
    return address;
}

ClientDecision decide_client(std::string_view peer, std::string_view authority,
                             const std::map<std::string, std::string>& headers, const ClientRules& rules) {
    ClientDecision d;
    if (peer.empty()) {
        d.address = "unknown";
        return d;
    }
    d.address = std::string(peer);
    const bool forwarded = carries_forwarding_field(headers);
    if (forwarded && !rules.public_host.empty() && rules.proxies->contains(peer) &&
        names_host(authority, rules.public_host)) {
        const bool edge = rules.proxy_kind == ProxyKind::TunnelEdge;
        const ForwardedClient f = forwarded_client(headers, *rules.proxies, edge);
        if (!f.address.empty()) {
            d.address = f.address;
            d.relayed = true;
            d.tunnelled = f.from_tunnel_edge && is_tunnel_address(d.address);
        }
    }
    d.local = !forwarded && is_local_address(peer) && names_this_machine(authority, rules.machine_names);
    return d;
}

}  // namespace velk::api
