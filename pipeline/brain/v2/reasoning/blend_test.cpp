/*
 * These tests drive the blend engine against a real in-memory procedure store. Each builds small
 * procedures from JSON step lists, blends or ranks them, then checks both the returned result and
 * the hybrid found in the store. Between them they pin the chain form, the wrap form, the failure
 * path, the partner ranking and the automatic choice of a partner. The store and the engine are
 * rebuilt for each test, so counts and rates start from zero every time.
 */
#include "pipeline/brain/v2/reasoning/blend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "pipeline/brain/v2/store/procedure_store.h"

namespace pipeline::brain::v2::reasoning {
namespace {

using common::Json;

// Takes the steps as JSON text so a test reads like a stored procedure. The constraints come last
// with an empty default because only the chain test looks at how they merge.
store::Procedure blend_fixture_proc(const std::string& name, const std::string& steps,
                                    std::vector<std::string> params, std::vector<std::string> tags,
                                    const std::string& domain, std::vector<std::string> constraints = {}) {
    return store::make_procedure(name, name, std::move(params), Json::parse(steps), Json::array(), {},
                                 std::move(tags), domain, std::move(constraints));
}

// Straight-line steps without a loop, so a blend that starts with them takes the chain form. The
// closing RETURN is the step the chain has to drop; left in place, it would end the hybrid before
// the second procedure is called.
const char* const kSearchSteps = R"([
    {"type": "ASSIGN", "args": {"var": "lo", "expr": 0}},
    {"type": "TRANSFORM", "args": {"op": "index", "args": ["$xs", "$x"], "result_var": "i"}},
    {"type": "RETURN", "args": {"value": "$i"}}])";
const char* const kValidateSteps = R"([
    {"type": "TRANSFORM", "args": {"op": "ge", "args": ["$x", 0], "result_var": "ok"}},
    {"type": "RETURN", "args": {"value": "$ok"}}])";
// Two top-level loops with a plain step between them. The first loop has an empty body and the
// second has no body key, so a wrap must both append to a body and create one.
const char* const kTwoLoopSteps = R"([
    {"type": "LOOP", "args": {"var": "a", "iterable": "$xs", "body": []}},
    {"type": "ASSIGN", "args": {"var": "n", "expr": 1}},
    {"type": "LOOP", "args": {"var": "b", "iterable": "$xs"}},
    {"type": "RETURN", "args": {"value": "$n"}}])";

// The engine shares this store, so a test can add procedures behind it and read the hybrids back.
// The store has to stay declared before the engine, since members are initialised in declaration
// order and the engine's initialiser copies the pointer.
struct BlendFixture : ::testing::Test {
    std::shared_ptr<store::ProcedureStore> store = std::make_shared<store::ProcedureStore>();
    BlendEngine engine{store};
};

// The two procedures overlap on purpose: both have the parameter x, the tag "list" and the
// constraint "no duplicates". The expected lists show each of these once, at the place where the
// first procedure had it.
TEST_F(BlendFixture, ChainDropsTheFirstReturnAndReturnsTheSecondsResult) {
    store->add(blend_fixture_proc("binary_search", kSearchSteps, {"xs", "x"}, {"search", "list"},
                                  "algorithms", {"sorted input", "no duplicates"}));
    store->add(blend_fixture_proc("validate_input", kValidateSteps, {"x", "limit"}, {"check", "list"},
                                  "safety", {"no duplicates", "non-negative"}));
    const BlendResult r = engine.blend("binary_search", "validate_input", "safe_search");
    ASSERT_TRUE(r.success);
    EXPECT_EQ(r.description, "chain: binary_search then validate_input");
    // Three search steps less the RETURN leave two; the added CALL and the new RETURN make four.
    EXPECT_EQ(r.steps_count, 4u);
    EXPECT_EQ(r.domain_a, "algorithms");
    EXPECT_EQ(r.domain_b, "safety");

    const store::Procedure* p = store->get("safe_search");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->structure_fingerprint(), "ASSIGN-TRANSFORM-CALL-RETURN");
    // Each parameter of the second procedure is bound to the hybrid's variable of the same name,
    // so x is shared and limit has to become a parameter of the hybrid.
    EXPECT_EQ(p->steps[2].args, (Json{{"procedure", "validate_input"},
                                      {"args", {{"x", "$x"}, {"limit", "$limit"}}},
                                      {"result_var", "_blend_result"}}));
    EXPECT_EQ(p->steps[3].args, (Json{{"value", "$_blend_result"}}));
    EXPECT_EQ(p->params, (std::vector<std::string>{"xs", "x", "limit"}));
    EXPECT_EQ(p->requires_, (std::vector<std::string>{"binary_search", "validate_input"}));
    // The first procedure's tags come first, then the new ones of the second, then "blended" and
    // one "from:" tag for each source.
    EXPECT_EQ(p->tags, (std::vector<std::string>{"search", "list", "check", "blended", "from:binary_search",
                                                 "from:validate_input"}));
    EXPECT_EQ(p->constraints, (std::vector<std::string>{"sorted input", "no duplicates", "non-negative"}));
    EXPECT_EQ(p->domain, "blended");
    EXPECT_EQ(p->description,
              "Blend of binary_search (algorithms) + validate_input (safety): chain: binary_search then "
              "validate_input");
    // The blend runs: the search result is computed, then the check's result is returned.
    EXPECT_EQ(store->execute("safe_search", Json{{"xs", {1, 2, 3}}, {"x", 2}, {"limit", 9}}), true);
}

