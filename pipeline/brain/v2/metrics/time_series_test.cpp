/*
 * Checks the metric store through its public calls and, where those cannot show or cause a state,
 * through raw SQL on the same database file. Stores made from the fixture read their time from its
 * `now` field, so a test places rows in or out of a window by giving timestamps or by moving `now`
 * between calls. Expected values are exact because they derive from one fixed noon.
 */
#include "pipeline/brain/v2/metrics/time_series.h"

#include <sys/stat.h>

#include <thread>

#include <SQLiteCpp/SQLiteCpp.h>
#include <gtest/gtest.h>

#include "common/test_support.h"

namespace pipeline::brain::v2::metrics {

// 2026-02-20 12:00:00 UTC
constexpr double TS_NOON = 1771588800.0;

// `root` must stay declared before `path`, whose initializer reads it. The clock captures `this`,
// so a store sees later changes to `now` but must not outlive the fixture.
struct TimeSeriesFixture : ::testing::Test {
    common::testing::TempRoot root;
    double now = TS_NOON;
    std::filesystem::path path = root.path() / "db" / "nested" / "m.db";
    TimeSeriesStore make() {
        return TimeSeriesStore(path, [this] { return now; });
    }
};

// `type` is spliced into the SQL text, so pass only fixed words such as "table". The filter drops
// SQLite's own objects, and the sort lets callers compare against a literal list.
std::vector<std::string> ts_schema_names(const std::filesystem::path& path, const char* type) {
    SQLite::Database db(path.string());
    SQLite::Statement q(db, std::string("SELECT name FROM sqlite_master WHERE type = '") + type +
                                "' AND name NOT LIKE 'sqlite_%' ORDER BY name");
    std::vector<std::string> out;
    while (q.executeStep()) out.push_back(q.getColumn(0).getString());
    return out;
}

TEST_F(TimeSeriesFixture, FreshPathMakesSchemaOnceAndPrivateFile) {
    auto store = make();
    store.save_snapshot({{"total_chats", 3}});
    // Opening a second store must leave the first one's row in place, which the size check below
    // confirms.
    TimeSeriesStore again(path, [this] { return now; });
    EXPECT_EQ(ts_schema_names(path, "table"),
              (std::vector<std::string>{"benchmark_results", "daily_summary", "metric_snapshots"}));
    EXPECT_EQ(ts_schema_names(path, "index"),
              (std::vector<std::string>{"idx_benchmarks_ts", "idx_daily_date", "idx_snapshots_ts"}));
    EXPECT_EQ(again.get_snapshots().size(), 1u);
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask strips the file type bits from the mode, leaving only the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(TimeSeriesFixture, DefaultPathIsUnderHome) {
    TimeSeriesStore store;
    // The default path is resolved against the home folder that lies inside the temporary root
    // here, so the test does not touch a real home.
    EXPECT_EQ(store.db_path(), root.path() / "home" / "ai_brain" / "rerudi2_metrics.db");
    EXPECT_TRUE(std::filesystem::exists(store.db_path()));
}

TEST_F(TimeSeriesFixture, SnapshotWithoutTimestampIsStoredNowAndKeepsThai) {
    auto store = make();
    store.save_snapshot({{"note", "สวัสดี"}});
    // Saved second but 100 seconds older, so it must come back first: the order follows the
    // timestamp, not the insertion.
    store.save_snapshot({{"timestamp", TS_NOON - 100}, {"n", 1}});
    auto rows = store.get_snapshots();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["n"], 1);
    EXPECT_DOUBLE_EQ(rows[0]["_stored_timestamp"].get<double>(), TS_NOON - 100);
    EXPECT_DOUBLE_EQ(rows[1]["_stored_timestamp"].get<double>(), TS_NOON);
    EXPECT_EQ(rows[1]["note"], "สวัสดี");
    SQLite::Database db(path.string());
    // Reads the stored text itself, since a parsed value would look the same if the Thai letters
    // had been written as escapes.
    EXPECT_NE(db.execAndGet("SELECT data_json FROM metric_snapshots WHERE id = 1").getString().find("สวัสดี"),
              std::string::npos);
}

TEST_F(TimeSeriesFixture, SnapshotWindowKeepsNewestRowsOldestFirst) {
    auto store = make();
    // One second outside the one-hour window, yet inside the two-hour window used at the end.
    store.save_snapshot({{"timestamp", TS_NOON - 3601}, {"old", true}});
    {
        // Filled in one transaction: 300 separate saves would each pay for a commit.
        SQLite::Database db(path.string(), SQLite::OPEN_READWRITE);
        SQLite::Transaction tx(db);
        for (int i = 0; i < 300; ++i) {
            SQLite::Statement q(db, "INSERT INTO metric_snapshots (timestamp, data_json) VALUES (?, ?)");
            q.bind(1, TS_NOON - 3000 + i);
            q.bind(2, "{\"i\": " + std::to_string(i) + "}");
            q.exec();
        }
        tx.commit();
    }
    // All 300 rows fall within the hour, so the default limit of 288 decides: the 12 oldest, 0 to
    // 11, drop out and the first one returned is 12.
    auto rows = store.get_snapshots(1);
    ASSERT_EQ(rows.size(), 288u);
    EXPECT_EQ(rows.front()["i"], 12);
    EXPECT_EQ(rows.back()["i"], 299);
    for (const auto& r : rows) EXPECT_FALSE(r.contains("old"));
    // The wider window adds the old row to the 300, and the limit of 1000 cuts nothing.
    EXPECT_EQ(store.get_snapshots(2, 1000).size(), 301u);
}

TEST_F(TimeSeriesFixture, DailySummaryReplacesAndDefaultsMissingAndWrongTypes) {
    auto store = make();
    store.save_daily_summary({{"date_str", "2026-02-19"}, {"total_chats", 10}, {"brain_score", 50.0}});
    // The second save for a date replaces the whole row: `brain_score` was 50 and is missing here,
    // so it reads back as 0 rather than keeping its value. The text in `error_rate` also becomes
    // 0, and the key holding SQL must have no effect on the table.
    store.save_daily_summary({{"date_str", "2026-02-19"},
                              {"total_chats", 7},
                              {"self_sufficient_rate", 0.5},
                              {"error_rate", "high"},
                              {"date_str); DROP TABLE daily_summary; --", 1}});
    // Without `date_str` the day comes from the clock, here 2026-02-20.
    store.save_daily_summary({{"total_chats", 2}});
    auto rows = store.get_daily_summaries();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["date_str"], "2026-02-19");
    EXPECT_EQ(rows[0]["total_chats"], 7);
    EXPECT_DOUBLE_EQ(rows[0]["brain_score"].get<double>(), 0.0);
    EXPECT_DOUBLE_EQ(rows[0]["error_rate"].get<double>(), 0.0);
    EXPECT_EQ(rows[0]["facts_learned"], 0);
    EXPECT_EQ(rows[1]["date_str"], "2026-02-20");
    auto trend = store.get_self_sufficiency_trend();
    ASSERT_EQ(trend.size(), 2u);
    EXPECT_DOUBLE_EQ(trend[0]["rate"].get<double>(), 0.5);
}

