/*
 * Checks predictions and simulations against small procedures written as JSON steps, run through a
 * real procedure store and contrast memory. The fixture keeps its own handles to both stores, so a
 * test can add procedures after the engine is built and inspect what it learned. Most tests follow
 * one path: add a procedure, predict or simulate, then compare the output, confidence, reasoning
 * text and model. Exact confidences tell the paths apart: 0.3 for an unknown procedure, 0.5 for a
 * failed trace, 0.6 for a first successful trace and 0.8 for a contrast memory hit.
 */
#include "pipeline/brain/v2/reasoning/simulation.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pipeline/brain/v2/store/contrast_memory.h"
#include "pipeline/brain/v2/store/procedure_store.h"

namespace pipeline::brain::v2::reasoning {
namespace {

using common::Json;

// Uses the name for the first two arguments of make_procedure. Json::parse throws on malformed
// step text, so a typo fails the test at once.
store::Procedure sim_fixture_proc(const std::string& name, std::vector<std::string> params,
                                  const char* steps) {
    return store::make_procedure(name, name, std::move(params), Json::parse(steps));
}

// Members are initialised in declaration order, so `store` and `contrasts` must stay above `sim`,
// which copies their pointers. The graph is null and the mutex is left out, so the engine supplies
// its own.
struct SimulationFixture : ::testing::Test {
    std::shared_ptr<store::ProcedureStore> store = std::make_shared<store::ProcedureStore>();
    std::shared_ptr<store::ContrastMemory> contrasts = std::make_shared<store::ContrastMemory>();
    MentalSimulation sim{store, nullptr, contrasts};

