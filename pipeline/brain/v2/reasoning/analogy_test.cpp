/*
 * Checks the analogy engine's scoring, graph proximity, adaptation and tag extraction against
 * small in-memory stores. Tests seed procedures, graph links or recorded mistakes, call the
 * engine, then compare scores, reason texts and counters. Many expected scores start from one
 * base: a candidate with the rich steps and one parameter, searched for without parameters, gets
 * 0.25 + 0.075 = 0.325, just above the 0.3 threshold, and tags or graph links add to that.
 * Changing a weight, the threshold or the rich steps therefore shifts several tests at once. The
 * tests of `adapt` build their match by hand, so they do not depend on the search.
 */
#include "pipeline/brain/v2/reasoning/analogy.h"

#include <gtest/gtest.h>

#include <memory>

#include "common/json.h"
#include "pipeline/brain/v2/store/contrast_memory.h"
#include "pipeline/brain/v2/store/graph.h"

namespace pipeline::brain::v2::reasoning {
namespace {

using common::Json;

// Steps of every kind the structure score counts: 1.0.
constexpr const char* ANALOGY_RICH_STEPS = R"([
    {"type": "ASSIGN", "args": {"var": "t", "expr": 0}},
    {"type": "LOOP", "args": {"var": "i", "iterable": "$xs", "body": []}},
    {"type": "CONDITION", "args": {"check": true, "if_true": [], "if_false": []}},
    {"type": "TRANSFORM", "args": {"op": "index", "args": ["$index_var", 0], "result_var": "r"}},
    {"type": "RETURN", "args": {"value": "$r"}}])";

// The engine shares these stores, so a test can change one directly and the next engine call sees
// it. They must stay declared before `engine`, whose initialiser copies the pointers. GoogleTest
// builds a new fixture for each test, so counters start at zero.
struct AnalogyFixture : ::testing::Test {
    std::shared_ptr<store::ConnectionGraph> graph = std::make_shared<store::ConnectionGraph>();
    std::shared_ptr<store::ProcedureStore> procs = std::make_shared<store::ProcedureStore>();
    std::shared_ptr<store::ContrastMemory> contrasts = std::make_shared<store::ContrastMemory>();
    AnalogyEngine engine{graph, procs, contrasts};

    // `steps` is JSON text. The default parameter matters to the scores: a candidate with
    // parameters earns 0.075 when the problem has none.
    void add(const std::string& name, const char* steps, std::vector<std::string> params = {"xs"},
             std::vector<std::string> tags = {}, const std::string& description = "") {
        procs->add(store::make_procedure(name, description, std::move(params), Json::parse(steps),
                                         Json::array(), {}, std::move(tags)));
    }
};

TEST_F(AnalogyFixture, StructureAndParameterScoresWithoutTagsOrGraph) {
    add("rich", ANALOGY_RICH_STEPS);
    // With the same 0.075 for its parameter, this one would need a structure score of 0.9 to reach
    // 0.3; its two kinds of step fall short.
    add("plain",
        R"([{"type": "ASSIGN", "args": {"var": "t", "expr": 0}}, {"type": "RETURN", "args": {"value": 1}}])");
    // Structure 1.0 (0.25 of the total) and a candidate with parameters for a problem without (0.075).
    const auto matches = engine.find_similar("zzz");
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0].source_procedure, "rich");
    EXPECT_NEAR(matches[0].similarity_score, 0.325, 1e-12);
    EXPECT_EQ(matches[0].match_reasons,
              (std::vector<std::string>{"structure match: 1.00", "param compat: 0.50"}));
    // Two candidates were scored but one was returned: the counter follows the matches, not the
    // procedures examined.
    EXPECT_EQ(engine.stats()["total_matches"], 1);
}

TEST_F(AnalogyFixture, NeverMatchesTheProcedureOfTheProblemsOwnName) {
    add("sort", ANALOGY_RICH_STEPS, {"xs"}, {"sort"});
    // Shared tags and full structure would pass the threshold easily; the equal name alone rules
    // the candidate out.
    EXPECT_TRUE(engine.find_similar("sort", {"sort"}).empty());
    const auto other = engine.find_similar("sort it", {"sort"}, std::vector<std::string>{"ys", "zs"});
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(other[0].match_reasons[0], "tags overlap: {'sort'}");
    EXPECT_EQ(other[0].adaptations_needed, (std::vector<std::string>{"params: ['xs'] → needs ['ys', 'zs']"}));
}

