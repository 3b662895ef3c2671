/*
 * Drives the ledger through its public calls and checks balances, nonces, reputation, messages and
 * chain height after each step. A transaction goes in with submit_tx, waits in the pending queue,
 * and changes accounts only when produce_block or append_block puts it in a block. Refusal tests
 * snapshot all accounts first and compare them afterwards, so a partly applied change fails the
 * test. The later tests cover storage and reopening, the JSON file, and reads made while another
 * thread holds the lock or appends blocks. The tests share no ledger: the fixture gives each one
 * its own temporary root, and each test builds the ledgers it needs.
 */
#include "velk/chain/ledger.h"

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include "common/test_support.h"
#include "velk/config.h"
#include "velk/crypto/wallet.h"
#include "velk/persistence/persistence.h"

namespace velk::chain {
namespace {

using common::Json;

// One Kerit is 1,000,000 of the units the ledger counts in, which is why messages about 2 * KERIT
// read 2000000.
constexpr int64_t KERIT = UKERIT_PER_KERIT;

// Builds an unsigned transfer, enough for named senders such as treasury or alice when submitted
// locally; a wallet address needs signed_tx. The default nonce of 0 opts out of the replay check,
// so one sender can be used repeatedly without tracking its nonce.
Transaction transfer(const std::string& from, const std::string& to, int64_t amount, Json data = Json::object(),
                     int64_t nonce = 0) {
    return Transaction(TxType::TRANSFER, from, to, amount, std::move(data), nonce);
}

// The sender is the wallet's own address and the public key travels with the transaction, because
// the ledger matches key to address before it accepts the signature. Signing comes last, once
// every field is set; a test that changes a field afterwards must recompute the hash and sign
// again.
Transaction signed_tx(const crypto::WalletKeyPair& w, TxType type, const std::string& to, int64_t amount,
                      Json data = Json::object(), int64_t nonce = 0) {
    Transaction tx(type, w.address, to, amount, std::move(data), nonce, w.public_key);
    tx.sign(w.private_key);
    return tx;
}

class LedgerTest : public ::testing::Test {
protected:
    // Funds an account from the treasury and closes a block.
    void fund(Ledger& ledger, const std::string& who, int64_t amount) {
        // The transfer has to be in a block before the account exists with a balance, so each call
        // also adds one block to the chain. Tests that check heights count these: one fund call on
        // a new ledger gives height 1. An ASSERT here ends only this helper, not the calling test.
        ASSERT_TRUE(ledger.submit_tx(transfer("treasury", who, amount)).ok);
        ASSERT_TRUE(ledger.produce_block("node_000"));
    }

