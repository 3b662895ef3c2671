/*
 * Checks the collector's counting rules through its public calls, under a clock that the tests set
 * by hand. Most cases record a few events with chosen times, latencies or flags, then compare the
 * getters and the snapshot with figures worked out beforehand. The buffer cases go just past a
 * capacity, where the oldest entries are dropped while the running totals go on counting. The
 * thread cases record and read at once and expect exact totals, then check that two threads get
 * the same shared instance.
 */
#include "pipeline/brain/v2/metrics/collector.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace pipeline::brain::v2::metrics {

using common::Json;

namespace {
// 2026-02-20 07:30:00 UTC
constexpr double MC_NOW = 1771572600.0;

// The defaults describe a self answer: successful and not escalated. `event_type` stays "chat"
// because `record` is given a finished event, and only `record_chat` works the type out.
MetricEvent mc_event(double ts, double latency = 10, bool success = true, bool escalated = false) {
    MetricEvent e;
    e.timestamp = ts;
    e.latency_ms = latency;
    e.intent_type = "question";
    e.method_used = "retrieve";
    e.success = success;
    e.escalated = escalated;
    return e;
}
}  // namespace

// The clock reads the fixture's `now`, so a test moves time by changing that field. The collector
// keeps a pointer to the fixture through the lambda and must not outlive it.
struct CollectorFixture : ::testing::Test {
    double now = MC_NOW;
    MetricCollector make(std::size_t max_events = 50000) {
        // Has to return the temporary directly: the collector holds a mutex and can be neither
        // copied nor moved, so a named local returned here would not compile.
        return MetricCollector(max_events, [this] { return now; });
    }
};

TEST_F(CollectorFixture, EmptyCollectorReportsZerosAndADayOfEmptyHours) {
    auto c = make();
    EXPECT_EQ(c.total_chats(), 0);
    EXPECT_EQ(c.self_sufficient_rate(), 0.0);
    EXPECT_EQ(c.escalation_rate(), 0.0);
    EXPECT_EQ(c.error_rate(), 0.0);
    EXPECT_EQ(c.avg_latency_ms(), 0.0);
    EXPECT_EQ(c.latency_percentile(0.5), 0.0);
    const Json trend = c.hourly_trend();
    ASSERT_EQ(trend.size(), 24u);
    // 07:30 falls in hour 07, which counts as the last of the 24, so the first is 08 of the day
    // before.
    EXPECT_EQ(trend.front()["hour"], "2026-02-19T08");
    EXPECT_EQ(trend.back()["hour"], "2026-02-20T07");
    for (const auto& h : trend) EXPECT_EQ(h["chats"], 0);
    const Json snap = c.snapshot();
    for (const char* key : {"total_chats", "total_self_answers", "total_escalations", "total_errors",
                            "total_learned", "events_count"})
        EXPECT_EQ(snap[key], 0) << key;
    for (const char* key : {"uptime_seconds", "self_sufficient_rate", "escalation_rate", "error_rate",
                            "avg_latency_ms", "latency_p50", "latency_p95", "latency_p99"})
        EXPECT_EQ(snap[key], 0.0) << key;
    EXPECT_TRUE(snap["intent_distribution"].empty());
    EXPECT_EQ(snap["timestamp"], MC_NOW);
}

TEST_F(CollectorFixture, BufferDropsTheOldestTenthButTotalsKeepCounting) {
    auto c = make();
    // Event 50001 passes the capacity and a tenth, 5000 events, goes at once: 45001 remain and the
    // oldest is number 5001.
    for (int i = 1; i <= 50001; ++i) c.record(mc_event(MC_NOW + i));
    EXPECT_EQ(c.events_count(), 45001u);
    EXPECT_EQ(c.total_chats(), 50001);
    EXPECT_EQ(c.recent_events(1).front().timestamp, MC_NOW + 50001);
    // Asking for more events than are held returns the whole buffer, so the front is the oldest
    // survivor.
    EXPECT_EQ(c.recent_events(100000).front().timestamp, MC_NOW + 5001);

    // A capacity under ten still bounds the buffer.
    auto tiny = make(3);
    // A tenth of 3 is zero in whole numbers, so dropping a plain tenth would let all ten events
    // stay.
    for (int i = 0; i < 10; ++i) tiny.record(mc_event(MC_NOW + i));
    EXPECT_LE(tiny.events_count(), 3u);
    EXPECT_EQ(tiny.recent_events(1).front().timestamp, MC_NOW + 9);
}

