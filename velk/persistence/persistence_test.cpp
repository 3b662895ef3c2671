/*
 * Drives the chain store against real SQLite files in a temporary folder and checks what it keeps,
 * refuses and reports. The fixture supplies a path and the tests open the store themselves, so
 * closing and reopening is done by ending a scope. Blocks come from one helper that fills a
 * complete dictionary and lets a test vary the index, the transaction hash and the nested data.
 * Where the store's own answer is not enough, a second plain SQLite connection or a byte copy of
 * the file gives an independent view or causes the damage.
 */
#include "velk/persistence/persistence.h"

#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <fstream>
#include <thread>
#include <vector>
#include <string>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include "common/test_support.h"

namespace velk::persistence {
namespace {

using common::Json;

// Only the index and the transaction hash tell blocks apart. The block hash repeats every six
// indexes (0 and 6 both give 'a', 7 gives 'b') and prev_hash is constant, so these blocks do not
// form a valid chain; the store accepts them because it checks no ledger rules. Give each block
// its own tx_hash, or a later save replaces the earlier transaction row and the transaction count
// stays behind.
Json block_dict(int64_t index, const std::string& tx_hash, const Json& data = Json::object()) {
    Json tx = {{"tx_hash", tx_hash}, {"type", "transfer"}, {"sender", "treasury"}, {"receiver", "abc"},
               {"amount", 1000000}, {"data", data}, {"nonce", 0}, {"timestamp", 1700000000.5}};
    return Json{{"index", index},
                {"block_hash", std::string(64, static_cast<char>('a' + index % 6))},
                {"prev_hash", std::string(64, '0')},
                {"transactions", Json::array({tx})},
                {"validator", "node_000"},
                {"timestamp", 1700000001.25},
                {"signatures", Json::array()},
                {"tx_count", 1}};
}

class PersistenceTest : public ::testing::Test {
protected:
    // root_ must stay above db_, as members are initialised in declaration order and db_ is built
    // from it. The chain folder is only named here; the store makes its parent folder on opening.
    common::testing::TempRoot root_;
    std::filesystem::path db_ = root_.path() / "chain" / "velk_chain.db";
};

TEST_F(PersistenceTest, NewStoreIsEmptyWithPrivateFileInItsFolder) {
    VELKPersistence store(db_);
    Json s = store.stats();
    EXPECT_EQ(s["blocks"], 0);
    EXPECT_EQ(s["transactions"], 0);
    EXPECT_EQ(s["accounts"], 0);
    EXPECT_EQ(s["provenance"], 0);
    EXPECT_EQ(s["db_path"], "velk_chain.db");  // the name only: the report is public
    EXPECT_FALSE(store.has_data());
    EXPECT_EQ(store.load_meta("query_stats", Json::object()), Json::object());
    EXPECT_TRUE(store.load_meta("missing").is_null());

    struct stat st {};
    ASSERT_EQ(::stat(db_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);
}

TEST_F(PersistenceTest, DefaultPathIsTheNodeDataFolder) {
    EXPECT_EQ(VELKPersistence::default_db_path(), root_.path() / "velk" / "data" / "velk_chain.db");
}

TEST_F(PersistenceTest, SavingABlockTwiceKeepsOneRowPerBlockAndTransaction) {
    VELKPersistence store(db_);
    store.save_block(block_dict(0, std::string(64, '1')));
    store.save_block(block_dict(0, std::string(64, '1')));
    EXPECT_EQ(store.block_count(), 1);
    EXPECT_EQ(store.stats()["transactions"], 1);
    EXPECT_FALSE(store.has_data());
    store.save_block(block_dict(1, std::string(64, '2')));
    EXPECT_TRUE(store.has_data());
}

TEST_F(PersistenceTest, BlocksReadBackExactlyInIndexOrderAcrossReopen) {
    Json thai = {{"reason", "ทดสอบ"}};
    {
        VELKPersistence store(db_);
        // Saved out of order so that insertion order cannot pass for index order. The last digit
        // of each hash is its index: block 2 gets 63 zeros and a 2. The store closes with this
        // scope, so everything below is read from the file.
        for (int64_t i : {2, 0, 1, 3}) store.save_block(block_dict(i, std::string(63, '0') + char('0' + i), thai));
    }
    VELKPersistence store(db_);
    Json all = store.load_blocks();
    ASSERT_EQ(all.size(), 4u);
    for (int64_t i = 0; i < 4; ++i) EXPECT_EQ(all[i], block_dict(i, std::string(63, '0') + char('0' + i), thai));
    Json range = store.load_blocks_range(1, 2);
    ASSERT_EQ(range.size(), 2u);
    EXPECT_EQ(range[0]["index"], 1);
    EXPECT_EQ(range[1]["index"], 2);
    EXPECT_TRUE(store.has_transaction(std::string(63, '0') + '3'));
    EXPECT_FALSE(store.has_transaction(std::string(63, '0') + '4'));
    EXPECT_EQ(store.transaction_count(), 4);
    // Kinds survive: the timestamp stays a double, the amount an integer, so hashes recompute alike.
    EXPECT_TRUE(all[0]["transactions"][0]["timestamp"].is_number_float());
    EXPECT_TRUE(all[0]["transactions"][0]["amount"].is_number_integer());
}

TEST_F(PersistenceTest, BlocksSavedTogetherAreStoredWholeOrNotAtAll) {
    VELKPersistence store(db_);
    store.save_blocks(Json::array({block_dict(0, std::string(64, '1')), block_dict(1, std::string(64, '2'))}));
    EXPECT_EQ(store.block_count(), 2);
    EXPECT_EQ(store.transaction_count(), 2);
    // A list with a block that cannot be stored leaves the store as it was.
    Json bad = Json::array({block_dict(2, std::string(64, '3')), Json{{"no", "index"}}});
    // The valid block stands first in the list, so this also shows that its rows are gone after
    // the second block is refused: hash '3' is not found and both the table and the count in
    // memory stay at 2.
    EXPECT_THROW(store.save_blocks(bad), std::invalid_argument);
    EXPECT_EQ(store.load_blocks().size(), 2u);
    EXPECT_EQ(store.block_count(), 2);
    EXPECT_FALSE(store.has_transaction(std::string(64, '3')));
}

TEST_F(PersistenceTest, AccountAmountsUpToTheWholeSupplyReadBackExactly) {
    VELKPersistence store(db_);
    Json accounts = Json::object();
    // Both amounts are below 2^53, so the double columns hold them exactly. The locked amount is
    // one unit under a round number, which would show a loss of precision that
    // 1,000,000,000,000,000 might hide.
    accounts["treasury"] = {{"address", "treasury"}, {"balance", int64_t{1'000'000'000'000'000}},
                            {"locked", int64_t{999'999'999'999'999}}, {"account_type", "treasury"},
                            {"nonce", 7}, {"reputation", 530}, {"created_at", 1700000000.5}};
    accounts["bare"] = {{"address", "bare"}};
    store.save_accounts(accounts);
    Json back = store.load_accounts();
    EXPECT_EQ(static_cast<int64_t>(back["treasury"]["balance"].get<double>()), 1'000'000'000'000'000);
    EXPECT_EQ(static_cast<int64_t>(back["treasury"]["locked"].get<double>()), 999'999'999'999'999);
    EXPECT_EQ(back["treasury"]["nonce"], 7);
    EXPECT_EQ(back["treasury"]["account_type"], "treasury");
    EXPECT_EQ(back["bare"]["balance"], 0.0);
    EXPECT_EQ(back["bare"]["account_type"], "user");
    // load_accounts() gives null for a null reputation, so 0.5 shows that the default was put into
    // the row when it was stored.
    EXPECT_EQ(back["bare"]["reputation"], 0.5);
}

TEST_F(PersistenceTest, ProvenanceRowIsReplacedByQueryIdAndKeepsItsBlockIndex) {
    VELKPersistence store(db_);
    Json e = {{"provenance_hash", std::string(64, 'p')}, {"query_id", "q1"}, {"query_hash", "h"},
              {"user", "alice"}, {"answer_hash", ""}, {"cognitive_nodes", {"node_000", "node_001"}},
              {"knowledge_sources", Json::array()}, {"latency_ms", 12.5}, {"confidence", 0.75},
              {"axes_snapshot", {{"logic", 0.5}}}, {"timestamp", 100.0}, {"block_index", nullptr}};
    store.save_provenance(e);
    EXPECT_TRUE(store.load_provenance()[0]["block_index"].is_null());
    // The same query id with a block index replaces the first row: null becomes 4 and the row
    // count stays 1, in the table and in memory.
    e["block_index"] = 4;
    store.save_provenance(e);
    Json rows = store.load_provenance();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["block_index"], 4);
    EXPECT_EQ(rows[0]["cognitive_nodes"], Json({"node_000", "node_001"}));
    EXPECT_EQ(rows[0]["axes_snapshot"]["logic"], 0.5);
    EXPECT_EQ(store.provenance_count(), 1);
}

TEST_F(PersistenceTest, MetaValidatorsAndContractsRoundTrip) {
    VELKPersistence store(db_);
    store.save_meta("query_stats", {{"total_queries", 3}, {"total_latency_ms", 41.5}});
    EXPECT_EQ(store.load_meta("query_stats")["total_queries"], 3);

    store.save_validators(Json::array({{{"node_id", "node_000"}, {"stake", 100000000}, {"public_key", "ab"},
                                        {"is_active", false}, {"blocks_produced", 2}, {"blocks_signed", 5},
                                        {"signing_key", "cafe"}}}));
    Json v = store.load_validators();
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0]["is_active"], false);
    EXPECT_EQ(v[0]["blocks_signed"], 5);

    store.save_contract("0x" + std::string(40, 'c'), "alice", "1:5|2:0", Json::object());
    Json c = store.load_contracts();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0]["gas_limit"], 10000);
    EXPECT_GT(c[0]["created_at"].get<double>(), 0.0);
}

TEST_F(PersistenceTest, BlockAndAccountsAreStoredTogetherOrNotAtAll) {
    VELKPersistence store(db_);
    Json accounts = {{"alice", {{"address", "alice"}, {"balance", 5}}}};
    Json bad = block_dict(1, std::string(64, '9'));
    bad.erase("index");
    EXPECT_THROW(store.save_block_and_accounts(bad, accounts), std::invalid_argument);
    EXPECT_EQ(store.block_count(), 0);
    EXPECT_EQ(store.stats()["accounts"], 0);
    store.save_block_and_accounts(block_dict(1, std::string(64, '9')), accounts);
    EXPECT_EQ(store.block_count(), 1);
    EXPECT_EQ(store.stats()["accounts"], 1);
}

// Damage: the store refuses a file SQLite finds broken, and leaves it byte for byte as it was.
TEST_F(PersistenceTest, DamagedFileIsRefusedAndLeftUntouched) {
    {
        VELKPersistence store(db_);
        // Enough blocks to push the file past eight 4096-byte pieces, so the bytes changed below
        // lie inside it. The store closes with this scope; SQLite then folds the write-ahead log
        // into the main file, so the copy taken next is complete and no old log can repair the
        // damage.
        for (int64_t i = 0; i < 300; ++i) store.save_block(block_dict(i, std::string(60, 'f') + std::to_string(1000 + i)));
    }
    std::string original;
    {
        std::ifstream in(db_, std::ios::binary);
        original.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_GT(original.size(), 4096u * 8);

    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string flipped = original;
    // Inverting changes every byte whatever its value, at offsets 12288 to 12303, the start of the
    // fourth page when pages are 4096 bytes.
    for (size_t i = 4096 * 3; i < 4096 * 3 + 16; ++i) flipped[i] = static_cast<char>(~flipped[i]);
    std::string not_a_db = original;
    for (size_t i = 0; i < 16; ++i) not_a_db[i] = 'x';
    const Case cases[] = {{"flipped page header", flipped},
                          {"truncated", original.substr(0, original.size() / 2)},
                          {"overwritten file header", not_a_db}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::ofstream out(db_, std::ios::binary | std::ios::trunc);
            out << c.bytes;
        }
        // A try block is used in place of EXPECT_THROW because the message is checked too. An
        // exception of another type is not caught here and fails the test.
        try {
            VELKPersistence store(db_);
            FAIL() << "damaged store was opened";
        } catch (const StoreDamagedError& e) {
            EXPECT_NE(std::string(e.what()).find("is damaged"), std::string::npos) << e.what();
        }
        std::ifstream in(db_, std::ios::binary);
        std::string after((std::istreambuf_iterator<char>(in)), {});
        // Compared with the damaged bytes that were written, not with the original: a silent
        // repair would fail here.
        EXPECT_EQ(after, c.bytes);
    }
}

TEST_F(PersistenceTest, ReadersSeeWholeBlocksWhileOneThreadWrites) {
    VELKPersistence store(db_);
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            while (!done.load()) {
                // An exception that left a thread's function would end the whole process, so a
                // failed read is counted instead and checked after the join.
                try {
                    Json blocks = store.load_blocks();
                    for (size_t i = 0; i < blocks.size(); ++i) {
                        // The writer stores 0, 1, 2 and so on, so any consistent view is an
                        // unbroken run from 0: with three blocks committed, position 2 must hold
                        // index 2.
                        if (blocks[i]["index"] != static_cast<int64_t>(i)) ++bad;
                    }
                    (void)store.stats();
                } catch (const std::exception&) {
                    ++bad;
                }
            }
        });
    }
    // A failed write still stops and joins the readers, so it is reported by its message, not an abort.
    std::string write_error;
    try {
        for (int64_t i = 0; i < 40; ++i) {
            store.save_block(block_dict(i, std::string(60, 'c') + std::to_string(1000 + i)));
        }
    } catch (const std::exception& e) {
        write_error = e.what();
    }
    // Must be set before the joins, or the readers would loop forever. The threads use locals by
    // reference, so they have to be joined before the test returns.
    done = true;
    for (auto& r : readers) r.join();
    EXPECT_EQ(write_error, "");
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(store.block_count(), 40);
}