    // As a fixture member it is set up before the test body runs and outlives the ledgers and
    // stores the body declares, so their files stay in place until they are closed.
    common::testing::TempRoot root_;
};

TEST_F(LedgerTest, FreshLedgerHoldsTheGenesisAllocation) {
    Ledger ledger;
    EXPECT_EQ(ledger.chain_height(), 0);
    EXPECT_EQ(ledger.get_latest_block().block_hash, Block::genesis().block_hash);
    Json s = ledger.stats();
    EXPECT_EQ(s["accounts"], 5);
    // The supply is 1,000,000,000 Kerit, or 10^15 units. The treasury's 3 * 10^14 below is 30
    // percent of it and the architect's 2 * 10^14 is 20 percent.
    EXPECT_EQ(s["total_supply"], GENESIS_SUPPLY_UKERIT);
    EXPECT_EQ(s["supply_check"], true);
    EXPECT_EQ(ledger.get_balance("treasury"), 300'000'000'000'000);
    EXPECT_EQ(ledger.get_balance("architect"), 200'000'000'000'000);
    EXPECT_EQ(ledger.get_account("node_rewards")->account_type, "treasury");
    EXPECT_EQ(ledger.get_account("architect")->account_type, "architect");
    // An unknown address reads as balance 0, while get_account returns an empty optional. Only the
    // second tells a missing account from an empty one.
    EXPECT_EQ(ledger.get_balance("nobody"), 0);
    EXPECT_FALSE(ledger.get_account("nobody"));
    EXPECT_EQ(ledger.str(), "Ledger(height=0 accounts=5 supply=1,000,000,000 Kerit)");
    EXPECT_TRUE(std::filesystem::is_directory(root_.path() / "velk" / "data"));
}

TEST_F(LedgerTest, TransferIsQueuedThenAppliedByABlock) {
    Ledger ledger;
    Transaction tx = transfer("treasury", "alice", 5 * KERIT);
    Outcome out = ledger.submit_tx(tx);
    EXPECT_TRUE(out.ok);
    // Messages quote only the first 12 characters of the hash, here and in the duplicate refusal.
    EXPECT_EQ(out.message, "TX " + tx.tx_hash.substr(0, 12) + " accepted");
    EXPECT_EQ(ledger.pending_count(), 1u);
    EXPECT_EQ(ledger.get_balance("alice"), 0);  // never applied at submission

    std::optional<Block> block = ledger.produce_block("node_000");
    ASSERT_TRUE(block);
    EXPECT_EQ(block->index, 1);
    EXPECT_EQ(block->prev_hash, Block::genesis().block_hash);
    EXPECT_EQ(ledger.get_balance("alice"), 5 * KERIT);
    // Applying the transfer raises the sender's nonce by one even though the transaction itself
    // carried nonce 0.
    EXPECT_EQ(ledger.get_account("treasury")->nonce, 1);
    EXPECT_EQ(ledger.pending_count(), 0u);
    EXPECT_TRUE(ledger.has_transaction(tx.tx_hash));
    // The count is 1 with two blocks in the chain, so genesis adds no transactions to it.
    EXPECT_EQ(ledger.stats()["total_transactions"], 1);
    EXPECT_FALSE(ledger.produce_block("node_000"));  // nothing pending
}

// Every refusal leaves the ledger exactly as it was.
TEST_F(LedgerTest, InvalidTransactionsAreRefusedWithTheirReasonAndChangeNothing) {
    Ledger ledger;
    crypto::WalletKeyPair wallet = crypto::create_wallet();
    crypto::WalletKeyPair other = crypto::create_wallet();
    fund(ledger, wallet.address, 10 * KERIT);
    ASSERT_TRUE(ledger.submit_tx(signed_tx(wallet, TxType::STAKE, "", 2 * KERIT)).ok);
    ASSERT_TRUE(ledger.produce_block("node_000"));
    // Carol gets coin but never locks any, so the unstake and unlock cases below meet a locked
    // amount of 0 on an account that does exist.
    ASSERT_TRUE(ledger.submit_tx(transfer("treasury", "carol", 3 * KERIT, Json::object(), 0)).ok);
    ASSERT_TRUE(ledger.produce_block("node_000"));
    // A stake leaves the balance and is also counted in `locked`, so available = 10 - 2 - 2.
    const int64_t available = 6 * KERIT;

    Transaction tampered = transfer("treasury", "mallory", KERIT);
    tampered.amount = 100 * KERIT;  // content changed after hashing
    // Signed by one wallet in the name of another. The hash is recomputed after the sender
    // changes, otherwise the refusal would be for a hash mismatch and the key check would not be
    // reached.
    Transaction foreign_key = signed_tx(other, TxType::TRANSFER, "bob", KERIT);
    foreign_key.sender = wallet.address;
    foreign_key.tx_hash = foreign_key.compute_hash();
    foreign_key.sign(other.private_key);
    Transaction bad_sig = signed_tx(wallet, TxType::TRANSFER, "bob", KERIT);
    // Flipping one bit touches the signature alone. The content still matches its hash and the key
    // still matches the sender, so only signature verification can refuse it.
    bad_sig.signature[0] = static_cast<char>(bad_sig.signature[0] ^ 1);

    struct Case {
        const char* name;
        Transaction tx;
        Origin origin;
        std::string message;
    };
    // Each case breaks one rule and meets the ones checked before it, so the exact message shows
    // which rule fired. In the distribution case the shares add up to 2000000 against an unlock of
    // 1000000; in the negative share case 2000000 - 1000000 gives the right sum, so only the sign
    // can be refused. The wallet's 2 Kerit stake covers both unlocks, which keeps the lock rule
    // out of the way.
    const Case cases[] = {
        {"mint", Transaction(TxType::MINT, "treasury", "x", 1), Origin::kLocal, "Mint not allowed after genesis"},
        {"negative transfer", transfer("carol", "treasury", -KERIT), Origin::kLocal, "Amount must not be negative"},
        {"zero transfer", transfer("treasury", "carol", 0), Origin::kLocal, "Amount must be positive"},
        {"unknown sender", transfer("ghost", "carol", 1), Origin::kLocal, "Sender ghost not found"},
        {"tampered content", tampered, Origin::kLocal, "Transaction hash mismatch"},
        {"wallet unsigned", transfer(wallet.address, "bob", KERIT), Origin::kLocal,
         "Signature required for wallet sender"},
        {"wallet key of another", foreign_key, Origin::kLocal, "Public key does not match sender address"},
        {"wallet bad signature", bad_sig, Origin::kLocal, "Invalid transaction signature"},
        {"wallet overspend", signed_tx(wallet, TxType::TRANSFER, "bob", available + 1), Origin::kLocal,
         "Insufficient balance: " + std::to_string(available) + " < " + std::to_string(available + 1)},
        {"unstake beyond locked", signed_tx(wallet, TxType::UNSTAKE, "", 2 * KERIT + 1), Origin::kLocal,
         "Unstake exceeds locked amount: 2000000 < 2000001"},
        {"unstake with nothing locked", Transaction(TxType::UNSTAKE, "carol", "", 1), Origin::kLocal,
         "Unstake exceeds locked amount: 0 < 1"},
        {"nonce replay", transfer("carol", "dave", 1, Json::object(), 0), Origin::kLocal, ""},
        {"treasury named by a peer", transfer("treasury", "mallory", KERIT), Origin::kRemote,
         "Sender treasury can only be debited by this node"},
        {"unlock not covered by lock",
         Transaction(TxType::QUERY_UNLOCK, "carol", "distribution", 0,
                     Json{{"distribution", {{"carol", 5}}}, {"unlock_amount", 5}}),
         Origin::kLocal, "Unlock exceeds locked amount: 0 < 5"},
        {"unlock distribution does not sum",
         signed_tx(wallet, TxType::QUERY_UNLOCK, "distribution", 0,
                   Json{{"distribution", {{"treasury", KERIT}, {"bob", KERIT}}}, {"unlock_amount", KERIT}}),
         Origin::kLocal, "Distribution 2000000 does not match unlock amount 1000000"},
        {"unlock negative share",
         signed_tx(wallet, TxType::QUERY_UNLOCK, "distribution", 0,
                   Json{{"distribution", {{"treasury", 2 * KERIT}, {"bob", -KERIT}}}, {"unlock_amount", KERIT}}),
         Origin::kLocal, "Distribution amounts must not be negative"},
    };
    // The nonce case needs an account whose nonce is 3.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(ledger.submit_tx(transfer("carol", "dave", 1)).ok);
    // One block applies all three transfers, and each raises carol's nonce, taking it from 0 to 3.
    ASSERT_TRUE(ledger.produce_block("node_000"));
    ASSERT_EQ(ledger.get_account("carol")->nonce, 3);

    // Taken after all the setup blocks, so any later difference comes from a refused transaction.
    const Json before = ledger.get_all_accounts();
    const int64_t height = ledger.chain_height();
    // Copied by value because the nonce entry is rewritten inside the loop and the table is const.
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        // The table entry is only a placeholder with an empty message. A nonce equal to the
        // account's is already too low: 3 <= 3 is refused, so the next usable nonzero nonce is 4.
        if (std::string(c.name) == "nonce replay") {
            c.tx = transfer("carol", "dave", 1, Json::object(), 3);
            c.message = "Nonce too low: tx.nonce=3 <= account.nonce=3";
        }
        Outcome out = ledger.submit_tx(c.tx, c.origin);
        EXPECT_FALSE(out.ok);
        EXPECT_EQ(out.message, c.message);
    }
    EXPECT_EQ(ledger.pending_count(), 0u);
    EXPECT_EQ(ledger.get_all_accounts(), before);
    EXPECT_EQ(ledger.chain_height(), height);
    // The same signed transfer with a valid signature, and a nonce of 0, pass.
    EXPECT_TRUE(ledger.submit_tx(signed_tx(wallet, TxType::TRANSFER, "bob", available)).ok);
    // Carol's nonce is 3, so 0 would fail the replay comparison if it were treated as an ordinary
    // nonce. Zero means that no nonce was given.
    EXPECT_TRUE(ledger.submit_tx(transfer("carol", "dave", 1, Json::object(), 0)).ok);
}

// Submission checks against the accounts as they would stand after everything already pending.
// Alice's settled balance is still 10 Kerit, but 6 are spoken for, so the second transfer sees
// only 4.
TEST_F(LedgerTest, PendingSpendsThatTogetherOverspendAreRefused) {
    Ledger ledger;
    fund(ledger, "alice", 10 * KERIT);
    EXPECT_TRUE(ledger.submit_tx(transfer("alice", "bob", 6 * KERIT)).ok);
    Outcome second = ledger.submit_tx(transfer("alice", "carol", 6 * KERIT));
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.message, "Insufficient balance: 4000000 < 6000000");
    // Coin received by a pending transfer may be spent by a later pending one, in order.
    EXPECT_TRUE(ledger.submit_tx(transfer("bob", "carol", 6 * KERIT)).ok);
    // The block must keep queue order: bob starts with nothing and can pay carol only after
    // alice's 6 Kerit have reached him.
    ASSERT_TRUE(ledger.produce_block("node_000"));
    EXPECT_EQ(ledger.get_balance("alice"), 4 * KERIT);
    EXPECT_EQ(ledger.get_balance("carol"), 6 * KERIT);
    ledger.check_supply_invariant();
}

