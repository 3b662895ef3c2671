/*
 * Tests which stages the pipeline's driver runs, which answer it accepts and what confidence it
 * reports. The stages are scripted and time is moved by hand, so a case can spend five seconds
 * without waiting. Most tests build a DriverRig, script one or more stages, call think and compare
 * the list of stages that ran with the result. The numbers sit close to either side of a limit, so
 * a changed threshold, factor or budget shows up as a failed row. The later tests cover feedback,
 * failing stages, the context handed to stages, statistics and engine replacement.
 */
#include "pipeline/brain/v2/thinking/thinking_pipeline.h"

#include <gtest/gtest.h>

#include "pipeline/brain/v2/knowledge/concept_set_network.h"
#include "pipeline/brain/v2/thinking/thinking_pipeline_test_support.h"
#include "pipeline/brain/v2/thinking/thinking_router.h"

namespace pipeline::brain::v2::thinking {
namespace {

using common::Json;
using language::IntentType;
using testing::FakeCorrector;
using testing::FakeEvaluator;
using testing::FakeSimulation;
using testing::HandClock;
using testing::make_intent;
using testing::Scripted;
using testing::StageScript;
using testing::text_of;
using Names = std::vector<std::string>;

// Builds one engine on first use and hands out copies of the same shared pointer, so the rigs
// share its state. The outer pointer is never deleted, which keeps the engine alive to the end of
// the process and avoids running its destructor during static destruction.
std::shared_ptr<reasoning::ReasoningEngine> shared_reasoning() {
    static auto* engine = new std::shared_ptr<reasoning::ReasoningEngine>(std::make_shared<reasoning::ReasoningEngine>());
    return *engine;
}

// A pipeline with scripted stages, a hand clock and no Koopman objects.
struct DriverRig {
    // Declared first and so destroyed last, after the pipeline and the script that were built with
    // it.
    HandClock hand;
    std::shared_ptr<ThinkingPipeline> pipeline;
    std::unique_ptr<StageScript> script;

