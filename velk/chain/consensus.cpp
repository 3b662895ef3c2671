/*
 * Turns pending ledger transactions into signed blocks by rounds of leader choice, voting and
 * commit. run_round() picks a leader from the seed and round number, has the ledger build a
 * candidate, collects signatures from the active validators and passes them to commit_block(),
 * which checks them and appends under the ledger's lock. mu_ guards the validators, seed,
 * counters, callbacks and aggregator pointer. It is held for short copies and updates and released
 * before the ledger is entered, so the two locks are not nested here; keep it that way, or lock
 * order becomes a concern.
 */
#include "velk/chain/consensus.h"

#include <algorithm>
#include <exception>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/clock.h"
#include "common/hash.h"
#include "common/log.h"
#include "common/report_text.h"
#include "velk/chain/ledger.h"
#include "velk/config.h"
#include "velk/crypto/bls_aggregate.h"
#include "velk/crypto/keys.h"

namespace velk::chain {
namespace {

spdlog::logger& consensus_log() { return common::logger("velk.chain.consensus"); }

// A candidate that went stale (another path appended a block) is rebuilt at most this often per round.
constexpr int kCommitAttempts = 3;

// Lower-case hex of `bytes` laid into `buf` (twice their size), for the report's keys without allocating.
std::string_view hex_into(char* buf, std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Plain char may be signed, and a negative value would index outside kDigits.
        const auto b = static_cast<unsigned char>(bytes[i]);
        buf[2 * i] = kDigits[b >> 4];
        buf[2 * i + 1] = kDigits[b & 15];
    }
    // The view points into `buf`, so it is valid only as long as that buffer, and no terminating
    // zero is written.
    return {buf, 2 * bytes.size()};
}

// Needs at least 8 bytes and ignores the rest. The first byte becomes the highest, so the result
// does not depend on the machine's byte order.
uint64_t read_be64(std::string_view bytes) {
    uint64_t v = 0;
    for (std::size_t i = 0; i < 8; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[i]);
    return v;
}

}  // namespace

// Truncates the product and adds one, so the result lies strictly above active x BFT_THRESHOLD.
// With no active validators it is still 1, so an unsigned block never passes.
int64_t required_votes(std::size_t active) {
    return static_cast<int64_t>(static_cast<double>(active) * BFT_THRESHOLD) + 1;
}

BFTConsensus::BFTConsensus(Ledger& ledger) : ledger_(ledger), seed_(common::sha256(ROUND_SEED_LABEL)) {
    restore_validators();
}

bool BFTConsensus::register_validator(const std::string& node_id, int64_t stake) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (const Validator& v : validators_) {
            // Inactive entries match too: a removed validator keeps its id in the list, and
            // registering that id again returns false.
            if (v.node_id == node_id) return false;
        }
        validators_.emplace_back(node_id, stake);
    }
    // mu_ is free again here, so other threads can see the new validator before it is saved.
    save_validators();
    return true;
}

bool BFTConsensus::remove_validator(const std::string& node_id) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = std::find_if(validators_.begin(), validators_.end(),
                               [&](const Validator& v) { return v.node_id == node_id; });
        if (it == validators_.end()) return false;
        // Marked, not erased, so its public key stays on hand for verify_block_signatures() when
        // blocks it signed earlier are checked. Removing it a second time also returns true.
        it->is_active = false;
    }
    save_validators();
    return true;
}

// The caller must hold mu_. The copies include the signing keys, so each caller wipes them when
// done.
std::vector<Validator> BFTConsensus::active_locked() const {
    std::vector<Validator> out;
    for (const Validator& v : validators_) {
        if (v.is_active) out.push_back(v);
    }
    return out;
}

std::vector<Validator> BFTConsensus::active_validators() const {
    std::vector<Validator> out;
    {
        std::lock_guard<std::mutex> lock(mu_);
        out = active_locked();
    }
    // Wipes the copies only; the entries in validators_ keep their keys and can still sign.
    for (Validator& v : out) crypto::cleanse(v.signing_key);
    return out;
}

std::size_t BFTConsensus::validator_count() const {
    std::lock_guard<std::mutex> lock(mu_);
    return static_cast<std::size_t>(std::count_if(validators_.begin(), validators_.end(),
                                                  [](const Validator& v) { return v.is_active; }));
}

void BFTConsensus::wire_sig_aggregator(crypto::SignatureAggregator* aggregator) {
    std::lock_guard<std::mutex> lock(mu_);
    // Only the pointer is kept, so the aggregator must outlive its use here. A null pointer makes
    // commit_block() skip aggregation.
    aggregator_ = aggregator;
}

