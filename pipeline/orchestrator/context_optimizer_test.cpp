/*
 * Checks the optimizer's budget arithmetic with layers of exact token counts, then the hint store.
 * The layer tests fill a budget, add one layer too many and compare the surviving names and the
 * token total, which shows what trimming chose to drop. Single-line texts are used where
 * compression should play no part, because they come back unchanged. The hint tests collect what
 * the sender receives in a local list and compare ids with known hash values.
 */
#include "pipeline/orchestrator/context_optimizer.h"

#include <gtest/gtest.h>

namespace pipeline::orchestrator {
namespace {

using common::Json;

// `tokens` worth of text on one line (4 characters a token).
std::string one_line_of_tokens(int64_t tokens) { return std::string(static_cast<std::size_t>(tokens) * 4, 'a'); }

// Names come in order of addition, so a comparison shows both which layers survived and that their
// order held.
std::vector<std::string> layer_names(const ContextOptimizer& o) {
    std::vector<std::string> names;
    for (const auto& l : o.layers()) names.push_back(l.name);
    return names;
}

TEST(ContextOptimizerTest, AFullBudgetFitsExactlyAndTheNextLayerNeedsTrimming) {
    ContextOptimizer mac;
    EXPECT_EQ(mac.budget(), 50000);
    EXPECT_EQ(ContextOptimizer("dgx_spark").budget(), 100000);
    // 200,000 characters / 4 = 50,000 tokens, the whole budget of the default type.
    ASSERT_TRUE(mac.add_context_layer("spec", std::string(200000, 'x'), 1));
    EXPECT_EQ(mac.tokens_used(), 50000);
    EXPECT_EQ(mac.get_stats()["utilization"], "100.0%");
    // One token is missing, yet layers are dropped whole: all 50,000 tokens of "spec" go and a
    // total of 1 remains.
    EXPECT_TRUE(mac.add_context_layer("note", "abcd", 2));  // trims "spec"
    EXPECT_EQ(layer_names(mac), std::vector<std::string>{"note"});
    EXPECT_EQ(mac.tokens_used(), 1);

    ContextOptimizer pinned;
    ASSERT_TRUE(pinned.add_context_layer("spec", std::string(200000, 'x'), 1, /*required=*/true));
    // The only layer is required, so nothing can be freed and even priority 9 does not help.
    EXPECT_FALSE(pinned.add_context_layer("note", "abcd", 9));
    EXPECT_EQ(layer_names(pinned), std::vector<std::string>{"spec"});
}

TEST(ContextOptimizerTest, TrimmingTakesTheLowestPriorityAndNeverARequiredLayer) {
    ContextOptimizer o;
    ASSERT_TRUE(o.add_context_layer("A", one_line_of_tokens(40000), 1));
    ASSERT_TRUE(o.add_context_layer("B", one_line_of_tokens(8000), 5, true));
    // A and B use 48,000, so C overshoots by 8,000. Dropping A frees 40,000 and leaves 8,000 +
    // 10,000 = 18,000.
    ASSERT_TRUE(o.add_context_layer("C", one_line_of_tokens(10000), 3));
    EXPECT_EQ(layer_names(o), (std::vector<std::string>{"B", "C"}));
    EXPECT_EQ(o.tokens_used(), 18000);

    // Two low layers of equal priority: the one added first goes first.
    ContextOptimizer eq;
    eq.add_context_layer("first", one_line_of_tokens(20000), 1);
    eq.add_context_layer("second", one_line_of_tokens(20000), 1);
    // Priority 0 is the lowest here, but a required layer is not a candidate for trimming. The new
    // layer overshoots by 15,000, and "first" alone frees 20,000.
    eq.add_context_layer("keep", one_line_of_tokens(10000), 0, true);
    ASSERT_TRUE(eq.add_context_layer("new", one_line_of_tokens(15000), 4));
    EXPECT_EQ(layer_names(eq), (std::vector<std::string>{"second", "keep", "new"}));
    EXPECT_EQ(eq.tokens_used(), 45000);
}

TEST(ContextOptimizerTest, ARejectedLayerLeavesTheOthersInPlace) {
    ContextOptimizer o;
    ASSERT_TRUE(o.add_context_layer("low", one_line_of_tokens(10000), 1));
    ASSERT_TRUE(o.add_context_layer("core", one_line_of_tokens(35000), 9, true));
    const std::string before = o.get_assembled_context();
    // 25,000 tokens would have to be freed and only the 10,000 of "low" may go, so the layer is
    // refused before anything is erased.
    EXPECT_FALSE(o.add_context_layer("huge", one_line_of_tokens(30000), 5));
    EXPECT_EQ(layer_names(o), (std::vector<std::string>{"low", "core"}));
    EXPECT_EQ(o.tokens_used(), 45000);
    EXPECT_EQ(o.get_assembled_context(), before);
}

TEST(ContextOptimizerTest, CompressionKeepsBothHalvesAroundItsMarker) {
    EXPECT_EQ(compress_context("1\n2\n3"), "1\n2\n3");
    std::string ten;
    // Builds eleven lines, 0 to 10. Half of 11 rounds down to 5, so the marker follows the line
    // "4".
    for (int i = 0; i < 11; ++i) ten += (i ? "\n" : "") + std::to_string(i);
    EXPECT_EQ(compress_context(ten), "0\n1\n2\n3\n4\n... [compressed] ...\n5\n6\n7\n8\n9\n10");
    EXPECT_EQ(estimate_tokens("ภาษาไทย!"), 2);  // 8 characters, not 22 bytes

    // A long multi-line layer that fits only by trimming is added uncompressed, its compression kept.
    ContextOptimizer o;
    o.add_context_layer("old", one_line_of_tokens(45000), 1);
    std::string lines;
    // Each line has 2,000 characters and a newline, 40,020 in all or 10,005 tokens. Beside the
    // 45,000 of "old" that is 5,005 too many, so "old" is dropped.
    for (int i = 0; i < 20; ++i) lines += one_line_of_tokens(500) + "\n";
    ASSERT_TRUE(o.add_context_layer("log", lines, 2));
    EXPECT_EQ(o.layers().back().content, lines);
    ASSERT_TRUE(o.layers().back().compressed);
    EXPECT_NE(o.layers().back().compressed->find("\n... [compressed] ...\n"), std::string::npos);
}

TEST(ContextOptimizerTest, AssemblyAndStats) {
    ContextOptimizer o("dgx_spark");
    o.add_context_layer("task", "do it", 5);
    o.add_context_layer("rules", "be safe", 9, true);
    o.add_context_layer("extra", "maybe", 5);
    // "task" and "extra" share priority 5 and keep their order of addition behind "rules".
    EXPECT_EQ(o.get_assembled_context(), "# RULES\nbe safe\n\n# TASK\ndo it\n\n# EXTRA\nmaybe\n");
    const Json stats = o.get_stats();
    EXPECT_EQ(stats["budget"], 100000);
    // The contents have 5, 7 and 5 characters, each rounded down to 1 token; names and headings
    // are not counted.
    EXPECT_EQ(stats["used"], 3);
    EXPECT_EQ(stats["remaining"], 99997);
    EXPECT_EQ(stats["utilization"], "0.0%");
    EXPECT_EQ(stats["layers"], 3);
    // Index 1 is "rules" because the details follow the order of addition, unlike the assembled
    // text.
    EXPECT_EQ(stats["layers_detail"][1], Json({{"name", "rules"}, {"tokens", 1}, {"priority", 9}, {"required", true}}));
}

TEST(CrossNodeContextHintsTest, HintsComeBackInCreationOrderAndBroadcastThroughTheSender) {
    std::vector<std::pair<Json, std::vector<std::string>>> sent;
    CrossNodeContextHints hints([&](const Json& h, const std::vector<std::string>& to) { sent.emplace_back(h, to); });
    const std::string a = hints.create_hint("dgx-1", "code_review", "null check missing", "api.cpp");
    hints.create_hint("mac-1", "research_analysis", "source outdated", "");
    const std::string b = hints.create_hint("dgx-2", "code_review", "race in cache", "cache.cpp");
    hints.create_hint("dgx-1", "code_review", "leak in pool", "pool.cpp");
    hints.create_hint("dgx-3", "code_review", "slow query", "db.cpp");
    // Only the readable prefix is checked here; the hash part has its own test below.
    EXPECT_EQ(a.rfind("hint_dgx-1_code_review_", 0), 0u);
    const auto found = hints.get_hints_for_task("code_review");
    // Four hints match the type, but the default limit of 3 leaves out the newest, "slow query".
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0]["key_finding"], "null check missing");
    EXPECT_EQ(found[1]["key_finding"], "race in cache");
    EXPECT_EQ(found[2]["key_finding"], "leak in pool");
    EXPECT_EQ(hints.get_hints_for_task("code_review", 10).size(), 4u);

