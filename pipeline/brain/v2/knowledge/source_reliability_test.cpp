/*
 * These tests check the source weights, the ranking and summary built on them, the saved JSON
 * file, and how a damaged file is handled. Each test drives its trackers through a clock it can
 * move, so recency can be computed exactly. The expected weights are 0.5 x accuracy + 0.2 x
 * recency + 0.3 x consistency, with 0.7 standing in for accuracy and consistency while a source
 * has no uses.
 */
#include "pipeline/brain/v2/knowledge/source_reliability.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/fs.h"
#include "common/settings.h"
#include "common/test_support.h"

namespace pipeline::brain::v2::knowledge {
namespace {

namespace fs = std::filesystem;

// The clock lambda holds this object's address, so moving time means assigning `now`. A copied
// Tracker would still read the original's `now`.
struct Tracker {
    double now = 1'000'000.0;
    SourceReliability r{[this] { return now; }};
};

TEST(SourceReliabilityTest, WeightsFromAccuracyRecencyAndConsistency) {
    {
        Tracker t;
        t.r.record_conflict("a", "b");  // never used: 0.35 + 0.2 x 5/7 + 0.21
        EXPECT_NEAR(t.r.get_weight("a"), 0.35 + 0.2 * 5.0 / 7.0 + 0.21, 1e-12);
        EXPECT_NEAR(t.r.get_weight("b"), 0.702857, 1e-6);
        // A conflict is not a use, so last_used stays 0. Read as a real time, 0 would be over 11
        // days ago and sit at the recency floor, but the weight above uses 5/7.
        EXPECT_DOUBLE_EQ(t.r.find("a")->last_used, 0.0);
    }
    {
        Tracker t;
        t.r.record_outcome("right", true);
        t.r.record_outcome("wrong", false);
        EXPECT_NEAR(t.r.get_weight("right"), 1.0, 1e-12);
        // Just used and without conflicts, so recency and consistency are both 1: 0.5 x 0 + 0.2 +
        // 0.3.
        EXPECT_NEAR(t.r.get_weight("wrong"), 0.5, 1e-12);
        EXPECT_NEAR(t.r.find("right")->reliability, 1.0, 1e-12);
        // A use without an outcome counts against accuracy: 1 of 2 right.
        t.r.record_use("right");
        EXPECT_NEAR(t.r.get_weight("right"), 0.25 + 0.2 + 0.3, 1e-12);
        // 6.3 days on, recency sits at its floor of 0.1.
        t.now += 6.3 * 86400.0;
        // Recency falls in a line over 7 days: 1 - 6.3/7 = 0.1, and 0.2 x 0.1 = 0.02.
        EXPECT_NEAR(t.r.get_weight("right"), 0.25 + 0.02 + 0.3, 1e-9);
        t.now += 30 * 86400.0;
        // After 36.3 days the line would be below zero; the floor keeps the weight unchanged.
        EXPECT_NEAR(t.r.get_weight("right"), 0.25 + 0.02 + 0.3, 1e-9);
    }
    {
        Tracker t;
        t.r.record_outcome("s", true);
        t.r.record_outcome("s", true);
        for (int i = 0; i < 3; ++i) t.r.record_conflict("s", "other");
        // consistency max(0, 1 - 3/2) = 0, never negative
        EXPECT_NEAR(t.r.get_weight("s"), 0.5 + 0.2 + 0.0, 1e-12);
    }
    {
        Tracker t;
        EXPECT_DOUBLE_EQ(t.r.get_weight("unknown"), 0.7);
        // Asking for the weight of an unknown source must not create a record for it.
        EXPECT_EQ(t.r.source_count(), 0u);
        EXPECT_EQ(t.r.stats_summary(), (common::Json{{"total_sources", 0}, {"avg_reliability", 0.7}}));
    }
}

TEST(SourceReliabilityTest, RankingAndSummary) {
    Tracker t;
    t.r.record_outcome("good", true);
    t.r.record_outcome("bad", false);
    t.r.record_conflict("mid", "bad");
    // The weights are good 1.0, mid about 0.703 (never used), and bad 0.2, since one conflict over
    // one use takes its consistency to 0.
    const auto most = t.r.most_reliable(2);
    ASSERT_EQ(most.size(), 2u);
    EXPECT_EQ(most[0].source_id, "good");
    EXPECT_EQ(most[1].source_id, "mid");
    EXPECT_EQ(t.r.least_reliable(1)[0].source_id, "bad");
    const auto s = t.r.stats_summary();
    EXPECT_EQ(s["total_sources"], 3);
    EXPECT_EQ(s["total_uses"], 2);
    // One record_conflict call counts on both of its sources.
    EXPECT_EQ(s["total_conflicts"], 2);
    EXPECT_NEAR(s["max_reliability"].get<double>(), 1.0, 1e-12);
}

TEST(SourceReliabilityTest, SaveAndLoadRoundTripKeepsThaiIdsUnescaped) {
    common::testing::TempRoot root;
    const fs::path path = common::brain_data_dir() / SOURCE_RELIABILITY_FILE;
    Tracker t;
    t.r.record_outcome("ครู_สมศรี", true);
    t.r.record_use("kb_12");
    t.r.record_conflict("kb_12", "ครู_สมศรี");
    t.r.save(path);
    const std::string text = *common::read_text(path);
    EXPECT_NE(text.find("\"ครู_สมศรี\": {"), std::string::npos) << text;
    EXPECT_NE(text.find("\n  \"kb_12\": {\n    \"source_id\": \"kb_12\","), std::string::npos) << text;

    Tracker back;
    EXPECT_EQ(back.r.load(path), 2u);
    for (const std::string id : {"ครู_สมศรี", "kb_12"}) {
        EXPECT_EQ(back.r.find(id)->to_dict(), t.r.find(id)->to_dict());
    }
    EXPECT_EQ(back.r.load(root.path() / "missing.json"), 0u);
}

TEST(SourceReliabilityTest, DamagedFileLoadsNothingMoreAndIsMovedAsideBeforeSave) {
    common::testing::TempRoot root;
    const fs::path dir = root.path() / "rel";
    fs::create_directories(dir);
    const auto good = [](const char* id) {
        return std::string("{\"source_id\": \"") + id +
               "\", \"total_uses\": 1, \"correct_uses\": 1, \"conflict_count\": 0, \"last_used\": 5.0, "
               "\"reliability\": 0.9}";
    };
    // Loading stops at the first bad record and keeps those before it: in "extra key", a is held,
    // b is refused and c is not reached.
    struct Case {
        const char* name;
        std::string text;
        std::size_t kept;  // records held after the refused load
    } cases[] = {
        {"extra key", "{\"a\": " + good("a") + ", \"b\": {\"source_id\": \"b\", \"total_uses\": 1, "
                      "\"correct_uses\": 1, \"conflict_count\": 0, \"last_used\": 5.0, \"reliability\": 0.9, "
                      "\"extra\": 1}, \"c\": " + good("c") + "}", 1},
        {"missing key", "{\"a\": {\"source_id\": \"a\"}}", 0},
        {"wrong type", "{\"a\": " + good("a") + ", \"b\": {\"source_id\": \"b\", \"total_uses\": \"1\", "
                       "\"correct_uses\": 1, \"conflict_count\": 0, \"last_used\": 5.0, \"reliability\": 0.9}}", 1},
        {"not an object", "[1, 2]", 0},
        {"not json", "{\"a\": ", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / (std::string(c.name) + ".json");
        common::write_atomic(path, c.text);
        Tracker t;
        // The return value is 0 for a refused file even when source_count shows a record was kept.
        EXPECT_EQ(t.r.load(path), 0u);
        EXPECT_EQ(t.r.source_count(), c.kept);
        if (c.kept) {
            EXPECT_TRUE(t.r.find("a"));
        }
        t.r.record_use("new");
        t.r.save(path);
        // The refused text survives beside the new file.
        bool found = false;
        // rfind with position 0 is a starts-with test. The cases share one folder, so the prefix
        // carries the case's own file name.
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename().string().rfind(path.filename().string() + ".corrupt-", 0) == 0)
                found = found || *common::read_text(e.path()) == c.text;
        EXPECT_TRUE(found);
        Tracker again;
        // The new file holds the kept records plus "new", and loads without refusal.
        EXPECT_EQ(again.r.load(path), c.kept + 1);
    }
}

}  // namespace
}  // namespace pipeline::brain::v2::knowledge
