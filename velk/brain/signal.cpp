/*
 * Describes brain nodes and the signals sent to them, and chooses which nodes should handle a
 * signal. Signals are hashed, signed and converted to and from JSON here, while the router keeps a
 * registry of nodes. Routing filters the active nodes by role and capability, scores them and
 * returns the best ids; results are then collected per query and fragment until cleanup_query
 * drops them. The router's mutex guards the registry, the pending results and the counters. The
 * node map and the order list must hold the same ids, since the list fixes the iteration order and
 * each of its ids is looked up in the map.
 */
#include "velk/brain/signal.h"

#include <algorithm>
#include <array>

#include "common/hash.h"
#include "common/log.h"
#include "common/num.h"
#include "common/report_text.h"
#include "common/settings.h"
#include "velk/brain/brain_ids.h"
#include "velk/brain/geo_shard.h"
#include "velk/config.h"
#include "velk/crypto/keys.h"

namespace velk::brain {

namespace {

// Indexed by the enumerator's numeric value in both directions, so the order must match the
// SignalType enum. These strings are also the wire form and enter the signed hash, so changing one
// makes existing signatures fail.
constexpr std::array<std::string_view, 6> kSignalTypes = {"activate",           "result",
                                                          "heartbeat",          "sync_knowledge",
                                                          "capability_announce", "mystery_shopper"};
// Same rule as above for NodeRole; required_capabilities relies on this order too.
constexpr std::array<std::string_view, 5> kRoles = {"cortex", "memory", "thinking", "sense", "spine"};

spdlog::logger& signal_log() { return common::logger("velk.brain.signal"); }

// Builds a bracketed, quoted list for the log, for example ['search', 'relay']; an empty vector
// gives [].
std::string join(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", '" : "'") + items[i] + "'";
    return out + "]";
}

// Integer field of a wire map: absent gives the default, a non-integer is refused.
int64_t int_field(const common::Json& d, const char* key, int64_t fallback) {
    // An explicit JSON null is treated like a missing key.
    if (!d.contains(key) || d[key].is_null()) return fallback;
    if (!d[key].is_number()) throw std::invalid_argument(std::string(key) + " must be a number");
    return d[key].is_number_integer() ? d[key].get<int64_t>() : static_cast<int64_t>(d[key].get<double>());
}

// Only a missing key or null gives the fallback. An empty string is returned as it is, so a
// signal_type of "" reaches signal_type_from and is rejected there instead of becoming "activate".
std::string text_field(const common::Json& d, const char* key, const std::string& fallback = "") {
    if (!d.contains(key) || d[key].is_null()) return fallback;
    if (!d[key].is_string()) throw std::invalid_argument(std::string(key) + " must be a string");
    return d[key].get<std::string>();
}

}  // namespace

std::string_view signal_type_value(SignalType t) { return kSignalTypes[static_cast<std::size_t>(t)]; }

// The match is exact and case-sensitive: "result" is accepted, "Result" throws
// std::invalid_argument.
SignalType signal_type_from(std::string_view text) {
    for (std::size_t i = 0; i < kSignalTypes.size(); ++i) {
        if (kSignalTypes[i] == text) return static_cast<SignalType>(i);
    }
    throw std::invalid_argument("'" + std::string(text) + "' is not a valid SignalType");
}

std::string_view role_value(NodeRole r) { return kRoles[static_cast<std::size_t>(r)]; }

NodeRole role_from(std::string_view text) {
    for (std::size_t i = 0; i < kRoles.size(); ++i) {
        if (kRoles[i] == text) return static_cast<NodeRole>(i);
    }
    throw std::invalid_argument("'" + std::string(text) + "' is not a valid NodeRole");
}

// The table is built once on first use and lives until the program ends, so callers may keep the
// returned reference.
const std::vector<std::string>& required_capabilities(NodeRole r) {
    static const std::array<std::vector<std::string>, 5> caps = {
        std::vector<std::string>{"orchestrate", "assemble", "fragment"},
        std::vector<std::string>{"search", "knowledge_lookup", "embedding"},
        std::vector<std::string>{"compute", "reason", "compare", "explain"},
        std::vector<std::string>{"web_search", "api_call", "data_fetch"},
        std::vector<std::string>{"relay"},
    };
    return caps[static_cast<std::size_t>(r)];
}