TEST_F(LedgerTest, BlockIsAllOrNothing) {
    Ledger ledger;
    fund(ledger, "alice", 10 * KERIT);
    const Json before = ledger.get_all_accounts();
    Block last = ledger.get_latest_block();

    // Two spends that each fit, together more than alice holds.
    Block overspend(last.index + 1, last.block_hash,
                    {transfer("alice", "bob", 6 * KERIT), transfer("alice", "carol", 6 * KERIT)}, "peer");
    // The first transfer fits and leaves 4000000, then the second fails, and the first must not
    // survive it. The snapshot comparison further down proves that bob received nothing.
    Outcome out = ledger.append_block(overspend);
    EXPECT_FALSE(out.ok);
    EXPECT_NE(out.message.find("Insufficient balance: 4000000 < 6000000"), std::string::npos) << out.message;

    Transaction once = transfer("alice", "bob", KERIT);
    // The second copy is refused as already in chain although neither copy is there yet, so
    // duplicates are also looked for within the block being checked.
    Block repeated(last.index + 1, last.block_hash, {once, once}, "peer");
    EXPECT_NE(ledger.append_block(repeated).message.find("already in chain"), std::string::npos);

    // The chain is at height 1, so the next index must be 2; this block claims 3.
    Block wrong_index(last.index + 2, last.block_hash, {transfer("alice", "bob", 1)}, "peer");
    EXPECT_EQ(ledger.append_block(wrong_index).message, "Block index 3 does not follow chain height 1");
    Block wrong_link(last.index + 1, std::string(64, 'e'), {transfer("alice", "bob", 1)}, "peer");
    EXPECT_EQ(ledger.append_block(wrong_link).message, "Block prev_hash does not match the last block");
    Block forged(last.index + 1, last.block_hash, {transfer("alice", "bob", 1)}, "peer");
    // Changed after the constructor set the block hash. Index and link are right, so the mismatch
    // shows that the hash covers the validator.
    forged.validator = "someone else";
    EXPECT_EQ(ledger.append_block(forged).message, "Block hash mismatch");

    // Five blocks have been refused by now. That none moved the chain is also what lets the good
    // block below reuse `last`.
    EXPECT_EQ(ledger.get_all_accounts(), before);
    EXPECT_EQ(ledger.chain_height(), 1);

    // A good block from elsewhere applies, and its transactions can never be applied again.
    Transaction pay = transfer("alice", "bob", 2 * KERIT);
    // Made pending first, so the append has a queued copy to drop when the same transaction
    // arrives in a block from elsewhere.
    ASSERT_TRUE(ledger.submit_tx(pay).ok);
    Block good(last.index + 1, last.block_hash, {pay}, "peer");
    out = ledger.append_block(good);
    EXPECT_TRUE(out.ok) << out.message;
    EXPECT_EQ(out.message, "Block #2 appended");
    EXPECT_EQ(ledger.pending_count(), 0u);  // its pending copy is dropped
    EXPECT_EQ(ledger.submit_tx(pay).message, "Transaction " + pay.tx_hash.substr(0, 12) + " already in chain");
}

