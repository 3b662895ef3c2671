/*
 * Tests the planner from splitting a goal, through ranking strategies, to running them and
 * reporting the outcome. The fixture gives the planner four empty stores, and a test fills those
 * it needs before it calls the planner. Most expectations follow from which strategies can succeed
 * on that data, so a change to the priority table or to a strategy's failure rule shows up here as
 * a different ranking, step count or final strategy.
 */
#include "pipeline/brain/v2/reasoning/planner.h"

#include <gtest/gtest.h>

#include <memory>

#include "common/json.h"
#include "pipeline/brain/v2/store/compression.h"
#include "pipeline/brain/v2/store/contrast_memory.h"
#include "pipeline/brain/v2/store/graph.h"
#include "pipeline/brain/v2/store/procedure_store.h"

namespace pipeline::brain::v2::reasoning {
namespace {

using common::Json;

// Thirteen words and no connector: high complexity.
constexpr const char* PLANNER_LONG_GOAL =
    "one two three four five six seven eight nine ten eleven twelve thirteen";

// GoogleTest builds a new fixture for each test, so stores and statistics start empty. The planner
// shares the stores, so what a test adds later is visible to it. It must stay the last of these
// members, because members are initialised in declaration order and it is built from the other
// four.
struct PlannerFixture : ::testing::Test {
    std::shared_ptr<store::ProcedureStore> procs = std::make_shared<store::ProcedureStore>();
    std::shared_ptr<store::ConnectionGraph> graph = std::make_shared<store::ConnectionGraph>();
    std::shared_ptr<store::ContrastMemory> contrasts = std::make_shared<store::ContrastMemory>();
    std::shared_ptr<store::CompressionEngine> compression = std::make_shared<store::CompressionEngine>();
    Planner planner{procs, graph, contrasts, compression};

    // Sets only the description; the other fields keep their defaults, which is enough for ranking
    // and for running a single strategy.
    SubGoal planner_goal(const std::string& description) {
        SubGoal sg;
        sg.description = description;
        return sg;
    }
};

// Each split cuts at one connector and goes one level deeper with the rest: "a and b and c" gives
// "a" at depth 1, then "b and c" is split again into two pieces at depth 2. A goal that does not
// split keeps depth 0.
TEST_F(PlannerFixture, DecomposeSplitsOnConnectorsOneLevelAtATime) {
    struct Piece {
        std::string description;
        int depth;
    };
    struct Case {
        const char* goal;
        std::vector<Piece> pieces;
    };
    const Case cases[] = {
        {"sort list และ sum list", {{"sort list", 1}, {"sum list", 1}}},
        {"a and b and c", {{"a", 1}, {"b", 2}, {"c", 2}}},
        {"do x, then y", {{"do x,", 1}, {"y", 1}}},
        {"ขายกับข้าว", {{"ขาย", 1}, {"ข้าว", 1}}},  // Thai connectors split inside words
        {"just one goal", {{"just one goal", 0}}},
    };
    for (const Case& c : cases) {
        // A new planner per case makes the goal ids start at 1 again, which the loop below relies
        // on. The 7 is an arbitrary parent id that must reach the pieces at every depth.
        Planner fresh(procs, graph, contrasts, compression);
        const std::vector<SubGoal> got = fresh.decompose(c.goal, 0, 3, 7);
        ASSERT_EQ(got.size(), c.pieces.size()) << c.goal;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].description, c.pieces[i].description) << c.goal;
            EXPECT_EQ(got[i].depth, c.pieces[i].depth) << c.goal;
            EXPECT_EQ(got[i].goal_id, static_cast<int>(i) + 1) << c.goal;
            EXPECT_EQ(got[i].parent_id, 7) << c.goal;
            EXPECT_EQ(got[i].status, "pending");
        }
    }
}

