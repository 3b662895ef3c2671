/*
 * Checks the column counters and the accumulator built on them, from saturation and calibration up
 * to pattern promotion and the saved document. The DomainStats tests call the counters directly,
 * with flags that can be switched between calls. The accumulator tests feed hand-made contexts to
 * record() and read the effect back through patterns(), get_stats() and the derived lists. The
 * persistence tests build an accumulator over a chosen training.jsonl, because loading happens in
 * the constructor.
 */
#include "pipeline/brain/abacus/accumulator.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/fs.h"
#include "pipeline/brain/abacus/test_support.h"

namespace pipeline::brain::abacus {
namespace {

using testing::AbacusSetup;

// Builds a context without running the buffer, so a test can fix the hash, trace and column values
// itself. The count is taken from the moved-in list, which keeps active_count equal to
// columns.size().
AbacusContext acc_context(const std::string& hash, const std::string& trace, Columns columns) {
    AbacusContext ctx;
    ctx.query_hash = hash;
    ctx.trace_id = trace;
    ctx.columns = std::move(columns);
    ctx.active_count = static_cast<int>(ctx.columns.size());
    return ctx;
}

// 70000 recordings overshoot the 16-bit limit. The confidence sum has its own cap of 65535 * 255,
// so dividing it by the capped query count still gives exactly 255.
TEST(DomainStatsTest, CountersSaturateAtSixteenBits) {
    FeatureFlags flags;
    DomainStats s;
    for (int i = 0; i < 70000; ++i) s.record(255, true, 1.0, flags);
    EXPECT_EQ(s.total_queries, 65535);
    EXPECT_EQ(s.success_count, 65535);
    EXPECT_EQ(s.total_confidence, 65535 * 255);
    EXPECT_EQ(s.calibration_predicted[9], 65535);
    EXPECT_EQ(s.avg_confidence(), 255);
}

// Four successes give a plain accuracy of 4/4, hence "flash". The average starts at 0 and moves a
// tenth of the way per query, so the fifth success leaves it at 1 - 0.9^5 = 0.40951, and the phase
// drops although no query failed.
TEST(DomainStatsTest, PhaseFollowsPlainAccuracyUntilFiveQueriesThenTheMovingAverage) {
    FeatureFlags flags;
    DomainStats s;
    for (int i = 0; i < 4; ++i) s.record(160, true, 1.0, flags);
    EXPECT_EQ(s.phase(flags), "flash");
    s.record(160, true, 1.0, flags);
    EXPECT_NEAR(s.ema_accuracy, 0.40951, 1e-12);
    EXPECT_EQ(s.phase(flags), "physical");
    // The flag is read at each call and not stored in the stats, so the same counters give plain
    // accuracy 5/5 again. An accuracy of 1 has zero entropy.
    flags.ema_accuracy = false;
    EXPECT_EQ(s.phase(flags), "flash");
    EXPECT_EQ(s.entropy(flags), 0.0);
    s.record(160, false, 2.0, flags);
    EXPECT_NEAR(s.entropy(flags), 0.6500224216483541, 1e-12);  // p = 5/6
    EXPECT_EQ(s.last_updated, 2.0);
    EXPECT_EQ(s.to_dict(flags)["entropy"], 0.65);
}

TEST(DomainStatsTest, CalibrationUsesABucketOnlyOnceItHasFiftyRecordings) {
    FeatureFlags flags;
    DomainStats s;
    for (int i = 0; i < 49; ++i) s.record(160, i % 4 != 0, 1.0, flags);  // value 160 -> bucket 6
    EXPECT_EQ(s.get_calibrated_confidence(0.65, flags), 0.65);
    // Of the first 49 recordings, the 13 with i divisible by 4 fail and 36 succeed. This failure
    // is the 50th, so 0.65 now maps to 36/50 = 0.72, while 0.95 falls in a bucket without
    // recordings and comes back unchanged.
    s.record(160, false, 1.0, flags);
    EXPECT_EQ(s.calibration_predicted[6], 50);
    EXPECT_EQ(s.get_calibrated_confidence(0.65, flags), static_cast<double>(s.calibration_actual[6]) / 50);
    EXPECT_EQ(s.get_calibrated_confidence(0.95, flags), 0.95);
    flags.confidence_calibration = false;
    EXPECT_EQ(s.get_calibrated_confidence(0.65, flags), 0.65);
}

// Promotion needs both enough hits and enough distinct traces: 30 hits from 3 traces pass, while
// 40 hits from 2 traces do not.
TEST(TrainingAccumulatorTest, PatternsCountHitsAndDistinctTraces) {
    AbacusSetup setup;
    TrainingAccumulator acc(setup.config);
    for (int i = 0; i < 30; ++i) {
        auto ctx = acc_context("qh", "trace-" + std::to_string(i % 3), {{"legal", 160}, {"business", 140}});
        acc.record(ctx);
        if (i == 0) {
            // record() adds its history entry after counting, so the first query already reports 1
            // for both numbers.
            EXPECT_EQ(ctx.history.back().data, (common::Json{{"total_queries", 1}, {"pattern_hits", 1}}));
        }
    }
    const auto& p = acc.patterns().at("qh");
    EXPECT_EQ(p.hits, 30);
    EXPECT_EQ(p.sources, 3);
    EXPECT_EQ(p.domains, (std::vector<std::string>{"legal", "business"}));
    EXPECT_EQ(acc.get_stats("legal")->total_queries, 30);
    EXPECT_EQ(acc.get_stats("business")->avg_confidence(), 140);
    EXPECT_EQ(acc.get_promotable_patterns().size(), 1u);

    auto two_traces = acc_context("qh2", "t", {{"legal", 160}});
    for (int i = 0; i < 40; ++i) {
        two_traces.trace_id = i % 2 ? "a" : "b";
        acc.record(two_traces);
    }
    EXPECT_EQ(acc.patterns().at("qh2").sources, 2);
    EXPECT_EQ(acc.get_promotable_patterns().size(), 1u);
    EXPECT_EQ(acc.get_phase("legal"), "flash");
    // A column without queries reports "physical" and is left out of get_all_stats().
    EXPECT_EQ(acc.get_phase("general"), "physical");
    EXPECT_EQ(acc.get_all_stats().size(), 2u);
}

// The mean of 100 and 300 is 200, so the thresholds are 30 * 100 / 200 = 15 and 30 * 300 / 200 =
// 45. Columns without queries take no part in the mean, and with none at all the map is empty.
TEST(TrainingAccumulatorTest, AdaptiveThresholdsScaleWithEachColumnsShareButNeverLowerThePromotionBar) {
    AbacusSetup setup;
    TrainingAccumulator acc(setup.config);
    EXPECT_TRUE(acc.compute_adaptive_thresholds().empty());
    acc.get_stats("legal")->total_queries = 100;
    acc.get_stats("trading")->total_queries = 300;
    const auto t = acc.compute_adaptive_thresholds();
    EXPECT_EQ(t, (std::map<std::string, int64_t>{{"legal", 15}, {"trading", 45}}));

    for (int i = 0; i < 30; ++i) {
        auto legal = acc_context("legal-q", "t" + std::to_string(i % 3), {{"legal", 160}});
        acc.record(legal);
        auto trading = acc_context("trading-q", "t" + std::to_string(i % 3), {{"trading", 160}});
        acc.record(trading);
    }
    // The loop has raised the columns to 130 and 330 queries, mean 230, so the thresholds passed
    // here are 16 and floor(43.04) = 43. Both patterns have 30 hits: legal's meets the base of 30,
    // trading's falls short of 43.
    const auto promotable = acc.get_promotable_patterns(acc.compute_adaptive_thresholds());
    ASSERT_EQ(promotable.size(), 1u);  // trading's pattern now needs 45
    EXPECT_EQ(promotable[0].query_hash, "legal-q");
    acc.get_stats("trading")->total_queries = 1;  // lifts nothing: a low threshold keeps the base of 30
    // The map passed in lowers legal to 3 and omits trading. Both patterns are held to the base of
    // 30 hits, which each of them meets.
    EXPECT_EQ(acc.get_promotable_patterns(std::map<std::string, int64_t>{{"legal", 3}}).size(), 2u);
}

TEST(TrainingAccumulatorTest, UncertainQueriesAndLearningVelocity) {
    AbacusSetup setup;
    TrainingAccumulator acc(setup.config);
    auto ctx = acc_context("q", "t", {{"science", 160}});
    // The uncertain band includes both ends: 0.4, 0.5 and 0.6 are kept, 0.39 and 0.61 are dropped.
    for (double c : {0.39, 0.4, 0.5, 0.6, 0.61}) acc.capture_uncertain(ctx, c);
    ASSERT_EQ(acc.get_uncertain_queries().size(), 3u);
    EXPECT_EQ(acc.get_uncertain_queries()[0].domains, (std::vector<std::string>{"science"}));
    // With the three already held this makes 603 captures, so the list must stop at its cap of
    // 500.
    for (int i = 0; i < 600; ++i) acc.capture_uncertain(ctx, 0.5);
    EXPECT_EQ(acc.get_uncertain_queries().size(), 500u);

    acc.record(ctx, true);
    acc.record(ctx, false);  // accuracies 1.0, 0.5
    EXPECT_EQ(acc.get_learning_velocity("science"), -0.25);
    // The falling accuracy brings science down to 21, while a column without history stays at 30.
    // The map covers all 24 columns, used or not.
    EXPECT_EQ(acc.get_meta_thresholds().at("science"), 21);
    EXPECT_EQ(acc.get_meta_thresholds().at("general"), 30);
    EXPECT_EQ(acc.get_meta_thresholds().size(), 24u);
    for (int i = 0; i < 300; ++i) acc.record(ctx, true);
    EXPECT_LE(acc.accuracy_history("science").size(), 200u);
    EXPECT_GT(acc.get_learning_velocity("science"), 0.0);
    // Setting the query count directly leaves successes and moving average at 0, so general looks
    // like a column that failed 11 times.
    acc.get_stats("general")->total_queries = 11;
    EXPECT_EQ(acc.get_weak_domains(), (std::vector<std::string>{"general"}));
    EXPECT_EQ(acc.get_curriculum_priority().front(), "science");
}

TEST(TrainingAccumulatorTest, DocumentIsSavedEveryHundredQueriesAndReadBack) {
    AbacusSetup setup;
    {
        TrainingAccumulator acc(setup.config);
        for (int i = 0; i < 99; ++i) {
            auto ctx = acc_context("ภาษี-q", "t" + std::to_string(i), {{"accounting", 160}});
            // The even i from 0 to 98 give 50 successes; the hundredth query below uses the
            // default success and makes 51, hence the accuracy of 0.51.
            acc.record(ctx, i % 2 == 0);
        }
        EXPECT_FALSE(std::filesystem::exists(setup.file("training.jsonl")));
        auto ctx = acc_context("ภาษี-q", "t99", {{"accounting", 160}});
        acc.record(ctx);
        EXPECT_TRUE(std::filesystem::exists(setup.file("training.jsonl")));
    }
    const auto text = common::read_text(setup.file("training.jsonl"));
    ASSERT_TRUE(text);
    // These 24 characters fix the two-space indent and total_queries as the first key. The next
    // check requires Thai text to be written as it is, not as escapes.
    EXPECT_EQ(text->substr(0, 24), "{\n  \"total_queries\": 100");
    EXPECT_NE(text->find("\"ภาษี-q\""), std::string::npos);
    const auto doc = common::parse_json(*text);
    EXPECT_EQ(doc["domain_stats"].size(), 24u);
    EXPECT_EQ(doc["domain_stats"]["accounting"]["accuracy"], 0.51);
    EXPECT_FALSE(doc["pattern_freq"]["ภาษี-q"].contains("trace_ids"));

    TrainingAccumulator back(setup.config);
    EXPECT_EQ(back.total_queries(), 100);
    const auto* s = back.get_stats("accounting");
    EXPECT_EQ(s->total_queries, 100);
    EXPECT_EQ(s->success_count, 51);
    EXPECT_EQ(s->calibration_predicted[6], 100);
    EXPECT_EQ(back.patterns().at("ภาษี-q").hits, 100);
    EXPECT_TRUE(back.patterns().at("ภาษี-q").trace_ids.empty());
    // After a restart the first repeat counts its sources afresh.
    auto again = acc_context("ภาษี-q", "new", {{"accounting", 160}});
    // The loaded entry has its hits but no trace ids, so this one trace is the only known source
    // and replaces the saved count.
    back.record(again);
    EXPECT_EQ(back.patterns().at("ภาษี-q").sources, 1);
}

// The texts cover a cut-off document, a wrong kind, a counter above 65535, a calibration list of
// the wrong length, a negative count and a document that is not a map. Loading is all or nothing:
// a valid total of 5 beside a bad entry is discarded too.
TEST(TrainingAccumulatorTest, DamagedDocumentKeepsDefaultsAndIsKeptAside) {
    const std::vector<std::string> damaged = {
        "{\"total_queries\": 5, \"domain_stats\": {",
        R"({"total_queries": "five"})",
        R"({"total_queries": 5, "domain_stats": {"legal": {"total_queries": 70000}}})",
        R"({"total_queries": 5, "domain_stats": {"legal": {"calibration_actual": [1, 2]}}})",
        R"({"total_queries": 5, "pattern_freq": {"q": {"hits": -3}}})",
        R"([1, 2, 3])",
    };
    for (const auto& text : damaged) {
        AbacusSetup setup;
        common::write_atomic(setup.file("training.jsonl"), text);
        TrainingAccumulator acc(setup.config);
        EXPECT_EQ(acc.total_queries(), 0) << text;
        EXPECT_EQ(acc.get_stats("legal")->total_queries, 0) << text;
        EXPECT_TRUE(acc.patterns().empty()) << text;
        // Saving after a failed load must not destroy the damaged text: exactly one copy has to
        // remain under the corrupt- name, unchanged.
        acc.save();
        int aside = 0;
        for (const auto& e : std::filesystem::directory_iterator(setup.config->data_dir)) {
            if (e.path().filename().string().rfind("training.jsonl.corrupt-", 0) == 0) {
                ++aside;
                EXPECT_EQ(common::read_text(e.path()), text);
            }
        }
        EXPECT_EQ(aside, 1) << text;
    }
}

}  // namespace
}  // namespace pipeline::brain::abacus
