/*
 * Keeps metrics per node in memory and folds them into one score from 0 to 1000. An update locks
 * mu_, gets the node's entry through touch or ensure, which create it on first sight, and changes
 * it in place, so no register_node call is needed first. Scores are not stored: compute_score,
 * get_rankings and stats run composite_score on the current metrics at each call. metrics_ and
 * order_ hold the same ids, and get_rankings relies on that.
 */
#include "velk/chain/trust_score.h"

#include <algorithm>
#include <cmath>

namespace velk::chain {

namespace {
int64_t clamp1000(int64_t v) { return std::clamp<int64_t>(v, 0, 1000); }
}  // namespace

common::Json TrustMetrics::to_dict() const {
    return {{"cognitive_accuracy", cognitive_accuracy},
            {"response_latency", response_latency},
            {"uptime", uptime},
            {"stake_amount", stake_amount},
            {"queries_served", queries_served},
            {"mystery_shopper_score", mystery_shopper_score},
            {"peer_rating", peer_rating},
            {"compute_accuracy", compute_accuracy},
            {"compute_tasks_completed", compute_tasks_completed},
            {"last_updated", last_updated}};
}

// composite_score has the same numbers written out as literals and does not read this table, so a
// weight must be changed in both places. stake_bonus stands for the capped logarithm of
// stake_amount, not for a field of TrustMetrics.
const std::vector<std::pair<std::string, double>>& trust_weights() {
    static const auto* w = new std::vector<std::pair<std::string, double>>{
        {"cognitive_accuracy", 0.25}, {"mystery_shopper_score", 0.2}, {"uptime", 0.2},
        {"response_latency", 0.15},   {"peer_rating", 0.1},           {"stake_bonus", 0.1}};
    return *w;
}

int64_t composite_score(const TrustMetrics& m) {
    // The floor of 1 keeps zero and negative stakes out of log10 and gives them a stake score of
    // 0. A stake of 1,000 scores 600, and from 100,000 on the cap of 1000 holds.
    double stake = static_cast<double>(std::max<int64_t>(1, m.stake_amount));
    int64_t stake_score = std::min<int64_t>(1000, static_cast<int64_t>(200.0 * std::log10(stake)));
    double raw = 0.25 * m.cognitive_accuracy + 0.2 * m.mystery_shopper_score + 0.2 * m.uptime +
                 0.15 * m.response_latency + 0.1 * m.peer_rating + 0.1 * stake_score;
    return clamp1000(static_cast<int64_t>(raw));
}

TrustScoreEngine::TrustScoreEngine(common::Clock clock) : clock_(std::move(clock)) {}

// Callers already hold mu_, which is not recursive, so it must not be locked again here. The
// returned reference survives later inserts because std::map does not move its elements.
TrustMetrics& TrustScoreEngine::ensure(const std::string& node_id) {
    auto it = metrics_.find(node_id);
    if (it != metrics_.end()) return it->second;
    TrustMetrics m;
    m.last_updated = clock_();
    order_.push_back(node_id);
    return metrics_.emplace(node_id, m).first->second;
}

TrustMetrics& TrustScoreEngine::touch(const std::string& node_id) {
    TrustMetrics& m = ensure(node_id);
    m.last_updated = clock_();
    return m;
}

TrustMetrics TrustScoreEngine::register_node(const std::string& node_id) {
    std::lock_guard<std::mutex> lock(mu_);
    return ensure(node_id);
}

std::optional<TrustMetrics> TrustScoreEngine::get_metrics(const std::string& node_id) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = metrics_.find(node_id);
    if (it == metrics_.end()) return std::nullopt;
    return it->second;
}

int64_t TrustScoreEngine::compute_score(const std::string& node_id) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = metrics_.find(node_id);
    return it == metrics_.end() ? 0 : composite_score(it->second);
}

