#pragma once
// Who the client of a request is, decided once per request from what the node knows first hand: the
// socket peer, the host the request names and the forwarding fields it carries. Every guard reads this one
// decision, and every limiter bucket, ban and registry owner is keyed by the whole of it (key()), never by
// the address alone: a page under a rebinding name and a tunnel's clients share the operator's loopback
// address, and must never ban, limit or replace him.
//
//   local      a loopback peer, naming the node by a loopback name or address or by a name of this machine
//              (MachineNames), and carrying no forwarding field: a page of a name another site controls,
//              and anything a proxy relays, is not the operator's own.
//   address    the socket peer's address; a forwarded client's only when a trusted proxy relays it for the
//              host the operator declared as the node's public name. Elsewhere the forwarding fields are
//              anyone's to write, so they name nobody. Of a believed proxy, "x-forwarded-for" names the
//              right-most entry no trusted proxy wrote; "cf-connecting-ip" is read (first) only where the
//              operator declared the proxy to be the tunnel's edge, which writes that field itself.
//   relayed    the address came from a forwarding field; such an address never makes a client local or an
//              orchestrator, and is never taken for a peer's own.
//   tunnelled  relayed by the tunnel's edge with "cf-connecting-ip" naming a client in 10.0.0.0/8 or
//              172.16.0.0/12.
//
// Pure function over immutable rules; any thread.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "velk/api/address.h"

namespace velk::api {

class MachineNames;

// What the trusted proxy in front of the node is, as the operator declares it (VELK_PROXY_KIND).
enum class ProxyKind : uint8_t {
    Forwarding,  // a proxy that appends to "x-forwarded-for"; "cf-connecting-ip" is anyone's to write
    TunnelEdge,  // the tunnel's edge, which writes "cf-connecting-ip" itself
};

// "tunnel" declares the tunnel's edge; anything else (the default "forwarding") a forwarding proxy.
ProxyKind proxy_kind_from_text(std::string_view text);

struct ClientRules {
    const TrustedProxies* proxies = nullptr;     // required
    std::string_view public_host;                // "" : none declared, no forwarding is believed
    const MachineNames* machine_names = nullptr;  // null: loopback names and addresses only
    ProxyKind proxy_kind = ProxyKind::Forwarding;
};

struct ClientDecision {
    std::string address;
    bool local = false;
    bool relayed = false;
    bool tunnelled = false;

    // The text every limiter bucket, ban and registry owner is keyed by. A local client is keyed by its
    // address (as registry files made before stored it); every other sender whose address is a loopback
    // one, or came from a forwarding field, carries its kind in the key, so it shares no bucket, ban or
    // entry with a local client: non-local traffic behind one loopback peer shares a bucket of its own.
    std::string key() const;
};

// `authority` is the request's host (absolute target's authority or Host field, "" when none); `headers`
// have lower-case names.
ClientDecision decide_client(std::string_view peer, std::string_view authority,
                             const std::map<std::string, std::string>& headers, const ClientRules& rules);

// Whether the headers carry any field a proxy adds to say whom it relays.
bool carries_forwarding_field(const std::map<std::string, std::string>& headers);

}  // namespace velk::api