TEST_F(CollectorFixture, TheTenThousandAndFirstSampleDropsTheOldestThousand) {
    auto c = make();
    // Latency i for event i makes each sample show its own place in the order of recording.
    for (int i = 1; i <= 10001; ++i) c.record(mc_event(MC_NOW, i));
    // 9001 samples remain, 1001..10001: the median index is int(0.5 x 9000) = 4500.
    EXPECT_EQ(c.latency_percentile(0.0), 1001);
    EXPECT_EQ(c.latency_percentile(0.5), 5501);
    EXPECT_EQ(c.latency_percentile(1.0), 10001);
    // The average still covers every chat.
    EXPECT_DOUBLE_EQ(c.avg_latency_ms(), 5001);
}

TEST_F(CollectorFixture, HourBucketsKeepTheLatestWeek) {
    auto c = make();
    // Records 169 different hours, oldest first, one more than the 168 buckets kept.
    for (int h = 168; h >= 0; --h) c.record(mc_event(MC_NOW - h * 3600.0));
    const Json trend = c.hourly_trend(169);
    ASSERT_EQ(trend.size(), 169u);
    EXPECT_EQ(trend.front()["hour"], utc_hour_key(MC_NOW - 168 * 3600.0));
    // The dropped hour still has its place in the trend, with a count of 0, so the list length
    // depends on the request and not on the data.
    EXPECT_EQ(trend.front()["chats"], 0);  // the earliest hour went
    for (std::size_t i = 1; i < trend.size(); ++i) EXPECT_EQ(trend[i]["chats"], 1) << i;
    EXPECT_EQ(c.hourly_trend(0).size(), 0u);
}

TEST_F(CollectorFixture, SelfAnswersNeedSuccessWithoutEscalation) {
    struct Case {
        bool success, escalated;
        int self, escalations;
    };
    // The last row is a plain failure, which raises neither counter. Self answers and escalations
    // therefore need not add up to the total.
    const Case cases[] = {{true, false, 1, 0}, {true, true, 0, 1}, {false, true, 0, 1}, {false, false, 0, 0}};
    for (const Case& k : cases) {
        auto c = make();
        c.record(mc_event(MC_NOW, 10, k.success, k.escalated));
        const Json snap = c.snapshot();
        EXPECT_EQ(snap["total_self_answers"], k.self) << k.success << k.escalated;
        EXPECT_EQ(snap["total_escalations"], k.escalations) << k.success << k.escalated;
        // With one chat recorded, the rate is the count itself, 0 or 1.
        EXPECT_EQ(c.self_sufficient_rate(), k.self);
    }
}

TEST_F(CollectorFixture, RecordChatTypesTheEvent) {
    struct Case {
        std::optional<std::string> error;
        bool escalated, learned;
        int levels;
        const char* type;
    };
    // Each of the first three rows also satisfies the conditions of later types, so the table
    // fixes the order of precedence and not just the conditions. Two levels are the least that
    // make a "think"; one level is still a "chat".
    const Case cases[] = {
        {"boom", true, true, 5, "error"},        {std::nullopt, true, true, 5, "escalate"},
        {std::nullopt, false, true, 3, "learn"}, {std::nullopt, false, false, 2, "think"},
        {std::nullopt, false, false, 1, "chat"}, {std::nullopt, false, false, 0, "chat"},
    };
    auto c = make();
    for (const Case& k : cases) {
        const MetricEvent e = c.record_chat(12.5, "greeting", "direct", k.levels, 0.9, true, k.escalated, 4,
                                            "s1", k.error, "", k.learned);
        EXPECT_EQ(e.event_type, k.type);
        EXPECT_EQ(e.timestamp, MC_NOW);
    }
    // Every type counts as a chat; only the error text counts as an error.
    EXPECT_EQ(c.total_chats(), 6);
    EXPECT_DOUBLE_EQ(c.error_rate(), 1.0 / 6);
    // Three rows set `learned`, though only one of them is typed "learn": the total follows the
    // flag, not the type.
    EXPECT_EQ(c.snapshot()["total_learned"], 3);

    const Json d = c.recent_events(1).front().to_dict();
    EXPECT_EQ(d.size(), 14u);
    EXPECT_EQ(d["event_type"], "chat");
    EXPECT_TRUE(d["error"].is_null());
    EXPECT_EQ(d["session_id"], "s1");
    // Six events were recorded, so the front of the last six is the first row, the one with the
    // error text.
    EXPECT_EQ(c.recent_events(6).front().to_dict()["error"], "boom");
}

