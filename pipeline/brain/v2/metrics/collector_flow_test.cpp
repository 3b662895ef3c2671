// The collector's snapshot and the aggregator's summary as the time series, the brain score and the
// reporter take them.

#include <gtest/gtest.h>

#include "common/test_support.h"
#include "pipeline/brain/v2/metrics/aggregator.h"
#include "pipeline/brain/v2/metrics/brain_score.h"
#include "pipeline/brain/v2/metrics/collector.h"
#include "pipeline/brain/v2/metrics/reporter.h"
#include "pipeline/brain/v2/metrics/time_series.h"

namespace pipeline::brain::v2::metrics {

using common::Json;

namespace {
// 2026-02-20 12:00:00 UTC
constexpr double CF_NOW = 1771588800.0;

// Three chats a minute apart: two self answers from memory, one from the teacher.
void cf_record_three(MetricCollector& c, double& now) {
    // With the third chat at 900 ms the sorted samples are 120, 140 and 900, so the median index
    // int(0.5 x 2) = 1 picks 140.
    c.record_chat(120, "define", "retrieve", 1, 0.9, true, false, 30, "a", std::nullopt, "science");
    now += 60;
    c.record_chat(140, "define", "knowledge_memory", 1, 0.8, true, false, 60, "a", std::nullopt, "science");
    now += 60;
    // Succeeds but is escalated, so it counts as an escalation and not as a self answer. It is
    // also the one chat of the three with `learned` set.
    c.record_chat(900, "unknown", "teacher", 0, 0.0, true, true, 80, "b", std::nullopt, "unknown", true);
}
}  // namespace

// Runs one snapshot through the store and into the reporter. A key renamed or retyped on the way
// shows up either in the equality check or as a zero in the dashboard text.
TEST(CollectorFlow, ASnapshotIsStoredAndShownAsTaken) {
    common::testing::TempRoot root;
    double now = CF_NOW;
    // Captures `now` by reference, so collector, store and reporter read the same time and move
    // together when the test advances it.
    const common::Clock clock = [&] { return now; };
    MetricCollector collector(50000, clock);
    cf_record_three(collector, now);
    // The helper moved the clock 120 s, so this makes the uptime 150 s, which the dashboard writes
    // as "2m 30s".
    now += 30;
    const Json snap = collector.snapshot();

    TimeSeriesStore store(root.path() / "m.db", clock);
    store.save_snapshot(snap);
    const Json rows = store.get_snapshots(1);
    ASSERT_EQ(rows.size(), 1u);
    Json stored = rows[0];
    EXPECT_EQ(stored["_stored_timestamp"], now);  // the snapshot's own time
    // This key is absent from the snapshot itself, so it has to go before the two can be compared
    // whole.
    stored.erase("_stored_timestamp");
    EXPECT_EQ(stored, snap);

    const MetricReporter reporter(clock);
    // The aggregated argument is an empty object, so the figures checked below can come only from
    // the stored snapshot.
    const std::string text = reporter.dashboard(70, Json::object(), stored);
    EXPECT_NE(text.find("  Total Chats:      3\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  Uptime:           2m 30s\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  P50:      140.0 ms\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  API calls saved:  2\n"), std::string::npos) << text;
    // The name is padded to 14 columns and followed by one space: "define" takes 6, leaving 9
    // spaces.
    EXPECT_NE(text.find("  define         "), std::string::npos) << text;
    const Json json = reporter.to_json(70, Json::object(), stored);
    EXPECT_EQ(json["collector"]["total_learned"], 1);
    EXPECT_EQ(json["collector"]["intent_distribution"]["define"]["count"], 2);
    // Two self answers at 0.003 each make 0.006, which rounds to 0.01 at two decimals.
    EXPECT_EQ(json["cost_savings"]["estimated_saved_usd"], 0.01);
}

// Takes the other route: raw events go into the aggregator, and its record is then scored and
// compared, both directly and as a map.
TEST(CollectorFlow, TheSummaryScoresAndComparesAsItsMapForm) {
    double now = CF_NOW;
    MetricCollector collector(50000, [&] { return now; });
    cf_record_three(collector, now);
    const MetricAggregator aggregator([&] { return now; });
    // All three events are stamped after 0, so `events_since(0)` hands over the whole buffer.
    const AggregatedMetrics current =
        aggregator.aggregate(aggregator::from_collector(collector.events_since(0)), "1hour");
    EXPECT_EQ(current.total_chats, 3);
    EXPECT_DOUBLE_EQ(current.self_sufficient_rate, 2.0 / 3);
    EXPECT_EQ(current.items_learned, 1);
    // Here an intent maps straight to its count, while the collector's snapshot holds an object
    // with `count` and rates for each intent.
    EXPECT_EQ(current.intent_distribution, (Json{{"define", 2}, {"unknown", 1}}));

    const Json stats = {{"total_chats", 3}, {"teacher_calls", 1}};
    BrainScoreCalculator calc([&] { return now; });
    // Both overloads of `calculate` have to read the same inputs, so a field lost in `to_dict`
    // would pull the two composites apart.
    const BrainScoreResult from_record = calc.calculate(current, stats);
    const BrainScoreResult from_map = calc.calculate(MetricAggregator::to_dict(current), stats);
    EXPECT_EQ(from_record.to_dict()["composite"], from_map.to_dict()["composite"]);
    // p50 140 ms -> 60; three methods -> 50; self-sufficient 0.667 -> 50; fallback 1 of 3 -> 40.
    const CategoryScore* perf = from_record.category("performance");
    const CategoryScore* intel = from_record.category("intelligence");
    EXPECT_EQ(perf->details["latency_p50_score"], 60);
    EXPECT_EQ(intel->details["method_coverage_score"], 50);
    EXPECT_EQ(intel->details["self_sufficient_score"], 50);
    EXPECT_EQ(from_record.category("quality")->details["fallback_rate_score"], 40);
    EXPECT_EQ(from_map.category("intelligence")->details, intel->details);

    // The reporter compares two summaries in their map form.
    const AggregatedMetrics previous = aggregator.aggregate({}, "1hour");
    // The previous period has no events. A rise from zero has no ratio, so the report prints
    // +100.0%, and more chats earn the "^" arrow.
    const std::string text = MetricReporter([&] { return now; })
                                 .comparison_report(MetricAggregator::to_dict(current),
                                                    MetricAggregator::to_dict(previous));
    EXPECT_NE(text.find("    Total Chats                    0 ->          3          +3 (+100.0%) ^"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("    Items Learned                  0 ->          1"), std::string::npos) << text;
}

}  // namespace pipeline::brain::v2::metrics
