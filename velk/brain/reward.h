#pragma once
// Brain rewards: the cost of a distributed query is divided among the system accounts and the participating
// brain nodes (weighted by role, verification, response time and trust) and queued as ledger transfers from
// "node_rewards". All amounts are integer micro-kerit.

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/outcome.h"
#include "velk/brain/signal.h"

namespace common {
class ObjectText;
}

namespace velk::chain {
class Ledger;
struct Transaction;
}  // namespace velk::chain

namespace velk::brain {

struct RewardPool {
    std::string_view name;  // a role value for the role pools
    double share;
};
// thinking 0.25, memory 0.25, sense 0.1, cortex 0.1, treasury 0.15, architect 0.1, holders 0.05.
extern const std::array<RewardPool, 7> BRAIN_DISTRIBUTION;

// Address -> micro-kerit, in the order rewards were first assigned.
using RewardMap = std::vector<std::pair<std::string, int64_t>>;
// Participants in query order: node id -> role.
using Participants = std::vector<std::pair<std::string, NodeRole>>;
// Queues one transaction; the ledger's submit_tx or a stand-in.
using TxSink = std::function<common::Outcome(const chain::Transaction&)>;

// Safe to call from any thread.
class BrainRewardEngine {
  public:
    RewardMap calculate_rewards(int64_t query_cost, const Participants& participants,
                                const std::map<std::string, bool>& verification_results = {},
                                const std::map<std::string, double>& response_times_ms = {},
                                const std::map<std::string, int64_t>& trust_scores = {}) const;
    // Queues a TRANSFER from node_rewards per positive amount with data {"type": "brain_reward", "query_id"};
    // true when every transfer was accepted. `accepted`, when given, receives the accepted rewards.
    bool distribute_rewards(const RewardMap& rewards, const TxSink& sink, const std::string& query_id = "",
                            RewardMap* accepted = nullptr);
    bool distribute_rewards(const RewardMap& rewards, chain::Ledger& ledger, const std::string& query_id = "",
                            RewardMap* accepted = nullptr);
    int64_t estimate_reward(NodeRole role, int64_t query_cost, int64_t node_count = 1) const;
    // {"total_distributed_ukerit", "total_distributed_kerit", "distribution_count", "distribution_ratios",
    //  "recent_distributions"}
    common::Json stats() const;
    // stats() written as text into an object the caller opened, from the same figures (no tree built).
    void write_stats(common::ObjectText& o) const;

  private:
    mutable std::mutex mu_;  // guards everything below
    int64_t total_distributed_ = 0;
    int64_t distribution_count_ = 0;
    std::deque<common::Json> history_;  // the last 100 distributions
};

}  // namespace velk::brain
