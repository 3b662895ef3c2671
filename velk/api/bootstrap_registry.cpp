/*
 * Admits peers to a PeerRegistry, keeps them fresh and answers questions about them. Registration
 * checks the request, then scans a copy of the entries under one process-wide lock, evicts what it
 * replaces, stores the new entry and saves. Peer exchange adds entries by a weaker path, without
 * owner, wallet or Ed25519 key. The two paths use differently shaped keys, and the node-id lookups
 * depend on that difference. A heartbeat needs an entry that is already there, and the lookups
 * read a copy the caller took.
 */
#include "velk/api/bootstrap_registry.h"

#include <algorithm>
#include <vector>

#include "common/hash.h"
#include "common/text.h"
#include "velk/api/http_types.h"
#include "velk/network/net_settings.h"

namespace velk::api {

using common::Json;

namespace {

// The client that registered the entry: its decision's key, which for a local or a direct remote client is
// its address (as files written before keep it).
constexpr const char* SOURCE_FIELD = "source_ip";

// The bound is strict, so an entry aged exactly PEER_ALIVE_SECONDS is no longer alive. A last-seen
// time ahead of now gives a negative age and counts as alive.
bool alive_at(const Json& e, double now) { return now - entry_last_seen(e) < PEER_ALIVE_SECONDS; }

// True when an alive entry was made by another client or is bound to another key.
bool owned_by_other(const Json& e, double now, const std::string& owner, const std::string& pubkey) {
    // Ownership ends with the alive time: after that any client may take over the entry.
    if (!alive_at(e, now)) return false;
    const std::string source = common::json_text(e, SOURCE_FIELD);
    // An entry without a source falls through to the key check. One added by peer exchange has
    // neither source nor key, so it never blocks a registration.
    if (!source.empty() && source != owner) return true;
    const std::string bound = common::json_text(e, "ed25519_pubkey");
    return !bound.empty() && bound != pubkey;
}

// Both tests are needed: the first concerns the form of the host, the second whether this node may
// dial it, where an empty refusal means yes.
bool dialable(const std::string& host) {
    return network::valid_host(host) && network::dial_refusal(host).empty();
}

// Registrations change several entries; one at a time keeps the check and the change together.
std::mutex& registration_mu() {
    // The mutex is never deleted, so it stays usable even by threads still running while static
    // objects are destroyed.
    static std::mutex* mu = new std::mutex();
    return *mu;
}

}  // namespace

// The result holds hex digits only, never a colon, and is_learned_key relies on that. A node that
// changes its host or port gets a different key.
std::string node_key(const std::string& node_id, const std::string& host, int64_t port) {
    return common::sha256_hex(node_id + ":" + host + ":" + std::to_string(port)).substr(0, 16);
}

bool SaveThrottle::due(double now) {
    std::lock_guard lock(mu_);
    // A refused call leaves last_ alone, so frequent heartbeats cannot push the next write back.
    // With an interval of 30 and a write at 100, 129 is refused and 130 is due. The very low
    // starting value makes the first call due.
    if (now - last_ < interval_) return false;
    last_ = now;
    return true;
}

void SaveThrottle::wrote(double now) {
    std::lock_guard lock(mu_);
    last_ = now;
}

RegisterResult register_node(PeerRegistry& registry, const RegisterRequest& req, const std::string& client_ip,
                             const std::string& owner) {
    if (req.node_id.empty() || common::cp_length(req.node_id) < 4) throw HttpError(400, "Invalid node_id");
    if (req.host.empty() || req.host.size() > 253) throw HttpError(400, "Invalid host");
    if (req.port < 1 || req.port > 65535) throw HttpError(400, "Invalid port");
    std::string host = req.host;
    // The caller's address is put in before the dial check and the key, so both work on the host
    // that is stored.
    if (host == "localhost" || host == "127.0.0.1" || host == "::1" || host == "0.0.0.0") host = client_ip;
    if (!dialable(host)) throw HttpError(400, "Invalid host");

    std::lock_guard lock(registration_mu());
    const double now = registry.now();
    const std::string key = node_key(req.node_id, host, req.port);
    std::optional<Json> existing = registry.get(key);
    if (existing && owned_by_other(*existing, now, owner, req.ed25519_pubkey)) {
        throw HttpError(403, "Entry registered by another node");
    }
    // Keys are only collected during the scan and erased after the last check, so a refused
    // registration leaves the registry as it was.
    std::vector<std::string> evicted;
    std::size_t from_address = 0;
    for (const auto& [k, e] : registry.entries()) {
        // The entry being renewed is not counted, so a client at its limit can still re-register
        // it.
        if (k != key && common::json_text(e, SOURCE_FIELD) == owner && alive_at(e, now)) ++from_address;
        if (k == key) continue;
        // A node id bound to an Ed25519 key stays with that key while its entry lives, so the key and
        // wallet lookups of the task routes cannot be redirected by a registration from elsewhere.
        if (common::json_text(e, "node_id") == req.node_id && alive_at(e, now)) {
            const std::string bound = common::json_text(e, "ed25519_pubkey");
            if (!bound.empty() && bound != req.ed25519_pubkey) {
                throw HttpError(403, "Entry registered by another node");
            }
        }
        // Past this line are only entries with the same host and port under another key, including
        // one learned from peers. They are evicted unless someone else owns them.
        if (common::json_text(e, "host") != host || entry_port(e) != req.port) continue;
        if (owned_by_other(e, now, owner, req.ed25519_pubkey)) {
            throw HttpError(403, "Entry registered by another node");
        }
        evicted.push_back(k);
    }
    // Evicted entries give back their places: 64 held and one replaced gives 63, which passes.
    // Expired or learned entries can be evicted without having been counted, so the min keeps the
    // unsigned subtraction from wrapping below zero.
    if (from_address - std::min(from_address, evicted.size()) >= MAX_ENTRIES_PER_ADDRESS) {
        throw HttpError(429, "Too many registrations from this address");
    }
    // Renewing an existing key does not grow the registry, so a full one still accepts it.
    if (!existing && registry.size() - evicted.size() >= MAX_REGISTRY_ENTRIES) {
        throw HttpError(503, "Registry full");
    }
    registry.erase_all(evicted);

    Json entry = Json::object();
    entry["node_id"] = req.node_id;
    entry["host"] = host;
    entry["port"] = req.port;
    entry["version"] = req.version;
    entry["chain_height"] = req.chain_height;
    entry["wallet"] = req.wallet;
    entry["last_seen"] = now;
    // The first registration time survives a renewal under the same key, even when the old entry
    // had already aged out.
    entry["registered_at"] =
        existing && existing->contains("registered_at") ? (*existing)["registered_at"] : Json(now);
    std::string pubkey = req.ed25519_pubkey;
    if (pubkey.empty() && existing) pubkey = common::json_text(*existing, "ed25519_pubkey");
    entry["ed25519_pubkey"] = pubkey;
    entry[SOURCE_FIELD] = owner;
    registry.put(key, entry);
    registry.save();

    RegisterResult out;
    out.node_key = key;
    for (const auto& [k, e] : registry.alive()) {
        if (k == key) continue;
        // Fields are copied one by one, which keeps the source and the Ed25519 key out of the
        // answer.
        Json p = Json::object();
        p["node_id"] = common::json_text(e, "node_id");
        p["host"] = common::json_text(e, "host");
        p["port"] = entry_port(e);
        p["version"] = common::json_text(e, "version", "1.0.0");
        p["chain_height"] = common::json_int(e, "chain_height", 0);
        p["wallet"] = common::json_text(e, "wallet");
        out.peers.push_back(std::move(p));
    }
    return out;
}

void heartbeat_node(PeerRegistry& registry, SaveThrottle& throttle, const std::string& key,
                    const std::string& owner) {
    std::optional<Json> entry = registry.get(key);
    if (!entry) throw HttpError(404, "Node not registered. Call /network/bootstrap/register first.");
    std::string source = common::json_text(*entry, SOURCE_FIELD);
    // An entry without a source, such as a learned one, can be refreshed only by a client whose
    // key equals its host.
    if (source.empty()) source = common::json_text(*entry, "host");
    if (source != owner) throw HttpError(403, "Heartbeat must come from the registered address");
    const double now = registry.now();
    // Only the one field is changed in place. Putting back the copy read above could undo a
    // registration made in between, as heartbeats do not take the registration lock.
    registry.update(key, [now](Json& e) { e["last_seen"] = now; });
    if (throttle.due(now)) registry.save();
}

std::size_t add_exchanged_peers(PeerRegistry& registry, const Json& peers) {
    if (!peers.is_array()) throw std::invalid_argument("peers must be a list");
    const double now = registry.now();
    std::size_t added = 0;
    for (const Json& p : peers) {
        if (!p.is_object()) continue;
        const std::string host = common::strip(common::json_text(p, "host"));
        const std::string node_id = common::strip(common::json_text(p, "node_id"));
        if (host.empty() || node_id.empty() || !dialable(host)) continue;
        const int64_t port = common::json_int(p, "port", 8090);
        if (port < 1 || port > 65535) continue;
        // Checked before each add because each add grows the registry: at 4999 entries one more
        // fits, then the loop ends.
        if (registry.size() >= MAX_LEARNED_FILL) break;
        // A peer's own clock is not trusted: a last-seen time in the future would keep it alive forever.
        double last_seen = now;
        // With now at 1000000, a sent 9e18 becomes 1000000, 10 stays 10 and a negative time
        // becomes 0. A missing or non-numeric time counts as now.
        if (auto it = p.find("last_seen"); it != p.end() && it->is_number()) {
            last_seen = std::clamp(it->get<double>(), 0.0, now);
        }
        Json entry = Json::object();
        entry["node_id"] = node_id;
        entry["host"] = host;
        entry["port"] = port;
        entry["version"] = common::json_text(p, "version", "1.0.0");
        entry["chain_height"] = common::json_int(p, "chain_height", 0);
        entry["last_seen"] = last_seen;
        entry["registered_at"] = now;
        // A key already present keeps its entry, so a peer listed twice in one message is added
        // and counted once.
        if (registry.add_if_new(peer_address_key(host, port), std::move(entry))) ++added;
    }
    if (added > 0) registry.save();
    return added;
}

bool is_learned_key(const std::string& key) {
    // Registrations are keyed by a 16-hex node key; what peer exchange adds, by "<host>:<port>".
    return key.find(':') != std::string::npos;
}

// A node id is bound only by that node's own registration: an entry a peer told us about (which anyone
// can send) neither names its key nor its wallet, nor stands in for it.
std::string node_pubkey(const RegistryEntries& entries, const std::string& node_id) {
    // Age is not checked, so a registration that is no longer alive still answers while it is
    // held. A match without a key is passed over and the search goes on.
    for (const auto& [k, e] : entries) {
        if (is_learned_key(k) || common::json_text(e, "node_id") != node_id) continue;
        std::string key = common::json_text(e, "ed25519_pubkey");
        if (!key.empty()) return key;
    }
    return "";
}

std::string registered_wallet(const RegistryEntries& entries, const std::string& node_id) {
    for (const auto& [k, e] : entries) {
        if (is_learned_key(k) || common::json_text(e, "node_id") != node_id) continue;
        std::string w = common::json_text(e, "wallet");
        if (!w.empty()) return w;
    }
    return "";
}

bool has_node_id(const RegistryEntries& entries, const std::string& node_id) {
    // Without this an empty id would match an entry that lacks the field.
    if (node_id.empty()) return false;
    for (const auto& [k, e] : entries) {
        if (!is_learned_key(k) && common::json_text(e, "node_id") == node_id) return true;
    }
    return false;
}

bool has_wallet(const RegistryEntries& entries, const std::string& wallet) {
    if (wallet.empty()) return false;
    for (const auto& [k, e] : entries) {
        if (common::json_text(e, "wallet") == wallet) return true;
    }
    return false;
}

}  // namespace velk::api
