/*
 * Exercises the consensus engine against a real ledger, mostly with a store on disk in a temporary
 * folder: vote thresholds, leader choice, commits, races and restoring validators. The fixture
 * stacks store, ledger and engine; tests submit payments to the ledger, run a whole round or drive
 * its steps by hand, then compare balances, height and pending count with the engine's stats. Many
 * expected results rest on five registered validators, of which four must vote, and on a round
 * seed that starts from a fixed label.
 */
#include "velk/chain/consensus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/hash.h"
#include "common/test_support.h"
#include "velk/chain/ledger.h"
#include "velk/crypto/bls_aggregate.h"
#include "velk/crypto/keys.h"
#include "velk/crypto/node_identity.h"
#include "velk/persistence/persistence.h"

namespace velk::chain {
namespace {

// Order matters: votes and validator lists follow registration order, so tests match them by
// index. The ids are also the HMAC messages behind the leader table, so renaming one invalidates
// that table.
const std::vector<std::string> kIds = {"cog-node-0", "cog-node-1", "cog-node-2", "cog-node-3", "cog-node-4"};

// Amounts are in the smallest unit: 1'000'000 is one Kerit on the scale of
// DEFAULT_VALIDATOR_STAKE.
Transaction payment(int64_t amount, const std::string& to = "abc") {
    return Transaction(TxType::TRANSFER, "treasury", to, amount, common::Json::object());
}

// The members are declared in dependency order, so destruction runs backwards: engine, ledger,
// store, and the folder holder last.
class ConsensusTest : public ::testing::Test {
  protected:
    void SetUp() override { open(); }

    // (Re)opens store, ledger and engine on the same data folder, as a restart does.
    void open() {
        // Tear down in reverse order of borrowing before building anything. Assigning straight
        // over store_ would construct the second store while the first still had the same database
        // open, and would then destroy the first under a ledger still pointing at it. On the first
        // call the pointers are null and the resets do nothing.
        engine_.reset();
        ledger_.reset();
        store_.reset();
        store_ = std::make_unique<persistence::VELKPersistence>(root_.path() / "data" / "velk_chain.db");
        ledger_ = std::make_unique<Ledger>(root_.path() / "data", store_.get());
        engine_ = std::make_unique<BFTConsensus>(*ledger_);
    }
    // With an empty list each validator gets the default stake; otherwise the list needs at least
    // one stake per id, because it is indexed without a check.
    void register_all(const std::vector<int64_t>& stakes = {}) {
        for (std::size_t i = 0; i < kIds.size(); ++i) {
            engine_->register_validator(kIds[i], stakes.empty() ? DEFAULT_VALIDATOR_STAKE : stakes[i]);
        }
    }
    // A failed ASSERT leaves only this helper, so the test body carries on after a refused
    // transaction, though it is reported as failed.
    void submit(const Transaction& tx) { ASSERT_TRUE(ledger_->submit_tx(tx).ok); }

