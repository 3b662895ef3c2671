// The peer table: receiving, relaying and broadcasting envelopes.
#include <algorithm>

#include "common/http_client.h"
#include "common/log.h"
#include "velk/network/net_settings.h"
#include "velk/network/p2p.h"
#include "velk/network/worker_pool.h"

namespace velk::network {

using common::Json;

namespace {

constexpr std::size_t P2P_MAX_PARALLEL_SENDS = 8;
constexpr std::size_t PEER_EXCHANGE_COUNT = 20;
// Passing this size starts a cleaning in rate_limited_locked. It is not a cap: keys with a recent
// arrival stay, however many there are.
constexpr std::size_t ARRIVAL_TABLE_PRUNE_AT = 4096;

spdlog::logger& p2p_network_log() { return common::logger("velk.p2p"); }

// "host:port" -> host (brackets of IPv6 removed); an address without a port is all host.
std::string host_of(const std::string& address) {
    // "[::1]:8090" gives "::1": the closing bracket is at index 4, so three characters are taken
    // from index 1. Text with no closing bracket comes back whole.
    if (!address.empty() && address.front() == '[') {
        auto close = address.find(']');
        return close == std::string::npos ? address : address.substr(1, close - 1);
    }
    auto colon = address.rfind(':');
    // Two or more colons without brackets mean a bare IPv6 address. Cutting it at the last colon
    // would damage it: "fe80::1" would become "fe80:".
    if (colon == std::string::npos || address.find(':') != colon) return address;  // bare IPv6 or no port
    return address.substr(0, colon);
}

// Stops at 0, so a peer at 30 that loses 50 ends at 0. The upper bound of 1000 is applied where
// receive_message adds to the reputation.
void lower_reputation(PeerInfo& p, int64_t by) { p.reputation = std::max<int64_t>(0, p.reputation - by); }

}  // namespace

// A refused host, a transport error and a status other than 200 all come back as false, so send_to
// counts them alike as a failed delivery. The host is checked before a request is made.
bool http_send_envelope(const PeerInfo& peer, const P2PMessage& msg, double timeout_s) {
    const std::string host = host_of(peer.address);
    std::string refusal = dial_refusal(host);
    if (!refusal.empty()) {
        p2p_network_log().debug("Envelope to {} not sent: {}", peer.node_id, refusal);
        return false;
    }
    const std::string scheme = is_network_host(host) ? "https" : "http";
    const std::string url = scheme + "://" + peer.address + "/node/p2p/receive";
    common::HttpResponse resp = common::http_post_json(url, common::dumps(msg.to_dict()), timeout_s);
    if (resp.status != 200) {
        p2p_network_log().debug(
            "Envelope to {} ({}) failed: {}", peer.node_id, url,
            resp.error.empty() ? "HTTP status " + std::to_string(resp.status) : resp.error);
        return false;
    }
    return true;
}

P2PNetwork::P2PNetwork(P2PNode node) : P2PNetwork(std::move(node), Options{}) {}

P2PNetwork::P2PNetwork(P2PNode node, Options options) : node_(std::move(node)), options_(std::move(options)) {
    // send_timeout is read here and nowhere else, so it has no effect when the caller supplies a
    // sender of its own.
    if (!options_.sender) {
        const double timeout = options_.send_timeout;
        options_.sender = [timeout](const PeerInfo& p, const P2PMessage& m) {
            return http_send_envelope(p, m, timeout);
        };
    }
}

// The caller must hold mu_. The pointer leads into the peers_ vector, so it may dangle after an
// insertion or removal and must not be kept once the lock is released.
PeerInfo* P2PNetwork::find_locked(const std::string& node_id) {
    for (auto& p : peers_) {
        if (p.node_id == node_id) return &p;
    }
    return nullptr;
}

PeerInfo* P2PNetwork::find_source_locked(const std::string& source) {
    // Without this check an empty source would match a peer that has an empty address, and that
    // peer would take the penalty for an arrival of unknown origin.
    if (source.empty()) return nullptr;
    for (auto& p : peers_) {
        if (p.node_id == source || p.address == source || host_of(p.address) == source) return &p;
    }
    return nullptr;
}

bool P2PNetwork::add_peer(const PeerInfo& peer) {
    if (peer.node_id == node_.node_id) return false;
    std::lock_guard<std::mutex> lock(mu_);
    // A known id is replaced in place, before the size check, so an update succeeds in a full
    // table too. The whole entry is overwritten, reputation and failure count included.
    if (PeerInfo* known = find_locked(peer.node_id)) {
        *known = peer;
        return true;
    }
    if (peers_.size() >= options_.max_peers) {
        auto lowest = std::min_element(
            peers_.begin(), peers_.end(),
            [](const PeerInfo& a, const PeerInfo& b) { return a.reputation < b.reputation; });
        // The end check covers an empty table with max_peers 0. A tie keeps the present peer: a
        // newcomer with 500 is refused while the lowest is also at 500.
        if (lowest == peers_.end() || lowest->reputation >= peer.reputation) return false;
        peers_.erase(lowest);
    }
    peers_.push_back(peer);
    return true;
}

void P2PNetwork::remove_peer(const std::string& node_id) {
    std::lock_guard<std::mutex> lock(mu_);
    std::erase_if(peers_, [&](const PeerInfo& p) { return p.node_id == node_id; });
}

std::optional<PeerInfo> P2PNetwork::get_peer(const std::string& node_id) const {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& p : peers_) {
        if (p.node_id == node_id) return p;
    }
    return std::nullopt;
}

