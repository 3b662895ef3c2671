/*
 * Collects the results that several nodes submit for one fragment of a query and decides by exact
 * hash match which group agrees. A submission is stored under its query and fragment; once enough
 * distinct nodes have answered, vote_locked groups the stored results, picks the largest group and
 * keeps the outcome for the getters. Threads share queries_ and the totals under mu_, which
 * callers of the _locked methods must hold. Trust reports are gathered during the vote and
 * delivered by report after the lock is released.
 */
#include "velk/brain/verifier.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "common/hash.h"
#include "common/log.h"
#include "common/num.h"
#include "common/report_text.h"

namespace velk::brain {

namespace {

spdlog::logger& verifier_log() { return common::logger("velk.brain.verifier"); }

common::Json strings(const std::vector<std::string>& v) { return common::Json(v); }

// Queries still waiting for votes, and the votes held over all queries.
template <typename Queries>
std::pair<std::size_t, std::size_t> pending_and_stored(const Queries& queries) {
    std::size_t pending = 0;
    std::size_t stored = 0;
    for (const auto& [id, q] : queries) {
        if (!q.pending.empty()) ++pending;
        stored += q.votes.size();
    }
    return {pending, stored};
}

}  // namespace

common::Json VerificationResult::to_dict() const {
    common::Json d = common::Json::object();
    d["query_id"] = query_id;
    d["fragment_index"] = fragment_index;
    d["consensus_reached"] = consensus_reached;
    d["agreement_ratio"] = common::py_round(agreement_ratio, 3);
    d["agreeing_nodes"] = strings(agreeing_nodes);
    d["disagreeing_nodes"] = strings(disagreeing_nodes);
    d["total_responses"] = total_responses;
    d["verification_time_ms"] = common::py_round(verification_time_ms, 2);
    return d;
}

std::string result_vote_hash(const common::Json& result) {
    if (result.is_object()) {
        const std::string own = common::json_text(result, "verification_hash");
        if (!own.empty()) return own;
        // Nodes that computed the same answer can differ in these fields; left in, they would put
        // equal answers into separate groups.
        common::Json stripped = result;
        for (const char* key : {"compute_ms", "timestamp", "node_id"}) stripped.erase(key);
        return common::sha256_hex(common::canonical_dumps(stripped, /*ascii=*/false)).substr(0, 16);
    }
    return common::sha256_hex(common::canonical_dumps(result, false)).substr(0, 16);
}

// The product is cut to an integer before 1 is added: 4 expected at 2/3 gives 2.67, then 2, then
// 3. For 3 expected the product is 2, so all 3 must answer. An expected count of 1 still needs 2
// nodes.
std::size_t results_needed(int64_t expected_count, double threshold) {
    const auto scaled = static_cast<int64_t>(static_cast<double>(expected_count) * threshold);
    return static_cast<std::size_t>(std::max<int64_t>(2, scaled + 1));
}

// A cap of 0 is raised to 1, since eviction would otherwise remove each new query right after its
// insertion.
RedundantVerifier::RedundantVerifier(double threshold, common::Clock clock, std::size_t max_queries)
    : threshold_(threshold), clock_(std::move(clock)), max_queries_(std::max<std::size_t>(1, max_queries)) {}

void RedundantVerifier::set_trust_callback(TrustCallback callback) { trust_callback_ = std::move(callback); }

// Age runs from a query's first submission, so later traffic does not extend its life. Iterators
// the caller holds into queries_ may be invalid afterwards.
void RedundantVerifier::evict_locked(double now) {
    for (auto it = queries_.begin(); it != queries_.end();) {
        if (now - it->second.created_at > PENDING_TTL_S) it = queries_.erase(it);
        else ++it;
    }
    while (queries_.size() > max_queries_) {
        auto oldest = std::min_element(queries_.begin(), queries_.end(), [](const auto& a, const auto& b) {
            return a.second.created_at < b.second.created_at;
        });
        queries_.erase(oldest);
    }
}

// Needs a fragment that already has a result. The results stay in q.pending, so a later submission
// votes again over the whole set and overwrites the stored vote.
VerificationResult RedundantVerifier::vote_locked(const std::string& query_id, int64_t fragment_index,
                                                  QueryState& q,
                                                  std::vector<std::pair<std::string, double>>& calls) {
    const auto start = std::chrono::steady_clock::now();
    const auto& results = q.pending[fragment_index];
    // Groups in order of formation, members in arrival order.
    std::vector<std::pair<std::string, std::vector<std::size_t>>> groups;
    for (std::size_t i = 0; i < results.size(); ++i) {
        const std::string h = result_vote_hash(results[i].data);
        auto g = std::find_if(groups.begin(), groups.end(), [&](const auto& e) { return e.first == h; });
        if (g == groups.end()) groups.push_back({h, {i}});
        else g->second.push_back(i);
    }
    // Only a strictly larger group replaces the best, so a tie goes to the group formed first:
    // results A, B choose the first node's group with a ratio of 0.5.
    std::size_t best = 0;
    for (std::size_t g = 1; g < groups.size(); ++g) {
        if (groups[g].second.size() > groups[best].second.size()) best = g;
    }
    VerificationResult v;
    v.query_id = query_id;
    v.fragment_index = fragment_index;
    v.total_responses = static_cast<int64_t>(results.size());
    if (!groups.empty()) {
        const auto& majority = groups[best].second;
        v.agreement_ratio = static_cast<double>(majority.size()) / static_cast<double>(results.size());
        // With the default threshold 2 of 3 passes, because 2.0 / 3.0 is the same double on both
        // sides and equality counts.
        v.consensus_reached = v.agreement_ratio >= threshold_;
        for (std::size_t i : majority) v.agreeing_nodes.push_back(results[i].node_id);
        for (std::size_t g = 0; g < groups.size(); ++g) {
            if (g == best) continue;
            for (std::size_t i : groups[g].second) v.disagreeing_nodes.push_back(results[i].node_id);
        }
        // Set from the largest group even when the threshold was missed, so readers must check
        // consensus_reached before relying on it.
        v.consensus_result = results[majority.front()].data;
    }
    // insert succeeds only for a node not yet reported on this fragment, so the first verdict
    // stands: a node reported with 1.0 gets no second call if a later vote puts it in the
    // minority.
    auto& reported = q.reported[fragment_index];
    for (const auto& id : v.agreeing_nodes) {
        if (reported.insert(id).second) calls.emplace_back(id, 1.0);
    }
    for (const auto& id : v.disagreeing_nodes) {
        if (reported.insert(id).second) calls.emplace_back(id, 0.0);
    }
    // These totals count votes, not fragments, so a repeated vote adds to them again, its
    // disagreeing nodes included.
    ++total_verified_;
    if (v.consensus_reached) ++total_consensus_;
    total_disagreements_ += static_cast<int64_t>(v.disagreeing_nodes.size());
    v.verification_time_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    q.votes[fragment_index] = v;

    const std::string line = "Verified " + query_id + "[" + std::to_string(fragment_index) +
                             "]: consensus=" + (v.consensus_reached ? "True" : "False") +
                             " agreement=" + common::fixed_text(v.agreement_ratio * 100.0, 1) + "%" +
                             " agree=" + std::to_string(v.agreeing_nodes.size()) +
                             " disagree=" + std::to_string(v.disagreeing_nodes.size());
    if (v.consensus_reached)
        verifier_log().debug("{}", line);
    else
        verifier_log().warn("{}", line);
    return v;
}

// Must run without mu_, so that a callback can call the verifier without deadlocking. Each call
// has its own try, so an exception from one does not keep later nodes from being reported.
void RedundantVerifier::report(const std::vector<std::pair<std::string, double>>& calls) const {
    if (!trust_callback_) return;
    for (const auto& [id, accuracy] : calls) {
        try {
            trust_callback_(id, accuracy);
        } catch (const std::exception& e) {
            verifier_log().debug("Trust callback failed for {}: {}", id, e.what());
        }
    }
}

std::optional<VerificationResult> RedundantVerifier::submit_result(const std::string& query_id,
                                                                   int64_t fragment_index,
                                                                   const std::string& node_id,
                                                                   const common::Json& result,
                                                                   int64_t expected_count) {
    const double now = clock_();
    std::vector<std::pair<std::string, double>> calls;
    std::optional<VerificationResult> vote;
    {
        std::lock_guard lock(mu_);
        auto [it, inserted] = queries_.try_emplace(query_id);
        if (inserted) {
            it->second.created_at = now;
            // Eviction runs only when a new query arrives. It can remove the new entry itself, for
            // example when the cap is exceeded and all creation times are equal, so the iterator
            // is looked up again and the result is discarded if the entry is gone.
            evict_locked(now);
            it = queries_.find(query_id);
            if (it == queries_.end()) return std::nullopt;
        }
        auto& list = it->second.pending[fragment_index];
        // One entry per node makes list.size() the number of distinct nodes, so resubmitting
        // cannot reach the quorum alone. A replaced entry keeps its arrival position.
        auto mine = std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.node_id == node_id; });
        if (mine != list.end()) {
            mine->data = result;
            mine->timestamp = now;
        } else {
            list.push_back({node_id, result, now});
        }
        if (list.size() >= results_needed(expected_count, threshold_)) {
            vote = vote_locked(query_id, fragment_index, it->second, calls);
        }
    }
    report(calls);
    return vote;
}

