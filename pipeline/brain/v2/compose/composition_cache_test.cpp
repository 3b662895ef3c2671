/*
 * Pins down which questions share a key, what a hit carries, which answer leaves a full cache and
 * what dropping by source counts. The tests read through get where a read count should rise and
 * look in through peek where it must not, so a check does not disturb the next eviction. The
 * eviction and invalidation tests use a capacity of 2, small enough to follow each step by hand.
 */
#include "pipeline/brain/v2/compose/composition_cache.h"

#include <gtest/gtest.h>

namespace pipeline::brain::v2::compose {
namespace {

// The 4 shards and the method name differ from what a hit reports, so a cache that passed them
// through would fail the hit test.
ComposedAnswer answer_with(std::string text, std::vector<std::string> sources, double confidence = 0.6) {
    ComposedAnswer a;
    a.answer = std::move(text);
    a.sources = std::move(sources);
    a.confidence = confidence;
    a.verified = true;
    a.shards_used = 4;
    a.method_used = "compose_why_2sq_4sh";
    return a;
}

TEST(AnswerCacheKeyTest, ParticlesCaseAndBlanksAreIgnoredEvenInsideWords) {
    struct Case {
        const char* question;
        const char* key;
    };
    const Case cases[] = {
        {"ทำไมฟ้าร้อง", "ทำไมฟ้าร้อง"},
        {"ทำไมฟ้าร้องหน่อยครับ", "ทำไมฟ้าร้อง"},
        {"  ทำไมฟ้าร้อง   ค่ะ ", "ทำไมฟ้าร้อง"},
        {"อธิบาย   Photosynthesis\tได้ไหม", "อธิบาย photosynthesis"},
        {"ใครชนะ", "ใครช"},        // "นะ" goes also inside a word
        {"เด็กคะแนนดี", "เด็กแนนดี"},  // and so does "คะ"
        {"ครับ", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(answer_cache_key(c.question), c.key) << c.question;
}

TEST(AnswerCacheTest, HitIsAVerifiedCacheAnswerWithoutShardsAndCountsTheRead) {
    // The fixed clock lets created_at be compared with an exact value.
    AnswerCache cache(10, [] { return 1700000000.5; });
    EXPECT_FALSE(cache.get("ทำไมฟ้าร้อง").has_value());
    cache.put("ทำไมฟ้าร้องครับ", answer_with("ฟ้าร้องเพราะ...", {"e1", "kb_ฟ้า"}, 0.62));

    // Removing the particle leaves a trailing blank, which the key drops, so this finds the entry
    // stored with another particle.
    const auto hit = cache.get("ทำไมฟ้าร้อง หน่อย");
    ASSERT_TRUE(hit.has_value());
    EXPECT_EQ(hit->answer, "ฟ้าร้องเพราะ...");
    EXPECT_EQ(hit->sources, (std::vector<std::string>{"e1", "kb_ฟ้า"}));
    EXPECT_DOUBLE_EQ(hit->confidence, 0.62);
    EXPECT_EQ(hit->shards_used, 0);
    EXPECT_TRUE(hit->verified);
    EXPECT_EQ(hit->method_used, "answer_cache");
    EXPECT_TRUE(hit->sub_questions.empty());
    EXPECT_FALSE(hit->verify_result.has_value());

    const auto stored = cache.peek("ทำไมฟ้าร้อง");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->question, "ทำไมฟ้าร้องครับ");
    // Only the one hit counts: the miss came before the entry existed, and peek adds nothing.
    EXPECT_EQ(stored->access_count, 1);
    EXPECT_DOUBLE_EQ(stored->created_at, 1700000000.5);
}

TEST(AnswerCacheTest, FullCacheEvictsTheLeastReadEvenWhenTheKeyIsAlreadyCached) {
    AnswerCache cache(2);
    cache.put("question one", answer_with("one", {"s1"}));
    cache.put("question two", answer_with("two", {"s2"}));
    ASSERT_TRUE(cache.get("question one").has_value());  // one is read once, two never

    // The size is 2 of 2, so the lowest count goes first: one has 1 read, two has 0, and two
    // leaves although the key being stored needs no new room.
    cache.put("question one", answer_with("one again", {"s1"}));
    EXPECT_EQ(cache.size(), 1u);  // two was evicted before one was replaced
    EXPECT_FALSE(cache.peek("question two").has_value());
    EXPECT_EQ(cache.peek("question one")->answer, "one again");
    EXPECT_EQ(cache.peek("question one")->access_count, 0);

    // Among equally read answers the earliest stored goes, here the very key being stored again.
    cache.put("question three", answer_with("three", {"s3"}));
    cache.put("question one", answer_with("one a third time", {"s1"}));
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_TRUE(cache.peek("question three").has_value());
    EXPECT_EQ(cache.peek("question one")->answer, "one a third time");
}

TEST(AnswerCacheTest, InvalidateSourceCountsOnlyKeysStillPresent) {
    AnswerCache cache(2);
    cache.put("question one", answer_with("one", {"shared", "a"}));
    cache.put("question two", answer_with("two", {"shared"}));
    cache.put("question three", answer_with("three", {"b"}));  // evicts one
    ASSERT_FALSE(cache.peek("question one").has_value());

    // Both keys are listed under "shared", but question one is already gone, so only question two
    // counts.
    EXPECT_EQ(cache.invalidate_source("shared"), 1u);
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_TRUE(cache.peek("question three").has_value());
    // The first call also removed the source's key list, so nothing is left to look up.
    EXPECT_EQ(cache.invalidate_source("shared"), 0u);
    // Here the list still exists and names question one, whose answer was evicted, so the count is
    // 0 by another route.
    EXPECT_EQ(cache.invalidate_source("a"), 0u);
    EXPECT_EQ(cache.invalidate_source("never-used"), 0u);
    EXPECT_EQ(cache.invalidate_source("b"), 1u);
    EXPECT_EQ(cache.size(), 0u);
}

}  // namespace
}  // namespace pipeline::brain::v2::compose