void BFTConsensus::on_block_finalized(std::function<void(const common::Json&)> callback) {
    std::lock_guard<std::mutex> lock(mu_);
    // Called in order of registration at the end of a successful run_round(); a direct call of
    // commit_block() does not notify them.
    callbacks_.push_back(std::move(callback));
}

std::optional<std::string> BFTConsensus::select_leader() const {
    std::vector<std::pair<std::string, int64_t>> candidates;
    std::string input;
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (const Validator& v : validators_) {
            if (v.is_active) candidates.emplace_back(v.node_id, v.stake);
        }
        // The seed changes only when a block is committed, so after a failed round it is the round
        // number that gives fresh scores.
        input = common::to_hex(seed_) + ":" + std::to_string(round_);
    }
    // Counts active validators only; run_round() books the missing leader as a failed round.
    if (static_cast<int64_t>(candidates.size()) < MIN_VALIDATORS) return std::nullopt;

    // raw score (64 bits) x stake needs up to 127 bits; ties keep the earlier validator.
    std::optional<std::string> leader;
    __int128 best = 0;
    for (const auto& [node_id, stake] : candidates) {
        const uint64_t raw = read_be64(common::hmac_sha256(input, node_id));
        const __int128 weighted = static_cast<__int128>(raw) * stake;
        // Stake scales the chance: a raw score of 100 with stake 3 gives 300 and beats 250 with
        // stake 1. The test for an unset leader lets the first candidate in even if its weighted
        // score is 0.
        if (!leader || weighted > best) {
            leader = node_id;
            best = weighted;
        }
    }
    return leader;
}

std::optional<Block> BFTConsensus::build_candidate(const std::string& leader) {
    // The ledger's lock is released on return, so the chain may move before the commit; the stale
    // checks further on exist for that.
    return ledger_.with_lock([&](LockedLedger& l) { return l.build_candidate(leader); });
}

bool BFTConsensus::vote_check(const Block& candidate, int64_t block_count,
                              const std::string& last_hash) const {
    // Genesis is block 0, so the next index equals the block count: with blocks 0 to 4 stored, the
    // count is 5 and the candidate must carry index 5.
    if (candidate.index != block_count || candidate.prev_hash != last_hash) return false;
    for (const Transaction& tx : candidate.transactions) {
        if (is_system_account(tx.sender)) continue;
        if (!tx.public_key.empty() && !tx.signature.empty() && !tx.verify_signature()) return false;
    }
    return true;
}

RoundVotes BFTConsensus::collect_votes(const Block& candidate, const std::string& leader) {
    RoundVotes out;
    out.leader = leader;
    std::vector<Validator> voters;
    {
        std::lock_guard<std::mutex> lock(mu_);
        voters = active_locked();
    }
    // Both values are read under one lock, so they describe the same state of the chain.
    const auto [block_count, last_hash] = ledger_.with_lock([](LockedLedger& l) {
        return std::make_pair(l.block_count(), l.last_block().block_hash);
    });
    for (const Validator& v : voters) {
        // Stays empty if the leader was deactivated after being chosen, and commit_block() refuses
        // an empty proposal.
        if (v.node_id == leader) out.proposal = v.sign_block(candidate);
    }
    // Every validator runs the same check on the same view, so one evaluation stands for all of them.
    const bool accepted = vote_check(candidate, block_count, last_hash);
    // Separates a chain that moved, which run_round() answers with a new candidate, from a
    // transaction that failed the check, which leaves no votes and ends in a refusal.
    out.stale = candidate.index != block_count || candidate.prev_hash != last_hash;
    std::vector<std::string> voted;
    for (const Validator& v : voters) {
        if (!accepted) break;
        out.votes.push_back(Vote{v.node_id, v.sign_block(candidate)});
        voted.push_back(v.node_id);
    }
    // Must follow the last sign_block() call, since these copies hold the keys used for signing.
    for (Validator& v : voters) crypto::cleanse(v.signing_key);

    const double now = common::now();
    std::lock_guard<std::mutex> lock(mu_);
    for (Validator& v : validators_) {
        // Matched by id under a new lock, because validators_ may have changed while the copies
        // were signing.
        if (std::find(voted.begin(), voted.end(), v.node_id) != voted.end()) v.last_active = now;
    }
    return out;
}