    common::testing::TempRoot root_;
    std::unique_ptr<persistence::VELKPersistence> store_;
    std::unique_ptr<Ledger> ledger_;
    std::unique_ptr<BFTConsensus> engine_;
};

// The product is truncated before one is added, so an exact two thirds is never enough: 6
// validators give 4 + 1 = 5, while 5 give int(3.33) + 1 = 4.
TEST(RequiredVotesTest, MoreThanTwoThirds) {
    const std::vector<int64_t> expected = {1, 2, 3, 3, 4, 5, 5, 6, 7, 7, 8, 9};
    for (std::size_t n = 1; n <= expected.size(); ++n) EXPECT_EQ(required_votes(n), expected[n - 1]) << n;
}

// Two engines advance in step from the same seed, so for a given round they compute the same HMAC
// values and any difference in the chosen leader comes from the stakes alone.
TEST_F(ConsensusTest, LeaderChoiceMatchesIndependentHmacTable) {
    // Computed once with Python's hmac: key = hex(SHA-256(seed label)) + ":" + round, message = node id,
    // first 8 bytes big-endian x stake, highest wins. Round 2 shows the stake deciding.
    struct Case {
        int64_t round;
        const char* equal_stakes;
        const char* mixed_stakes;
    };
    const std::vector<Case> cases = {
        {1, "cog-node-2", "cog-node-2"}, {2, "cog-node-2", "cog-node-4"}, {3, "cog-node-4", "cog-node-4"},
        {4, "cog-node-0", "cog-node-4"}, {5, "cog-node-2", "cog-node-4"}, {6, "cog-node-1", "cog-node-1"},
        {7, "cog-node-1", "cog-node-4"}, {8, "cog-node-0", "cog-node-4"},
    };
    register_all();
    // A second ledger in its own folder and without a store, so the weighted validators cannot mix
    // with those of the fixture.
    Ledger plain(root_.path() / "plain");
    BFTConsensus weighted(plain);
    const std::vector<int64_t> stakes = {100'000'000, 100'000'000, 200'000'000, 100'000'000, 300'000'000};
    for (std::size_t i = 0; i < kIds.size(); ++i) weighted.register_validator(kIds[i], stakes[i]);

    for (const auto& c : cases) {
        // With nothing pending a round only advances the counter.
        EXPECT_FALSE(engine_->run_round().has_value());
        // Both counters must move together, because the leader is read after the round and depends
        // on the counter's new value.
        EXPECT_FALSE(weighted.run_round().has_value());
        EXPECT_EQ(engine_->stats().at("round"), c.round);
        EXPECT_EQ(engine_->select_leader().value_or(""), c.equal_stakes) << "round " << c.round;
        EXPECT_EQ(weighted.select_leader().value_or(""), c.mixed_stakes) << "round " << c.round;
    }
    EXPECT_EQ(engine_->stats().at("failed_rounds"), 0);
    // Eight empty rounds leave the seed as it was. Stats gives 16 hex digits, not the 64 that the
    // whole 32-byte seed would take.
    EXPECT_EQ(engine_->stats().at("round_seed"), "90aa4a48957697d8");
}

TEST_F(ConsensusTest, FewerThanThreeValidatorsCommitNothing) {
    engine_->register_validator(kIds[0]);
    engine_->register_validator(kIds[1]);
    submit(payment(1'000'000));
    // Two active validators yield no leader, so the round fails before any candidate is built and
    // the payment stays pending.
    EXPECT_FALSE(engine_->select_leader().has_value());
    EXPECT_FALSE(engine_->run_round().has_value());
    EXPECT_EQ(engine_->stats().at("failed_rounds"), 1);
    EXPECT_EQ(ledger_->chain_height(), 0);
    EXPECT_EQ(ledger_->pending_count(), 1u);

    // Three registered but one removed is still too few.
    engine_->register_validator(kIds[2]);
    EXPECT_TRUE(engine_->remove_validator(kIds[2]));
    EXPECT_FALSE(engine_->remove_validator("nobody"));
    // Removal only clears the active flag and the id stays taken, so registering it again neither
    // revives the validator nor replaces its keys.
    EXPECT_FALSE(engine_->register_validator(kIds[2]));  // known, though inactive
    EXPECT_FALSE(engine_->run_round().has_value());
    EXPECT_EQ(engine_->stats().at("failed_rounds"), 2);
    EXPECT_EQ(engine_->validator_count(), 2u);
}

TEST_F(ConsensusTest, RoundCommitsSignedBlockWithAggregate) {
    register_all();
    crypto::SignatureAggregator aggregator;
    engine_->wire_sig_aggregator(&aggregator);
    std::vector<common::Json> seen;
    engine_->on_block_finalized([&](const common::Json& d) { seen.push_back(d); });
    // A throwing callback must not undo or hide the commit: the round below still has to return
    // its block.
    engine_->on_block_finalized([](const common::Json&) { throw std::runtime_error("peer down"); });
    submit(payment(1'000'000));
    submit(payment(2'000'000, "def"));
    const std::string seed_before = engine_->stats().at("round_seed");

    // Both payments were pending when the round began, so one block takes them together.
    const auto block = engine_->run_round();
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(block->index, 1);
    EXPECT_EQ(block->tx_count(), 2u);
    EXPECT_EQ(ledger_->chain_height(), 1);
    EXPECT_EQ(ledger_->pending_count(), 0u);
    EXPECT_EQ(ledger_->get_balance("abc"), 1'000'000);
    EXPECT_EQ(ledger_->get_balance("def"), 2'000'000);

    // The leader's proposal first, then one vote from each of the five, the leader included.
    ASSERT_EQ(block->signatures.size(), 6u);
    EXPECT_EQ(block->signatures[0].node_id, block->validator);
    for (std::size_t i = 0; i < kIds.size(); ++i) EXPECT_EQ(block->signatures[i + 1].node_id, kIds[i]);
    EXPECT_TRUE(engine_->verify_block_signatures(*block));

    // Rebuild the aggregate independently: one leaf per vote, in vote order, starting at entry 1
    // because the leader's proposal is not part of the tree. Signatures are hex in the block but
    // raw bytes in the leaf hash.
    std::vector<std::string> leaves;
    for (std::size_t i = 1; i < block->signatures.size(); ++i) {
        const auto& s = block->signatures[i];
        leaves.push_back(
            crypto::signature_leaf_hash(s.node_id, common::from_hex(s.signature), block->block_hash));
    }
    EXPECT_EQ(block->aggregated_signature, common::to_hex(crypto::build_merkle_tree(leaves).root));
    // The commit must leave no votes queued in the aggregator, where they could mix with those of
    // the next block.
    EXPECT_EQ(aggregator.stats().at("pending_messages"), 0);
    EXPECT_EQ(ledger_->get_latest_block().aggregated_signature, block->aggregated_signature);

    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].at("block_hash"), block->block_hash);
    const common::Json s = engine_->stats();
    EXPECT_EQ(s.at("finalized_blocks"), 1);
    EXPECT_EQ(s.at("validators"), 5);
    EXPECT_EQ(s.at("bft_threshold").get<double>(), 0.6666666666666666);
    // A commit changes the seed, unlike an empty round, so later leaders depend on the chain's
    // progress.
    EXPECT_NE(s.at("round_seed"), seed_before);
    EXPECT_EQ(engine_->str(), "BFTConsensus(round=1 validators=5 finalized=1)");
    for (const auto& v : s.at("validators_list")) {
        EXPECT_FALSE(v.contains("signing_key"));
        // The leader appears twice in the signature list, but its proposal does not count as a
        // second signed block.
        EXPECT_EQ(v.at("blocks_signed"), 1);
        EXPECT_EQ(v.at("blocks_produced"), v.at("node_id") == block->validator ? 1 : 0);
    }
}