// After the funding block, one block carries every kind, so each transaction is checked against
// the effects of those queued before it. The lock has to come before the unlock, which would
// otherwise find nothing locked.
TEST_F(LedgerTest, KindsApplyTheirDocumentedEffects) {
    Ledger ledger;
    fund(ledger, "asker", 3 * KERIT);
    ASSERT_TRUE(ledger.submit_tx(Transaction(TxType::REGISTER_NODE, "node_xyz", "", 0)).ok);
    ASSERT_TRUE(ledger.submit_tx(Transaction(TxType::REGISTER_NODE, "node_abc", "", 0,
                                             Json{{"node_type", "knowledge"}})).ok);
    ASSERT_TRUE(ledger.submit_tx(Transaction(TxType::QUERY_LOCK, "asker", "query_escrow", KERIT)).ok);
    // No unlock_amount: the transaction's own amount is unlocked.
    ASSERT_TRUE(ledger.submit_tx(Transaction(TxType::QUERY_UNLOCK, "asker", "distribution", KERIT,
                                             Json{{"distribution", {{"node_xyz", 300000}, {"treasury", 700000}}}}))
                    .ok);
    ASSERT_TRUE(ledger.submit_tx(Transaction(TxType::COGNITIVE_RESULT, "node_xyz", "", 0, Json{{"score", 0.8}})).ok);
    ASSERT_TRUE(ledger.produce_block("node_000"));

    EXPECT_EQ(ledger.get_account("node_xyz")->account_type, "cognitive");
    EXPECT_EQ(ledger.get_account("node_abc")->account_type, "knowledge");
    // A score of 0.8 adds 30 to the starting reputation of 500.
    EXPECT_EQ(ledger.get_account("node_xyz")->reputation, 530);
    EXPECT_EQ(ledger.get_account("node_xyz")->balance, 300000);
    // The lock moves 1 Kerit from balance to locked, 3 to 2 and 0 to 1. The unlock takes it out of
    // locked and pays it to node_xyz and the treasury as 300000 + 700000, so nothing returns to
    // asker. Lock and unlock each raise the nonce.
    Account asker = *ledger.get_account("asker");
    EXPECT_EQ(asker.balance, 2 * KERIT);
    EXPECT_EQ(asker.locked, 0);
    EXPECT_EQ(asker.nonce, 2);
    ledger.check_supply_invariant();
}

