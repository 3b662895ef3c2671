/*
 * Checks the arithmetic of the compression classes by exact numbers: how vectors gather into
 * attractors, how a centroid drifts, and how tiers, deltas, shared means and tree levels are
 * derived. The attractor tests feed vectors through add with a chosen similarity function, then
 * read back ids, strengths and centroids. Time-dependent checks take their time from lambdas or
 * plain numbers, so the machine clock does not affect them.
 */
#include "pipeline/brain/v3/adaptive_compression.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace pipeline::brain::v3 {
namespace {

CompositeVector vec(const std::string& id, AxisList semantic) {
    CompositeVector v(id, [] { return 1000.0; });
    v.set_axis(1, std::move(semantic));
    return v;
}

// Similarities fixed by entry id pairs, so thresholds are tested exactly.
SimFn table_sim(std::map<std::pair<std::string, std::string>, double> table) {
    // The table is captured by value because the returned function outlives the parameter. Lookup
    // is ordered: {"b", "a"} matches new vector b against centroid a, not the reverse, and an
    // unlisted pair scores 0.0.
    return [table](const CompositeVector& a, const CompositeVector& b, const std::vector<int>& axes) {
        EXPECT_EQ(axes, (std::vector<int>{1, 2, 3}));
        auto it = table.find({a.entry_id, b.entry_id});
        return it == table.end() ? 0.0 : it->second;
    };
}

TEST(AttractorCompressionTest, JoinsAtThresholdAndStartsANewAttractorBelow) {
    struct Case {
        double sim;
        std::size_t attractors;
    };
    // With default settings 0.92 already counts as a match, while 0.91 opens a second attractor.
    for (const auto& c : {Case{0.92, 1}, Case{0.91, 2}, Case{1.0, 1}}) {
        SCOPED_TRACE(c.sim);
        AttractorCompression ac;
        // The centroid keeps the first vector's id, so the table is keyed on it.
        const SimFn sim = table_sim({{{"b", "a"}, c.sim}});
        EXPECT_EQ(ac.add(vec("a", {1.0, 0.0}), sim), "attr_1");
        ac.add(vec("b", {0.0, 1.0}), sim);
        EXPECT_EQ(ac.attractors().size(), c.attractors);
        EXPECT_EQ(ac.stats()["num_attractors"], c.attractors);
        EXPECT_EQ(ac.stats()["total_members"], 2);
        if (c.attractors == 1) {
            EXPECT_EQ(ac.attractors()[0].member_ids, (std::vector<std::string>{"a", "b"}));
            EXPECT_NEAR(ac.attractors()[0].strength, 1.1, 1e-12);
            const auto& centroid = std::get<AxisList>(*ac.attractors()[0].centroid.get_axis(1));
            // A join moves the centroid 5% towards the newcomer: 0.95 * 1.0 + 0.05 * 0.0 = 0.95,
            // and 0.95 * 0.0 + 0.05 * 1.0 = 0.05.
            EXPECT_NEAR(centroid[0], 0.95, 1e-12);
            EXPECT_NEAR(centroid[1], 0.05, 1e-12);
        } else {
            EXPECT_EQ(*ac.attractor_of("b"), "attr_2");
        }
    }
}

TEST(AttractorCompressionTest, PruningTheWeakestForgetsItsMembers) {
    // The second argument caps the attractors at two, so adding c forces one out.
    AttractorCompression ac(0.92, 2);
    const SimFn sim = table_sim({{{"a2", "a"}, 0.95}});
    ac.add(vec("a", {1.0}), sim);
    ac.add(vec("a2", {1.0}), sim);  // strengthens attr_1 to 1.1
    ac.add(vec("b", {1.0}), sim);   // attr_2
    ac.add(vec("c", {1.0}), sim);   // attr_3: attr_2 is the weakest and the oldest of them
    ASSERT_EQ(ac.attractors().size(), 2u);
    EXPECT_EQ(ac.attractors()[0].attractor_id, "attr_1");
    EXPECT_EQ(ac.attractors()[1].attractor_id, "attr_3");
    // The member lookup has to be cleared along with the attractor, or b would still point at a
    // removed id.
    EXPECT_FALSE(ac.attractor_of("b").has_value());
    EXPECT_EQ(*ac.attractor_of("a2"), "attr_1");
}

TEST(CentroidTest, MovesEachKindAndLeavesMixedKinds) {
    CompositeVector c("c");
    c.set_axis(1, AxisList{1.0, 1.0, 1.0});
    c.set_axis(4, AxisMap{{0, 1.0}, {1, 0.1}});
    c.set_axis(53, 1.0);
    c.set_axis(57, 2.0);
    CompositeVector n("n");
    n.set_axis(1, AxisList{0.0, 0.0});
    n.set_axis(4, AxisMap{{2, 1.0}});
    n.set_axis(53, 0.0);
    n.set_axis(57, AxisMap{{0, 1.0}});  // a map against a number: unchanged
    n.set_axis(8, 0.7);                 // new axis: taken as is
    update_centroid(c, n);
    EXPECT_EQ(std::get<AxisList>(*c.get_axis(1)), (AxisList{0.95, 0.95, 1.0}));
    const auto& m = std::get<AxisMap>(*c.get_axis(4));
    // A key missing from one map counts as 0 there, so key 2 enters at 0.05 * 1.0 = 0.05.
    EXPECT_EQ(m.size(), 3u);  // 0.095 for key 1 stays (above 0.01)
    EXPECT_NEAR(m.at(0), 0.95, 1e-12);
    EXPECT_NEAR(m.at(1), 0.095, 1e-12);
    EXPECT_NEAR(m.at(2), 0.05, 1e-12);
    EXPECT_NEAR(std::get<double>(*c.get_axis(53)), 0.95, 1e-12);
    EXPECT_EQ(std::get<double>(*c.get_axis(57)), 2.0);
    EXPECT_EQ(std::get<double>(*c.get_axis(8)), 0.7);

    CompositeVector small("s");
    small.set_axis(4, AxisMap{{0, 0.2}});
    CompositeVector zero("z");
    zero.set_axis(4, AxisMap{{0, 0.0}});
    update_centroid(small, zero);
    EXPECT_NEAR(std::get<AxisMap>(*small.get_axis(4)).at(0), 0.19, 1e-12);
    // 0.19 * 0.95^60 is about 0.0088, under the 0.01 cutoff, so the key is dropped.
    for (int i = 0; i < 60; ++i) update_centroid(small, zero);
    EXPECT_TRUE(std::get<AxisMap>(*small.get_axis(4)).empty());  // fell below 0.01
}

TEST(AdaptiveCompressionManagerTest, SearchListsMembersOfTheNearestAttractors) {
    AdaptiveCompressionManager m([] { return 5000.0; });
    EXPECT_TRUE(m.search(vec("q", {1.0, 0.0}), cosine_sim_fn()).empty());
    m.add_vector(vec("a", {1.0, 0.0}), cosine_sim_fn(), "health");
    m.add_vector(vec("a2", {1.0, 0.01}), cosine_sim_fn(), "health");
    m.add_vector(vec("b", {0.0, 1.0}), cosine_sim_fn());
    const auto hits = m.search(vec("q", {1.0, 0.0}), cosine_sim_fn(), 10);
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits[0].first, "a");
    EXPECT_EQ(hits[1].first, "a2");
    EXPECT_EQ(hits[0].second, hits[1].second);  // the attractor's similarity
    EXPECT_EQ(hits[2].first, "b");
    // No minimum similarity applies: b's attractor scores 0 and is still listed while the limit
    // leaves room.
    EXPECT_NEAR(hits[2].second, 0.0, 1e-9);
    // The limit counts members, not attractors, so the nearest attractor's two members are cut to
    // one.
    EXPECT_EQ(m.search(vec("q", {1.0, 0.0}), cosine_sim_fn(), 1).size(), 1u);

