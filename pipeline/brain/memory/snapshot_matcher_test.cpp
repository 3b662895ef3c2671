/*
 * Checks the matcher against a fake memory service whose `/get` reply each test replaces, with a
 * fixed clock so that scores can be compared to exact values. The matching tests cover the
 * composite score, the labels and action drawn from it, the source filter and a failing service.
 * The importance tests need no fixture: one runs the rules directly, the other puts a fake
 * command-line model on the PATH and sets its answer through the environment.
 */
#include "pipeline/brain/memory/snapshot_matcher.h"

#include <gtest/gtest.h>

#include "common/json.h"
#include "common/test_support.h"
#include "tests/fakes/fake_memory_service.h"

namespace pipeline::brain::memory {
namespace {

using common::Json;

constexpr double kMatcherNow = 1'800'000'000.0;

// Wraps the items in the `{"items": [...]}` body that the client reads from `/get`.
tests::fakes::FakeHttpResponse matcher_items(const Json& items) {
    tests::fakes::FakeHttpResponse r;
    r.body = common::dumps(Json{{"items", items}});
    return r;
}

class SnapshotMatcherTest : public ::testing::Test {
  protected:
    // Must be declared before `matcher_`, whose initializer asks it for the URL; members are built
    // in declaration order.
    tests::fakes::FakeMemoryService memory_;
    SnapshotMatcher matcher_{memory_.url(), [] { return kMatcherNow; }};
};

// 0.45 * 0.8 + 0.05 * 0.3 + 0.2 * 0.3 = 0.435, with nothing from keywords or recency. That passes
// the 0.4 minimum, so the item is listed, but it is under 0.5, so the action is still "ignore".
TEST_F(SnapshotMatcherTest, BareManualItemScoresTheGoldenValue) {
    memory_.override_route(
        "POST", "/get",
        matcher_items(
            Json::array({{{"id", "s1"}, {"text", "nothing shared"}, {"score", 0.8}, {"source", "manual"}}})));
    const auto r = matcher_.match("deploy kubernetes", "", "u", 3);
    ASSERT_EQ(r.matches.size(), 1u);
    EXPECT_NEAR(r.matches[0].similarity, 0.435, 1e-12);
    EXPECT_EQ(r.matches[0].relevance_type, "related_context");
    EXPECT_EQ(r.suggested_action, "ignore");
    EXPECT_FALSE(r.has_exact_match);
    // The request shows the doubled fetch, 3 becoming 6, and a query without a trailing space
    // although the context is empty.
    const Json body = common::parse_json(memory_.requests().back().body);
    EXPECT_EQ(body, (Json{{"query", "deploy kubernetes"},
                          {"k", 6},
                          {"user_id", "u"},
                          {"include_shared", false},
                          {"search_ef", 100}}));
}

TEST_F(SnapshotMatcherTest, FactorsDecideTypeActionAndOrder) {
    const Json items = Json::array({
        // 0.45*0.6 + 0.2*0.5 + 0.1*0.5 + 0.05*0.3 + 0.2*0.3 = 0.495: half the keywords, 3.5 days old
        {{"id", "half"}, {"text", "deploy only"}, {"score", 0.6}, {"ts", kMatcherNow - 302400}},
        // everything at its best: 1.0
        {{"id", "best"},
         {"text", "deploy kubernetes"},
         {"score", 1.0},
         {"source", "feedback"},
         {"ts", kMatcherNow},
         {"importance", 1.0},
         {"access_count", 50}},
        {{"id", "tie_a"}, {"text", "x"}, {"score", 0.8}},
        {{"id", "tie_b"}, {"text", "y"}, {"score", 0.8}},
        {{"id", "weak"}, {"text", "z"}, {"score", 0.1}},
    });
    memory_.override_route("POST", "/get", matcher_items(items));
    const auto r = matcher_.match("deploy", "kubernetes");
    ASSERT_EQ(r.matches.size(), 4u);
    EXPECT_EQ(r.matches[0].snapshot_id, "best");
    EXPECT_DOUBLE_EQ(r.matches[0].similarity, 1.0);
    EXPECT_EQ(r.matches[0].relevance_type, "same_problem");
    EXPECT_EQ(r.matches[0].matched_keywords, (std::vector<std::string>{"deploy", "kubernetes"}));
    EXPECT_EQ(r.matches[1].snapshot_id, "half");
    EXPECT_NEAR(r.matches[1].similarity, 0.495, 1e-9);
    EXPECT_EQ(r.matches[1].relevance_type, "similar_pattern");
    EXPECT_EQ(r.matches[1].source, "unknown");
    EXPECT_EQ(r.matches[2].snapshot_id, "tie_a");  // ties keep the service's order
    EXPECT_EQ(r.matches[3].snapshot_id, "tie_b");
    EXPECT_TRUE(r.has_exact_match);
    EXPECT_EQ(r.suggested_action, "reuse");

    EXPECT_EQ(matcher_.match("deploy", "kubernetes", "", 1).matches.size(), 1u);
    // Leaves the half match alone, so it becomes the best one and decides the action.
    memory_.override_route("POST", "/get", matcher_items(Json::array({items[0]})));
    EXPECT_EQ(matcher_.match("deploy", "kubernetes").suggested_action, "ignore");  // 0.495 is below 0.5
}

// The items differ only in source, so the source weight alone sets the order: feedback 0.515,
// pipeline 0.505, claude-code 0.5, brain 0.495. Chat at 0.49 and manual at 0.48 also pass the
// minimum, so it is the filter that removes them. The limit of 10 keeps the cut out of play.
TEST_F(SnapshotMatcherTest, SimilarProblemsComeFromKnownSourcesOnly) {
    Json items = Json::array();
    for (const char* src : {"brain", "chat", "pipeline", "manual", "claude-code", "feedback"})
        items.push_back({{"id", src}, {"text", "t"}, {"score", 0.9}, {"source", src}});
    memory_.override_route("POST", "/get", matcher_items(items));
    std::vector<std::string> ids;
    for (const auto& m : matcher_.find_similar_problems("problem", "", 10)) ids.push_back(m.snapshot_id);
    EXPECT_EQ(ids, (std::vector<std::string>{"feedback", "pipeline", "claude-code", "brain"}));
}

// A 500 from the service does not reach the caller as an exception; it looks the same as finding
// nothing.
TEST_F(SnapshotMatcherTest, ServiceFailureGivesNoMatches) {
    tests::fakes::FakeHttpResponse broken;
    broken.status = 500;
    memory_.override_route("POST", "/get", broken);
    const auto r = matcher_.match("anything");
    EXPECT_TRUE(r.matches.empty());
    EXPECT_EQ(r.suggested_action, "ignore");
}

// Two words of one group add once: "Architecture decision" is 0.3 + 0.15, not 0.6. The lengths 101
// and 501 are the first past each bound. The last case meets every rule and reaches 0.9.
TEST(SnapshotMatcherImportanceTest, HeuristicAddsItsRules) {
    struct Case {
        std::string content;
        double rating;
    } cases[] = {
        {"", 0.0},
        {"plain note", 0.3},
        {std::string(101, 'a'), 0.35},
        {std::string(501, 'a'), 0.4},
        {"Architecture decision", 0.45},
        {"fixed the BUG", 0.45},
        {"class Foo", 0.4},
        {"coverage 85%", 0.4},
        {"Score: 9", 0.4},
        {"decision to fix bug: ```def f``` 1.5 " + std::string(600, 'x'), 0.9},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(SnapshotMatcher::heuristic_importance(c.content), c.rating, 1e-9) << c.content;
}

// "10" yields 1.0 because the search stops at its first digit. "high" and the empty answer hold no
// number, so both get the 0.3 that the rules give "plain note".
TEST(SnapshotMatcherImportanceTest, ModelRatingReadsTheFirstNumberElseFallsBack) {
    common::testing::TempRoot root;
    const char* path = std::getenv("PATH");
    // The fake directory goes first so that its command is found before an installed one. The new
    // value is complete before `set` runs, which matters because `path` points into the
    // environment.
    root.set("PATH",
             std::string(VELK_TEST_SOURCE_DIR) + "/tests/fakes/bin:" + (path ? path : "/usr/bin:/bin"));
    root.set("VELK_CHAT_SERVICE_URL", "http://127.0.0.1:9");
    root.unset("FAKE_CLAUDE_LOG");
    SnapshotMatcher matcher("http://127.0.0.1:9");
    struct Case {
        std::string answer;
        double rating;
    } cases[] = {{"0.75", 0.75}, {"10", 1.0}, {"  rating 0.2 ", 0.2}, {"high", 0.3}, {"", 0.3}};
    for (const auto& c : cases) {
        root.set("FAKE_CLAUDE_ANSWER", c.answer);
        EXPECT_DOUBLE_EQ(matcher.rate_importance("plain note", true), c.rating) << c.answer;
    }
}

}  // namespace
}  // namespace pipeline::brain::memory