// Votes on whatever has arrived, without a quorum; a single result gives a ratio of 1.0 and so
// passes the default threshold. A fragment with nothing stored yields nullopt.
std::optional<VerificationResult> RedundantVerifier::force_verify(const std::string& query_id,
                                                                  int64_t fragment_index) {
    std::vector<std::pair<std::string, double>> calls;
    std::optional<VerificationResult> vote;
    {
        std::lock_guard lock(mu_);
        auto it = queries_.find(query_id);
        if (it == queries_.end()) return std::nullopt;
        auto p = it->second.pending.find(fragment_index);
        if (p == it->second.pending.end() || p->second.empty()) return std::nullopt;
        vote = vote_locked(query_id, fragment_index, it->second, calls);
    }
    report(calls);
    return vote;
}

std::optional<VerificationResult> RedundantVerifier::get_verification(const std::string& query_id,
                                                                      int64_t fragment_index) const {
    std::lock_guard lock(mu_);
    auto it = queries_.find(query_id);
    if (it == queries_.end()) return std::nullopt;
    auto v = it->second.votes.find(fragment_index);
    if (v == it->second.votes.end()) return std::nullopt;
    return v->second;
}

std::vector<VerificationResult> RedundantVerifier::get_all_verifications(const std::string& query_id) const {
    std::lock_guard lock(mu_);
    std::vector<VerificationResult> out;
    auto it = queries_.find(query_id);
    if (it == queries_.end()) return out;
    for (const auto& [i, v] : it->second.votes) out.push_back(v);
    return out;
}