TEST_F(CollectorFixture, PercentilePicksASampleWithoutInterpolation) {
    auto c = make();
    // The values are 1 to 10 in mixed order, so the results also depend on sorting.
    for (int v : {7, 3, 10, 1, 5, 2, 9, 4, 8, 6}) c.record(mc_event(MC_NOW, v));
    // The index is int(0.95 x 9) = 8, which holds 9. For 0.5 it is int(4.5) = 4, which holds 5,
    // where interpolation would give 5.5.
    EXPECT_EQ(c.latency_percentile(0.95), 9);
    EXPECT_EQ(c.latency_percentile(0.5), 5);
    // A `p` outside 0 to 1 is clamped to the first or last sample.
    EXPECT_EQ(c.latency_percentile(-1), 1);
    EXPECT_EQ(c.latency_percentile(2), 10);
    const Json snap = c.snapshot();
    EXPECT_EQ(snap["latency_p50"], 5.0);
    EXPECT_EQ(snap["latency_p95"], 9.0);
    // Equal to P95 because int(0.99 x 9) is also 8.
    EXPECT_EQ(snap["latency_p99"], 9.0);
    EXPECT_DOUBLE_EQ(snap["avg_latency_ms"].get<double>(), 5.5);
}

TEST_F(CollectorFixture, DistributionsByCountWithTiesInFirstSeenOrder) {
    auto c = make();
    auto rec = [&](const char* intent, const char* method, bool ok) {
        MetricEvent e = mc_event(MC_NOW, 1, ok);
        e.intent_type = intent;
        e.method_used = method;
        c.record(e);
    };
    rec("math", "calc", true);
    rec("greeting", "direct", true);
    rec("define", "retrieve", false);
    rec("define", "retrieve", true);
    // An empty method name is counted under the empty key, not skipped.
    rec("greeting", "", true);
    rec("define", "retrieve", true);
    const Json intents = c.intent_distribution();
    std::vector<std::string> order;
    for (const auto& [k, v] : intents.items()) order.push_back(k);
    EXPECT_EQ(order, (std::vector<std::string>{"define", "greeting", "math"}));
    EXPECT_EQ(intents["define"]["count"], 3);
    EXPECT_EQ(intents["define"]["success_count"], 2);
    EXPECT_DOUBLE_EQ(intents["define"]["success_rate"].get<double>(), 2.0 / 3);
    // `pct` is a fraction of all chats, 3 of 6, not a number out of 100.
    EXPECT_DOUBLE_EQ(intents["define"]["pct"].get<double>(), 0.5);
    const Json methods = c.method_distribution();
    order.clear();
    for (const auto& [k, v] : methods.items()) order.push_back(k);
    // Three names tie at one use and keep their first-seen order. This relies on the Json object
    // keeping insertion order: sorted keys would put the empty name first.
    EXPECT_EQ(order, (std::vector<std::string>{"retrieve", "calc", "direct", ""}));
    EXPECT_EQ(c.snapshot()["method_distribution"], methods);
}

