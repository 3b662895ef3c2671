/*
 * Checks the knowledge operations through their public functions against real files under a
 * temporary root. Most tests capture entries first and then read them back by search, export or
 * statistics; the compression test also rewrites a stored record and passes a fixed clock, so no
 * test has to wait for an entry to age.
 */
#include "pipeline/orchestrator/knowledge_capture.h"

#include <gtest/gtest.h>

#include "common/test_support.h"
#include "common/text.h"
#include "pipeline/orchestrator/toolkit_files.h"

namespace pipeline::orchestrator::knowledge_capture {
namespace {

using common::Json;

// GoogleTest builds a new fixture for each test, so each has its own root; exact totals such as 3
// depend on starting without entries.
class KnowledgeCaptureTest : public ::testing::Test {
  protected:
    common::testing::TempRoot root_;
};

TEST_F(KnowledgeCaptureTest, UnknownCategoriesAndOutOfRangeQualitiesAreNormalised) {
    const KnowledgeEntry e = capture_entry("t", "body", "design", {}, "session", 15);
    EXPECT_EQ(e.category, "conversation");
    EXPECT_EQ(e.quality_score, 10);
    // 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(e.id.size(), 36u);
    // 10 for the date, 1 for the "T", 8 for the time, 1 for the point and 6 for the microseconds.
    EXPECT_EQ(e.timestamp.size(), 26u);
    EXPECT_EQ(capture_entry("n", "", "bug", {}, "s", -3).quality_score, 0);
    // Reading applies the same rules to what another writer stored.
    const KnowledgeEntry back = KnowledgeEntry::from_dict(Json{{"category", "misc"}, {"quality_score", 99}, {"content", "abc"}});
    EXPECT_EQ(back.category, "conversation");
    EXPECT_EQ(back.quality_score, 10);
    EXPECT_EQ(back.original_length, 3);
    EXPECT_EQ(e.str(), "[R] [conversation] t (q=10)");
}

TEST_F(KnowledgeCaptureTest, SearchIsLiteralCaseBlindAndNewestFirst) {
    capture_entry("Notes [WIP] list", "", "code", {}, "s", 2);
    capture_entry("Other", "mentions a.b", "bug", {"wip-tag"}, "s", 8);
    // Only the first title has the brackets; the tag "wip-tag" must not match.
    EXPECT_EQ(search_knowledge("[wip]").size(), 1u);
    EXPECT_EQ(search_knowledge("a.b").size(), 1u);
    // Read as a pattern this would match "a.b"; read literally it is nowhere.
    EXPECT_TRUE(search_knowledge("a*b").empty());
    const auto wip = search_knowledge("wip");
    ASSERT_EQ(wip.size(), 2u);
    EXPECT_EQ(wip[0].title, "Other");
    EXPECT_EQ(search_knowledge("wip", "code").size(), 1u);
    EXPECT_EQ(search_knowledge("wip", "", 5).size(), 1u);
}

TEST_F(KnowledgeCaptureTest, CompressionKeepsTheSnippetAndTakeawaysOnce) {
    // Covers an indented bullet, a star with trailing blanks and a hyphen without a blank after
    // it.
    std::string content = "  - use caching\nintro line\n   * avoid globals  \n-not a bullet\n";
    content += std::string(500 - common::cp_length(content), 'z');
    const KnowledgeEntry e = capture_entry("Lessons", content);
    capture_entry("Fresh", content);
    std::vector<Json> lines = read_jsonl(knowledge_path());
    const double t0 = *parse_iso_time(e.timestamp);
    // Moves the first record back 8 days, past the 7-day cutoff, while "Fresh" stays inside it.
    lines[0]["timestamp"] = iso_utc_micro(t0 - 8 * 86400, "");
    rewrite_jsonl(knowledge_path(), lines);
    const auto clock = [t0] { return t0; };
    EXPECT_EQ(compress_old(7, std::nullopt, clock), 1);
    const auto all = search_knowledge("");
    const KnowledgeEntry& old = all[1].title == "Lessons" ? all[1] : all[0];
    EXPECT_EQ(old.content, common::cp_prefix(content, 200) + "\n[Key takeaways]\n- use caching\n* avoid globals");
    EXPECT_EQ(old.original_length, 500);
    EXPECT_TRUE(old.is_compressed);
    // A second pass must skip the entry already compressed.
    EXPECT_EQ(compress_old(7, std::nullopt, clock), 0);
    EXPECT_EQ(get_stats()["compressed"], 1);
}

TEST_F(KnowledgeCaptureTest, ExportTakesGoodOrTrainingReadyEntriesAndStatsCountThem) {
    capture_entry("low but ready", "x", "solution", {}, "s", 3, true);
    capture_entry("low", "y", "solution", {}, "s", 3);
    capture_entry("high", "z", "code", {}, "s", 9);
    // The default minimum is 7: quality 9 passes, and of the two entries at 3 only the one marked
    // ready.
    const auto pairs = export_training();
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0].dump(), R"({"input":"low but ready","output":"x","category":"solution","quality":3})");
    EXPECT_EQ(export_training(7, "code").size(), 1u);
    const Json s = get_stats();
    EXPECT_EQ(s.dump(),
              R"({"total":3,"by_category":{"solution":2,"code":1},"compressed":0,"raw":3,"avg_quality":5.0,"training_ready":1})");
    // A file that does not exist counts as empty.
    EXPECT_EQ(get_stats(root_.path() / "none.jsonl")["avg_quality"], 0.0);
}

TEST_F(KnowledgeCaptureTest, SetQualityClampsAndReportsAMissingId) {
    const KnowledgeEntry e = capture_entry("t", "c");
    EXPECT_TRUE(set_quality(e.id, 12));
    EXPECT_EQ(search_knowledge("t")[0].quality_score, 10);
    EXPECT_FALSE(set_quality("missing", 3));
}

}  // namespace
}  // namespace pipeline::orchestrator::knowledge_capture