void TrustScoreEngine::update_cognitive(const std::string& node_id, double accuracy) {
    std::lock_guard<std::mutex> lock(mu_);
    TrustMetrics& m = touch(node_id);
    // accuracy is a fraction: from 500, a sample of 1.0 gives 0.8 * 500 + 0.2 * 1000 = 600.
    int64_t sample = static_cast<int64_t>(accuracy * 1000.0);
    m.cognitive_accuracy = static_cast<int64_t>(0.8 * m.cognitive_accuracy + 0.2 * sample);
}

void TrustScoreEngine::update_mystery_shopper(const std::string& node_id, bool correct) {
    std::lock_guard<std::mutex> lock(mu_);
    TrustMetrics& m = touch(node_id);
    // A wrong answer costs twice what a right one earns: from 500, three wrong ones give 300, 100
    // and 0.
    m.mystery_shopper_score = clamp1000(m.mystery_shopper_score + (correct ? 100 : -200));
}

void TrustScoreEngine::update_latency(const std::string& node_id, double latency_ms) {
    std::lock_guard<std::mutex> lock(mu_);
    TrustMetrics& m = touch(node_id);
    // 0 ms scores 1000, and 5000 ms or more scores 0; the sample then counts for a tenth of the
    // new average.
    int64_t sample = clamp1000(static_cast<int64_t>(1000.0 - latency_ms * 0.2));
    m.response_latency = static_cast<int64_t>(0.9 * m.response_latency + 0.1 * sample);
}

void TrustScoreEngine::update_uptime(const std::string& node_id, bool is_online) {
    std::lock_guard<std::mutex> lock(mu_);
    TrustMetrics& m = touch(node_id);
    // Away from the bounds, one offline report undoes ten online ones.
    m.uptime = is_online ? std::min<int64_t>(1000, m.uptime + 5) : std::max<int64_t>(0, m.uptime - 50);
}

void TrustScoreEngine::update_stake(const std::string& node_id, int64_t stake_ukerit) {
    std::lock_guard<std::mutex> lock(mu_);
    touch(node_id).stake_amount = stake_ukerit;
}

void TrustScoreEngine::update_compute_accuracy(const std::string& node_id, bool correct) {
    std::lock_guard<std::mutex> lock(mu_);
    TrustMetrics& m = touch(node_id);
    // A moving average with weight 0.15, where a correct task counts as 1000 and a wrong one as 0.
    // composite_score gives this metric no weight.
    m.compute_accuracy = correct ? std::min<int64_t>(1000, static_cast<int64_t>(0.85 * m.compute_accuracy + 150))
                                 : std::max<int64_t>(0, static_cast<int64_t>(0.85 * m.compute_accuracy));
    m.compute_tasks_completed += 1;
}

void TrustScoreEngine::record_query(const std::string& node_id) {
    std::lock_guard<std::mutex> lock(mu_);
    // Uses ensure rather than touch, so serving a query leaves an existing node's last_updated as
    // it was.
    ensure(node_id).queries_served += 1;
}

std::vector<std::pair<std::string, int64_t>> TrustScoreEngine::get_rankings(std::size_t top_n) const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<std::pair<std::string, int64_t>> out;
    for (const auto& id : order_) out.emplace_back(id, composite_score(metrics_.at(id)));
    // The list is built in registration order, so a stable sort is what keeps ties in that order.
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (out.size() > top_n) out.resize(top_n);
    return out;
}

common::Json TrustScoreEngine::stats() const {
    std::lock_guard<std::mutex> lock(mu_);
    // Without this return an empty engine would divide by zero and report the starting value of
    // lo, 1000, as its minimum.
    if (metrics_.empty()) return {{"total_nodes", 0}, {"avg_score", 0}, {"max_score", 0}, {"min_score", 0}};
    int64_t sum = 0, hi = 0, lo = 1000;
    for (const auto& [id, m] : metrics_) {
        int64_t s = composite_score(m);
        sum += s;
        hi = std::max(hi, s);
        lo = std::min(lo, s);
    }
    return {{"total_nodes", metrics_.size()},
            {"avg_score", static_cast<double>(sum) / static_cast<double>(metrics_.size())},
            {"max_score", hi},
            {"min_score", lo}};
}

}  // namespace velk::chain
