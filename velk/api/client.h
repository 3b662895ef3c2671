#pragma once
// Who the client of a request is, decided once per request from what the node knows first hand: the
// socket peer, the host the request names and the forwarding fields it carries. Every guard, limiter, ban
// and registry entry reads this one decision (Request::client_ip, client_local, client_tunnelled).
//
//   local      a loopback peer, naming the node by a loopback name or address or by a name of this machine
//              (MachineNames), and carrying no forwarding field: a page of a name another site controls,
//              and anything a proxy relays, is not the operator's own.
//   address    the socket peer's address; a forwarded client's only when a trusted proxy relays it for the
//              host the operator declared as the node's public name. Elsewhere the forwarding fields are
//              anyone's to write, so they name nobody.
//   tunnelled  relayed that way with "cf-connecting-ip" naming a client in 10.0.0.0/8 or 172.16.0.0/12.
//
// Pure function over immutable rules; any thread.

#include <map>
#include <string>
#include <string_view>

#include "velk/api/address.h"

namespace velk::api {

class MachineNames;

struct ClientRules {
    const TrustedProxies* proxies = nullptr;     // required
    std::string_view public_host;                // "" : none declared, no forwarding is believed
    const MachineNames* machine_names = nullptr;  // null: loopback names and addresses only
};

struct ClientDecision {
    std::string address;
    bool local = false;
    bool tunnelled = false;
};

// `authority` is the request's host (absolute target's authority or Host field, "" when none); `headers`
// have lower-case names.
ClientDecision decide_client(std::string_view peer, std::string_view authority,
                             const std::map<std::string, std::string>& headers, const ClientRules& rules);

// Whether the headers carry any field a proxy adds to say whom it relays.
bool carries_forwarding_field(const std::map<std::string, std::string>& headers);

}  // namespace velk::api
