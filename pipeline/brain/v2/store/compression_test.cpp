/*
 * Checks the compression stages on small hand-made example sets, from grouping through lookup to
 * saving, loading and export. The expected names, tags and shares follow from the grouping rules,
 * so a change to a threshold, a tie or a text shows up here. Separate tests cover the pattern
 * stage alone, the whole chain, the file and node formats, and the limit on held examples.
 */
#include "pipeline/brain/v2/store/compression.h"

#include <gtest/gtest.h>

#include "common/test_support.h"
#include "pipeline/brain/v2/store/encoding.h"

namespace pipeline::brain::v2::store {
namespace {

using common::Json;
using Tags = std::vector<std::string>;

// Takes the method before the tags, the reverse of the struct. The braces fill Example by
// position, so a reordered or inserted field there must be followed here.
Example ex(std::string name, std::string method, Tags tags) { return {std::move(name), std::move(tags), std::move(method), "", Json::object()}; }

TEST(CompressionEngineTest, Hierarchy) {
    struct Case {
        const char* what;
        std::vector<Example> examples;
        std::vector<std::string> patterns;  // names made by compress_to_patterns
        // Read only when a pattern is expected; a case with an empty `patterns` leaves this and
        // the confidence unchecked.
        Tags first_tags;
        double first_confidence;
    };
    // In "no common tag" each tag appears once in a group of 2, which meets the half, so both are
    // kept and come out sorted. In the last case the two examples of m are half of the four held,
    // while n and o have one example each and make no pattern.
    const Case cases[] = {
        {"three hash_map examples", {ex("a", "hash_map", {"hash", "lookup"}), ex("b", "hash_map", {"hash", "group"}), ex("c", "hash_map", {"hash"})},
         {"pattern_hash_map"}, {"hash"}, 1.0},
        {"one example alone", {ex("a", "solo", {"x"})}, {}, {}, 0},
        {"no common tag", {ex("a", "m", {"y"}), ex("b", "m", {"x"})}, {"pattern_m"}, {"x", "y"}, 1.0},
        {"confidence is the share of examples", {ex("a", "m", {"t"}), ex("b", "m", {"t"}), ex("c", "n", {"t"}), ex("d", "o", {})},
         {"pattern_m"}, {"t"}, 0.5},
    };
    for (const Case& c : cases) {
        CompressionEngine e;
        e.add_examples(c.examples);
        const auto made = e.compress_to_patterns();
        std::vector<std::string> names;
        for (const auto& p : made) names.push_back(p.name);
        EXPECT_EQ(names, c.patterns) << c.what;
        if (!made.empty()) {
            EXPECT_EQ(made[0].common_tags, c.first_tags) << c.what;
            EXPECT_DOUBLE_EQ(made[0].confidence, c.first_confidence) << c.what;
        }
    }
}

TEST(CompressionEngineTest, RulesAndPrinciples) {
    CompressionEngine e;
    // Gives four patterns, one per method: a and b carry t and u, c and d carry v. That makes two
    // tag groups of two patterns each, hence two rules of confidence 2 / 4. Both mix methods, so
    // they meet in one "general" principle.
    e.add_examples({ex("a1", "a", {"t", "u"}), ex("a2", "a", {"t", "u"}), ex("b1", "b", {"t", "u"}), ex("b2", "b", {"t", "u"}),
                    ex("c1", "c", {"v"}), ex("c2", "c", {"v"}), ex("d1", "d", {"v"}), ex("d2", "d", {"v"})});
    const Json summary = e.compress_all();
    ASSERT_EQ(e.rules.size(), 2u);
    const Rule& r = e.rules.at("rule_t");  // "u" carries the same two patterns and makes no second rule
    EXPECT_EQ(r.common_method, "");
    EXPECT_EQ(r.patterns, (std::vector<std::string>{"pattern_a", "pattern_b"}));
    EXPECT_EQ(r.description, "When t, u: use data structure optimization");
    EXPECT_EQ(r.applies_when, "problem has tags: t, u");
    EXPECT_DOUBLE_EQ(r.confidence, 0.5);
    EXPECT_TRUE(e.rules.count("rule_v"));
    ASSERT_EQ(e.principles.size(), 1u);
    const Principle& p = e.principles.at("principle_general");
    EXPECT_EQ(p.description, "Universal pattern across 2 rules");
    EXPECT_EQ(p.universal_when, "applicable whenever general approach is relevant");
    EXPECT_EQ(summary, Json::parse(R"({"examples":8,"patterns":4,"rules":2,"principles":1,"compression_ratio":1.1428571428571428})"));
    // pattern_c and pattern_d tie on v, and the one stored first wins; the unknown tag zz costs
    // nothing.
    EXPECT_EQ(e.find_pattern_for({"v", "zz"})->name, "pattern_c");
    // The rule is named after t but is found by u, because the search reads the tags of its
    // patterns.
    EXPECT_EQ(e.find_rule_for({"u"})->name, "rule_t");
    EXPECT_FALSE(e.find_pattern_for({"nothing"}));
    EXPECT_FALSE(e.find_rule_for({}));

    CompressionEngine empty;
    // With nothing made the ratio is 0 / 1, not a division by zero.
    EXPECT_EQ(empty.compress_all(), Json::parse(R"({"examples":0,"patterns":0,"rules":0,"principles":0,"compression_ratio":0.0})"));
}

TEST(CompressionEngineTest, FilesAndBrainNodes) {
    common::testing::TempRoot root;
    CompressionEngine e;
    // Both methods share the one tag, so there are two patterns and a single rule. The non-ASCII
    // tag also becomes part of the rule's name, which takes it through keys as well as values.
    e.add_examples({ex("a1", "a", {"ต"}), ex("a2", "a", {"ต"}), ex("b1", "b", {"ต"}), ex("b2", "b", {"ต"})});
    e.compress_all();
    const auto path = root.path() / "compression.json";
    e.save_json(path);
    const CompressionEngine back = CompressionEngine::load_json(path);
    EXPECT_EQ(back.stats(), e.stats());
    EXPECT_EQ(back.rules.at("rule_ต").to_dict(), e.rules.at("rule_ต").to_dict());
    EXPECT_EQ(back.examples.at("a1").to_dict(), e.examples.at("a1").to_dict());

    BrainFile brain;
    // One rule is below the default minimum for a principle, so compress_all made none; this one
    // is put in by hand to have that node type exported.
    e.principles.insert_or_assign("principle_general", Principle{"principle_general", "d", {"rule_ต"}, "w", 1.0});
    EXPECT_EQ(e.to_brain_nodes(brain), 4u);  // two patterns, one rule, one principle; examples stay out
    const Node* pattern = brain.get_by_name("pattern_a");
    ASSERT_NE(pattern, nullptr);
    EXPECT_EQ(pattern->node_type, NodeType::RULE);
    EXPECT_EQ(pattern->compression_level, CompressionLevel::PATTERN);
    EXPECT_EQ(brain.get_by_name("rule_ต")->compression_level, CompressionLevel::RULE);
    EXPECT_EQ(brain.get_by_name("principle_general")->node_type, NodeType::PRINCIPLE);
    // Pins the stored text exactly: key order, the spaces after commas and colons, and the tag
    // written as itself. The confidence is 2 of 4 examples.
    EXPECT_EQ(std::string(pattern->data.begin(), pattern->data.end()),
              R"({"name": "pattern_a", "common_tags": ["ต"], "method": "a", "examples": ["a1", "a2"], )"
              R"("description": "Group of 2 examples using a", "confidence": 0.5})");
    EXPECT_THROW(Example::from_dict(Json::parse(R"({"tags": []})")), std::invalid_argument);
    EXPECT_EQ(Pattern::from_dict(Json::parse(R"({"name": "p"})")).confidence, 1.0);
}

}  // namespace
}  // namespace pipeline::brain::v2::store

