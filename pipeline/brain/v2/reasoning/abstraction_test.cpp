/*
 * Runs AbstractionEngine against real in-memory stores and checks its results, step texts and
 * counters. The engine shares the fixture's stores by pointer, so a test can fill or read a store
 * after the engine is built and both sides see the same data. The tests go from instantiating a
 * principle, with and without a procedure to adapt, through decomposition and tag lookup, to the
 * free function that renames parameters.
 */
#include "pipeline/brain/v2/reasoning/abstraction.h"

#include <gtest/gtest.h>

#include <memory>

#include "common/json.h"
#include "pipeline/brain/v2/store/graph.h"

namespace pipeline::brain::v2::reasoning {
namespace {

using common::Json;

// The engine has to stay the last member: members are initialised in declaration order, and its
// initialiser copies the three pointers above it. No mutex is passed, so the engine makes its own,
// and the tests touch the stores without holding it; that relies on each test using a single
// thread.
struct AbstractionFixture : ::testing::Test {
    std::shared_ptr<store::CompressionEngine> compression = std::make_shared<store::CompressionEngine>();
    std::shared_ptr<store::ProcedureStore> procs = std::make_shared<store::ProcedureStore>();
    std::shared_ptr<store::ConnectionGraph> graph = std::make_shared<store::ConnectionGraph>();
    AbstractionEngine engine{compression, procs, graph};

