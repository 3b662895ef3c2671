#pragma once
// Trust scores: per node id a set of integer metrics on a 0..1000 scale folded into one composite score
// (0..1000) that ranks nodes. Memory-only. Thread-safe: every public method takes the engine's lock.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/json.h"

namespace velk::chain {

struct TrustMetrics {
    int64_t cognitive_accuracy = 500;
    int64_t response_latency = 500;
    int64_t uptime = 500;
    int64_t stake_amount = 0;  // micro-kerit
    int64_t queries_served = 0;
    int64_t mystery_shopper_score = 500;
    int64_t peer_rating = 500;
    int64_t compute_accuracy = 500;
    int64_t compute_tasks_completed = 0;
    double last_updated = 0.0;

    common::Json to_dict() const;
};

// Weights of the composite score, in the order they are listed.
const std::vector<std::pair<std::string, double>>& trust_weights();

class TrustScoreEngine {
public:
    explicit TrustScoreEngine(common::Clock clock = common::system_clock());

    TrustMetrics register_node(const std::string& node_id);
    std::optional<TrustMetrics> get_metrics(const std::string& node_id) const;
    int64_t compute_score(const std::string& node_id) const;

    void update_cognitive(const std::string& node_id, double accuracy);
    void update_mystery_shopper(const std::string& node_id, bool correct);
    void update_latency(const std::string& node_id, double latency_ms);
    void update_uptime(const std::string& node_id, bool is_online);
    void update_stake(const std::string& node_id, int64_t stake_ukerit);
    void update_compute_accuracy(const std::string& node_id, bool correct);
    void record_query(const std::string& node_id);

    // (node id, score), highest first, ties in registration order.
    std::vector<std::pair<std::string, int64_t>> get_rankings(std::size_t top_n = 10) const;
    common::Json stats() const;

private:
    common::Clock clock_;
    mutable std::mutex mu_;  // guards metrics_ and order_
    std::map<std::string, TrustMetrics> metrics_;
    std::vector<std::string> order_;  // registration order

    TrustMetrics& ensure(const std::string& node_id);  // caller holds mu_
    TrustMetrics& touch(const std::string& node_id);   // ensure + last_updated = now
};

// The composite score of one set of metrics.
int64_t composite_score(const TrustMetrics& m);

}  // namespace velk::chain
