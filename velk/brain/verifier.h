#pragma once
// Redundant verification: each fragment of a distributed query is processed by several nodes; their decrypted
// results are voted on by hash once enough have arrived, and a trust callback hears which nodes agreed with
// the majority. Task results are deterministic and carry a verification hash, so the vote is exact-match.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"

namespace common {
class ObjectText;
}

namespace velk::brain {

struct VerificationResult {
    std::string query_id;
    int64_t fragment_index = 0;
    bool consensus_reached = false;
    std::optional<common::Json> consensus_result;  // the first agreeing node's result
    double agreement_ratio = 0.0;
    std::vector<std::string> agreeing_nodes;
    std::vector<std::string> disagreeing_nodes;
    int64_t total_responses = 0;
    double verification_time_ms = 0.0;

    // The documented keys; the agreed result itself is not included.
    common::Json to_dict() const;
};

// The hash a result is voted by: its own "verification_hash" when non-empty, else the first 16 hex of
// SHA-256 over its sorted raw-UTF-8 JSON without "compute_ms", "timestamp" and "node_id".
std::string result_vote_hash(const common::Json& result);
// Results a vote needs for an expected count: max(2, int(expected * threshold) + 1).
std::size_t results_needed(int64_t expected_count, double threshold = 2.0 / 3.0);

// Safe to call from any thread (the query's thread and the peer network's handler submit at once).
class RedundantVerifier {
  public:
    using TrustCallback = std::function<void(const std::string& node_id, double accuracy)>;
    // Entries of queries that were never cleaned up are dropped after this many seconds...
    static constexpr double PENDING_TTL_S = 300.0;
    // ...and no more than this many queries are held at once (the oldest go first).
    static constexpr std::size_t MAX_QUERIES = 10000;

    explicit RedundantVerifier(double threshold = 2.0 / 3.0, common::Clock clock = common::system_clock(),
                               std::size_t max_queries = MAX_QUERIES);

    // Set before other threads submit. The callback runs outside the verifier's lock, once per node and
    // fragment: a later vote on the same fragment reports only nodes not yet reported.
    void set_trust_callback(TrustCallback callback);

    // Stores the node's result (replacing its earlier one) and votes when enough distinct nodes answered.
    std::optional<VerificationResult> submit_result(const std::string& query_id, int64_t fragment_index,
                                                    const std::string& node_id, const common::Json& result,
                                                    int64_t expected_count = 3);
    std::optional<VerificationResult> force_verify(const std::string& query_id, int64_t fragment_index);
    std::optional<VerificationResult> get_verification(const std::string& query_id, int64_t fragment_index) const;
    std::vector<VerificationResult> get_all_verifications(const std::string& query_id) const;
    bool is_query_fully_verified(const std::string& query_id, int64_t total_fragments) const;
    void cleanup_query(const std::string& query_id);
    // {"total_verified", "total_consensus", "total_disagreements", "consensus_rate", "pending_queries",
    //  "stored_results", "threshold"}
    common::Json stats() const;
    // stats() written as text into an object the caller opened, from the same figures (no tree built).
    void write_stats(common::ObjectText& o) const;

  private:
    struct Pending {
        std::string node_id;
        common::Json data;
        double timestamp = 0.0;
    };
    struct QueryState {
        double created_at = 0.0;
        std::map<int64_t, std::vector<Pending>> pending;  // arrival order, one entry per node
        std::map<int64_t, VerificationResult> votes;
        std::map<int64_t, std::set<std::string>> reported;  // nodes already given to the trust callback
    };
    // Votes on the fragment; fills `calls` with the trust callbacks to make outside the lock.
    VerificationResult vote_locked(const std::string& query_id, int64_t fragment_index, QueryState& q,
                                   std::vector<std::pair<std::string, double>>& calls);
    void evict_locked(double now);
    void report(const std::vector<std::pair<std::string, double>>& calls) const;

    double threshold_;
    common::Clock clock_;
    std::size_t max_queries_;
    TrustCallback trust_callback_;

    mutable std::mutex mu_;  // guards everything below
    std::map<std::string, QueryState> queries_;
    int64_t total_verified_ = 0;
    int64_t total_consensus_ = 0;
    int64_t total_disagreements_ = 0;
};

}  // namespace velk::brain