// The setting is read on each call, but a router keeps the capacity it was constructed with, so a
// later change does not resize an existing one.
std::size_t brain_registry_capacity() {
    return static_cast<std::size_t>(common::setting_int("VELK_BRAIN_MAX_NODES"));
}

// --- NodeCapability ---

bool NodeCapability::is_active(double now) const {
    // The comparison is strict: a node whose last heartbeat is exactly BRAIN_NODE_TIMEOUT old
    // already counts as inactive.
    return now - last_heartbeat < static_cast<double>(BRAIN_NODE_TIMEOUT);
}

// Three completed and one failed give 0.75. A node without history gets 0.5, which avoids a
// division by zero and ranks it between proven and failing nodes.
double NodeCapability::success_rate() const {
    const int64_t total = tasks_completed + tasks_failed;
    return total > 0 ? static_cast<double>(tasks_completed) / static_cast<double>(total) : 0.5;
}

common::Json NodeCapability::to_dict() const {
    common::Json d = common::Json::object();
    d["node_id"] = node_id;
    d["role"] = std::string(role_value(role));
    d["capabilities"] = capabilities;
    d["max_concurrent"] = max_concurrent;
    d["available_ram_mb"] = available_ram_mb;
    d["available_cpu_percent"] = available_cpu_percent;
    d["knowledge_shards"] = knowledge_shards;
    d["last_heartbeat"] = last_heartbeat;
    d["trust_score"] = trust_score;
    d["compute_accuracy"] = compute_accuracy;
    d["tasks_completed"] = tasks_completed;
    d["tasks_failed"] = tasks_failed;
    // This and success_rate are worked out at the moment of the call, not stored. Unlike the
    // router's checks, this one is not passed a time from the router's clock.
    d["is_active"] = is_active();
    d["success_rate"] = common::py_round(success_rate(), 3);
    return d;
}

// --- NeuralSignal ---

NeuralSignal::NeuralSignal() : signal_id(short_id()), ttl(BRAIN_SIGNAL_TTL) {}

// Signer and verifier must build the same bytes, so adding, renaming or retyping a field here
// makes existing signatures fail. The signature itself cannot be included because it is computed
// from this hash. Type and role go in as text, which keeps the hash independent of their enum
// numbers.
std::string NeuralSignal::compute_hash() const {
    common::Json d = common::Json::object();
    d["signal_id"] = signal_id;
    d["signal_type"] = std::string(signal_type_value(signal_type));
    d["source_node"] = source_node;
    d["target_role"] = std::string(role_value(target_role));
    d["query_id"] = query_id;
    d["fragment_index"] = fragment_index;
    d["total_fragments"] = total_fragments;
    d["key_id"] = key_id;
    d["required_capability"] = required_capability;
    d["timestamp"] = timestamp;
    // The canonical form gives equal fields equal text, whatever order they were set in.
    return common::sha256_hex(common::canonical_dumps(d, /*ascii=*/true));
}

// Signs the fields as they are now, so fill in the hashed ones first; changing query_id
// afterwards, for instance, makes verify return false.
void NeuralSignal::sign(std::string_view private_key) { signature = crypto::sign(compute_hash(), private_key); }

// Recomputes the hash from the current fields and does not consult verification_hash. An unsigned
// signal is simply false, not an error.
bool NeuralSignal::verify(std::string_view public_key) const {
    if (signature.empty()) return false;
    return crypto::verify(compute_hash(), signature, public_key);
}

common::Json NeuralSignal::to_dict() const {
    common::Json d = common::Json::object();
    d["signal_id"] = signal_id;
    d["signal_type"] = std::string(signal_type_value(signal_type));
    d["source_node"] = source_node;
    d["target_role"] = std::string(role_value(target_role));
    d["query_id"] = query_id;
    d["fragment_index"] = fragment_index;
    d["total_fragments"] = total_fragments;
    // Payload and signature are raw bytes, which a JSON string cannot hold in general, so both
    // travel as base64; from_dict reverses this.
    d["encrypted_payload"] = encrypted_payload.empty() ? std::string() : common::base64_encode(encrypted_payload);
    d["key_id"] = key_id;
    d["required_capability"] = required_capability;
    d["timestamp"] = timestamp;
    d["ttl"] = ttl;
    d["signature"] = signature.empty() ? std::string() : common::base64_encode(signature);
    d["verification_hash"] = verification_hash;
    return d;
}