TEST_F(TimeSeriesFixture, BenchmarksAndTrendWindow) {
    auto store = make();
    // `save_benchmark` takes no timestamp, so the clock is moved instead. At 31 days old this run
    // misses the default 30-day window but falls inside the 40-day one.
    now = TS_NOON - 31 * 86400.0;
    store.save_benchmark(10, {{"math", 1.0}}, common::Json::object());
    now = TS_NOON;
    store.save_benchmark(72.5, {{"math", 85.0}}, {{"note", "ทดสอบ"}});
    auto rows = store.get_benchmarks();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["date"], "2026-02-20");
    EXPECT_DOUBLE_EQ(rows[0]["categories"]["math"].get<double>(), 85.0);
    EXPECT_EQ(rows[0]["details"]["note"], "ทดสอบ");
    EXPECT_EQ(store.get_brain_score_trend(),
              common::Json::parse(R"([{"date": "2026-02-20", "score": 72.5}])"));
    EXPECT_EQ(store.get_benchmarks(40).size(), 2u);
}

TEST_F(TimeSeriesFixture, DamagedRowRaisesWithItsId) {
    auto store = make();
    store.save_benchmark(1, common::Json::object(), common::Json::object());
    {
        // Breaks the JSON behind the store's back, as its own calls write only serialized values.
        SQLite::Database db(path.string(), SQLite::OPEN_READWRITE);
        db.exec("UPDATE benchmark_results SET details_json = '{broken' WHERE id = 1");
    }
    try {
        store.get_benchmarks();
        // FAIL returns from the test instead of throwing, so the handler below cannot swallow it.
        FAIL() << "expected an error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("row 1"), std::string::npos) << e.what();
    }
}