namespace pipeline::brain::v2::store {
namespace {

TEST(CompressionEngineTest, ExamplesKeepTheirNewestThousandAlsoWhenLoaded) {
    common::testing::TempRoot root;
    CompressionEngine e;
    // One more than the limit, so the last insertion pushes out q0 alone.
    for (int i = 0; i < 1001; ++i) e.add_example(ex("q" + std::to_string(i), "m", {"t"}));
    EXPECT_EQ(e.examples.size(), CompressionEngine::MAX_EXAMPLES);
    EXPECT_FALSE(e.examples.contains("q0"));
    EXPECT_TRUE(e.examples.contains("q1000"));
    // A file an older build let grow is cut to its newest thousand.
    CompressionEngine grown;
    // Inserts into the map directly, since add_example would hold the size at the limit.
    for (int i = 0; i < 1200; ++i) grown.examples.insert({"g" + std::to_string(i), ex("g" + std::to_string(i), "m", {"t"})});
    const auto path = root.path() / "compression.json";
    grown.save_json(path);
    const CompressionEngine back = CompressionEngine::load_json(path);
    EXPECT_EQ(back.examples.size(), 1000u);
    // 1200 entries less 1000 leaves 200 to drop, g0 to g199, so g200 is the first one kept.
    EXPECT_FALSE(back.examples.contains("g199"));
    EXPECT_TRUE(back.examples.contains("g200"));
    EXPECT_TRUE(back.examples.contains("g1199"));
}

}  // namespace
}  // namespace pipeline::brain::v2::store