    // The same finding from the same machine replaces the hint in its place.
    EXPECT_EQ(hints.create_hint("dgx-1", "code_review", "null check missing", "api.cpp v2"), a);
    EXPECT_EQ(hints.get_hints_for_task("code_review")[0]["context_summary"], "api.cpp v2");

    EXPECT_TRUE(hints.broadcast_hint(b, {"mac-1", "mac-2"}));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first["key_finding"], "race in cache");
    EXPECT_EQ(sent[0].second, (std::vector<std::string>{"mac-1", "mac-2"}));
    EXPECT_FALSE(hints.broadcast_hint("hint_nope", {"mac-1"}));
}

// Comparing with fixed values means that a change to the hash, or to the way the id is put
// together, fails here.
TEST(CrossNodeContextHintsTest, HintIdsHashTheFindingWithFnv1a) {
    CrossNodeContextHints hints;
    // FNV-1a 64 of "" is the offset basis; of "a" it is af63dc4c8601ec8c.
    EXPECT_EQ(hints.create_hint("n", "t", "", ""), "hint_n_t_" + std::to_string(0xcbf29ce484222325ull));
    EXPECT_EQ(hints.create_hint("n", "t", "a", ""), "hint_n_t_" + std::to_string(0xaf63dc4c8601ec8cull));
}

}  // namespace
}  // namespace pipeline::orchestrator
