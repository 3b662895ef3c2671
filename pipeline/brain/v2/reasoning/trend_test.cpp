/*
 * Feeds short strings of successes and failures to the trend engine and checks direction,
 * strength, confidence and the number of trends against hand-computed slopes. Further cases cover
 * time order, replaced timestamps, malformed records and the limits on points and topics. Fixed or
 * adjustable clocks make the result independent of the real time where a missing timestamp
 * matters.
 */
#include "pipeline/brain/v2/reasoning/trend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace pipeline::brain::v2::reasoning {
namespace {

using common::Json;

// Adds the outcomes at times 1, 2, 3, ... and analyses the topic.
TrendResult trend_after(TrendProjectionEngine& engine, const std::string& topic,
                        const std::string& outcomes) {
    // Starts at 1 because a time of 0 would be taken as missing and replaced by the clock. Any
    // character other than S adds a failure.
    double t = 1.0;
    for (char c : outcomes) engine.add_data_point(topic, c == 'S', t++);
    return engine.analyze(topic);
}

TEST(TrendProjectionTest, SeriesShapes) {
    struct Case {
        const char* outcomes;
        const char* dominant;
        double strength;
        double confidence;
        std::size_t trends;  // main, early, recent and a shift when the halves differ
    };
    // Strength is twice the absolute slope and confidence is 0.05 per point. For FFSSSSSS the mean
    // index is 3.5, the offsets of the six successes sum to 6 and the squared offsets to 42, so
    // the strength is 2 * 6 / 42.
    const Case cases[] = {
        {"FFSS", "rising", 0.8, 0.2, 3},                       // slope 0.4; both halves stable, so no shift
        {"SFSFSF", "cyclic", 2 * 0.0857142857142857, 0.3, 3},  // slope -0.0857, four sign changes in five
        {"SSFF", "falling", 0.8, 0.2, 3},
        {"SSSS", "stable", 0.0, 0.2, 3},
        {"FFSSSSSS", "rising", 2 * 6.0 / 42.0, 0.4, 4},  // early rising, recent stable: a shift
    };
    for (const Case& c : cases) {
        // A new engine for each case, as all of them use the topic "t" and their points would
        // otherwise mix.
        TrendProjectionEngine engine([] { return 1000.0; });
        const TrendResult r = trend_after(engine, "t", c.outcomes);
        EXPECT_EQ(r.dominant_trend, c.dominant) << c.outcomes;
        ASSERT_EQ(r.trends.size(), c.trends) << c.outcomes;
        EXPECT_NEAR(r.trends[0].strength, c.strength, 1e-9) << c.outcomes;
        EXPECT_NEAR(r.confidence, c.confidence, 1e-12) << c.outcomes;
        EXPECT_EQ(r.trends[1].name, "t_early");
        EXPECT_EQ(r.trends[2].name, "t_recent");
    }
}

TEST(TrendProjectionTest, ShiftNamesBothDirections) {
    TrendProjectionEngine engine;
    const TrendResult r = trend_after(engine, "math", "FFSSSSSS");
    ASSERT_EQ(r.trends.size(), 4u);
    EXPECT_EQ(r.trends[3].name, "math_shift");
    EXPECT_EQ(r.trends[3].direction, "changing");
    // The first half FFSS has a slope of 0.4 and the second half SSSS is flat.
    EXPECT_EQ(r.trends[3].projection, "เปลี่ยนจาก rising → stable");
    EXPECT_EQ(r.trends[0].projection, "math กำลังดีขึ้น — ลงทุนเรียนรู้เพิ่มเติมได้");
    EXPECT_EQ(r.summary(), "Trend: math | 4 trends | dominant: rising");
}

TEST(TrendProjectionTest, SlopeOfAlternatingSeries) {
    const Trend t = trend_of("x", {1, 0, 1, 0, 1, 0});
    EXPECT_EQ(t.direction, "cyclic");
    // Halving the strength gives back the size of the slope, 1.5 / 17.5; its sign is lost.
    EXPECT_NEAR(t.strength / 2, 0.0857, 1e-4);
    EXPECT_EQ(trend_of("one", {1}).strength, 0.5);
}

TEST(TrendProjectionTest, FewerThanTwoPointsIsNotAResult) {
    TrendProjectionEngine engine;
    engine.add_data_point("solo", true);
    const TrendResult r = engine.analyze("solo");
    EXPECT_EQ(r.confidence, 0.1);
    EXPECT_TRUE(r.dominant_trend.empty());
    EXPECT_TRUE(r.trends.empty());
    // An unknown topic gives the same low confidence as one with a single point, and neither is
    // counted as an analysis.
    EXPECT_EQ(engine.analyze("never seen").confidence, 0.1);
    EXPECT_EQ(engine.stats()["total_analyses"], 0);
}

TEST(TrendProjectionTest, PointsAddedOutOfOrderAreAnalysedInTimeOrder) {
    TrendProjectionEngine engine;
    engine.add_data_point("t", true, 4.0);
    engine.add_data_point("t", false, 1.0);
    engine.add_data_point("t", true, 3.0);
    engine.add_data_point("t", false, 2.0);
    EXPECT_EQ(engine.analyze("t").dominant_trend, "rising");  // F F S S in time order
}

TEST(TrendProjectionTest, MissingOrBrokenTimesAreNow) {
    double clock = 100.0;
    // The clock is captured by reference, so assigning the variable moves the engine's time.
    TrendProjectionEngine engine([&clock] { return clock; });
    engine.add_data_point("t", false, 50.0);
    clock = 200.0;
    engine.add_data_point("t", true, std::numeric_limits<double>::quiet_NaN());  // at 200
    // Taken literally, time 0 would put a success first and give S F F S, whose slope is 0, so the
    // "rising" check would fail.
    engine.add_data_point("t", true, 0.0);                                       // at 200
    engine.add_data_point("t", false, 150.0);
    // In time order: F(50) F(150) S(200) S(200).
    EXPECT_EQ(engine.analyze("t").dominant_trend, "rising");
}

TEST(TrendProjectionTest, HistoryRecordsWithWrongTypesCountAsMissingFields) {
    TrendProjectionEngine engine([] { return 10.0; });
    // The second record falls back to topic "b" and counts as a failure because "yes" is not a
    // boolean. The third and fourth both land under "unknown" at the clock's time.
    const Json history = Json::parse(R"([
        {"problem": "a", "success": true, "timestamp": 1},
        {"problem": 7, "topic": "b", "success": "yes"},
        {"topic": ["x"], "timestamp": "soon"},
        "not a map",
        {"problem": "a", "success": false, "timestamp": 2}
    ])");
    EXPECT_EQ(engine.add_from_history(history), 5u);
    EXPECT_EQ(engine.add_from_history(Json::object()), 0u);
    // "a" goes from success to failure, "b" has one point and so no trend, and "unknown" has two
    // equal failures.
    EXPECT_EQ(engine.get_all_trends(), (Json{{"a", "falling"}, {"b", ""}, {"unknown", "stable"}}));
    // Depends on the call before it: that run analysed "a" and "unknown", while "b" had too few
    // points to count.
    EXPECT_EQ(engine.stats(), (Json{{"topics_tracked", 3}, {"total_data_points", 5}, {"total_analyses", 2}}));
}

