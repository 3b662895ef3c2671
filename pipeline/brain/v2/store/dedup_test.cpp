/*
 * Pins the values of the fingerprint and overlap functions, then drives DedupEngine through exact,
 * near and wording matches and through its empty state. The tests share no engine, but within one
 * test the order of the add calls matters, because ids count up from 1 and later checks name the
 * ids of earlier texts.
 */
#include "pipeline/brain/v2/store/dedup.h"

#include <gtest/gtest.h>

namespace pipeline::brain::v2::store {
namespace {

using common::Json;

TEST(DedupTest, Fingerprints) {
    EXPECT_EQ(simhash(""), 0u);
    EXPECT_EQ(simhash("ab"), 0x187ef4436122d1ccull);  // the one shingle's MD5, first 8 bytes big-endian
    EXPECT_EQ(simhash("AB"), simhash("ab"));
    EXPECT_EQ(hamming_distance(0, 255), 8);
    EXPECT_DOUBLE_EQ(simhash_similarity(12345, 12345), 1.0);
    EXPECT_DOUBLE_EQ(token_overlap("A B", "a b"), 1.0);
    EXPECT_DOUBLE_EQ(token_overlap("แมวกินปลา", "หมากินข้าว"), 0.0);
    EXPECT_DOUBLE_EQ(token_overlap("", "a"), 0.0);
    // 0.90625 is 58/64 and 0.78125 is 50/64, both exact as doubles.
    EXPECT_DOUBLE_EQ(simhash_similarity(simhash("the quick brown fox jumps"), simhash("the quick brown fox jumps high")),
                     0.90625);
    EXPECT_DOUBLE_EQ(simhash_similarity(simhash("alpha beta gamma delta"), simhash("alpha beta gamma delta epsilon")),
                     0.78125);
}

TEST(DedupTest, ThreeLevels) {
    DedupEngine e;
    const DedupResult blank = e.add("   ");
    EXPECT_EQ(blank.chunk_id, -1);
    EXPECT_EQ(e.stats()["total_added"], 0);
    // The blank text took no id, so the first stored text gets 1.
    EXPECT_EQ(e.add("same text").chunk_id, 1);
    const DedupResult again = e.add("  same text ");
    EXPECT_TRUE(again.is_duplicate);
    EXPECT_FALSE(again.is_near);
    EXPECT_EQ(again.chunk_id, 1);
    EXPECT_DOUBLE_EQ(again.similarity, 1.0);
    EXPECT_EQ(e.get_chunk(1)->ref_count, 2);

    e.add("the quick brown fox jumps");
    const DedupResult near = e.add("the quick brown fox jumps high");
    EXPECT_TRUE(near.is_near);
    EXPECT_EQ(near.original_id, 2);
    EXPECT_DOUBLE_EQ(near.similarity, 0.90625);

    e.add("alpha beta gamma delta");
    EXPECT_FALSE(e.add("alpha beta gamma delta epsilon").is_duplicate);  // overlap 0.8 < 0.85
    // Four texts are stored: the blank one, the repeat and the near match added no chunk.
    EXPECT_EQ(e.chunk_count(), 4u);

    DedupEngine loose(0.9, 0.8);
    loose.add("alpha beta gamma delta");
    // Four of five words are shared, so the overlap is 4/5 = 0.8, and meeting the lowered limit
    // exactly counts as a match. The fingerprints reach just 0.78125, below 0.9.
    const DedupResult wording = loose.add("alpha beta gamma delta epsilon");
    EXPECT_TRUE(wording.is_duplicate);
    EXPECT_TRUE(wording.is_near);
    EXPECT_DOUBLE_EQ(wording.similarity, 0.8);
    EXPECT_EQ(loose.get(1), "alpha beta gamma delta epsilon");  // the chunk takes the longer text
    EXPECT_TRUE(loose.add("alpha beta gamma delta epsilon").is_duplicate);  // now an exact match
    const Json s = loose.stats();
    EXPECT_EQ(s["semantic_dedup"], 1);
    EXPECT_EQ(s["exact_dedup"], 1);
    EXPECT_EQ(s["total_stored_bytes"], 22);  // the first size stays counted
    EXPECT_EQ(loose.gc(), 0u);
}

TEST(DedupTest, FreshStats) {
    const DedupEngine e;
    // With nothing added the ratios must be plain zeros, not the result of a division by zero.
    EXPECT_EQ(e.stats()["dedup_ratio"], 0.0);
    EXPECT_EQ(e.stats()["savings_pct"], 0.0);
    EXPECT_EQ(e.to_string(), "DedupEngine(chunks=0, dedup_ratio=0.0x)");
    EXPECT_FALSE(e.get(1));
}

}  // namespace
}  // namespace pipeline::brain::v2::store
