/*
 * Puts chain stores through restarts, old layouts and damage to pin down what a ledger restores,
 * repairs or refuses. The restore tests first fill a store, through a live ledger or with
 * hand-made rows, and then open a new ledger on it, which can know only what was stored. The last
 * tests swap a ledger's chain for one built by another ledger, and reopen the store to see that
 * memory and disk agree. Stores are opened without a path, so each test, and each case of a looped
 * test, holds a temporary root of its own.
 */
#include <fstream>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include "common/test_support.h"
#include "velk/chain/ledger.h"
#include "velk/config.h"
#include "velk/persistence/persistence.h"

namespace velk::chain {
namespace {

using common::Json;

// Amounts are doubles, so the same row can stand for whole Kerit or micro-kerit; restore decides
// which from the sum of all balances. It reads a reputation up to 1.0 as a fraction, so the
// default 0.5 comes back as 500.
Json account_row(const std::string& address, double balance, double locked = 0, Json reputation = 0.5) {
    return Json{{"address", address},       {"balance", balance}, {"locked", locked},
                {"account_type", "user"},   {"nonce", 0},         {"reputation", reputation},
                {"created_at", 1700000000.0}};
}

class LedgerRestoreTest : public ::testing::Test {
protected:
    // A store holding genesis and one empty block after it, plus the given account rows.
    void write_store(const Json& accounts) {
        persistence::VELKPersistence store;
        // A ledger restores only from a store with more than one block; with genesis alone it
        // would build genesis and ignore the account rows. Block 1 therefore follows with the next
        // index and the genesis hash as its prev_hash, which restore checks.
        Block genesis = Block::genesis();
        store.save_block(genesis.to_dict());
        store.save_block(Block(1, genesis.block_hash, {}, "node_000").to_dict());
        store.save_accounts(accounts);
    }

