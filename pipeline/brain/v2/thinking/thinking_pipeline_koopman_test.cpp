/*
 * Runs the thinking pipeline with real Koopman objects and scripted stages, and checks what passes
 * between them. Each test builds a pipeline through the fixture, attaches a StageScript that
 * decides what the stages return and records which ran, then calls think and inspects both the
 * result and the fixture's own cache, landscape and meter. Because the pipeline holds pointers to
 * those fixture objects, a test can seed the cache beforehand and see what was learned afterwards.
 * The cases cover cache hits, the confidence needed for learning, refused assembly verdicts, the
 * world slot adapter and concurrent thinking.
 */
#include <gtest/gtest.h>

#include <thread>

#include "common/test_support.h"
#include "pipeline/brain/v2/koopman/attractor_landscape.h"
#include "pipeline/brain/v2/koopman/free_energy.h"
#include "pipeline/brain/v2/koopman/predictive_coding.h"
#include "pipeline/brain/v2/thinking/thinking_pipeline.h"
#include "pipeline/brain/v2/thinking/thinking_pipeline_slot.h"
#include "pipeline/brain/v2/thinking/thinking_pipeline_test_support.h"
#include "pipeline/brain/v2/thinking/thinking_router.h"

namespace pipeline::brain::v2::thinking {
namespace {

using common::Json;
using language::IntentType;
using testing::FakeEvaluator;
using testing::HandClock;
using testing::make_intent;
using testing::Scripted;
using testing::StageScript;

// The confidence is the part the tests vary: the learning test sets it on either side of 0.5, and
// the thread test picks a value that is learned but not served from the cache.
Scripted answer_of(std::string answer, double conf) {
    Scripted s;
    s.success = true;
    s.answer = std::move(answer);
    s.confidence = conf;
    s.sources = {"src"};
    return s;
}

// A pipeline over the test's own Koopman objects, in a temporary root.
class KoopmanPipelineTest : public ::testing::Test {
  protected:
    // Declared before cache_, because members are initialised in declaration order and the cache
    // path is built from this root. Destruction runs in reverse, so the directory also outlives
    // the cache.
    common::testing::TempRoot root_;
    koopman::PredictiveCodingEngine cache_{root_.path() / "predictive_cache.json"};
    koopman::AttractorLandscape landscape_;
    koopman::FreeEnergyCalculator meter_;
    HandClock hand_;

