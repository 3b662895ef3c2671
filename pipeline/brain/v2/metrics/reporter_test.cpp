/*
 * Pins the text and JSON that MetricReporter produces, down to padding, block counts and direction
 * marks. Reporters come from a helper whose clock stands still, so dates in headings are fixed.
 * Snapshots and summaries are hand-built maps, while the benchmark case fills in results for real
 * suite questions and passes them through BenchmarkSuite::build_report first. Some checks compare
 * a whole text and others search for one line, so a changed label or a single extra space in the
 * reporter fails here. The tests share no changing state and can run in any order.
 */
#include "pipeline/brain/v2/metrics/reporter.h"

#include <gtest/gtest.h>

namespace pipeline::brain::v2::metrics {

using common::Json;

namespace {
// 2026-02-20 12:34:56 UTC
constexpr double RP_NOW = 1771590896.0;
// The lambda needs no capture because RP_NOW is a constant at namespace scope. Tests that expect a
// date in a heading depend on this fixed clock.
MetricReporter rp_reporter() {
    return MetricReporter([] { return RP_NOW; });
}
// Repeats by appending strings because a block character takes three bytes in UTF-8, so the
// count-and-char constructor of std::string cannot build the bar.
std::string rp_blocks(const char* block, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += block;
    return s;
}
// Parentheses matter here: with braces the compiler would read 60 and '=' as two characters rather
// than a count and a fill.
const std::string RP_RULE(60, '=');
}  // namespace

TEST(MetricReporterFormats, BarsDurationsNumbers) {
    // A value above the maximum is held at a full bar, so the width stays at 10 blocks.
    EXPECT_EQ(MetricReporter::bar(150, 100, 10), rp_blocks("█", 10));
    // A maximum of 0 must give an empty bar instead of dividing by it.
    EXPECT_EQ(MetricReporter::bar(5, 0, 10), rp_blocks("░", 10));
    EXPECT_EQ(MetricReporter::bar(75, 100, 20), rp_blocks("█", 15) + rp_blocks("░", 5));
    EXPECT_EQ(MetricReporter::bar(-3, 100, 4), rp_blocks("░", 4));
    // Seconds are dropped once days appear: 86523 is 86400 + 123, that is 0 hours, 2 minutes and 3
    // seconds, shown as "1d 0h 2m". Zero seconds are also left out after hours, negative input
    // reads as zero, and fractions are cut, so 59.9 stays 59.
    const std::pair<double, const char*> durations[] = {
        {65, "1m 5s"}, {3723, "1h 2m 3s"}, {86523, "1d 0h 2m"}, {3600, "1h 0m"}, {0, "0s"}, {-5, "0s"}, {59.9, "59s"}};
    for (auto [s, text] : durations) EXPECT_EQ(MetricReporter::duration(s), text) << s;
    EXPECT_EQ(MetricReporter::number(1234567), "1,234,567");
    EXPECT_EQ(MetricReporter::number(1234567.0), "1,234,567");
    EXPECT_EQ(MetricReporter::number(42.7), "42.7");
    // Strings pass through unchanged, whether or not they look like numbers.
    EXPECT_EQ(MetricReporter::number("12"), "12");
    EXPECT_EQ(MetricReporter::number("abc"), "abc");
}

TEST(MetricReporterDashboard, EmptyAndZeroChatSnapshot) {
    auto r = rp_reporter();
    // With a null snapshot the metric, latency and savings sections are left out altogether, and
    // only the heading and score bar remain.
    EXPECT_EQ(r.dashboard(0, nullptr, nullptr),
              RP_RULE + "\n  Cognara v2 -- Dashboard\n  2026-02-20 12:34 UTC\n" + RP_RULE + "\n\n  BrainScore:  " +
                  rp_blocks("░", 30) + "  0.0/100\n\n" + RP_RULE);
    // A snapshot whose counts are zero is not treated as empty: its sections are printed with
    // zeros. The two empty distributions add no section, as the full comparison below shows.
    Json snap = {{"timestamp", RP_NOW}, {"uptime_seconds", 0.2}, {"total_chats", 0}, {"total_self_answers", 0},
                 {"total_learned", 0}, {"self_sufficient_rate", 0.0}, {"escalation_rate", 0.0}, {"error_rate", 0.0},
                 {"avg_latency_ms", 0.0}, {"latency_p50", 0.0}, {"latency_p95", 0.0}, {"latency_p99", 0.0},
                 {"intent_distribution", Json::object()}, {"method_distribution", Json::object()}};
    const std::string empty20 = rp_blocks("░", 20);
    EXPECT_EQ(r.dashboard(57.7, nullptr, snap),
              RP_RULE + "\n  Cognara v2 -- Dashboard\n  2026-02-20 12:34 UTC\n" + RP_RULE + "\n\n" +
                  "  BrainScore:  " + rp_blocks("█", 17) + rp_blocks("░", 13) + "  57.7/100\n\n" +
                  "  -- Key Metrics --\n"
                  "  Total Chats:      0\n"
                  "  Self-Sufficient:  " + empty20 + "  0.0%\n"
                  "  Escalation Rate:  " + empty20 + "  0.0%\n"
                  "  Error Rate:       " + empty20 + "  0.0%\n"
                  "  Items Learned:    0\n"
                  "  Uptime:           0s\n\n"
                  "  -- Latency --\n  Average:  0.0 ms\n  P50:      0.0 ms\n  P95:      0.0 ms\n  P99:      0.0 ms\n\n"
                  "  -- Cost Savings --\n  API calls saved:  0\n  Est. saved:       $0.00\n\n" + RP_RULE);
}

TEST(MetricReporterDashboard, DistributionsAndJson) {
    auto r = rp_reporter();
    Json snap = {{"total_chats", 4}, {"total_self_answers", 1000}, {"self_sufficient_rate", 0.75},
                 {"intent_distribution",
                  {{"math", {{"count", 3}, {"success_count", 3}, {"success_rate", 1.0}, {"pct", 0.75}}},
                   {"greeting", {{"count", 1}, {"success_count", 0}, {"success_rate", 0.0}, {"pct", 0.25}}}}},
                 {"method_distribution", {{"direct", 4}}}};
    const std::string text = r.dashboard(80, nullptr, snap);
    // The bar is scaled to the largest count, not to the share of the total: math has 3 of 3, so
    // 15 blocks, although its share is 75%. Greeting gets 1/3 of 15, which is 5.
    EXPECT_NE(text.find("  math           " + rp_blocks("█", 15) + "     3 ( 75.0%)  ok=100%\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("  greeting       " + rp_blocks("█", 5) + rp_blocks("░", 10) + "     1 ( 25.0%)  ok=0%\n"),
              std::string::npos);
    EXPECT_NE(text.find("  direct             " + rp_blocks("█", 15) + "     4\n"), std::string::npos);
    // Savings follow total_self_answers, not total_chats: 1000 answers at 0.003 each make 3.00.
    EXPECT_NE(text.find("  Est. saved:       $3.00\n"), std::string::npos);
    auto json = r.to_json(80.123, {{"period", "1hour"}}, snap);
    EXPECT_EQ(json["brain_score"], 80.12);
    EXPECT_EQ(json["aggregated"]["period"], "1hour");
    EXPECT_EQ(json["cost_savings"], Json::parse(R"({"api_calls_saved": 1000, "estimated_saved_usd": 3.0,
                                                    "cost_per_call_usd": 0.003})"));
    EXPECT_EQ(json["collector"]["total_chats"], 4);
    const std::string md = r.to_markdown(80, nullptr, snap);
    EXPECT_NE(md.find("| math | 3 | 75.0% | 100% |"), std::string::npos) << md;
    EXPECT_NE(md.find("- Estimated savings: **$3.00**"), std::string::npos);
}

TEST(MetricReporterComparison, ChangeFromZeroAndDirection) {
    auto r = rp_reporter();
    // Keys missing from either map count as 0, which is why the latency, given only in the current
    // map, is compared with 0.0ms.
    Json prev = {{"volume", {{"total_chats", 0}}}, {"errors", {{"error_count", 0}}}};
    Json cur = {{"volume", {{"total_chats", 5}}}, {"errors", {{"error_count", 5}}}, {"latency_avg_ms", 12.5}};
    const std::string text = r.comparison_report(cur, prev);
    // A rise from 0 has no true percentage, so it is reported as +100.0%.
    EXPECT_NE(text.find("    Total Chats                    0 ->          5          +5 (+100.0%) ^\n"),
              std::string::npos)
        << text;
    // The same +5 that improves the chat count is marked as a decline here, because fewer errors
    // are better.
    EXPECT_NE(text.find("    Error Count                    0 ->          5          +5 (+100.0%) v\n"),
              std::string::npos);
    EXPECT_NE(text.find("    Avg Latency                0.0ms ->     12.5ms     +12.5ms (+100.0%) v\n"),
              std::string::npos);
    // Rates show their difference in percentage points, and 0 against 0 gives +0.0% rather than
    // the 100% used for a rise from zero.
    EXPECT_NE(text.find("    Self-Sufficient             0.0% ->       0.0%      +0.0pp (+0.0%) =\n"),
              std::string::npos);
    EXPECT_TRUE(text.starts_with("Cognara v2 -- Period Comparison\n" + std::string(55, '=') + "\n\n  Volume:\n"));
    EXPECT_TRUE(text.ends_with("  Legend: ^ = improving, v = declining, = = stable\n" + std::string(55, '=')));
}

TEST(MetricReporterBenchmark, CategoriesAndFailures) {
    BenchmarkSuite suite;
    std::vector<BenchmarkResult> results;
    for (const auto& q : suite.questions()) {
        if (q.category != "edge_case" && q.category != "multi_turn") continue;
        BenchmarkResult r;
        r.question = q;
        r.latency_ms = 20;
        // Fails the 20 edge cases and one of the 20 multi-turn questions, giving scores of 0% and
        // 95% and 21 failures in total.
        r.correct = q.category == "multi_turn" && q.id != "turn_20";
        if (q.id == "edge_01") r.error = "brain offline";
        r.response = "คำตอบที่ยาวมากจนต้องตัดให้เหลือแค่สี่สิบตัวอักษรเท่านั้นเอง";
        results.push_back(r);
    }
    auto report = BenchmarkSuite::build_report(results);
    report.duration_ms = 65000;
    const std::string text = rp_reporter().benchmark_report(report);
    EXPECT_NE(text.find("  Category                 Score           Bar             Correct   Latency\n  " +
                        std::string(72, '-') + "\n"),
              std::string::npos)
        << text;
    // Names are padded by characters, not bytes: the Thai label has 16 code points but 48 bytes,
    // yet its score ends in the same column as that of edge_case.
    EXPECT_NE(text.find("  บทสนทนาต่อเนื่อง         95.0%  " + rp_blocks("█", 19) + rp_blocks("░", 1) + "   19/20      20.0ms\n"),
              std::string::npos);
    EXPECT_NE(text.find("  edge_case                 0.0%  " + rp_blocks("░", 20) + "    0/20      20.0ms\n"),
              std::string::npos);
    EXPECT_NE(text.find("  Duration:         1m 5s\n"), std::string::npos);
    // The response is cut after 40 code points. Cutting at 40 bytes would split a Thai character,
    // since each takes three bytes.
    EXPECT_NE(text.find("  -- Failed Questions (21) --\n  [WRONG] turn_20: ลาก่อนครับ\n"
                        "         Got: คำตอบที่ยาวมากจนต้องตัดให้เหลือแค่สี่สิบ\n"),
              std::string::npos);
    EXPECT_NE(text.find("  [ERROR] edge_01: ดวงอาทิตย์เป็นดาวเคราะห์ใช่ไหม\n         Error: brain offline\n"),
              std::string::npos);
    // The list stops after 20 entries: turn_20 and edge_01 to edge_19 are shown, so edge_20 is the
    // one left over.
    EXPECT_NE(text.find("  ... and 1 more\n"), std::string::npos);
    EXPECT_EQ(text.find("edge_20"), std::string::npos);

    // Passing a Json value selects the overload for a stored report map, here with just the two
    // keys that the benchmark section prints.
    Json daily = Json::parse(R"({"accuracy": 0.5, "brain_score_equivalent": 40.0})");
    EXPECT_EQ(rp_reporter().daily_report(50, nullptr, daily),
              "Cognara v2 -- Daily Report (2026-02-20)\n" + std::string(45, '-') +
                  "\n\nBrainScore: 50.0/100\n\nBenchmark:\n  Accuracy:         50.0%\n  Score:            40.0/100\n\n" +
                  std::string(45, '-'));
}

}  // namespace pipeline::brain::v2::metrics