    common::testing::TempRoot root_;
};

TEST_F(LedgerRestoreTest, RestartBringsBackAccountsBlocksAndSupply) {
    Json before;
    std::string tip;
    {
        // The ledger only borrows the store, so the store is declared first and destroyed last.
        persistence::VELKPersistence store;
        Ledger ledger({}, &store);
        ASSERT_TRUE(ledger.submit_tx(Transaction(TxType::TRANSFER, "treasury", "alice", 7)).ok);
        // alice has no coin in the applied accounts yet. The stake passes because submissions are
        // validated against the running state of the pending queue, where the 7 has already
        // arrived.
        ASSERT_TRUE(ledger.submit_tx(Transaction(TxType::STAKE, "alice", "", 3)).ok);
        ASSERT_TRUE(ledger.produce_block("node_000"));
        ASSERT_TRUE(ledger.submit_tx(Transaction(TxType::TRANSFER, "treasury", "bob", 1)).ok);  // pending only
        // Taken while bob's transfer is pending, so the comparison after the restart also shows
        // that a queued transaction leaves the applied accounts alone.
        before = ledger.get_all_accounts();
        tip = ledger.get_latest_block().block_hash;
    }
    persistence::VELKPersistence store;
    Ledger ledger({}, &store);
    EXPECT_EQ(ledger.get_all_accounts(), before);
    EXPECT_EQ(ledger.get_latest_block().block_hash, tip);
    EXPECT_EQ(ledger.pending_count(), 0u);  // pending transactions are never stored
    EXPECT_EQ(ledger.total_supply(), GENESIS_SUPPLY_UKERIT);
    EXPECT_EQ(ledger.get_account("alice")->locked, 3);
}

TEST_F(LedgerRestoreTest, StoreWithOnlyGenesisRebuildsGenesis) {
    {
        persistence::VELKPersistence store;
        Ledger ledger({}, &store);
        // A chain that never grew past genesis does not count as data, so the second ledger takes
        // the genesis path instead of restoring.
        EXPECT_FALSE(store.has_data());
    }
    persistence::VELKPersistence store;
    Ledger ledger({}, &store);
    EXPECT_EQ(ledger.chain_height(), 0);
    EXPECT_EQ(ledger.get_balance("treasury"), 300'000'000'000'000);
}

TEST_F(LedgerRestoreTest, LegacyWholeKeritStoreIsScaledToMicroKerit) {
    // Sum 1,000,000,000: the older layout in whole Kerit (0.57 Kerit must not lose a micro-kerit).
    write_store(Json{{"treasury", account_row("treasury", 299'999'999.43, 0.0, 0.7)},
                     {"architect", account_row("architect", 200'000'000)},
                     {"node_rewards", account_row("node_rewards", 300'000'000)},
                     {"holders_pool", account_row("holders_pool", 99'999'999)},
                     {"ecosystem", account_row("ecosystem", 100'000'000)},
                     {"alice", account_row("alice", 0.57, 1.0, nullptr)}});
    persistence::VELKPersistence store;
    Ledger ledger({}, &store);
    // The balances sum to 999,999,999, far below the 10 x GENESIS_SUPPLY threshold, so every
    // amount is multiplied by 10^6 and rounded: 299,999,999.43 becomes 299,999,999,430,000.
    EXPECT_EQ(ledger.get_balance("treasury"), 299'999'999'430'000);
    EXPECT_EQ(ledger.get_balance("alice"), 570'000);
    EXPECT_EQ(ledger.get_account("alice")->locked, 1'000'000);
    EXPECT_EQ(ledger.get_account("treasury")->reputation, 700);  // a fraction reputation
    EXPECT_EQ(ledger.get_account("alice")->reputation, 500);     // null reputation
    // The balances alone are one Kerit short; alice's locked 1.0 completes the supply, since
    // locked amounts count towards it. No repair is booked.
    EXPECT_EQ(ledger.total_supply(), GENESIS_SUPPLY_UKERIT);
    EXPECT_EQ(ledger.stats()["supply_check"], true);
}

TEST_F(LedgerRestoreTest, SmallSupplyResidueIsRepairedAtTheTreasuryOnly) {
    struct Case {
        const char* name;
        int64_t shortfall;
        int64_t treasury_after;
        int64_t supply_after;
    };
    const Case cases[] = {
        {"600 short: repaired", 600, 300'000'000'000'000, GENESIS_SUPPLY_UKERIT},
        {"5000 short: kept as restored", 5000, 300'000'000'000'000 - 5000, GENESIS_SUPPLY_UKERIT - 5000},
    };
    // With 600 missing, diff is -600, below the limit of 1000 in size, so subtracting it adds 600
    // to the treasury. With 5000 missing nothing is booked, and the restored sum becomes the
    // supply to guard, which is why supply_check holds in both cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        common::testing::TempRoot root;
        write_store(Json{{"treasury", account_row("treasury", 300'000'000'000'000.0 - c.shortfall)},
                         {"architect", account_row("architect", 200'000'000'000'000.0)},
                         {"node_rewards", account_row("node_rewards", 300'000'000'000'000.0)},
                         {"holders_pool", account_row("holders_pool", 100'000'000'000'000.0)},
                         {"ecosystem", account_row("ecosystem", 100'000'000'000'000.0)}});
        persistence::VELKPersistence store;
        Ledger ledger({}, &store);
        EXPECT_EQ(ledger.get_balance("treasury"), c.treasury_after);
        EXPECT_EQ(ledger.total_supply(), c.supply_after);
        EXPECT_EQ(ledger.stats()["supply_check"], true);
    }
}

// A stored chain with a gap, a broken link or an undecodable block is refused, never half restored.
TEST_F(LedgerRestoreTest, BrokenStoredChainIsRefusedWithWhatWasFound) {
    struct Case {
        const char* name;
        const char* sql;
        const char* expected;
    };
    // Each case stops restore at a different step. Missing accounts are noticed before any block
    // is read, and the 4 counts genesis plus three produced blocks. Bad JSON fails in the store's
    // batch read, so the message is the read error and not the one for a block that does not
    // decode.
    const Case cases[] = {
        {"gap", "DELETE FROM blocks WHERE idx = 1", "gap in the block indexes: expected block 1, found block 2"},
        {"broken link", "UPDATE blocks SET data = json_set(data, '$.prev_hash', 'ff') WHERE idx = 2",
         "broken link at block 2"},
        {"not JSON", "UPDATE blocks SET data = '{oops' WHERE idx = 1", "cannot read the chain"},
        {"no accounts", "DELETE FROM accounts", "4 blocks stored but no accounts"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        common::testing::TempRoot root;
        {
            persistence::VELKPersistence store;
            Ledger ledger({}, &store);
            for (int i = 0; i < 3; ++i) {
                ASSERT_TRUE(ledger.submit_tx(Transaction(TxType::TRANSFER, "treasury", "alice", 1 + i)).ok);
                ASSERT_TRUE(ledger.produce_block("node_000"));
            }
            SQLite::Database raw(store.db_path(), SQLite::OPEN_READWRITE);
            raw.exec(c.sql);
        }
        persistence::VELKPersistence store;
        // Counted after the damage, so the gap case expects 3 rows and the others 4.
        const int64_t rows = store.block_count();
        try {
            Ledger ledger({}, &store);
            FAIL() << "a broken chain was restored";
        } catch (const ChainRestoreError& e) {
            EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
        }
        EXPECT_EQ(store.block_count(), rows);  // nothing was rewritten over the damage
    }
}

// Damage to the file itself stops the store from opening, and the file stays as it was.
TEST_F(LedgerRestoreTest, TruncatedDatabaseIsRefusedAndKept) {
    const auto path = persistence::VELKPersistence::default_db_path();
    {
        persistence::VELKPersistence store;
        Ledger ledger({}, &store);
        for (int i = 0; i < 200; ++i) {
            ASSERT_TRUE(ledger.submit_tx(Transaction(TxType::TRANSFER, "treasury", "u" + std::to_string(i), 1)).ok);
            // Closes a block after every tenth transfer, 20 blocks in all, with nothing left
            // pending.
            if (i % 10 == 9) {
                ASSERT_TRUE(ledger.produce_block("node_000"));
            }
        }
    }
    // Measured once the store is closed, so the cut is made to a file no longer in use.
    const auto size = std::filesystem::file_size(path);
    std::filesystem::resize_file(path, size / 2);
    // The store's own constructor throws, so no ledger is reached and the error is not a
    // ChainRestoreError.
    EXPECT_THROW({ persistence::VELKPersistence store; }, persistence::StoreDamagedError);
    EXPECT_EQ(std::filesystem::file_size(path), size / 2);
}

}  // namespace
}  // namespace velk::chain

namespace velk::chain {
namespace {

// The network's chain, made by another node: two blocks of transfers from the treasury.
std::vector<Block> remote_chain(const std::filesystem::path& dir) {
    // Without a store every block stays in memory. The result starts at index 1 because
    // replace_chain applies blocks on top of the genesis allocation, which both ledgers share.
    Ledger other(dir, nullptr);
    EXPECT_TRUE(other.submit_tx(Transaction(TxType::TRANSFER, "treasury", "carol", 5'000)).ok);
    EXPECT_TRUE(other.produce_block("bootstrap").has_value());
    EXPECT_TRUE(other.submit_tx(Transaction(TxType::TRANSFER, "treasury", "dave", 7'000)).ok);
    EXPECT_TRUE(other.produce_block("bootstrap").has_value());
    return other.get_blocks(1, 10);
}

TEST_F(LedgerRestoreTest, ReplaceChainTakesTheNetworkChainInPlaceOfOwnStartBlocks) {
    const std::vector<Block> remote = remote_chain(root_.path() / "remote");
    {
        persistence::VELKPersistence store;
        Ledger ledger({}, &store);
        ASSERT_TRUE(ledger.submit_tx(Transaction(TxType::TRANSFER, "treasury", "test_user", 9'000)).ok);
        ASSERT_TRUE(ledger.produce_block("node_000"));
        ASSERT_TRUE(ledger.submit_tx(Transaction(TxType::TRANSFER, "treasury", "erin", 1)).ok);  // pending
        auto r = ledger.replace_chain(remote);
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(r.message, "Chain replaced at height 2");
        EXPECT_EQ(ledger.get_balance("carol"), 5'000);
        EXPECT_EQ(ledger.get_balance("dave"), 7'000);
        // get_balance gives 0 for an unknown account too; the reopened ledger below tells the two
        // apart through get_account.
        EXPECT_EQ(ledger.get_balance("test_user"), 0);
        EXPECT_EQ(ledger.get_latest_block().block_hash, remote.back().block_hash);
        EXPECT_EQ(ledger.pending_count(), 1u);  // still valid on the new chain
        EXPECT_NO_THROW(ledger.check_supply_invariant());
        // The running figures follow the swapped chain, not the one it replaced.
        const Json stats = ledger.stats();
        EXPECT_EQ(stats["total_transactions"], 2);
        EXPECT_EQ(stats["pending_transactions"], 1);
        // Five genesis accounts plus carol and dave. test_user went with the old chain, and erin's
        // transfer is only pending.
        EXPECT_EQ(stats["accounts"], 7);
        EXPECT_EQ(stats["supply_check"], true);
    }
    persistence::VELKPersistence store;
    Ledger reopened({}, &store);
    EXPECT_EQ(reopened.chain_height(), 2);
    EXPECT_EQ(reopened.stats()["total_transactions"], 2);
    EXPECT_EQ(reopened.get_balance("dave"), 7'000);
    EXPECT_FALSE(reopened.get_account("test_user").has_value());
}

TEST_F(LedgerRestoreTest, ReplaceChainRefusesABrokenChainAndChangesNothing) {
    std::vector<Block> remote = remote_chain(root_.path() / "remote");
    persistence::VELKPersistence store;
    Ledger ledger({}, &store);
    ASSERT_TRUE(ledger.submit_tx(Transaction(TxType::TRANSFER, "treasury", "test_user", 9'000)).ok);
    ASSERT_TRUE(ledger.produce_block("node_000"));
    const Json before = ledger.get_all_accounts();
    const std::string tip = ledger.get_latest_block().block_hash;

    std::vector<Block> forged = remote;
    // This is block 2, so block 1 has already been applied on the scratch ledger when the refusal
    // comes; the live state must still not show it.
    forged[1].transactions[0].amount = 7'000'000;  // content no longer matches its hash
    EXPECT_FALSE(ledger.replace_chain(forged).ok);
    std::vector<Block> gap = {remote[1]};  // does not start after genesis
    EXPECT_FALSE(ledger.replace_chain(gap).ok);

    EXPECT_EQ(ledger.get_all_accounts(), before);
    EXPECT_EQ(ledger.get_latest_block().block_hash, tip);
    // Restores from the same store, which proves that the refused chains did not reach the disk
    // either.
    Ledger reopened({}, &store);
    EXPECT_EQ(reopened.get_latest_block().block_hash, tip);
}

}  // namespace
}  // namespace velk::chain
