/*
 * Checks the decision log through its public functions against real files. Most tests write to the
 * default log, so their exact counts hold only if it starts empty, which is what the fixture's
 * temporary root is for. The compression test uses its own file and a fixed clock, so its result
 * does not depend on the time of the run.
 */
#include "pipeline/orchestrator/decision_log.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/test_support.h"
#include "common/text.h"
#include "pipeline/orchestrator/toolkit_files.h"

namespace pipeline::orchestrator::decision_log {
namespace {

using common::Json;

// GoogleTest builds a new fixture for each test, so no records carry over from one to the next.
class DecisionLogTest : public ::testing::Test {
  protected:
    common::testing::TempRoot root_;
};

TEST_F(DecisionLogTest, QueriesAreNewestFirstAndMatchTagsInAnyCase) {
    const Decision a = log_decision("Use SQLite", "need a store", "simple", {"Postgres"}, {"Auth", "db"});
    const Decision b = log_decision("Cache tokens", "slow login", "", {}, {"perf"}, {}, "success");
    EXPECT_EQ(a.id.size(), 12u);
    EXPECT_EQ(a.timestamp.substr(a.timestamp.size() - 6), "+00:00");
    const auto all = query_decisions();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].id, b.id);
    // Only the tag "Auth" contains this word, so the match proves that the keyword search covers
    // tags and ignores case.
    const auto auth = query_decisions("auth");
    ASSERT_EQ(auth.size(), 1u);
    EXPECT_EQ(auth[0].id, a.id);
    EXPECT_EQ(query_decisions("", "DB").size(), 1u);
    EXPECT_EQ(query_decisions("", "", "success")[0].id, b.id);
    EXPECT_EQ(query_decisions("LOGIN").size(), 1u);
    // The limit applies after the order is reversed, so the single result is the later record.
    EXPECT_EQ(query_decisions("", "", "", 1)[0].id, b.id);
    EXPECT_EQ(get_decision(a.id)->alternatives, std::vector<std::string>{"Postgres"});
    EXPECT_FALSE(get_decision("nope").has_value());
}

TEST_F(DecisionLogTest, FeedbackAndLinksRewriteTheFileAndAMissingIdChangesNothing) {
    const Decision a = log_decision("A");
    const Decision b = log_decision("B");
    // An unchanged write time shows that a failed change does not rewrite the file at all, not
    // merely that its content is equal.
    const auto before = std::filesystem::last_write_time(decisions_path());
    // The first id exists and the second does not, which is the case where a half-made link could
    // slip in.
    EXPECT_FALSE(link_decisions(a.id, "missing").has_value());
    EXPECT_FALSE(add_feedback("missing", "good").has_value());
    EXPECT_EQ(std::filesystem::last_write_time(decisions_path()), before);
    ASSERT_TRUE(link_decisions(a.id, b.id).has_value());
    link_decisions(a.id, b.id);  // each id once
    EXPECT_EQ(get_decision(a.id)->related_ids, std::vector<std::string>{b.id});
    EXPECT_EQ(get_decision(b.id)->related_ids, std::vector<std::string>{a.id});
    const auto fb = add_feedback(b.id, "bad", "too slow");
    ASSERT_TRUE(fb.has_value());
    // The exact text also fixes the key order, rating before note.
    EXPECT_EQ(get_decision(b.id)->to_dict()["feedback"].dump(), R"({"rating":"bad","note":"too slow"})");
}

TEST_F(DecisionLogTest, CompressionCutsOnlyOldLongTexts) {
    const std::string long_text(250, 'c');
    // One Thai letter of three bytes plus 240 letters make 241 code points. The cut keeps 197 of
    // them and adds three dots: 200 code points but 202 bytes.
    const std::string thai_long = std::string("ก") + std::string(240, 'x');  // code points, not bytes
    const auto other = root_.path() / "dlog.jsonl";
    const Decision old = log_decision("old", long_text, thai_long, {}, {}, {}, "pending", other);
    const Decision young = log_decision("young", long_text, "", {}, {}, {}, "pending", other);
    const double t0 = *parse_iso_time(old.timestamp);
    // Rewrite the second one's time to two days later, so one clock puts them 31 and 29 days back.
    std::vector<Json> lines = read_jsonl(other);
    lines[1]["timestamp"] = iso_utc_micro(t0 + 2 * 86400, "+00:00");
    rewrite_jsonl(other, lines);
    // The extra second keeps both ages clear of the day boundary: the first record is 31 whole
    // days old and the second 29, on either side of the limit of 30.
    const auto clock = [t0] { return t0 + 31 * 86400 + 1; };
    // Both texts of the old record are cut, yet it counts once.
    EXPECT_EQ(compress_old(30, other, clock), 1);
    const Decision cut = *get_decision(old.id, other);
    EXPECT_EQ(cut.context, std::string(197, 'c') + "...");
    EXPECT_EQ(common::cp_length(cut.reasoning), 200u);
    EXPECT_EQ(cut.reasoning.substr(0, 3), "ก");
    EXPECT_EQ(get_decision(young.id, other)->context, long_text);
    // The cut texts are now exactly 200 long, so a second run finds nothing to do.
    EXPECT_EQ(compress_old(30, other, clock), 0);
}

TEST_F(DecisionLogTest, ExportsMarkdownNewestFirstAndJsonInFileOrder) {
    EXPECT_EQ(export_decisions("md"), "# Decision Log\n");
    EXPECT_EQ(export_decisions("json"), "[]");
    const Decision a = log_decision("ใช้ SQLite", "ctx", "why", {"x", "y"}, {"db"});
    const Decision b = log_decision("Plain");
    add_feedback(a.id, "good", "works");
    // Read again because the copy returned by log_decision was made before the feedback.
    const Decision fa = *get_decision(a.id);
    EXPECT_EQ(fa.to_markdown(), "### ใช้ SQLite\n- **ID:** `" + a.id + "`\n- **Time:** " + a.timestamp +
                                    "\n- **Outcome:** pending\n- **Tags:** db\n\n**Context:** ctx\n\n**Reasoning:** why\n\n"
                                    "**Alternatives considered:**\n  - x\n  - y\n\n**Feedback:** good — works");
    const std::string md = export_decisions("md");
    // The later record must appear at the smaller offset.
    EXPECT_LT(md.find("### Plain"), md.find("### ใช้ SQLite"));
    const Json arr = common::parse_json(export_decisions());
    ASSERT_EQ(arr.size(), 2u);
    EXPECT_EQ(arr[0]["id"], a.id);
    EXPECT_NE(export_decisions().find("ใช้"), std::string::npos);
    EXPECT_NE(export_decisions().find("\n  {\n    \"id\""), std::string::npos);
}

}  // namespace
}  // namespace pipeline::orchestrator::decision_log