// The counts in stats() are kept in memory; after each kind of write they must equal the tables' own
// counts, and a reopened store starts from the tables.
TEST_F(PersistenceTest, CountsKeptInMemoryMatchTheTablesAfterEveryKindOfWrite) {
    auto table_counts = [&] {
        SQLite::Database raw(db_, SQLite::OPEN_READONLY);
        Json c = Json::object();
        for (const char* t : {"blocks", "transactions", "accounts", "provenance"})
            c[t] = raw.execAndGet(std::string("SELECT COUNT(*) FROM ") + t).getInt64();
        return c;
    };
    auto memory_counts = [](const VELKPersistence& store) {
        Json s = store.stats();
        Json c = Json::object();
        for (const char* t : {"blocks", "transactions", "accounts", "provenance"}) c[t] = s[t];
        return c;
    };
    Json accounts = {{"alice", {{"balance", 5}}}, {"bob", {{"balance", 6}}}};
    Json prov = {{"query_id", "q1"}, {"provenance_hash", "p"}};
    Json two_tx = block_dict(2, std::string(64, '3'));
    two_tx["transactions"].push_back(two_tx["transactions"][0]);  // one hash twice in one block
    Json bad = block_dict(5, std::string(64, '8'));
    bad.erase("index");

    struct Step {
        const char* name;
        std::function<void(VELKPersistence&)> write;
    };
    // The steps build on each other in one store, so their order matters. Blocks and transactions
    // go 1 and 1, the same again, 2 and 2, 3 and 3 (one hash twice), then 4 and 3, because block 3
    // reuses block 1's hash and the row is replaced. Accounts stay at 2 when saved again, and
    // provenance reaches 1. The refused block must not add carol. The replaced chain leaves 2
    // blocks, 2 transactions, 1 account and the 1 provenance row.
    const std::vector<Step> steps = {
        {"block", [&](VELKPersistence& s) { s.save_block(block_dict(0, std::string(64, '1'))); }},
        {"same block again", [&](VELKPersistence& s) { s.save_block(block_dict(0, std::string(64, '1'))); }},
        {"block with accounts", [&](VELKPersistence& s) { s.save_block_and_accounts(block_dict(1, std::string(64, '2')), accounts); }},
        {"a hash twice in one block", [&](VELKPersistence& s) { s.save_block(two_tx); }},
        {"a moved transaction", [&](VELKPersistence& s) { s.save_block(block_dict(3, std::string(64, '2'))); }},
        {"accounts again", [&](VELKPersistence& s) { s.save_accounts(accounts); }},
        {"provenance twice", [&](VELKPersistence& s) { s.save_provenance(prov); s.save_provenance(prov); }},
        {"refused block", [&](VELKPersistence& s) { EXPECT_THROW(s.save_block_and_accounts(bad, {{"carol", Json::object()}}), std::invalid_argument); }},
        {"replaced chain", [&](VELKPersistence& s) { s.replace_chain(Json::array({block_dict(0, std::string(64, '1')), block_dict(1, std::string(64, '4'))}), {{"dave", Json::object()}}); }},
    };
    {
        VELKPersistence store(db_);
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            step.write(store);
            EXPECT_EQ(memory_counts(store), table_counts());
        }
        EXPECT_EQ(store.block_count(), 2);
        EXPECT_EQ(store.provenance_count(), 1);
        EXPECT_GT(store.stats()["db_size_kb"].get<double>(), 0.0);
    }
    // The first store is closed by now, so these counts come from the tables at opening and not
    // from the writes above.
    VELKPersistence reopened(db_);
    EXPECT_EQ(memory_counts(reopened), table_counts());
    EXPECT_TRUE(reopened.has_data());
}

