/*
 * Puts the real engines behind their adapters and runs them through the pipeline's infer stage,
 * then over stores that other threads are changing. The stage tests give the pipeline just the
 * collaborators under test, so the method string of the result tells which one answered. The
 * threaded test lets learners and readers share one reasoning engine and checks afterwards that no
 * count was lost. The last test covers construction without an engine.
 */
#include "pipeline/brain/v2/thinking/deliberation_adapters.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/brain/v2/reasoning/procedure_map.h"
#include "pipeline/brain/v2/reasoning/reasoning.h"
#include "pipeline/brain/v2/reasoning/self_analyzer.h"
#include "pipeline/brain/v2/store/procedure_store.h"
#include "pipeline/brain/v2/thinking/thinking_stages_test_support.h"

namespace pipeline::brain::v2::thinking {
namespace {

using common::Json;

// Builds a one-step procedure without inputs, tests or requirements, so that only name,
// description, domain and the single tag tell the procedures apart.
store::Procedure tagged_deliberation_proc(const std::string& name, const std::string& description,
                                          const std::string& domain, const std::string& tag) {
    return store::make_procedure(name, description, {},
                                 Json::parse(R"([{"type": "RETURN", "args": {"value": 1}}])"), Json::array(),
                                 {}, {tag}, domain);
}

TEST(DeliberationAdapters, InferStageRejectsTheWeakMultiBrainAndTakesTheDebate) {
    auto engine = std::make_shared<reasoning::ReasoningEngine>();
    // Kept in a variable of its own because the adapter hides the orchestrator's stats, which are
    // read at the end.
    auto multi = MultiBrainOrchestrator::over(*engine);
    ThinkingCollaborators c;
    c.multi_brain = std::make_shared<MultiBrainAdapter>(multi);
    c.adversarial_debate = std::make_shared<DebateAdapter>(std::make_shared<AdversarialDebate>());
    auto p = testing::stage_pipeline(std::move(c), engine);
    auto ctx = testing::stage_context("ควรเลือกแบบไหนดี?");
    const StageResult r = infer_stage(*p, ctx);
    // Empty stores leave every view at 0.3, below the multi-brain's gate; a debate without evidence is 3-0,
    // and its verdict ("Supported: pro wins 3/3 rounds") says nothing of the question: no answer.
    EXPECT_FALSE(r.success);
    EXPECT_NE(r.method, "debate:3v0");
    // One think shows that the multi-brain was really asked and its answer turned down, not passed
    // over by suits().
    EXPECT_EQ(multi->stats()["total_thinks"], 1);
}

TEST(DeliberationAdapters, InferStageAsksDelphiThenTheCrowdOverTheEngineProcedures) {
    auto engine = std::make_shared<reasoning::ReasoningEngine>();
    engine->register_procedure(
        tagged_deliberation_proc("p_one", "first way of doing it well", "math", "ranking"));
    engine->register_procedure(
        tagged_deliberation_proc("p_two", "second way of doing it well", "text", "ranking"));
    engine->register_procedure(
        tagged_deliberation_proc("p_three", "third way of doing it well", "web", "ranking"));
    // Shares neither a name word nor a tag with the other three, so "best solo" finds this one
    // alone and "best ranking" finds only the others.
    engine->register_procedure(tagged_deliberation_proc("solo_method", "the only way", "general", "alone"));

    ThinkingCollaborators with_delphi;
    // A single expert holds a share of 1/1, which passes the threshold of 0.7 in the first of the
    // three possible rounds.
    with_delphi.delphi_engine = std::make_shared<DelphiAdapter>(std::make_shared<DelphiEngine>(3, 0.7));
    auto p = testing::stage_pipeline(std::move(with_delphi), engine);
    auto ctx = testing::stage_context("best solo");
    StageResult r = infer_stage(*p, ctx);
    ASSERT_TRUE(r.success) << r.method;
    EXPECT_EQ(r.method, "delphi:1rounds");  // one expert agrees with itself at once
    EXPECT_EQ(r.answer.value_or(""), "ใช้ solo_method: the only way");

    // A second pipeline over the same engine, this time with the crowd as its only collaborator.
    ThinkingCollaborators with_crowd;
    with_crowd.wisdom_crowds = std::make_shared<CrowdAdapter>(std::make_shared<WisdomOfCrowds>(3));
    auto q = testing::stage_pipeline(std::move(with_crowd), engine);
    auto ctx2 = testing::stage_context("best ranking");
    r = infer_stage(*q, ctx2);
    ASSERT_TRUE(r.success);
    // Three voters with three different descriptions: the winning vote has 1 of 3, shown as 33%.
    EXPECT_EQ(r.method, "wisdom_crowds:33%");
    EXPECT_EQ(r.answer.value_or(""), "วิธีง่าย: first way of doing it well");
    // Agreement 1/3 and full diversity over three domains: 0.6 x 1/3 + 0.4 x 1 = 0.6.
    EXPECT_DOUBLE_EQ(r.confidence, 0.6);
}

// The loops are there to make store reads and writes overlap; the assertions run only after every
// thread has been joined.
TEST(DeliberationAdapters, StoreReadersAndLearnersShareTheEngineAtOnce) {
    auto engine = std::make_shared<reasoning::ReasoningEngine>();
    auto multi = MultiBrainOrchestrator::over(*engine);
    // The debate must take the engine's own store mutex along with its stores. With a different
    // mutex its shared lock would not hold off the engine's writers.
    AdversarialDebate debate(engine->procedures(), engine->contrasts(), engine->graph(),
                             engine->shared_store_mutex());
    auto analyzer = engine->engines().analyzer;
    std::vector<std::thread> threads;
    // Learners: registering procedures and concepts and failing problems change the stores.
    threads.emplace_back([&] {
        for (int i = 0; i < 40; ++i) {
            engine->register_procedure(
                tagged_deliberation_proc("cost_" + std::to_string(i), "d", "math", "cost"));
            engine->register_concept("cost" + std::to_string(i), {"cost_0"});
            engine->think("cost plan " + std::to_string(i));
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 40; ++i) {
            analyzer->record_failure("cost plan", "m", "m", Json::object(), "Procedure not found: x");
            // A cast to a reference throws if the analyzer is of another type, and an exception
            // leaving the thread would end the whole test program.
            dynamic_cast<reasoning::SelfAnalyzer&>(*analyzer).analyze();
        }
    });
    // Readers: the multi-brain and a debate over the same stores.
    threads.emplace_back([&] {
        for (int i = 0; i < 10; ++i) multi->think("cost plan strategy");
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 40; ++i) debate.debate("cost plan", 3);
    });
    for (std::thread& t : threads) t.join();
    // Ten thinks at 96 agents each; a lost update would leave the total lower.
    EXPECT_EQ(multi->stats()["total_agents_invoked"], 960);
    // 40 debates of 3 rounds each, so no debate stops early while the stores change.
    EXPECT_EQ(debate.stats()["total_rounds"], 120);
}

TEST(DeliberationAdapters, AdaptersNeedAnEngine) {
    EXPECT_THROW(MultiBrainAdapter(nullptr), std::invalid_argument);
    EXPECT_THROW(DebateAdapter(nullptr), std::invalid_argument);
    EXPECT_THROW(DelphiAdapter(nullptr), std::invalid_argument);
    EXPECT_THROW(CrowdAdapter(nullptr), std::invalid_argument);
}

}  // namespace
}  // namespace pipeline::brain::v2::thinking
