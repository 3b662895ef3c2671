/*
 * Tests route learning, answer preferences and the stage cache through SelfEvolution, then runs a
 * whole engine with that object plugged in as its evolution slot. The fixture tests feed finished
 * exchanges through on_complete, call periodic_distill by hand and read the outcome back through
 * get_route, should_prefer and stats. Their clock is a plain number, so cache expiry is tested
 * without waiting. The last test calls no distill itself and relies on RorezE3 to trigger it after
 * enough questions.
 */
#include "pipeline/brain/v3/self_evolution.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "pipeline/brain/v3/pipeline.h"

namespace pipeline::brain::v3 {
namespace {

using Stages = std::vector<std::string>;
const Stages FOUR = {"understand", "context", "retrieve", "compose"};

CompletedExchange exchange(const Stages& stages, bool success = true, double conf = 0.8,
                           std::string domain = "health") {
    return CompletedExchange{"explain", std::move(domain), stages, "คำตอบ", conf, 100.0, success};
}

class SelfEvolutionTest : public ::testing::Test {
  protected:
    // The clock lambda reads this value at each call, so raising it moves time forward for evo. It
    // is declared before evo so that it is initialised by the time evo is constructed.
    double now = 1000.0;
    SelfEvolution evo{[this] { return now; }};
};

TEST_F(SelfEvolutionTest, TenSamplesLearnARouteAndNineDoNot) {
    for (int i = 0; i < 9; ++i) evo.on_complete(exchange(FOUR));
    evo.periodic_distill();
    EXPECT_FALSE(evo.get_route("explain", "health").has_value());
    evo.on_complete(exchange(FOUR));
    evo.periodic_distill();
    ASSERT_EQ(evo.get_route("explain", "health"), FOUR);
    const LearnedRoute& r = evo.routes.learned().at("explain:health");
    EXPECT_EQ(r.samples, 10u);
    EXPECT_EQ(r.success_rate, 1.0);
    // The ten health records are not counted for "explain" alone, so another domain has nothing to
    // fall back on.
    EXPECT_EQ(evo.get_route("explain", "law"), std::nullopt);
    EXPECT_EQ(evo.stats()["routes"]["routes"]["explain:health"], 1.0);
}

TEST_F(SelfEvolutionTest, RareRoutesNeverWinAndTheIntentAloneIsAFallback) {
    const Stages fast = {"understand", "quick_reply"};
    for (int i = 0; i < 2; ++i) evo.on_complete(exchange(fast, true, 1.0));  // best score, two records
    // Every second exchange succeeds, 9 of 18, so this route wins on its sample count despite a
    // lower success rate and confidence.
    for (int i = 0; i < 18; ++i) evo.on_complete(exchange(FOUR, i % 2 == 0, 0.3));
    evo.periodic_distill();
    EXPECT_EQ(evo.get_route("explain", "health"), FOUR);
    // An empty domain files the records under "explain" alone, the key that "science" falls back
    // to below.
    for (int i = 0; i < 10; ++i) evo.on_complete(exchange(fast, true, 0.9, ""));
    evo.periodic_distill();
    EXPECT_EQ(evo.get_route("explain", "science"), fast);  // "explain" alone
}

TEST_F(SelfEvolutionTest, PreferencesScoreAgainstGoodAndBadAnswers) {
    EXPECT_EQ(evo.should_prefer("explain", "anything"), 0.5);
    evo.on_complete(CompletedExchange{"explain", "", FOUR, "rain falls when warm moist air rises and cools",
                                      0.8, 1, true});
    EXPECT_EQ(evo.should_prefer("explain", "rain falls when warm air rises"), 1.0);
    EXPECT_EQ(evo.should_prefer("explain", "unrelated words only"), 0.5);
    evo.on_followup("explain", "rain falls when warm clouds get heavy");
    EXPECT_EQ(evo.should_prefer("explain", "rain falls when warm air cools down"), 0.5);  // one good, one bad
    for (int i = 0; i < 60; ++i) evo.on_followup("explain", "bad " + std::to_string(i));
    // 61 bad answers were recorded and the list keeps the newest 50, so the "rain" answer and "bad
    // 0" to "bad 9" have dropped out.
    ASSERT_EQ(evo.preferences.bad("explain")->size(), 50u);
    EXPECT_EQ(evo.preferences.bad("explain")->front(), "bad 10");
    evo.preferences.record_explicit("q", "explain", "a", "b");
    EXPECT_EQ(evo.stats()["preferences"], (common::Json{{"pairs", 1}, {"intents_tracked", 1}}));
}

TEST_F(SelfEvolutionTest, StageCacheEntriesLiveJustUnderFiveMinutes) {
    evo.stage_cache.put("retrieve", "h1", common::Json{{"x", 1}});
    now += 299;
    EXPECT_EQ(evo.stage_cache.get("retrieve", "h1"), (common::Json{{"x", 1}}));
    // The entry is now exactly 300 s old, which already counts as expired.
    now += 1;
    EXPECT_FALSE(evo.stage_cache.get("retrieve", "h1").has_value());
    EXPECT_FALSE(evo.stage_cache.get("compose", "h1").has_value());
    const auto s = evo.stage_cache.stats();
    EXPECT_EQ(s["stages"]["retrieve"], 1);  // expired entries stay until pruned
    EXPECT_EQ(s["total_hits"], 1);
    // Going one past the limit of 1000 leaves 501 entries, so overflow drops about half the stage
    // at once and not a single entry.
    for (int i = 0; i < 1001; ++i) evo.stage_cache.put("compose", "q" + std::to_string(i), i);
    EXPECT_EQ(evo.stage_cache.stats()["stages"]["compose"], 501);
    evo.stage_cache.invalidate("compose");
    EXPECT_EQ(evo.stage_cache.stats()["total_entries"], 1);
    evo.stage_cache.invalidate();
    EXPECT_EQ(evo.stage_cache.stats()["total_entries"], 0);
}

}  // namespace
}  // namespace pipeline::brain::v3

namespace pipeline::brain::v3 {
namespace {

using Stages = std::vector<std::string>;

TEST(SelfEvolutionPipelineTest, TheHundredthQuestionDistilsARouteIntoTheMetadata) {
    RorezE3Options options;
    options.data_dir = std::filesystem::temp_directory_path() / "unused-roreze3";
    options.stages.quick_reply = [](const std::string&, const std::string&, const std::string&) {
        return StageReply("สวัสดีครับ ยินดีที่ได้คุยด้วยครับ", ReplyProvenance::conversational("greeting"));
    };
    auto evolution = std::make_shared<SelfEvolution>();
    options.stages.evolution = evolution;
    RorezE3 engine(std::move(options));
    RorezE3Result r;
    // The hundredth answer still lacks the route, so a distilled route first shows in the answer
    // after it.
    for (int i = 0; i < 100; ++i) {
        r = engine.ask("สวัสดีครับ", "s");
        ASSERT_FALSE(r.metadata.contains("learned_route")) << i;
    }
    const Stages expected = r.stages;
    r = engine.ask("สวัสดีครับ", "s");
    ASSERT_TRUE(r.metadata.contains("learned_route"));
    EXPECT_EQ(r.metadata["learned_route"].get<Stages>(), expected);
    EXPECT_EQ(engine.stats()["evolution"]["routes"]["learned_routes"], 1);
}

}  // namespace
}  // namespace pipeline::brain::v3
