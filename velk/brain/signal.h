#pragma once
// The vocabulary of the brain layer: signal types, node roles with the capabilities each implies, the record
// of a registered brain node, the activation message sent to a node (with its hash and wire form), and the
// router that keeps the registered brain nodes and chooses which of them receive a signal.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/json.h"

namespace common {
class ObjectText;
}

namespace velk::brain {

class GeoShardManager;

enum class SignalType { ACTIVATE, RESULT, HEARTBEAT, SYNC_KNOWLEDGE, CAPABILITY_ANNOUNCE, MYSTERY_SHOPPER };
enum class NodeRole { CORTEX, MEMORY, THINKING, SENSE, SPINE };

// Wire texts ("activate", "thinking", ...). The parsers throw std::invalid_argument for unknown texts.
std::string_view signal_type_value(SignalType t);
SignalType signal_type_from(std::string_view text);
std::string_view role_value(NodeRole r);
NodeRole role_from(std::string_view text);
// The capabilities a role implies ("cortex": orchestrate, assemble, fragment; ...).
const std::vector<std::string>& required_capabilities(NodeRole r);

// Raised by the node registries (router, geographic manager) when a new node id would pass their capacity.
struct RegistryFullError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The number of brain nodes a registry holds before it refuses new ids: VELK_BRAIN_MAX_NODES, default 10000.
std::size_t brain_registry_capacity();

// A registered brain node.
struct NodeCapability {
    std::string node_id;
    NodeRole role = NodeRole::THINKING;
    std::vector<std::string> capabilities;
    int64_t max_concurrent = 3;
    int64_t available_ram_mb = 512;
    double available_cpu_percent = 30.0;
    std::vector<std::string> knowledge_shards;
    double last_heartbeat = common::now();
    int64_t trust_score = 500;       // 0-1000
    int64_t compute_accuracy = 500;  // 0-1000
    int64_t tasks_completed = 0;
    int64_t tasks_failed = 0;

    // Active while the last heartbeat is younger than BRAIN_NODE_TIMEOUT (300 s).
    bool is_active(double now) const;
    bool is_active() const { return is_active(common::now()); }
    // completed / (completed + failed), 0.5 without tasks.
    double success_rate() const;
    // Every field in order (role as its text), then "is_active" and "success_rate" (3 decimals).
    common::Json to_dict() const;
};

// One activation message.
struct NeuralSignal {
    std::string signal_id;  // default: a fresh short id
    SignalType signal_type = SignalType::ACTIVATE;
    std::string source_node;
    NodeRole target_role = NodeRole::THINKING;
    std::string query_id;
    int64_t fragment_index = 0;
    int64_t total_fragments = 1;
    std::string encrypted_payload;  // the fragment's AES-GCM blob
    std::string key_id;
    std::string required_capability;
    double timestamp = common::now();
    int64_t ttl = 3;  // hops
    std::string signature;
    std::string verification_hash;

    NeuralSignal();

    // SHA-256 hex of the canonical, ASCII-escaped JSON of the ten identifying fields (payload, ttl,
    // signature and verification hash stay outside).
    std::string compute_hash() const;
    // Stores the Ed25519 signature of the hash's ASCII text.
    void sign(std::string_view private_key);
    bool verify(std::string_view public_key) const;

    // The wire form, keys in the documented order; payload and signature as Base64 (empty text when none).
    common::Json to_dict() const;
    // Missing keys take the wire defaults (empty id, timestamp 0.0, ttl 3, ...); other keys are ignored.
    // Throws std::invalid_argument for a type or role outside the enumerations, a value of the wrong
    // kind, or Base64 that does not decode.
    static NeuralSignal from_dict(const common::Json& d);
};

// The registry of brain nodes and the choice of nodes per signal. Safe to call from any thread: request
// threads, the dispatch pool and the API's refresh loop all reach it.
class SignalRouter {
  public:
    explicit SignalRouter(common::Clock clock = common::system_clock(),
                          std::size_t capacity = brain_registry_capacity());

    // The geographic manager used in scoring; not owned, must outlive the router. Set once after
    // construction, before other threads use the router.
    void set_geo_shard(GeoShardManager* geo) { geo_ = geo; }

    // Stores the record under its id, replacing an earlier one. Throws RegistryFullError when the id is new
    // and the registry already holds `capacity` nodes.
    void register_node(const NodeCapability& node);
    void unregister_node(const std::string& node_id);
    // Sets a registered node's heartbeat to now; unknown ids are ignored. Returns whether the node exists.
    bool update_heartbeat(const std::string& node_id);
    std::optional<NodeCapability> get_node(const std::string& node_id) const;
    // Active nodes in registration order, optionally of one role.
    std::vector<NodeCapability> get_active_nodes(std::optional<NodeRole> role = std::nullopt) const;
    // The chosen records, best score first.
    std::vector<NodeCapability> select_nodes_for_signal(const NeuralSignal& signal, std::size_t count = 3) const;
    // Selects BRAIN_REDUNDANCY_FACTOR nodes and returns their ids; empty (counted as failed) when none fits.
    std::vector<std::string> route_signal(const NeuralSignal& signal);
    // Appends {"node_id", "result", "timestamp"} to the fragment's pending list and returns the list.
    common::Json record_result(const std::string& query_id, int64_t fragment_index, const std::string& node_id,
                               const common::Json& result);
    void cleanup_query(const std::string& query_id);
    std::size_t prune_inactive_nodes();
    // {"total_nodes", "active_nodes", "role_distribution", "signals_routed", "signals_failed", "pending_queries"}
    common::Json stats() const;
    // stats() written as text into an object the caller opened, from the same figures (no tree built).
    void write_stats(common::ObjectText& o) const;

    // The score of one candidate (exposed for tests of the scoring rule).
    double score_node(const NodeCapability& node, const std::optional<std::string>& source_region) const;

  private:
    common::Clock clock_;
    std::size_t capacity_;
    GeoShardManager* geo_ = nullptr;

    mutable std::mutex mu_;  // guards everything below
    std::vector<std::string> order_;  // registration order of node ids
    std::map<std::string, NodeCapability> nodes_;
    std::map<std::string, std::map<int64_t, common::Json>> pending_;
    int64_t signals_routed_ = 0;
    int64_t signals_failed_ = 0;
};

}  // namespace velk::brain
