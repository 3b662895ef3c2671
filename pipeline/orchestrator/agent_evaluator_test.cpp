/*
 * Checks the evaluator at two levels: through its functions, and through the whole program with
 * its printed text and exit status. Most cases record a few tasks, then read the result back as an
 * evaluation, a ranking or the raw JSON Lines. Expected scores and line counts are exact, so each
 * test relies on starting with no earlier records. Texts are compared character by character,
 * which means that a change in wording, padding or number format must be made here too.
 */
#include "pipeline/orchestrator/agent_evaluator.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/fs.h"
#include "common/test_support.h"
#include "pipeline/orchestrator/cli_test_support.h"
#include "pipeline/orchestrator/toolkit_files.h"

namespace pipeline::orchestrator {
namespace {

using common::Json;

// Runs the real entry point with `words` as its arguments and hands back the status and both
// output streams, so parsing, dispatch and error handling are all exercised.
testing::CliRun evaluator(std::initializer_list<std::string> words) {
    return testing::run_toolkit_cli(agent_evaluator_main, "agent_evaluator", words);
}

class AgentEvaluatorTest : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture object for every test, so each test gets its own root and no
    // directory made under it is shared.
    common::testing::TempRoot root_;
};

TEST_F(AgentEvaluatorTest, ScoresWeighSuccessQualitySpeedAndTokens) {
    // Worked score: full success gives 4, quality 8 × 0.4 gives 3.2, and speed and tokens add the
    // remaining 1.7, of which tokens are (10 − 1) × 0.1 = 0.9.
    record_performance("coder", "t1", "code", true, 8, 120, 5000);
    const auto e = evaluate_agent("coder");
    ASSERT_TRUE(e);
    EXPECT_DOUBLE_EQ(e->overall_score, 8.9);
    EXPECT_FALSE(e->needs_improvement);
    EXPECT_TRUE(e->improvement_areas.empty());
    EXPECT_EQ(e->text(),
              "Agent: coder\n  Tasks: 1  |  Success: 100.0%  |  Quality: 8.0/10\n"
              "  Avg time: 120.0s  |  Avg tokens: 5000\n  Overall score: 8.90/10\n");

    // The two tasks average to success 0.5, quality 5, 600 seconds and 25000 tokens, which crosses
    // the limit of every improvement area expected below.
    record_performance("slow", "t1", "code", true, 8, 600, 5000);
    record_performance("slow", "t2", "code", false, 2, 600, 45000);
    const auto s = evaluate_agent("slow");
    ASSERT_TRUE(s);
    // 0.5 × 4 + 5 × 0.4 + speed 0 + tokens max(0, 10 − 5) × 0.1
    EXPECT_DOUBLE_EQ(s->overall_score, 4.5);
    EXPECT_DOUBLE_EQ(s->success_rate, 0.5);
    EXPECT_EQ(s->improvement_areas,
              (std::vector<std::string>{"accuracy (success rate < 80%)", "quality (avg quality < 6.0)",
                                        "speed (avg time > 5 min)", "cost-efficiency (avg tokens > 20K)"}));
    EXPECT_TRUE(s->needs_improvement);
    EXPECT_FALSE(evaluate_agent("nobody"));
}

TEST_F(AgentEvaluatorTest, ReRegisteringReplacesTheProfileButKeepsItsCreationTime) {
    // No name is passed, so the id stands in for it.
    const AgentProfile first = register_agent("rev", "reviewer", {"code_review"});
    EXPECT_EQ(first.name, "rev");
    const AgentProfile again = register_agent("rev", "lead", {"design"}, "Reviewer One");
    EXPECT_EQ(again.created_at, first.created_at);
    // Reading the file itself shows that the second call replaced the line; an appended one would
    // make the size 2.
    const auto lines = read_jsonl(toolkit_data_dir() / PROFILES_FILE);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["role"], "lead");
    EXPECT_EQ(lines[0]["capabilities"], Json({"design"}));
    EXPECT_EQ(lines[0]["name"], "Reviewer One");
    EXPECT_EQ(lines[0]["created_at"], first.created_at);
}

