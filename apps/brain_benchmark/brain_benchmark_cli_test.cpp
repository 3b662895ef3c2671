// The benchmark command line, run as the real program over one category in a throwaway data root with a
// small knowledge memory; every outside service points at a closed loopback port.

#include <gtest/gtest.h>

#include "common/fs.h"
#include "common/json.h"
#include "common/process.h"
#include "common/test_support.h"
#include "pipeline/brain/v2/metrics/time_series.h"
#include "common/launch_test_support.h"

namespace {

namespace fs = std::filesystem;
using common::Json;

class BrainBenchmarkCliTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(root_.path() / "data");
        common::write_atomic(root_.path() / "data" / "rerudi2_knowledge_memory.json",
                             Json{{"k1", {{"question", "น้ำสำคัญอย่างไร"}, {"answer", "น้ำเป็นสิ่งจำเป็นต่อชีวิตทุกชนิด"}}},
                                  {"k2", {{"question", "ประเทศไทยมีกี่จังหวัด"}, {"answer", "ประเทศไทยมี 77 จังหวัด"}}}}
                                 .dump());
        for (const char* name : {"CHROMADB_URL", "VELK_DUCKDUCKGO_URL", "VELK_WIKIPEDIA_URL"})
            root_.set(name, "http://127.0.0.1:9");
    }
    common::ProcessResult run(std::vector<std::string> args) {
        args.insert(args.begin(), BRAIN_BENCHMARK_BINARY);
        common::ProcessOptions o;
        o.timeout_s = 300;
        return common::testing::run_from_test(args, o);
    }
    fs::path default_db() const { return root_.path() / "home" / "ai_brain" / "rerudi2_metrics.db"; }
    common::testing::TempRoot root_;
};

TEST_F(BrainBenchmarkCliTest, OneCategoryIsReportedScoredAndStored) {
    const fs::path db = root_.path() / "metrics" / "m.db";
    const auto r = run({"--category", "summary", "--db", db.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with(std::string(60, '=') + "\n  Cognara v2 -- Benchmark Results\n")) << r.out;
    EXPECT_NE(r.out.find("  Total Questions:  15\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  สรุปความ"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nBrainScore: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  intelligence   ["), std::string::npos) << r.out;

    const pipeline::brain::v2::metrics::TimeSeriesStore store(db);
    const Json rows = store.get_benchmarks(1);
    ASSERT_EQ(rows.size(), 1u);
    const Json& row = rows[0];
    ASSERT_EQ(row["categories"].size(), 1u);
    // Category scores are stored out of 100, the report's accuracy a fraction (its map form keeps four
    // decimals).
    EXPECT_NEAR(row["categories"]["summary"].get<double>(),
                row["details"]["categories"]["summary"]["accuracy"].get<double>() * 100, 0.005 + 1e-9);
    EXPECT_EQ(row["details"]["total"], 15);
    // The report's map form rounds its score to two decimals; the stored one keeps every digit.
    EXPECT_NEAR(row["brain_score"].get<double>(), row["details"]["brain_score_equivalent"].get<double>(),
                0.005 + 1e-9);
    EXPECT_FALSE(fs::exists(default_db()));
}

TEST_F(BrainBenchmarkCliTest, JsonPrintsTheReportMapAndTheDefaultDatabaseKeepsIt) {
    const auto r = run({"--category", "thai", "--json"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Json report = common::parse_json(r.out);
    EXPECT_EQ(report["total"], 15);
    EXPECT_EQ(report["results"].size(), 15u);
    ASSERT_EQ(report["categories"].size(), 1u);
    EXPECT_TRUE(report["categories"].contains("thai"));
    EXPECT_EQ(report["results"][0]["id"], "thai_01");
    // The score's map form comes last, after the report's own keys.
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(std::prev(report.end()).key(), "brain_score");
    EXPECT_TRUE(report["brain_score"].is_object());
    EXPECT_EQ(pipeline::brain::v2::metrics::TimeSeriesStore(default_db()).get_benchmarks(1).size(), 1u);
    // What the run taught the hub is saved before the program ends.
    EXPECT_TRUE(fs::exists(root_.path() / "home" / "ai_brain" / "rerudi2_state" / "meta.json"));
}

TEST_F(BrainBenchmarkCliTest, HelpWarnsThatTheRunTeachesTheBrain) {
    const auto r = run({"--help"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("teaches the brain"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("VELK_ROOT"), std::string::npos) << r.out;
}

TEST_F(BrainBenchmarkCliTest, AnUnknownCategoryIsRefusedBeforeAnythingRuns) {
    const auto r = run({"--category", "greeting"});
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find("greeting"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(default_db()));
}

}  // namespace
