/*
 * Pins the block's canonical header text, its hash, its dictionary form and the inputs it refuses.
 * Fixed hashes are checked on the genesis block only, because sample_block() is stamped from the
 * clock and hashes differently from one run to the next. Tests on the sample therefore compare it
 * with itself: before and after a change, or across a round trip.
 */
#include "velk/chain/block.h"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "common/hash.h"
#include "common/json.h"

namespace velk::chain {
namespace {

using common::Json;

// Block 1 on top of genesis, with two transactions worth 1,000,000 + 250 = 1,000,250 in total.
Block sample_block() {
    Transaction a(TxType::TRANSFER, "treasury", "abc", 1'000'000, Json{{"reason", "ทดสอบ"}});
    Transaction b(TxType::STAKE, "abc", "abc", 250);
    Block blk(1, Block::genesis().block_hash, {a, b}, "node_000");
    return blk;
}

TEST(BlockTest, GenesisGoldenHeaderAndHash) {
    Block g = Block::genesis();
    // The expected text has sorted keys although header() inserts "validator" before "timestamp",
    // and it keeps the ".0" of the timestamp.
    EXPECT_EQ(common::canonical_dumps(g.header(), true),
              R"({"index": 0, "prev_hash": "0000000000000000000000000000000000000000000000000000000000000000", )"
              R"("timestamp": 0.0, "tx_hashes": [], "validator": "genesis"})");
    // A failure here means the header fields or the canonical text changed, which would give each
    // node a different genesis block from those already stored.
    EXPECT_EQ(g.block_hash, "1173353810130bdab3eedbe606b0caac86e1e87cae345de9ae7683b6cde5c051");
    EXPECT_EQ(g.str(), "Block(#0 txs=0 hash=117335381013)");
}

TEST(BlockTest, HeaderHoldsTransactionHashesAndEscapesNonAscii) {
    Block blk = sample_block();
    Json h = blk.header();
    EXPECT_EQ(h["tx_hashes"], (Json::array({blk.transactions[0].tx_hash, blk.transactions[1].tx_hash})));
    EXPECT_TRUE(blk.hash_matches());
    // Editing a field leaves block_hash as it was, so hash_matches() must turn false below.
    blk.validator = "โหนด";
    EXPECT_NE(common::canonical_dumps(blk.header(), true).find(R"("validator": "\u0e42\u0e2b\u0e19\u0e14")"),
              std::string::npos);
    EXPECT_FALSE(blk.hash_matches());
    EXPECT_EQ(blk.tx_count(), 2u);
    EXPECT_EQ(blk.total_amount(), 1'000'250);
}

TEST(BlockTest, SignaturesAndAggregateLeaveTheHashUnchanged) {
    Block blk = sample_block();
    const std::string before = blk.block_hash;
    // Any text will do here, since add_signature() stores without verifying.
    blk.add_signature("node_001", std::string(128, 'a'));
    blk.add_signature("node_002", std::string(128, 'b'));
    blk.aggregated_signature = "abcd";
    // Recomputes on purpose; block_hash would stay equal even if signatures were part of the
    // header.
    EXPECT_EQ(blk.compute_hash(), before);
    EXPECT_EQ(blk.signatures[1].node_id, "node_002");
    Json d = blk.to_dict();
    EXPECT_EQ(d["signatures"][0], (Json{{"node_id", "node_001"}, {"signature", std::string(128, 'a')}}));
    EXPECT_FALSE(d.contains("aggregated_signature"));
}

TEST(BlockTest, DictionaryFormKeyOrderAndRoundTrip) {
    Block blk = sample_block();
    blk.add_signature("node_001", std::string(128, 'c'));
    Json d = blk.to_dict();
    std::vector<std::string> keys;
    for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"index", "block_hash", "prev_hash", "transactions", "validator",
                                              "timestamp", "signatures", "tx_count"}));
    EXPECT_EQ(d["tx_count"], 2);
    // Passing through JSON text shows that the timestamp survives printing and parsing; a changed
    // digit would make hash_matches() fail.
    Block back = Block::from_dict(common::parse_json(d.dump()));
    EXPECT_EQ(back.block_hash, blk.block_hash);
    EXPECT_TRUE(back.hash_matches());
    EXPECT_EQ(back.timestamp, blk.timestamp);
    EXPECT_EQ(back.transactions[0].tx_hash, blk.transactions[0].tx_hash);
    EXPECT_TRUE(back.transactions[0].hash_matches());
    EXPECT_EQ(back.to_dict(), d);
}

TEST(BlockTest, StoredHashAndTimestampAreKeptNotRecomputed) {
    Json d = Block::genesis().to_dict();
    // Not even hex: from_dict() asks only that the stored hash is a text.
    d["block_hash"] = "stored";
    d["timestamp"] = 0;  // an integer 0 stays an integer
    Block b = Block::from_dict(d);
    EXPECT_EQ(b.block_hash, "stored");
    EXPECT_TRUE(b.timestamp.is_number_integer());
    // Everything but the timestamp's kind equals genesis, so "0" against "0.0" in the header text
    // alone makes the difference.
    EXPECT_NE(b.compute_hash(), Block::genesis().block_hash);

    // Defaults: no timestamp reads as 0, no signatures as none, no hash as the content's own hash.
    Block bare = Block::from_dict(Json{{"index", 4}, {"prev_hash", "p"}});
    EXPECT_EQ(bare.timestamp, Json(0));
    EXPECT_TRUE(bare.signatures.empty());
    EXPECT_TRUE(bare.transactions.empty());
    EXPECT_EQ(bare.validator, "");
    // Without a stored hash, the block gets one computed from these defaults.
    EXPECT_TRUE(bare.hash_matches());
}

TEST(BlockTest, FromDictRefusesMalformedForms) {
    const Json good = sample_block().to_dict();
    // Since a null value stands for removal, this table cannot express a key that is present but
    // null.
    struct Case {
        const char* name;
        const char* key;
        Json value;  // null: remove the key
        const char* message_part;
    };
    const Case cases[] = {
        {"no index", "index", nullptr, "\"index\""},
        {"index fraction", "index", 1.5, "\"index\""},
        {"index text", "index", "1", "\"index\""},
        {"no prev_hash", "prev_hash", nullptr, "\"prev_hash\""},
        {"transactions a map", "transactions", Json::object(), "\"transactions\""},
        {"bad transaction", "transactions", Json::array({Json{{"type", "transfer"}}}), "Transaction"},
        {"signature without id", "signatures", Json::array({Json{{"signature", "aa"}}}), "node_id"},
        {"signature a text", "signatures", Json::array({"aa"}), "signature"},
        {"timestamp text", "timestamp", "today", "\"timestamp\""},
        {"validator number", "validator", 3, "\"validator\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh copy of a valid form, so its single change is the only
        // possible cause of the exception.
        Json d = good;
        if (c.value.is_null()) d.erase(c.key);
        else d[c.key] = c.value;
        try {
            Block::from_dict(d);
            // Reached only when from_dict() returns. An exception of another type passes the
            // handler below and fails the test as well.
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            // The message must name the offending part, so a refusal for some other reason does
            // not pass.
            EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
        }
    }
}

TEST(BlockTest, TotalAmountSaturatesOnHostileAmounts) {
    Block blk = sample_block();
    // INT64_MAX + 10 does not fit. The transaction hashes are now out of date, which is harmless
    // because total_amount() reads only the amounts.
    blk.transactions[0].amount = INT64_MAX;
    blk.transactions[1].amount = 10;
    EXPECT_EQ(blk.total_amount(), INT64_MAX);
}

}  // namespace
}  // namespace velk::chain