// The wrap form keeps the first procedure's step sequence, RETURN included, so the fingerprint
// stays as it was and only the loop bodies change.
TEST_F(BlendFixture, WrapCallsTheSecondInsideEveryTopLevelLoop) {
    store->add(blend_fixture_proc("walk", kTwoLoopSteps, {"xs"}, {}, "lists"));
    store->add(blend_fixture_proc("validate_input", kValidateSteps, {"x"}, {}, "safety"));
    const BlendResult r = engine.blend("walk", "validate_input", "checked_walk", "mixed");
    ASSERT_TRUE(r.success);
    EXPECT_EQ(r.description, "wrap: validate_input inside walk's loop");
    const store::Procedure* p = store->get("checked_walk");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->structure_fingerprint(), "LOOP-ASSIGN-LOOP-RETURN");
    const Json inner = {
        {"type", "CALL"},
        {"args", {{"procedure", "validate_input"}, {"args", {{"x", "$x"}}}, {"result_var", "_blend_inner"}}}};
    EXPECT_EQ(p->steps[0].args["body"], Json::array({inner}));
    // This loop had no body at all, yet ends with the same single call as the first one.
    EXPECT_EQ(p->steps[2].args["body"], Json::array({inner}));
    EXPECT_EQ(p->domain, "mixed");
}

// The first name is looked up before the second, and the result keeps what was learned so far:
// with "walk" found first, its domain is filled in although the blend fails.
TEST_F(BlendFixture, MissingProceduresFailWithoutStoringAnything) {
    store->add(blend_fixture_proc("walk", kTwoLoopSteps, {"xs"}, {}, "lists"));
    const BlendResult a = engine.blend("nope", "walk", "n");
    EXPECT_FALSE(a.success);
    EXPECT_EQ(a.description, "procedure 'nope' not found");
    EXPECT_EQ(a.domain_a, "");
    const BlendResult b = engine.blend("walk", "nope", "n");
    EXPECT_EQ(b.description, "procedure 'nope' not found");
    EXPECT_EQ(b.domain_a, "lists");
    EXPECT_EQ(b.domain_b, "");
    // Only "walk" is there, so neither failed blend left an entry named "n".
    EXPECT_EQ(store->count(), 1u);
    // Failed attempts count towards the total, which gives 0 of 2.
    EXPECT_EQ(engine.stats(),
              (Json{{"total_blends", 2}, {"successful_blends", 0}, {"success_rate", "0.0%"}}));
}

// Each candidate differs from the source in one or two respects, so its score shows one part of
// the formula.
TEST_F(BlendFixture, RankingSkipsSameDomainAndStepless) {
    store->add(blend_fixture_proc("source", kValidateSteps, {"x"}, {"a", "b"}, "d1"));
    store->add(blend_fixture_proc("same_domain", kValidateSteps, {"x"}, {"z"}, "d1"));
    store->add(blend_fixture_proc("no_steps", "[]", {"x"}, {"z"}, "d2"));
    store->add(blend_fixture_proc("twin_tags", kValidateSteps, {"x"}, {"b", "a"}, "d2"));
    store->add(blend_fixture_proc("other_tags", kSearchSteps, {"x"}, {"c"}, "d3"));
    store->add(blend_fixture_proc("untagged", kValidateSteps, {"x"}, {}, "d4"));

    // The expected scores fit 0.4 x structure + 0.6 x complement, rounded to three places:
    // other_tags gets 0.4 x 2/3 + 0.6 = 0.867, and twin_tags gets 0.4 x 1 + 0 = 0.4.
    const auto ranked = engine.find_blendable("source");
    // Structure: TRANSFORM-RETURN against ASSIGN-TRANSFORM-RETURN shares two of three kinds. Identical tag
    // sets complement nothing (0.0), disjoint or missing ones fully (1.0).
    const std::vector<std::pair<std::string, double>> expected = {
        {"untagged", 1.0}, {"other_tags", 0.867}, {"twin_tags", 0.4}};
    EXPECT_EQ(ranked, expected);
    EXPECT_EQ(engine.find_blendable("source", 1).size(), 1u);
    EXPECT_TRUE(engine.find_blendable("nope").empty());

    // Neither side tagged: the complement is 0.5.
    store->add(blend_fixture_proc("bare", kValidateSteps, {"x"}, {}, "d5"));
    // Five candidates lie outside d5 and have steps, just as many as the default limit. At 0.7
    // "untagged" ranks last, so one more candidate with a higher score would push it out of this
    // list.
    const auto bare = engine.find_blendable("bare");
    const auto untagged =
        std::find_if(bare.begin(), bare.end(), [](const auto& e) { return e.first == "untagged"; });
    ASSERT_NE(untagged, bare.end());
    // Same structure and half a complement: 0.4 x 1 + 0.6 x 0.5 = 0.7.
    EXPECT_DOUBLE_EQ(untagged->second, 0.7);
}

TEST_F(BlendFixture, AutoBlendUsesTheBestPartnerOrNothing) {
    store->add(blend_fixture_proc("walk", kTwoLoopSteps, {"xs"}, {"loop"}, "lists"));
    store->add(blend_fixture_proc("sibling", kValidateSteps, {"x"}, {"check"}, "lists"));
    // "sibling" has steps and different tags but shares the domain "lists", so there is no partner
    // and no blend is tried.
    EXPECT_FALSE(engine.auto_blend("walk").has_value());
    store->add(blend_fixture_proc("validate_input", kValidateSteps, {"x"}, {"check"}, "safety"));
    const auto r = engine.auto_blend("walk");
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(r->success);
    EXPECT_EQ(r->new_name, "walk_validate_input_blend");
    EXPECT_EQ(r->new_domain, "blended");
    EXPECT_NE(store->get("walk_validate_input_blend"), nullptr);
    // One success out of one attempt. Had the earlier call without a partner been counted, the
    // rate would be 50 %.
    EXPECT_EQ(engine.stats()["success_rate"], "100.0%");
}

}  // namespace
}  // namespace pipeline::brain::v2::reasoning