// The edges run from "buy food" to "cook" and from "cook" to "heat", so the goal word "cook" has
// one neighbour in each direction. Both become sub-goals ahead of the goal itself, which comes
// last and lower-cased.
TEST_F(PlannerFixture, DecomposeWalksTheGraphNeighboursOfTheGoalsWords) {
    graph->add_node(1, "cook", store::NodeType::CONCEPT);
    graph->add_node(2, "buy food", store::NodeType::CONCEPT);
    graph->add_node(3, "heat", store::NodeType::CONCEPT);
    graph->add_edge(2, 1, store::LinkType::REQUIRES);
    graph->add_edge(1, 3, store::LinkType::USES);
    const std::vector<SubGoal> got = planner.decompose("Cook dinner");
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].description, "heat");  // outgoing first
    EXPECT_EQ(got[1].description, "buy food");
    EXPECT_EQ(got[2].description, "cook dinner");
    EXPECT_EQ(got[2].depth, 0);
}

// With empty stores the three flags of the priority table are false, so complexity alone picks the
// row: three plain words are low, the keyword "design" is medium and thirteen words are high. The
// teacher is added to the end of a row that lacks it and is not repeated in the high row, which
// already has it.
TEST_F(PlannerFixture, RankingFollowsComplexityOnEmptyStores) {
    struct Case {
        const char* description;
        std::vector<std::string> ranked;
    };
    const Case cases[] = {
        {"learn python now", {"metaphor", "beginner", "whatif", "teacher"}},
        {"design", {"metaphor", "beginner", "goal_backtrack", "whatif", "teacher"}},
        {PLANNER_LONG_GOAL, {"goal_backtrack", "metaphor", "debate", "teacher"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(planner.rank_strategies(planner_goal(c.description)), c.ranked) << c.description;
    // The suggestion is the first three of the ranking, so the teacher does not show in either
    // case.
    EXPECT_EQ(planner.suggest_approach("learn python now"),
              (std::vector<std::string>{"metaphor", "beginner", "whatif"}));
    EXPECT_EQ(planner.suggest_approach(PLANNER_LONG_GOAL),
              (std::vector<std::string>{"goal_backtrack", "metaphor", "debate"}));
}

// Metaphor is first in the low row and fails because there is no procedure to compare, which gives
// one backtrack. Beginner then succeeds, as it needs only words longer than two. One success in
// two steps makes the success rate 0.5.
TEST_F(PlannerFixture, EmptyStoresAreSolvedByTheBeginnersMindAtLowConfidence) {
    const Plan plan = planner.plan_and_execute("learn python");
    EXPECT_EQ(plan.status, "completed");
    ASSERT_EQ(plan.subgoals.size(), 1u);
    EXPECT_EQ(plan.subgoals[0].status, "solved");
    EXPECT_EQ(plan.subgoals[0].current_strategy, "beginner");
    EXPECT_DOUBLE_EQ(plan.subgoals[0].confidence, 0.3);
    EXPECT_EQ(plan.subgoals[0].result["fresh_questions"][0], "'learn' คืออะไร? ต้องทำจริงๆ ไหม?");
    ASSERT_EQ(plan.steps.size(), 2u);
    EXPECT_EQ(plan.steps[0].action, "Search cross-domain structure match for 'learn python'");
    EXPECT_FALSE(plan.steps[0].actual_result);
    EXPECT_EQ(plan.backtrack_count, 1u);
    EXPECT_EQ(plan.to_dict()["success_rate"], 0.5);
    EXPECT_EQ(planner.stats()["plans_succeeded"], 1);
}

// The last argument allows one strategy per sub-goal. "x" and "y" each try metaphor, which fails
// on empty stores, and the plan ends before beginner or teacher get a turn. Two failures in one
// plan give two backtracks, hence the rate of 200.0%.
TEST_F(PlannerFixture, AStrategyLimitBeforeTheTeacherFailsThePlan) {
    const Plan plan = planner.plan_and_execute("x and y", Json::object(), 3, 1);
    EXPECT_EQ(plan.status, "failed");
    for (const SubGoal& s : plan.subgoals) EXPECT_EQ(s.status, "failed");
    EXPECT_EQ(planner.stats(),
              Json::parse(R"({"plans_executed": 1, "plans_succeeded": 0, "success_rate": "0.0%",
        "total_strategies_tried": 2, "avg_strategies_per_plan": 2.0, "total_backtracks": 2, "backtrack_rate": "200.0%"})"));
    // The summary of failed sub-goals lists what was tried for each of them, in plan order.
    const Json gaps = Planner::combine_results(plan.subgoals);
    EXPECT_EQ(gaps["failed_count"], 2);
    EXPECT_EQ(gaps["gaps"][0], Json::parse(R"({"subgoal": "x", "strategies_tried": ["metaphor"]})"));
}

// With no plans run the divisor of the averages would be zero, so the rates must come out as zero
// values.
TEST_F(PlannerFixture, ANewPlannerReportsZeroRates) {
    EXPECT_EQ(planner.stats(),
              Json::parse(R"({"plans_executed": 0, "plans_succeeded": 0, "success_rate": "0.0%",
        "total_strategies_tried": 0, "avg_strategies_per_plan": 0.0, "total_backtracks": 0, "backtrack_rate": "0.0%"})"));
}

// The three strategies ahead of the teacher all fail on empty stores, which leads to the split.
// The parent is then skipped, not failed, and the plan still completes because both pieces are
// solved.
TEST_F(PlannerFixture, ASubGoalSplitWhileBacktrackingIsSkippedAndSplitOnlyOnce) {
    // Atomic at depth 0 (maximum depth 0); the third failure splits it on " and " one level down.
    const std::string goal = std::string(PLANNER_LONG_GOAL) + " and fourteen";
    const Plan plan = planner.plan_and_execute(goal, Json::object(), 0);
    ASSERT_EQ(plan.subgoals.size(), 3u);
    EXPECT_EQ(plan.subgoals[0].status, "skipped");
    // The teacher is missing from this list, since the split replaces the fourth attempt.
    EXPECT_EQ(plan.subgoals[0].strategies_tried,
              (std::vector<std::string>{"goal_backtrack", "metaphor", "debate"}));
    // Both pieces name the original sub-goal, whose id is 1, as their parent.
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(plan.subgoals[i].parent_id, 1);
        EXPECT_EQ(plan.subgoals[i].depth, 2);  // re-decomposed one level down, split one further
        EXPECT_EQ(plan.subgoals[i].status, "solved");
    }
    EXPECT_EQ(plan.subgoals[2].description, "fourteen");
    EXPECT_EQ(plan.status, "completed");
}

// Without a connector the long goal cannot be split after its third failure, so the fourth
// strategy, the teacher, gets its turn. Its escalation counts as solved, both in the plan status
// and in the summary.
TEST_F(PlannerFixture, TheTeacherEndsEveryListAndCompletesThePlan) {
    const Plan plan = planner.plan_and_execute(PLANNER_LONG_GOAL);
    ASSERT_EQ(plan.subgoals.size(), 1u);
    EXPECT_EQ(plan.status, "completed");
    EXPECT_EQ(plan.subgoals[0].current_strategy, "teacher");
    EXPECT_EQ(plan.subgoals[0].result["needs_teacher"], true);
    EXPECT_EQ(plan.subgoals[0].result["reason"],
              std::string("Cannot solve '") + PLANNER_LONG_GOAL + "' with available strategies");
    const Json summary = Planner::combine_results(plan.subgoals);
    EXPECT_EQ(summary["solved_count"], 1);
    EXPECT_EQ(summary["results"][0]["strategy"], "teacher");
}

// The words "sum" and "list" match the name sum_list read with a space, so the goal counts as
// having a procedure and a similar one. At low complexity that row is direct then analogy, with
// the teacher added.
TEST_F(PlannerFixture, DirectRunsTheMatchingProcedureWithTheContextInputs) {
    procs->add(store::make_procedure("sum_list", "", {"xs"}, Json::parse(R"([
        {"type": "TRANSFORM", "args": {"op": "sum", "args": ["$xs"], "result_var": "r"}},
        {"type": "RETURN", "args": {"value": "$r"}}])")));
    EXPECT_EQ(planner.rank_strategies(planner_goal("sum list")),
              (std::vector<std::string>{"direct", "analogy", "teacher"}));
    // The procedure's parameters sit under "inputs" in the context. The values 1, 2 and 3 add up
    // to 6, which the step records as text. A single step shows that no other strategy was tried
    // after direct succeeded.
    const Plan plan = planner.plan_and_execute("sum list", {{"inputs", {{"xs", {1, 2, 3}}}}});
    ASSERT_EQ(plan.steps.size(), 1u);
    EXPECT_EQ(plan.steps[0].action, "Execute procedure directly for 'sum list'");
    EXPECT_EQ(plan.steps[0].expected_result, "solve 'sum list' via direct");
    EXPECT_EQ(plan.steps[0].actual_result, "6");
    EXPECT_DOUBLE_EQ(plan.subgoals[0].confidence, 0.9);
    // Wrong argument types make the strategy fail, never escape.
    const StrategyOutcome bad = planner.run_strategy("direct", planner_goal("sum list"), {{"xs", "text"}});
    EXPECT_FALSE(bad.success);
}

// One small set of data serves the whole table: a link from "bake" to "oven", a procedure with one
// requirement and one constraint, and one good and one bad method for "bread". Strategies are
// called directly, so ranking plays no part.
TEST_F(PlannerFixture, StrategiesReadTheStoresForTheSubGoalsWords) {
    graph->add_node(1, "bake", store::NodeType::CONCEPT);
    graph->add_node(2, "oven", store::NodeType::CONCEPT);
    graph->add_edge(1, 2, store::LinkType::REQUIRES);
    procs->add(store::make_procedure("bake_bread", "", {},
                                     Json::parse(R"([{"type": "RETURN", "args": {"value": 1}}])"),
                                     Json::array(), {"flour"}, {}, "general", {"gluten"}));
    contrasts->learn_correct("bread", "knead", "gives structure");
    contrasts->learn_mistake("bread", "rush", "it stays flat");
    struct Case {
        const char* strategy;
        const char* description;
        bool success;
        Json expect;  // a key and its value in the result, when it succeeds
    };
    // For "bake" the link to "oven" points outward, so goal_backtrack reports only the requirement
    // "flour". The debate on "bread" has one point on each side, and a tie is cautious. Blend
    // fails with a single procedure, abstract fails without principles, and an unknown name fails
    // without throwing.
    const Case cases[] = {
        {"whatif",
         "bake bread",
         true,
         {"consequences",
          Json::parse(R"([{"if_change": "bake", "affects": "oven", "link_type": "LinkType.REQUIRES"}])")}},
        {"goal_backtrack",
         "bake",
         true,
         {"prerequisites", Json::parse(R"([{"to_achieve": "bake_bread", "need_first": "flour"}])")}},
        {"constraint",
         "bake",
         true,
         {"relaxed_options",
          Json::parse(
              R"([{"procedure": "bake_bread", "constraint_removed": "gluten", "new_possibility": "bake_bread without 'gluten'"}])")}},
        {"curiosity", "bake a cake", true, {"suggestion", "Need to learn: cake"}},
        {"debate", "bread", true, {"conclusion", "cautious"}},
        {"analyze",
         "bread",
         true,
         {"analysis",
          Json::parse(
              R"([{"concept": "bread", "best_method": "knead", "reason": "gives structure"}, {"concept": "bread", "avoid": "rush", "reason": "it stays flat"}])")}},
        {"blend", "bake", false, nullptr},
        {"abstract", "bake", false, nullptr},
        {"no_such_strategy", "bake", false, nullptr},
    };
    for (const Case& c : cases) {
        const StrategyOutcome out =
            planner.run_strategy(c.strategy, planner_goal(c.description), Json::object());
        EXPECT_EQ(out.success, c.success) << c.strategy;
        // Failing cases carry a null expectation, so its key and value may be read only after a
        // success.
        if (c.success) {
            EXPECT_EQ(out.result[c.expect[0].get<std::string>()], c.expect[1]) << c.strategy;
        }
    }
}

}  // namespace
}  // namespace pipeline::brain::v2::reasoning
