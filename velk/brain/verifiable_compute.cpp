/*
 * Keeps three independent records of how nodes compute: commitments, challenges and proof chains.
 * They share one canonical text form for results, which is hashed so that both sides can compare
 * short strings. A commitment must be submitted before its reveal is checked, and a challenge must
 * be issued from a filled bank before a response can be judged. A proof is built step by step on
 * the node and then handed to the verifier. Each manager has its own mutex, and its cleanup()
 * drops the data of one query but keeps the running totals.
 */
#include "velk/brain/verifiable_compute.h"

#include <set>

#include "common/hash.h"
#include "common/log.h"
#include "common/num.h"
#include "common/random.h"
#include "common/report_text.h"

namespace velk::brain {

namespace {

spdlog::logger& verifiable_compute_log() { return common::logger("velk.brain.verifiable_compute"); }

// Result hashes, commitments and proof links all pass through this text, so a change of form here
// makes them differ from those computed by nodes still using the old form.
std::string canonical_text(const common::Json& v) { return common::canonical_dumps(v, /*ascii=*/false); }

}  // namespace

std::string canonical_result_hash(const common::Json& value) { return common::sha256_hex(canonical_text(value)); }

// The nonce follows the text directly: result {"a": 1} with nonce "ff" hashes {"a": 1}ff. Without
// a nonce, a short answer could be found from its hash by trying likely results.
std::string commitment_hash(const common::Json& result, const std::string& nonce) {
    return common::sha256_hex(canonical_text(result) + nonce);
}

// The node hands out the hash first and keeps the nonce until the reveal, because verify_reveal()
// needs both the result and this nonce to get the same hash.
std::pair<std::string, std::string> create_commitment(const common::Json& result) {
    std::string nonce = common::random_hex(16);
    return {commitment_hash(result, nonce), nonce};
}

// --- commit-reveal ---

bool CommitRevealManager::submit_commitment(const std::string& node_id, const std::string& query_id,
                                            int64_t fragment_index, const std::string& hash) {
    // The first commitment of a node for a fragment stands. A second one returns false and changes
    // nothing, even with the same hash, so a node can't swap its answer later.
    std::lock_guard lock(mu_);
    auto& nodes = commitments_[query_id][fragment_index];
    if (nodes.count(node_id)) return false;
    Commitment c;
    c.node_id = node_id;
    c.query_id = query_id;
    c.fragment_index = fragment_index;
    c.commitment_hash = hash;
    nodes.emplace(node_id, std::move(c));
    ++total_commits_;
    return true;
}

bool CommitRevealManager::all_committed(const std::string& query_id, int64_t fragment_index,
                                        std::size_t expected_count) const {
    // Counts distinct nodes, since the inner map is keyed by node id. An unknown query or fragment
    // counts as 0, so it passes only when expected_count is 0; 3 commitments satisfy an expected
    // 2.
    std::lock_guard lock(mu_);
    auto q = commitments_.find(query_id);
    if (q == commitments_.end()) return expected_count == 0;
    auto f = q->second.find(fragment_index);
    return (f == q->second.end() ? 0 : f->second.size()) >= expected_count;
}

bool CommitRevealManager::verify_reveal(const std::string& node_id, const std::string& query_id,
                                        int64_t fragment_index, const common::Json& result,
                                        const std::string& nonce) {
    const std::string where = query_id + ":" + std::to_string(fragment_index);
    // Hashed before the lock is taken, so a large result doesn't hold up other threads.
    const std::string recomputed = commitment_hash(result, nonce);
    std::lock_guard lock(mu_);
    Commitment* c = nullptr;
    if (auto q = commitments_.find(query_id); q != commitments_.end()) {
        if (auto f = q->second.find(fragment_index); f != q->second.end()) {
            if (auto n = f->second.find(node_id); n != f->second.end()) c = &n->second;
        }
    }
    // A reveal without a commitment leaves the totals alone, so it doesn't affect mismatch_rate.
    if (c == nullptr) {
        verifiable_compute_log().warn("No commitment from {} for {}", node_id, where);
        return false;
    }
    // Counted before the comparison, so the total covers matching and mismatching reveals and is
    // the right divisor for the rate.
    ++total_reveals_;
    if (recomputed != c->commitment_hash) {
        ++total_mismatches_;
        // The commitment stays stored after a mismatch, so a later reveal with the right result
        // and nonce can still succeed.
        c->valid = false;
        // The stored hash is whatever the node submitted and may be shorter than 16 characters;
        // substr then takes what there is.
        verifiable_compute_log().warn("Commitment mismatch from {} for {} (expected {}, got {})", node_id,
                                      where, c->commitment_hash.substr(0, 16), recomputed.substr(0, 16));
        return false;
    }
    c->revealed = true;
    c->valid = true;
    c->revealed_data = result;
    c->nonce = nonce;
    return true;
}

void CommitRevealManager::cleanup(const std::string& query_id) {
    // After this, reveals for the query find no commitment, and nodes could commit to it afresh.
    std::lock_guard lock(mu_);
    commitments_.erase(query_id);
}

common::Json CommitRevealManager::stats() const {
    std::lock_guard lock(mu_);
    common::Json d = common::Json::object();
    d["total_commits"] = total_commits_;
    d["total_reveals"] = total_reveals_;
    d["total_mismatches"] = total_mismatches_;
    // The cast prevents integer division: 2 mismatches in 3 reveals give about 0.67, not 0. With
    // no reveals the rate is 0.0.
    d["mismatch_rate"] = total_reveals_ > 0 ? static_cast<double>(total_mismatches_) / total_reveals_ : 0.0;
    d["active_queries"] = commitments_.size();
    return d;
}

void CommitRevealManager::write_stats(common::ObjectText& o) const {
    // Must be kept in step with stats() by hand: a key added to one belongs in the other too.
    std::lock_guard lock(mu_);
    o.field("total_commits", total_commits_)
        .field("total_reveals", total_reveals_)
        .field("total_mismatches", total_mismatches_)
        .field("mismatch_rate",
               total_reveals_ > 0 ? static_cast<double>(total_mismatches_) / total_reveals_ : 0.0)
        .field("active_queries", commitments_.size());
}

// --- challenges ---

void ChallengeManager::add_challenge_to_bank(const common::Json& input, const common::Json& expected_result) {
    std::lock_guard lock(mu_);
    // The expected hash is computed once here, so checking a response later needs only a string
    // comparison.
    bank_.push_back({input, canonical_result_hash(expected_result), expected_result});
}

// The limit is 0.1 * 256 = 25.6, cut to 25, so bytes 0 to 24 say yes: 25 of 256, about 9.8%. The
// unsigned cast matters where char is signed: bytes from 128 up would turn negative and also pass,
// giving 153 of 256. No lock is needed, as no member data is read.
bool ChallengeManager::should_challenge() const {
    const auto byte = static_cast<unsigned char>(common::random_bytes(1)[0]);
    return byte < static_cast<int>(CHALLENGE_RATE * 256);
}

std::optional<Challenge> ChallengeManager::issue_challenge(const std::string& node_id, const std::string& query_id,
                                                           int64_t fragment_index) {
    std::lock_guard lock(mu_);
    // Must come before the modulo below, which would divide by zero on an empty bank.
    if (bank_.empty()) return std::nullopt;
    const auto& entry = bank_[common::random_u64() % bank_.size()];
    Challenge c;
    // The time in the hashed text is what tells apart repeated challenges to one node for the same
    // fragment. The id is the first 16 hex digits of the hash.
    c.challenge_id = common::sha256_hex(node_id + ":" + query_id + ":" + std::to_string(fragment_index) + ":" +
                                        common::float_text(common::now()))
                         .substr(0, 16);
    c.query_id = query_id;
    c.fragment_index = fragment_index;
    c.node_id = node_id;
    c.input_data = entry.input;
    c.expected_hash = entry.expected_hash;
    // The stored copy is what verify_response() looks up later, so the node and the expected hash
    // come from here and not from the responder.
    challenges_[c.challenge_id] = c;
    ++total_issued_;
    return c;
}

std::optional<bool> ChallengeManager::verify_response(const std::string& challenge_id, const common::Json& result) {
    const std::string h = canonical_result_hash(result);
    std::lock_guard lock(mu_);
    auto it = challenges_.find(challenge_id);
    // No value means the id is unknown or already cleaned up. That differs from false, which is a
    // wrong answer and counts against the node.
    if (it == challenges_.end()) return std::nullopt;
    Challenge& c = it->second;
    const bool passed = h == c.expected_hash;
    c.responded = true;
    c.passed = passed;
    auto& hist = history_[c.node_id];
    // Only the last 20 outcomes count, so a 21st pushes out the oldest and early failures fade
    // from the node's rate.
    hist.push_back(passed);
    while (hist.size() > 20) hist.pop_front();
    if (passed) {
        ++total_passed_;
    } else {
        ++total_failed_;
        verifiable_compute_log().warn("Challenge FAILED: {} for {}", c.node_id, challenge_id);
    }
    return passed;
}

// The caller must already hold mu_; std::mutex is not recursive, so locking again here would
// deadlock. A node with no outcomes gets 1.0, so new nodes start with a full rate.
double ChallengeManager::pass_rate_locked(const std::string& node_id) const {
    auto it = history_.find(node_id);
    if (it == history_.end() || it->second.empty()) return 1.0;
    std::size_t passes = 0;
    for (bool b : it->second) passes += b ? 1 : 0;
    return static_cast<double>(passes) / static_cast<double>(it->second.size());
}

double ChallengeManager::get_node_pass_rate(const std::string& node_id) const {
    std::lock_guard lock(mu_);
    return pass_rate_locked(node_id);
}

bool ChallengeManager::is_node_suspicious(const std::string& node_id) const {
    std::lock_guard lock(mu_);
    auto it = history_.find(node_id);
    // Fewer than 3 outcomes are too few to judge, so one early failure doesn't mark a node. From
    // then on the rate must be strictly below 0.8: 4 of 5 is exactly 0.8 and passes, 3 of 4 is
    // 0.75 and is suspicious.
    if (it == history_.end() || it->second.size() < 3) return false;
    return pass_rate_locked(node_id) < PASS_THRESHOLD;
}

void ChallengeManager::cleanup(const std::string& query_id) {
    std::lock_guard lock(mu_);
    // The map is keyed by challenge id, so finding a query's entries takes a full walk. erase()
    // returns the next iterator, which is why only the else branch advances. history_ is left
    // alone, so a node's record outlives the query.
    for (auto it = challenges_.begin(); it != challenges_.end();) {
        if (it->second.query_id == query_id) it = challenges_.erase(it);
        else ++it;
    }
}

common::Json ChallengeManager::stats() const {
    std::lock_guard lock(mu_);
    common::Json suspicious = common::Json::array();
    for (const auto& [id, hist] : history_) {
        // Repeats the test of is_node_suspicious() instead of calling it, because that method
        // takes mu_, which is held here.
        if (hist.size() >= 3 && pass_rate_locked(id) < PASS_THRESHOLD) suspicious.push_back(id);
    }
    // Challenges still waiting for a response are left out, so they don't lower the pass rate.
    // This rate covers all responses so far, unlike the per-node window of 20.
    const int64_t responded = total_passed_ + total_failed_;
    common::Json d = common::Json::object();
    d["total_issued"] = total_issued_;
    d["total_passed"] = total_passed_;
    d["total_failed"] = total_failed_;
    d["pass_rate"] = responded > 0 ? static_cast<double>(total_passed_) / responded : 1.0;
    d["challenge_bank_size"] = bank_.size();
    d["suspicious_nodes"] = suspicious;
    d["nodes_tracked"] = history_.size();
    return d;
}

void ChallengeManager::write_stats(common::ObjectText& o) const {
    std::lock_guard lock(mu_);
    const int64_t responded = total_passed_ + total_failed_;
    o.field("total_issued", total_issued_)
        .field("total_passed", total_passed_)
        .field("total_failed", total_failed_)
        .field("pass_rate", responded > 0 ? static_cast<double>(total_passed_) / responded : 1.0)
        .field("challenge_bank_size", bank_.size());
    // The same suspicion rule as in stats() and is_node_suspicious(); change all three together.
    o.array("suspicious_nodes", [&](common::ArrayText& a) {
        for (const auto& [id, hist] : history_) {
            if (hist.size() >= 3 && pass_rate_locked(id) < PASS_THRESHOLD) a.item(id);
        }
    });
    o.field("nodes_tracked", history_.size());
}

// --- proofs ---

common::Json ComputationProof::to_dict() const {
    // Gives only the number of intermediate hashes and leaves out the timestamp, so a full proof
    // can't be rebuilt from this.
    common::Json d = common::Json::object();
    d["node_id"] = node_id;
    d["query_id"] = query_id;
    d["fragment_index"] = fragment_index;
    d["chain_length"] = chain_length;
    d["chain_start"] = chain_start;
    d["chain_end"] = chain_end;
    d["intermediate_count"] = intermediate_hashes.size();
    d["total_compute_ms"] = total_compute_ms;
    return d;
}

// Members are initialised in the order the class declares them, so start_ must stay declared
// before current_, which copies it. started_ comes last, which keeps the hashing of the input out
// of the measured time.
ComputationProofBuilder::ComputationProofBuilder(std::string node_id, std::string query_id, int64_t fragment_index,
                                                 const common::Json& input)
    : node_id_(std::move(node_id)),
      query_id_(std::move(query_id)),
      fragment_index_(fragment_index),
      start_(canonical_result_hash(input)),
      current_(start_),
      started_(std::chrono::steady_clock::now()) {}

void ComputationProofBuilder::record_step(const std::string& step_name, const common::Json& step_result) {
    // Each link hashes the previous one, so changing, dropping or reordering a step changes every
    // later hash.
    current_ = common::sha256_hex(current_ + step_name + ":" + canonical_text(step_result));
    ++steps_;
    // Keeps every third link: 7 steps leave the hashes after steps 3 and 6.
    if (steps_ % 3 == 0) intermediate_.push_back(current_);
}

ComputationProof ComputationProofBuilder::finalize(const common::Json& final_result) {
    ComputationProof p;
    p.node_id = node_id_;
    p.query_id = query_id_;
    p.fragment_index = fragment_index_;
    p.chain_start = start_;
    // The final result adds one more link, hence steps_ + 1 below. A computation without recorded
    // steps thus has length 1, the least that submit_proof() accepts. The builder's own chain is
    // not advanced.
    p.chain_end = common::sha256_hex(current_ + "FINAL:" + canonical_text(final_result));
    p.chain_length = steps_ + 1;
    p.intermediate_hashes = intermediate_;
    p.total_compute_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started_).count();
    return p;
}