// Checks the types of the fields and throws std::invalid_argument on a wrong one or an unknown
// type or role. The signature is only decoded here; checking it is a separate call to verify.
NeuralSignal NeuralSignal::from_dict(const common::Json& d) {
    if (!d.is_object()) throw std::invalid_argument("signal must be an object");
    NeuralSignal s;
    // The constructor has already generated an id. A missing one overwrites it with an empty
    // string, so a parsed signal does not carry an id its sender never gave.
    s.signal_id = text_field(d, "signal_id");
    s.signal_type = signal_type_from(text_field(d, "signal_type", "activate"));
    s.source_node = text_field(d, "source_node");
    s.target_role = role_from(text_field(d, "target_role", "thinking"));
    s.query_id = text_field(d, "query_id");
    s.fragment_index = int_field(d, "fragment_index", 0);
    s.total_fragments = int_field(d, "total_fragments", 1);
    const std::string payload = text_field(d, "encrypted_payload");
    s.encrypted_payload = payload.empty() ? std::string() : common::base64_decode(payload);
    s.key_id = text_field(d, "key_id");
    s.required_capability = text_field(d, "required_capability");
    if (d.contains("timestamp") && !d["timestamp"].is_null()) {
        if (!d["timestamp"].is_number()) throw std::invalid_argument("timestamp must be a number");
        s.timestamp = d["timestamp"].get<double>();
    } else {
        // A missing timestamp becomes 0, not the time of receipt; the timestamp is part of the
        // hash, so it has to come from the sender.
        s.timestamp = 0.0;
    }
    s.ttl = int_field(d, "ttl", 3);
    const std::string sig = text_field(d, "signature");
    s.signature = sig.empty() ? std::string() : common::base64_decode(sig);
    s.verification_hash = text_field(d, "verification_hash");
    return s;
}

// --- SignalRouter ---

SignalRouter::SignalRouter(common::Clock clock, std::size_t capacity)
    : clock_(std::move(clock)), capacity_(capacity) {}

// Adds a node or replaces the whole record of a known one, including its task counts. The
// heartbeat is stored as given, not stamped here, so a node registered with an old one is inactive
// at once.
void SignalRouter::register_node(const NodeCapability& node) {
    {
        std::lock_guard lock(mu_);
        auto it = nodes_.find(node.node_id);
        if (it == nodes_.end()) {
            // Checked before either container is touched, so a refusal leaves the registry
            // unchanged. It applies to new ids only: with capacity 2 and A and B registered, C
            // throws but A can still re-register.
            if (nodes_.size() >= capacity_) {
                throw RegistryFullError("Brain node registry is full (" + std::to_string(capacity_) + " nodes)");
            }
            order_.push_back(node.node_id);
            nodes_.emplace(node.node_id, node);
        } else {
            // The id keeps its old place in order_, and with it its rank among nodes of equal
            // score.
            it->second = node;
        }
    }
    // Logged after the lock is released, so that writing the log does not hold up other threads.
    signal_log().info("Registered brain node {} role={} caps={}", node.node_id, role_value(node.role),
                      join(node.capabilities));
}

void SignalRouter::unregister_node(const std::string& node_id) {
    std::lock_guard lock(mu_);
    // A successful erase from the map means the id is also in order_, so find cannot return end(),
    // which would be invalid to erase.
    if (nodes_.erase(node_id) > 0) order_.erase(std::find(order_.begin(), order_.end(), node_id));
}

// Returns false for an unknown id and does not add it; such a node has to register first.
bool SignalRouter::update_heartbeat(const std::string& node_id) {
    const double t = clock_();
    std::lock_guard lock(mu_);
    auto it = nodes_.find(node_id);
    if (it == nodes_.end()) return false;
    it->second.last_heartbeat = t;
    return true;
}

