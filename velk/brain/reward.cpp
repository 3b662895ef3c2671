/*
 * Turns a query's cost into a list of rewards and queues them as transfers. calculate_rewards pays
 * the system pools first, then splits each role's pool among its participants by score, and scales
 * the result down if it exceeds the cost. Its result goes to distribute_rewards, which offers the
 * positive amounts to a sink one at a time and records what was accepted. The calculation touches
 * no shared state; the mutex covers just the running totals and the history that the statistics
 * read.
 */
#include "velk/brain/reward.h"

#include <algorithm>

#include "common/clock.h"
#include "common/log.h"
#include "common/num.h"
#include "common/report_text.h"
#include "velk/chain/ledger.h"
#include "velk/chain/transaction.h"

namespace velk::brain {

// The shares add up to 1.0. Role pools are found by comparing these names with role_value(), and
// the system pools by the names listed in calculate_rewards, so a renamed entry silently pays
// nothing. A pool whose role has no participant is left unassigned, not passed on to the others.
const std::array<RewardPool, 7> BRAIN_DISTRIBUTION = {{
    {"thinking", 0.25},
    {"memory", 0.25},
    {"sense", 0.1},
    {"cortex", 0.1},
    {"treasury", 0.15},
    {"architect", 0.1},
    {"holders", 0.05},
}};

namespace {

spdlog::logger& reward_log() { return common::logger("velk.brain.reward"); }

// Truncates toward zero: a cost of 7 gives the thinking pool 1 (1.75 cut). A name without a pool
// yields 0, which is how a role outside the table ends up with no reward.
int64_t pool_of(std::string_view name, int64_t cost) {
    for (const auto& p : BRAIN_DISTRIBUTION) {
        if (p.name == name) return common::trunc_int(static_cast<double>(cost) * p.share);
    }
    return 0;
}

// A linear search over a vector keeps the order of first assignment. An address that comes up
// twice, such as a node taking part in two roles, has its amounts summed into one entry.
void add_to(RewardMap& map, const std::string& address, int64_t amount) {
    auto it = std::find_if(map.begin(), map.end(), [&](const auto& e) { return e.first == address; });
    if (it == map.end()) map.emplace_back(address, amount);
    else it->second += amount;
}

}  // namespace

// A node missing from one of the three maps keeps a neutral factor of 1.0 for it, so partial data
// is fine. Amounts are cut to whole units at each step, and what is lost that way is not handed
// out.
RewardMap BrainRewardEngine::calculate_rewards(int64_t query_cost, const Participants& participants,
                                               const std::map<std::string, bool>& verification_results,
                                               const std::map<std::string, double>& response_times_ms,
                                               const std::map<std::string, int64_t>& trust_scores) const {
    RewardMap rewards;
    if (query_cost <= 0) return rewards;
    const std::pair<const char*, const char*> system[] = {
        {"treasury", "treasury"}, {"architect", "architect"}, {"holders", "holders_pool"}};
    for (const auto& [pool, address] : system) {
        const int64_t amount = pool_of(pool, query_cost);
        // Small costs can leave a pool at 0: for a cost of 5, holders would get 0.25. Such
        // addresses get no entry at all.
        if (amount > 0) add_to(rewards, address, amount);
    }

    // Groups are kept in order of first appearance, so the rewards follow the order of the
    // participants.
    std::vector<std::pair<NodeRole, std::vector<std::string>>> groups;
    for (const auto& [id, role] : participants) {
        // The role is bound again inside the lambda's capture because a structured binding cannot
        // be captured directly before C++20.
        auto g = std::find_if(groups.begin(), groups.end(),
                              [&, &role = role](const auto& e) { return e.first == role; });
        if (g == groups.end()) groups.push_back({role, {id}});
        else g->second.push_back(id);
    }
    for (const auto& [role, members] : groups) {
        const int64_t pool = pool_of(role_value(role), query_cost);
        if (pool <= 0) continue;
        std::vector<double> scores;
        double sum = 0.0;
        for (const auto& id : members) {
            double s = 1.0;
            // A node with no verification result keeps 1.0 and so scores above one that failed
            // (0.3).
            if (auto v = verification_results.find(id); v != verification_results.end()) s *= v->second ? 1.2 : 0.3;
            // Times from 500 to 5000 ms inclusive leave the score unchanged.
            if (auto t = response_times_ms.find(id); t != response_times_ms.end()) {
                if (t->second < 100) s *= 1.1;
                else if (t->second < 500) s *= 1.05;
                else if (t->second > 5000) s *= 0.95;
            }
            if (auto tr = trust_scores.find(id); tr != trust_scores.end()) {
                if (tr->second >= 800) s *= 1.1;
                else if (tr->second >= 500) s *= 1.0;
                else if (tr->second >= 200) s *= 0.9;
                else s *= 0.8;
            }
            // Keeps each score, and with it the divisor `sum`, above zero if the factors are ever
            // lowered. With the present ones the smallest product is 0.3 * 0.95 * 0.8 = 0.228.
            s = std::max(s, 0.1);
            scores.push_back(s);
            sum += s;
        }
        for (std::size_t i = 0; i < members.size(); ++i) {
            // For a pool of 250,000 and scores 1.2, 1.2, 1.2 and 0.3 the sum is 3.9, which gives
            // 76,923 three times and 19,230 once.
            const int64_t share = common::trunc_int(static_cast<double>(pool) * scores[i] / sum);
            if (share > 0) add_to(rewards, members[i], share);
        }
    }

    int64_t total = 0;
    for (const auto& [a, v] : rewards) total += v;
    // Matters if the shares are changed to add up to more than 1. A total of 1250 against a cost
    // of 1000 gives the factor 0.8, so 300 becomes 240; no entry drops below 1.
    if (total > query_cost) {
        const double factor = static_cast<double>(query_cost) / static_cast<double>(total);
        for (auto& [a, v] : rewards) v = std::max<int64_t>(1, common::trunc_int(static_cast<double>(v) * factor));
    }
    return rewards;
}

// A refused transfer does not stop the rest, so false can mean that some rewards were queued.
// `accepted` tells which ones; it is appended to, not cleared first.
bool BrainRewardEngine::distribute_rewards(const RewardMap& rewards, const TxSink& sink, const std::string& query_id,
                                           RewardMap* accepted) {
    bool all_ok = true;
    int64_t total = 0;
    std::size_t recipients = 0;
    for (const auto& [address, amount] : rewards) {
        if (amount <= 0) continue;
        common::Outcome out;
        // An exception from building or submitting a transfer counts as a refusal of that transfer
        // only.
        try {
            chain::Transaction tx(chain::TxType::TRANSFER, "node_rewards", address, amount,
                                  {{"type", "brain_reward"}, {"query_id", query_id}});
            out = sink(tx);
        } catch (const std::exception& e) {
            out = common::Outcome::failure(e.what());
        }
        if (!out.ok) {
            reward_log().warn("Failed to reward {}: {}", address, out.message);
            all_ok = false;
            continue;
        }
        total += amount;
        ++recipients;
        if (accepted) accepted->emplace_back(address, amount);
    }
    {
        // The lock is taken after the loop, so the sink runs without it. The distribution is
        // counted even when nothing was accepted.
        std::lock_guard lock(mu_);
        total_distributed_ += total;
        ++distribution_count_;
        history_.push_back({{"query_id", query_id},
                            {"total_ukerit", total},
                            {"recipients", recipients},
                            {"timestamp", common::now()}});
        while (history_.size() > 100) history_.pop_front();
    }
    reward_log().info("Distributed {} uKerit to {} recipients for query {}", total, recipients, query_id);
    return all_ok;
}

bool BrainRewardEngine::distribute_rewards(const RewardMap& rewards, chain::Ledger& ledger,
                                           const std::string& query_id, RewardMap* accepted) {
    // The ledger is captured by reference, which is enough because the sink is used only during
    // this call.
    return distribute_rewards(
        rewards, [&ledger](const chain::Transaction& tx) { return ledger.submit_tx(tx); }, query_id, accepted);
}

// Assumes an even split and ignores scores, so a real reward may differ. A node_count below 1 is
// treated as 1.
int64_t BrainRewardEngine::estimate_reward(NodeRole role, int64_t query_cost, int64_t node_count) const {
    const int64_t pool = pool_of(role_value(role), query_cost);
    if (pool <= 0) return 0;
    return common::floor_div(pool, std::max<int64_t>(1, node_count));
}

common::Json BrainRewardEngine::stats() const {
    std::lock_guard lock(mu_);
    common::Json ratios = common::Json::object();
    for (const auto& p : BRAIN_DISTRIBUTION) ratios[std::string(p.name)] = p.share;
    common::Json d = common::Json::object();
    d["total_distributed_ukerit"] = total_distributed_;
    d["total_distributed_kerit"] = common::py_round(static_cast<double>(total_distributed_) / 1e6, 6);
    d["distribution_count"] = distribution_count_;
    d["distribution_ratios"] = ratios;
    // Stops at 100 with the trimmed history, while distribution_count goes on growing.
    d["recent_distributions"] = history_.size();
    return d;
}

// Has to list the same keys and figures as stats(), so a change to one belongs in both.
void BrainRewardEngine::write_stats(common::ObjectText& o) const {
    std::lock_guard lock(mu_);
    o.field("total_distributed_ukerit", total_distributed_)
        .field("total_distributed_kerit", common::py_round(static_cast<double>(total_distributed_) / 1e6, 6))
        .field("distribution_count", distribution_count_);
    o.object("distribution_ratios", [](common::ObjectText& r) {
        for (const auto& p : BRAIN_DISTRIBUTION) r.field(p.name, p.share);
    });
    o.field("recent_distributions", history_.size());
}

}  // namespace velk::brain
