/*
 * Pins the router's numbers and lists for fixed texts, so a changed weight, keyword or threshold
 * shows up as a failed expectation. The tests go from the raw score through level and confidence
 * to the search decision and the strategy lists. Scores are compared within 1e-9 because they are
 * sums of decimal fractions that doubles cannot hold exactly.
 */
#include "pipeline/brain/cognition/meta_router.h"

#include <gtest/gtest.h>

#include "common/json.h"

namespace pipeline::brain::cognition {
namespace {

using common::Json;

TEST(MetaCognitionRouterTest, AShortGreetingIsTrivial) {
    const MetaCognitionRouter router;
    // No keyword matches, so the whole score is the 0.05 given for a text shorter than 30
    // characters.
    EXPECT_NEAR(router.difficulty_raw_score("hi"), 0.05, 1e-9);
    const Json a = router.assess("hi");
    EXPECT_EQ(a["difficulty"], "trivial");
    // The default 0.5 less 0.3 times the 0.1 that a trivial level scores: 0.5 - 0.03 = 0.47.
    EXPECT_NEAR(a["confidence"].get<double>(), 0.47, 1e-9);
    EXPECT_EQ(a["strategies"], Json::array({"pattern_cache", "meta_cognition"}));
    EXPECT_EQ(a["pipeline"], Json::array({"pattern_cache", "fail_fast"}));
    EXPECT_EQ(a["use_deep_search"], false);
    EXPECT_EQ(a["is_coding"], false);
    EXPECT_EQ(router.route("hi"), a);
}

TEST(MetaCognitionRouterTest, ScoresKeywordsLengthConstraintsAndSteps) {
    const MetaCognitionRouter router;
    // "segment tree" also holds "tree": 0.4*0.3 + 0.15*0.3 + 0.4 for concepts, "segment" and "tree" as hard
    // words, and the length below 30.
    EXPECT_NEAR(router.difficulty_raw_score("build a segment tree"), 0.565 + 0.16 + 0.05, 1e-9);
    // Substrings count: "dp" inside "endpoint" is both a concept and a hard word.
    EXPECT_NEAR(router.difficulty_raw_score("endpoint"), 0.35 * 0.3 + 0.35 + 0.08 + 0.05, 1e-9);
    // Three steps are capped at 0.1.
    EXPECT_NEAR(router.difficulty_raw_score("a then b after c finally"), 0.05 + 0.1, 1e-9);

    // The number must come before the sign, so "n >= 1" gives 0, and letters in between break the
    // pair, as in "12ab<". The Thai digit shows that digits outside ASCII count as well.
    const struct {
        const char* text;
        int constraints;
    } cases[] = {{"1 <= n, 1 <= k, 0 < m", 3}, {"n >= 1", 0}, {"10 ≤ x and 5= y", 2}, {"๓ > 2", 1}, {"12ab<", 0}};
    for (const auto& c : cases) EXPECT_EQ(MetaCognitionRouter::count_constraints(c.text), c.constraints) << c.text;
    // The text has 28 characters, so it gets the 0.05 for short length, and its four constraints
    // add 0.15.
    EXPECT_NEAR(router.difficulty_raw_score("1 <= n, 1 <= k, 0 < m, 2 < p"), 0.05 + 0.15, 1e-9);

    // Matches through "implement" despite the capital letter; the next line matches through
    // "return" in the same way.
    EXPECT_TRUE(MetaCognitionRouter::is_coding("Implement it in O(N) time"));
    EXPECT_TRUE(MetaCognitionRouter::is_coding("make it o(n) and RETURN it"));
    EXPECT_FALSE(MetaCognitionRouter::is_coding("only O(n)"));
    EXPECT_TRUE(MetaCognitionRouter::is_creative("ออกแบบโลโก้"));
    EXPECT_TRUE(MetaCognitionRouter::is_analysis("please Review this"));
}

TEST(MetaCognitionRouterTest, ConfidenceAndDeepSearchFollowTheLevel) {
    const MetaCognitionRouter router;
    const std::string medium = "keep a stack of pending jobs, then a queue of finished ones for the report";
    // An assertion that stops the test, since the confidences below hold only for a medium level:
    // 0.5 - 0.3 * 0.5 = 0.35 without a memory match.
    ASSERT_EQ(router.assess_difficulty(medium), Difficulty::medium);
    EXPECT_NEAR(router.assess_confidence(medium, 0.8), 0.65, 1e-9);
    EXPECT_NEAR(router.assess_confidence(medium, 0.5), 0.5, 1e-9);
    EXPECT_NEAR(router.assess_confidence(medium), 0.35, 1e-9);

    const std::string coding = "write a function that returns the sum";
    // At medium level the confidence must lie strictly below the default threshold of 0.4. Hard
    // needs no low confidence, and the extreme case fails because its text has no coding word.
    EXPECT_TRUE(router.should_use_search(Difficulty::medium, 0.39, coding));
    EXPECT_FALSE(router.should_use_search(Difficulty::medium, 0.4, coding));
    EXPECT_TRUE(router.should_use_search(Difficulty::hard, 0.9, coding));
    EXPECT_FALSE(router.should_use_search(Difficulty::extreme, 0.1, "a graph story"));
    EXPECT_FALSE(router.should_use_search(Difficulty::easy, 0.1, coding));
}

TEST(MetaCognitionRouterTest, StrategyListsPerLevel) {
    const MetaCognitionRouter router;
    using T = ThinkingType;
    EXPECT_EQ(router.select_strategies(Difficulty::easy, 0.61), std::vector<T>{T::dual_system});
    EXPECT_EQ(router.build_pipeline(Difficulty::easy, 0.61), std::vector<T>{T::dual_system});
    EXPECT_EQ(router.select_strategies(Difficulty::medium, 0.3, "design and compare"),
              (std::vector<T>{T::pattern_cache, T::fail_fast, T::cross_domain, T::pattern_fusion, T::adversarial,
                              T::multi_perspective, T::meta_cognition}));
    EXPECT_EQ(router.build_pipeline(Difficulty::medium, 0.3, "design and compare"),
              (std::vector<T>{T::pattern_cache, T::fail_fast, T::cross_domain, T::divergent, T::multi_perspective}));
    // With no text and a confidence right at the threshold only these two remain, so the longer
    // lists above owe their other entries to the words "design" and "compare" or to the lower
    // confidence.
    EXPECT_EQ(router.select_strategies(Difficulty::medium, 0.4),
              (std::vector<T>{T::pattern_cache, T::fail_fast}));

    const std::string extreme =
        "Implement an efficient algorithm with dynamic programming over a graph and a segment tree, then return "
        "the shortest path; 1 <= n, 1 <= m";
    const Json a = router.assess(extreme);
    EXPECT_EQ(a["difficulty"], "extreme");
    EXPECT_NEAR(a["confidence"].get<double>(), 0.5 - 0.27, 1e-9);
    EXPECT_EQ(a["use_deep_search"], true);
    EXPECT_EQ(a["pipeline"], Json::array({"hypothesis_test", "fail_fast", "adversarial", "explain_simply",
                                          "divergent", "pattern_fusion", "cross_domain", "first_principles",
                                          "multi_perspective"}));
    // Strategies and pipeline are separate lists: this text gives eight of the former and nine
    // steps in the latter.
    EXPECT_EQ(a["strategies"].size(), 8u);
    EXPECT_EQ(router.build_pipeline(Difficulty::hard, 0.5).size(), 7u);
}

}  // namespace
}  // namespace pipeline::brain::cognition