bool ComputationProofVerifier::submit_proof(const ComputationProof& proof, const std::string& expected_input_hash) {
    std::lock_guard lock(mu_);
    // An empty expected hash skips this comparison, and that is the default argument.
    if (!expected_input_hash.empty() && proof.chain_start != expected_input_hash) {
        ++total_rejected_;
        verifiable_compute_log().warn("Proof chain_start mismatch from {}", proof.node_id);
        return false;
    }
    if (proof.chain_length < 1) {
        ++total_rejected_;
        verifiable_compute_log().warn("Empty proof from {}", proof.node_id);
        return false;
    }
    // A short time is only logged: a proof of 0.005 ms is still stored and counted.
    if (proof.total_compute_ms < MIN_COMPUTE_MS) {
        verifiable_compute_log().warn("Suspiciously fast proof from {}: {}ms", proof.node_id,
                                      common::fixed_text(proof.total_compute_ms, 3));
    }
    proofs_[proof.query_id][proof.fragment_index].push_back(proof);
    ++total_verified_;
    return true;
}

bool ComputationProofVerifier::check_consistency(const std::string& query_id, int64_t fragment_index) const {
    std::lock_guard lock(mu_);
    auto q = proofs_.find(query_id);
    if (q == proofs_.end()) return true;
    auto f = q->second.find(fragment_index);
    // One proof has nothing to disagree with, so fewer than two count as consistent, as does an
    // unknown query.
    if (f == q->second.end() || f->second.size() < 2) return true;
    // Proofs over the same input start from the same canonical hash, so more than one distinct
    // start means the nodes worked on different inputs. Only the starts are compared, not the
    // ends.
    std::set<std::string> starts;
    for (const auto& p : f->second) starts.insert(p.chain_start);
    if (starts.size() == 1) return true;
    verifiable_compute_log().warn("Inconsistent chain_start for {}:{} — {} different starts from {} nodes",
                                  query_id, fragment_index, starts.size(), f->second.size());
    return false;
}

void ComputationProofVerifier::cleanup(const std::string& query_id) {
    // Later consistency checks for this query return true, as no proofs are left to compare.
    std::lock_guard lock(mu_);
    proofs_.erase(query_id);
}

common::Json ComputationProofVerifier::stats() const {
    // active_queries counts queries with at least one accepted proof, since a rejected one returns
    // before touching proofs_.
    std::lock_guard lock(mu_);
    common::Json d = common::Json::object();
    d["total_verified"] = total_verified_;
    d["total_rejected"] = total_rejected_;
    d["active_queries"] = proofs_.size();
    return d;
}

void ComputationProofVerifier::write_stats(common::ObjectText& o) const {
    std::lock_guard lock(mu_);
    o.field("total_verified", total_verified_)
        .field("total_rejected", total_rejected_)
        .field("active_queries", proofs_.size());
}

}  // namespace velk::brain
