/*
 * Exercises the log through its public methods, first in memory and at the end against a store
 * that is closed and opened again. Hashes are checked against ones computed from the same texts,
 * and order through the lists that a user lookup returns. The clock is fixed so that entries can
 * differ in chosen fields alone.
 */
#include "velk/chain/provenance.h"

#include <gtest/gtest.h>

#include "common/hash.h"
#include "common/test_support.h"
#include "velk/persistence/persistence.h"

namespace velk::chain {
namespace {

using common::Json;

// The clock reads now_ at each call and no test moves it, so all recordings in a test share one
// timestamp, a field the entry hash covers.
class ProvenanceTest : public ::testing::Test {
protected:
    common::testing::TempRoot root_;
    double now_ = 1700000000.5;
    common::Clock clock_ = [this] { return now_; };
};

TEST_F(ProvenanceTest, RecordKeepsOnlyHashesAndVerifiesTheTexts) {
    ProvenanceLog log(nullptr, clock_);
    ProvenanceEntry e = log.record("q1", "ราคาเท่าไหร่", "alice", "42 Kerit", {"node_000"}, {"kb"}, 12.345, 0.87654);
    EXPECT_EQ(e.query_hash, common::sha256_hex("ราคาเท่าไหร่"));
    EXPECT_EQ(e.answer_hash, common::sha256_hex("42 Kerit"));
    EXPECT_EQ(e.provenance_hash.size(), 64u);
    EXPECT_TRUE(log.verify("q1", "ราคาเท่าไหร่", "42 Kerit"));
    EXPECT_FALSE(log.verify("q1", "ราคาเท่าไหร่", "41 Kerit"));
    EXPECT_FALSE(log.verify("q1", "other", "42 Kerit"));
    EXPECT_FALSE(log.verify("unknown", "ราคาเท่าไหร่", "42 Kerit"));

    ProvenanceEntry empty = log.record("q2", "hello", "alice");
    EXPECT_EQ(empty.answer_hash, "");
    EXPECT_TRUE(log.verify("q2", "hello", ""));

    Json d = e.to_dict();
    // 12.345 rounds to 12.35 and 0.87654 to 0.8765 in the map; the entry itself keeps the full
    // values.
    EXPECT_EQ(d["latency_ms"], 12.35);
    EXPECT_EQ(d["confidence"], 0.8765);
    EXPECT_TRUE(d["block_index"].is_null());
    std::vector<std::string> keys;
    for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"provenance_hash", "query_id", "query_hash", "user", "answer_hash",
                                              "cognitive_nodes", "knowledge_sources", "latency_ms", "confidence",
                                              "axes_snapshot", "timestamp", "block_index"}));
}

TEST_F(ProvenanceTest, EntryHashIgnoresLatencyConfidenceAndAxes) {
    ProvenanceLog log(nullptr, clock_);
    ProvenanceEntry a = log.record("q1", "text", "alice", "answer", {"n1"}, {}, 1.0, 0.1);
    ProvenanceEntry b = log.record("q2", "text", "alice", "answer", {"n1"}, {}, 999.0, 0.9, Json{{"x", 1.0}});
    ProvenanceEntry a2 = a;
    a2.latency_ms = 5;
    a2.confidence = 0.5;
    EXPECT_EQ(a2.compute_hash(), a.provenance_hash);
    // With the id made equal, a and b differ only in latency, confidence and axes, so their hashes
    // must agree; one more node then breaks the match.
    b.query_id = "q1";
    EXPECT_EQ(b.compute_hash(), a.provenance_hash);
    b.cognitive_nodes.push_back("n2");
    EXPECT_NE(b.compute_hash(), a.provenance_hash);
}

TEST_F(ProvenanceTest, RepeatedQueryIdIsOneEntryListedOnce) {
    ProvenanceLog log(nullptr, clock_);
    log.record("q1", "first", "alice");
    log.record("q2", "second", "alice");
    log.record("q1", "again", "alice");
    EXPECT_EQ(log.size(), 2u);
    std::vector<ProvenanceEntry> mine = log.get_by_user("alice");
    ASSERT_EQ(mine.size(), 2u);
    // The second recording of q1 moves it behind q2 in alice's list.
    EXPECT_EQ(mine[0].query_id, "q2");
    EXPECT_EQ(mine[1].query_id, "q1");
    EXPECT_TRUE(log.verify("q1", "again", ""));
}

TEST_F(ProvenanceTest, GetByUserReturnsTheLastEntriesOldestFirst) {
    ProvenanceLog log(nullptr, clock_);
    for (const char* id : {"q1", "q2", "q3"}) log.record(id, id, "alice");
    // Three ids less a limit of 2 start the read at index 1, which skips q1.
    std::vector<ProvenanceEntry> last = log.get_by_user("alice", 2);
    ASSERT_EQ(last.size(), 2u);
    EXPECT_EQ(last[0].query_id, "q2");
    EXPECT_EQ(last[1].query_id, "q3");
    EXPECT_TRUE(log.get_by_user("alice", 0).empty());
    EXPECT_TRUE(log.get_by_user("bob").empty());
    // The lookup for bob added no key to the user index, so only alice is counted.
    EXPECT_EQ(log.stats(), (Json{{"total_entries", 3}, {"unique_users", 1}, {"blocks_with_provenance", 0}}));
}

// The block is known only after recording; the link must survive a restart.
TEST_F(ProvenanceTest, BlockIndexSetAfterRecordingReachesTheStore) {
    ProvenanceEntry recorded;
    {
        // Declared before the log, which borrows it, so that the log is destroyed first.
        persistence::VELKPersistence store;
        ProvenanceLog log(&store, clock_);
        recorded = log.record("q1", "text", "alice", "answer", {"node_000", "node_001"}, {}, 3.5, 0.75,
                              Json{{"logic", 0.25}});
        // This entry gets its block while being recorded, q1 only afterwards, so both ways into
        // the index by block are stored and reloaded.
        log.record("q2", "text", "bob", "", {}, {}, 0, 0, Json::object(), 7);
        EXPECT_TRUE(log.set_block_index("q1", 4));
        EXPECT_FALSE(log.set_block_index("missing", 4));
        EXPECT_EQ(log.get_by_block(4).size(), 1u);
    }
    persistence::VELKPersistence store;
    ProvenanceLog log(&store, clock_);
    EXPECT_EQ(log.size(), 2u);
    std::optional<ProvenanceEntry> back = log.get("q1");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->block_index, 4);
    EXPECT_EQ(back->provenance_hash, recorded.provenance_hash);
    // Recomputing from the reloaded fields shows that the hashed ones, the timestamp included,
    // came back exact.
    EXPECT_EQ(back->compute_hash(), recorded.provenance_hash);
    EXPECT_EQ(back->cognitive_nodes, recorded.cognitive_nodes);
    EXPECT_EQ(back->axes_snapshot, recorded.axes_snapshot);
    ASSERT_EQ(log.get_by_block(4).size(), 1u);
    EXPECT_EQ(log.get_by_block(7).at(0).query_id, "q2");
    EXPECT_TRUE(log.verify("q1", "text", "answer"));
    // Blocks 4 and 7, counted by the constructor alone, as nothing was recorded in this log.
    EXPECT_EQ(log.stats()["blocks_with_provenance"], 2);
}

}  // namespace
}  // namespace velk::chain