std::size_t P2PNetwork::peer_count() const {
    std::lock_guard<std::mutex> lock(mu_);
    return peers_.size();
}

std::vector<PeerInfo> P2PNetwork::active_peers() const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<PeerInfo> out;
    for (const auto& p : peers_) {
        if (p.is_active) out.push_back(p);
    }
    return out;
}

void P2PNetwork::on_message(MessageType type, Handler handler) {
    std::lock_guard<std::mutex> lock(mu_);
    // receive_message copies this list before running it, so a handler may register another one;
    // the addition takes effect from the next envelope on.
    handlers_[type].push_back(std::move(handler));
}

void P2PNetwork::mark_seen_locked(const std::string& msg_id) {
    // seen_ and seen_order_ must hold the same ids. Queuing a repeated id again would put the two
    // out of step and spoil the cut below.
    if (!seen_.insert(msg_id).second) return;
    seen_order_.push_back(msg_id);
    // The 10001st id triggers the cut, which drops the 5001 oldest ids. Cutting to half means the
    // next cut is another 5001 new ids away.
    if (seen_.size() > SEEN_LIMIT) {
        // Keep the most recent ids.
        while (seen_.size() > SEEN_KEEP) {
            seen_.erase(seen_order_.front());
            seen_order_.pop_front();
        }
    }
}

bool P2PNetwork::rate_limited_locked(std::map<std::string, std::deque<double>>& table, const std::string& key,
                                     double now) {
    // Runs before the reference into the table is taken, because the erase could otherwise remove
    // the very entry that reference points to.
    if (table.size() > ARRIVAL_TABLE_PRUNE_AT) {
        std::erase_if(table, [&](const auto& kv) {
            return kv.second.empty() || now - kv.second.back() > RATE_WINDOW_S;
        });
    }
    auto& times = table[key];
    while (!times.empty() && now - times.front() > RATE_WINDOW_S) times.pop_front();
    // A refused arrival is not recorded, so refusals do not prolong themselves: after 100 arrivals
    // at second 0, one at second 61 passes. An arrival exactly 60 seconds old still counts.
    if (times.size() >= RATE_LIMIT) return true;
    times.push_back(now);
    return false;
}

// Works in three stages: cheap checks under the lock, the signature check without it, then the
// lock again to record the result. Whatever was read in the first stage may have changed by the
// third, so the seen set and the peer entries are looked up anew.
bool P2PNetwork::receive_message(const P2PMessage& msg, const std::string& source) {
    const double now = options_.clock();
    std::string key;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Comes before the rate limit, so repeats of an accepted envelope do not use up the
        // allowance of the source that relays them.
        if (seen_.count(msg.msg_id)) return false;
        if (!source.empty() && rate_limited_locked(source_arrivals_, source, now)) {
            p2p_network_log().warn("Rate limit exceeded for {}", source);
            if (PeerInfo* src = find_source_locked(source)) lower_reputation(*src, 50);
            return false;
        }
        const PeerInfo* peer = find_locked(msg.sender);
        if (!peer || peer->public_key.empty() || msg.signature.empty()) {
            p2p_network_log().debug("Envelope {} from {} refused: no signature or no known key", msg.msg_id,
                                    msg.sender);
            return false;
        }
        // Copied, because the peer entry may be replaced or removed while the signature is checked
        // outside the lock.
        key = peer->public_key;
    }

    // Checked before anything is recorded about the sender the envelope names: a forgery must not cost that
    // sender reputation, nor mark the id seen ahead of the genuine envelope.
    const bool valid = msg.verify(key);

    std::vector<Handler> handlers;
    std::vector<PeerInfo> relay_to;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!valid) {
            p2p_network_log().warn("Invalid signature from {}", msg.sender);
            if (PeerInfo* src = find_source_locked(source)) {
                lower_reputation(*src, 100);
                // An inactive peer is left out of relays and broadcasts. A source at 150 falls to
                // 50 with its first forgery and to 0 with its second, which switches it off.
                if (src->reputation == 0) src->is_active = false;
            }
            return false;
        }
        if (seen_.count(msg.msg_id)) return false;  // the same envelope won a race on another thread
        // Done under the same lock as the check above, so of two threads holding the same envelope
        // just one goes on to the handlers.
        mark_seen_locked(msg.msg_id);
        // May be null when the peer was removed during the signature check; the envelope is still
        // handled, but no entry is updated.
        PeerInfo* peer = find_locked(msg.sender);
        // Counted after the signature check, so an envelope that merely names this sender does not
        // use up its allowance.
        if (rate_limited_locked(sender_arrivals_, msg.sender, now)) {
            p2p_network_log().warn("Rate limit exceeded for {}", msg.sender);
            if (peer) lower_reputation(*peer, 50);
            return false;
        }
        if (peer) {
            peer->last_seen = now;
            peer->reputation = std::min<int64_t>(1000, peer->reputation + 1);
        }
        auto it = handlers_.find(msg.msg_type);
        if (it != handlers_.end()) handlers = it->second;
        // An envelope that arrives with ttl 2 is relayed with 1, and the next node handles it
        // without passing it on. This bounds how far an envelope travels.
        if (msg.ttl > 1) {
            for (const auto& p : peers_) {
                if (p.is_active && p.node_id != msg.sender) relay_to.push_back(p);
            }
        }
    }

    // Handlers run on the calling thread and before the relay, so a slow one delays both the relay
    // and the return. As mu_ is free here, a handler may call back into the network.
    for (const auto& handler : handlers) {
        try {
            handler(msg);
        } catch (const std::exception& e) {
            p2p_network_log().error("Handler error for {}: {}", qualified_name(msg.msg_type), e.what());
        } catch (...) {
            p2p_network_log().error("Handler error for {}: unknown error", qualified_name(msg.msg_type));
        }
    }
    if (!relay_to.empty()) {
        P2PMessage relayed = msg;
        relayed.ttl = msg.ttl - 1;
        send_to(relay_to, relayed);
    }
    return true;
}