    void SetUp() override {
        store->add(sim_fixture_proc("add", {"a", "b"}, R"([
            {"type": "TRANSFORM", "args": {"op": "add", "args": ["$a", "$b"], "result_var": "result"}},
            {"type": "RETURN", "args": {"value": "$result"}}])"));
    }
};

// Shows the confidence moving from the 0.6 default to the measured accuracy: predict alone leaves
// no record, and one right simulation makes it 1 of 1, so the next prediction reports 1.0.
TEST_F(SimulationFixture, RightPredictionRaisesTheModelsAccuracy) {
    const Json in{{"a", 2}, {"b", 3}};
    const Prediction first = sim.predict("add", in);
    EXPECT_TRUE(first.predicted_success);
    EXPECT_EQ(first.predicted_output, 5);
    EXPECT_DOUBLE_EQ(first.confidence, 0.6);
    EXPECT_EQ(first.reasoning, "mental execution: add(a=int, b=int) → 5");

    const SimulationResult r = sim.simulate("add", in);
    EXPECT_TRUE(r.prediction_correct);
    EXPECT_EQ(r.actual_output, 5);
    EXPECT_EQ(r.learning, "");
    // The ASSERT stops the test before the lines below dereference an empty optional.
    ASSERT_TRUE(sim.get_model("add").has_value());
    EXPECT_DOUBLE_EQ(sim.get_model("add")->prediction_accuracy, 1.0);
    EXPECT_DOUBLE_EQ(sim.predict("add", in).confidence, 1.0);
    EXPECT_EQ(sim.get_model("add")->to_dict(),
              (Json{{"procedure", "add"}, {"behavior", ""}, {"accuracy", "100.0%"}, {"predictions", 1}}));
}

TEST_F(SimulationFixture, TraceRules) {
    store->add(sim_fixture_proc("length", {"xs"}, R"([
        {"type": "TRANSFORM", "args": {"op": "len", "args": ["$xs"], "result_var": "n"}},
        {"type": "RETURN", "args": {"value": "$n"}}])"));
    // One argument is handed through unchanged, whatever the operation.
    EXPECT_EQ(sim.predict("length", Json{{"xs", {1, 2, 3}}}).predicted_output, Json({1, 2, 3}));

    // The trace skips CALL and LOOP, sets s to null because "missing" is unknown, and assigns r
    // its own value. r is still 7, the given input, so no output is predicted.
    store->add(sim_fixture_proc("skips", {"r"}, R"([
        {"type": "CALL", "args": {"procedure": "add", "args": {"a": 1, "b": 2}, "result_var": "r"}},
        {"type": "ASSIGN", "args": {"var": "s", "expr": "$missing"}},
        {"type": "ASSIGN", "args": {"var": "r", "expr": "$r"}},
        {"type": "LOOP", "args": {"var": "i", "iterable": [1], "body": []}}])"));
    // Without a RETURN the trace gives "r" only when it differs from the input of that name.
    EXPECT_EQ(sim.predict("skips", Json{{"r", 7}}).predicted_output, Json());
    // Having no output is not a predicted failure: the unknown name in the ASSIGN did not throw.
    EXPECT_TRUE(sim.predict("skips", Json{{"r", 7}}).predicted_success);
    // No input is called r here, so the assigned list is returned as the result.
    store->add(sim_fixture_proc("sets", {}, R"([{"type": "ASSIGN", "args": {"var": "r", "expr": [9]}}])"));
    EXPECT_EQ(sim.predict("sets", Json::object()).predicted_output, Json({9}));

    struct Case {
        const char* inputs;
        const char* reasoning;
    };
    store->add(sim_fixture_proc("cmp", {"a", "b"}, R"([
        {"type": "TRANSFORM", "args": {"op": "lt", "args": ["$a", "$b"], "result_var": "r"}},
        {"type": "RETURN", "args": {"value": "$r"}}])"));
    // The first case fails inside the store's comparison, whose message is not pinned, so only the
    // prefix is given. The second never reaches the calculator, because b has no value.
    const Case failing[] = {
        {R"({"a": "x", "b": 1})", "mental execution failed: "},  // unlike kinds compared
        {R"({"a": 1})", "mental execution failed: unknown var: b"},
    };
    for (const Case& c : failing) {
        const Prediction p = sim.predict("cmp", Json::parse(c.inputs));
        EXPECT_FALSE(p.predicted_success) << c.inputs;
        EXPECT_DOUBLE_EQ(p.confidence, 0.5);
        // rfind with position 0 can match only at the start, which makes this a prefix test.
        EXPECT_EQ(p.reasoning.rfind(c.reasoning, 0), 0u) << p.reasoning;
    }
    // The keys are given with b first, but the signature comes out sorted. c, d and e are not
    // parameters; they only add kinds to the signature. 1 < 2.5 gives True.
    EXPECT_EQ(
        sim.predict("cmp", Json{{"b", 2.5}, {"a", 1}, {"c", {{"k", nullptr}}}, {"d", nullptr}, {"e", true}})
            .reasoning,
        "mental execution: cmp(a=int, b=float, c=dict, d=None, e=bool) → True");
}

// The store can run "concat" but the trace's calculator lacks it, so the trace fails while the run
// returns "abcd". The flags disagree, which makes this a miss on the pessimistic side.
TEST_F(SimulationFixture, UnsupportedOperationIsPredictedAsFailureThenFoundPessimistic) {
    store->add(sim_fixture_proc("join", {"a", "b"}, R"([
        {"type": "TRANSFORM", "args": {"op": "concat", "args": ["$a", "$b"], "result_var": "r"}},
        {"type": "RETURN", "args": {"value": "$r"}}])"));
    const SimulationResult r = sim.simulate("join", Json{{"a", "ab"}, {"b", "cd"}});
    EXPECT_FALSE(r.prediction.predicted_success);
    EXPECT_DOUBLE_EQ(r.prediction.confidence, 0.5);
    EXPECT_EQ(r.prediction.reasoning, "mental execution failed: cannot mentally compute: concat");
    EXPECT_TRUE(r.actual_success);
    EXPECT_EQ(r.actual_output, "abcd");
    EXPECT_FALSE(r.prediction_correct);
    EXPECT_EQ(r.learning, "predicted failure แต่ succeeded — mental model ของ join pessimistic เกินไป");
}

// The trace turns 1 div 0 into null and still predicts success, while the real run throws. This is
// the one kind of miss that is written to the contrast memory.
TEST_F(SimulationFixture, DivisionByZeroIsAMissTheContrastMemoryLearns) {
    store->add(sim_fixture_proc("ratio", {"a", "b"}, R"([
        {"type": "TRANSFORM", "args": {"op": "div", "args": ["$a", "$b"], "result_var": "r"}},
        {"type": "RETURN", "args": {"value": "$r"}}])"));
    const SimulationResult r = sim.simulate("ratio", Json{{"a", 1}, {"b", 0}});
    EXPECT_TRUE(r.prediction.predicted_success);
    EXPECT_TRUE(r.prediction.predicted_output.is_null());
    EXPECT_FALSE(r.actual_success);
    EXPECT_FALSE(r.prediction_correct);
    EXPECT_EQ(r.learning, "predicted success แต่ failed: " + r.actual_error +
                              " — mental model ของ ratio ยังไม่ครอบคลุม case นี้");
    // The entry is filed under the procedure's own name, with that name as the method to avoid, so
    // asking for "ratio" returns the pair (ratio, reason).
    const auto avoid = contrasts->should_avoid("ratio");
    ASSERT_EQ(avoid.size(), 1u);
    EXPECT_EQ(avoid[0].first, "ratio");
    EXPECT_EQ(avoid[0].second, "simulation miss: " + r.actual_error);
    EXPECT_EQ(sim.stats(), (Json{{"total_simulations", 1},
                                 {"correct_predictions", 0},
                                 {"prediction_accuracy", "0.0%"},
                                 {"learning_events", 1},
                                 {"mental_models", 1}}));
    // The miss is remembered: an input named like the procedure now predicts failure.
    const Prediction again = sim.predict("ratio", Json{{"ratio", 1}});
    // The input key "ratio" hits that entry before any trace starts. The missing a and b therefore
    // do not matter; a trace would have given 0.5 and an unknown variable.
    EXPECT_FALSE(again.predicted_success);
    EXPECT_DOUBLE_EQ(again.confidence, 0.8);
    EXPECT_EQ(again.reasoning, "contrast memory: ratio เคย fail กับ input คล้ายนี้");
}

// The bounded power operation throws, and the trace reports that as a predicted failure. Only
// predict is called, so the procedure itself is not run.
TEST_F(SimulationFixture, OverflowingPowerFailsTheTraceInsteadOfGrowingWithoutBound) {
    store->add(sim_fixture_proc("power", {"a", "b"}, R"([
        {"type": "TRANSFORM", "args": {"op": "pow", "args": ["$a", "$b"], "result_var": "r"}},
        {"type": "RETURN", "args": {"value": "$r"}}])"));
    const Prediction p = sim.predict("power", Json{{"a", 99999999}, {"b", 99999999}});
    EXPECT_FALSE(p.predicted_success);
    EXPECT_DOUBLE_EQ(p.confidence, 0.5);
    EXPECT_EQ(p.reasoning.rfind("mental execution failed: ", 0), 0u);
}

// An unknown name returns before the inputs are looked at. predict writes nothing, so no mistake
// is stored and no model appears.
TEST_F(SimulationFixture, UnknownProcedureLeavesEverythingAlone) {
    const Prediction p = sim.predict("stage_retrieve", Json{{"question", "q"}, {"answer", "a"}});
    EXPECT_TRUE(p.predicted_success);
    EXPECT_DOUBLE_EQ(p.confidence, 0.3);
    EXPECT_EQ(p.reasoning, "procedure 'stage_retrieve' unknown — no prediction");
    EXPECT_EQ(contrasts->count(), 0u);
    EXPECT_FALSE(sim.get_model("stage_retrieve").has_value());
}

// The first case wraps its values in "inputs" and the second gives them bare, so both forms are
// covered. 4 / 2 is predicted right and 1 / 0 is a miss, leaving ratio at 1 of 2.
TEST_F(SimulationFixture, BatchAndModelRanking) {
    store->add(sim_fixture_proc("ratio", {"a", "b"}, R"([
        {"type": "TRANSFORM", "args": {"op": "div", "args": ["$a", "$b"], "result_var": "r"}},
        {"type": "RETURN", "args": {"value": "$r"}}])"));
    const auto batch =
        sim.simulate_batch("ratio", {Json{{"inputs", {{"a", 4}, {"b", 2}}}}, Json{{"a", 1}, {"b", 0}}});
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_TRUE(batch[0].prediction_correct);
    EXPECT_EQ(batch[0].actual_output, 2.0);
    EXPECT_FALSE(batch[1].actual_success);
    sim.simulate("add", Json{{"a", 1}, {"b", 1}});
    // add stands at 1 of 1 and ratio at 1 of 2, so add leads this list and ratio leads the
    // lowest-first one.
    const auto best = sim.most_accurate_models();
    ASSERT_EQ(best.size(), 2u);
    EXPECT_EQ(best[0].procedure_name, "add");
    EXPECT_EQ(sim.least_accurate_models(1).front().procedure_name, "ratio");
    EXPECT_DOUBLE_EQ(sim.get_model("ratio")->prediction_accuracy, 0.5);
}

}  // namespace
}  // namespace pipeline::brain::v2::reasoning
