#pragma once
// BFT consensus: turns the ledger's pending transactions into finalised blocks. Each round picks a leader
// among the active validators by a stake-weighted keyed hash, builds a candidate block without applying
// it, collects an Ed25519 vote from every active validator that accepts it, and commits the block when
// more than two thirds voted. The validators are the node's own simulated nodes; all voting happens in
// this process. Validators (with their signing keys sealed under the machine key) are kept in the chain
// store's validators table and restored at construction.
//
// Threads: every public member may be called from any thread; rounds may run concurrently. The commit
// re-checks height, prev_hash and that every transaction is still pending under the ledger's lock, and
// the ledger refuses anything already in the chain, so nothing is applied twice.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "velk/chain/block.h"

namespace common {
class ObjectText;
}

namespace velk::crypto {
class SignatureAggregator;
}

namespace velk::chain {

class Ledger;

inline constexpr int64_t DEFAULT_VALIDATOR_STAKE = 100'000'000;  // 100 Kerit
// Fixed start label of the round seed (17 ASCII characters); the seed is SHA-256 of it.
inline constexpr std::string_view ROUND_SEED_LABEL = "velk-round-seed-1";

// One validator. `signing_key` is a secret (raw 32-byte Ed25519 seed): never logged, never in to_dict,
// wiped on destruction.
struct Validator {
    std::string node_id;
    int64_t stake = DEFAULT_VALIDATOR_STAKE;
    std::string signing_key;
    std::string public_key;  // raw 32 bytes
    bool is_active = true;
    int64_t blocks_produced = 0;
    int64_t blocks_signed = 0;
    double last_active = 0.0;

    Validator() = default;
    // An empty signing key makes a fresh pair; a given one derives its public key.
    // Throws std::invalid_argument for a signing key that is not 32 bytes.
    Validator(std::string node_id, int64_t stake, std::string signing_key = {});
    Validator(const Validator&) = default;
    Validator(Validator&&) noexcept = default;
    Validator& operator=(const Validator&) = default;
    Validator& operator=(Validator&&) noexcept = default;
    ~Validator();

    // Raw 64-byte Ed25519 signature of the ASCII bytes of the block's hex hash.
    std::string sign_block(const Block& block) const;
    // Checks a raw signature over the ASCII hex hash under this validator's key.
    bool verify_block_signature(std::string_view block_hash, std::string_view signature) const;

    // {"node_id", "stake", "public_key" (hex, "" without a key), "is_active", "blocks_produced",
    //  "blocks_signed"}.
    common::Json to_dict() const;
};

// One vote: the voter and its raw 64-byte signature over the candidate's hash.
struct Vote {
    std::string node_id;
    std::string signature;
};

// The votes gathered for one candidate: the leader's proposal signature and the voters in order.
struct RoundVotes {
    std::string leader;
    std::string proposal;  // raw signature of the leader
    std::vector<Vote> votes;
    bool stale = false;  // the chain moved before the vote: nobody voted, build a fresh candidate
};

enum class CommitStatus {
    kCommitted,
    kStale,    // the chain moved or a transaction left the pending list: build a fresh candidate
    kRefused,  // too few votes, or the ledger refused the block
};

struct CommitResult {
    CommitStatus status = CommitStatus::kRefused;
    std::optional<Block> block;  // the committed block (with its signatures and aggregate)
    std::string message;
};

// Votes needed among `active` validators: int(active x BFT_THRESHOLD) + 1.
int64_t required_votes(std::size_t active);

class BFTConsensus {
  public:
    // Borrows the ledger (it must outlive the engine). With a chain store behind the ledger the
    // validators are restored from it.
    explicit BFTConsensus(Ledger& ledger);
    BFTConsensus(const BFTConsensus&) = delete;
    BFTConsensus& operator=(const BFTConsensus&) = delete;

    // False when the id is already known (active or not); otherwise adds a validator with a fresh key
    // pair, stores the validators, and returns true.
    bool register_validator(const std::string& node_id, int64_t stake = DEFAULT_VALIDATOR_STAKE);
    // Marks a known validator inactive (true); false for an unknown id.
    bool remove_validator(const std::string& node_id);
    // Copies of the active validators in registration order, without their signing keys.
    std::vector<Validator> active_validators() const;
    std::size_t validator_count() const;

    // Attaches the aggregator used at commit; borrowed, it must outlive the engine (nullptr detaches).
    void wire_sig_aggregator(crypto::SignatureAggregator* aggregator);
    // Appends a callback that receives the dictionary form of every finalised block. Callbacks run on the
    // thread that ran the round, after all locks are released; their errors are dropped.
    void on_block_finalized(std::function<void(const common::Json&)> callback);

    // The highest HMAC-SHA256(round input, node id) x stake among the active validators, or nothing
    // with fewer than MIN_VALIDATORS. Round input: hex(seed) + ":" + round counter.
    std::optional<std::string> select_leader() const;

    // One round: the finalised block, or nothing (no leader or too few votes count as a failed round; an
    // empty pending list does not). Throws SupplyInvariantError from the ledger (nothing applied).
    std::optional<Block> run_round();

    // True when distinct known validators whose signature over the block hash verifies reach
    // required_votes(active count). A signer repeated counts once; entries with bad hex are skipped.
    bool verify_block_signatures(const Block& block) const;

    // ---- the steps of a round, public so callers and tests can drive them one by one ----

    // The candidate under the ledger's lock: next index, last hash, the first MAX_TX_PER_BLOCK pending
    // transactions that still validate (they stay pending), `leader` as validator. Nothing when none.
    std::optional<Block> build_candidate(const std::string& leader);
    // The leader's proposal signature, then a vote from every active validator whose check passes
    // (index = ledger block count, prev_hash = last hash, signed transactions verify).
    RoundVotes collect_votes(const Block& candidate, const std::string& leader);
    // Under the ledger's lock: the candidate must still be the next block and every one of its
    // transactions still pending, else kStale and nothing changes; then the ledger appends it all or
    // nothing. Updates the seed, the counters and the stored validators on success; does not run the
    // callbacks or count failed rounds.
    CommitResult commit_block(const Block& candidate, const RoundVotes& votes);

    // {"round", "validators", "finalized_blocks", "failed_rounds", "validators_list", "bft_threshold",
    //  "round_seed"}.
    common::Json stats() const;
    // stats() written as text into an object the caller opened, from the same figures (no tree built).
    void write_stats(common::ObjectText& o) const;
    // "BFTConsensus(round=3 validators=5 finalized=2)".
    std::string str() const;

  private:
    bool vote_check(const Block& candidate, int64_t block_count, const std::string& last_hash) const;
    void restore_validators();
    void save_validators();
    std::vector<Validator> active_locked() const;

    Ledger& ledger_;

    // Guards the members from here to aggregator_.
    mutable std::mutex mu_;
    std::vector<Validator> validators_;  // registration order; ids are unique
    int64_t round_ = 0;
    std::string seed_;  // 32 bytes
    int64_t finalized_blocks_ = 0;
    int64_t failed_rounds_ = 0;
    std::vector<std::function<void(const common::Json&)>> callbacks_;
    crypto::SignatureAggregator* aggregator_ = nullptr;

    // Serialises snapshot-and-store of the validators, so an older snapshot never overwrites a newer one;
    // also guards sealed_keys_.
    std::mutex save_mu_;
    std::map<std::string, std::string> sealed_keys_;  // node id -> hex of its sealed signing key
};

}  // namespace velk::chain