// Reader connections are kept and reused: a reused one must see every later commit, not an old snapshot.
TEST_F(PersistenceTest, ReusedReadersSeeLaterWrites) {
    VELKPersistence store(db_);
    // Each pass reads right after a write, and from the second pass on it can use a connection
    // from the pool. ReadLease resets its statements on return; one left open would hold the old
    // snapshot and load_blocks() would miss the newest block.
    for (int64_t i = 0; i < 5; ++i) {
        store.save_block(block_dict(i, std::string(60, 'e') + std::to_string(1000 + i)));
        store.save_meta("round", i);
        EXPECT_EQ(store.load_blocks().size(), static_cast<size_t>(i + 1));
        EXPECT_EQ(store.load_meta("round"), i);
        EXPECT_EQ(store.load_blocks_range(i, 1).size(), 1u);
    }
}

TEST_F(PersistenceTest, BlockDataThatIsNotJsonFailsTheLoad) {
    VELKPersistence store(db_);
    store.save_block(block_dict(0, std::string(64, '1')));
    {
        // A hand-edited data column, as an outside tool could leave it.
        SQLite::Database raw(db_, SQLite::OPEN_READWRITE);
        // The row stays and only its text is broken, so the query itself works and the error comes
        // from the JSON parser: std::invalid_argument, not a SQLite exception.
        raw.exec("UPDATE blocks SET data = '{broken' WHERE idx = 0");
    }
    EXPECT_THROW(store.load_blocks(), std::invalid_argument);
}

// A read whose statement cannot be prepared (its table renamed away by an outside tool) is an error by
// name, not a crash, and the store reads again once the table is back.
TEST_F(PersistenceTest, ReadOfAMissingTableFailsCleanlyAndTheStoreRecovers) {
    VELKPersistence store(db_);
    const std::string tx_hash(64, '7');
    store.save_block(block_dict(0, tx_hash));
    SQLite::Database raw(db_, SQLite::OPEN_READWRITE);
    raw.exec("ALTER TABLE transactions RENAME TO transactions_away");
    // Twice, because the first failure drops its reader connection: the next read has to start on
    // another one and report the same error.
    for (int i = 0; i < 2; ++i) EXPECT_THROW(store.has_transaction(tx_hash), SQLite::Exception);
    raw.exec("ALTER TABLE transactions_away RENAME TO transactions");
    EXPECT_TRUE(store.has_transaction(tx_hash));
    EXPECT_EQ(store.load_blocks().size(), 1u);
}

}  // namespace
}  // namespace velk::persistence
