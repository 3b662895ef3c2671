/*
 * Checks the novelty scorer against a real in-memory procedure store, with expected numbers worked
 * out by hand from the 0.6 surprise and 0.4 usefulness weights. Each test builds small two-input
 * procedures, optionally stores some, scores a candidate and compares the figures, the reasoning
 * text and the counters. The cases cover an empty store, a twin under another name, failing tests,
 * a stored namesake and tied ranks.
 */
#include "pipeline/brain/v2/reasoning/novelty.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pipeline/brain/v2/store/procedure_store.h"

namespace pipeline::brain::v2::reasoning {
namespace {

using common::Json;

const char* const kNoveltyAddSteps = R"([
    {"type": "ASSIGN", "args": {"var": "s", "expr": 0}},
    {"type": "TRANSFORM", "args": {"op": "add", "args": ["$a", "$b"], "result_var": "s"}},
    {"type": "RETURN", "args": {"value": "$s"}}])";

// The default tag makes two fixture procedures agree fully on tags, so a test that wants no tag
// overlap has to pass its own.
store::Procedure novelty_fixture_proc(const std::string& name, const char* steps, const char* tests,
                                      std::vector<std::string> tags = {"math"}) {
    return store::make_procedure(name, name, {"a", "b"}, Json::parse(steps), Json::parse(tests), {},
                                 std::move(tags));
}

// `store` is declared before `scorer` because members are built in that order and the scorer takes
// a copy of the pointer. Procedures added through `store` later are therefore visible to it.
struct NoveltyFixture : ::testing::Test {
    std::shared_ptr<store::ProcedureStore> store = std::make_shared<store::ProcedureStore>();
    NoveltyScorer scorer{nullptr, store};
};

TEST_F(NoveltyFixture, EmptyStoreAndNoTestsGiveTheDefaultMix) {
    const NoveltyScore s = scorer.score(novelty_fixture_proc("fresh", kNoveltyAddSteps, "[]"));
    EXPECT_DOUBLE_EQ(s.surprise, 1.0);
    EXPECT_DOUBLE_EQ(s.usefulness, 0.5);
    // 0.6 * 1.0 + 0.4 * 0.5 = 0.8, which passes the default threshold of 0.3 and so counts as
    // novel in the stats below.
    EXPECT_DOUBLE_EQ(s.novelty, 0.8);
    EXPECT_EQ(s.reasoning, "no similar procedures found; no tests defined (usefulness=0.5 default)");
    EXPECT_EQ(scorer.stats(), (Json{{"total_scored", 1}, {"novel_count", 1}, {"novel_rate", "100.0%"}}));
}

TEST_F(NoveltyFixture, StoredTwinOfAnotherNameIsNoSurprise) {
    const char* tests =
        R"([{"inputs": {"a": 1, "b": 2}, "expected": 3}, {"inputs": {"a": 2, "b": 2}, "expected": 4}])";
    store->add(novelty_fixture_proc("stored_add", kNoveltyAddSteps, "[]"));
    const NoveltyScore s = scorer.score(novelty_fixture_proc("new_add", kNoveltyAddSteps, tests));
    // Same tags and same step types give 0.5 + 0.5 = 1.0 similarity, so surprise is 0 and only
    // usefulness is left: 0.4 * 1.0 = 0.4.
    EXPECT_DOUBLE_EQ(s.surprise, 0.0);
    EXPECT_DOUBLE_EQ(s.usefulness, 1.0);
    EXPECT_DOUBLE_EQ(s.novelty, 0.4);
    EXPECT_EQ(s.reasoning, "most similar to 'stored_add' (sim=1.00); tests: 2/2 passed");
    EXPECT_EQ(s.to_dict()["novelty"], 0.4);
}