// Outside input changes an account only when the wallet it changes signed it; no origin rewrites the role
// of a genesis account.
TEST_F(LedgerTest, EveryKindFromOutsideNeedsTheSignatureOfTheAccountItChanges) {
    Ledger ledger;
    crypto::WalletKeyPair wallet = crypto::create_wallet();
    crypto::WalletKeyPair other = crypto::create_wallet();
    fund(ledger, wallet.address, 10 * KERIT);
    // The node gets coin and a registration first, so the refusals below can't come from an
    // unknown sender or a short balance, only from the origin.
    fund(ledger, "node_007", 2 * KERIT);
    ASSERT_TRUE(ledger.submit_tx(Transaction(TxType::REGISTER_NODE, "node_007", "", 0)).ok);
    ASSERT_TRUE(ledger.produce_block("node_000"));

    const Json as_node = {{"node_type", "validator"}};
    const Json high_score = {{"score", 1000}};
    // The registration is signed with the wrong wallet's key, then rehashed and signed again after
    // the sender is swapped, so that the key check is the one that refuses it.
    Transaction foreign = signed_tx(other, TxType::REGISTER_NODE, "", 0, as_node);
    foreign.sender = wallet.address;
    foreign.tx_hash = foreign.compute_hash();
    foreign.sign(other.private_key);

    struct Case {
        const char* name;
        Transaction tx;
        Origin origin;
        std::string message;
    };
    // Named accounts have no key to sign with, so from outside they are refused outright; the
    // wording is "debited" for kinds that move coin and "changed" for registrations and scores.
    // Wallets get the signature rules instead. The two local cases show that even this node cannot
    // change the type of a genesis account.
    const Case cases[] = {
        {"register treasury from outside", Transaction(TxType::REGISTER_NODE, "treasury", "", 0, as_node),
         Origin::kRemote, "Sender treasury can only be changed by this node"},
        {"register treasury locally", Transaction(TxType::REGISTER_NODE, "treasury", "", 0, as_node),
         Origin::kLocal, "Account type of treasury cannot change"},
        {"register architect locally", Transaction(TxType::REGISTER_NODE, "architect", "", 0), Origin::kLocal,
         "Account type of architect cannot change"},
        {"register a node id from outside", Transaction(TxType::REGISTER_NODE, "node_007", "", 0, as_node),
         Origin::kRemote, "Sender node_007 can only be changed by this node"},
        {"register a wallet unsigned", Transaction(TxType::REGISTER_NODE, wallet.address, "", 0, as_node),
         Origin::kRemote, "Signature required for wallet sender"},
        {"register a wallet with another key", foreign, Origin::kRemote, "Public key does not match sender address"},
        {"score for a node id from outside",
         Transaction(TxType::COGNITIVE_RESULT, "node_007", "", 0, high_score), Origin::kRemote,
         "Sender node_007 can only be changed by this node"},
        {"score for the treasury from outside",
         Transaction(TxType::COGNITIVE_RESULT, "treasury", "", 0, high_score), Origin::kRemote,
         "Sender treasury can only be changed by this node"},
        {"score for a wallet unsigned", Transaction(TxType::COGNITIVE_RESULT, wallet.address, "", 0, high_score),
         Origin::kRemote, "Signature required for wallet sender"},
        {"node stake from outside", Transaction(TxType::STAKE, "node_007", "", KERIT), Origin::kRemote,
         "Sender node_007 can only be debited by this node"},
        {"node transfer from outside", transfer("node_007", "mallory", KERIT), Origin::kRemote,
         "Sender node_007 can only be debited by this node"},
        {"system unlock from outside",
         Transaction(TxType::QUERY_UNLOCK, "node_rewards", "distribution", 1, Json{{"distribution", {{"m", 1}}}}),
         Origin::kRemote, "Sender node_rewards can only be debited by this node"},
        {"wallet unstake unsigned", Transaction(TxType::UNSTAKE, wallet.address, "", 1), Origin::kRemote,
         "Signature required for wallet sender"},
    };
    const Json before = ledger.get_all_accounts();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome out = ledger.submit_tx(c.tx, c.origin);
        EXPECT_FALSE(out.ok);
        EXPECT_EQ(out.message, c.message);
    }
    EXPECT_EQ(ledger.pending_count(), 0u);
    // With an empty queue no block is made, so no refused transaction can take effect later.
    EXPECT_FALSE(ledger.produce_block("node_000"));
    EXPECT_EQ(ledger.get_all_accounts(), before);

    // What outside input may do: a wallet signing its own registration and score.
    ASSERT_TRUE(ledger.submit_tx(signed_tx(wallet, TxType::REGISTER_NODE, "", 0, as_node), Origin::kRemote).ok);
    ASSERT_TRUE(ledger.submit_tx(signed_tx(wallet, TxType::COGNITIVE_RESULT, "", 0, high_score), Origin::kRemote).ok);
    ASSERT_TRUE(ledger.produce_block("node_000"));
    EXPECT_EQ(ledger.get_account(wallet.address)->account_type, "validator");
    // A score of 1000 adds only 50, against 30 for 0.8, so an outsized score cannot push
    // reputation up in proportion.
    EXPECT_EQ(ledger.get_account(wallet.address)->reputation, 550);
    EXPECT_EQ(ledger.get_account("treasury")->account_type, "treasury");
    EXPECT_EQ(ledger.get_account("node_007")->reputation, 500);
}

