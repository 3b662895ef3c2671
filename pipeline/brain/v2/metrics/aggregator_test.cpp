/*
 * Checks the aggregator on small hand-made event lists whose results can be worked out on paper. A
 * fixed clock makes the fallback times exact, and ag_chat builds chats that the tests then adjust
 * field by field. The cases run from empty and untimed input through percentiles and a mixed
 * period to comparison and conversion from collector events.
 */
#include "pipeline/brain/v2/metrics/aggregator.h"

#include <gtest/gtest.h>

#include "pipeline/brain/v2/metrics/collector.h"

namespace pipeline::brain::v2::metrics {

using common::Json;
using AggEvent = aggregator::MetricEvent;

namespace {
// Far from the small timestamps used in the events, so a wrong fallback to the clock shows up at
// once.
constexpr double AG_NOW = 1771588800.0;
MetricAggregator ag_make() {
    return MetricAggregator([] { return AG_NOW; });
}
// Fields not set here keep their defaults: a self-sufficient chat with one thinking level, no
// known outcome and no error.
AggEvent ag_chat(double ts, double latency, const char* intent = "define") {
    AggEvent e;
    e.timestamp = ts;
    e.latency_ms = latency;
    e.intent = intent;
    return e;
}
}  // namespace

TEST(MetricAggregatorTest, EmptyListIsAZeroSummaryAtNow) {
    const AggregatedMetrics m = ag_make().aggregate({}, "1day");
    EXPECT_EQ(m.period, "1day");
    EXPECT_EQ(m.start_time, AG_NOW);
    EXPECT_EQ(m.end_time, AG_NOW);
    EXPECT_EQ(m.total_chats, 0);
    EXPECT_EQ(m.error_rate, 0.0);
    // Leaving the period out gives the default label.
    EXPECT_EQ(ag_make().aggregate({}).period, "1hour");
}

TEST(MetricAggregatorTest, InterpolatedPercentiles) {
    std::vector<AggEvent> events;
    // Added from high to low, so the percentiles come out right only if aggregate sorts.
    for (int v = 10; v >= 1; --v) events.push_back(ag_chat(1000 + v, v));
    events.push_back(ag_chat(1000, 0));  // not a positive latency: left out of the latency figures
    const AggregatedMetrics m = ag_make().aggregate(events);
    // Ten values give rank 0.95 * 9 = 8.55, so 9 * 0.45 + 10 * 0.55 = 9.55. Counting the zero
    // latency as an eleventh value would shift this and make the minimum 0.
    EXPECT_NEAR(m.latency_p95_ms, 9.55, 1e-12);
    EXPECT_NEAR(m.latency_p50_ms, 5.5, 1e-12);
    EXPECT_NEAR(m.latency_p99_ms, 9.91, 1e-12);
    EXPECT_EQ(m.latency_min_ms, 1);
    EXPECT_EQ(m.latency_max_ms, 10);
    EXPECT_DOUBLE_EQ(m.latency_avg_ms, 5.5);
    // A single value is every percentile.
    const AggregatedMetrics one = ag_make().aggregate({ag_chat(5, 42)});
    EXPECT_EQ(one.latency_p50_ms, 42);
    EXPECT_EQ(one.latency_p99_ms, 42);
}

TEST(MetricAggregatorTest, ZeroTimestampsUseNowAndAMillisecond) {
    const AggregatedMetrics m = ag_make().aggregate({ag_chat(0, 5), ag_chat(0, 5)});
    EXPECT_EQ(m.start_time, AG_NOW);
    EXPECT_EQ(m.end_time, AG_NOW);
    // Two chats over the one-millisecond floor, about 120000 per minute.
    EXPECT_DOUBLE_EQ(m.chats_per_minute, 2 / (0.001 / 60));
}

TEST(MetricAggregatorTest, SummaryOfAMixedPeriod) {
    std::vector<AggEvent> events;
    AggEvent a = ag_chat(1000, 100, "Define");  // first try, self answer
    a.method = "Retrieve";
    a.category = "science";
    a.confidence = 0.9;
    a.actual_correct = true;
    a.response_length = 20;
    events.push_back(a);
    AggEvent b = ag_chat(1060, 300, "unknown");  // escalated, three levels
    b.self_sufficient = false;
    b.escalated = true;
    b.thinking_levels = 3;
    b.confidence = 0.4;
    b.actual_correct = true;
    b.method = "teacher";
    events.push_back(b);
    AggEvent c = ag_chat(1120, 200, "");  // no intent, learned
    c.learned_item = true;
    c.thinking_levels = 2;
    c.response_length = 40;
    events.push_back(c);
    AggEvent err;  // not a chat: counted in errors only
    err.timestamp = 1180;
    err.event_type = "error";
    // Larger than every chat latency, so latency_max_ms below would show it if errors entered the
    // latency figures.
    err.latency_ms = 5000;
    err.error = "boom";
    events.push_back(err);
    // Its type alone marks it as learned, as learned_item stays false.
    AggEvent learn;
    learn.timestamp = 1090;
    learn.event_type = "learn";
    events.push_back(learn);

    const AggregatedMetrics m = ag_make().aggregate(events, "5min");
    EXPECT_EQ(m.start_time, 1000);
    // The end comes from the error event, the last one in time although not in the list. The
    // period is 180 s, hence one chat per minute for three chats.
    EXPECT_EQ(m.end_time, 1180);
    EXPECT_EQ(m.total_chats, 3);
    EXPECT_DOUBLE_EQ(m.chats_per_minute, 1.0);
    EXPECT_DOUBLE_EQ(m.latency_avg_ms, 200);
    EXPECT_EQ(m.latency_max_ms, 300);
    EXPECT_DOUBLE_EQ(m.self_sufficient_rate, 2.0 / 3);
    EXPECT_DOUBLE_EQ(m.escalation_rate, 1.0 / 3);
    // Only the first chat counts: the third is self-sufficient too but took two thinking levels.
    EXPECT_DOUBLE_EQ(m.first_try_success_rate, 1.0 / 3);
    EXPECT_DOUBLE_EQ(m.avg_thinking_depth, 2.0);
    // The errors are |0.9 - 1| and |0.4 - 1|. The third chat has no known outcome and stays out of
    // the divisor.
    EXPECT_DOUBLE_EQ(m.confidence_accuracy, (0.1 + 0.6) / 2);
    // The empty intent of the third chat counts in neither rate, so the two add up to 2 / 3.
    EXPECT_DOUBLE_EQ(m.intent_accuracy, 1.0 / 3);
    EXPECT_DOUBLE_EQ(m.fallback_rate, 1.0 / 3);
    // (20 + 40) / 2, because the second chat has length 0 and is left out.
    EXPECT_DOUBLE_EQ(m.avg_response_length, 30);
    // One from the flag on the third chat and one from the "learn" event.
    EXPECT_EQ(m.items_learned, 2);
    EXPECT_DOUBLE_EQ(m.learn_rate_per_hour, 2 / (180.0 / 3600));
    EXPECT_EQ(m.error_count, 1);
    // One error among five events, not among three chats.
    EXPECT_DOUBLE_EQ(m.error_rate, 0.2);
    EXPECT_EQ(m.intent_distribution, (Json{{"define", 1}, {"unknown", 1}}));
    EXPECT_EQ(m.method_distribution, (Json{{"retrieve", 1}, {"teacher", 1}}));
    EXPECT_EQ(m.category_distribution, (Json{{"science", 1}}));

    const Json d = MetricAggregator::to_dict(m);
    std::vector<std::string> keys;
    // The expected order is not alphabetical, so this also checks that Json keeps insertion order.
    for (const auto& [k, v] : d.items()) keys.push_back(k);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"period", "start_time", "end_time", "volume", "performance",
                                        "intelligence", "quality", "learning", "errors", "distributions"}));
    EXPECT_EQ(d["period"], "5min");
    EXPECT_EQ(d["volume"]["total_chats"], 3);
    EXPECT_EQ(d["intelligence"]["self_sufficient_rate"], 0.6667);
    EXPECT_EQ(d["intelligence"]["confidence_accuracy"], 0.35);
    EXPECT_EQ(d["quality"]["fallback_rate"], 0.3333);
    // Latencies 100, 200 and 300 put the 95th percentile at rank 1.9, nine tenths of the way from
    // 200 to 300.
    EXPECT_EQ(d["performance"]["latency_p95_ms"], 290.0);
    EXPECT_EQ(d["learning"]["learn_rate_per_hour"], 40.0);
    EXPECT_EQ(d["errors"], (Json{{"error_rate", 0.2}, {"error_count", 1}}));
    EXPECT_EQ(d["distributions"]["category"], (Json{{"science", 1}}));
}