TEST_F(AgentEvaluatorTest, RecommendationTakesCapabilitiesAndRecordsOfTheType) {
    // With no records there is nobody to fall back on, so the answer is empty.
    EXPECT_FALSE(recommend_agent("review"));
    // The capability differs from the wanted "review" in case and is longer than it, so the match
    // has to ignore case and accept a part of the word. Neither record has the type "review",
    // which leaves the capability as the sole reason to pick checker.
    register_agent("checker", "reviewer", {"Code_Review"});
    record_performance("builder", "t1", "code", true, 9, 60, 1000);
    record_performance("checker", "t2", "code", true, 6, 60, 1000);
    const auto pick = recommend_agent("review");
    ASSERT_TRUE(pick);
    EXPECT_EQ(pick->agent_id, "checker");  // lower score, but the only one that can review

    // Here the match comes from the task type of a record: writer was never registered and has no
    // capabilities.
    record_performance("writer", "t3", "DOCS", true, 6, 60, 1000);
    EXPECT_EQ(recommend_agent("docs")->agent_id, "writer");
    EXPECT_EQ(recommend_agent("deploy")->agent_id, "builder");  // no candidate: the best overall

    // Equal scores: the first in ranking order (id order among equals).
    record_performance("alpha", "t4", "test", true, 6, 60, 1000);
    record_performance("beta", "t5", "test", true, 6, 60, 1000);
    EXPECT_EQ(recommend_agent("test")->agent_id, "alpha");
}

TEST_F(AgentEvaluatorTest, ADamagedLineStopsEveryReadAndIsNeverAppendedTo) {
    record_performance("coder", "t1", "code", true, 8, 120, 5000);
    // The broken text is added behind a valid record, so a reader that merely skipped bad lines
    // would still find data and fail this test.
    std::ofstream(toolkit_data_dir() / PERFORMANCE_FILE, std::ios::app) << "{not json";
    const auto before = common::read_text(toolkit_data_dir() / PERFORMANCE_FILE);
    EXPECT_THROW(record_performance("coder", "t2", "code", true, 8, 120, 5000), StateFileError);
    EXPECT_THROW(evaluate_agent("coder"), StateFileError);
    EXPECT_THROW(rank_agents(), StateFileError);
    // The same bytes as before prove that the refused record_performance wrote nothing, not even a
    // partial line.
    EXPECT_EQ(common::read_text(toolkit_data_dir() / PERFORMANCE_FILE), before);
}

TEST_F(AgentEvaluatorTest, RecordCountsAsSuccessOnlyWithTheFlag) {
    // Only a registered agent's work is recorded.
    const auto ghost = evaluator({"record", "coder", "t0"});
    EXPECT_EQ(ghost.code, 1);
    EXPECT_EQ(ghost.err.rfind("Error: Unknown agent: coder (register it first", 0), 0u) << ghost.err;
    ASSERT_EQ(evaluator({"register", "coder", "--role", "coder"}).code, 0);
    // Neither flag is given, which must count as a failure; the other printed values are the
    // defaults.
    const auto plain = evaluator({"record", "coder", "t1"});
    ASSERT_EQ(plain.code, 0) << plain.err;
    EXPECT_EQ(plain.out, "Recorded: coder / t1 [FAIL] quality=5.0 time=0.0s tokens=0\n");
    EXPECT_EQ(evaluator({"record", "coder", "t2", "--success", "--quality", "10", "--time", "12.5",
                         "--tokens", "300"})
                  .out,
              "Recorded: coder / t2 [SUCCESS] quality=10.0 time=12.5s tokens=300\n");
    // A task that both succeeded and failed is refused as a usage error, and nothing is recorded.
    const auto both = evaluator({"record", "coder", "t3", "--success", "--fail"});
    EXPECT_EQ(both.code, 2);
    EXPECT_NE(both.err.find("--success excludes --fail"), std::string::npos) << both.err;
    EXPECT_EQ(evaluator({"record", "coder", "t3", "--fail"}).out.find("[FAIL]") != std::string::npos, true);
    const auto lines = read_jsonl(toolkit_data_dir() / PERFORMANCE_FILE);
    // The three lines are t1, t2 and the t3 sent with --fail alone. The refused call with both
    // flags left none, or there would be four.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["success"], false);
    // Without --notes the field is stored as null, not as an empty string.
    EXPECT_TRUE(lines[0]["notes"].is_null());
    EXPECT_EQ(lines[1]["quality_score"], 10.0);

    // Agent "c" is not registered, which would end in status 1 if the command ran. Status 2
    // therefore shows that bad values are refused during parsing, before any lookup.
    for (auto words : {std::initializer_list<std::string>{"record", "c", "t", "--quality", "ten"},
                       std::initializer_list<std::string>{"record", "c", "t", "--time", "nan"},
                       std::initializer_list<std::string>{"record", "c", "t", "--tokens", "1.5"},
                       std::initializer_list<std::string>{"record", "coder", "t", "--quality", "15"},
                       std::initializer_list<std::string>{"register", "c"}}) {
        const auto bad = evaluator(words);
        EXPECT_EQ(bad.code, 2);  // usage errors
        EXPECT_NE(bad.err.find("Error: "), std::string::npos);
    }
    EXPECT_EQ(read_jsonl(toolkit_data_dir() / PERFORMANCE_FILE).size(), 3u);
}