std::optional<NodeCapability> SignalRouter::get_node(const std::string& node_id) const {
    std::lock_guard lock(mu_);
    auto it = nodes_.find(node_id);
    if (it == nodes_.end()) return std::nullopt;
    // Hands out a copy, since a reference into the map could be changed or removed by another
    // thread once the lock is gone.
    return it->second;
}

// Returns copies in registration order. One clock reading serves all nodes, so they are judged
// against the same moment.
std::vector<NodeCapability> SignalRouter::get_active_nodes(std::optional<NodeRole> role) const {
    const double t = clock_();
    std::lock_guard lock(mu_);
    std::vector<NodeCapability> out;
    for (const auto& id : order_) {
        const auto& n = nodes_.at(id);
        if (n.is_active(t) && (!role || n.role == *role)) out.push_back(n);
    }
    return out;
}

// Higher is better. With trust 500, accuracy 400, 90 tasks completed and 10 failed, the terms are
// 150 + 100 + 135 + 10 = 395, and the flat bonus used without a source region makes it 495.
double SignalRouter::score_node(const NodeCapability& node, const std::optional<std::string>& source_region) const {
    // Falls from 1000 to 10 as the completed count goes from 0 to 99 and starts again at 100.
    // Weighted by 0.1, it moves the score by at most 99 points, which shifts work between
    // otherwise similar nodes.
    const double load_factor = 1000.0 - 10.0 * static_cast<double>(node.tasks_completed % 100);
    double score = 0.3 * static_cast<double>(node.trust_score) + 0.25 * static_cast<double>(node.compute_accuracy) +
                   150.0 * node.success_rate() + 0.1 * load_factor;
    if (geo_ != nullptr && source_region) {
        // Being in the source's region adds 200. Latency adds what is left of 200 ms: 30 ms gives
        // 170, and 200 ms or more gives nothing.
        if (geo_->get_node_region(node.node_id) == source_region) score += 200.0;
        if (auto loc = geo_->get_location(node.node_id)) score += std::max(0.0, 200.0 - loc->latency_ms);
    } else {
        score += 100.0;
    }
    return score;
}

// Returns up to count nodes, best first, and possibly fewer or none. It works on copies from
// get_active_nodes, so scoring runs without holding the mutex.
std::vector<NodeCapability> SignalRouter::select_nodes_for_signal(const NeuralSignal& signal,
                                                                  std::size_t count) const {
    std::vector<NodeCapability> candidates;
    for (const auto& n : get_active_nodes(signal.target_role)) {
        // A signal that names no capability fits every node of the role, and a node that lists no
        // capabilities is accepted for any signal.
        if (signal.required_capability.empty() || n.capabilities.empty() ||
            std::find(n.capabilities.begin(), n.capabilities.end(), signal.required_capability) !=
                n.capabilities.end()) {
            candidates.push_back(n);
        }
    }
    // With no match in the role, any active node except a cortex one may take the signal; its role
    // and the required capability are no longer considered.
    if (candidates.empty()) {
        for (const auto& n : get_active_nodes()) {
            if (n.role != NodeRole::CORTEX) candidates.push_back(n);
        }
    }
    if (candidates.empty()) return {};

    std::optional<std::string> source_region;
    if (geo_ != nullptr && !signal.source_node.empty()) source_region = geo_->get_node_region(signal.source_node);

    std::vector<std::pair<double, std::size_t>> scored;
    scored.reserve(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) scored.emplace_back(score_node(candidates[i], source_region), i);
    // Sorting pairs of score and index avoids moving whole node records, and the stable sort
    // leaves equal scores in registration order.
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<NodeCapability> out;
    for (std::size_t i = 0; i < scored.size() && i < count; ++i) out.push_back(candidates[scored[i].second]);
    return out;
}

// Picks the targets and counts the outcome, but sends nothing; an empty list means no node was
// available. Selection locks the mutex itself, so it must finish before the block below takes it.
std::vector<std::string> SignalRouter::route_signal(const NeuralSignal& signal) {
    const auto chosen = select_nodes_for_signal(signal, static_cast<std::size_t>(BRAIN_REDUNDANCY_FACTOR));
    std::vector<std::string> ids;
    for (const auto& n : chosen) ids.push_back(n.node_id);
    {
        std::lock_guard lock(mu_);
        // Counts once per signal, however many nodes were chosen.
        ++(ids.empty() ? signals_failed_ : signals_routed_);
    }
    if (ids.empty())
        signal_log().warn("No nodes available for signal {} role={}", signal.signal_id,
                          role_value(signal.target_role));
    return ids;
}