TEST(TrendProjectionTest, TopicsKeepTheirNewestPointsAndTheLeastRecentTopicGoes) {
    TrendProjectionEngine engine;
    // Three points more than the limit, so the three earliest are dropped.
    for (std::size_t i = 0; i < MAX_TREND_POINTS + 3; ++i) engine.add_data_point("busy", true, 1.0 + i);
    EXPECT_EQ(engine.stats()["total_data_points"], MAX_TREND_POINTS);
    for (std::size_t i = 0; i < MAX_TREND_TOPICS; ++i) {
        // By then "busy" would be the least recently updated topic; this addition leaves "t0" in
        // that place, so "t0" goes when the last topic exceeds the limit.
        if (i == 10) engine.add_data_point("busy", false, 1e6);  // keeps "busy" recent
        engine.add_data_point("t" + std::to_string(i), true, 1.0);
    }
    const Json s = engine.stats();
    EXPECT_EQ(s["topics_tracked"], MAX_TREND_TOPICS);
    EXPECT_EQ(engine.analyze("t0").confidence, 0.1);  // dropped
    EXPECT_GT(engine.analyze("busy").confidence, 0.1);
    // "busy" still holds its full 1000 points, and the other 9999 topics hold one each.
    EXPECT_EQ(s["total_data_points"], MAX_TREND_TOPICS - 1 + MAX_TREND_POINTS);
}

}  // namespace
}  // namespace pipeline::brain::v2::reasoning