TEST_F(LedgerTest, ProduceBlockTakesAtMostOneHundredTransactions) {
    Ledger ledger;
    for (int i = 0; i < 150; ++i) ASSERT_TRUE(ledger.submit_tx(transfer("treasury", "u" + std::to_string(i), 1)).ok);
    std::optional<Block> block = ledger.produce_block("node_000");
    ASSERT_TRUE(block);
    EXPECT_EQ(block->tx_count(), 100u);
    EXPECT_EQ(ledger.pending_count(), 50u);
    // The block took u0 to u99 in order of submission, which leaves u100 at the front.
    EXPECT_EQ(ledger.pending_transactions().front().receiver, "u100");
}

// A block taken from the front of the queue leaves the rest pending without checking it again; the
// pending state must still count what the rest spends, and a block from elsewhere must still re-check it.
TEST_F(LedgerTest, PendingRestStillCountsAfterABlockTakesTheFrontOfTheQueue) {
    Ledger ledger;
    fund(ledger, "alice", 150);
    for (int i = 0; i < 150; ++i) ASSERT_TRUE(ledger.submit_tx(transfer("alice", "bob", 1, Json{{"n", i}})).ok);
    // Takes the first 100 of alice's 150 one-unit spends and leaves 50 pending.
    ASSERT_TRUE(ledger.produce_block("node_000"));
    EXPECT_EQ(ledger.pending_count(), 50u);
    EXPECT_EQ(ledger.get_balance("alice"), 50);
    // Alice's settled balance is 50, but the 50 pending spends use all of it. A pending state
    // rebuilt from the settled accounts alone would accept this transfer.
    EXPECT_EQ(ledger.submit_tx(transfer("alice", "carol", 1)).message, "Insufficient balance: 0 < 1");
    ASSERT_TRUE(ledger.produce_block("node_000"));
    EXPECT_EQ(ledger.pending_count(), 0u);
    EXPECT_EQ(ledger.get_balance("bob"), 150);
    fund(ledger, "alice", 1);
    EXPECT_TRUE(ledger.submit_tx(transfer("alice", "carol", 1)).ok);

    // A block that is not the front of the queue: it spends alice's coin, so her pending spend is dropped.
    const Transaction elsewhere = transfer("alice", "dave", 1, Json{{"from", "peer"}});
    const Block last = ledger.get_latest_block();
    ASSERT_TRUE(ledger.append_block(Block(last.index + 1, last.block_hash, {elsewhere}, "peer")).ok);
    // The peer's block took alice's last unit, so her queued transfer to carol no longer passes
    // and leaves the queue.
    EXPECT_EQ(ledger.pending_count(), 0u);
    EXPECT_EQ(ledger.submit_tx(transfer("alice", "carol", 1, Json{{"again", 1}})).message,
              "Insufficient balance: 0 < 1");
    ledger.check_supply_invariant();
}