TEST_F(ConsensusTest, BlockSignaturesCountDistinctVerifiedSigners) {
    register_all();
    submit(payment(1'000'000));
    const auto block = engine_->run_round();
    ASSERT_TRUE(block.has_value());
    // Entry 0 is the proposal, so this is the vote of kIds[0].
    const BlockSignature one = block->signatures[1];

    // Only the signature list is swapped; the block hash stays the same, so the genuine signatures
    // still verify.
    auto with = [&](std::vector<BlockSignature> sigs) {
        Block b = *block;
        b.signatures = std::move(sigs);
        return engine_->verify_block_signatures(b);
    };
    // Entries 1 to 4 are the votes of kIds[0] to kIds[3], exactly the four needed. The next list
    // stops one short, so each variant built on it passes only if its extra entry is wrongly
    // counted.
    std::vector<BlockSignature> four(block->signatures.begin() + 1, block->signatures.begin() + 5);
    std::vector<BlockSignature> three(block->signatures.begin() + 1, block->signatures.begin() + 4);
    std::vector<BlockSignature> forged = three;
    // kIds[4] is not among the three, so this entry has to fail on its signature and not as a
    // repeated signer.
    forged.push_back({kIds[4], one.signature});  // another validator's signature under this id
    std::vector<BlockSignature> bad_hex = three;
    bad_hex.push_back({kIds[4], "zz" + block->signatures[5].signature.substr(2)});
    std::vector<BlockSignature> stranger = three;
    stranger.push_back({"stranger", one.signature});

    struct Case {
        const char* name;
        std::vector<BlockSignature> sigs;
        bool ok;
    };
    // All six entries hold five distinct signers, since the leader is there twice; six copies of
    // one vote count as one.
    const std::vector<Case> cases = {
        {"all six entries", block->signatures, true},
        {"four distinct", four, true},
        {"one signer repeated six times", std::vector<BlockSignature>(6, one), false},
        {"three distinct", three, false},
        {"three plus a forged fourth", forged, false},
        {"three plus bad hex", bad_hex, false},
        {"three plus an unknown id", stranger, false},
        {"none", {}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(with(c.sigs), c.ok) << c.name;
}

// Drives the steps by hand to open a gap between voting and committing, which run_round does not
// let a test reach.
TEST_F(ConsensusTest, TransactionTakenBetweenCandidateAndCommitIsNotAppliedTwice) {
    register_all();
    submit(payment(1'000'000));
    const std::string leader = engine_->select_leader().value();
    const auto candidate = engine_->build_candidate(leader);
    ASSERT_TRUE(candidate.has_value());
    const RoundVotes votes = engine_->collect_votes(*candidate, leader);
    ASSERT_EQ(votes.votes.size(), 5u);

    // The welcome-bonus path closes its own block with the same pending transaction meanwhile.
    submit(payment(500'000, "welcome"));
    // This block takes both pending payments, including the one in the candidate, and moves the
    // height from 0 to 1, so the candidate's index and previous hash no longer fit.
    ASSERT_TRUE(ledger_->produce_block("bonus").has_value());
    ASSERT_EQ(ledger_->chain_height(), 1);

    const CommitResult result = engine_->commit_block(*candidate, votes);
    EXPECT_EQ(result.status, CommitStatus::kStale);
    EXPECT_FALSE(result.block.has_value());
    EXPECT_EQ(ledger_->chain_height(), 1);
    // Applying the candidate as well would have made this 2'000'000.
    EXPECT_EQ(ledger_->get_balance("abc"), 1'000'000);
    // Blocks the ledger produces by itself do not count as finalised by the engine.
    EXPECT_EQ(engine_->stats().at("finalized_blocks"), 0);
    EXPECT_NO_THROW(ledger_->check_supply_invariant());

    // A commit with too few or forged votes is refused and changes nothing either.
    submit(payment(3'000'000, "ghi"));
    const auto next = engine_->build_candidate(leader);
    ASSERT_TRUE(next.has_value());
    RoundVotes few = engine_->collect_votes(*next, leader);
    // Three votes of five are one below the required four.
    few.votes.resize(3);
    EXPECT_EQ(engine_->commit_block(*next, few).status, CommitStatus::kRefused);
    RoundVotes forged = engine_->collect_votes(*next, leader);
    // Every vote now carries the first voter's signature, so the list has five entries but only
    // one verifies under its own voter's key.
    for (auto& v : forged.votes) v.signature = forged.votes[0].signature;
    EXPECT_EQ(engine_->commit_block(*next, forged).status, CommitStatus::kRefused);
    EXPECT_EQ(ledger_->chain_height(), 1);
    // Building a candidate does not take transactions off the pending list, so after two refusals
    // the payment is still there for the normal round.
    EXPECT_EQ(ledger_->pending_count(), 1u);

    const auto block = engine_->run_round();
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(block->index, 2);
    EXPECT_EQ(ledger_->get_balance("ghi"), 3'000'000);
}

// Rounds race with each other and with blocks the ledger closes itself. A round may lose its
// transactions to another thread and return nothing, so results inside the threads are ignored and
// only the final chain is judged.
TEST_F(ConsensusTest, ConcurrentRoundsApplyEachTransactionOnce) {
    register_all();
    constexpr int kThreads = 4;
    constexpr int kPerThread = 15;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                ledger_->submit_tx(payment(1'000 + i, "sink-" + std::to_string(t)));
                engine_->run_round();
                if (i % 5 == 0) ledger_->produce_block("bonus");
            }
        });
    }
    // Once the threads are joined nothing competes any more, so each further round must commit as
    // long as something is pending.
    for (auto& th : threads) th.join();
    while (ledger_->pending_count() > 0) ASSERT_TRUE(engine_->run_round().has_value());

    std::set<std::string> hashes;
    std::size_t total = 0;
    for (const Block& b : ledger_->get_blocks(1, 1000)) {
        for (const Transaction& tx : b.transactions) hashes.insert(tx.tx_hash);
        total += b.tx_count();
    }
    // 4 threads x 15 payments = 60. The total counts every occurrence and the set only distinct
    // hashes, so equality means no transaction sits in two blocks.
    EXPECT_EQ(total, static_cast<std::size_t>(kThreads * kPerThread));
    EXPECT_EQ(hashes.size(), total);
    // Each sink receives 1'000 to 1'014, that is 15 x 1'000 + 105 = 15'105.
    int64_t each = 0;
    for (int i = 0; i < kPerThread; ++i) each += 1'000 + i;
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(ledger_->get_balance("sink-" + std::to_string(t)), each);
    EXPECT_NO_THROW(ledger_->check_supply_invariant());
}

TEST_F(ConsensusTest, ValidatorsAndKeysSurviveRestart) {
    register_all();
    submit(payment(1'000'000));
    const auto block = engine_->run_round();
    ASSERT_TRUE(block.has_value());
    std::vector<std::string> public_keys;
    for (const Validator& v : engine_->active_validators()) {
        EXPECT_TRUE(v.signing_key.empty());  // copies handed out carry no secret
        public_keys.push_back(v.public_key);
    }

    for (const auto& row : store_->load_validators()) {
        const std::string sealed = row.at("signing_key");
        // A raw 32-byte key in hex is exactly 64 characters, so a longer value cannot be the bare
        // key.
        EXPECT_GT(sealed.size(), 64u);  // an AES-GCM blob, not a plain 32-byte key
        // The node id must be the one used for sealing; a blob sealed under another id does not
        // open.
        const auto key =
            crypto::open_for_machine(common::from_hex(sealed), row.at("node_id").get<std::string>());
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(common::to_hex(crypto::signing_public_key(*key)), row.at("public_key"));
    }

    open();
    std::vector<std::string> restored;
    for (const Validator& v : engine_->active_validators()) restored.push_back(v.public_key);
    EXPECT_EQ(restored, public_keys);
    EXPECT_FALSE(engine_->register_validator(kIds[0]));
    // The block was signed before the restart, so this needs the restored public keys to be the
    // same ones.
    EXPECT_TRUE(engine_->verify_block_signatures(ledger_->get_latest_block()));
    const common::Json list = engine_->stats().at("validators_list");
    EXPECT_EQ(list.at(0).at("blocks_signed"), 1);

    // Signing needs the private halves too, so a full round shows that the stored keys were opened
    // and not just the public ones listed.
    submit(payment(2'000'000));
    const auto next = engine_->run_round();
    ASSERT_TRUE(next.has_value());
    EXPECT_TRUE(engine_->verify_block_signatures(*next));
}

TEST_F(ConsensusTest, StoredKeyFormsOnRestore) {
    const crypto::KeyPair legacy = crypto::generate_signing_keypair();
    const crypto::KeyPair sealed = crypto::generate_signing_keypair();
    // The public key is left blank on purpose, so a correct one after the restore can only have
    // been derived from the signing key.
    auto row = [](const std::string& id, const std::string& key) {
        return common::Json{{"node_id", id},     {"stake", 200'000'000}, {"public_key", ""},
                            {"is_active", true}, {"blocks_produced", 2}, {"blocks_signed", 3},
                            {"signing_key", key}};
    };
    common::Json rows = common::Json::array({
        row("plain", common::to_hex(legacy.private_key)),
        row("sealed", common::to_hex(crypto::seal_for_machine(sealed.private_key, "sealed"))),
        row("foreign", common::to_hex(crypto::seal_for_machine(sealed.private_key, "someone-else"))),
        row("empty", ""),
        row("broken", "not hex at all"),
        row("after-broken", common::to_hex(legacy.private_key)),
    });
    // Written straight to the store, past the running engine; the rows take effect when open()
    // constructs a new one.
    store_->save_validators(rows);
    open();

    const auto vs = engine_->active_validators();
    // Six rows go in and four come out: "broken" stops the loop, so "after-broken" is lost
    // although its key is valid.
    ASSERT_EQ(vs.size(), 4u);  // the row that is not hex ends the restore
    EXPECT_EQ(vs[0].node_id, "plain");
    EXPECT_EQ(vs[0].public_key, legacy.public_key);
    EXPECT_EQ(vs[0].stake, 200'000'000);
    EXPECT_EQ(vs[0].blocks_signed, 3);
    EXPECT_EQ(vs[1].public_key, sealed.public_key);
    EXPECT_NE(vs[2].public_key, sealed.public_key);  // does not open here: a fresh pair
    EXPECT_EQ(vs[2].public_key.size(), 32u);
    EXPECT_EQ(vs[3].public_key.size(), 32u);
}

}  // namespace
}  // namespace velk::chain