// Must be called without mu_, which it takes itself once the sends are over.
void P2PNetwork::send_to(const std::vector<PeerInfo>& targets, const P2PMessage& msg) {
    // Chars rather than vector<bool>, whose packed bits would make parallel writes to neighbouring
    // elements a data race.
    std::vector<char> ok(targets.size(), 0);
    fan_out(targets.size(), P2P_MAX_PARALLEL_SENDS,
            [&](std::size_t i) { ok[i] = options_.sender(targets[i], msg); });
    std::lock_guard<std::mutex> lock(mu_);
    for (std::size_t i = 0; i < targets.size(); ++i) {
        // Looked up again by id, since the targets are copies and a peer may have been removed
        // during the sends.
        PeerInfo* p = find_locked(targets[i].node_id);
        if (!p) continue;
        if (ok[i]) {
            p->failed_count = 0;
            continue;
        }
        ++p->failed_count;
        // The count covers failures in a row, as a success resets it. Seven of them take a peer
        // from 500 to 460: the sixth and the seventh cost 20 each.
        if (p->failed_count > 5) lower_reputation(*p, 20);
    }
}

void P2PNetwork::broadcast(const P2PMessage& msg, const std::optional<std::string>& exclude) {
    std::vector<PeerInfo> targets;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // When a peer relays this envelope back, receive_message refuses it as seen. The mark does
        // not hold back the sends here, even if the id was already known.
        mark_seen_locked(msg.msg_id);
        for (const auto& p : peers_) {
            if (p.is_active && (!exclude || p.node_id != *exclude)) targets.push_back(p);
        }
    }
    send_to(targets, msg);
}

P2PMessage P2PNetwork::broadcast_block(const Json& block_dict) {
    P2PMessage msg = node_.create_message(MessageType::BLOCK_ANNOUNCE, Json{{"block", block_dict}});
    broadcast(msg);
    return msg;
}

P2PMessage P2PNetwork::broadcast_tx(const Json& tx_dict) {
    P2PMessage msg = node_.create_message(MessageType::TX_BROADCAST, Json{{"tx", tx_dict}});
    broadcast(msg);
    return msg;
}

std::vector<PeerInfo> P2PNetwork::request_peers() {
    // Taken before the broadcast, so the returned entries do not show failures counted during
    // these sends.
    std::vector<PeerInfo> active = active_peers();
    Json list = Json::array();
    for (std::size_t i = 0; i < active.size() && i < PEER_EXCHANGE_COUNT; ++i)
        list.push_back(active[i].to_dict());
    broadcast(node_.create_message(MessageType::PEER_EXCHANGE, Json{{"peers", std::move(list)}}));
    return active;
}

void P2PNetwork::heartbeat() {
    Json payload = Json::object();
    payload["node_id"] = node_.node_id;
    payload["time"] = options_.clock();
    broadcast(node_.create_message(MessageType::HEARTBEAT, std::move(payload)));
}

void P2PNetwork::prune_inactive(double timeout) {
    const double now = options_.clock();
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& p : peers_) {
        // A peer quiet for exactly the timeout stays active. A pruned one keeps its place and its
        // key in the table, so its envelopes can still be verified.
        if (now - p.last_seen > timeout) p.is_active = false;
    }
}

Json P2PNetwork::stats() const {
    std::lock_guard<std::mutex> lock(mu_);
    Json handlers = Json::object();
    for (const auto& [type, list] : handlers_) handlers[std::string(to_wire(type))] = list.size();
    std::size_t active = 0;
    for (const auto& p : peers_) active += p.is_active ? 1 : 0;
    Json out = Json::object();
    out["node_id"] = node_.node_id;
    out["peers"] = peers_.size();
    out["active_peers"] = active;
    out["seen_messages"] = seen_.size();
    out["handlers"] = std::move(handlers);
    return out;
}

}  // namespace velk::network
