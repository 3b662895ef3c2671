/*
 * Checks the A/B judgement as a table of result maps, then the engine's counters, recommendation,
 * promotion and history, and last the state file. Most engine tests feed it fixed results through
 * `evolution_record`, so the number of wins and ties is known exactly and the expected rates can
 * be worked out by hand. The state tests build a second engine on the same path to see what a
 * restart would find.
 */
#include "pipeline/brain/v2/cognitive/evolution.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/fs.h"
#include "common/test_support.h"

namespace pipeline::brain::v2::cognitive {
namespace {

namespace fs = std::filesystem;
using common::Json;

// Paths that return fixed results; `b_wins`, `a_wins` and `ties` queries are run in that order.
void evolution_record(EvolutionEngine& engine, int b_wins, int a_wins, int ties) {
    // Confidence is the one field given, and 0.9 against 0.2 is well beyond the margin of 0.1, so
    // a strong path wins by exactly one point. Time, teacher and response are absent on both sides
    // and score nothing.
    const auto strong = [](const std::string&) { return Json{{"confidence", 0.9}}; };
    const auto weak = [](const std::string&) { return Json{{"confidence", 0.2}}; };
    // Path A is passed first, so weak before strong is a win for B.
    for (int i = 0; i < b_wins; ++i) engine.run_ab("q", weak, strong);
    for (int i = 0; i < a_wins; ++i) engine.run_ab("q", strong, weak);
    for (int i = 0; i < ties; ++i) engine.run_ab("q", weak, weak);
}

// Finds the copies a damaged state leaves beside it. `rfind` with position 0 is a test for a
// prefix, so the state file itself does not match.
std::vector<fs::path> evolution_files_beside(const fs::path& path) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(path.parent_path()))
        if (e.path().filename().string().rfind(path.filename().string() + ".corrupt-", 0) == 0) out.push_back(e.path());
    return out;
}

TEST(EvolutionJudgeTest, CriteriaPointsAndReasons) {
    struct Case {
        const char* name;
        Json a;
        Json b;
        std::string winner;
        std::string reason;
    };
    const std::string thai15 = "ภาษาไทยยาวสิบห้";  // 15 code points, 45 bytes
    // The early rows vary one criterion at a time, the later ones combine them. At 79.6 ms against
    // 100, B is under the limit of 80 and earns the point, though the reason prints it rounded as
    // 80ms. The Thai text has 15 characters, more than 1.3 times the other's 10 but not above the
    // floor of 20, so it ties; counted as 45 bytes it would win. In the row of two points against
    // one, the reasons keep the order of the criteria and include B's point.
    const Case cases[] = {
        {"confidence within 0.1 is no point", {{"confidence", 0.80}}, {{"confidence", 0.75}}, "tie", "equal"},
        {"A more confident", {{"confidence", 0.9}}, {{"confidence", 0.5}}, "a", "A higher conf (0.90 vs 0.50)"},
        {"B more confident", {{"confidence", 0.5}}, {{"confidence", 0.9}}, "b", "B higher conf (0.90 vs 0.50)"},
        {"a time of 0 disables speed", {{"elapsed_ms", 100}}, {{"elapsed_ms", 0}}, "tie", "equal"},
        {"A faster", {{"elapsed_ms", 50}}, {{"elapsed_ms", 100}}, "a", "A faster (50ms vs 100ms)"},
        {"B faster in whole ms", {{"elapsed_ms", 100}}, {{"elapsed_ms", 79.6}}, "b", "B faster (80ms vs 100ms)"},
        {"A without the teacher", {{"used_teacher", false}}, {{"used_teacher", true}}, "a", "A self-sufficient"},
        {"B without the teacher", {{"used_teacher", true}}, Json::object(), "b", "B self-sufficient"},
        {"B richer", {{"response", "short"}}, {{"response", std::string(21, 'x')}}, "b", "B richer response"},
        {"length counts code points", {{"response", thai15}}, {{"response", "ten chars."}}, "tie", "equal"},
        {"two points beat one",
         {{"confidence", 0.9}, {"elapsed_ms", 50}, {"used_teacher", true}},
         {{"confidence", 0.5}, {"elapsed_ms", 100}},
         "a",
         "A higher conf (0.90 vs 0.50); A faster (50ms vs 100ms); B self-sufficient"},
        {"one point each is a tie", {{"confidence", 0.9}, {"used_teacher", true}}, {{"confidence", 0.5}}, "tie",
         "equal"},
        {"mistyped fields count as missing", {{"confidence", "high"}, {"response", 7}}, Json(nullptr), "tie", "equal"},
    };
    for (const auto& c : cases) {
        const auto [winner, reason] = EvolutionEngine::evaluate(c.a, c.b);
        // Expectations that do not stop the loop, with the row's name attached, let one run report
        // each failing row.
        EXPECT_EQ(winner, c.winner) << c.name;
        EXPECT_EQ(reason, c.reason) << c.name;
    }
}