TEST(MetricAggregatorTest, CompareTrendsByDirection) {
    AggregatedMetrics same;
    same.total_chats = 10;
    same.latency_avg_ms = 120;
    const Json stable = MetricAggregator::compare(same, same);
    // Has to change along with the list in compared_values when a metric is added or removed.
    ASSERT_EQ(stable.size(), 20u);
    for (const auto& [name, row] : stable.items()) {
        EXPECT_EQ(row["trend"], "stable") << name;
        EXPECT_EQ(row["change"], 0.0) << name;
        EXPECT_EQ(row["change_pct"], 0.0) << name;
    }

    AggregatedMetrics prev, cur;
    cur.total_chats = 5;        // from 0: +100 %
    prev.latency_p95_ms = 200;  // lower is better
    cur.latency_p95_ms = 250;
    prev.self_sufficient_rate = 0.5;
    // The change is 0.00004 and 0.008 %, below the limits of 0.001 and 0.01 %. The row still
    // reports the change, since six decimals keep it.
    cur.self_sufficient_rate = 0.50004;  // under both thresholds
    prev.error_count = 4;
    cur.error_count = 1;
    cur.items_learned = 0;
    const Json c = MetricAggregator::compare(cur, prev);
    EXPECT_EQ(c["total_chats"], (Json{{"current", 5},
                                      {"previous", 0},
                                      {"change", 5.0},
                                      {"change_pct", 100.0},
                                      {"trend", "improving"}}));
    EXPECT_EQ(c["latency_p95_ms"]["trend"], "declining");
    EXPECT_EQ(c["latency_p95_ms"]["change_pct"], 25.0);
    EXPECT_EQ(c["self_sufficient_rate"]["trend"], "stable");
    EXPECT_EQ(c["self_sufficient_rate"]["change"], 0.00004);
    // A falling count improves because error_count is listed as lower is better; the percentage
    // keeps its minus sign.
    EXPECT_EQ(c["error_count"]["trend"], "improving");
    EXPECT_EQ(c["error_count"]["change_pct"], -75.0);

    AggregatedMetrics bad;
    bad.latency_avg_ms = std::nan("");
    // NaN is read as 0, equal to the default on the other side, so there is no change.
    EXPECT_EQ(MetricAggregator::compare(bad, AggregatedMetrics{})["latency_avg_ms"]["trend"], "stable");
}

