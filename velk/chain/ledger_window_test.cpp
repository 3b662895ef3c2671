// The ledger's block window: with a chain store only the newest blocks stay in memory, and every read,
// duplicate check and restart answers as a ledger holding every block would.

#include <fstream>
#include <iterator>
#include <random>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include "common/test_support.h"
#include "velk/chain/ledger.h"
#include "velk/chain/ledger_window.h"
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
    EXPECT_EQ(ledger.fingerprint_bytes(), 0u);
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

TEST(FingerprintFilterTest, NeverForgetsAFingerprintAndNeverGrows) {
    struct Case {
        std::size_t asked, held;
    };
    // Sizes are powers of two of at least 8 bytes, allocated only once something is kept.
    for (const Case& c : std::vector<Case>{{0, 8}, {8, 8}, {1000, 512}, {OLD_TX_FILTER_BYTES, OLD_TX_FILTER_BYTES}}) {
        FingerprintFilter f(c.asked);
        EXPECT_EQ(f.bytes(), 0u) << c.asked;
        EXPECT_FALSE(f.may_contain(7));
        f.insert(7);
        EXPECT_EQ(f.bytes(), c.held) << c.asked;
        EXPECT_TRUE(f.may_contain(7));
    }
    // 64 KiB holding 20,000 fingerprints, random and patterned (consecutive numbers, as a coarse
    // fingerprint gives): every one found, the size unchanged, strangers rarely let through (26 bits
    // per fingerprint: about 8 in 100,000 expected).
    std::mt19937_64 rng(52);
    for (bool patterned : {false, true}) {
        FingerprintFilter f(64 << 10);
        std::vector<uint64_t> kept(20'000);
        for (std::size_t i = 0; i < kept.size(); ++i) {
            kept[i] = patterned ? i : rng();
            f.insert(kept[i]);
        }
        EXPECT_EQ(f.bytes(), 64u << 10);
        EXPECT_EQ(f.size(), kept.size());
        for (uint64_t x : kept) ASSERT_TRUE(f.may_contain(x)) << x;
        int strangers_hit = 0;
        for (uint64_t i = 0; i < 100'000; ++i) strangers_hit += f.may_contain(patterned ? 1'000'000 + i : rng());
        EXPECT_LT(strangers_hit, 100) << patterned;
        f.clear();
        EXPECT_TRUE(f.empty());
        EXPECT_EQ(f.bytes(), 64u << 10);
        EXPECT_FALSE(f.may_contain(kept.front()));
    }
}

TEST_F(LedgerWindowTest, MemoryStaysFlatWhileOldBlocksPileUp) {
    const auto db = root_.path() / "velk_chain.db";
    const Transaction old = chain_.front().transactions.front();
    {
        persistence::VELKPersistence store(db);
        auto ledger = windowed_copy(store, windowed(2));
        EXPECT_EQ(ledger->fingerprint_bytes(), OLD_TX_FILTER_BYTES);
        for (int i = 0; i < 40; ++i) {
            for (int k = 0; k < 5; ++k) {
                const Transaction tx(TxType::TRANSFER, "treasury", "erin", 1, {{"i", i}, {"k", k}});
                ASSERT_TRUE(ledger->submit_tx(tx).ok);
            }
            ASSERT_TRUE(ledger->produce_block("node_000"));
        }
        EXPECT_EQ(ledger->blocks_in_memory(), 2u);
        EXPECT_EQ(ledger->fingerprint_bytes(), OLD_TX_FILTER_BYTES);
        EXPECT_EQ(ledger->get_balance("erin"), 200);
        EXPECT_FALSE(ledger->submit_tx(old).ok);
    }
    persistence::VELKPersistence store(db);
    Ledger restored(root_.path() / "windowed", &store, clock_, windowed(2, 7));
    EXPECT_EQ(restored.blocks_in_memory(), 2u);
    EXPECT_EQ(restored.fingerprint_bytes(), OLD_TX_FILTER_BYTES);
    EXPECT_EQ(restored.chain_height(), BLOCKS + 40);
    EXPECT_EQ(restored.submit_tx(old).message, "Transaction " + old.tx_hash.substr(0, 12) + " already in chain");
}

TEST_F(LedgerWindowTest, FilterHitsAreConfirmedByTheStoreBeforeAnyRefusal) {
    struct Case {
        const char* name;
        LedgerOptions options;
    };
    LedgerOptions coarse = windowed();
    coarse.fingerprint = [](std::string_view) -> uint64_t { return 42; };  // every hash hits
    LedgerOptions tiny = windowed();
    tiny.old_tx_filter_bytes = 8;  // 64 bits, nearly all set by the old transactions
    for (Case& c : std::vector<Case>{{"coarse fingerprint", coarse}, {"saturated filter", tiny}}) {
        SCOPED_TRACE(c.name);
        persistence::VELKPersistence store(root_.path() / (std::string(c.name) + ".db"));
        auto ledger = windowed_copy(store, c.options);
        // Strangers that hit are accepted, applied and not taken for applied ones.
        for (int i = 0; i < 8; ++i) {
            Transaction fresh(TxType::TRANSFER, "treasury", "carol", 1, {{"fresh", i}});
            EXPECT_FALSE(ledger->has_transaction(fresh.tx_hash));
            Outcome ok = ledger->submit_tx(fresh);
            EXPECT_TRUE(ok.ok) << ok.message;
        }
        ASSERT_TRUE(ledger->produce_block("node_000"));
        EXPECT_EQ(ledger->get_balance("carol"), 8);
        // Applied ones are refused whichever block they came from.
        for (const Block& b : chain_) {
            for (const Transaction& tx : b.transactions) {
                EXPECT_EQ(ledger->submit_tx(tx).message,
                          "Transaction " + tx.tx_hash.substr(0, 12) + " already in chain");
            }
        }
    }

    // A hit the store cannot confirm refuses by name and changes nothing; once readable, it is accepted.
    const auto db = root_.path() / "unreadable.db";
    persistence::VELKPersistence store(db);
    auto ledger = windowed_copy(store, coarse);
    SQLite::Database raw(db, SQLite::OPEN_READWRITE);
    raw.exec("ALTER TABLE transactions RENAME TO transactions_away");
    Transaction fresh(TxType::TRANSFER, "treasury", "carol", 3, {{"fresh", "late"}});
    const std::string id = fresh.tx_hash.substr(0, 12);
    Outcome refused = ledger->submit_tx(fresh);
    EXPECT_EQ(refused.message.rfind("Transaction " + id + " not checked: chain store unreadable", 0), 0u)
        << refused.message;
    const Block last = ledger->get_latest_block();
    refused = ledger->append_block(Block(last.index + 1, last.block_hash, {fresh}, "node_000"));
    const std::string block_refusal =
        "Block #" + std::to_string(last.index + 1) + " refused: TX " + id + ": not checked: chain store unreadable";
    EXPECT_EQ(refused.message.rfind(block_refusal, 0), 0u)
        << refused.message;
    EXPECT_EQ(ledger->chain_height(), BLOCKS);
    raw.exec("ALTER TABLE transactions_away RENAME TO transactions");
    EXPECT_TRUE(ledger->submit_tx(fresh).ok);
}

TEST_F(LedgerWindowTest, MovedBlockAppendsExactlyAsACopiedOne) {
    persistence::VELKPersistence copied_store(root_.path() / "copied.db");
    persistence::VELKPersistence moved_store(root_.path() / "moved.db");
    Ledger copied(root_.path() / "copied", &copied_store, clock_, windowed());
    Ledger moved(root_.path() / "moved", &moved_store, clock_, windowed());
    for (std::size_t i = 0; i < chain_.size(); ++i) {
        Block mine = chain_[i];
        const Outcome want = copied.append_block(chain_[i]);
        // Through the ledger and through the locked handle a consensus commit uses.
        const Outcome got = i % 2 ? moved.append_block(std::move(mine))
                                  : moved.with_lock([&](LockedLedger& l) { return l.append_block(std::move(mine)); });
        EXPECT_EQ(got.ok, want.ok);
        EXPECT_EQ(got.message, want.message);
    }
    expect_same_answers(moved);
    moved.save("ledger.json");
    copied.save("ledger.json");
    EXPECT_EQ(read_file(root_.path() / "moved" / "ledger.json"), read_file(root_.path() / "copied" / "ledger.json"));

    // A refused block is answered alike and left to its owner as it was.
    const Block last = moved.get_latest_block();
    const Transaction old = chain_.front().transactions.front();
    for (const Block& bad : {Block(last.index + 1, last.block_hash, {old}, "node_000"),
                             Block(last.index + 2, last.block_hash, {}, "node_000")}) {
        Block mine = bad;
        const Outcome got = moved.append_block(std::move(mine));
        EXPECT_FALSE(got.ok);
        EXPECT_EQ(got.message, copied.append_block(bad).message);
        EXPECT_EQ(mine.to_dict(), bad.to_dict());
    }
    EXPECT_EQ(moved.chain_height(), BLOCKS);
}

}  // namespace
}  // namespace velk::chain