TEST(EvolutionEngineTest, TiesDoNotCountInTheWinRate) {
    EvolutionEngine engine;
    engine.start_experiment("e", "d");
    evolution_record(engine, 10, 5, 100);
    const Json s = engine.status();
    // The rate is 10 / (10 + 5) = 0.667. Had the 100 ties counted, it would be 10 / 115, far below
    // the threshold.
    EXPECT_EQ(s["stats"], (Json{{"total", 115}, {"a_wins", 5}, {"b_wins", 10}, {"ties", 100}, {"b_win_rate", 0.667}}));
    EXPECT_EQ(s["recommendation"], "B พร้อม promote (win rate ≥60%)");
    EXPECT_TRUE(engine.should_promote());
    // The same figures fail once the required rate is 0.7, as 0.667 is below it.
    EXPECT_FALSE(engine.should_promote(50, 0.7));
}

TEST(EvolutionEngineTest, RecommendationFollowsTheQueryCountAndRate) {
    EvolutionEngine engine;
    engine.start_experiment("e", "d");
    // One query short of the 50 required, so even a perfect rate gives no recommendation; the
    // single win added below tips it.
    evolution_record(engine, 49, 0, 0);
    EXPECT_EQ(engine.status()["recommendation"], "ข้อมูลยังไม่พอ (49/50 queries)");
    EXPECT_FALSE(engine.should_promote());
    evolution_record(engine, 1, 0, 0);
    EXPECT_EQ(engine.status()["recommendation"], "B พร้อม promote (win rate ≥60%)");
    EXPECT_TRUE(engine.should_promote());

    engine.start_experiment("next", "d");  // starts the statistics afresh
    EXPECT_EQ(engine.stats().total, 0);
    // 20 wins out of 50 decided queries give 40%: enough data now, but too low a rate.
    evolution_record(engine, 20, 30, 0);
    EXPECT_EQ(engine.status()["recommendation"], "B ยังไม่พร้อม (win rate 40%)");
    EXPECT_FALSE(engine.should_promote());
}

TEST(EvolutionEngineTest, PromotionNeedsApprovalAndAnExperiment) {
    EvolutionEngine engine;
    // Approval alone is not enough: without a running experiment there is nothing to promote or
    // roll back, and both return false.
    EXPECT_FALSE(engine.promote_b(true));
    EXPECT_FALSE(engine.rollback());
    // Comparing the whole object also proves that the "experiment" and "recommendation" keys are
    // absent when nothing is running.
    EXPECT_EQ(engine.status(), (Json{{"has_experiment", false},
                                     {"stats", {{"total", 0}, {"a_wins", 0}, {"b_wins", 0}, {"ties", 0},
                                                {"b_win_rate", 0.0}}}}));
    engine.start_experiment("e", "d");
    evolution_record(engine, 3, 0, 0);
    // The default argument means not approved. The refusal has to leave the experiment running
    // with its three wins, so that the approved call further down still has something to promote.
    EXPECT_FALSE(engine.promote_b());
    EXPECT_TRUE(engine.has_experiment());
    EXPECT_EQ(engine.stats().b_wins, 3);
    EXPECT_TRUE(engine.promote_b(true));
    EXPECT_FALSE(engine.has_experiment());
    EXPECT_EQ(engine.stats().total, 0);

    engine.start_experiment("again", "d");
    evolution_record(engine, 1, 1, 0);
    EXPECT_TRUE(engine.rollback());
    EXPECT_FALSE(engine.has_experiment());
    EXPECT_EQ(engine.stats().total, 0);
}