    std::shared_ptr<ThinkingPipeline> make(ThinkingCollaborators c = {}) {
        // One engine serves every test in the process. It is built on the first call and held
        // through a heap pointer that is not deleted, so no destructor runs for it at program
        // exit.
        static auto* engine = new std::shared_ptr<reasoning::ReasoningEngine>(
            std::make_shared<reasoning::ReasoningEngine>());
        // The pipeline receives plain addresses of fixture members, so it must not be used after
        // the fixture is gone. The fourth Koopman pointer is null, and time comes from the
        // hand-driven clock.
        return std::make_shared<ThinkingPipeline>(*engine, std::move(c),
                                                  koopman::KoopmanObjects{&cache_, &landscape_, &meter_, nullptr},
                                                  hand_.clock());
    }
};

TEST_F(KoopmanPipelineTest, PredictiveCacheAnswersConfidentEntriesUnlessSkipped) {
    auto pipeline = make();
    StageScript script(*pipeline, hand_);
    // Two entries on either side of the confidence the cache needs before it may answer: 0.9 is
    // served and 0.69 is not. Both carry knowledge provenance, so confidence is what separates
    // them.
    cache_.update("known question", "the cached answer", 0.9,
                  store::ReplyProvenance::knowledge("kb:1", "known question"));
    cache_.update("doubtful question", "a doubtful answer", 0.69,
                  store::ReplyProvenance::knowledge("kb:2", "doubtful question"));

    ThinkingResult r = pipeline->think("known question", make_intent(IntentType::UNKNOWN));
    EXPECT_EQ(r.answer, "the cached answer");
    EXPECT_EQ(r.method_used, "predictive_cache");
    EXPECT_EQ(r.stage_reached, "predictive_cache");
    // A cache hit still reports one stage, so callers reading stages find the source of the answer
    // there, while no scripted stage runs.
    ASSERT_EQ(r.stages.size(), 1u);
    EXPECT_EQ(r.stages[0].method, "predictive_coding");
    EXPECT_DOUBLE_EQ(r.confidence, 0.9);
    EXPECT_TRUE(script.ran().empty());

    // The 0.69 entry is passed over. The stages have no scripted success, so the result has no
    // answer at all rather than the doubtful one.
    r = pipeline->think("doubtful question", make_intent(IntentType::UNKNOWN));
    EXPECT_FALSE(r.answer.has_value());
    EXPECT_EQ(script.ran().size(), 3u);

    r = pipeline->think("known question", make_intent(IntentType::UNKNOWN), Json{{"skip_cache", true}});
    EXPECT_FALSE(r.answer.has_value());
    // The script's record accumulates over calls: three stages from the doubtful question and
    // three more from this one make six.
    EXPECT_EQ(script.ran().size(), 6u);
    // The stages are told too, so the retrieve stage can stand aside.
    EXPECT_EQ(script.skip_cache_seen().back(), true);
    // Three calls were made and all three count, including the one the cache answered without
    // running a stage.
    EXPECT_EQ(pipeline->stats()["total_thinks"], 3);
}

TEST_F(KoopmanPipelineTest, KoopmanObjectsLearnOnlyFromAnswersAtHalfConfidence) {
    auto pipeline = make();
    StageScript script(*pipeline, hand_);
    // 0.45 lies just under the learning limit, so the answer must leave no trace in the cache, the
    // landscape or the meter.
    script.set("teacher", answer_of("a teacher answer", 0.45));
    pipeline->think("first question", make_intent(IntentType::UNKNOWN, {"alpha", "beta", "gamma", "delta"}));
    EXPECT_FALSE(cache_.entry("first question").has_value());
    EXPECT_EQ(landscape_.n_attractors(), 0u);
    EXPECT_EQ(meter_.report().status, "no_data");

    // Exactly 0.5 is enough, which fixes the limit as inclusive. A new question is used so that
    // the entry checked below can only come from this call.
    script.set("teacher", answer_of("a teacher answer", 0.5));
    pipeline->think("second question", make_intent(IntentType::UNKNOWN, {"alpha", "beta", "gamma", "delta"}));
    const auto entry = cache_.entry("second question");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->answer, "a teacher answer");
    EXPECT_DOUBLE_EQ(entry->confidence, 0.5);
    EXPECT_GE(landscape_.n_attractors(), 1u);
    std::vector<std::string> labels;
    for (const auto& a : landscape_.attractors()) labels.push_back(a.label);
    // Four keywords go in, but the fourth must not become an attractor label.
    EXPECT_EQ(std::count(labels.begin(), labels.end(), "delta"), 0);
    EXPECT_EQ(meter_.report().n_active_eigenfunctions, 3);  // retrieve, infer and teacher ran
}

// Stands in for the assembly: it returns a preset verdict or throws, and keeps the time limit it
// was given and the credits handed back.
struct FakeAssembly : AssemblyPort {
    AssemblyVerdict verdict;
    bool throws = false;
    double asked_ms = 0.0;
    std::vector<std::tuple<std::string, std::string, bool>> credits;

