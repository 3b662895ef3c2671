/*
 * Pins down the extractor's results from text to rendered context. The first test runs sample
 * texts through extract_facts and compares category and content in order; the second feeds
 * hand-made facts to reconcile, one for each outcome it can reach and one for the category check.
 * The last covers the rendering and the token arithmetic built on its length. Facts are reduced to
 * pairs where timestamps would make a full comparison unstable.
 */
#include "pipeline/brain/memory/fact_extractor.h"

#include <gtest/gtest.h>

namespace pipeline::brain::memory {
namespace {

using common::Json;

std::vector<std::pair<std::string, std::string>> fact_pairs(const std::vector<Fact>& facts) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& f : facts) out.emplace_back(f.category, f.content);
    return out;
}

// The cases cover the capital letter needed after "uses", matching without regard to case, removal
// of closing punctuation, repeats within one text and a text without facts. In the Redis case the
// host comes first although the decision precedes it in the text, because results follow the
// table.
TEST(FactExtractorTest, PatternTableCases) {
    using P = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        std::string text;
        P facts;
    } cases[] = {
        {"The service uses FastAPI 0.110 on port 8000.",
         P{{"tech_stack", "uses FastAPI 0.110"}, {"config", "port 8000"}}},
        {"The service uses fastapi 0.110 on port 8000.", P{{"config", "port 8000"}}},
        {"The database is postgres", P{{"config", "database is postgres"}}},
        {"The API MUST respond quickly, always", P{{"constraint", "MUST respond quickly"}}},
        {"We decided to adopt Redis caching. Then HOST api.local:8080 answered",
         P{{"config", "HOST api.local:8080"}, {"decision", "decided to adopt Redis caching"}}},
        {"p95 of 200ms; later 200ms again and 1.5 GB", P{{"metric", "200ms"}, {"metric", "1.5 GB"}}},
        {"found 3 sources", P{{"metric", "3 s"}}},
        {"nothing factual here", P{}},
    };
    FactExtractor fx;
    for (const auto& c : cases) EXPECT_EQ(fact_pairs(fx.extract_facts(c.text)), c.facts) << c.text;

    const auto facts = fx.extract_facts("line one uses Go\nport 80");
    ASSERT_EQ(facts.size(), 2u);
    // The line break becomes a space, so the source stays on one line.
    EXPECT_EQ(facts[0].source, "line one uses Go port 80");
    EXPECT_DOUBLE_EQ(facts[0].confidence, 0.85);
}

TEST(FactExtractorTest, ReconcileAddsUpdatesOrLeaves) {
    FactExtractor fx;
    Fact old_port = Fact::make("port 8000", "config", 0.95, "old");
    Fact old_stack = Fact::make("uses FastAPI 0.100", "tech_stack", 0.9, "old");
    // An old date and a non-zero count make it visible whether an update carries them over or
    // starts afresh.
    old_stack.created_at = "2020-01-01T00:00:00+00:00";
    old_stack.access_count = 4;
    // In order: the same text in another case, a different port, a new version of a known
    // technology, and a known text under another category.
    const std::vector<Fact> fresh = {Fact::make("PORT 8000", "config", 0.95, "new"),
                                     Fact::make("port 9000", "config", 0.95, "new"),
                                     Fact::make("uses FastAPI 0.110", "tech_stack", 0.85, "new"),
                                     Fact::make("port 8000", "metric", 0.8, "new")};
    const auto results = fx.reconcile(fresh, {old_port, old_stack});
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0].action, "noop");
    // A noop returns the stored fact, so its lower-case wording is expected and not the new "PORT
    // 8000".
    EXPECT_EQ(results[0].fact.content, "port 8000");
    EXPECT_EQ(results[0].reason, "identical to existing (sim=1.00)");
    EXPECT_EQ(results[1].action, "add");  // one shared word of three: 0.33
    EXPECT_EQ(results[1].reason, "new fact, no existing match");
    EXPECT_EQ(results[2].action, "update");
    EXPECT_EQ(results[2].fact.content, "uses FastAPI 0.110");
    // The new fact has 0.85 and the old one 0.9; the higher value survives the update.
    EXPECT_DOUBLE_EQ(results[2].fact.confidence, 0.9);
    EXPECT_EQ(results[2].fact.created_at, "2020-01-01T00:00:00+00:00");
    EXPECT_EQ(results[2].fact.access_count, 4);
    // Two shared words out of four distinct ones give 0.50, just above the threshold of 0.45.
    EXPECT_EQ(results[2].reason, "supersedes 'uses FastAPI 0.100' (sim=0.50)");
    EXPECT_EQ(results[3].action, "add");  // other category
}

TEST(FactExtractorTest, ContextAndTokenSavings) {
    const std::vector<Fact> facts = {Fact::make("port 8000", "config", 0.95, "s"),
                                     Fact::make("uses Go", "tech_stack", 0.85, "s")};
    const auto ctx = FactExtractor::to_context_string(facts);
    EXPECT_EQ(ctx, "[config] port 8000 (conf=95%)\n[tech_stack] uses Go (conf=85%)");
    EXPECT_EQ(FactExtractor::to_context_string({}), "");
    // 400 characters = 100 tokens; the 61-character context = 15 tokens.
    EXPECT_EQ(
        FactExtractor::token_savings(std::string(400, 'a'), facts),
        (Json{
            {"original_tokens", 100}, {"compact_tokens", 15}, {"saved_tokens", 85}, {"savings_pct", 85.0}}));
    // Both the two-character text and the empty context round down to 0 tokens and are raised to
    // 1, so nothing is saved.
    EXPECT_EQ(
        FactExtractor::token_savings("ab", {}),
        (Json{{"original_tokens", 1}, {"compact_tokens", 1}, {"saved_tokens", 0}, {"savings_pct", 0.0}}));
    // The text has 12 / 4 = 3 tokens and the 31-character context has 7, so the saving is held at
    // zero instead of going negative.
    EXPECT_DOUBLE_EQ(
        FactExtractor::token_savings(std::string(12, 'a'), {facts[1]})["savings_pct"].get<double>(), 0.0);
    // 300 / 4 = 75 tokens against 7 leaves 68, and 68 / 75 is 90.67%, rounded to one decimal.
    EXPECT_DOUBLE_EQ(
        FactExtractor::token_savings(std::string(300, 'a'), {facts[1]})["savings_pct"].get<double>(),
        90.7);  // 68 of 75
}

}  // namespace
}  // namespace pipeline::brain::memory
