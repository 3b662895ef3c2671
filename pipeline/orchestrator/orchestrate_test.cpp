/*
 * Checks the views the toolkit builds from its files: saved state, progress, next tasks, resume
 * text, dashboard and prevention rules. The tests write raw JSON text straight into the data
 * directory instead of going through the tracker, so they control absent fields, broken lines and
 * line order exactly. Several results are compared as dumped text, which fixes key order and
 * number format as well as values.
 */
#include "pipeline/orchestrator/orchestrate.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/test_support.h"
#include "pipeline/orchestrator/postmortem.h"
#include "pipeline/orchestrator/task_tracker.h"
#include "pipeline/orchestrator/toolkit_files.h"

namespace pipeline::orchestrator {
namespace {

using common::Json;

class ToolkitViewsTest : public ::testing::Test {
  protected:
    // Creates the directory on demand and replaces any earlier file of that name. Binary mode
    // keeps line endings exactly as given.
    void write(const std::string& name, const std::string& text) {
        std::filesystem::create_directories(toolkit_data_dir());
        std::ofstream(toolkit_data_dir() / name, std::ios::binary) << text;
    }
    // Builds one line of tasks.jsonl. `depends` is JSON text, such as ["a"], and is parsed before
    // it is stored.
    static std::string task(const std::string& id, const std::string& project, const std::string& status,
                            int priority = 5, const std::string& depends = "[]") {
        Json t{{"id", id}, {"milestone_id", "ms_1"}, {"project_id", project}, {"title", "T " + id}};
        // An empty status leaves the key out altogether, which lets a test see the reader's
        // default.
        if (!status.empty()) t["status"] = status;
        t["priority"] = priority;
        t["depends_on"] = Json::parse(depends);
        t["blocked_reason"] = status == "blocked" ? "waiting" : "";
        return t.dump() + "\n";
    }
    common::testing::TempRoot root_;
};

TEST_F(ToolkitViewsTest, MissingStateIsTheDefaultAndABrokenOneThrows) {
    const Json s = load_state();
    // The default state contains the key with a null value; callers can tell this from an absent
    // key.
    EXPECT_TRUE(s.contains("pipeline"));
    EXPECT_TRUE(s["pipeline"].is_null());
    EXPECT_EQ(s["steps_completed"], Json::array());
    // A broken file must throw rather than pass for a first start, and the dashboard lets that
    // error through.
    write("orchestrator_state.json", "{broken");
    EXPECT_THROW(load_state(), std::runtime_error);
    EXPECT_THROW(get_dashboard(), std::runtime_error);
    // A state file holding just some of the keys still loads.
    write("orchestrator_state.json", R"({"pipeline": "active", "current_task": "task_1"})");
    EXPECT_EQ(load_state()["pipeline"], "active");
}

TEST_F(ToolkitViewsTest, ProgressOfAnEmptyTrackerHasExactlyTwoKeys) {
    // The dump pins both the set of keys and the plain integer 0.
    EXPECT_EQ(get_progress().dump(), R"({"total":0,"progress_percent":0})");
    // A file with no lines gives the same answer as no file.
    write("tasks.jsonl", "");
    EXPECT_EQ(get_progress().dump(), R"({"total":0,"progress_percent":0})");
}

TEST_F(ToolkitViewsTest, ProgressCountsDoneAndSkippedAndDefaultsToPending) {
    std::string lines;
    lines += task("t1", "p", "done");
    lines += task("t2", "p", "done");
    lines += task("t3", "p", "skipped");
    lines += task("t4", "p", "blocked");
    lines += task("t5", "p", "in_progress");
    lines += task("t6", "p", "");
    lines += task("t7", "p", "pending");
    lines += task("t8", "q", "pending");
    write("tasks.jsonl", lines);
    // Two done plus one skipped make 3 of 8, so 37.5 %, and the other 5 remain. Status by status
    // they stay apart. Pending is 3 because t6, which has no status, joins t7 and t8.
    const Json all = get_progress();
    EXPECT_EQ(all["total"], 8);
    EXPECT_EQ(all["progress_percent"], 37.5);
    EXPECT_EQ(all["done"], 3);
    EXPECT_EQ(all["remaining"], 5);
    EXPECT_EQ(all["blocked"], 1);
    EXPECT_EQ(all["in_progress"], 1);
    // The statuses appear in the order they are first met in the file, not sorted.
    EXPECT_EQ(all["by_status"].dump(), R"({"done":2,"skipped":1,"blocked":1,"in_progress":1,"pending":3})");
    // The filter leaves just t8, which is pending, so 0 of 1 is finished.
    EXPECT_EQ(get_progress(std::string("q"))["progress_percent"], 0.0);
}

TEST_F(ToolkitViewsTest, NextTasksFollowDependenciesWithinTheSelectionAndPriority) {
    std::string lines;
    lines += task("a", "p", "done");
    lines += task("b", "p", "pending", 3, R"(["a"])");
    lines += task("c", "p", "pending", 1, R"(["x"])");  // depends on nothing that exists
    lines += task("d", "p", "pending", 3);
    lines += task("e", "p", "pending", 2, R"(["o"])");  // depends on another project's task
    lines += task("o", "other", "done");
    write("tasks.jsonl", lines);
    std::vector<std::string> ids;
    // Dependencies are looked up among the selected tasks only. b is ready because a is done; c
    // waits for an unknown id; e waits for o, which belongs to another project. b and d share
    // priority 3 and keep their file order.
    for (const auto& t : get_next_tasks(std::string("p"))) ids.push_back(t.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"b", "d"}));
    ids.clear();
    // Without the filter o is visible and done, so e becomes ready, and its priority 2 puts it
    // ahead of b and d. c still waits.
    for (const auto& t : get_next_tasks()) ids.push_back(t.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"e", "b", "d"}));
}