    const auto s = m.stats();
    EXPECT_EQ(s["total_entries"], 3);
    EXPECT_EQ(s["attractor"]["num_attractors"], 2);
    EXPECT_EQ(s["predictive"]["domains"]["health"], 2);
    EXPECT_EQ(s["precision"]["COOL"], 3);
    for (const char* key : {"hierarchy", "subspace"}) EXPECT_TRUE(s.contains(key));
}

TEST(AdaptivePrecisionTest, RebalanceOfTwentyGivesOneThreeSixTen) {
    double now = 1'000'000.0;
    AdaptivePrecision p([&] { return now; });
    // e0 is accessed once and e19 twenty times. The clock stands still, so the access count alone
    // decides the ranking.
    for (int i = 0; i < 20; ++i) {
        for (int k = 0; k <= i; ++k) p.record_access("e" + std::to_string(i));
    }
    EXPECT_EQ(p.get_tier("e19"), PrecisionTier::COOL);
    EXPECT_EQ(p.get_tier("never"), PrecisionTier::COOL);
    p.rebalance();
    const auto d = p.tier_distribution();
    EXPECT_EQ(d["HOT"], 1);
    EXPECT_EQ(d["WARM"], 3);
    EXPECT_EQ(d["COOL"], 6);
    EXPECT_EQ(d["COLD"], 10);
    EXPECT_EQ(p.get_tier("e19"), PrecisionTier::HOT);
    EXPECT_EQ(p.get_tier("e0"), PrecisionTier::COLD);
    // Two of the 22 entries have no access record and are charged at the COOL size, which brings
    // the total to 65536.
    EXPECT_EQ(p.estimated_memory(22), 12288u + 3 * 6144u + 6 * 3072u + 10 * 1024u + 2 * 3072u);
}