TEST_F(TimeSeriesFixture, CleanupZeroRemovesEverythingBeforeNowAndToday) {
    auto store = make();
    store.save_snapshot({{"timestamp", TS_NOON - 1}});
    store.save_snapshot({{"timestamp", TS_NOON + 5}});
    store.save_benchmark(1, common::Json::object(), common::Json::object());
    // Moving the clock on makes the snapshot at +5 and the benchmark at noon older than a cutoff
    // of zero days.
    now = TS_NOON + 10;
    store.save_daily_summary({{"date_str", "2026-02-19"}});
    store.save_daily_summary({{"date_str", "2026-02-20"}});
    // Two snapshots, one benchmark and the row for 2026-02-19 make four. Daily rows go by date, so
    // the current day's row stays.
    EXPECT_EQ(store.cleanup(0), 4);
    auto s = store.stats();
    EXPECT_EQ(s["tables"]["metric_snapshots"], 0);
    EXPECT_EQ(s["tables"]["benchmark_results"], 0);
    EXPECT_EQ(s["tables"]["daily_summary"], 1);
    EXPECT_EQ(s["daily_range"]["first"], "2026-02-20");
}

TEST_F(TimeSeriesFixture, StatsOfEmptyAndFilledFile) {
    auto store = make();
    auto empty = store.stats();
    EXPECT_EQ(empty["tables"], common::Json::parse(R"({"metric_snapshots":0,"benchmark_results":0,"daily_summary":0})"));
    // With no rows the counts are 0, but the ranges have no first or last and must be null.
    EXPECT_TRUE(empty["snapshot_range"]["first"].is_null());
    EXPECT_TRUE(empty["snapshot_range"]["last"].is_null());
    EXPECT_TRUE(empty["daily_range"]["first"].is_null());
    EXPECT_EQ(empty["db_path"], path.string());
    store.save_snapshot({{"timestamp", TS_NOON}});
    store.save_snapshot({{"timestamp", TS_NOON + 65.5}});
    auto filled = store.stats();
    EXPECT_EQ(filled["snapshot_range"]["first"], "2026-02-20T12:00:00");
    // A fraction is printed with six digits only when there is one: 65.5 seconds past noon gives
    // 12:01:05.500000, while noon itself has none.
    EXPECT_EQ(filled["snapshot_range"]["last"], "2026-02-20T12:01:05.500000");
    EXPECT_GT(filled["file_size_bytes"].get<int64_t>(), 0);
}

TEST_F(TimeSeriesFixture, TwoThreadsWriteAtOnce) {
    auto store = make();
    // Each thread opens its own store on the shared file. The bases 0 and 100 keep the 40
    // timestamps of each thread apart, and a total of 80 shows that no write was lost to locking.
    auto writer = [&](int base) {
        TimeSeriesStore own(path, [this] { return now; });
        for (int i = 0; i < 40; ++i) own.save_snapshot({{"timestamp", TS_NOON - base - i}});
    };
    std::thread a(writer, 0), b(writer, 100);
    a.join();
    b.join();
    EXPECT_EQ(store.stats()["tables"]["metric_snapshots"], 80);
}

}  // namespace pipeline::brain::v2::metrics
