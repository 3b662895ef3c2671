/*
 * Checks how nodes are grouped, led, ranked and moved, using small registries whose scores and
 * means can be worked out by hand. The loc helper builds locations from the few fields that
 * matter, and ticking supplies a clock that never repeats a time, so regions opened one after
 * another differ in the text their ids are hashed from.
 */
#include "velk/brain/geo_shard.h"

#include <gtest/gtest.h>

#include "velk/brain/signal.h"

namespace velk::brain {
namespace {

GeoLocation loc(std::string cc, std::string region = "", std::string tz = "", double latency = 0.0) {
    GeoLocation l;
    l.country_code = std::move(cc);
    l.region = std::move(region);
    l.timezone = std::move(tz);
    l.latency_ms = latency;
    return l;
}

// The count lives behind a shared pointer, so copies of the clock advance together. The first call
// gives 1700000000.25, and each later call adds a quarter second.
common::Clock ticking() {
    auto t = std::make_shared<double>(1700000000.0);
    return [t] { return *t += 0.25; };
}

TEST(GeoLocationTest, RegionKeyKinds) {
    EXPECT_EQ(loc("TH", "Bangkok").region_key(), "TH:Bangkok");
    EXPECT_EQ(loc("TH").region_key(), "TH");
    EXPECT_EQ(loc("", "Bangkok", "Asia/Bangkok").region_key(), "Asia/Bangkok");
    EXPECT_EQ(loc("").region_key(), "unknown");
}

// The integer 12 is accepted for a double field, while a number for a text field or a text for the
// latency is refused.
TEST(GeoLocationTest, MapReaderRefusesUnknownKeysAndWrongKinds) {
    const auto l = GeoLocation::from_dict({{"country_code", "TH"}, {"latency_ms", 12}});
    EXPECT_EQ(l.country_code, "TH");
    EXPECT_EQ(l.latency_ms, 12.0);
    EXPECT_THROW(GeoLocation::from_dict({{"planet", "Mars"}}), std::invalid_argument);
    EXPECT_THROW(GeoLocation::from_dict({{"city", 5}}), std::invalid_argument);
    EXPECT_THROW(GeoLocation::from_dict({{"latency_ms", "fast"}}), std::invalid_argument);
}

// The four regions are TH:Bangkok, TH, the full JP one and the second JP one. The test registers
// 103 nodes, so it relies on a default capacity of at least that many.
TEST(GeoShardTest, KeysMakeSeparateRegionsAndTheHundredAndFirstOpensAnother) {
    GeoShardManager geo(ticking());
    const auto a = geo.register_node("a", loc("TH", "Bangkok"));
    const auto b = geo.register_node("b", loc("TH"));
    EXPECT_NE(a, b);
    std::string first;
    for (int i = 0; i < 100; ++i) {
        const auto r = geo.register_node("n" + std::to_string(i), loc("JP"));
        if (i == 0) first = r;
        EXPECT_EQ(r, first);
    }
    const auto extra = geo.register_node("n100", loc("JP"));
    EXPECT_NE(extra, first);
    EXPECT_EQ(geo.get_region(extra)->region_key, "JP");
    EXPECT_EQ(geo.stats()["total_regions"], 4);
    EXPECT_EQ(geo.get_region(first)->size(), 100u);
}

// The weakest node arrives first and leads until "high" joins, so the lead has to change on
// arrival as well as on departure. Removing the last member drops the region itself, not just its
// leader.
TEST(GeoShardTest, LeaderIsTheMostTrustedAndReElectedWhenItLeaves) {
    GeoShardManager geo(ticking());
    const auto r = geo.register_node("low", loc("TH"), 300);
    geo.register_node("high", loc("TH"), 900);
    geo.register_node("mid", loc("TH"), 600);
    EXPECT_EQ(geo.get_region_leaders().at(r), "high");
    geo.unregister_node("high");
    EXPECT_EQ(geo.get_region_leaders().at(r), "mid");
    geo.unregister_node("mid");
    geo.unregister_node("low");
    EXPECT_FALSE(geo.get_region(r));
    EXPECT_TRUE(geo.get_region_leaders().empty());
}

TEST(GeoShardTest, RoutingFillsFromOtherRegionsAndMarksCrossRegion) {
    GeoShardManager geo(ticking());
    geo.register_node("me", loc("TH"));
    geo.register_node("t1", loc("TH"), 500);
    geo.register_node("t2", loc("TH"), 600);
    geo.register_node("x1", loc("US", "", "", 100), 700);  // 700 - 30 = 670
    geo.register_node("x2", loc("US", "", "", 0), 640);
    geo.register_node("x3", loc("DE"), 640);  // ties with x2: higher id first
    geo.register_node("x4", loc("DE"), 100);
    // Only t1 and t2 are at home, so the third target is x1, the best of the others, although its
    // 670 beats both home scores. The next two become fallbacks and x4 is left out. The mean is (0
    // + 0 + 100) / 3.
    auto d = geo.route("me", "", 3);
    EXPECT_EQ(d.target_node_ids, (std::vector<std::string>{"t2", "t1", "x1"}));
    EXPECT_TRUE(d.cross_region);
    EXPECT_EQ(d.fallback_node_ids, (std::vector<std::string>{"x3", "x2"}));
    EXPECT_DOUBLE_EQ(d.estimated_latency_ms, 100.0 / 3);

    // Two home nodes satisfy a count of 2, so this request is counted as routed but not as
    // cross-region, which makes the rate 1 / 2.
    auto same = geo.route("me", "", 2);
    EXPECT_FALSE(same.cross_region);
    EXPECT_EQ(same.target_node_ids, (std::vector<std::string>{"t2", "t1"}));
    const auto s = geo.stats();
    EXPECT_EQ(s["total_routed"], 2);
    EXPECT_EQ(s["cross_region_count"], 1);
    EXPECT_EQ(s["cross_region_rate"], 0.5);
}

TEST(GeoShardTest, LatencyEstimateUsesFiftyForUnlocatedNodes) {
    GeoShardManager geo;
    geo.register_node("a", loc("TH", "", "", 10));
    // The unregistered id counts as 50, so the mean is (10 + 50) / 2 = 30.
    EXPECT_DOUBLE_EQ(geo.estimate_latency({"a", "ghost"}), 30.0);
    EXPECT_DOUBLE_EQ(geo.estimate_latency({}), 0.0);
}

TEST(GeoShardTest, ReRegistrationMovesTheNodeAndCapacityRefusesNewIds) {
    GeoShardManager geo(ticking(), 2);
    const auto th = geo.register_node("a", loc("TH"));
    geo.register_node("b", loc("TH"));
    EXPECT_THROW(geo.register_node("c", loc("TH")), RegistryFullError);
    // The registry is full, yet "a" may move because its id is known. Its old region keeps "b",
    // and the refused "c" has left no trace in the total.
    const auto us = geo.register_node("a", loc("US"));
    EXPECT_EQ(geo.get_node_region("a"), us);
    EXPECT_EQ(geo.get_region(th)->size(), 1u);
    EXPECT_EQ(geo.stats()["total_nodes"], 2);
}

}  // namespace
}  // namespace velk::brain
