/*
 * Checks price lookup, span costs and the summary with small inputs whose results can be worked
 * out by hand. The summary test uses the collector shared by the whole process, so it resets it
 * before recording and again at the end.
 */
#include "pipeline/runner/telemetry.h"

#include <gtest/gtest.h>

namespace pipeline::runner {

TEST(Telemetry, CostsComeFromTheFirstMatchingFamily) {
    struct Case {
        const char* model;
        double cost;  // for one million input and one million output tokens
    };
    // With one million tokens each way, the cost is the sum of the two prices: 2.5 + 10 = 12.5 for
    // gpt-4o. The mixed-case name checks that case is ignored.
    for (const Case& c : {Case{"gpt-4o-mini", 12.5}, Case{"claude-sonnet-4-5-20250929", 18.0},
                          Case{"Claude-Opus-4", 90.0}, Case{"gemini-flash-2", 0.375}, Case{"llama-3", 0.0}})
        EXPECT_DOUBLE_EQ(estimate_cost(c.model, 1000000, 1000000), c.cost) << c.model;
}

TEST(Telemetry, SpanKeepsAGivenCostAndEstimatesAZeroOne) {
    EXPECT_DOUBLE_EQ(LLMSpan("p", "claude-sonnet", "chat", 0, 1, 1000000, 0, "ok", {}, 0.42).cost_usd, 0.42);
    EXPECT_DOUBLE_EQ(LLMSpan("p", "claude-sonnet", "chat", 0, 1, 1000000, 0).cost_usd, 3.0);
}

TEST(Telemetry, SummaryCountsProvidersStagesAndErrors) {
    auto& m = get_pipeline_metrics();
    m.reset();
    m.record_llm_call(LLMSpan("claude", "claude-sonnet", "chat", 10.0, 10.5, 100, 50));
    m.record_llm_call(LLMSpan("claude", "claude-sonnet", "chat", 20.0, 22.0, 10, 5, "error", "timeout"));
    m.record_llm_call(LLMSpan("openai", "gpt-4o", "chat", 0.0, 0.1, 1, 1, "ok", {}, 9.0));
    m.record_stage("build", 100.0, "failed");
    m.record_stage("build", 50.0, "completed");
    m.record_memory_op("query", 3.0, 2);

    const auto s = m.get_summary();
    EXPECT_EQ(s["total_llm_calls"], 3);
    // 100 + 50 + 10 + 5 + 1 + 1; the tokens of the failed call count too.
    EXPECT_EQ(s["total_tokens"], 167);
    EXPECT_EQ(s["providers"]["claude"]["calls"], 2);
    // The calls last 500 ms and 2000 ms.
    EXPECT_DOUBLE_EQ(s["providers"]["claude"]["avg_duration_ms"].get<double>(), 1250.0);
    EXPECT_EQ(s["stages"]["build"]["count"], 2);
    EXPECT_DOUBLE_EQ(s["stages"]["build"]["total_duration_ms"].get<double>(), 150.0);
    // Sorted by name, although "failed" was recorded first.
    EXPECT_EQ(s["stages"]["build"]["statuses"], common::Json({"completed", "failed"}));
    EXPECT_EQ(s["memory_ops"], 1);
    EXPECT_EQ(s["error_count"], 1);
    EXPECT_DOUBLE_EQ(s["error_rate"].get<double>(), 0.3333);

    EXPECT_EQ(m.get_slowest(1).at(0).start_time, 20.0);
    // The given cost of 9.0 outweighs the estimates, despite the two tokens.
    EXPECT_EQ(m.get_costliest(1).at(0).provider, "openai");
    const auto exported = common::parse_json(m.export_json());
    // Three spans are fewer than the default limit of five, so the list holds them all.
    EXPECT_EQ(exported["slowest"].size(), 3u);
    EXPECT_EQ(exported["slowest"][0]["error"], "timeout");
    EXPECT_EQ(exported["slowest"][0].size(), 10u);

    m.reset();
    EXPECT_EQ(m.get_summary()["total_llm_calls"], 0);
    EXPECT_EQ(m.get_summary()["error_rate"], 0.0);
}

}  // namespace pipeline::runner