TEST_F(LedgerTest, SignedThaiTransferPersistsAcrossReopenWithItsHash) {
    crypto::WalletKeyPair wallet = crypto::create_wallet();
    // Nonce 1 is the lowest nonzero value accepted from an account whose nonce is 0.
    Transaction pay = signed_tx(wallet, TxType::TRANSFER, "bob", 4 * KERIT, Json{{"reason", "ทดสอบ ค่าบริการ"}}, 1);
    {
        // The inner scope closes the first ledger and store before the reopen, so what follows can
        // only come from disk. The store is declared before the ledger because the ledger holds a
        // pointer to it and has to be destroyed first.
        persistence::VELKPersistence store;
        Ledger ledger({}, &store);
        fund(ledger, wallet.address, 10 * KERIT);
        ASSERT_TRUE(ledger.submit_tx(pay).ok);
        ASSERT_TRUE(ledger.produce_block("node_000"));
    }
    persistence::VELKPersistence store;
    Ledger ledger({}, &store);
    EXPECT_EQ(ledger.chain_height(), 2);
    EXPECT_EQ(ledger.get_balance(wallet.address), 6 * KERIT);
    EXPECT_EQ(ledger.get_balance("bob"), 4 * KERIT);
    EXPECT_EQ(ledger.get_account(wallet.address)->nonce, 1);
    const Transaction back = ledger.get_block(2)->transactions.at(0);
    EXPECT_EQ(back.tx_hash, pay.tx_hash);
    // The hash and signature hold only if the stored fields come back exactly as they were when
    // signed, Thai text included.
    EXPECT_TRUE(back.hash_matches());
    EXPECT_TRUE(back.verify_signature());
    EXPECT_EQ(back.data["reason"], "ทดสอบ ค่าบริการ");
    // The nonce would now be too low as well (1 <= 1), but the duplicate check answers first.
    EXPECT_EQ(ledger.submit_tx(pay).message, "Transaction " + pay.tx_hash.substr(0, 12) + " already in chain");
    ledger.check_supply_invariant();
}

