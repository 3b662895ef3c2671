/*
 * Pins down the scoring rules through the public calculator interface: defaults for missing data,
 * step limits, benchmark handling, hub figures and the history window. Most expectations read a
 * category score or a detail from the returned result, and one compares the full text report.
 * Tests that depend on time inject a clock reading a local variable, so they can move time forward
 * without waiting.
 */
#include "pipeline/brain/v2/metrics/brain_score.h"

#include <gtest/gtest.h>

namespace pipeline::brain::v2::metrics {

using common::Json;

namespace {
// Dereferences the lookup directly, so the name must be one of the six categories the calculator
// fills in.
double bs_category(const BrainScoreResult& r, const char* name) { return r.category(name)->score; }
// Reading through at() makes a misspelled key throw instead of passing as zero, and whole
// sub-scores stored as integers are converted to double.
double bs_detail(const BrainScoreResult& r, const char* cat, const char* key) {
    return r.category(cat)->details.at(key).get<double>();
}
}  // namespace

// Empty maps do not give a zero score, because several tables reward a zero reading. The expected
// values below are the plain averages of those defaults.
TEST(BrainScore, AllZeroInputs) {
    double now = 1000.0;
    BrainScoreCalculator calc([&] { return now; });
    auto r = calc.calculate(Json::object(), Json::object());
    EXPECT_DOUBLE_EQ(bs_category(r, "performance"), 85);
    // The mean of 30, 40, 100, 100 and 30.
    EXPECT_DOUBLE_EQ(bs_category(r, "intelligence"), 60);
    EXPECT_DOUBLE_EQ(bs_category(r, "knowledge"), 20);
    // The mean of 50, 100 and 50, which does not come out even and so shows that the stored score
    // is not rounded.
    EXPECT_NEAR(bs_category(r, "quality"), 66.667, 0.001);
    EXPECT_DOUBLE_EQ(bs_category(r, "learning"), 55);
    EXPECT_DOUBLE_EQ(bs_category(r, "cost"), 75);
    // The unrounded composite is about 57.667; only the map form carries 57.7.
    EXPECT_EQ(r.to_dict()["composite"], 57.7);
    EXPECT_EQ(r.grade, "F");
    EXPECT_DOUBLE_EQ(r.comparison_vs_claude, r.composite);
    EXPECT_FALSE(r.category("knowledge")->details.contains("benchmark_score"));
    // The whole report is compared, which fixes the order by weight, the truncated bars and the
    // column padding. Intelligence precedes quality although both weigh 25%, because ties keep
    // their original order.
    EXPECT_EQ(BrainScoreCalculator::summary_text(r),
              "BrainScore: 57.7/100 (F)\n"
              "vs Claude baseline: 57.7%\n"
              "\n"
              "  intelligence   [############--------]  60.0 (D)  weight=25%\n"
              "  quality        [#############-------]  66.7 (D)  weight=25%\n"
              "  knowledge      [####----------------]  20.0 (F)  weight=20%\n"
              "  performance    [#################---]  85.0 (B+)  weight=15%\n"
              "  learning       [###########---------]  55.0 (F)  weight=10%\n"
              "  cost           [###############-----]  75.0 (C+)  weight=5%\n"
              "\n"
              "  Latency p50 sub-score: 100\n"
              "  Self-sufficient sub-score: 30");
}

TEST(BrainScore, BenchmarkFractionOrPercent) {
    BrainScoreCalculator calc;
    // Covers a fraction, a percentage and a value over 100 that has to be capped.
    for (auto [overall, expected] : {std::pair{0.8, 80.0}, {80.0, 80.0}, {150.0, 100.0}}) {
        auto r = calc.calculate(Json::object(), Json::object(), Json{{"overall_score", overall}});
        EXPECT_DOUBLE_EQ(bs_detail(r, "knowledge", "benchmark_score"), expected) << overall;
        EXPECT_DOUBLE_EQ(bs_detail(r, "quality", "benchmark_score"), expected) << overall;
        // The first three numbers are the sub-scores for facts, procedures and domain coverage on
        // empty statistics, so a benchmark of 80 yields 35.
        EXPECT_DOUBLE_EQ(bs_category(r, "knowledge"), (20 + 40 + 0 + expected) / 4) << overall;
    }
    // A benchmark report without `overall_score` takes no part.
    auto none = calc.calculate(Json::object(), Json::object(), Json{{"accuracy", 0.9}});
    // Staying at 20 shows the divisor is still three; counting the absent benchmark as zero would
    // have given 15.
    EXPECT_DOUBLE_EQ(bs_category(none, "knowledge"), 20);
}

TEST(BrainScore, StepTableBoundaries) {
    // The section and key say where the input goes, the category and detail say where the
    // sub-score is read. They can differ: the error rate arrives under errors but is scored under
    // performance.
    struct Case {
        const char* section;
        const char* key;
        double value;
        const char* category;
        const char* detail;
        double expected;
    };
    // Most values sit exactly on a limit, where exchanging a strict and an inclusive comparison
    // would change the score.
    const Case cases[] = {
        {"quality", "avg_response_length", 200, "quality", "response_length_score", 100},
        {"quality", "avg_response_length", 50, "quality", "response_length_score", 100},
        {"quality", "avg_response_length", 500, "quality", "response_length_score", 70},
        {"quality", "avg_response_length", 501, "quality", "response_length_score", 40},
        {"quality", "avg_response_length", 19.9, "quality", "response_length_score", 40},
        {"quality", "avg_response_length", 20, "quality", "response_length_score", 70},
        {"performance", "latency_p50_ms", 50, "performance", "latency_p50_score", 80},
        {"performance", "latency_p50_ms", 49.9, "performance", "latency_p50_score", 100},
        {"performance", "latency_p50_ms", 500, "performance", "latency_p50_score", 20},
        {"performance", "latency_p95_ms", 200, "performance", "latency_p95_score", 70},
        {"errors", "error_rate", 0.05, "performance", "error_rate_score", 40},
        {"volume", "chats_per_minute", 100, "performance", "throughput_score", 80},
        {"intelligence", "self_sufficient_rate", 0.96, "intelligence", "self_sufficient_score", 100},
        {"intelligence", "self_sufficient_rate", 0.9, "intelligence", "self_sufficient_score", 70},
        {"intelligence", "avg_thinking_depth", 2, "intelligence", "thinking_depth_score", 80},
        {"quality", "fallback_rate", 0.02, "quality", "fallback_rate_score", 80},
        {"learning", "learn_rate_per_hour", 0.5, "learning", "learn_rate_score", 80},
    };
    BrainScoreCalculator calc;
    for (const auto& c : cases) {
        // Only one figure is set per case and the rest read as zero, so the checked detail depends
        // on that figure alone.
        Json agg = {{c.section, {{c.key, c.value}}}};
        auto r = calc.calculate(agg, Json::object());
        EXPECT_DOUBLE_EQ(bs_detail(r, c.category, c.detail), c.expected) << c.key << "=" << c.value;
    }
}

TEST(BrainScore, HubStatsAndCosts) {
    Json cats = Json::object();
    // Four categories hold 51 entries and six hold 50, right at the limit for being rich, so the
    // coverage is 4 / 10.
    for (int i = 0; i < 10; ++i) cats["c" + std::to_string(i)] = i < 4 ? 51 : 50;
    // Several counts lie just one above a limit, such as 5001 facts and 201 contrasts, so each
    // lands on the better step.
    Json stats = {{"total_chats", 100},
                  {"teacher_calls", 10},
                  {"knowledge", {{"total_facts", 5001}, {"categories", cats}}},
                  {"reasoning", {{"procedures", 1001}, {"contrasts", 201}}},
                  {"language", {{"patterns_learned", 11}}}};
    // The summary's 1000 chats differ from the hub's 100 on purpose: dividing by the wrong one
    // would alter the cost per chat or the teacher ratio.
    Json agg = {{"volume", {{"total_chats", 1000}}},
                {"distributions", {{"method", {{"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}}}}}};
    BrainScoreCalculator calc;
    auto r = calc.calculate(agg, stats, std::nullopt, 2.0);
    EXPECT_DOUBLE_EQ(bs_detail(r, "knowledge", "domain_score"), 40);
    EXPECT_DOUBLE_EQ(bs_detail(r, "knowledge", "facts_score"), 80);
    EXPECT_DOUBLE_EQ(bs_detail(r, "knowledge", "procedures_score"), 80);
    EXPECT_DOUBLE_EQ(bs_detail(r, "learning", "teacher_ratio"), 0.1);
    // A ratio of exactly 0.1 misses the step below 0.1 and therefore scores 60.
    EXPECT_DOUBLE_EQ(bs_detail(r, "learning", "teacher_dependency_score"), 60);
    EXPECT_DOUBLE_EQ(bs_detail(r, "learning", "contrast_growth_score"), 80);
    EXPECT_DOUBLE_EQ(bs_detail(r, "learning", "pattern_extraction_score"), 60);
    EXPECT_DOUBLE_EQ(bs_detail(r, "intelligence", "method_coverage_score"), 70);
    EXPECT_DOUBLE_EQ(bs_detail(r, "cost", "cost_per_chat"), 0.002);
    EXPECT_DOUBLE_EQ(bs_detail(r, "cost", "cost_per_chat_score"), 80);
}

TEST(BrainScore, TrendKeepsHistoryWindow) {
    double now = 10 * 86400.0;
    BrainScoreCalculator calc([&] { return now; });
    EXPECT_TRUE(calc.trend().empty());
    calc.calculate(Json::object(), Json::object());
    // The results are now stamped on day 10 and day 18, so a seven-day window starts at day 11 and
    // leaves the first one out.
    now += 8 * 86400.0;
    calc.calculate(Json::object(), Json::object());
    auto t = calc.trend(7);
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0]["composite"], 57.7);
    EXPECT_EQ(t[0]["categories"]["cost"], 75.0);
    EXPECT_EQ(calc.trend(0).size(), 1u);  // computed at this very instant
    now += 1;
    // One second later the cutoff has passed the newest result's timestamp.
    EXPECT_TRUE(calc.trend(0).empty());
    // The window only filters what trend() returns; both results remain stored.
    EXPECT_EQ(calc.history().size(), 2u);
}

}  // namespace pipeline::brain::v2::metrics