TEST(EvolutionEngineTest, RunReturnsBothPathsAndKeepsTheNewestHistory) {
    double t = 1000.0;
    // The clock reads `t` by reference, so the test sets the time by assigning to it; `t` is
    // declared first and so outlives the engine.
    EvolutionEngine engine(std::nullopt, [&t] { return t; });
    engine.start_experiment("e", "d", Json{{"k", 1}}, Json{{"k", 2}});
    EXPECT_EQ(engine.experiment()->created_at, 1000.0);
    EXPECT_EQ(engine.experiment()->config_b, (Json{{"k", 2}}));
    std::string query;
    // 120 characters of three bytes each make 360 bytes, which tells a cut at 100 characters (300
    // bytes) from a cut at 100 bytes.
    for (int i = 0; i < 120; ++i) query += "ก";
    const ABResult r = engine.run_ab(
        query, [](const std::string&) { return Json{{"response", "A"}, {"confidence", 0.9}}; },
        [](const std::string&) { return Json{{"response", "B"}}; });
    EXPECT_EQ(r.path_a["response"], "A");
    EXPECT_EQ(r.path_b["response"], "B");
    EXPECT_EQ(r.winner, "a");
    const ABStats s = engine.stats();
    ASSERT_EQ(s.history.size(), 1u);
    // B reported no confidence, so the reason shows it as 0.00. The one-letter responses are far
    // too short to earn a point.
    EXPECT_EQ(s.history[0], (Json{{"winner", "a"},
                                  {"query", query.substr(0, 300)},  // 100 Thai characters of three bytes
                                  {"reason", "A higher conf (0.90 vs 0.00)"},
                                  {"ts", 1000.0}}));
    // With the first query this makes 206 entries for a limit of 200, so six are dropped: the one
    // at 1000 and those from 2000 to 2004. The oldest left is therefore 2005 and the newest 2204,
    // while `total` still counts 206.
    for (int i = 0; i < 205; ++i) {
        t = 2000.0 + i;
        evolution_record(engine, 0, 0, 1);
    }
    const ABStats after = engine.stats();
    ASSERT_EQ(after.history.size(), ABStats::HISTORY_LIMIT);
    EXPECT_EQ(after.history.front()["ts"], 2005.0);
    EXPECT_EQ(after.history.back()["ts"], 2204.0);
    EXPECT_EQ(after.total, 206);
}

TEST(EvolutionEngineTest, FailingPathPropagatesAndRecordsNothing) {
    EvolutionEngine engine;
    engine.start_experiment("e", "d");
    const auto ok = [](const std::string&) { return Json::object(); };
    const auto bad = [](const std::string&) -> Json { throw std::runtime_error("path down"); };
    // Here A has already returned when B throws, and still nothing is counted. The second call
    // fails before B is reached.
    EXPECT_THROW(engine.run_ab("q", ok, bad), std::runtime_error);
    EXPECT_THROW(engine.run_ab("q", bad, ok), std::runtime_error);
    EXPECT_EQ(engine.stats().total, 0);
}