TEST_F(AgentEvaluatorTest, CommandLineTextsAndTheRankTable) {
    // The path is only composed here; the folder is created after the first call, so that call
    // meets a missing one.
    const auto dir = (root_.path() / "elsewhere").string();
    // A data folder that is not there holds nothing to report: it is named as missing.
    EXPECT_EQ(evaluator({"rank", "--data-dir", dir}).err, "Error: data folder not found: " + dir + "\n");
    std::filesystem::create_directories(dir);
    EXPECT_EQ(evaluator({"rank", "--data-dir", dir}).out, "No performance data found.\n");
    EXPECT_EQ(evaluator({"improve", "--data-dir", dir}).out,
              "All agents performing above threshold. No improvements needed.\n");
    const auto none = evaluator({"eval", "ghost", "--data-dir", dir});
    EXPECT_EQ(none.code, 1);
    EXPECT_EQ(none.err, "Error: No performance data for agent: ghost\n");
    const auto no_rec = evaluator({"recommend", "review", "--data-dir", dir});
    EXPECT_EQ(no_rec.code, 1);
    EXPECT_EQ(no_rec.err, "Error: No agents found for task type: review\n");

    // Blanks around the entries are stripped and the blank entry between the commas is dropped,
    // leaving two capabilities.
    EXPECT_EQ(evaluator({"register", "rev", "--role", "reviewer", "--capabilities", " code_review, ,docs ",
                         "--data-dir", dir})
                  .out,
              "Registered agent: rev (role=reviewer, capabilities=['code_review', 'docs'])\n");
    evaluator({"register", "claude-main", "--role", "coder", "--data-dir", dir});
    evaluator({"record", "claude-main", "t1", "--success", "--quality", "8", "--time", "120", "--tokens", "5000",
               "--data-dir", dir});
    // Scores 3.20: no success adds 0, quality 3 × 0.4 adds 1.2, and zero time and tokens add 1
    // each.
    evaluator({"record", "rev", "t2", "--quality", "3", "--data-dir", dir});
    EXPECT_EQ(evaluator({"rank", "--data-dir", dir}).out,
              "Rank   Agent                Score    Tasks   Success   Quality  \n" + std::string(60, '-') +
                  "\n"
                  "1      claude-main          8.90     1       100.0%    8.0      \n"
                  "2      rev                  3.20     1       0.0%      3.0       *\n"
                  "\n* = needs improvement (1 agent(s))\n");
    EXPECT_EQ(evaluator({"improve", "--data-dir", dir}).out,
              "Agents needing improvement (threshold=6.0):\n\n"
              "Agent: rev [NEEDS IMPROVEMENT]\n  Tasks: 1  |  Success: 0.0%  |  Quality: 3.0/10\n"
              "  Avg time: 0.0s  |  Avg tokens: 0\n  Overall score: 3.20/10\n"
              "  Improve: accuracy (success rate < 80%), quality (avg quality < 6.0)\n\n");
    // rev wins through its code_review capability although claude-main scores 8.90 against 3.20.
    EXPECT_EQ(evaluator({"recommend", "review", "--data-dir", dir}).out.rfind("Recommended for 'review':\nAgent: rev [", 0),
              0u);
    // Everything above went to the folder given by --data-dir, so the default one must hold no
    // performance file.
    EXPECT_FALSE(std::filesystem::exists(toolkit_data_dir() / PERFORMANCE_FILE));

    // Without a subcommand the program prints its help and succeeds; it is not a usage error.
    const auto help = evaluator({});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("Plovex Agent Evaluator — evaluate, rank, and recommend agents"), std::string::npos);
}

}  // namespace
}  // namespace pipeline::orchestrator
