/*
 * Checks goal planning on small hand-made procedure maps: which steps appear, in what order, and
 * how many can be done. Step order is compared exactly, because it shows both the depth-first walk
 * and the order in which the map is searched for sub-goals.
 */
#include "pipeline/brain/v2/reasoning/goal_backtrack.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pipeline::brain::v2::reasoning {
namespace {

// The steps are left blank because planning reads only their number, to set the difficulty.
store::Procedure backtrack_proc(const std::string& name, std::size_t steps, std::vector<std::string> requires_ = {}) {
    store::Procedure p;
    p.name = name;
    p.steps.resize(steps);
    p.requires_ = std::move(requires_);
    return p;
}

std::vector<std::string> backtrack_descriptions(const GoalPlan& plan) {
    std::vector<std::string> out;
    for (const auto& s : plan.steps) out.push_back(s.description);
    return out;
}

TEST(GoalBacktrackTest, UnmatchedGoalIsTheOnlyMissingStep) {
    GoalBacktracker bt;
    // No word of the goal is in "sort_list", so the goal itself is looked up as a name and not
    // found.
    auto plan = bt.plan("fly to mars", ProcedureMap({backtrack_proc("sort_list", 1)}));
    EXPECT_EQ(backtrack_descriptions(plan), std::vector<std::string>{"ต้องการ: fly to mars"});
    EXPECT_DOUBLE_EQ(plan.steps[0].difficulty, 0.8);
    EXPECT_EQ(plan.missing_capabilities, std::vector<std::string>{"ต้องการ: fly to mars"});
    EXPECT_DOUBLE_EQ(plan.feasibility, 0.0);
}

TEST(GoalBacktrackTest, RequirementsAreFollowedAndMissingOnesListed) {
    GoalBacktracker bt;
    // "compare" shares no word with the goal, so it can enter the plan only as a requirement. Its
    // six steps give 0.8 where three give 0.5, and two available steps of three round to 67%.
    ProcedureMap map({backtrack_proc("sort_list", 3, {"compare", "swap"}), backtrack_proc("compare", 6)});
    auto plan = bt.plan("Sort a list", map);
    EXPECT_EQ(backtrack_descriptions(plan),
              (std::vector<std::string>{"ทำ sort_list", "ทำ compare", "ต้องการ: swap"}));
    EXPECT_DOUBLE_EQ(plan.steps[0].difficulty, 0.5);
    EXPECT_DOUBLE_EQ(plan.steps[1].difficulty, 0.8);
    EXPECT_EQ(plan.steps[0].requires_, (std::vector<std::string>{"compare", "swap"}));
    EXPECT_EQ(plan.missing_capabilities, std::vector<std::string>{"ต้องการ: swap"});
    EXPECT_NEAR(plan.feasibility, 2.0 / 3.0, 1e-12);
    EXPECT_EQ(plan.summary(), "เป้าหมาย: Sort a list | ขั้นตอน: 3 | มีแล้ว: 2/3 | ขาด: 1 | เป็นไปได้: 67%");
}

TEST(GoalBacktrackTest, CyclesSelfRequirementsAndDepthEnd) {
    // With a limit of 2 only depths 0 and 1 are expanded. What lies deeper is dropped without a
    // missing step, which is why feasibility is still 1.
    GoalBacktracker shallow(2);
    ProcedureMap map({backtrack_proc("a_task", 2, {"b_task", "a_task"}), backtrack_proc("b_task", 2, {"a_task", "c"}),
                      backtrack_proc("c", 1, {"d"})});
    auto plan = shallow.plan("task", map);
    // b_task is reached first through a_task, so the sub-goal b_task adds nothing; c sits at depth 2.
    EXPECT_EQ(backtrack_descriptions(plan), (std::vector<std::string>{"ทำ a_task", "ทำ b_task"}));
    EXPECT_DOUBLE_EQ(plan.steps[0].difficulty, 0.2);
    EXPECT_DOUBLE_EQ(plan.feasibility, 1.0);
}

TEST(GoalBacktrackTest, ThousandsOfMatchesGiveAtMostEightSubGoals) {
    std::vector<store::Procedure> procs;
    for (int i = 0; i < 3000; ++i) procs.push_back(backtrack_proc("job_" + std::to_string(i), 1));
    GoalBacktracker bt;
    // All 3000 names match "job", so the cap alone decides, and it keeps the first eight in map
    // order.
    auto plan = bt.plan("job", ProcedureMap(std::move(procs)));
    EXPECT_EQ(plan.steps.size(), GoalBacktracker::MAX_SUB_GOALS);
    EXPECT_EQ(plan.steps.front().description, "ทำ job_0");
}

TEST(GoalBacktrackTest, AlternativePathsRotateTheMapAndStatsAverage) {
    GoalBacktracker bt;
    ProcedureMap map({backtrack_proc("x_one", 1), backtrack_proc("x_two", 1, {"gone"}), backtrack_proc("x_three", 1)});
    auto plans = bt.find_alternative_paths("x", map);
    ASSERT_EQ(plans.size(), 3u);
    EXPECT_EQ(plans[0].steps.front().description, "ทำ x_one");
    EXPECT_EQ(plans[1].steps.front().description, "ทำ x_two");
    EXPECT_EQ(plans[2].steps.front().description, "ทำ x_three");
    EXPECT_EQ(bt.find_alternative_paths("x", map, 1).size(), 1u);
    // Each of the four plans so far, the single one included, has the three procedures plus the
    // missing "gone": 4 steps, 3 of them available, hence 0.75.
    auto s = bt.stats();
    EXPECT_EQ(s["total_plans"].get<std::size_t>(), 4u);
    EXPECT_DOUBLE_EQ(s["avg_steps"].get<double>(), 4.0);
    EXPECT_DOUBLE_EQ(s["avg_feasibility"].get<double>(), 0.75);
}

}  // namespace
}  // namespace pipeline::brain::v2::reasoning
