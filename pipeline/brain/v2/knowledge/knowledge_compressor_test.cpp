/*
 * Checks how the compressor groups nodes, words its summaries and lifts nodes one layer up. Tests
 * that call compress() fill a store through one helper, share it with a compressor and read the
 * results back from it; the others pass hand-made nodes straight to the grouping and summary
 * functions. The node counts rest on the default threshold of 10, so changing that default changes
 * what the tests expect.
 */
#include "pipeline/brain/v2/knowledge/knowledge_compressor.h"

#include <gtest/gtest.h>

namespace pipeline::brain::v2::knowledge {
namespace {

// The texts share three words and differ in the last, because the number is joined to its word, so
// the nodes are alike but not equal. The tags follow the same plan: "lang" is common to all nodes
// and the item tag is unique to one.
std::shared_ptr<UnifiedKnowledge> store_with_facts(int n, const std::string& domain = "general",
                                                   int layer = 1) {
    auto kb = std::make_shared<UnifiedKnowledge>();
    for (int i = 0; i < n; ++i) {
        AddOptions o;
        o.domain = domain;
        o.layer = layer;
        o.tags = std::vector<std::string>{"lang", "item" + std::to_string(i)};
        kb->add("python language feature number" + std::to_string(i), o);
    }
    return kb;
}

// should_compress() counts a whole layer, while compress() needs the threshold within one domain.
// Nine general facts and one science fact make ten in the layer, yet neither domain reaches ten.
TEST(KnowledgeCompressorTest, BelowThresholdPerDomainDoesNothing) {
    auto kb = store_with_facts(9);
    KnowledgeCompressor c(kb);
    EXPECT_FALSE(c.should_compress());
    AddOptions other;
    other.domain = "science";
    kb->add("python language feature number9", other);
    EXPECT_TRUE(c.should_compress());  // layer 1 holds ten nodes
    const CompressionResult r = c.compress();
    EXPECT_EQ(r.patterns_created, 0);
    EXPECT_EQ(r.facts_compressed, 0);
    EXPECT_TRUE(r.details.empty());
    EXPECT_EQ(kb->size(), 10u);
}

TEST(KnowledgeCompressorTest, TenSimilarFactsGiveOnePatternOnlyOnce) {
    auto kb = store_with_facts(10);
    KnowledgeCompressor c(kb);
    const CompressionResult r = c.compress();
    EXPECT_EQ(r.patterns_created, 1);
    EXPECT_EQ(r.facts_compressed, 10);
    EXPECT_EQ(r.total_before, 10);
    EXPECT_EQ(r.total_after, 11);
    EXPECT_DOUBLE_EQ(r.compression_ratio, 1.1);
    EXPECT_EQ(r.details, std::vector<std::string>{"Compressed 10 facts → 1 patterns"});

    const auto patterns = kb->get_by_layer(2);
    ASSERT_EQ(patterns.size(), 1u);
    const KnowledgeNode& p = patterns[0];
    EXPECT_EQ(p.node_type, "pattern");
    EXPECT_EQ(p.source, "compression");
    EXPECT_EQ(p.connections.size(), 10u);
    // Only python, language and feature occur in more than one fact. No fourth shared keyword is
    // left for the second part, so the first one is named again.
    EXPECT_EQ(p.content,
              "In general, python, language, feature relate to python (10 sources, confidence: 0.80)");
    EXPECT_EQ(p.metadata["compressed_from"], 10);
    EXPECT_EQ(p.metadata["compression_type"], "facts_to_patterns");
    EXPECT_EQ(p.metadata["source_ids"].size(), 10u);
    EXPECT_EQ(p.tags.size(), 11u);  // "lang" first (ten times), then item0..item9
    EXPECT_EQ(p.tags.front(), "lang");
    for (const auto& f : kb->get_by_layer(1)) EXPECT_EQ(f.connections, std::vector<std::string>{p.id});

    // The lifted facts take no part again: no second summary of the same cluster.
    EXPECT_FALSE(c.should_compress());
    const CompressionResult again = c.compress();
    EXPECT_EQ(again.patterns_created, 0);
    EXPECT_EQ(kb->size(), 11u);
    // Passing lifted facts directly to the step gives nothing either, so skipping them does not
    // depend on how compress() picks its nodes.
    EXPECT_TRUE(c.facts_to_patterns(kb->get_by_layer(1)).empty());
    EXPECT_EQ(c.get_hierarchy()["total"], 11);
    EXPECT_DOUBLE_EQ(c.get_compression_stats()["compression_ratio"].get<double>(), 1.09);  // 11 / 10.1
}

// Counted as shared over distinct words, n1 has 2 of 4 in common with the seed n0 and joins it. n2
// has 1 of 4, below 0.3, and stands alone although it shares 2 of 3 with n1.
TEST(KnowledgeCompressorTest, ClustersCompareWithTheSeedOnly) {
    KnowledgeCompressor c;
    std::vector<KnowledgeNode> nodes(3);
    nodes[0].content = "aaa bbb ccc";
    nodes[1].content = "aaa bbb ddd";
    nodes[2].content = "bbb ddd";  // like the second, not like the seed
    for (std::size_t i = 0; i < nodes.size(); ++i) nodes[i].id = "n" + std::to_string(i);
    const auto groups = c.find_compressible_groups(nodes, 0.3);
    ASSERT_EQ(groups.size(), 2u);
    ASSERT_EQ(groups[0].size(), 2u);
    EXPECT_EQ(groups[0][1].id, "n1");
    ASSERT_EQ(groups[1].size(), 1u);
    EXPECT_EQ(groups[1][0].id, "n2");
}

TEST(KnowledgeCompressorTest, SummaryTexts) {
    KnowledgeCompressor c;
    auto group_of = [](std::vector<std::string> contents, std::vector<std::string> domains = {}) {
        std::vector<KnowledgeNode> g;
        for (std::size_t i = 0; i < contents.size(); ++i) {
            KnowledgeNode n;
            n.content = contents[i];
            n.domain = i < domains.size() ? domains[i] : "general";
            g.push_back(n);
        }
        return g;
    };
    std::string long_text;
    for (int i = 0; i < 40; ++i) long_text += "word" + std::to_string(i) + " ";
    ASSERT_GT(long_text.size(), 200u);
    // No keyword occurs in both texts, so the summary falls back to the first text, cut at 200
    // bytes.
    EXPECT_EQ(c.summarize_group(group_of({long_text, "other things"})), long_text.substr(0, 200));
    EXPECT_EQ(c.summarize_group({}), "");
    EXPECT_EQ(c.summarize_group(group_of({"only one"})), "only one");
    EXPECT_EQ(c.summarize_group(group_of({"aa bb cc dd ee ff gg", "aa bb cc dd ee ff gg"})),
              "In general, aa, bb, cc relate to dd, ee, ff (2 sources, confidence: 0.80)");

    // The first three keywords form the condition and the rest the conclusion. With only two, as
    // in the next check, nothing is left to conclude and they are just listed.
    EXPECT_EQ(c.summarize_rule(group_of({"aa bb cc dd ee", "aa bb cc dd ee"}, {"math", "math"})),
              "Rule (math): When aa, bb, cc → dd, ee (2 patterns)");
    EXPECT_EQ(c.summarize_rule(group_of({"aa bb", "aa bb"})), "Rule (general): aa, bb (2 patterns)");
    EXPECT_EQ(c.summarize_rule(group_of({"aa", "bb"})), "Rule (general): consolidated from 2 patterns");
    // Modal verbs are kept as keywords by the compressor.
    EXPECT_EQ(c.summarize_principle(group_of({"should aa", "should aa"}, {"math", "art"})),
              "Principle: should, aa (across math, art, from 2 rules)");
    EXPECT_EQ(c.summarize_principle(group_of({"aa", "bb"}, {"math", "math"})),
              "Principle: consolidated from 2 rules across math");
}

// Nodes placed straight in layer 3 exercise the last step without the earlier ones. The principle
// takes the domain "universal", and its metadata keeps the domain it came from.
TEST(KnowledgeCompressorTest, PrincipleIsUniversalWithItsSourceDomains) {
    auto kb = store_with_facts(10, "science", 3);
    KnowledgeCompressor c(kb);
    const CompressionResult r = c.compress();
    EXPECT_EQ(r.principles_created, 1);
    const auto principles = kb->get_by_layer(4);
    ASSERT_EQ(principles.size(), 1u);
    EXPECT_EQ(principles[0].domain, "universal");
    EXPECT_EQ(principles[0].node_type, "principle");
    EXPECT_EQ(principles[0].metadata["source_domains"], (common::Json{"science"}));
    EXPECT_NEAR(principles[0].confidence, 0.72, 1e-12);
    EXPECT_EQ(principles[0].content, "Principle: python, language, feature (across science, from 10 rules)");
}

}  // namespace
}  // namespace pipeline::brain::v2::knowledge
