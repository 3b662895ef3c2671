/*
 * Drives the graph through simulated time to check which edges come out, which reach the
 * carry-over gate and what a reload keeps, then checks how RAGFusion merges answers and extends a
 * query. Three of the graph tests share a helper that records a pattern of improvements and relies
 * on the default window of one hour.
 */
#include "pipeline/brain/abacus/causal.h"

#include <gtest/gtest.h>

#include "common/fs.h"
#include "pipeline/brain/abacus/carryover.h"
#include "pipeline/brain/abacus/rag_fusion.h"
#include "pipeline/brain/abacus/test_support.h"

namespace pipeline::brain::abacus {
namespace {

using testing::AbacusSetup;

// `leads` improvements of `from`, each followed 60 s later by one of `to`, padded to ten observations.
void causal_leads(AbacusSetup& setup, CausalGraph& g, const std::string& from, const std::string& to, int leads) {
    // The 7200 s pause is longer than the 3600 s window, so the second domain never counts as
    // leading the first and no reverse edge appears. The padding is negative: two leads make 4
    // observations, and 6 more reach the minimum of ten without adding an improvement.
    int observed = 0;
    for (int i = 0; i < leads; ++i) {
        g.record_observation(from, 0.1);
        setup.now += 60;
        g.record_observation(to, 0.1);
        setup.now += 7200;
        observed += 2;
    }
    for (; observed < 10; ++observed) g.record_observation("science", -0.1);
}

TEST(CausalGraphTest, ThreeLeadsWithinTheWindowMakeAnEdgeTwoDoNot) {
    struct Case {
        int leads;
        bool edge;
    };
    // Three sits exactly on the minimum and two just under it; each case has ten observations, so
    // the lead count alone decides.
    for (const Case c : {Case{2, false}, Case{3, true}, Case{5, true}}) {
        AbacusSetup setup;
        CausalGraph g(setup.config);
        causal_leads(setup, g, "backend", "devops", c.leads);
        const auto found = g.infer_causation();
        EXPECT_EQ(found.size(), c.edge ? 1u : 0u) << c.leads;
        if (!c.edge) continue;
        EXPECT_EQ(std::get<0>(found[0]), "backend");
        EXPECT_EQ(std::get<1>(found[0]), "devops");
        EXPECT_DOUBLE_EQ(std::get<2>(found[0]), c.leads / 10.0);
        EXPECT_EQ(g.get_effects("backend")[0].first, "devops");
        EXPECT_EQ(g.get_causes("devops")[0].first, "backend");
    }
}

// The pairs put an isolated domain on both ends, on the receiving end and on the leading end. Four
// leads would be enough for an edge between other domains.
TEST(CausalGraphTest, NoEdgeTouchesAnIsolatedDomain) {
    AbacusSetup setup;
    CausalGraph g(setup.config);
    causal_leads(setup, g, "medical", "legal", 4);
    causal_leads(setup, g, "backend", "medical", 4);
    causal_leads(setup, g, "legal", "devops", 4);
    for (const auto& [from, to, s] : g.infer_causation()) {
        EXPECT_FALSE(is_isolated(from) || is_isolated(to)) << from << " -> " << to;
    }
}

TEST(CausalGraphTest, StrongEdgesBecomeRelationsAndSurviveARestart) {
    AbacusSetup setup;
    CarryoverGate gate(setup.config);
    {
        CausalGraph g(setup.config);
        causal_leads(setup, g, "trading", "creative", 5);   // 0.5, evidence 5: carried
        causal_leads(setup, g, "landscape", "plumbing", 3);  // 0.3: too weak
        g.infer_causation();
        g.save();
    }
    // Built after save, since the file is read only in the constructor. Its temporal_buffer is 0
    // because observations are not stored.
    CausalGraph again(setup.config);
    EXPECT_EQ(again.stats(), (common::Json{{"total_edges", 2}, {"temporal_buffer", 0}, {"domains_with_causes", 2}}));
    // Read before the update, so the check holds whatever value the gate starts with for this
    // pair.
    const auto before = gate.byte(*column_index("landscape"), *column_index("plumbing"));
    again.update_carryover(gate);
    EXPECT_EQ(gate.byte(*column_index("trading"), *column_index("creative")), 127);
    EXPECT_EQ(gate.byte(*column_index("creative"), *column_index("trading")), 127);
    EXPECT_EQ(gate.byte(*column_index("landscape"), *column_index("plumbing")), before);
}

// The first edge is well formed and only the second has text for its strength, so an empty graph
// shows that nothing is kept from a partly good file.
TEST(CausalGraphTest, ADamagedFileLeavesNoEdges) {
    AbacusSetup setup;
    common::ensure_dir(setup.config->data_dir);
    common::write_atomic(setup.file("causal_graph.json"),
                         "{\"backend\":{\"devops\":{\"strength\":0.5,\"evidence\":5,\"updated\":1.0}},"
                         "\"x\":{\"y\":{\"strength\":\"high\"}}}");
    CausalGraph g(setup.config);
    EXPECT_TRUE(g.edges().empty());
}

TEST(RAGFusionTest, FusesSourcesByNormalisedWeights) {
    FeatureFlags flags;
    const auto both = RAGFusion::fuse(flags, FusionAnswer{"flash answer", 0.8}, std::nullopt,
                                      FusionAnswer{"brain answer", 0.6});
    EXPECT_EQ(both["answer"], "flash answer");
    EXPECT_EQ(both["source"], "flash");
    // Weights of 4/7 and 3/7 on 0.8 and 0.6 give 5/7, rounded to 0.7143.
    EXPECT_EQ(both["confidence"], 0.7143);
    EXPECT_EQ(both["sources_used"], 2);
    EXPECT_DOUBLE_EQ(both["detail"][0]["weight"].get<double>(), 4.0 / 7);
    EXPECT_DOUBLE_EQ(both["detail"][1]["weight"].get<double>(), 3.0 / 7);

    const auto alone = RAGFusion::fuse(flags, std::nullopt, std::nullopt, FusionAnswer{"brain", 0.42});
    EXPECT_EQ(alone["answer"], "brain");
    EXPECT_EQ(alone["confidence"], 0.42);

    const auto knowledge = RAGFusion::fuse(
        flags, std::nullopt, std::vector<FusionPassage>{{"first passage", 0.9}, {"second", 0.5}},
        FusionAnswer{"brain", 0.6});
    EXPECT_EQ(knowledge["answer"], "first passage");
    // The passages average 0.7, and 0.65 lies midway between that and the brain's 0.6.
    EXPECT_EQ(knowledge["confidence"], 0.65);
    EXPECT_TRUE(RAGFusion::fuse(flags, std::nullopt, std::nullopt, std::nullopt).empty());

    // With the flag off the brain answer is returned although the flash answer is far more
    // confident.
    flags.rag_fusion = false;
    EXPECT_EQ(RAGFusion::fuse(flags, FusionAnswer{"f", 0.99}, std::nullopt, FusionAnswer{"b", 0.1})["answer"], "b");
}

TEST(RAGFusionTest, QueryAdjustmentAddsTheTwoStrongestDomains) {
    EXPECT_EQ(RAGFusion::adjust_chromadb_query("q", {}), "q");
    EXPECT_EQ(RAGFusion::adjust_chromadb_query("q", {{"general", 128}}), "q general");
    // Accounting leads with 200; legal and business tie at 100, and legal, listed first, takes the
    // second place.
    EXPECT_EQ(RAGFusion::adjust_chromadb_query("ภาษี", {{"legal", 100}, {"accounting", 200}, {"business", 100}}),
              "ภาษี accounting legal");
}

}  // namespace
}  // namespace pipeline::brain::abacus
