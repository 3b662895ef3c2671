// The ledger's block window: with a chain store only the newest blocks stay in memory, and every read,
// duplicate check and restart answers as a ledger holding every block would.

#include <fstream>
#include <iterator>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include "common/test_support.h"
#include "velk/chain/ledger.h"
#include "velk/config.h"
#include "velk/crypto/wallet.h"
#include "velk/persistence/persistence.h"

namespace velk::chain {
namespace {

using common::Json;

constexpr int64_t WINDOW = 3;
constexpr int64_t BLOCKS = 13;  // after genesis

LedgerOptions windowed(int64_t window = WINDOW, int64_t batch = 500) {
    LedgerOptions o;
    o.window_blocks = window;
    o.restore_batch_blocks = batch;
    return o;
}

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), {}};
}

class LedgerWindowTest : public ::testing::Test {
protected:
    // A chain made on an all-in-memory ledger: transfers with Thai data, integer and fractional amounts,
    // signed wallet spends, an empty-data block, so old blocks read back carry every kind of field.
    void SetUp() override {
        wallet_ = crypto::create_wallet();
        reference_ = std::make_unique<Ledger>(root_.path() / "reference", nullptr, clock_);
        for (int64_t i = 1; i <= BLOCKS; ++i) {
            if (i == 1) {
                ASSERT_TRUE(reference_->submit_tx(Transaction(TxType::TRANSFER, "treasury", wallet_.address,
                                                              1'000 * UKERIT_PER_KERIT))
                                .ok);
            } else if (i % 3 == 0) {
                Transaction tx(TxType::TRANSFER, wallet_.address, "bob", 1'000 + i, {{"หมายเหตุ", "ค่ากาแฟ"}}, i,
                               wallet_.public_key);
                tx.sign(wallet_.private_key);
                ASSERT_TRUE(reference_->submit_tx(tx).ok);
            } else {
                for (int k = 0; k < 3; ++k) {
                    ASSERT_TRUE(reference_->submit_tx(Transaction(TxType::TRANSFER, "treasury",
                                                                  "user" + std::to_string(k), 7 * i + k,
                                                                  {{"n", i * 10 + k}, {"w", 0.25}}))
                                    .ok);
                }
            }
            ASSERT_TRUE(reference_->produce_block("node_00" + std::to_string(i % 3)));
        }
        chain_ = reference_->get_blocks(1, BLOCKS);
        ASSERT_EQ(static_cast<int64_t>(chain_.size()), BLOCKS);
    }

    // The same chain appended to a ledger over the store.
    std::unique_ptr<Ledger> windowed_copy(persistence::VELKPersistence& store, LedgerOptions options = windowed()) {
        auto ledger = std::make_unique<Ledger>(root_.path() / "windowed", &store, clock_, std::move(options));
        for (const Block& b : chain_) {
            Outcome r = ledger->append_block(b);
            EXPECT_TRUE(r.ok) << r.message;
        }
        return ledger;
    }

    // Every read a route or a syncing peer makes, compared with the all-in-memory ledger.
    void expect_same_answers(const Ledger& ledger) {
        for (int64_t i = 0; i <= BLOCKS + 1; ++i) {
            auto got = ledger.get_block(i);
            auto want = reference_->get_block(i);
            ASSERT_EQ(got.has_value(), want.has_value()) << i;
            if (got) {
                EXPECT_EQ(got->to_dict(), want->to_dict()) << i;
            }
        }
        struct Range {
            int64_t start, limit;
        };
        // Ranges all old, across the window's edge, all recent, past the end, negative and huge.
        for (const Range& r : std::vector<Range>{{0, 5}, {2, 100}, {BLOCKS - 1, 10}, {BLOCKS + 3, 5}, {-4, 3},
                                                 {0, INT64_MAX}, {5, 0}}) {
            Json got = Json::array(), want = Json::array();
            for (const Block& b : ledger.get_blocks(r.start, r.limit)) got.push_back(b.to_dict());
            for (const Block& b : reference_->get_blocks(r.start, r.limit)) want.push_back(b.to_dict());
            EXPECT_EQ(got, want) << r.start << "+" << r.limit;
        }
        EXPECT_EQ(ledger.get_latest_block().to_dict(), reference_->get_latest_block().to_dict());
        EXPECT_EQ(ledger.stats(), reference_->stats());
        EXPECT_EQ(ledger.get_all_accounts(), reference_->get_all_accounts());
        for (const Block& b : chain_) {
            for (const Transaction& tx : b.transactions) EXPECT_TRUE(ledger.has_transaction(tx.tx_hash));
        }
        EXPECT_FALSE(ledger.has_transaction(std::string(64, 'e')));
    }

    common::testing::TempRoot root_;
    // One clock for every ledger, so accounts created by the same blocks read back alike.
    common::Clock clock_ = [] { return 1'700'000'000.0; };
    crypto::WalletKeyPair wallet_;
    std::unique_ptr<Ledger> reference_;
    std::vector<Block> chain_;
};

TEST_F(LedgerWindowTest, EvictedBlocksReadBackAsAnAllInMemoryLedgerHoldsThem) {
    persistence::VELKPersistence store(root_.path() / "velk_chain.db");
    auto ledger = windowed_copy(store);
    EXPECT_EQ(ledger->blocks_in_memory(), static_cast<std::size_t>(WINDOW));
    EXPECT_GT(ledger->fingerprint_bytes(), 0u);
    expect_same_answers(*ledger);

    // The whole-ledger file reads old blocks back too.
    ledger->save("ledger.json");
    reference_->save("ledger.json");
    EXPECT_EQ(read_file(root_.path() / "windowed" / "ledger.json"),
              read_file(root_.path() / "reference" / "ledger.json"));
}

TEST_F(LedgerWindowTest, WithoutAStoreOrWithAWindowOfZeroEveryBlockStaysInMemory) {
    Ledger plain(root_.path() / "plain", nullptr, clock_, windowed(1));
    for (const Block& b : chain_) ASSERT_TRUE(plain.append_block(b).ok);
    EXPECT_EQ(plain.blocks_in_memory(), static_cast<std::size_t>(BLOCKS + 1));
    expect_same_answers(plain);

    persistence::VELKPersistence store(root_.path() / "velk_chain.db");
    auto all = windowed_copy(store, windowed(0));
    EXPECT_EQ(all->blocks_in_memory(), static_cast<std::size_t>(BLOCKS + 1));
    EXPECT_EQ(all->fingerprint_bytes(), 0u);
}

TEST_F(LedgerWindowTest, DuplicateOfAnEvictedTransactionIsStillRefused) {
    persistence::VELKPersistence store(root_.path() / "velk_chain.db");
    auto ledger = windowed_copy(store);
    const Transaction old = chain_.front().transactions.front();  // block 1, long out of memory
    ASSERT_FALSE(ledger->get_block(1)->transactions.empty());
    EXPECT_EQ(ledger->submit_tx(old).message, "Transaction " + old.tx_hash.substr(0, 12) + " already in chain");

    // A block that carries it again, however well formed, is refused whole.
    const Block last = ledger->get_latest_block();
    Block replay(last.index + 1, last.block_hash, {old}, "node_000");
    Outcome r = ledger->append_block(replay);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "Block #" + std::to_string(last.index + 1) + " refused: TX " + old.tx_hash.substr(0, 12) +
                             ": already in chain");
    EXPECT_EQ(ledger->chain_height(), BLOCKS);
}

TEST_F(LedgerWindowTest, FingerprintCollisionNeverRefusesANewTransaction) {
    persistence::VELKPersistence store(root_.path() / "velk_chain.db");
    LedgerOptions coarse = windowed();
    coarse.fingerprint = [](std::string_view) -> uint64_t { return 42; };  // every old hash collides
    auto ledger = windowed_copy(store, std::move(coarse));

    Transaction fresh(TxType::TRANSFER, "treasury", "carol", 5, {{"n", "new"}});
    Outcome ok = ledger->submit_tx(fresh);
    EXPECT_TRUE(ok.ok) << ok.message;
    EXPECT_FALSE(ledger->has_transaction(fresh.tx_hash));
    ASSERT_TRUE(ledger->produce_block("node_000"));
    EXPECT_EQ(ledger->get_balance("carol"), 5);
    // The collision did not blind the check either.
    const Transaction old = chain_.front().transactions.front();
    EXPECT_EQ(ledger->submit_tx(old).message, "Transaction " + old.tx_hash.substr(0, 12) + " already in chain");
}

TEST_F(LedgerWindowTest, RestartRestoresTheSameStateInBatches) {
    const auto db = root_.path() / "velk_chain.db";
    {
        persistence::VELKPersistence store(db);
        windowed_copy(store);
    }
    // Batches that split the chain unevenly, evenly, and one larger than the chain.
    for (int64_t batch : {2, 7, 500}) {
        persistence::VELKPersistence store(db);
        Ledger ledger(root_.path() / "windowed", &store, clock_, windowed(WINDOW, batch));
        EXPECT_EQ(ledger.blocks_in_memory(), static_cast<std::size_t>(WINDOW)) << batch;
        expect_same_answers(ledger);
        const Transaction old = chain_.front().transactions.front();
        EXPECT_FALSE(ledger.submit_tx(old).ok);
    }
    persistence::VELKPersistence store(db);
    Ledger all(root_.path() / "windowed", &store, clock_, windowed(0));
    EXPECT_EQ(all.blocks_in_memory(), static_cast<std::size_t>(BLOCKS + 1));
    expect_same_answers(all);
}

TEST_F(LedgerWindowTest, DamagedStoreGivesAClearErrorAndLosesNothing) {
    const auto db = root_.path() / "velk_chain.db";
    {
        persistence::VELKPersistence store(db);
        auto ledger = windowed_copy(store);
        // An old block lost under a running ledger: its read fails by name, the chain goes on.
        SQLite::Database raw(db, SQLite::OPEN_READWRITE);
        raw.exec("UPDATE blocks SET idx = 1000 WHERE idx = 2");
        try {
            ledger->get_blocks(0, 5);
            ADD_FAILURE() << "a lost block was not reported";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Chain store has lost block 2");
        }
        EXPECT_EQ(ledger->get_block(BLOCKS)->to_dict(), chain_.back().to_dict());  // in memory
        ASSERT_TRUE(ledger->submit_tx(Transaction(TxType::TRANSFER, "treasury", "dave", 3)).ok);
        EXPECT_TRUE(ledger->produce_block("node_000"));
        raw.exec("UPDATE blocks SET idx = 2 WHERE idx = 1000");
    }
    {
        // A block row that no longer decodes: the restart is refused by name and the file is left as it is.
        SQLite::Database raw(db, SQLite::OPEN_READWRITE);
        raw.exec("UPDATE blocks SET data = '{\"index\": 4}' WHERE idx = 4");
    }
    const std::string before = read_file(db);
    {
        persistence::VELKPersistence store(db);
        try {
            Ledger ledger(root_.path() / "windowed", &store, clock_, windowed(WINDOW, 2));
            ADD_FAILURE() << "a damaged store was restored";
        } catch (const ChainRestoreError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Chain store refused: block at position 4 does not decode", 0), 0u)
                << e.what();
        }
    }
    EXPECT_EQ(read_file(db), before);
}

TEST_F(LedgerWindowTest, TransactionRowsOutOfStepKeepEveryBlockInMemory) {
    const auto db = root_.path() / "velk_chain.db";
    const Transaction old = chain_.front().transactions.front();
    {
        persistence::VELKPersistence store(db);
        windowed_copy(store);
        SQLite::Database raw(db, SQLite::OPEN_READWRITE);
        raw.exec("DELETE FROM transactions WHERE tx_hash = '" + old.tx_hash + "'");
    }
    // The missing row could not confirm a duplicate, so nothing is left to the store to answer.
    persistence::VELKPersistence store(db);
    Ledger ledger(root_.path() / "windowed", &store, clock_, windowed());
    EXPECT_EQ(ledger.blocks_in_memory(), static_cast<std::size_t>(BLOCKS + 1));
    expect_same_answers(ledger);
    EXPECT_EQ(ledger.submit_tx(old).message, "Transaction " + old.tx_hash.substr(0, 12) + " already in chain");
}

TEST_F(LedgerWindowTest, ReplacedChainKeepsOnlyItsWindowAndItsOwnHashes) {
    persistence::VELKPersistence store(root_.path() / "velk_chain.db");
    Ledger ledger(root_.path() / "windowed", &store, clock_, windowed());
    ASSERT_TRUE(ledger.submit_tx(Transaction(TxType::TRANSFER, "treasury", "local", 9)).ok);
    ASSERT_TRUE(ledger.produce_block("node_000"));
    const Transaction pending_old = chain_.front().transactions.front();
    ASSERT_TRUE(ledger.submit_tx(pending_old).ok);  // waits while the network's chain arrives

    Outcome r = ledger.replace_chain(chain_);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(ledger.blocks_in_memory(), static_cast<std::size_t>(WINDOW));
    EXPECT_EQ(ledger.pending_count(), 0u);  // it is in an old block of the new chain
    expect_same_answers(ledger);
    EXPECT_EQ(ledger.get_balance("local"), 0);
}

}  // namespace
}  // namespace velk::chain
