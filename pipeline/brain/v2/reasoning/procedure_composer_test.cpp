/*
 * Checks that stored procedures can be composed into new ones by chaining, merging parallel
 * results and wrapping, and that failures are reported and undone. Each test fills its own store
 * with five small procedures, puts a composer over it and examines the ComposeResult, the changed
 * store or both. Composed procedures run through that same store, because their CALL steps name
 * their sources. Several tests compare the exact texts in steps_taken, so rewording a message in
 * the composer breaks them.
 */
#include "pipeline/brain/v2/reasoning/procedure_composer.h"

#include <gtest/gtest.h>

#include <memory>

#include "common/json.h"

namespace pipeline::brain::v2::reasoning {
namespace {

using common::Json;

store::Procedure composer_proc(const std::string& name, std::vector<std::string> params, const char* steps) {
    return store::make_procedure(name, "", std::move(params), Json::parse(steps));
}

// double(x) = 2x, inc(x) = x + 1, and three procedures that give "a", "b" and "c".
std::shared_ptr<store::ProcedureStore> composer_store() {
    auto s = std::make_shared<store::ProcedureStore>();
    // The order of adding fixes the positions: double 0, inc 1, give_a 2, give_b 3, give_c 4. A
    // later test looks for give_b at index 3.
    s->add(
        composer_proc("double", {"x"},
                      R"([{"type": "TRANSFORM", "args": {"op": "mul", "args": ["$x", 2], "result_var": "r"}},
                                             {"type": "RETURN", "args": {"value": "$r"}}])"));
    s->add(composer_proc(
        "inc", {"x"}, R"([{"type": "TRANSFORM", "args": {"op": "add", "args": ["$x", 1], "result_var": "r"}},
                                          {"type": "RETURN", "args": {"value": "$r"}}])"));
    // These take x but do not read it, so they share the parameter of the others and can also run
    // without inputs. The temporary string behind c_str() lives until the whole add call is over.
    for (const char* letter : {"a", "b", "c"})
        s->add(composer_proc(
            std::string("give_") + letter, {"x"},
            (std::string(R"([{"type": "RETURN", "args": {"value": ")") + letter + R"("}}])").c_str()));
    return s;
}

// One test case as the composer takes it: an object with "inputs" and "expected", made the single
// element of an array by the extra brace level.
Json composer_tests(int x, const Json& expected) {
    return Json::array({{{"inputs", {{"x", x}}}, {"expected", expected}}});
}

// With x = 3, double gives 6 and inc then gives 7. The answer also proves the order, since inc
// before double would give 8.
TEST(ProcedureComposerTest, ChainPassesEachResultToTheNextThroughTheSharedParameter) {
    auto store = composer_store();
    ProcedureComposer composer(store);
    const CompatCheck check = composer.check_compatibility("double", "inc");
    EXPECT_TRUE(check.compatible);
    EXPECT_EQ(check.strategy, "chain");
    EXPECT_EQ(check.link_param, "x");
    EXPECT_EQ(check.reason, "shared params: {'x'}");

    const ComposeResult r = composer.chain("double_inc", {"double", "inc"}, "", composer_tests(3, 7));
    EXPECT_TRUE(r.success);
    EXPECT_TRUE(r.test_passed);
    EXPECT_EQ(store->execute("double_inc", {{"x", 3}}), 7);
    ASSERT_EQ(r.steps_taken.size(), 4u);
    EXPECT_EQ(r.steps_taken[0], "loaded 2 procedures: ['double', 'inc']");
    EXPECT_EQ(r.steps_taken[1], "combined params: ['x']");
    EXPECT_EQ(r.steps_taken[2], "built chain: 4 steps");
    EXPECT_EQ(r.steps_taken[3], "tests passed: 1");
    const store::Procedure* p = store->get("double_inc");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->description, "Chain: double → inc");
    EXPECT_EQ(p->requires_, (std::vector<std::string>{"double", "inc"}));
    EXPECT_EQ(p->tags, (std::vector<std::string>{"composed", "chain", "double", "inc"}));
    EXPECT_EQ(composer.stats()["successful_composes"], 1);
}

// With one source there is nothing to link: the call leaves its result in a variable numbered from
// 0, and the return reads it.
TEST(ProcedureComposerTest, ChainOfOneIsOneCallAndItsReturn) {
    auto store = composer_store();
    ProcedureComposer composer(store);
    const ComposeResult r = composer.chain("just_double", {"double"});
    ASSERT_TRUE(r.procedure);
    ASSERT_EQ(r.procedure->steps.size(), 2u);
    EXPECT_EQ(r.procedure->steps[0].step_type, store::StepType::CALL);
    EXPECT_EQ(r.procedure->steps[1].args["value"], "$_chain_0");
}

TEST(ProcedureComposerTest, ParallelOfThreeMergesLeftToRight) {
    auto store = composer_store();
    ProcedureComposer composer(store);
    // The procedures ignore x = 0. "a" and "b" merge to "ab", then "ab" and "c" to "abc", so three
    // sources need two TRANSFORM steps; with three calls, the ASSIGN and the RETURN that makes 7.
    const ComposeResult r =
        composer.parallel("abc", {"give_a", "give_b", "give_c"}, "concat", "", composer_tests(0, "abc"));
    EXPECT_TRUE(r.test_passed);
    ASSERT_TRUE(r.procedure);
    EXPECT_EQ(r.procedure->structure_fingerprint(), "CALL-CALL-CALL-ASSIGN-TRANSFORM-TRANSFORM-RETURN");
    EXPECT_EQ(r.procedure->description, "Parallel: give_a + give_b + give_c → concat");
    EXPECT_EQ(r.steps_taken[2], "built parallel: 7 steps, merge=concat");
    // Two sources merge in one step.
    const ComposeResult two = composer.parallel("sum2", {"double", "inc"}, "add");
    EXPECT_EQ(two.procedure->structure_fingerprint(), "CALL-CALL-TRANSFORM-RETURN");
    // Both sources get the same x: double(3) + inc(3) = 6 + 4 = 10.
    EXPECT_EQ(store->execute("sum2", {{"x", 3}}), 10);
}

TEST(ProcedureComposerTest, WrapCallsTheInnerProcedureInPlaceOfTheOuterTransforms) {
    auto store = composer_store();
    // The TRANSFORM reads $x, which is not a parameter of this procedure, so the caller of the
    // wrapped one has to supply x beside xs.
    store->add(composer_proc("each", {"xs"}, R"([{"type": "ASSIGN", "args": {"var": "t", "expr": 0}},
        {"type": "LOOP", "args": {"var": "i", "iterable": "$xs", "body": []}},
        {"type": "TRANSFORM", "args": {"op": "neg", "args": ["$x"], "result_var": "y"}},
        {"type": "RETURN", "args": {"value": "$y"}}])"));
    ProcedureComposer composer(store);
    EXPECT_EQ(composer.check_compatibility("each", "double").reason, "each has LOOP, can wrap double");
    EXPECT_EQ(composer.check_compatibility("double", "each").reason, "each has LOOP, can wrap double");
    // The loop is in the second name, so it becomes the outer one.
    const ComposeResult r = composer.auto_compose("wrapped", {"double", "each"});
    EXPECT_EQ(r.strategy, "wrap");
    EXPECT_EQ(r.sources, (std::vector<std::string>{"each", "double"}));
    ASSERT_TRUE(r.procedure);
    EXPECT_EQ(r.procedure->description, "Wrap: each(double)");
    // Index 2 is where the TRANSFORM stood, after ASSIGN and LOOP. The call must keep y as its
    // result variable, because the RETURN still reads $y.
    const store::Step& call = r.procedure->steps[2];
    EXPECT_EQ(call.step_type, store::StepType::CALL);
    EXPECT_EQ(call.args, Json::parse(R"({"procedure": "double", "args": {"x": "$x"}, "result_var": "y"})"));
    // The loop runs zero times over the empty xs. The answer is double(4) = 8, where the replaced
    // negation would give -4.
    EXPECT_EQ(store->execute("wrapped", {{"xs", Json::array()}, {"x", 4}}), 8);
}

TEST(ProcedureComposerTest, FailingTestsLeaveNoProcedureOrPutTheEarlierOneBack) {
    struct Case {
        const char* name;
        bool earlier;
    };
    // The store holds give_b but not fresh_name. Either way the count must end at 5 again, by
    // removing the new procedure or by restoring the old one.
    for (const Case& c : {Case{"fresh_name", false}, Case{"give_b", true}}) {
        SCOPED_TRACE(c.name);
        auto store = composer_store();
        ProcedureComposer composer(store);
        const std::size_t before = store->count();
        const ComposeResult r = composer.chain(c.name, {"double", "inc"}, "", composer_tests(3, 99));
        EXPECT_FALSE(r.success);
        EXPECT_FALSE(r.test_passed);
        // The raw string needs its own delimiter x, because the text contains a closing
        // parenthesis followed by a quote.
        EXPECT_EQ(r.steps_taken.back(),
                  R"x(tests failed: ["Test 0: expected 99, got 7 (inputs={'x': 3})"])x");
        EXPECT_EQ(store->count(), before);
        if (c.earlier) {
            EXPECT_EQ(store->execute("give_b", Json::object()), "b");
            EXPECT_EQ(store->procedures()[3].name, "give_b");  // back in its place
        } else {
            EXPECT_EQ(store->get(c.name), nullptr);
        }
        EXPECT_EQ(composer.stats()["total_composes"], 1);
        EXPECT_EQ(composer.stats()["successful_composes"], 0);
    }
}

// The chain is stored under the name of its own source, so while it is tested its CALL to double
// finds the chain itself and recurses up to the cap. Afterwards the old double must answer again:
// double(3) = 6.
TEST(ProcedureComposerTest, ChainOfAProcedureWithItselfFailsAtTheDepthCapAndKeepsTheOriginal) {
    auto store = composer_store();
    ProcedureComposer composer(store);
    const ComposeResult r = composer.chain("double", {"double"}, "", composer_tests(3, 6));
    EXPECT_FALSE(r.success);
    EXPECT_NE(r.steps_taken.back().find("Max call depth (50) exceeded"), std::string::npos)
        << r.steps_taken.back();
    EXPECT_EQ(store->execute("double", {{"x", 3}}), 6);
}

TEST(ProcedureComposerTest, UntestedCompositionsSucceedWithoutCountingAndBadCallsCountNothing) {
    auto store = composer_store();
    ProcedureComposer composer(store);
    const ComposeResult untested = composer.chain("u", {"double", "inc"});
    EXPECT_TRUE(untested.success);
    EXPECT_EQ(untested.steps_taken.back(), "added without tests");
    EXPECT_NE(store->get("u"), nullptr);

    const ComposeResult one = composer.auto_compose("v", {"double"});
    EXPECT_EQ(one.strategy, "none");
    EXPECT_EQ(one.steps_taken, (std::vector<std::string>{"error: need at least 2 procedures"}));
    const ComposeResult missing = composer.auto_compose("v", {"double", "nope"});
    EXPECT_EQ(missing.steps_taken, (std::vector<std::string>{"not compatible: procedure not found: nope"}));
    const ComposeResult gone = composer.parallel("w", {"double", "nope"});
    EXPECT_EQ(gone.steps_taken, (std::vector<std::string>{"error: nope not found"}));
    // Two of the four calls raise the total, but none counts as successful: u ran no tests and the
    // others built nothing. That makes 0 of 2, or 0.0%.
    EXPECT_EQ(composer.stats(), Json::parse(R"({"total_composes": 2, "successful_composes": 0,
                                                "success_rate": "0.0%", "compositions": 1})"));
}

TEST(ProcedureComposerTest, MalformedTestsAreAFailedCompositionNotAnEscape) {
    auto store = composer_store();
    ProcedureComposer composer(store);
    // The test object has "inputs" but no "expected". The composer must report that as a failed
    // result and not let an exception out.
    const ComposeResult r = composer.chain("m", {"double"}, "", Json::array({{{"inputs", {{"x", 1}}}}}));
    EXPECT_FALSE(r.success);
    // Searching backwards from position 0 can match only at the start, so this checks the prefix
    // alone.
    EXPECT_EQ(r.steps_taken.back().rfind("error: ", 0), 0u);
    EXPECT_EQ(store->get("m"), nullptr);
}

}  // namespace
}  // namespace pipeline::brain::v2::reasoning
