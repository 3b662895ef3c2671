/*
 * Checks logging, recurrence, prevention rules, similarity scores, statistics and damaged logs
 * through the public functions, working on a real file. Each test has its own temporary root, and
 * the exact counts expected here rely on a log that starts empty. Scores are compared with values
 * worked out by hand or with text_similarity.
 */
#include "pipeline/orchestrator/postmortem.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/test_support.h"
#include "pipeline/orchestrator/sequence_matcher.h"
#include "pipeline/orchestrator/toolkit_files.h"

namespace pipeline::orchestrator {
namespace {

using common::Json;

class PostmortemTest : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture object for each test, so this root is made before the test
    // body and dropped after it.
    common::testing::TempRoot root_;
};

TEST_F(PostmortemTest, AnIncidentIsWrittenWholeAndAnUnknownSeverityBecomesMedium) {
    const Json i = log_incident("Disk full", {.description = "logs grew", .severity = "urgent", .tags = {"disk"}});
    EXPECT_EQ(i["severity"], "medium");
    // A UUID in text form has 32 hex digits and 4 hyphens.
    EXPECT_EQ(i["id"].get<std::string>().size(), 36u);
    const std::string ts = i["timestamp"];
    // 19 characters down to the seconds, a dot, six digits of microseconds and the Z make 27.
    EXPECT_EQ(ts.size(), 27u);
    EXPECT_EQ(ts.back(), 'Z');
    EXPECT_EQ(ts[19], '.');
    std::vector<std::string> keys;
    for (auto it = i.begin(); it != i.end(); ++it) keys.push_back(it.key());
    // The order is part of the check: an object that sorted its keys would start with
    // "description".
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "timestamp", "title", "description", "severity", "root_cause",
                                              "fix_applied", "prevention_rule", "tags", "related_files",
                                              "related_services", "resolution_time_minutes", "is_recurring",
                                              "similar_incident_ids"}));
    ASSERT_EQ(load_incidents().size(), 1u);
    // Reading the record back shows that the answer is exactly what was written.
    EXPECT_EQ(load_incidents()[0], i);
}

TEST_F(PostmortemTest, ANearRepeatIsRecurringWithTheEarlierId) {
    const Json first = log_incident("Deploy failed: disk full on server", {.description = "no space left"});
    log_incident("Unrelated login bug", {.description = "token expired"});
    // Differs from the first incident by a single "!". With no tags or files given, the text score
    // alone decides and lies well above 0.5.
    const Json again = log_incident("Deploy failed: disk full on server!", {.description = "no space left"});
    EXPECT_TRUE(again["is_recurring"].get<bool>());
    // Comparing the whole array also proves that the login incident in between was not listed.
    EXPECT_EQ(again["similar_incident_ids"], Json::array({first["id"]}));
    EXPECT_FALSE(first["is_recurring"].get<bool>());
}

TEST_F(PostmortemTest, PreventionChecksOnlyRuledIncidentsMostRelevantFirst) {
    log_incident("Migration dropped a column", {.prevention_rule = "Back up the database before migrations"});
    log_incident("No rule here", {.description = "just noise"});
    log_incident("Deploy without tests", {.prevention_rule = "Run the test suite before every deploy"});
    // Threshold 0 lets any score through, so two results out of three incidents can only mean that
    // the one without a rule was skipped.
    const auto all = check_prevention("run tests before deploy", 0.0);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0]["title"], "Deploy without tests");
    EXPECT_GE(all[0]["relevance"].get<double>(), all[1]["relevance"].get<double>());
    // The two spaces after the title stand around the empty description, just as check_prevention
    // joins the parts.
    const double expected = text_similarity("run tests before deploy",
                                            "Deploy without tests  Run the test suite before every deploy");
    // The stored relevance has three decimals, so the expected value is rounded the same way
    // before comparing.
    EXPECT_DOUBLE_EQ(all[0]["relevance"].get<double>(), std::round(expected * 1000) / 1000);
    EXPECT_EQ(check_prevention("run tests before deploy", 0.99).size(), 0u);
    const auto rules = get_prevention_rules();
    ASSERT_EQ(rules.size(), 2u);
    // Rules come in file order, so the deploy rule is second here although it ranked first above.
    EXPECT_EQ(rules[1]["prevention_rule"], "Run the test suite before every deploy");
}

TEST_F(PostmortemTest, SimilarIncidentsAverageTheScoresThatApply) {
    log_incident("Cache stampede", {.tags = {"cache", "redis"}, .related_files = {"cache.py"}});
    // Shares no tag with the query and has no files to score, so its mean is 0.0 and it falls
    // below 0.3.
    log_incident("Other", {.tags = {"ui"}});
    // Tags 1/2 and files 1/1 apply, no text: (0.5 + 1.0) / 2.
    const auto hits = find_similar("", {"cache"}, {"cache.py"}, 0.3);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0]["_similarity"], 0.75);
    EXPECT_EQ(find_similar("", {}, {}, 0.0).size(), 2u);  // nothing applies: 0.0, still at threshold 0
    EXPECT_EQ(find_similar("", {}, {}, 0.0, 1).size(), 1u);
}

TEST_F(PostmortemTest, StatsAverageOnlyPositiveResolutionTimes) {
    const Json empty = get_stats();
    // The average appears as 0 and not 0.0, because an empty log answers with an integer.
    EXPECT_EQ(empty.dump(), R"({"total":0,"by_severity":{},"recurring_count":0,"top_tags":[],"top_root_causes":[],"avg_resolution_minutes":0})");
    // The zero time must be ignored: (30 + 60) / 2 is 45, while counting all three would give 30.
    log_incident("a", {.severity = "low", .root_cause = "config", .tags = {"x"}, .resolution_time_minutes = 0});
    log_incident("b", {.severity = "high", .root_cause = "config", .tags = {"y", "x"}, .resolution_time_minutes = 30});
    log_incident("c", {.severity = "high", .tags = {"y"}, .resolution_time_minutes = 60});
    const Json s = get_stats();
    EXPECT_EQ(s["avg_resolution_minutes"], 45.0);
    // "low" was logged first, but "high" has two incidents and so leads.
    EXPECT_EQ(s["by_severity"].dump(), R"({"high":2,"low":1})");
    // Both tags occur twice; x was seen first and keeps its place.
    EXPECT_EQ(s["top_tags"].dump(), R"([["x",2],["y",2]])");
    EXPECT_EQ(s["top_root_causes"].dump(), R"([["config",2]])");
}

TEST_F(PostmortemTest, StorageInAMissingFolderIsCreatedAndADamagedLogIsNeverAppendedTo) {
    const auto path = root_.path() / "deep" / "er" / "pm.jsonl";
    root_.set("POSTMORTEM_STORAGE", path.string());
    // A read alone is enough to create both missing folder levels.
    EXPECT_TRUE(get_prevention_rules().empty());
    EXPECT_TRUE(std::filesystem::is_directory(path.parent_path()));
    // The temporary stream closes at the end of this statement, so the bad line is in the file
    // before the next call reads it.
    std::ofstream(path) << "garbage\n";
    EXPECT_THROW(log_incident("kept", {.prevention_rule = "r"}), StateFileError);
    EXPECT_THROW(get_prevention_rules(), StateFileError);
    // Read only after both failures, to show that neither call changed the file.
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "garbage\n");
}

}  // namespace
}  // namespace pipeline::orchestrator