// Must be called without mu_, because get_all_verifications locks it. With total_fragments at 0
// and no votes the answer is true, since all_of accepts an empty range.
bool RedundantVerifier::is_query_fully_verified(const std::string& query_id, int64_t total_fragments) const {
    const auto votes = get_all_verifications(query_id);
    if (static_cast<int64_t>(votes.size()) < total_fragments) return false;
    return std::all_of(votes.begin(), votes.end(), [](const auto& v) { return v.consensus_reached; });
}

void RedundantVerifier::cleanup_query(const std::string& query_id) {
    std::lock_guard lock(mu_);
    // This also forgets which nodes were reported, so reusing the id can report them again; the
    // running totals are kept.
    queries_.erase(query_id);
}

common::Json RedundantVerifier::stats() const {
    std::lock_guard lock(mu_);
    const auto [pending, stored] = pending_and_stored(queries_);
    common::Json d = common::Json::object();
    d["total_verified"] = total_verified_;
    d["total_consensus"] = total_consensus_;
    d["total_disagreements"] = total_disagreements_;
    d["consensus_rate"] =
        total_verified_ > 0 ? common::py_round(static_cast<double>(total_consensus_) / total_verified_, 3) : 0.0;
    d["pending_queries"] = pending;
    d["stored_results"] = stored;
    d["threshold"] = threshold_;
    return d;
}

void RedundantVerifier::write_stats(common::ObjectText& o) const {
    std::lock_guard lock(mu_);
    const auto [pending, stored] = pending_and_stored(queries_);
    o.field("total_verified", total_verified_)
        .field("total_consensus", total_consensus_)
        .field("total_disagreements", total_disagreements_)
        .field("consensus_rate",
               total_verified_ > 0
                   ? common::py_round(static_cast<double>(total_consensus_) / total_verified_, 3)
                   : 0.0)
        .field("pending_queries", pending)
        .field("stored_results", stored)
        .field("threshold", threshold_);
}

}  // namespace velk::brain
