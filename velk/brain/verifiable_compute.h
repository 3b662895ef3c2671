#pragma once
// Light checks that a node really computed what it returns: commit-reveal (a node commits to its result's
// hash with a secret nonce before revealing), known-answer challenges, and hash-chain computation proofs.
// Canonical result text: sorted keys, ", " and ": ", non-ASCII raw; hashes are SHA-256 hex.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/json.h"

namespace common {
class ObjectText;
}

namespace velk::brain {

std::string canonical_result_hash(const common::Json& value);

struct Commitment {
    std::string node_id;
    std::string query_id;
    int64_t fragment_index = 0;
    std::string commitment_hash;
    std::string nonce;
    double timestamp = common::now();
    bool revealed = false;
    std::optional<common::Json> revealed_data;
    bool valid = false;
};

// Node side: (commitment hash, nonce) with a fresh 32-hex nonce.
std::pair<std::string, std::string> create_commitment(const common::Json& result);
// The commitment hash for a given nonce: SHA-256 of the canonical text followed by the nonce.
std::string commitment_hash(const common::Json& result, const std::string& nonce);

// Safe to call from any thread.
class CommitRevealManager {
  public:
    bool submit_commitment(const std::string& node_id, const std::string& query_id, int64_t fragment_index,
                           const std::string& hash);
    bool all_committed(const std::string& query_id, int64_t fragment_index, std::size_t expected_count) const;
    bool verify_reveal(const std::string& node_id, const std::string& query_id, int64_t fragment_index,
                       const common::Json& result, const std::string& nonce);
    void cleanup(const std::string& query_id);
    // {"total_commits", "total_reveals", "total_mismatches", "mismatch_rate", "active_queries"}
    common::Json stats() const;
    // stats() written as text into an object the caller opened, from the same figures (no tree built).
    void write_stats(common::ObjectText& o) const;

  private:
    mutable std::mutex mu_;  // guards everything below
    // query id -> fragment index -> node id -> commitment
    std::map<std::string, std::map<int64_t, std::map<std::string, Commitment>>> commitments_;
    int64_t total_commits_ = 0;
    int64_t total_reveals_ = 0;
    int64_t total_mismatches_ = 0;
};

struct Challenge {
    std::string challenge_id;
    std::string query_id;
    int64_t fragment_index = 0;
    std::string node_id;
    common::Json input_data;
    std::string expected_hash;
    double created_at = common::now();
    bool responded = false;
    bool passed = false;
};

// Safe to call from any thread.
class ChallengeManager {
  public:
    static constexpr double CHALLENGE_RATE = 0.1;
    static constexpr double PASS_THRESHOLD = 0.8;

    void add_challenge_to_bank(const common::Json& input, const common::Json& expected_result);
    bool should_challenge() const;
    std::optional<Challenge> issue_challenge(const std::string& node_id, const std::string& query_id,
                                             int64_t fragment_index);
    std::optional<bool> verify_response(const std::string& challenge_id, const common::Json& result);
    double get_node_pass_rate(const std::string& node_id) const;
    bool is_node_suspicious(const std::string& node_id) const;
    void cleanup(const std::string& query_id);
    // {"total_issued", "total_passed", "total_failed", "pass_rate", "challenge_bank_size", "suspicious_nodes",
    //  "nodes_tracked"}
    common::Json stats() const;
    // stats() written as text into an object the caller opened, from the same figures (no tree built).
    void write_stats(common::ObjectText& o) const;

  private:
    double pass_rate_locked(const std::string& node_id) const;
    struct BankEntry {
        common::Json input;
        std::string expected_hash;
        common::Json expected_result;
    };
    mutable std::mutex mu_;  // guards everything below
    std::vector<BankEntry> bank_;
    std::map<std::string, Challenge> challenges_;
    std::map<std::string, std::deque<bool>> history_;  // node id -> the last 20 outcomes
    int64_t total_issued_ = 0;
    int64_t total_passed_ = 0;
    int64_t total_failed_ = 0;
};

struct ComputationProof {
    std::string node_id;
    std::string query_id;
    int64_t fragment_index = 0;
    int64_t chain_length = 0;
    std::string chain_start;
    std::string chain_end;
    std::vector<std::string> intermediate_hashes;
    double total_compute_ms = 0.0;
    double timestamp = common::now();

    common::Json to_dict() const;
};

// Node side: builds the hash chain over the steps of one computation. One thread.
class ComputationProofBuilder {
  public:
    ComputationProofBuilder(std::string node_id, std::string query_id, int64_t fragment_index,
                            const common::Json& input);
    void record_step(const std::string& step_name, const common::Json& step_result);
    ComputationProof finalize(const common::Json& final_result);

  private:
    std::string node_id_;
    std::string query_id_;
    int64_t fragment_index_;
    std::string start_;
    std::string current_;
    int64_t steps_ = 0;
    std::vector<std::string> intermediate_;
    std::chrono::steady_clock::time_point started_;
};

// Safe to call from any thread.
class ComputationProofVerifier {
  public:
    static constexpr double MIN_COMPUTE_MS = 0.01;
    static constexpr double MAX_COMPUTE_MS = 30000.0;

    bool submit_proof(const ComputationProof& proof, const std::string& expected_input_hash = "");
    bool check_consistency(const std::string& query_id, int64_t fragment_index) const;
    void cleanup(const std::string& query_id);
    // {"total_verified", "total_rejected", "active_queries"}
    common::Json stats() const;
    // stats() written as text into an object the caller opened, from the same figures (no tree built).
    void write_stats(common::ObjectText& o) const;

  private:
    mutable std::mutex mu_;  // guards everything below
    std::map<std::string, std::map<int64_t, std::vector<ComputationProof>>> proofs_;
    int64_t total_verified_ = 0;
    int64_t total_rejected_ = 0;
};

}  // namespace velk::brain