TEST_F(CollectorFixture, EventsSinceWalksBackUntilAnOlderEvent) {
    auto c = make();
    // The stamps are deliberately out of order, with 200 recorded after 300.
    for (double ts : {100.0, 300.0, 200.0, 400.0, 500.0}) c.record(mc_event(ts));
    auto stamps = [](const std::vector<MetricEvent>& v) {
        std::vector<double> out;
        for (const auto& e : v) out.push_back(e.timestamp);
        return out;
    };
    // The walk back passes 500 and 400 and stops at 200, so 300 is left out although it is later
    // than 250.
    EXPECT_EQ(stamps(c.events_since(250)), (std::vector<double>{400, 500}));
    EXPECT_EQ(stamps(c.events_since(0)), (std::vector<double>{100, 300, 200, 400, 500}));
    // The comparison is strict: an event stamped exactly at the limit is not returned.
    EXPECT_TRUE(c.events_since(500).empty());
    EXPECT_EQ(stamps(c.recent_events(2)), (std::vector<double>{400, 500}));
    EXPECT_TRUE(c.recent_events(0).empty());
}

TEST_F(CollectorFixture, ResetEmptiesEverythingAndRestartsUptime) {
    auto c = make();
    // Sets an error text and `learned` together with success, so several totals are above zero
    // before the reset.
    c.record_chat(5, "math", "calc", 1, 1, true, false, 3, "s", "err", "math", true);
    now += 90;
    EXPECT_EQ(c.snapshot()["uptime_seconds"], 90.0);
    c.reset();
    now += 10;
    const Json snap = c.snapshot();
    // Uptime counts from the reset: 10 s, not the 100 s since construction.
    EXPECT_EQ(snap["uptime_seconds"], 10.0);
    EXPECT_EQ(snap["total_chats"], 0);
    EXPECT_EQ(snap["total_errors"], 0);
    EXPECT_EQ(snap["events_count"], 0);
    EXPECT_TRUE(snap["intent_distribution"].empty());
    EXPECT_TRUE(snap["method_distribution"].empty());
    for (const auto& h : c.hourly_trend()) EXPECT_EQ(h["chats"], 0);
}

// The 80000 chats go past both the event capacity and the sample limit, so old entries are being
// dropped while other threads record. The fixed clock puts every chat in one hour.
TEST(CollectorThreads, EightThreadsRecordExactTotals) {
    MetricCollector c(50000, [] { return MC_NOW; });
    constexpr int THREADS = 8, EACH = 10000;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&c, t] {
            // `t` is captured by value because the loop goes on changing it while the thread runs.
            for (int i = 0; i < EACH; ++i) {
                c.record_chat(1.0, "intent" + std::to_string(t), "m", 1, 0.5, true, i % 2 == 0, 1, "s");
                // Mixes reads into the writes, so snapshots compete with recording for the lock.
                if (i % 1000 == 0) (void)c.snapshot();
            }
        });
    for (auto& th : threads) th.join();
    const Json snap = c.snapshot();
    EXPECT_EQ(snap["total_chats"], THREADS * EACH);
    EXPECT_EQ(snap["total_escalations"], THREADS * EACH / 2);
    EXPECT_EQ(snap["total_self_answers"], THREADS * EACH / 2);
    EXPECT_DOUBLE_EQ(snap["avg_latency_ms"].get<double>(), 1.0);
    EXPECT_EQ(snap["method_distribution"]["m"], THREADS * EACH);
    for (int t = 0; t < THREADS; ++t)
        EXPECT_EQ(snap["intent_distribution"]["intent" + std::to_string(t)]["count"], EACH);
    EXPECT_EQ(c.hourly_trend(1)[0]["chats"], THREADS * EACH);
}

TEST(CollectorThreads, GetCollectorGivesOneInstanceToEveryThread) {
    std::atomic<MetricCollector*> a{nullptr}, b{nullptr};
    std::thread t1([&] { a = &get_collector(); });
    std::thread t2([&] { b = &get_collector(); });
    t1.join();
    t2.join();
    // Both threads are joined first, so each pointer has been stored by the time it is compared.
    EXPECT_EQ(a.load(), b.load());
    EXPECT_EQ(a.load(), &get_collector());
}

}  // namespace pipeline::brain::v2::metrics