TEST_F(NoveltyFixture, StructureSimilarityIsTheLongestCommonRunOverTheLongerSequence) {
    const auto p = novelty_fixture_proc("p", kNoveltyAddSteps, "[]");
    const auto q = novelty_fixture_proc("q", R"([{"type": "ASSIGN", "args": {"var": "s", "expr": 0}},
                                              {"type": "RETURN", "args": {"value": "$s"}}])",
                                        "[]");
    // ASSIGN and RETURN are common to both although TRANSFORM stands between them in `p`, so the
    // common length is 2 and the longer sequence has 3 steps.
    EXPECT_DOUBLE_EQ(structure_similarity(p, q), 2.0 / 3.0);
    EXPECT_DOUBLE_EQ(structure_similarity(p, novelty_fixture_proc("e", "[]", "[]")), 0.0);
}

// Adding or testing used to count every test as passed when it raised, and a stored procedure of the same
// name had its own tests rated instead of the given one's.
TEST_F(NoveltyFixture, FailingTestsCountAsFailedAndTheStoreNeverChanges) {
    // One test passes, one expects a wrong sum, and one feeds text into the addition, giving 1 of
    // 3.
    const char* tests = R"([{"inputs": {"a": 1, "b": 2}, "expected": 3},
                            {"inputs": {"a": 1, "b": 2}, "expected": 99},
                            {"inputs": {"a": "x", "b": 2}, "expected": 0}])";
    const auto candidate = novelty_fixture_proc("adder", kNoveltyAddSteps, tests, {"unique"});
    const NoveltyScore s = scorer.score(candidate);
    EXPECT_NEAR(s.usefulness, 1.0 / 3.0, 1e-12);
    EXPECT_EQ(s.reasoning, "no similar procedures found; tests: 1/3 passed");
    EXPECT_EQ(store->count(), 0u);

    // A stored namesake whose own tests all pass plays no part in the candidate's rating.
    store->add(
        novelty_fixture_proc("adder", kNoveltyAddSteps, R"([{"inputs": {"a": 0, "b": 0}, "expected": 0}])"));
    // Comparing the whole dictionary catches a change inside the stored procedure that the count
    // alone would miss.
    const Json before = store->get("adder")->to_dict();
    const NoveltyScore again = scorer.score(candidate);
    EXPECT_NEAR(again.usefulness, 1.0 / 3.0, 1e-12);
    EXPECT_EQ(again.reasoning, "no similar procedures found; tests: 1/3 passed");
    EXPECT_EQ(store->count(), 1u);
    EXPECT_EQ(store->get("adder")->to_dict(), before);
}

TEST_F(NoveltyFixture, RankingKeepsTheGivenOrderOnTies) {
    store->add(novelty_fixture_proc("stored_add", kNoveltyAddSteps, "[]"));
    // Both odd ones share neither tags nor steps with the stored procedure and score 0.8, while
    // the twin scores 0.4 * 0.5 = 0.2 and falls outside the top two.
    const auto ranked = scorer.rank_novel({novelty_fixture_proc("twin", kNoveltyAddSteps, "[]"),
                                           novelty_fixture_proc("odd", "[]", "[]", {"other"}),
                                           novelty_fixture_proc("odd2", "[]", "[]", {"other"})},
                                          2);
    ASSERT_EQ(ranked.size(), 2u);
    EXPECT_EQ(ranked[0].procedure_name, "odd");
    EXPECT_EQ(ranked[1].procedure_name, "odd2");
    EXPECT_FALSE(scorer.is_novel(novelty_fixture_proc("twin", kNoveltyAddSteps, "[]")));  // 0.2
    // A score equal to the threshold is enough.
    EXPECT_TRUE(scorer.is_novel(novelty_fixture_proc("twin", kNoveltyAddSteps, "[]"), 0.2));
    // Three scores from the ranking and two from `is_novel` make five. The twin accepted at 0.2 is
    // not in the novel count, which follows the default threshold.
    EXPECT_EQ(scorer.stats()["total_scored"], 5);
    EXPECT_EQ(scorer.stats()["novel_count"], 2);
}

}  // namespace
}  // namespace pipeline::brain::v2::reasoning
