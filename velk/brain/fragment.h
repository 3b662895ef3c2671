#pragma once
// Query fragmentation: a brain query is cut into 2 to 7 pieces so that no single node sees all of it. Each
// piece is wrapped in a small JSON payload, sealed with AES-256-GCM under its own key (derived from a fresh
// per-query master key), and labelled with the role, capability and task type that should process it. The
// engine keeps the keys, opens the nodes' results, re-seals agreed results and assembles them; it splits
// the master key with threshold sharing and collects one share per verified fragment.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"
#include "velk/brain/signal.h"
#include "velk/crypto/shamir.h"

namespace common {
class ObjectText;
}

namespace velk::brain {

enum class FragmentStrategy { KEYWORD, CONCEPT, BLIND };
std::string_view strategy_value(FragmentStrategy s);
// Throws std::invalid_argument for an unknown text.
FragmentStrategy strategy_from(std::string_view text);

// One sealed piece of a query.
struct TaskFragment {
    std::string fragment_id;  // default: a fresh short id
    std::string query_id;
    int64_t fragment_index = 0;
    int64_t total_fragments = 1;
    std::string encrypted_data;  // nonce || ciphertext || tag
    std::string key_id;          // first 12 hex of SHA-256 of the fragment key
    NodeRole target_role = NodeRole::THINKING;
    std::string required_capability;
    std::string task_type;
    std::string verification_hash;  // first 16 hex of SHA-256 of the plaintext payload
    int shamir_share_index = 0;
    std::string shamir_share_data;
    double created_at = common::now();
    double ttl = 300.0;

    TaskFragment();
    bool expired(double now) const { return now > created_at + ttl; }
    // The documented keys (the Shamir fields are not carried).
    common::Json to_dict() const;
    // Missing keys default to empty texts, index 0, total 1, role "thinking", created_at now, ttl 300.
    // Throws std::invalid_argument for an unknown role, bad Base64 or values of the wrong kind.
    static TaskFragment from_dict(const common::Json& d);
};

// One node's answer for one fragment; also the reply body of an activation.
struct FragmentResult {
    std::string fragment_id;
    std::string query_id;
    int64_t fragment_index = 0;
    std::string node_id;
    std::string encrypted_result;
    std::string verification_hash;
    double compute_ms = 0.0;
    double timestamp = common::now();
    bool success = true;
    std::string error;

    common::Json to_dict() const;
    // Tolerant reader of a peer's reply: missing keys keep their defaults. Throws std::invalid_argument for
    // values of the wrong kind or bad Base64.
    static FragmentResult from_dict(const common::Json& d);
};

// The fragment key of index i: HMAC-SHA256(master key, "fragment:" + query id + ":" + i).
std::string derive_fragment_key(const std::string& master_key, const std::string& query_id, int64_t index);
// The fragment payload text: UTF-8 JSON with non-ASCII as is, keys text, intent, fragment_index, total, task_type.
std::string fragment_payload_text(const std::string& text, const std::string& intent, int64_t index,
                                  int64_t total, const std::string& task_type);
// The pieces of a text for n fragments by the strategy (exposed for tests).
std::vector<std::string> split_query(const std::string& text, std::size_t n, FragmentStrategy strategy,
                                     const std::string& intent);

// One engine serves every distributed query of the node. Safe to call from any thread: each query's own
// thread writes its entries, its dispatch threads read them, and several queries run at once.
class FragmentationEngine {
  public:
    explicit FragmentationEngine(bool use_shamir = true);
    ~FragmentationEngine();
    FragmentationEngine(const FragmentationEngine&) = delete;
    FragmentationEngine& operator=(const FragmentationEngine&) = delete;

    std::vector<TaskFragment> fragment_query(const std::string& query, const std::string& intent = "",
                                             int64_t sensitivity = 1,
                                             FragmentStrategy strategy = FragmentStrategy::KEYWORD,
                                             std::optional<std::string> query_id = std::nullopt);
    // The payload map, or nothing without a key or when the blob does not authenticate. Throws
    // std::invalid_argument when an authenticated plaintext is not JSON.
    std::optional<common::Json> decrypt_fragment(const TaskFragment& fragment);
    // The result map, or nothing without the query's master key or on any failure.
    std::optional<common::Json> decrypt_result(const FragmentResult& result);
    // The sealed result, or nothing without the query's master key.
    std::optional<std::string> encrypt_result(const std::string& query_id, int64_t fragment_index,
                                              const common::Json& result);
    std::optional<common::Json> assemble_results(const std::string& query_id,
                                                 const std::vector<FragmentResult>& results);
    // Number of shares collected, or nothing when sharing does not apply.
    std::optional<std::size_t> collect_shamir_share(const std::string& query_id, int64_t fragment_index,
                                                    bool verified = true);
    bool can_reconstruct_master_key(const std::string& query_id) const;
    std::optional<std::string> reconstruct_master_key_from_shares(const std::string& query_id);
    std::optional<std::string> get_fragment_key_for_node(const std::string& query_id, int64_t fragment_index) const;
    void cleanup_query(const std::string& query_id);
    // {"total_fragmented", "total_assembled", "active_queries", "stored_fragment_keys"}
    common::Json stats() const;
    // stats() written as text into an object the caller opened, from the same figures (no tree built).
    void write_stats(common::ObjectText& o) const;

  private:
    struct QueryMeta {
        int64_t original_length = 0;
        int64_t num_fragments = 0;
        std::string intent;
        std::string strategy;
        double created_at = 0.0;
        std::vector<std::string> fragment_ids;
    };
    std::optional<std::string> master_key(const std::string& query_id) const;

    bool use_shamir_;
    mutable std::mutex mu_;  // guards everything below
    std::map<std::string, std::string> master_keys_;
    std::map<std::string, std::string> fragment_keys_;
    std::map<std::string, QueryMeta> metadata_;
    std::map<std::string, std::vector<crypto::ShamirShare>> shares_;
    std::map<std::string, std::vector<crypto::ShamirShare>> collected_;
    int64_t total_fragmented_ = 0;
    int64_t total_assembled_ = 0;
};

}  // namespace velk::brain