TEST_F(ToolkitViewsTest, ResumeTextListsActiveProjects) {
    EXPECT_EQ(get_resume_context(), "No active projects.");
    // One project has tasks, one has none, and the completed one must not appear in the text.
    write("projects.jsonl", R"({"id": "p", "title": "Shop", "status": "active"})"
                            "\n"
                            R"({"id": "e", "title": "Empty", "status": "active"})"
                            "\n"
                            R"({"id": "z", "title": "Old", "status": "completed"})"
                            "\n");
    write("tasks.jsonl", task("t1", "p", "done") + task("t2", "p", "in_progress") +
                             task("t3", "p", "blocked") + task("t4", "p", "pending", 2));
    // One of four tasks is done, hence 25.0%. Empty shows 0% without a decimal, since progress
    // over no tasks is the integer 0, and it has no list headings because it has nothing to list.
    EXPECT_EQ(get_resume_context(),
              "## Shop [25.0%]\n"
              "   1/4 tasks done | 1 blocked | 1 in progress\n"
              "   IN PROGRESS:\n"
              "   - [t2] T t2\n"
              "   BLOCKED:\n"
              "   - [t3] T t3 — waiting\n"
              "   NEXT:\n"
              "   - [t4] T t4 (P2)\n"
              "\n"
              "## Empty [0%]\n"
              "   0/0 tasks done | 0 blocked | 0 in progress\n");
}

TEST_F(ToolkitViewsTest, DashboardShowsTheNewestActivitiesDecisionsAndRules) {
    std::string activity;
    for (int i = 1; i <= 25; ++i) {
        activity += i == 24 ? "garbage\n" : Json{{"action", "a" + std::to_string(i)}}.dump() + "\n";
    }
    write("activity_log.jsonl", activity);
    std::string decisions;
    for (int i = 1; i <= 7; ++i) decisions += Json{{"decision", i}}.dump() + "\n";
    write("decisions.jsonl", decisions);
    // The second incident has an empty prevention rule, so it must not show up among the rules.
    write("postmortems.jsonl",
          R"({"id": "i1", "title": "Outage", "severity": "high", "prevention_rule": "Check disk"})"
          "\n"
          R"({"id": "i2", "title": "No rule", "severity": "low", "prevention_rule": ""})"
          "\n");
    const Json d = get_dashboard();
    std::vector<std::string> keys;
    for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
    // Iteration follows the order in which the keys were added, so this fixes the layout as well
    // as the set of keys.
    EXPECT_EQ(keys, (std::vector<std::string>{"timestamp", "state", "progress", "resume", "activities",
                                              "services", "decisions", "postmortem_rules"}));
    ASSERT_EQ(d["activities"].size(), 19u);  // the last 20 lines, one of them unparsable
    EXPECT_EQ(d["activities"][0]["action"], "a25");
    EXPECT_EQ(d["activities"][1]["action"], "a23");
    EXPECT_EQ(d["activities"][18]["action"], "a6");
    ASSERT_EQ(d["decisions"].size(), 5u);
    EXPECT_EQ(d["decisions"][0]["decision"], 7);
    // A rule entry carries four fields, and the incident's "id" appears under the name
    // incident_id.
    EXPECT_EQ(d["postmortem_rules"].dump(),
              R"([{"incident_id":"i1","title":"Outage","severity":"high","prevention_rule":"Check disk"}])");
    EXPECT_EQ(d["services"], Json::object());
    EXPECT_EQ(d["resume"], "No active projects.");
    // Ten characters of date, a T, eight of time, a point and six digits make 26, so there is no
    // zone suffix.
    EXPECT_EQ(d["timestamp"].get<std::string>().size(), 26u);
}

// The incident file lies outside the data directory, so a rule can be found only if the setting is
// followed.
TEST_F(ToolkitViewsTest, PostmortemStorageFollowsItsSetting) {
    const auto other = root_.path() / "elsewhere" / "pm.jsonl";
    std::filesystem::create_directories(other.parent_path());
    std::ofstream(other) << R"({"id": "x", "title": "T", "prevention_rule": "R"})"
                         << "\n";
    root_.set("POSTMORTEM_STORAGE", other.string());
    const auto rules = get_prevention_rules();
    ASSERT_EQ(rules.size(), 1u);
    // The line has no severity, so the reader fills in "medium".
    EXPECT_EQ(rules[0]["severity"], "medium");
}

}  // namespace
}  // namespace pipeline::orchestrator