CommitResult BFTConsensus::commit_block(const Block& candidate, const RoundVotes& votes) {
    std::unordered_map<std::string, std::string> keys;  // node id -> public key of known validators
    std::size_t active = 0;
    crypto::SignatureAggregator* aggregator = nullptr;
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (const Validator& v : validators_) {
            // Keys are gathered for inactive validators too, while only active ones raise the
            // number of votes required.
            keys.emplace(v.node_id, v.public_key);
            if (v.is_active) ++active;
        }
        aggregator = aggregator_;
    }
    const int64_t required = required_votes(active);
    // A quick count of entries as given; duplicates and bad signatures are sorted out by
    // verify_block_signatures() below.
    if (votes.proposal.empty() || static_cast<int64_t>(votes.votes.size()) < required) {
        return {CommitStatus::kRefused, std::nullopt,
                "Too few votes: " + std::to_string(votes.votes.size()) + " < " + std::to_string(required)};
    }

    Block block = candidate;
    // Drops whatever signatures the candidate carried, so the block holds only those of this
    // round.
    block.signatures.clear();
    // The proposal comes first, and the leader usually appears again among the votes. Verification
    // counts distinct ids, so this does not give it a second vote.
    block.add_signature(votes.leader, common::to_hex(votes.proposal));
    for (const Vote& v : votes.votes) block.add_signature(v.node_id, common::to_hex(v.signature));
    // Votes may come from a caller, not only from collect_votes: count distinct signers that verify.
    if (!verify_block_signatures(block)) {
        return {CommitStatus::kRefused, std::nullopt, "Block signatures do not reach the threshold"};
    }

    if (aggregator != nullptr && !votes.votes.empty()) {
        for (const Vote& v : votes.votes) {
            auto it = keys.find(v.node_id);
            if (it != keys.end())
                aggregator->add_signature(v.node_id, v.signature, it->second, block.block_hash);
        }
        // Aggregation is optional: without a proof the field stays empty and the commit goes on.
        if (auto proof = aggregator->aggregate(block.block_hash)) {
            block.aggregated_signature = common::to_hex(proof->merkle_root);
        }
        // Runs with or without a proof and before the append, so it also happens when the block
        // then turns out stale.
        aggregator->cleanup(block.block_hash);
    }

    // Another path (a received block, the welcome bonus) may have moved the chain or taken pending
    // transactions since the candidate was built; the check and the append run in one critical section.
    CommitResult result = ledger_.with_lock([&](LockedLedger& l) -> CommitResult {
        // Stale and refused are kept apart because run_round() retries the first and gives up on
        // the second.
        if (l.block_count() != block.index ||
            l.last_block().block_hash != block.prev_hash) {
            return {CommitStatus::kStale, std::nullopt, "Chain moved since the candidate was built"};
        }
        for (const Transaction& tx : block.transactions) {
            // A block from another path may already have included one of these transactions, and
            // appending it here would apply it twice.
            if (!l.is_pending(tx.tx_hash)) {
                return {CommitStatus::kStale, std::nullopt,
                        "Transaction " + tx.tx_hash.substr(0, 12) + " no longer pending"};
            }
        }
        const Outcome appended = l.append_block(block);  // validates again, all or nothing
        if (!appended.ok) return {CommitStatus::kRefused, std::nullopt, appended.message};
        return {CommitStatus::kCommitted, block, appended.message};
    });
    // Seed, counters and validator records below move only for a block that is really on the
    // chain.
    if (result.status != CommitStatus::kCommitted) return result;

    {
        std::lock_guard<std::mutex> lock(mu_);
        // Mixing in the new block's hash makes the next leader depend on the blocks committed
        // through here and their order.
        seed_ = common::sha256(seed_ + block.block_hash);
        ++finalized_blocks_;
        for (Validator& v : validators_) {
            // A leader that also voted gains in both counters: one block produced and one signed.
            if (v.node_id == votes.leader) ++v.blocks_produced;
            for (const Vote& vote : votes.votes) {
                if (vote.node_id == v.node_id) ++v.blocks_signed;
            }
        }
    }
    save_validators();
    return result;
}

std::optional<Block> BFTConsensus::run_round() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Advances even if the round then fails, so the next try scores the validators
        // differently.
        ++round_;
    }
    const auto leader = select_leader();
    if (!leader) {
        std::lock_guard<std::mutex> lock(mu_);
        ++failed_rounds_;
        return std::nullopt;
    }

    for (int attempt = 0; attempt < kCommitAttempts; ++attempt) {
        auto candidate = build_candidate(*leader);
        // No candidate from the ledger ends the round quietly; it is not counted as failed.
        if (!candidate) return std::nullopt;
        const RoundVotes votes = collect_votes(*candidate, *leader);
        // The retry keeps the leader and round number and only rebuilds the candidate on the new
        // chain state.
        if (votes.stale) continue;
        CommitResult result = commit_block(*candidate, votes);
        if (result.status == CommitStatus::kStale) {
            consensus_log().debug("round candidate went stale: {}", result.message);
            continue;
        }
        if (result.status == CommitStatus::kRefused) {
            consensus_log().warn("round failed: {}", result.message);
            break;
        }

        std::vector<std::function<void(const common::Json&)>> callbacks;
        {
            std::lock_guard<std::mutex> lock(mu_);
            // Copied so the callbacks run without mu_; one that calls stats() or registers another
            // callback would otherwise lock a std::mutex its own thread already holds.
            callbacks = callbacks_;
        }
        const common::Json dict = result.block->to_dict();
        for (const auto& cb : callbacks) {
            // The block is already committed, so a throwing callback must neither undo the result
            // nor keep the others from running.
            try {
                cb(dict);
            } catch (const std::exception& e) {
                consensus_log().debug("block callback failed: {}", e.what());
            } catch (...) {
                consensus_log().debug("block callback failed");
            }
        }
        return std::move(result.block);
    }
    // Reached after a refusal or when each attempt went stale; both count as one failed round.
    std::lock_guard<std::mutex> lock(mu_);
    ++failed_rounds_;
    return std::nullopt;
}