TEST_F(AnalogyFixture, EachContrastEntryAgainstTheCandidateHalvesItsScore) {
    add("sort", ANALOGY_RICH_STEPS, {"xs"}, {"sort"});
    const double full =
        engine.find_similar("sort it", {"sort"}).at(0).similarity_score;  // 0.35 + 0.25 + 0.075
    EXPECT_NEAR(full, 0.675, 1e-12);
    // The penalty applies because the first argument is one of the problem's tags and the second
    // is the candidate's name.
    contrasts->learn_mistake("sort", "sort", "too slow");
    const auto halved = engine.find_similar("sort it", {"sort"});
    ASSERT_EQ(halved.size(), 1u);
    EXPECT_NEAR(halved[0].similarity_score, full / 2, 1e-12);
    // The mistake also reaches the caller as a warning among the adaptations, so a lowered score
    // can be explained.
    EXPECT_EQ(halved[0].adaptations_needed,
              (std::vector<std::string>{"warning: sort failed for sort: too slow"}));
    // A second entry quarters it (0.169), below the threshold that half of it (0.3375) would pass. (The
    // same method straight after the last is not appended again, so another mistake comes between.)
    contrasts->learn_mistake("sort", "bubble", "quadratic");
    contrasts->learn_mistake("sort", "sort", "wrong order");
    EXPECT_TRUE(engine.find_similar("sort it", {"sort"}).empty());
}

TEST_F(AnalogyFixture, GraphProximityIsOneOverOnePlusLinksUpToFourLinksEitherWay) {
    // before -> p -> n1 -> n2 -> n3 -> n4 -> n5
    const std::vector<std::string> names = {"p", "n1", "n2", "n3", "n4", "n5", "before"};
    for (std::size_t i = 0; i < names.size(); ++i)
        graph->add_node(static_cast<std::int64_t>(i + 1), names[i], store::NodeType::PROCEDURE);
    // Ids follow the order of `names`, counted from 1, so this links p (1) through to n5 (6);
    // "before" is 7 and gets its edge into p separately.
    for (std::int64_t i = 1; i < 6; ++i) graph->add_edge(i, i + 1, store::LinkType::REQUIRES);
    graph->add_edge(7, 1, store::LinkType::REQUIRES);
    // The rich steps keep every candidate at 0.325 before the graph counts, so even n5, with
    // proximity 0 from p, is still listed by the search below.
    for (const std::string& n : names) add(n, ANALOGY_RICH_STEPS);
    struct Case {
        const char* problem;
        const char* candidate;
        double proximity;
    };
    // From p, n4 is 4 links away, giving 1 / 5 = 0.2, while n5 at 5 links drops to 0. "before" and
    // the n3 to p case are found only by following the edges from the candidate to the problem.
    const Case cases[] = {
        {"p", "p", 1.0},       {"p", "n1", 0.5},         {"p", "n2", 1.0 / 3},
        {"p", "n4", 0.2},      {"p", "n5", 0.0},         {"p", "before", 0.5},
        {"n3", "p", 0.25},     {"fix_p_now", "n1", 0.5},  // the first "_" piece that names a node
        {"p", "missing", 0.0}, {"nothing", "p", 0.0}};
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(engine.graph_proximity(c.problem, c.candidate), c.proximity) << c.candidate;
    // One search per question gives what one path search per candidate gives.
    for (const AnalogyMatch& m : engine.find_similar("p", {"zzz"}))
        EXPECT_NEAR(m.similarity_score - 0.325, 0.25 * engine.graph_proximity("p", m.source_procedure), 1e-12)
            << m.source_procedure;
}

TEST_F(AnalogyFixture, AdaptSubstitutesWholeValuesOnly) {
    add("lookup", ANALOGY_RICH_STEPS, {"xs", "index_var"}, {"search"}, "find by position");
    AnalogyMatch m;
    m.source_procedure = "lookup";
    m.similarity_score = 0.5;
    // The operation "index" equals the key and changes; "$index_var" merely contains it and must
    // survive, or the step would refer to an unknown variable. Passing no new parameters keeps
    // those of the source.
    const AdaptResult r = engine.adapt(m, "walk", std::nullopt, "", Json{{"index", "traverse"}});
    EXPECT_TRUE(r.success);
    EXPECT_FALSE(r.test_passed);
    ASSERT_TRUE(r.procedure);
    EXPECT_EQ(r.procedure->steps[3].args,
              Json::parse(R"({"op": "traverse", "args": ["$index_var", 0], "result_var": "r"})"));
    EXPECT_EQ(r.procedure->description, "Adapted from lookup: find by position");
    EXPECT_EQ(r.procedure->tags, (std::vector<std::string>{"search", "adapted", "from:lookup"}));
    // The copy records its source as a requirement as well as in its "from:" tag.
    EXPECT_EQ(r.procedure->requires_, std::vector<std::string>{"lookup"});
    EXPECT_EQ(r.steps_taken,
              (std::vector<std::string>{
                  "loaded source: lookup (5 steps)", "params: ['xs', 'index_var'] → ['xs', 'index_var']",
                  "adapted 5 steps", "created procedure: walk", "added without tests (no tests provided)"}));
    EXPECT_EQ(engine.stats()["successful_adaptations"], 0);  // untested ones are not counted
}

