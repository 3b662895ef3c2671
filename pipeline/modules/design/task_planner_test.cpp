/*
 * Checks the planner through its public functions: the plan without features, the plan with two,
 * the validator's messages and a custom phase table. Expected paths, days and hours follow from
 * the minutes in the task template, so changing an estimate or a dependency there means
 * recomputing them here.
 */
#include "pipeline/modules/design/task_planner.h"

#include <gtest/gtest.h>

namespace pipeline::modules::design {
namespace {

using Ids = std::vector<std::string>;

// Returns a reference into the plan, which must outlive it. An unknown id throws, so the test
// fails at once instead of comparing against an empty task.
const Task& task_named(const TaskPlan& plan, const std::string& id) {
    for (const auto& t : plan.tasks) {
        if (t.task_id == id) return t;
    }
    throw std::runtime_error("no task " + id);
}

TEST(TaskPlannerTest, NoFeaturesGiveTheSevenTemplateTasks) {
    const TaskPlan plan = TaskPlanner().plan(common::Json::object());
    Ids ids;
    for (const auto& t : plan.tasks) ids.push_back(t.task_id);
    EXPECT_EQ(ids, (Ids{"T000", "T001", "T010", "T011", "T030", "T040", "T050"}));
    EXPECT_EQ(plan.project_name, "unnamed-project");
    EXPECT_EQ(plan.total_tasks, 7);
    EXPECT_TRUE(task_named(plan, "T040").depends_on.empty());
    // T040 has no dependencies here, so T040 and T050 take 180 + 120 = 300 minutes, more than the
    // 240 of T000, T001, T011 and T030.
    EXPECT_EQ(plan.critical_path, (Ids{"T040", "T050"}));
    // 300 minutes over a day of 480 is 0.625, reported as 0.6.
    EXPECT_DOUBLE_EQ(plan.estimated_total_days, 0.6);
    // Hours cover all tasks, not just the critical path: 630 minutes in total.
    EXPECT_DOUBLE_EQ(plan.estimated_total_hours, 10.5);
    // phase_2_features is absent because no task falls into it.
    EXPECT_EQ(plan.phases,
              common::parse_json(R"({"phase_0_init": ["T000", "T001"], "phase_1_core": ["T010", "T011"],
        "phase_3_frontend": ["T030"], "phase_4_testing": ["T040"], "phase_5_deploy": ["T050"]})"));
    EXPECT_EQ(task_named(plan, "T001").blocks, (Ids{"T010", "T011"}));
    EXPECT_EQ(task_named(plan, "T011").blocks, (Ids{"T030"}));
    const common::Json d = plan.to_dict();
    EXPECT_EQ(d["tasks"][0]["priority"], "critical");
    EXPECT_EQ(d["tasks"][0]["status"], "todo");
    EXPECT_TRUE(d["tasks"][0]["started_at"].is_null());
    EXPECT_EQ(d["dependency_graph"]["T050"], common::Json::array({"T040"}));
    // The escape is the non-breaking hyphen used in the template text; an ordinary hyphen in
    // either place would break the match.
    EXPECT_EQ(d["tasks"][0]["description"],
              "Create repo structure, install dependencies, configure linter, formatter, pre\u2011commit "
              "hooks, and CI "
              "skeleton.");
}

TEST(TaskPlannerTest, TwoFeaturesWidenThePlanAndLengthenTheCriticalPath) {
    // The two names differ as text but share the slug user_login.
    const TaskPlan plan =
        TaskPlanner().plan({{"project_name", "Shop"}, {"core_features", {"User Login", "user-login"}}});
    EXPECT_EQ(plan.project_name, "Shop");
    EXPECT_EQ(plan.total_tasks, 11);
    EXPECT_EQ(task_named(plan, "T0200").depends_on, (Ids{"T010", "T011"}));
    EXPECT_EQ(task_named(plan, "T0301").depends_on, (Ids{"T030", "T0200"}));
    EXPECT_EQ(task_named(plan, "T0302").depends_on, (Ids{"T030", "T0201"}));
    EXPECT_EQ(task_named(plan, "T040").depends_on, (Ids{"T0200", "T0201", "T0301", "T0302"}));
    // T010 takes longer than T011, so the path runs through it. Both features and both pages tie,
    // and the first of each is expected.
    EXPECT_EQ(plan.critical_path, (Ids{"T000", "T001", "T010", "T0200", "T0301", "T040", "T050"}));
    // 60 + 30 + 90 + 120 + 90 + 180 + 120 = 690 minutes, or 1.4375 days of 480 minutes.
    EXPECT_DOUBLE_EQ(plan.estimated_total_days, 1.4);
    EXPECT_EQ(plan.phases["phase_2_features"], common::Json::array({"T0200", "T0201"}));

    const Task& login = task_named(plan, "T0200");
    EXPECT_EQ(login.title, "Implement feature: User Login");
    EXPECT_EQ(login.files_to_create, (Ids{"routes/user_login.py", "services/user_login_service.py"}));
    EXPECT_EQ(login.files_to_modify, (Ids{"models/__init__.py"}));
    EXPECT_EQ(task_named(plan, "T0301").files_to_create, (Ids{"frontend/src/pages/user_login.tsx"}));
    // Names differing only in case and hyphens share their paths under different ids.
    EXPECT_EQ(task_named(plan, "T0201").files_to_create, login.files_to_create);
}

TEST(TaskPlannerTest, ValidatorRefusesDuplicateIdsAndUnknownDependencies) {
    // Builds tasks with just an id and dependencies, which is all the validator is tested on.
    auto hand_made = [](std::vector<std::pair<std::string, Ids>> rows) {
        std::vector<Task> tasks;
        for (auto& [id, deps] : rows) {
            Task t;
            t.task_id = id;
            t.depends_on = deps;
            tasks.push_back(t);
        }
        return tasks;
    };
    struct Case {
        std::vector<std::pair<std::string, Ids>> rows;
        const char* message;
    };
    const Case cases[] = {
        {{{"A", {}}, {"B", {"A"}}, {"A", {}}}, "Duplicate task_id: A"},
        {{{"A", {}}, {"B", {"A", "Z"}}}, "Task B depends on unknown task Z"},
    };
    for (const auto& c : cases) {
        auto tasks = hand_made(c.rows);
        try {
            validate_tasks(tasks);
            // Reached only if nothing was thrown; the expected message tells which case failed.
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // B names A twice, yet A must list B once in its blocks.
    auto ok = hand_made({{"A", {}}, {"B", {"A", "A"}}});
    validate_tasks(ok);
    EXPECT_EQ(ok[0].blocks, Ids{"B"});
    EXPECT_TRUE(critical_path({}).empty());
}

TEST(TaskPlannerTest, CustomPhaseTableFollowsItsOrderAndCollectsTheRest) {
    // The table lists late before early, so the expected result shows that the order value
    // decides, not the position.
    const TaskPlanner planner(common::parse_json(
        R"({"late": {"categories": ["setup"], "order": 2}, "early": {"categories": ["deploy", "test"], "order": 1}})"));
    const TaskPlan plan = planner.plan(common::Json::object());
    // T040 precedes T050 although deploy is listed before test: ids keep plan order within a
    // phase. T001 lands in the rest because config is in neither phase.
    EXPECT_EQ(plan.phases, common::parse_json(R"({"early": ["T040", "T050"], "late": ["T000"],
        "phase_unassigned": ["T001", "T010", "T011", "T030"]})"));
}

}  // namespace
}  // namespace pipeline::modules::design