// Appends one node's answer and returns a copy of all answers so far for that fragment, so the
// caller can see how many have arrived. A repeated answer from the same node is appended and
// counted again.
common::Json SignalRouter::record_result(const std::string& query_id, int64_t fragment_index,
                                         const std::string& node_id, const common::Json& result) {
    const double t = clock_();
    std::lock_guard lock(mu_);
    common::Json& list = pending_[query_id][fragment_index];
    // The first access creates a null value, which has to become an array before anything is
    // appended.
    if (!list.is_array()) list = common::Json::array();
    list.push_back({{"node_id", node_id}, {"result", result}, {"timestamp", t}});
    auto it = nodes_.find(node_id);
    // A result from a node that has since left the registry is still stored; only the task count
    // is skipped.
    if (it != nodes_.end()) ++it->second.tasks_completed;
    return list;
}

// Pending results stay in memory until this is called, as pruning nodes does not remove them. A
// result recorded afterwards starts a new entry for the query.
void SignalRouter::cleanup_query(const std::string& query_id) {
    std::lock_guard lock(mu_);
    pending_.erase(query_id);
}

std::size_t SignalRouter::prune_inactive_nodes() {
    const double t = clock_();
    std::size_t removed = 0;
    {
        std::lock_guard lock(mu_);
        for (auto it = order_.begin(); it != order_.end();) {
            if (!nodes_.at(*it).is_active(t)) {
                // The map entry goes first because the iterator still supplies the id; erasing
                // from order_ invalidates it and returns the next position.
                nodes_.erase(*it);
                it = order_.erase(it);
                ++removed;
            } else {
                ++it;
            }
        }
    }
    if (removed > 0) signal_log().info("Pruned {} inactive brain nodes", removed);
    return removed;
}

// Inactive nodes that have not been pruned count in total_nodes, but not in active_nodes or the
// role distribution.
common::Json SignalRouter::stats() const {
    const double t = clock_();
    std::lock_guard lock(mu_);
    common::Json roles = common::Json::object();
    int64_t active = 0;
    for (const auto& id : order_) {
        const auto& n = nodes_.at(id);
        if (!n.is_active(t)) continue;
        ++active;
        const std::string r(role_value(n.role));
        roles[r] = roles.value(r, 0) + 1;
    }
    common::Json d = common::Json::object();
    d["total_nodes"] = nodes_.size();
    d["active_nodes"] = active;
    d["role_distribution"] = roles;
    d["signals_routed"] = signals_routed_;
    d["signals_failed"] = signals_failed_;
    d["pending_queries"] = pending_.size();
    return d;
}

// Writes the same fields as stats() directly into the text without building a JSON value, so a
// field changed in one belongs in the other too.
void SignalRouter::write_stats(common::ObjectText& o) const {
    const double t = clock_();
    std::lock_guard lock(mu_);
    // Roles in the order they first appear, as the report's map keeps them.
    std::vector<std::pair<std::string_view, int64_t>> roles;
    int64_t active = 0;
    for (const auto& id : order_) {
        const auto& n = nodes_.at(id);
        if (!n.is_active(t)) continue;
        ++active;
        const std::string_view r = role_value(n.role);
        // There are only five roles, so a linear search is enough and keeps the order of first
        // appearance.
        auto it = std::find_if(roles.begin(), roles.end(), [&](const auto& e) { return e.first == r; });
        if (it == roles.end()) {
            roles.emplace_back(r, 1);
        } else {
            ++it->second;
        }
    }
    // The lock is still held while the fields are written, so the node counts, signal counters and
    // pending total belong to one moment.
    o.field("total_nodes", nodes_.size()).field("active_nodes", active);
    o.object("role_distribution", [&](common::ObjectText& d) {
        for (const auto& [role, count] : roles) d.field(role, count);
    });
    o.field("signals_routed", signals_routed_)
        .field("signals_failed", signals_failed_)
        .field("pending_queries", pending_.size());
}

}  // namespace velk::brain