TEST_F(AnalogyFixture, FailedAdaptationPutsTheEarlierProcedureBackAndMissingSourceIsAnError) {
    add("inc", R"([{"type": "TRANSFORM", "args": {"op": "add", "args": ["$x", 1], "result_var": "r"}},
                   {"type": "RETURN", "args": {"value": "$r"}}])",
        {"x"});
    add("target", R"([{"type": "RETURN", "args": {"value": "old"}}])", {});
    AnalogyMatch m{"inc", 0.9, {}, {}};
    // After the substitution the procedure computes 1 - 1 = 0, so expecting 5 makes the test fail.
    const Json bad_tests = Json::array({{{"inputs", {{"x", 1}}}, {"expected", 5}}});
    const AdaptResult r = engine.adapt(m, "target", std::nullopt, "", Json{{"add", "sub"}}, bad_tests);
    EXPECT_FALSE(r.success);
    // The adaptation used a name already taken; running it shows that the earlier steps are back,
    // not merely that some procedure exists.
    EXPECT_EQ(procs->execute("target", Json::object()), "old");

    const AdaptResult good = engine.adapt(m, "dec", std::nullopt, "", Json{{"add", "sub"}},
                                          Json::array({{{"inputs", {{"x", 1}}}, {"expected", 0}}}));
    EXPECT_TRUE(good.test_passed);
    EXPECT_EQ(good.steps_taken.back(), "tests passed: 1 tests");

    const AdaptResult none = engine.adapt(AnalogyMatch{"ghost", 1.0, {}, {}}, "x");
    EXPECT_FALSE(none.success);
    EXPECT_EQ(none.steps_taken, std::vector<std::string>{"error: source ghost not found"});
    // All three calls count as adaptations, even the one whose source is missing, giving 1 / 3 =
    // 33.3%, but only two history entries remain. Searches stay at 0 because `adapt` was called
    // directly.
    EXPECT_EQ(engine.stats(), Json::parse(R"({"total_searches": 0, "total_matches": 0, "total_adaptations": 3,
        "successful_adaptations": 1, "success_rate": "33.3%", "adaptation_history": 2})"));
}

TEST_F(AnalogyFixture, SubstitutionStopsAtTheNestingCapWithAClearError) {
    Json deep = "index";
    // Forty wrappers put the text well past the cap of 32.
    for (int i = 0; i < 40; ++i) deep = Json{{"v", deep}};
    store::Procedure p;
    p.name = "deep";
    p.steps.push_back(store::Step{store::StepType::RETURN, Json{{"value", deep}}});
    procs->add(p);
    const AdaptResult r =
        engine.adapt(AnalogyMatch{"deep", 1.0, {}, {}}, "deeper", std::nullopt, "", Json{{"index", 1}});
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.steps_taken.back(), "error: substitution nested deeper than 32 levels");
    // The error arrives in the result rather than as an exception, and nothing is stored under the
    // new name.
    EXPECT_EQ(procs->get("deeper"), nullptr);
}

TEST_F(AnalogyFixture, FindAndAdaptGivesNothingBelowTheThresholdAndTheFirstSuccessOtherwise) {
    add("plain", R"([{"type": "RETURN", "args": {"value": 1}}])", {});
    EXPECT_FALSE(engine.find_and_adapt("anything", "new_one"));
    add("sum_list", ANALOGY_RICH_STEPS, {"xs"}, {"sum", "list"});
    // "sum list" with a space does not count as the name "sum_list", so the candidate stays
    // eligible. No tests are given, and an untested adaptation still counts as a success here.
    const auto r = engine.find_and_adapt("sum list", "sum_again", {"sum", "list"});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->original, "sum_list");
    EXPECT_NE(procs->get("sum_again"), nullptr);
    EXPECT_EQ(analogy_problem_tags("Sort-the_list of a X"), (std::vector<std::string>{"sort", "list"}));
}

}  // namespace
}  // namespace pipeline::brain::v2::reasoning
