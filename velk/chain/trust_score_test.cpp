/*
 * Checks the engine through its public methods, with expected values worked out by hand from the
 * default metrics of 500. Each test builds its own engine, so no state passes between them.
 */
#include "velk/chain/trust_score.h"

#include <gtest/gtest.h>

namespace velk::chain {
namespace {

// The five weighted metrics at 500 carry 0.9 of the weight, which gives 450; a capped stake adds
// 0.1 * 1000.
TEST(TrustScoreTest, FreshNodeAndStakeBonus) {
    TrustScoreEngine engine;
    EXPECT_EQ(engine.compute_score("unknown"), 0);
    engine.register_node("n1");
    EXPECT_EQ(engine.compute_score("n1"), 450);
    engine.update_stake("n1", 100'000'000);  // stake score 1600, capped at 1000
    EXPECT_EQ(engine.compute_score("n1"), 550);
}

TEST(TrustScoreTest, MetricUpdatesFollowTheirRules) {
    TrustScoreEngine engine([] { return 10.0; });
    engine.update_compute_accuracy("n", true);
    EXPECT_EQ(engine.get_metrics("n")->compute_accuracy, 575);
    engine.update_compute_accuracy("n", true);
    EXPECT_EQ(engine.get_metrics("n")->compute_accuracy, 638);
    engine.update_compute_accuracy("n", false);
    EXPECT_EQ(engine.get_metrics("n")->compute_accuracy, 542);
    EXPECT_EQ(engine.get_metrics("n")->compute_tasks_completed, 3);

    engine.update_latency("n", 6'000);
    EXPECT_EQ(engine.get_metrics("n")->response_latency, 450);
    engine.update_cognitive("n", 1.0);
    EXPECT_EQ(engine.get_metrics("n")->cognitive_accuracy, 600);
    for (int i = 0; i < 4; ++i) engine.update_mystery_shopper("n", false);
    EXPECT_EQ(engine.get_metrics("n")->mystery_shopper_score, 0);
    // 100 reports already lift uptime from 500 to 1000; the other 20 show that the cap holds.
    for (int i = 0; i < 120; ++i) engine.update_uptime("n", true);
    EXPECT_EQ(engine.get_metrics("n")->uptime, 1000);
    engine.record_query("n");
    EXPECT_EQ(engine.get_metrics("n")->queries_served, 1);
    EXPECT_EQ(engine.get_metrics("n")->last_updated, 10.0);
}

// c registers last but leads through its stake, while a and b tie at 450. The average is (550 +
// 450 + 450) / 3.
TEST(TrustScoreTest, RankingsAndStats) {
    TrustScoreEngine engine;
    EXPECT_EQ(engine.stats()["total_nodes"], 0);
    EXPECT_EQ(engine.stats()["min_score"], 0);
    engine.register_node("a");
    engine.register_node("b");
    engine.register_node("c");
    engine.update_stake("c", 100'000'000);
    auto r = engine.get_rankings();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].first, "c");
    EXPECT_EQ(r[1].first, "a");  // ties keep registration order
    EXPECT_EQ(r[2].first, "b");
    EXPECT_EQ(engine.get_rankings(1).size(), 1u);
    auto s = engine.stats();
    EXPECT_EQ(s["max_score"], 550);
    EXPECT_EQ(s["min_score"], 450);
    EXPECT_NEAR(s["avg_score"].get<double>(), 1450.0 / 3, 1e-9);
}

}  // namespace
}  // namespace velk::chain