TEST(MetricAggregatorTest, CollectorEventsBecomeChatsExceptErrors) {
    struct Case {
        const char* type;
        bool success, escalated;
        const char* agg_type;
        bool self;
    };
    // The "learn" row shows that failure alone removes self-sufficiency, the "escalate" row that
    // escalation does so despite success. The "error" row keeps the flag, which the rates ignore
    // because they count only chats.
    const Case cases[] = {{"chat", true, false, "chat", true},
                          {"think", true, false, "chat", true},
                          {"learn", false, false, "chat", false},
                          {"escalate", true, true, "chat", false},
                          {"error", true, false, "error", true}};
    for (const Case& k : cases) {
        MetricEvent e;
        e.timestamp = 77;
        e.event_type = k.type;
        e.intent_type = "math";
        e.method_used = "calc";
        e.thinking_levels = 4;
        e.success = k.success;
        e.escalated = k.escalated;
        e.learned = true;
        e.category = "arith";
        e.response_length = 9;
        if (std::string(k.type) == "error") e.error = "bad";
        const AggEvent a = aggregator::from_collector(e);
        EXPECT_EQ(a.event_type, k.agg_type) << k.type;
        EXPECT_EQ(a.self_sufficient, k.self) << k.type;
        EXPECT_EQ(a.escalated, k.escalated);
        EXPECT_EQ(a.intent, "math");
        EXPECT_EQ(a.method, "calc");
        EXPECT_EQ(a.category, "arith");
        EXPECT_EQ(a.thinking_levels, 4);
        EXPECT_EQ(a.response_length, 9);
        EXPECT_TRUE(a.learned_item);
        // The conversion leaves the outcome unknown instead of deriving it from success.
        EXPECT_FALSE(a.actual_correct.has_value());
        EXPECT_EQ(a.error.has_value(), std::string(k.type) == "error");
    }
    EXPECT_EQ(period_seconds("7day"), 604800);
    EXPECT_EQ(period_seconds("2day"), std::nullopt);
}

}  // namespace pipeline::brain::v2::metrics