TEST(EvolutionStateTest, FileRestoresCountersAndTheExperiment) {
    common::testing::TempRoot root;
    const fs::path path = root.path() / "state" / "evolution.json";
    {
        // The first engine lives in its own scope, so it is gone before the file is read and the
        // second engine is built.
        EvolutionEngine engine(path);
        engine.start_experiment("ทดลองเส้นทางใหม่", "ใช้ตัวตัดคำรุ่นใหม่");
        evolution_record(engine, 6, 2, 1);
        // Saved at the start and then every 10th query only.
        EXPECT_EQ(common::read_json_or(path, Json())["stats"]["total"], 0);
        // This tie is the tenth query and triggers a save. The win for B after it is the eleventh
        // and stays unsaved, which is why 6 wins are restored below and not 7, with a total of 10.
        evolution_record(engine, 0, 0, 1);
        evolution_record(engine, 1, 0, 0);
    }
    const std::string text = *common::read_text(path);
    // Searches the raw text, so the Thai name has to be stored as plain UTF-8 and not as escape
    // sequences.
    EXPECT_NE(text.find("\"name\": \"ทดลองเส้นทางใหม่\""), std::string::npos) << text;
    EvolutionEngine restored(path);
    ASSERT_TRUE(restored.has_experiment());
    EXPECT_EQ(restored.experiment()->name, "ทดลองเส้นทางใหม่");
    EXPECT_EQ(restored.experiment()->description, "ใช้ตัวตัดคำรุ่นใหม่");
    const ABStats s = restored.stats();
    EXPECT_EQ(s.total, 10);
    EXPECT_EQ(s.b_wins, 6);
    EXPECT_EQ(s.a_wins, 2);
    EXPECT_EQ(s.ties, 2);
    // The history is not part of the file, so a restored engine has its counters without the
    // queries behind them.
    EXPECT_TRUE(s.history.empty());

    // The rollback has to reach the file at once, without waiting for a tenth query; the third
    // engine shows that it did.
    ASSERT_TRUE(restored.rollback());
    EvolutionEngine after_rollback(path);
    EXPECT_FALSE(after_rollback.has_experiment());
    EXPECT_EQ(after_rollback.stats().total, 0);
}

TEST(EvolutionStateTest, DamagedFileIsMovedAsideAndTheEngineStartsEmpty) {
    // In order: cut-off JSON, a top level that is no object, a count given as text, a negative
    // count, an experiment that is no object, and a name that is no text. In the last two the
    // counters are good, yet they must be discarded as well.
    const char* bodies[] = {
        "{\"stats\": {\"total\": 3",
        "[1, 2]",
        R"({"stats": {"total": "3", "a_wins": 1, "b_wins": 1, "ties": 1}, "experiment": null})",
        R"({"stats": {"total": 3, "a_wins": -1, "b_wins": 1, "ties": 1}, "experiment": null})",
        R"({"stats": {"total": 3, "a_wins": 1, "b_wins": 1, "ties": 1}, "experiment": "e"})",
        R"({"stats": {"total": 3, "a_wins": 1, "b_wins": 1, "ties": 1}, "experiment": {"name": 5}})",
    };
    for (const char* body : bodies) {
        // A fresh directory for each body, so the count of exactly one moved file is not disturbed
        // by earlier rounds.
        common::testing::TempRoot root;
        const fs::path path = root.path() / "evolution.json";
        common::write_atomic(path, body);
        EvolutionEngine engine(path);
        EXPECT_FALSE(engine.has_experiment()) << body;
        EXPECT_EQ(engine.stats().total, 0) << body;
        const auto aside = evolution_files_beside(path);
        ASSERT_EQ(aside.size(), 1u) << body;
        // The moved copy has to match the damaged text exactly, so that what it held can still be
        // examined.
        EXPECT_EQ(*common::read_text(aside[0]), body);
        // The original path is free again after the move, and a new experiment is saved there as
        // usual.
        engine.start_experiment("fresh", "d");
        EXPECT_EQ(common::read_json_or(path, Json())["experiment"]["name"], "fresh") << body;
    }
}

}  // namespace
}  // namespace pipeline::brain::v2::cognitive