TEST(AccessStatsTest, RecencyFadesOverAWeek) {
    AccessStats s;
    EXPECT_EQ(s.recency(100.0), 0.0);  // never accessed
    s.record(1000.0);
    EXPECT_EQ(s.recency(1000.0), 1.0);
    // 302400 s is half of the 604800 s in a week. Past a full week the value stays at 0 instead of
    // going negative.
    EXPECT_NEAR(s.recency(1000.0 + 302400.0), 0.5, 1e-12);
    EXPECT_EQ(s.recency(1000.0 + 700000.0), 0.0);
}

TEST(PredictiveDeltaTest, RunningMeanBaseAndRoundedDeltas) {
    PredictiveDelta p;
    EXPECT_TRUE(p.compute_delta("x", {1.0}).empty());
    EXPECT_TRUE(p.reconstruct("x", {{0, 1.0}}).empty());
    p.update_base("d", {1.0, 0.0, 0.5});
    p.update_base("d", {0.0, 0.0});  // over the shorter length
    EXPECT_EQ(*p.base("d"), (std::vector<double>{0.5, 0.0, 0.5}));
    // 0.512345 - 0.5 rounds to 0.0123, 0.005 - 0.0 is too small to keep, and 0.3 - 0.5 gives -0.2.
    const auto delta = p.compute_delta("d", {0.512345, 0.005, 0.3});
    EXPECT_EQ(delta, (std::map<int, double>{{0, 0.0123}, {2, -0.2}}));
    // Index 7 lies beyond the base and is ignored, so the result keeps the base's length.
    EXPECT_EQ(p.reconstruct("d", {{0, 0.1}, {7, 1.0}}), (std::vector<double>{0.6, 0.0, 0.5}));
    // The ratio is base length over mean delta size: 3 / ((2 + 0) / 2) = 3.
    EXPECT_EQ(p.compression_ratio("d", {delta, {}}), 3.0);  // mean 1 entry
    EXPECT_EQ(p.compression_ratio("d", {}), 1.0);
    EXPECT_EQ(p.stats()["domains"]["d"], 2);
}

TEST(SharedSubspaceTest, SharedMeanWhereMembersAgreeAndUniqueParts) {
    SharedSubspace s;
    // A single member has nothing to share, so registration is refused and nothing is stored.
    EXPECT_FALSE(s.register_set("one", {{"a", {1.0, 2.0}}}));
    EXPECT_EQ(s.stats()["num_subspaces"], 0);
    ASSERT_TRUE(s.register_set("pets", {{"cat", {1.0, 0.0, 0.5}}, {"dog", {1.0, 1.0, 0.52}}}));
    const auto& shared = *s.shared("pets");
    ASSERT_EQ(shared.size(), 3u);
    EXPECT_EQ(shared[0], 1.0);
    EXPECT_EQ(shared[1], 0.0);  // the members disagree
    EXPECT_NEAR(shared[2], 0.51, 1e-12);
    // 1.005 - 1.0 is dropped as too small; the others are 1.0 - 0.0 and 0.6 - 0.51.
    EXPECT_EQ(s.get_unique("pets", {1.005, 1.0, 0.6}), (std::map<int, double>{{1, 1.0}, {2, 0.09}}));
    EXPECT_EQ(s.stats()["subspaces"]["pets"], 2);
}

TEST(HierarchyCompressionTest, GroupsLeavesByTensUnderOneRoot) {
    AttractorCompression ac;
    for (int i = 0; i < 25; ++i) {
        AxisList v(25, 0.0);
        // One-hot vectors are mutually orthogonal, so none of them join and 25 attractors result.
        v[static_cast<std::size_t>(i)] = 1.0;
        ac.add(vec("e" + std::to_string(i), v), cosine_sim_fn());
    }
    HierarchyCompression h;
    h.build_from_attractors(ac.attractors());
    const auto s = h.stats();
    EXPECT_EQ(s["nodes_by_level"]["0"], 25);
    // 25 leaves fill three groups of at most ten, and those three fit in one. The root is added
    // even above a single node, giving 25 + 3 + 1 + 1 = 30.
    EXPECT_EQ(s["nodes_by_level"]["1"], 3);
    EXPECT_EQ(s["nodes_by_level"]["2"], 1);
    EXPECT_EQ(s["nodes_by_level"]["3"], 1);
    EXPECT_EQ(s["total_nodes"], 30);
    EXPECT_EQ(h.node("L1_2")->children.size(), 5u);
    EXPECT_EQ(h.node("root")->children, (std::vector<std::string>{"L2_0"}));
    // e3 is the fourth vector added, hence attr_4; the leaf id is the attractor id with its level
    // in front.
    EXPECT_EQ(*h.leaf_of("e3"), "L0_attr_4");
}

}  // namespace
}  // namespace pipeline::brain::v3