TEST_F(LedgerTest, BlockThatCannotBeStoredDoesNotStand) {
    persistence::VELKPersistence store;
    Ledger ledger({}, &store);
    fund(ledger, "alice", 10 * KERIT);
    {
        // A second connection adds the trigger to the database file itself, so it also stops
        // inserts made through the store's connection. It goes in after the funding block, which
        // has to be stored normally.
        SQLite::Database raw(store.db_path(), SQLite::OPEN_READWRITE);
        raw.exec("CREATE TRIGGER refuse BEFORE INSERT ON blocks BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
    }
    const Json before = ledger.get_all_accounts();
    ASSERT_TRUE(ledger.submit_tx(transfer("alice", "bob", KERIT)).ok);
    // The failed insert shows up as an empty result, with height, accounts and queue left as they
    // were before the attempt.
    EXPECT_FALSE(ledger.produce_block("node_000"));
    EXPECT_EQ(ledger.chain_height(), 1);
    EXPECT_EQ(ledger.get_all_accounts(), before);
    EXPECT_EQ(ledger.pending_count(), 1u);  // still waiting for a block that can be stored
    {
        SQLite::Database raw(store.db_path(), SQLite::OPEN_READWRITE);
        raw.exec("DROP TRIGGER refuse");
    }
    EXPECT_TRUE(ledger.produce_block("node_000"));
    // Genesis, the funding block and the block that failed at first.
    EXPECT_EQ(store.block_count(), 3);
}

TEST_F(LedgerTest, WithLockRunsCheckThenApplyInOneCriticalSection) {
    Ledger ledger;
    ASSERT_TRUE(ledger.submit_tx(transfer("treasury", "alice", KERIT)).ok);
    // Building and appending share one hold of the lock, so no other block can take the
    // candidate's index or spend its coin in between. The lambda's return value becomes the result
    // of with_lock. Checks inside it use EXPECT because ASSERT works only in functions returning
    // void.
    Outcome out = ledger.with_lock([](LockedLedger& l) {
        std::optional<Block> candidate = l.build_candidate("leader");
        EXPECT_TRUE(candidate);
        EXPECT_EQ(l.pending().size(), 1u);  // a candidate leaves its transactions pending
        candidate->add_signature("leader", std::string(128, 'a'));
        return l.append_block(*candidate);
    });
    EXPECT_TRUE(out.ok) << out.message;
    EXPECT_EQ(ledger.get_latest_block().signatures.size(), 1u);
    EXPECT_EQ(ledger.pending_count(), 0u);
}

TEST_F(LedgerTest, SaveWritesTheWholeLedgerAsJsonWithThaiKept) {
    Ledger ledger(root_.path() / "ledger-data");
    ASSERT_TRUE(ledger.submit_tx(transfer("treasury", "alice", 5, Json{{"reason", "โบนัส"}})).ok);
    ASSERT_TRUE(ledger.produce_block("node_000"));
    ledger.save();
    std::ifstream in(root_.path() / "ledger-data" / "ledger.json");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The raw text is searched before parsing because a file with escaped characters would parse
    // to the same string and hide the difference.
    EXPECT_NE(text.find("โบนัส"), std::string::npos);
    Json saved = Json::parse(text);
    EXPECT_EQ(saved["total_supply"], GENESIS_SUPPLY_UKERIT);
    EXPECT_EQ(saved["accounts"]["alice"]["balance"], 5);
    EXPECT_EQ(saved["blocks"].size(), 2u);
}

TEST_F(LedgerTest, SupplyInvariantErrorNamesTotalsAndDifference) {
    // The difference is the first total minus the second, 5 here.
    SupplyInvariantError e(1'000'000'000'000'005, 1'000'000'000'000'000);
    EXPECT_STREQ(e.what(), "SUPPLY INVARIANT VIOLATED: 1000000000000005 != 1000000000000000 (diff=5)");
}

TEST_F(LedgerTest, StatsAnswerWhileABlockHoldsTheLedgerLock) {
    Ledger ledger;
    fund(ledger, "alice", 10 * KERIT);
    ASSERT_TRUE(ledger.submit_tx(transfer("alice", "bob", KERIT)).ok);
    std::promise<Json> answered;
    std::future<Json> stats = answered.get_future();
    std::thread reader;
    ledger.with_lock([&](LockedLedger&) {
        // A reader that needed the ledger's lock would still be waiting when the wait below gives up.
        reader = std::thread([&] { answered.set_value(ledger.stats()); });
        // The timed wait turns a blocked reader into a failed expectation instead of a hang.
        EXPECT_EQ(stats.wait_for(std::chrono::seconds(120)), std::future_status::ready);
        return 0;
    });
    // Joined only after the lock is released. Inside the lambda, a reader waiting for the lock
    // would never finish and the join would deadlock.
    reader.join();
    const Json s = stats.get();
    EXPECT_EQ(s["chain_height"], 1);
    EXPECT_EQ(s["total_blocks"], 2);
    EXPECT_EQ(s["total_transactions"], 1);
    EXPECT_EQ(s["pending_transactions"], 1);
    // Five genesis accounts and alice. Bob's transfer is still pending, and a pending receiver is
    // not counted as an account.
    EXPECT_EQ(s["accounts"], 6);
    EXPECT_EQ(s["supply_check"], true);
    EXPECT_EQ(ledger.str(), "Ledger(height=1 accounts=6 supply=1,000,000,000 Kerit)");
}

// Run under `make asan`: readers on eight threads while one thread appends blocks.
TEST_F(LedgerTest, ReadersOnEightThreadsWhileOneAppends) {
    Ledger ledger;
    std::atomic<bool> done{false};
    // Atomic because all eight readers may add to it; the total is checked once, after they have
    // joined.
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 8; ++t) {
        readers.emplace_back([&] {
            while (!done.load()) {
                Json s = ledger.stats();
                // Each snapshot must be consistent in itself. Stats that mixed accounts from
                // before and after a block could show a supply that does not add up.
                if (s["supply_check"] != true) ++bad;
                auto blocks = ledger.get_blocks(0, 5);
                // Genesis exists from construction, so a range starting at 0 is never empty and
                // begins with index 0, however far the writer has got.
                if (blocks.empty() || blocks.front().index != 0) ++bad;
                (void)ledger.get_balance("alice");
                (void)ledger.get_latest_block();
                (void)ledger.get_all_accounts();
            }
        });
    }
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(ledger.submit_tx(transfer("treasury", "alice", 1 + i)).ok);
        ASSERT_TRUE(ledger.produce_block("node_000"));
    }
    // Has to be set before the joins, since the readers loop until they see it.
    done = true;
    for (auto& r : readers) r.join();
    EXPECT_EQ(bad.load(), 0);
    // Every round queues one transfer and closes one block, so 50 rounds give height 50.
    EXPECT_EQ(ledger.chain_height(), 50);
}

}  // namespace
}  // namespace velk::chain
