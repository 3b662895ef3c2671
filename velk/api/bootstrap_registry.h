#pragma once
// The bootstrap side of the peer registry: registration, heartbeats, peer-exchange intake and the lookups
// the task routes make (a node's registered Ed25519 key and wallet).
//
// Registrations reach the registry from anywhere, so an entry is bound to whoever made it: an alive entry is
// replaced, evicted or refreshed only by the client that registered it (the key of its whole client
// decision, Request::client_key, so that a page or a tunnel's client sharing the operator's loopback
// address never owns what a local client registered) and, when it carries an Ed25519 key, only by a
// registration that names the same key. Hosts are refused unless the node may dial
// them (loopback only where local peers are allowed). Heartbeat-only changes are written to the file at most
// once per HEARTBEAT_SAVE_INTERVAL; other changes are written at once.
//
// Threads: every function may be called from any thread (the registry guards itself; the throttle has its
// own lock).

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "velk/api/peer_registry.h"

namespace velk::api {

inline constexpr double HEARTBEAT_SAVE_INTERVAL = 30.0;
inline constexpr std::size_t MAX_REGISTRY_ENTRIES = 10000;
// Peer exchange adds nothing once the registry holds this many entries, so learned peers never crowd out
// registrations.
inline constexpr std::size_t MAX_LEARNED_FILL = MAX_REGISTRY_ENTRIES / 2;
// Alive registrations one client may hold, so one caller cannot fill the registry.
inline constexpr std::size_t MAX_ENTRIES_PER_ADDRESS = 64;

// The first 16 hex characters of SHA-256("<node_id>:<host>:<port>").
std::string node_key(const std::string& node_id, const std::string& host, int64_t port);

struct RegisterRequest {
    std::string node_id;
    std::string host;
    int64_t port = 8090;
    std::string version = "1.0.0";
    int64_t chain_height = 0;
    std::string wallet;
    std::string ed25519_pubkey;
};

// Writes heartbeat-only changes at most once per interval. Thread-safe.
class SaveThrottle {
  public:
    explicit SaveThrottle(double interval = HEARTBEAT_SAVE_INTERVAL) : interval_(interval) {}
    // True when a write is due now (and records it as done).
    bool due(double now);
    // Records a write made for another reason.
    void wrote(double now);

  private:
    double interval_;
    std::mutex mu_;  // guards last_
    double last_ = -1e300;
};

// Registers a node (see the header comment) for the client `owner` (its decision's key), whose address
// `client_ip` stands in for a loopback host it names. Answers the node key and the other alive entries as
// {"node_id", "host", "port", "version", "chain_height", "wallet"}. Throws HttpError: 400 "Invalid node_id",
// "Invalid host", "Invalid port"; 403 "Entry registered by another node" when the entry (or another entry of
// the same host and port) is bound to another client or key.
struct RegisterResult {
    std::string node_key;
    common::Json peers = common::Json::array();
};
RegisterResult register_node(PeerRegistry& registry, const RegisterRequest& request,
                             const std::string& client_ip, const std::string& owner);

// Refreshes last_seen. Throws HttpError 404 "Node not registered. Call /network/bootstrap/register first."
// for an unknown key, 403 "Heartbeat must come from the registered address" from any other client than
// `owner` (the sender's decision key).
void heartbeat_node(PeerRegistry& registry, SaveThrottle& throttle, const std::string& key,
                    const std::string& owner);

// Peer-exchange intake: every sent peer with a non-empty host and node id whose "<host>:<port>" key is new
// and whose host may be dialled is added (last_seen the sent value clamped to now). Answers how many were
// added; saves when any was. Throws std::invalid_argument when `peers` is not a list.
std::size_t add_exchanged_peers(PeerRegistry& registry, const common::Json& peers);

// Lookups over a copy of the entries (PeerRegistry::entries()), so one request that asks several questions
// copies the registry once.
using RegistryEntries = std::vector<std::pair<std::string, common::Json>>;
// Node-id lookups read registration entries only; entries learned from peers ("<host>:<port>" keys) never
// bind or shadow an id.
bool is_learned_key(const std::string& key);
// The non-empty "ed25519_pubkey" of the first registration whose node_id matches, else "".
std::string node_pubkey(const RegistryEntries& entries, const std::string& node_id);
// The non-empty "wallet" of the first registration whose node_id matches, else "".
std::string registered_wallet(const RegistryEntries& entries, const std::string& node_id);
bool has_node_id(const RegistryEntries& entries, const std::string& node_id);
bool has_wallet(const RegistryEntries& entries, const std::string& wallet);

}  // namespace velk::api