    AssemblyVerdict convene(const std::string&, const std::vector<std::string>&, const std::string&, const Json&,
                            double max_time_ms) override {
        // Stored before the throw, so the time limit can be checked for the failing case too.
        asked_ms = max_time_ms;
        if (throws) throw std::runtime_error("assembly broke");
        return verdict;
    }
    void record_result(const std::string& name, const std::string& category, bool ok) override {
        credits.emplace_back(name, category, ok);
    }
};

// The personas' verdicts say nothing of where they came from: however confident, the answer gate refuses
// them and the stages run.
TEST_F(KoopmanPipelineTest, GeniusAssemblyVerdictsOfUnknownProvenanceLetTheStagesRun) {
    const std::string question = "should we " + std::string(50, 'z');  // 60 characters, decision: assembly
    struct Case {
        const char* name;
        double confidence;
        std::string answer;
        bool throws;
        bool answered;
    };
    const std::vector<Case> cases = {
        {"0.35 of unknown provenance", 0.35, "we should weigh zzzzzz first", false, false},
        {"0.5 of unknown provenance", 0.5, "we should weigh zzzzzz first", false, false},
        {"0.34 is not", 0.34, "we should weigh zzzzzz first", false, false},
        {"an empty answer is not", 0.9, "", false, false},
        {"an answer quoting the question only is not", 0.9, "'should we' ต้องมองทั้งระบบ", false, false},
        {"a failing assembly lets the stages run", 0.9, "x", true, false},
    };
    for (const auto& c : cases) {
        // A fresh assembly, router and pipeline per case keep the recorded limit and credits from
        // carrying over. The cache belongs to the fixture and is shared by all cases.
        auto assembly = std::make_shared<FakeAssembly>();
        assembly->throws = c.throws;
        assembly->verdict.answer = c.answer;
        assembly->verdict.confidence = c.confidence;
        assembly->verdict.method = "genius_assembly";
        assembly->verdict.geniuses = {"investor", "questioner", "simplifier", "risk_skeptic"};
        assembly->verdict.convergence = {"c1", "c2", "c3", "c4"};
        assembly->verdict.divergence = {"d1", "d2", "d3"};
        assembly->verdict.blind_spots = {"b1", "b2", "b3"};
        assembly->verdict.meta_insights = {"m1", "m2", "m3"};
        assembly->verdict.elapsed_ms = 12.0;
        auto router = std::make_shared<ThinkingRouter>();
        ThinkingCollaborators collab;
        collab.genius_network = assembly;
        collab.thinking_router = router;
        auto pipeline = make(collab);
        StageScript script(*pipeline, hand_);
        const ThinkingResult r = pipeline->think(question, make_intent(IntentType::UNKNOWN));
        // Proves the assembly was really convened, with a limit of 4000 ms, so a refusal below
        // comes from its verdict or its exception and not from being bypassed.
        EXPECT_EQ(assembly->asked_ms, 4000.0) << c.name;
        if (!c.answered) {
            // Nothing succeeds, so the early exit after chain leaves the teacher.
            EXPECT_EQ(script.ran(), (std::vector<std::string>{"retrieve", "chain", "teacher"})) << c.name;
            // A verdict that was not used earns its personas neither a success nor a failure.
            EXPECT_TRUE(assembly->credits.empty()) << c.name;
            continue;
        }
        const bool good = c.confidence >= 0.5;
        EXPECT_TRUE(script.ran().empty()) << c.name;
        EXPECT_EQ(r.answer, c.answer) << c.name;
        EXPECT_EQ(r.method_used, "genius_assembly:investor,questioner,simplifier") << c.name;
        EXPECT_EQ(r.stage_reached, "genius_assembly") << c.name;
        ASSERT_EQ(r.stages.size(), 1u) << c.name;
        EXPECT_EQ(r.stages[0].method, "genius_assembly") << c.name;
        EXPECT_EQ(r.stages[0].elapsed_ms, 12.0) << c.name;
        EXPECT_EQ(r.stages[0].metadata,
                  (Json{{"geniuses", {"investor", "questioner", "simplifier", "risk_skeptic"}},
                        {"convergence", {"c1", "c2", "c3"}},
                        {"divergence", {"d1", "d2"}},
                        {"blind_spots", {"b1", "b2"}},
                        {"meta_insights", {"m1", "m2"}}}))
            << c.name;
        EXPECT_TRUE(r.sources.empty()) << c.name;
        EXPECT_FALSE(r.asked_teacher) << c.name;
        ASSERT_EQ(assembly->credits.size(), 4u) << c.name;
        EXPECT_EQ(assembly->credits[3], std::make_tuple(std::string("risk_skeptic"), std::string("unknown"), good))
            << c.name;
        EXPECT_EQ(router->get_accuracy("decision"), good ? 1.0 : 0.0) << c.name;
        EXPECT_FALSE(cache_.entry(question).has_value()) << c.name;  // returned before the Koopman updates
    }
}

TEST_F(KoopmanPipelineTest, WorldSlotGivesNoAnswerForAnEmptyOne) {
    auto pipeline = make();
    StageScript script(*pipeline, hand_);
    ThinkingPipelineWorldSlot slot(pipeline);
    koopman::ThinkOutcome out = slot.think("world question", make_intent(IntentType::UNKNOWN), Json::object());
    // With no stage succeeding, the slot reports a missing answer and zero confidence, so its
    // caller can tell this from an answer with empty text.
    EXPECT_FALSE(out.answer.has_value());
    EXPECT_EQ(out.confidence, 0.0);

    script.set("teacher", answer_of("the world's answer", 0.8));
    // Asks the same question again with skip_cache, so the outcome has to come from the teacher
    // scripted just above.
    out = slot.think("world question", make_intent(IntentType::UNKNOWN), Json{{"skip_cache", true}});
    EXPECT_EQ(out.answer, "the world's answer");
    EXPECT_EQ(out.confidence, 0.8);
    // A null pipeline is refused at construction, before think could reach it.
    EXPECT_THROW(ThinkingPipelineWorldSlot(nullptr), std::invalid_argument);
}

TEST_F(KoopmanPipelineTest, EightThreadsThinkAtOnce) {
    auto evaluator = std::make_shared<FakeEvaluator>();
    ThinkingCollaborators collab;
    collab.thinking_router = std::make_shared<ThinkingRouter>();
    collab.evaluator = evaluator;
    auto pipeline = make(collab);
    StageScript script(*pipeline, hand_);
    // 0.6 is high enough to be learned (0.5) but below the 0.69 that the cache test shows is not
    // served. Repeated questions therefore still reach the teacher, and the totals below stay
    // exact.
    script.set("teacher", answer_of("an answer from the teacher", 0.6));
    constexpr int kThreads = 8;
    constexpr int kEach = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Each thread asks five different questions five times over. The thread number
                // keeps them apart, so the cache should end with 8 * 5 = 40 entries after 200
                // thinks.
                const std::string q = "why question " + std::to_string(t) + " " + std::to_string(i % 5);
                const ThinkingResult r = pipeline->think(q, make_intent(IntentType::UNKNOWN));
                EXPECT_EQ(r.stage_reached, "teacher");
                // Once per thread the composition is replaced while other threads may be thinking,
                // and stats is read on every pass, so writers and readers overlap.
                if (i == 3) pipeline->update_composition(nullptr);
                pipeline->stats();
            }
        });
    }
    // All threads must finish before the totals are read, and before the locals captured by
    // reference go out of scope.
    for (auto& th : threads) th.join();
    const Json s = pipeline->stats();
    EXPECT_EQ(s["total_thinks"], kThreads * kEach);
    EXPECT_EQ(s["total_teacher_calls"], kThreads * kEach);
    EXPECT_EQ(s["stage_hits"]["teacher"], kThreads * kEach);
    // One feedback per think, 200 in all: a lost or doubled update under contention would show
    // here.
    EXPECT_EQ(evaluator->feedback.size(), std::size_t(kThreads * kEach));
    EXPECT_EQ(cache_.size(), std::size_t(kThreads * 5));
}

}  // namespace
}  // namespace pipeline::brain::v2::thinking