    explicit DriverRig(ThinkingCollaborators c = {}, bool routed = false) {
        // A router is added only on request and never replaces one the caller passed. It runs on
        // the hand clock like the pipeline. Without a router the driver falls back to the stage
        // order of the intent and the five-second budget.
        if (routed && !c.thinking_router) c.thinking_router = std::make_shared<ThinkingRouter>(hand.clock());
        pipeline = std::make_shared<ThinkingPipeline>(shared_reasoning(), std::move(c), koopman::KoopmanObjects{},
                                                      hand.clock());
        // Has to come after the pipeline is built, since the script is attached to that object.
        script = std::make_unique<StageScript>(*pipeline, hand);
    }
};

// Routed through chain second: retrieve, chain, compose, teacher (a decision; a comparison infers second).
const std::string kCompareTh = "ควรเลือกแมวหรือหมา";
// The same choice with one Latin word in it, which is enough to spare an English answer the
// language penalty.
const std::string kCompareLatin = "ควรเลือก cat หรือหมา";
const std::string kExplainTh = "อธิบายแรงโน้มถ่วง";         // routed: retrieve, chain, decompose, compose, teacher
// The order counts, because the list is compared element by element with the stages that ran. It
// is the order of an unknown intent without a route.
const Names kAll = {"retrieve", "infer", "chain", "compose", "decompose", "search", "teacher"};

// The default source matters: a chain answer without sources loses 30 %, so 0.8 becomes 0.56.
// Cases that are not about sources keep the default and get their confidence back unchanged.
Scripted ok(std::string answer, double conf, std::vector<std::string> sources = {"src"}, Json meta = Json::object()) {
    Scripted s;
    s.success = true;
    s.answer = std::move(answer);
    s.confidence = conf;
    s.sources = std::move(sources);
    s.metadata = std::move(meta);
    return s;
}

// A stage that takes the given time and finds nothing, for the cases where only the time budget
// matters.
Scripted slow_failure(double seconds) {
    Scripted s;
    s.method = "no_results";
    s.spend_s = seconds;
    return s;
}

// Takes a copy of a script and adds a duration, so that a successful answer can be slow too.
Scripted slow(Scripted s, double seconds) {
    s.spend_s = seconds;
    return s;
}

// One question with its scripted stages and the expected outcome. A stage without a script gives
// no answer but still counts as run, so it has to be listed in ran.
struct DriverCase {
    const char* name;
    std::string question;
    IntentType intent;
    bool routed;
    Json context;
    std::vector<std::pair<std::string, Scripted>> scripts;
    Names ran;
    std::string stage_reached;  // empty: no answer
    double confidence;
};

TEST(ThinkingPipelineTest, DriverEdgeCases) {
    // Both texts have 100 characters, the minimum for a comparison and the largest in the table,
    // so length never decides the cases that use them. Only the script differs, which is what the
    // language penalty looks at.
    const std::string th100 = text_of(100, "ก");
    const std::string en100 = text_of(100, "e");
    // A sensitivity of 0.7 raises the chain threshold from 0.55 to 0.60, which turns the accepted
    // 0.56 into a rejection.
    const Json sensitive{{"axes", {{"sensitivity", 0.7}}}};
    const std::vector<DriverCase> cases = {
        {"5 s without a route: past it only the teacher runs", "zzz", IntentType::UNKNOWN, false, Json::object(),
         {{"retrieve", slow_failure(5.1)}}, {"retrieve", "teacher"}, "", 0.0},
        {"5 s without a route: within it every stage runs", "zzz", IntentType::UNKNOWN, false, Json::object(),
         {{"retrieve", slow(ok("weak answer", 0.5), 4.9)}}, kAll, "", 0.0},
        {"4 s for an explain route: past it", kExplainTh, IntentType::EXPLAIN, true, Json::object(),
         {{"retrieve", slow_failure(4.1)}}, {"retrieve", "teacher"}, "", 0.0},
        {"4 s for an explain route: within it", kExplainTh, IntentType::EXPLAIN, true, Json::object(),
         {{"retrieve", slow_failure(3.9)}}, {"retrieve", "infer", "teacher"}, "", 0.0},
        {"79 characters at 0.9 are too short to explain", "zzz", IntentType::EXPLAIN, false, Json::object(),
         {{"chain", ok(text_of(79), 0.9)}},
         {"retrieve", "chain", "infer", "compose", "decompose", "search", "teacher"}, "", 0.0},
        {"80 characters are enough", "zzz", IntentType::EXPLAIN, false, Json::object(),
         {{"chain", ok(text_of(80), 0.9)}}, {"retrieve", "chain"}, "chain", 0.9},
        {"a retrieve answer at score 5.0 is exempt", "zzz", IntentType::EXPLAIN, false, Json::object(),
         {{"retrieve", ok(text_of(79), 0.9, {}, {{"score", 5.0}})}}, {"retrieve"}, "retrieve", 0.9},
        {"at score 4.9 it is not", "zzz", IntentType::EXPLAIN, false, Json::object(),
         {{"retrieve", ok(text_of(79), 0.9, {}, {{"score", 4.9}})}},
         {"retrieve", "chain", "infer", "compose", "decompose", "search", "teacher"}, "", 0.0},
        {"retrieve and infer fail: the teacher is next", "zzz", IntentType::UNKNOWN, false, Json::object(), {},
         {"retrieve", "infer", "teacher"}, "", 0.0},
        {"routed chain at 0.3 is judged, compose passed over", kCompareTh, IntentType::COMPARE, true,
         Json::object(), {{"chain", ok(th100, 0.3)}}, {"retrieve", "chain", "teacher"}, "", 0.0},
        {"a teacher answer of 11 characters passes", "zzz", IntentType::UNKNOWN, false, Json::object(),
         {{"teacher", ok("eleven char", 0.85, {})}}, {"retrieve", "infer", "teacher"}, "teacher", 0.85},
        {"0.8 without sources is 0.56, accepted at 0.55", kCompareTh, IntentType::COMPARE, true, Json::object(),
         {{"chain", ok(th100, 0.8, {})}}, {"retrieve", "chain"}, "chain", 0.56},
        {"and rejected at 0.60", kCompareTh, IntentType::COMPARE, true, sensitive, {{"chain", ok(th100, 0.8, {})}},
         {"retrieve", "chain", "compose", "teacher"}, "", 0.0},
        {"an English answer to a Thai question ends at 0.54", kCompareTh, IntentType::COMPARE, true,
         Json::object(), {{"chain", ok(en100, 0.9)}}, {"retrieve", "chain"}, "chain", 0.54},
        {"a Latin term in the question keeps 0.9", kCompareLatin, IntentType::COMPARE, true, Json::object(),
         {{"chain", ok(en100, 0.9)}}, {"retrieve", "chain"}, "chain", 0.9},
        {"the penalty comes after acceptance, below the threshold", kCompareTh, IntentType::COMPARE, true,
         Json::object(), {{"retrieve", ok(en100, 0.8, {}, {{"score", 6.0}})}}, {"retrieve"}, "retrieve", 0.48},
    };
    // Each case gets its own rig, so no script, elapsed time or earlier question carries over.
    for (const auto& c : cases) {
        DriverRig rig({}, c.routed);
        for (const auto& [stage, s] : c.scripts) rig.script->set(stage, s);
        const ThinkingResult r = rig.pipeline->think(c.question, make_intent(c.intent), c.context);
        EXPECT_EQ(rig.script->ran(), c.ran) << c.name;
        EXPECT_EQ(r.stage_reached, c.stage_reached) << c.name;
        EXPECT_EQ(r.answer.has_value(), !c.stage_reached.empty()) << c.name;
        // The language penalty multiplies by 0.6: 0.9 becomes 0.54 and 0.8 becomes 0.48. Both lie
        // below the threshold of their stage and are still returned, because acceptance was
        // decided before the penalty.
        EXPECT_NEAR(r.confidence, c.confidence, 1e-9) << c.name;
        // A stage that was passed over leaves no record, so the number of records equals the
        // number of stages run.
        EXPECT_EQ(r.stages.size(), c.ran.size()) << c.name;
        if (!c.stage_reached.empty()) {
            EXPECT_EQ(r.method_used, c.stage_reached + ":scripted") << c.name;
        }
        // The flag follows the accepted answer, not the attempt: where the teacher ran and found
        // nothing, it stays false.
        EXPECT_EQ(r.asked_teacher, c.stage_reached == "teacher") << c.name;
        EXPECT_EQ(r.learned, r.asked_teacher) << c.name;
    }
}

// The argument is in milliseconds and the result in seconds. 500 ms would be 0.5 s and is lifted
// to 2, 4000 ms lies inside the range and stays 4, and 15000 ms is cut to 10. Without a route the
// answer is a fixed 5.
TEST(ThinkingPipelineTest, DeadlineIsTheRouteBudgetWithinTwoAndTenSeconds) {
    EXPECT_EQ(stage_deadline_s(std::nullopt), 5.0);
    EXPECT_EQ(stage_deadline_s(500.0), 2.0);    // factual
    EXPECT_EQ(stage_deadline_s(100.0), 2.0);    // math
    EXPECT_EQ(stage_deadline_s(4000.0), 4.0);   // explain
    EXPECT_EQ(stage_deadline_s(15000.0), 10.0); // an escalated teacher route
}

struct GateCase {
    const char* name;
    double domain_confidence;  // of the evaluator; -1: no evaluator
    // Used only when there is an evaluator. {0.5, true} is the neutral value, which leaves the
    // confidence as it is.
    EvaluationVerdict verdict;
    // Goes into the question's context under "axes".
    Json axes;
    double chain_confidence;
    std::string stage_reached;
    double confidence;
};

// The chain stage (base threshold 0.55) of a routed compare question, with sources and a Thai answer.
TEST(ThinkingPipelineTest, ThresholdAdjustmentsAndEvaluatorGate) {
    // The base is 0.55. Less 0.03 it is 0.52, so 0.53 passes; plus 0.05 it is 0.60, so 0.59 fails
    // and 0.61 passes. Distant knowledge gives 0.50 and deep reasoning 0.58. The evaluation then
    // changes the confidence of an answer already accepted: 0.58 times 0.8 is 0.464, which is
    // returned although it lies below the threshold, and 0.9 plus 0.1 is held at 0.95.
    const std::vector<GateCase> cases = {
        {"plain threshold rejects 0.54", -1, {}, Json::object(), 0.54, "", 0.0},
        {"trusted domain lowers it by 0.03", 0.8, {0.5, true}, Json::object(), 0.53, "chain", 0.53},
        {"untried domain raises it by 0.05", 0.3, {0.5, true}, Json::object(), 0.59, "", 0.0},
        {"untried domain, 0.61 passes", 0.3, {0.5, true}, Json::object(), 0.61, "chain", 0.61},
        {"distant knowledge lowers it by 0.05", -1, {}, Json{{"knowledge_distance", 0.8}}, 0.51, "chain", 0.51},
        {"deep reasoning raises it by 0.03", -1, {}, Json{{"reasoning_depth", 0.8}}, 0.57, "", 0.0},
        {"multi-step and sensitivity add up", -1, {}, Json{{"multi_step", 0.7}, {"sensitivity", 0.7}}, 0.64, "",
         0.0},
        {"non-numeric axes are ignored", -1, {}, Json{{"sensitivity", "high"}, {"multi_step", nullptr}}, 0.56,
         "chain", 0.56},
        {"a strong evaluation adds 0.1", 0.5, {0.8, true}, Json::object(), 0.58, "chain", 0.68},
        {"the raise stops at 0.95", 0.5, {0.8, true}, Json::object(), 0.9, "chain", 0.95},
        {"a weak evaluation takes a fifth", 0.5, {0.2, true}, Json::object(), 0.58, "chain", 0.464},
        {"an untrusted poor answer is rejected", 0.5, {0.1, false}, Json::object(), 0.58, "", 0.0},
        {"a trusted poor answer is only reduced", 0.5, {0.1, true}, Json::object(), 0.58, "chain", 0.464},
    };
    for (const auto& c : cases) {
        ThinkingCollaborators collab;
        std::shared_ptr<FakeEvaluator> evaluator;
        // A negative value leaves the collaborator null, so these rows show the thresholds with no
        // evaluator at work.
        if (c.domain_confidence >= 0) {
            evaluator = std::make_shared<FakeEvaluator>();
            evaluator->domain = c.domain_confidence;
            evaluator->verdict = c.verdict;
            collab.evaluator = evaluator;
        }
        DriverRig rig(std::move(collab), true);
        // A Thai text of 100 characters with a source meets the length rule and avoids both
        // penalties, which leaves the confidence as the only thing that varies.
        rig.script->set("chain", ok(text_of(100, "ก"), c.chain_confidence));
        const ThinkingResult r =
            rig.pipeline->think(kCompareTh, make_intent(IntentType::COMPARE), Json{{"axes", c.axes}});
        EXPECT_EQ(r.stage_reached, c.stage_reached) << c.name;
        EXPECT_NEAR(r.confidence, c.confidence, 1e-9) << c.name;
    }
}

TEST(ThinkingPipelineTest, SimulatorAndCorrectorGates) {
    struct Case {
        const char* name;
        SimulationVerdict prediction;
        double quality;
        double chain_confidence;
        std::string stage_reached;
        double confidence;
    };
    const std::vector<Case> cases = {
        {"a confident failure prediction takes 30 %", {false, 0.8}, 1.0, 0.9, "chain", 0.63},
        {"and rejects what falls below", {false, 0.8}, 1.0, 0.7, "", 0.0},
        {"an unsure failure prediction does nothing", {false, 0.7}, 1.0, 0.7, "chain", 0.7},
        {"a predicted success does nothing", {true, 0.9}, 1.0, 0.7, "chain", 0.7},
        {"a poor correction quality rejects", {true, 0.5}, 0.29, 0.9, "", 0.0},
        {"quality 0.3 passes", {true, 0.5}, 0.3, 0.9, "chain", 0.9},
    };
    for (const auto& c : cases) {
        auto sim = std::make_shared<FakeSimulation>();
        sim->verdict = c.prediction;
        auto corrector = std::make_shared<FakeCorrector>();
        corrector->quality = c.quality;
        ThinkingCollaborators collab;
        // Both gates are present in every row, so each row gives the one it does not test a value
        // that changes nothing: quality 1.0 or a predicted success.
        collab.simulator = sim;
        collab.corrector = corrector;
        DriverRig rig(std::move(collab), true);
        rig.script->set("chain", ok(text_of(100, "ก"), c.chain_confidence));
        const ThinkingResult r = rig.pipeline->think(kCompareTh, make_intent(IntentType::COMPARE));
        EXPECT_EQ(r.stage_reached, c.stage_reached) << c.name;
        EXPECT_NEAR(r.confidence, c.confidence, 1e-9) << c.name;
    }
}

// The first half gives each gate a verdict that would reject or reduce an answer and shows that a
// teacher answer keeps its 0.85. The second half makes the same gates throw and shows that a chain
// answer then passes as if they were absent.
TEST(ThinkingPipelineTest, GatesSkipTheTeacherAndFailingGatesDoNotAct) {
    auto evaluator = std::make_shared<FakeEvaluator>();
    evaluator->verdict = {0.0, false};  // would reject anything it judged
    auto sim = std::make_shared<FakeSimulation>();
    sim->verdict = {false, 0.99};
    auto corrector = std::make_shared<FakeCorrector>();
    corrector->quality = 0.0;
    ThinkingCollaborators collab;
    collab.evaluator = evaluator;
    collab.simulator = sim;
    collab.corrector = corrector;
    // The collaborators are copied, not moved, because the second rig below uses them again.
    DriverRig rig(collab);
    rig.script->set("teacher", ok("a teacher answer", 0.85, {}));
    ThinkingResult r = rig.pipeline->think("zzz", make_intent(IntentType::UNKNOWN));
    EXPECT_EQ(r.stage_reached, "teacher");
    EXPECT_EQ(r.confidence, 0.85);

    // Both rigs point to the same fakes, so setting the flags here is enough for the rig built
    // next.
    evaluator->throws = true;
    sim->throws = true;
    corrector->throws = true;
    DriverRig broken(collab, true);
    broken.script->set("chain", ok(text_of(100, "ก"), 0.6));
    r = broken.pipeline->think(kCompareTh, make_intent(IntentType::COMPARE));
    EXPECT_EQ(r.stage_reached, "chain");
    // An exact comparison is right here, since no gate may have done arithmetic on the value.
    EXPECT_EQ(r.confidence, 0.6);
}

// Three questions lead to two feedback entries: a chain answer that counts as a success, a teacher
// answer that counts as a failure, and a question without an answer that is not reported.
TEST(ThinkingPipelineTest, FeedbackGoesToTheEvaluatorAndTheRouter) {
    auto evaluator = std::make_shared<FakeEvaluator>();
    auto router = std::make_shared<ThinkingRouter>();
    ThinkingCollaborators collab;
    collab.evaluator = evaluator;
    collab.thinking_router = router;
    // The router passed in is enough to route the questions; the second argument is needed only
    // when the rig should make its own.
    DriverRig rig(collab);
    rig.script->set("chain", ok(text_of(100, "ก"), 0.6));
    rig.pipeline->think(kCompareTh, make_intent(IntentType::COMPARE));
    rig.script->set("chain", ok(text_of(100, "ก"), 0.3));
    rig.script->set("teacher", ok("a teacher answer", 0.9, {}));
    rig.pipeline->think(kCompareTh + " ", make_intent(IntentType::COMPARE));
    // An empty script takes the teacher's answer away again, since scripts stay set from one
    // question to the next.
    rig.script->set("teacher", Scripted{});
    rig.pipeline->think("zzz", make_intent(IntentType::UNKNOWN));  // no answer: no feedback

    ASSERT_EQ(evaluator->feedback.size(), 2u);
    EXPECT_EQ(evaluator->feedback[0], std::make_tuple(std::string("compare"), 0.6, true));
    // A teacher answer never counts as the pipeline's own success.
    EXPECT_EQ(evaluator->feedback[1], std::make_tuple(std::string("compare"), 0.9, false));
    // One success in two entries.
    EXPECT_EQ(router->get_accuracy("compare"), 0.5);
    EXPECT_EQ(router->history_size(), 2u);
}

// A router that cannot route: the intent's own order is used.
struct BrokenRouter : ThinkingRouter {
    // Only routing is replaced. The history is still that of ThinkingRouter, so the test can read
    // from it that no feedback arrived.
    RouteDecision route(const std::string&, const std::string&, const std::vector<std::string>&,
                        const Json&) override {
        throw std::runtime_error("regular expression match limit exceeded");
    }
};

// The intent is CODE although the question is a comparison, so the stages that ran can be checked
// against the code row. The weak retrieve answer is needed: if retrieve and infer both failed, the
// teacher would come before search. Search passes with 0.5 against 0.35 and 40 characters against
// the default 30.
TEST(ThinkingPipelineTest, RoutingFailureKeepsTheIntentOrderAndNoRouterFeedback) {
    ThinkingCollaborators collab;
    auto router = std::make_shared<BrokenRouter>();
    collab.thinking_router = router;
    DriverRig rig(collab);
    rig.script->set("retrieve", ok("weak", 0.5));
    rig.script->set("search", ok(text_of(40, "ก"), 0.5));
    const ThinkingResult r = rig.pipeline->think(kCompareTh, make_intent(IntentType::CODE));
    EXPECT_EQ(rig.script->ran(), (Names{"retrieve", "infer", "search"}));
    EXPECT_EQ(r.stage_reached, "search");
    EXPECT_EQ(router->history_size(), 0u);
}

// A type of its own shows that the error text names the type actually thrown, without its
// namespace, and not the base class.
struct TypedFailure : std::logic_error {
    using std::logic_error::logic_error;
};

// Two throwing stages count as two failures, so the teacher runs third and its answer still comes
// through.
TEST(ThinkingPipelineTest, StageFailuresBecomeFailedResultsAndAnswersValidText) {
    DriverRig rig;
    rig.pipeline->set_stage("retrieve", [](ThinkingContext&) -> StageResult { throw std::out_of_range("x"); });
    rig.pipeline->set_stage("infer", [](ThinkingContext&) -> StageResult { throw TypedFailure("y"); });
    rig.pipeline->set_stage("teacher", [](ThinkingContext& ctx) {
        StageResult r;
        r.stage = "teacher";
        r.success = true;
        // The two bytes are not valid UTF-8. The blank after them ends the escape, which would
        // otherwise take the b of "bytes" as another hex digit. The number shows how many earlier
        // results the teacher receives; it is 0 because failed stages are not passed on.
        r.answer = "bad \xff\xfe bytes from " + std::to_string(ctx.prior_results.size());
        r.confidence = 0.9;
        r.method = "teacher_api";
        r.provenance = store::ReplyProvenance::knowledge("teacher", ctx.question);
        return r;
    });
    const ThinkingResult r = rig.pipeline->think("zzz", make_intent(IntentType::UNKNOWN));
    ASSERT_EQ(r.stages.size(), 3u);
    EXPECT_EQ(r.stages[0].method, "error:out_of_range");
    EXPECT_EQ(r.stages[1].method, "error:TypedFailure");
    EXPECT_FALSE(r.stages[0].success);
    ASSERT_TRUE(r.answer.has_value());
    // Each invalid byte is replaced by one U+FFFD, so the result can be written as JSON without an
    // exception.
    EXPECT_EQ(*r.answer, "bad \xEF\xBF\xBD\xEF\xBF\xBD bytes from 0");
    EXPECT_NO_THROW(r.to_dict().dump());

    const reasoning::ThinkResult t = r.to_think_result();
    EXPECT_EQ(t.problem, "zzz");
    EXPECT_EQ(t.answer, Json(*r.answer));
    EXPECT_EQ(t.method_used, "teacher:teacher_api");
    // The steps include the failed stages, each as stage and method joined by a colon.
    EXPECT_EQ(t.steps_taken, (Names{"retrieve:error:out_of_range", "infer:error:TypedFailure", "teacher:teacher_api"}));
    EXPECT_TRUE(t.asked_teacher);
    EXPECT_TRUE(t.learned);
    EXPECT_TRUE(t.error.empty());
    EXPECT_TRUE(t.success());
    EXPECT_TRUE(r.success());
}

TEST(ThinkingPipelineTest, ContextComesFromTheIntentWithFallbacks) {
    DriverRig rig;
    ThinkingContext seen;
    // The stage copies the context out and then fails, so the assertions can look at it after
    // think has returned.
    rig.pipeline->set_stage("retrieve", [&seen](ThinkingContext& ctx) {
        seen = ctx;
        StageResult r;
        r.stage = "retrieve";
        return r;
    });
    language::Intent bare = make_intent(IntentType::HOW_TO);
    bare.entities = Json::array({1, 2});  // not a map: ignored
    const std::string question = "How To Fix A Very Long Bicycle Chain Quickly, Please";
    rig.pipeline->think(question, bare, Json{{"session_id", "s1"}, {"skip_cache", true}});
    EXPECT_EQ(seen.intent_type, "how_to");
    // Without a topic in the intent, the first 30 characters of the question stand in, with their
    // case kept.
    EXPECT_EQ(seen.topic, "How To Fix A Very Long Bicycle");
    // The fallback keywords are lower case and split at blanks. The single letter "a" is dropped,
    // and punctuation stays attached, as in "quickly,".
    EXPECT_EQ(seen.keywords, (Names{"how", "to", "fix", "very", "long", "bicycle", "chain", "quickly,", "please"}));
    EXPECT_TRUE(seen.entities.is_object());
    EXPECT_TRUE(seen.entities.empty());
    EXPECT_EQ(seen.session_id, "s1");
    EXPECT_TRUE(seen.skip_cache);

    // An intent that carries its own topic, keywords and entities is used as it is, and no
    // fallback applies.
    language::Intent full = make_intent(IntentType::DEFINE, {"bike"});
    full.topic = "bikes";
    full.entities = Json{{"thing", "bike"}};
    rig.pipeline->think(question, full, Json::array());  // a context that is not a map counts as empty
    EXPECT_EQ(seen.topic, "bikes");
    EXPECT_EQ(seen.keywords, Names{"bike"});
    EXPECT_EQ(seen.entities, (Json{{"thing", "bike"}}));
    EXPECT_EQ(seen.session_id, "default");
    EXPECT_FALSE(seen.skip_cache);
}

// The four questions are answered by teacher, retrieve, retrieve and teacher. That makes two
// teacher calls in four thinks, a rate of 0.5, and two hits for each of the two stages.
TEST(ThinkingPipelineTest, StatsCountThinksTeacherAnswersAndStageHits) {
    DriverRig rig;
    rig.script->set("teacher", ok("a teacher answer", 0.85, {}));
    rig.pipeline->think("zzz", make_intent(IntentType::UNKNOWN));
    rig.script->set("retrieve", ok(text_of(40), 0.9));
    rig.pipeline->think("zzz", make_intent(IntentType::UNKNOWN));
    rig.pipeline->think("zzz", make_intent(IntentType::UNKNOWN));
    rig.script->set("retrieve", ok("", 0.9));  // a success without an answer is not a hit
    rig.pipeline->think("zzz", make_intent(IntentType::UNKNOWN));
    const Json s = rig.pipeline->stats();
    EXPECT_EQ(s["total_thinks"], 4);
    EXPECT_EQ(s["total_teacher_calls"], 2);  // the last question fell through to the teacher again
    EXPECT_EQ(s["teacher_rate"], 0.5);
    EXPECT_EQ(s["stage_hits"], (Json{{"teacher", 2}, {"retrieve", 2}}));
    // A pipeline that has not been asked anything reports 0.0, so the rate is defined even with no
    // thinks to divide by.
    EXPECT_EQ(ThinkingPipeline(shared_reasoning(), {}, {}).stats()["teacher_rate"], 0.0);
}

// An unknown stage name and a missing reasoning engine are refused with an exception. The rig
// passes no teacher, and the pipeline then holds the engine's own.
TEST(ThinkingPipelineTest, SwappedEnginesReachOnlyLaterQuestions) {
    DriverRig rig;
    EXPECT_THROW(rig.pipeline->set_stage("dream", {}), std::invalid_argument);
    EXPECT_THROW(ThinkingPipeline(nullptr, {}, koopman::KoopmanObjects{}), std::invalid_argument);
    EXPECT_EQ(rig.pipeline->collaborators().teacher, shared_reasoning()->teacher());
    std::vector<bool> had_network;
    rig.pipeline->set_stage("retrieve", [&](ThinkingContext& ctx) {
        // Records for each question whether its context carried a network: not for the first, but
        // for the one asked after the network was set.
        had_network.push_back(ctx.concept_network != nullptr);
        StageResult r;
        r.stage = "retrieve";
        return r;
    });
    rig.pipeline->think("zzz", make_intent(IntentType::UNKNOWN));
    rig.pipeline->set_concept_network(std::make_shared<knowledge::ConceptNetwork>(10));
    rig.pipeline->think("zzz", make_intent(IntentType::UNKNOWN));
    EXPECT_EQ(had_network, (std::vector<bool>{false, true}));
}

}  // namespace
}  // namespace pipeline::brain::v2::thinking