    // principle -> rule -> pattern naming `method`.
    void principle(const std::string& name, const std::string& description, const std::string& method = "",
                   const std::string& tag = "numbers") {
        // The records refer to each other by name, so the suffixes must agree across the three
        // assignments. Calling this again with the same name overwrites all three. An empty
        // `method` leaves no procedure to adapt, which leads `instantiate` to a generic skeleton.
        compression->patterns[name + "_pattern"] =
            store::Pattern{name + "_pattern", {tag}, method, {}, "", 1.0};
        compression->rules[name + "_rule"] =
            store::Rule{name + "_rule", "", {name + "_pattern"}, "", method, 1.0};
        compression->principles[name] = store::Principle{name, description, {name + "_rule"}, "", 1.0};
    }
};

TEST_F(AbstractionFixture, ContainmentFindsThePrincipleAndSplitWordingGivesTheDivideSkeleton) {
    principle("divide_and_conquer", "Split the problem in halves");
    const InstantiationResult r = engine.instantiate("divide", "closest_pair", {"points"});
    EXPECT_TRUE(r.success);
    ASSERT_TRUE(r.procedure);
    // The whole list is compared, so the wording and order of the steps are part of what callers
    // can rely on.
    EXPECT_EQ(r.steps_taken,
              (std::vector<std::string>{"found principle: divide_and_conquer (1 rules)", "loaded 1 rules",
                                        "loaded 1 patterns", "created generic skeleton from principle"}));
    EXPECT_EQ(r.procedure->structure_fingerprint(), "ASSIGN-ASSIGN-RETURN");
    EXPECT_EQ(r.procedure->steps[0].args, Json::parse(R"({"var": "parts", "expr": "$points"})"));
    EXPECT_EQ(r.procedure->tags,
              (std::vector<std::string>{"instantiated", "from_principle:divide_and_conquer"}));
    EXPECT_EQ(r.procedure->description, "Instantiated from principle: divide_and_conquer");
    // Running it by name through the fixture's own store shows that the result was stored there
    // and not just returned. The skeleton hands its input back unchanged.
    EXPECT_EQ(procs->execute("closest_pair", {{"points", Json::array({1, 2})}}), Json::array({1, 2}));
    // An untested instantiation counts as successful.
    EXPECT_EQ(engine.stats()["successful_instantiations"], 1);
}

TEST_F(AbstractionFixture, SkeletonShapeFollowsTheWordingAndDefaultsToInput) {
    struct Case {
        const char* description;
        const char* fingerprint;
        Json first_expr;
    };
    // The first two shapes share a fingerprint, so the first step's expression tells them apart:
    // an empty list to collect into, or the input itself.
    const Case cases[] = {{"Iterate over each item", "ASSIGN-ASSIGN-RETURN", Json::array()},
                          {"Convert one form to another", "ASSIGN-ASSIGN-RETURN", "$input"},
                          {"Be kind", "ASSIGN-RETURN", "$input"}};
    for (const Case& c : cases) {
        // Each pass replaces principle "p" and then procedure "made", so the cases don't affect
        // one another.
        principle("p", c.description);
        const InstantiationResult r = engine.instantiate("p", "made");
        ASSERT_TRUE(r.procedure) << c.description;
        EXPECT_EQ(r.procedure->params, std::vector<std::string>{"input"});
        EXPECT_EQ(r.procedure->structure_fingerprint(), c.fingerprint) << c.description;
        EXPECT_EQ(r.procedure->steps[0].args["expr"], c.first_expr) << c.description;
    }
}

// The pattern names "halve", which is in the procedure store, so its steps are reused: "$n"
// becomes "$size", and 8 divided by 2 gives the expected 4.
TEST_F(AbstractionFixture, ExampleProcedureIsAdaptedWithItsParametersRenamed) {
    procs->add(store::make_procedure("halve", "", {"n"}, Json::parse(R"([
        {"type": "TRANSFORM", "args": {"op": "div", "args": ["$n", 2], "result_var": "r"}},
        {"type": "RETURN", "args": {"value": "$r"}}])")));
    principle("halving", "Cut in two", "halve");
    const Json tests = Json::array({{{"inputs", {{"size", 8}}}, {"expected", 4}}});
    const InstantiationResult r = engine.instantiate("halving", "halve_size", {"size"}, "", tests);
    EXPECT_TRUE(r.test_passed);
    // Entries 0 to 2 report the principle, rules and patterns, so the choice of source comes
    // fourth.
    EXPECT_EQ(r.steps_taken[3], "adapted from example: halve");
    EXPECT_EQ(r.steps_taken.back(), "tests passed: 1");
    EXPECT_EQ(r.procedure->steps[0].args["args"][0], "$size");
}

TEST_F(AbstractionFixture, FailingTestsPutTheEarlierProcedureBackAndCountAsFailed) {
    procs->add(store::make_procedure("keep", "", {},
                                     Json::parse(R"([{"type": "RETURN", "args": {"value": "old"}}])")));
    principle("p", "Be kind");
    // Reuses the name of a stored procedure, with a test the new one can't pass, to force the old
    // one back.
    const InstantiationResult r =
        engine.instantiate("p", "keep", {}, "", Json::array({{{"inputs", {{"input", 1}}}, {"expected", 2}}}));
    EXPECT_FALSE(r.success);
    // `rfind` with position 0 is a prefix check, which leaves the error wording after the bracket
    // open.
    EXPECT_EQ(r.steps_taken.back().rfind("tests failed: [", 0), 0u);
    EXPECT_EQ(procs->execute("keep", Json::object()), "old");
    // An unknown principle still counts as an attempt, hence two attempts, no success and "0.0%".
    const InstantiationResult none = engine.instantiate("unknown", "x");
    EXPECT_EQ(none.steps_taken, std::vector<std::string>{"principle not found: unknown"});
    EXPECT_EQ(engine.stats()["total_instantiations"], 2);
    EXPECT_EQ(engine.stats()["success_rate"], "0.0%");
}

TEST_F(AbstractionFixture, DecomposeCutsTheNameAndMatchesEachPart) {
    EXPECT_EQ(engine.decompose("build_web_app").to_dict(), Json::parse(R"({"problem": "build_web_app",
        "sub_problems": ["build", "web", "app"], "principles_matched": {}, "procedures_matched": {}, "coverage": "0%"})"));

    procs->add(
        store::make_procedure("build", "", {}, Json::parse(R"([{"type": "RETURN", "args": {"value": 1}}])")));
    graph->add_node(1, "web", store::NodeType::CONCEPT);
    graph->add_node(2, "deploy_site", store::NodeType::PROCEDURE);
    // The link runs from the procedure to "web", so the match has to be found against the link's
    // direction. "deploy_site" exists as a graph node and not in the procedure store.
    graph->add_edge(2, 1, store::LinkType::USES);
    principle("apps", "Ship", "", "app");
    const DecompResult r = engine.decompose("Build a web-app for the team");
    // Lower-casing, the hyphen cut and the dropping of "a", "for" and "the" all show here.
    EXPECT_EQ(r.sub_problems, (std::vector<std::string>{"build", "web", "app", "team"}));
    EXPECT_EQ(r.matched_procedures.at("build"), "build");
    EXPECT_EQ(r.matched_procedures.at("web"), "~deploy_site");
    EXPECT_EQ(r.matched_principles.at("app"), "pattern:apps_pattern");
    // Three of the four parts are matched, "team" being the exception: 3 / 4 = 75%.
    EXPECT_EQ(r.to_dict()["coverage"], "75%");
}

TEST_F(AbstractionFixture, PrincipleForTagsNeedsAPrincipleListingTheBestRule) {
    principle("sorting", "Order things", "", "order");
    // This rule's pattern matches "lonely", yet no principle lists the rule, so the lookup must
    // come back empty.
    compression->rules["orphan_rule"] = store::Rule{"orphan_rule", "", {"lone_pattern"}, "", "", 1.0};
    compression->patterns["lone_pattern"] = store::Pattern{"lone_pattern", {"lonely"}, "", {}, "", 1.0};
    ASSERT_TRUE(engine.find_principle_for({"order"}));
    EXPECT_EQ(engine.find_principle_for({"order"})->name, "sorting");
    EXPECT_FALSE(engine.find_principle_for({"lonely"}));
    EXPECT_FALSE(engine.find_principle_for({"nothing"}));
    EXPECT_EQ(engine.list_principles(), std::vector<std::string>{"sorting"});
}

TEST_F(AbstractionFixture, AbstractHandsTheExamplesToTheCompressionEngine) {
    std::vector<store::Example> examples;
    for (const char* n : {"a", "b", "c"})
        examples.push_back(store::Example{n, {"math"}, "add", "", Json::object()});
    const Json summary = engine.abstract(examples);
    EXPECT_EQ(summary["examples"], 3);
    EXPECT_EQ(compression->examples.size(), 3u);
}

TEST_F(AbstractionFixture, ParameterRenamingIsPlainSubstringAndStopsAtTheNestingCap) {
    // "$nn" begins with "$n", so it turns into "$sizen"; the number 3 passes through untouched.
    EXPECT_EQ(rename_params(Json::parse(R"({"a": ["$n + $nn", {"b": "$n"}], "c": 3})"), {"n"}, {"size"}),
              Json::parse(R"({"a": ["$size + $sizen", {"b": "$size"}], "c": 3})"));
    Json deep = "$n";
    // Forty nested lists are enough to pass the cap.
    for (int i = 0; i < 40; ++i) deep = Json::array({deep});
    EXPECT_THROW(rename_params(deep, {"n"}, {"m"}), std::invalid_argument);
}

}  // namespace
}  // namespace pipeline::brain::v2::reasoning