// Counts the known validators with a verifying signature and compares that with the votes
// required. Entries with an unknown id, broken hex or a wrong signature are skipped rather than
// failing the block. It locks mu_ itself, so call it without holding that mutex.
bool BFTConsensus::verify_block_signatures(const Block& block) const {
    std::unordered_map<std::string, std::string> keys;
    std::size_t active = 0;
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (const Validator& v : validators_) {
            keys.emplace(v.node_id, v.public_key);
            if (v.is_active) ++active;
        }
    }
    std::unordered_set<std::string> signers;  // each validator counts once, however often it appears
    for (const BlockSignature& s : block.signatures) {
        // An id enters the set only after a signature verified, so a bad entry does not block a
        // later good one. Valid entries from A, A and B count as two.
        if (signers.count(s.node_id)) continue;
        auto it = keys.find(s.node_id);
        if (it == keys.end()) continue;
        std::string raw;
        try {
            raw = common::from_hex(s.signature);
        } catch (const std::invalid_argument&) {
            continue;
        }
        // Checks the signature over the stored block_hash only; whether that hash fits the content
        // is a separate question for hash_matches().
        if (crypto::verify(block.block_hash, raw, it->second)) signers.insert(s.node_id);
    }
    return static_cast<int64_t>(signers.size()) >= required_votes(active);
}

common::Json BFTConsensus::stats() const {
    std::lock_guard<std::mutex> lock(mu_);
    common::Json list = common::Json::array();
    int64_t active = 0;
    for (const Validator& v : validators_) {
        if (!v.is_active) continue;
        ++active;
        list.push_back(v.to_dict());
    }
    return common::Json{{"round", round_},
                        {"validators", active},
                        {"finalized_blocks", finalized_blocks_},
                        {"failed_rounds", failed_rounds_},
                        {"validators_list", list},
                        {"bft_threshold", BFT_THRESHOLD},
                        {"round_seed", common::to_hex(seed_).substr(0, 16)}};
}

// Writes the same top-level keys in the same order as stats(), straight into text. A field added
// to one has to be added to the other.
void BFTConsensus::write_stats(common::ObjectText& o) const {
    std::lock_guard<std::mutex> lock(mu_);
    int64_t active = 0;
    // Counted in a pass of its own because the number is written before the list.
    for (const Validator& v : validators_) active += v.is_active ? 1 : 0;
    o.field("round", round_)
        .field("validators", active)
        .field("finalized_blocks", finalized_blocks_)
        .field("failed_rounds", failed_rounds_);
    o.array("validators_list", [&](common::ArrayText& list) {
        for (const Validator& v : validators_) {
            if (!v.is_active) continue;
            list.object([&](common::ObjectText& e) {
                e.field("node_id", v.node_id).field("stake", v.stake);
                // Room for a 32-byte key as 64 hex characters; a longer key takes the allocating
                // path below instead of overrunning the buffer.
                char hex[2 * 32];
                if (v.public_key.size() <= 32) {
                    e.field("public_key", hex_into(hex, v.public_key));
                } else {
                    e.field("public_key", common::to_hex(v.public_key));
                }
                e.field("is_active", v.is_active)
                    .field("blocks_produced", v.blocks_produced)
                    .field("blocks_signed", v.blocks_signed);
            });
        }
    });
    // The first 8 bytes of the seed give 16 characters, matching the cut in stats().
    char seed[16];
    o.field("bft_threshold", BFT_THRESHOLD)
        .field("round_seed", hex_into(seed, std::string_view(seed_).substr(0, 8)));
}

std::string BFTConsensus::str() const {
    // stats() locks mu_, so this must not be called while holding it.
    const common::Json s = stats();
    return "BFTConsensus(round=" + std::to_string(s.at("round").get<int64_t>()) +
           " validators=" + std::to_string(s.at("validators").get<int64_t>()) +
           " finalized=" + std::to_string(s.at("finalized_blocks").get<int64_t>()) + ")";
}

}  // namespace velk::chain
