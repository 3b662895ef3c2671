#include "pipeline/brain/v2/compose/consistency_checker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pipeline/brain/v2/compose/contradiction_matrix.h"
#include "pipeline/brain/v2/compose/entity_graph.h"

namespace pipeline::brain::v2::compose {
namespace {

FactShard shard(std::string content, std::string source) {
    FactShard s;
    s.content = std::move(content);
    s.source_id = std::move(source);
    return s;
}

TEST(ConsistencyCheckerTest, NumbersFarApartButWithinAHundredfoldConflict) {
    struct Case {
        std::vector<std::string> contents;
        bool conflict;
    };
    const Case cases[] = {
        {{"มีประชากร 100 คน", "บางแห่งว่า 200 คน"}, true},
        {{"มี 100 คน", "อีกแห่งมี 100000 คน"}, false},  // ratio 1000
        {{"สูง ๑๐๐ เมตร", "สูง ๒๐๐ เมตร"}, true},     // Thai digits count
        {{"100 and 150"}, false},                   // ratio 1.5 is not above 1.5
        {{"100 and 151"}, true},                    // one piece is enough
        {{"0 and 5 and 0.0"}, false},               // only positive values compare
        {{"2.5 kg", "2.5 kg"}, false},
        {{"no figures at all"}, false},
        {{std::string(400, '9') + " and 5"}, false},  // a huge run reads as infinity, never throws
    };
    for (const auto& c : cases) {
        std::vector<FactShard> shards;
        for (const auto& text : c.contents) shards.push_back(shard(text, "e"));
        EXPECT_EQ(ConsistencyChecker::has_numeric_conflict(ConsistencyChecker::numbers_in(shards)),
                  c.conflict)
            << c.contents.front();
    }
    EXPECT_EQ(ConsistencyChecker::numbers_in({shard("ราคา ๑๒.๕ บาท และ 3", "e")}),
              (std::vector<double>{12.5, 3.0}));
}

TEST(ConsistencyCheckerTest, RelevanceByBlankWordsElseByThaiCharacterNgrams) {
    // Shared blank-separated words of at least 2 characters over the question's words.
    EXPECT_DOUBLE_EQ(ConsistencyChecker::relevance("Why does rain fall", "rain will fall soon"), 0.5);
    EXPECT_DOUBLE_EQ(ConsistencyChecker::relevance("a b", "anything"), 1.0);  // no question words
    // "แมวกิน" has 5 + 4 + 3 distinct 2-, 3- and 4-grams; "แมว" holds "แม", "มว" and "แมว".
    EXPECT_DOUBLE_EQ(ConsistencyChecker::relevance("แมวกิน", "แมวนอนทั้งวัน"), 3.0 / 12.0);
    EXPECT_DOUBLE_EQ(ConsistencyChecker::relevance("แมวกิน", "ปลาว่ายน้ำ"), 0.0);
    EXPECT_DOUBLE_EQ(ConsistencyChecker::relevance("แมวกิน", "วันนี้แมวกินปลา"), 1.0);
}

TEST(ConsistencyCheckerTest, CoverageCountsSubQuestionsWithAWordOfThreeCharactersInTheAnswer) {
    const std::vector<SubQuestion> subs = {{"rain falls", "cause", "q", 1.0},
                                           {"of ice", "mechanism", "q", 0.8},  // "of" is too short
                                           {"snow", "related", "q", 0.5}};
    EXPECT_DOUBLE_EQ(ConsistencyChecker::coverage("Heavy RAIN today, no ice", subs), 2.0 / 3.0);
    EXPECT_DOUBLE_EQ(ConsistencyChecker::coverage("anything", {}), 1.0);
}

TEST(ConsistencyCheckerTest, IssuesComeInOrderAndOnlyContradictionOrLengthOrTopicFailTheCheck) {
    // Two entries about one entity, one negating it: a stored contradiction between their pieces.
    const common::Json entries = {{"e1", {{"tags", {"ฝนตก"}}, {"answer", "วันนี้ฝนตกหนักมาก"}}},
                                  {"e2", {{"tags", {"ฝนตก"}}, {"answer", "วันนี้ไม่ฝนตกเลย"}}}};
    EntityGraph entities;
    entities.build(entries);
    ContradictionMatrix matrix;
    matrix.build(entries, &entities);
    ASSERT_EQ(matrix.conflict_count(), 1u);

    const ConsistencyChecker checker;
    const std::string question = "rain today";
    const std::string long_answer = "rain today " + std::string(80, 'x');
    const std::vector<SubQuestion> subs = {{"rain today", "cause", question, 1.0}};

    const auto all =
        checker.check("rain today", {shard("100 mm", "e1"), shard("200 mm", "e2")}, question, subs, &matrix);
    EXPECT_EQ(all.issues, (std::vector<std::string>{"numeric_conflict", "contradictions:1", "too_short"}));
    EXPECT_TRUE(all.has_numeric_conflict);
    EXPECT_TRUE(all.has_contradiction);
    EXPECT_FALSE(all.passed);

    // A numeric conflict alone does not fail; without the matrix the pair is not known to contradict.
    const auto numeric =
        checker.check(long_answer, {shard("100 mm", "e1"), shard("200 mm", "e2")}, question, subs);
    EXPECT_EQ(numeric.issues, (std::vector<std::string>{"numeric_conflict"}));
    EXPECT_TRUE(numeric.passed);
    EXPECT_DOUBLE_EQ(numeric.source_diversity, 1.0);

    const auto contradicted =
        checker.check(long_answer, {shard("a", "e1"), shard("b", "e2")}, question, subs, &matrix);
    EXPECT_FALSE(contradicted.passed);

    const auto off_topic = checker.check(std::string(90, 'y'), {shard("a", "e1")}, question, subs);
    EXPECT_DOUBLE_EQ(off_topic.coverage, 0.0);
    EXPECT_FALSE(off_topic.passed);
    EXPECT_TRUE(off_topic.issues.empty());

    // Diversity: distinct non-empty sources over pieces.
    const auto same_source = checker.check(
        long_answer, {shard("a", "e1"), shard("b", "e1"), shard("c", ""), shard("d", "e3")}, question, subs);
    EXPECT_DOUBLE_EQ(same_source.source_diversity, 0.5);
}

}  // namespace
}  // namespace pipeline::brain::v2::compose
