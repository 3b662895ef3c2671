/*
 * Runs the task tracker's functions against real JSONL files: it creates projects, milestones and
 * tasks, moves tasks between states, renders the status tree and imports markdown plans. Records
 * are built from the top down, because a milestone needs an existing project id and a task an
 * existing milestone id. The results are then read back through the getters or straight from the
 * files in the toolkit data folder. Many checks use index 0 or a total count, so they depend on
 * the store being empty when a test begins.
 */
#include "pipeline/orchestrator/task_tracker.h"

#include <gtest/gtest.h>

#include <functional>

#include <fstream>
#include <thread>

#include "common/fs.h"
#include "common/process.h"
#include "common/test_support.h"
#include "pipeline/modules/build/python_source.h"
#include "pipeline/orchestrator/toolkit_files.h"
#include "common/launch_test_support.h"

namespace pipeline::orchestrator {
namespace {

using common::Json;

// GoogleTest builds a new fixture object for each test, so the temporary root lives exactly as
// long as one test and is gone before the next begins.
class TaskTrackerTest : public ::testing::Test {
  protected:
    // Binary mode passes the newlines to import_plan exactly as given. The unnamed stream is
    // destroyed at the end of its statement, which flushes and closes the file before the caller
    // reads it. The name matters when no title is passed, because the import then derives the
    // title from it.
    std::string write_plan(const std::string& name, const std::string& text) {
        const auto path = root_.path() / name;
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    // Reads the store again on each call, so a test sees the current status and not the copy that
    // create_project returned earlier.
    static Project project_by_id(const std::string& id) {
        for (auto& p : get_projects())
            if (p.id == id) return p;
        // An unknown id gives a value-initialised Project, not a failure.
        return {};
    }
    common::testing::TempRoot root_;
};

TEST_F(TaskTrackerTest, RecordsAreWrittenWithTheirKeysInOrderAndReadBack) {
    const Project p = create_project("Shop", "online", {"web"});
    const Milestone m = add_milestone(p.id, "API", "", 2);
    const Task t = add_task(m.id, "Build", "REST", 2, {"task_x"}, "agent-1", {"be"});
    EXPECT_EQ(t.project_id, p.id);
    EXPECT_EQ(p.id.substr(0, 5), "proj_");
    EXPECT_EQ(m.id.substr(0, 3), "ms_");
    std::vector<std::string> keys;
    const auto raw = load_tasks();
    ASSERT_EQ(raw.size(), 1u);
    // Iterating the parsed object yields the keys in stored order. The expected list is not
    // alphabetical, so a Json type that sorted its keys would fail here.
    for (auto it = raw[0].begin(); it != raw[0].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "milestone_id", "project_id", "title", "description", "status",
                                              "priority", "depends_on", "assigned_to", "created_at", "started_at",
                                              "completed_at", "blocked_reason", "completion_note", "files_modified",
                                              "tags"}));
    // Comparing whole dictionaries catches a value that changed between adding and reading, even
    // for fields this test does not name.
    const Task back = get_tasks(p.id)[0];
    EXPECT_EQ(back.to_dict(), t.to_dict());
    EXPECT_EQ(get_milestones(p.id)[0].order, 2);
}

// Pushes each stored file through Python's json module and demands the same bytes back. The Thai
// letters must stay as UTF-8, as ensure_ascii=False leaves them, and the quotes in the title must
// be escaped the same way. Spacing after commas and colons is compared too.
TEST_F(TaskTrackerTest, StoredLinesAreWhatPythonsJsonDumpsWritesForTheSameRecords) {
    const Project p = create_project("ร้านกาแฟ \"ออนไลน์\"", "", {"เว็บ"});
    const Milestone m = add_milestone(p.id, "API");
    const Task t = add_task(m.id, "สร้าง API", "REST", 3, {"task_0"});
    // Fills started_at, so the comparison covers a record that was updated and not just ones that
    // were freshly added.
    start_task(t.id);
    for (const char* name : {"projects.jsonl", "milestones.jsonl", "tasks.jsonl"}) {
        std::ifstream in(toolkit_data_dir() / name, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        common::ProcessOptions options;
        options.stdin_data = text;
        const auto r = common::testing::run_from_test({common::python_interpreter(), "-I", "-c",
                                    "import json,sys\n"
                                    "for line in sys.stdin.buffer.read().decode().splitlines():\n"
                                    "    sys.stdout.write(json.dumps(json.loads(line), ensure_ascii=False) + '\\n')"},
                                   options);
        // Stops with the interpreter's own error text, since comparing the output of a failed run
        // would only report a puzzling mismatch.
        ASSERT_TRUE(r.ok()) << r.err;
        EXPECT_EQ(text, r.out) << name;
    }
}

TEST_F(TaskTrackerTest, UpdatesMoveTasksBetweenAnyStatesAndRefuseUnknownIds) {
    const Project p = create_project("P");
    const Milestone m = add_milestone(p.id, "M");
    const Task t = add_task(m.id, "T");
    // Stays open throughout, so completing the first task does not finish the whole project.
    add_task(m.id, "Other");
    block_task(t.id, "waiting for keys");
    EXPECT_EQ(get_blocked_tasks(p.id)[0].blocked_reason, "waiting for keys");
    start_task(t.id);  // a blocked task may be started again
    ASSERT_EQ(get_active_tasks().size(), 1u);
    EXPECT_TRUE(get_active_tasks()[0].started_at.has_value());
    complete_task(t.id, "done it", {"a.py"});
    complete_task(t.id, "again");  // an empty list keeps the files
    // An empty string leaves that filter off. The note read below is "again", so the second
    // completion replaced "done it".
    Task done = get_tasks(p.id, "", "done")[0];
    EXPECT_EQ(done.completion_note, "again");
    EXPECT_EQ(done.files_modified, (std::vector<std::string>{"a.py"}));
    // An id that names nothing changes nothing and says so.
    const std::string before = common::read_text(toolkit_data_dir() / "tasks.jsonl").value_or("");
    // One failing call with its exact message. The call is wrapped in a function so that it runs
    // inside the try below and not while the table is being built.
    struct Bad {
        const char* what;
        std::function<void()> call;
        const char* message;
    };
    const std::vector<Bad> bad = {
        {"start", [] { start_task("task_nothing"); }, "Unknown task: task_nothing"},
        {"done", [] { complete_task("task_nothing"); }, "Unknown task: task_nothing"},
        {"block", [] { block_task("task_nothing", "x"); }, "Unknown task: task_nothing"},
        {"skip", [] { skip_task("task_nothing"); }, "Unknown task: task_nothing"},
        {"milestone", [] { add_milestone("proj_missing", "M"); }, "Unknown project: proj_missing"},
        {"task", [] { add_task("ms_missing", "Orphan"); }, "Unknown milestone: ms_missing"},
    };
    for (const auto& b : bad) {
        // Only std::invalid_argument is caught here, so an exception of another type still fails
        // the test.
        try {
            b.call();
            ADD_FAILURE() << b.what << " did not throw";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), b.message) << b.what;
        }
    }
    // Compares the file byte for byte, so a refused call that rewrote it with different text would
    // fail even if the records meant the same.
    EXPECT_EQ(common::read_text(toolkit_data_dir() / "tasks.jsonl").value_or(""), before);
    EXPECT_EQ(get_tasks().size(), 2u);
    // Reading by an unknown project id gives an empty list, whereas adding a milestone to one
    // throws.
    EXPECT_EQ(get_milestones("proj_missing").size(), 0u);
}

// The two passes differ only in how the last open task ends. Skipping it leaves the project active
// without completed_at; completing it sets both. Both projects share one store, so they are looked
// up by id and not by index.
TEST_F(TaskTrackerTest, OnlyCompletingTheLastOpenTaskCompletesTheProject) {
    for (const bool skip : {true, false}) {
        const Project p = create_project(skip ? "Skipped" : "Completed");
        const Milestone m = add_milestone(p.id, "M");
        const Task a = add_task(m.id, "a");
        const Task b = add_task(m.id, "b");
        complete_task(a.id);
        EXPECT_EQ(project_by_id(p.id).status, "active");
        if (skip)
            skip_task(b.id);
        else
            complete_task(b.id);
        const Project after = project_by_id(p.id);
        EXPECT_EQ(after.status, skip ? "active" : "completed");
        EXPECT_EQ(after.completed_at.has_value(), !skip);
    }
    // Only the first pass skips a task, so index 0 is that task even with no project filter.
    // Skipping without a note stores "skipped" as the note.
    EXPECT_EQ(get_tasks("", "", "skipped")[0].completion_note, "skipped");
}

// Eight tasks per milestone put the shares on exact halves: 3/8 is 37.5 and goes up to the even
// 38, while 1/8 is 12.5 and goes down to the even 12. Rounding halves up would print 13.
TEST_F(TaskTrackerTest, StatusTreeRoundsMilestoneShareHalfToEven) {
    const Project p = create_project("Big");
    const Milestone three = add_milestone(p.id, "Three", "", 1);
    const Milestone one = add_milestone(p.id, "One", "", 2);
    std::vector<Task> threes, ones;
    for (int i = 0; i < 8; ++i) {
        threes.push_back(add_task(three.id, "t" + std::to_string(i)));
        ones.push_back(add_task(one.id, "o" + std::to_string(i)));
    }
    for (int i = 0; i < 3; ++i) complete_task(threes[i].id);
    // A skipped task counts as finished, so this alone gives One its 1/8. The project line then
    // has 3 + 1 = 4 finished of 16, which is 25.0%.
    skip_task(ones[0].id);
    block_task(threes[3].id, "api down");
    start_task(threes[4].id);
    const std::string tree = get_full_status(p.id);
    EXPECT_EQ(tree.substr(0, tree.find('\n')), "▶ Big [25.0%] (active)");
    EXPECT_NE(tree.find("  ├── Three [38%] (3/8)\n"), std::string::npos) << tree;
    EXPECT_NE(tree.find("  ├── One [12%] (1/8)\n"), std::string::npos) << tree;
    EXPECT_NE(tree.find("  │   ● [" + threes[0].id + "] t0\n"), std::string::npos);
    EXPECT_NE(tree.find("  │   ✖ [" + threes[3].id + "] t3 — BLOCKED: api down\n"), std::string::npos);
    EXPECT_NE(tree.find("  │   ◉ [" + threes[4].id + "] t4 ← WORKING\n"), std::string::npos);
    EXPECT_NE(tree.find("  │   ◌ [" + ones[0].id + "] o0\n"), std::string::npos);
    EXPECT_EQ(tree.substr(tree.size() - 1), "\n");  // the empty line after the last milestone
    EXPECT_EQ(get_full_status(std::string("proj_none")), "No projects found.");
}

TEST_F(TaskTrackerTest, StatusTreeOfAProjectWithoutMilestonesListsItsTasks) {
    const Project p = create_project("Flat");
    // Written straight to the file because add_task demands a milestone. The record lacks most
    // keys, and its status is one the icon table does not know, hence the "?" in the output.
    std::ofstream(toolkit_data_dir() / "tasks.jsonl", std::ios::app)
        << Json{{"id", "task_1"}, {"project_id", p.id}, {"title", "Loose"}, {"status", "odd"}}.dump() << "\n";
    EXPECT_EQ(get_full_status(), "▶ Flat [0.0%] (active)\n  ? [task_1] Loose");
}

// The plan holds a line for each branch of the parser: a row before a table, items before a
// heading, an empty item, rows without a digit, a closed table and a heading that is too short.
TEST_F(TaskTrackerTest, PlanImportReadsHeadingsTablesAndChecklists) {
    const std::string plan = write_plan("my_big_plan.md",
                                        "| 1 | Too early | before any heading |\n"
                                        "- [x] first done\n"
                                        "- [ ] ]  second\n"
                                        "- [ ]   \n"
                                        "# Phase 1: **Foundation**\n"
                                        "| # | Task | Detail | Priority |\n"
                                        "|---|---|---|---|\n"
                                        "| 3 | Build API | REST endpoints | ★★★ |\n"
                                        "| KPI | Latency | p95 | ★ |\n"
                                        "| Next | No digits | x |\n"
                                        "| 7 | Many stars | x | ★★★★★★★ |\n"
                                        "| 8 | Plain |\n"
                                        "text ends the table\n"
                                        "| 9 | After the table | x |\n"
                                        "## ab\n"
                                        "## Section Two\n"
                                        "- [X] shipped\n");
    const std::string result = import_plan(plan);
    const Project p = get_projects()[0];
    EXPECT_EQ(p.title, "My Big Plan");
    EXPECT_EQ(p.description, "Imported from " + plan);
    // The message counts headings only. General is opened for the items before the first heading
    // and is stored without being counted, so three milestones exist, and "## ab" is too short to
    // open one.
    EXPECT_EQ(result, "Imported: My Big Plan (" + p.id + ") — 2 milestones, 6 tasks");
    const auto milestones = get_milestones(p.id);
    ASSERT_EQ(milestones.size(), 3u);
    EXPECT_EQ(milestones[0].title, "General");
    EXPECT_EQ(milestones[0].order, 0);
    EXPECT_EQ(milestones[1].title, "Phase 1: Foundation");
    EXPECT_EQ(milestones[2].title, "Section Two");
    EXPECT_EQ(milestones[2].order, 2);
    const auto tasks = get_tasks(p.id);
    std::vector<std::string> titles;
    for (const auto& t : tasks) titles.push_back(t.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"first done", "second", "[3] Build API", "[7] Many stars",
                                                "[8] Plain", "shipped"}));
    EXPECT_EQ(tasks[2].description, "REST endpoints");
    // Three stars give 6 - 3 = 3. Seven stars would give -1 and are held at 1, and the row without
    // a star cell keeps the default 5.
    EXPECT_EQ(tasks[2].priority, 3);
    EXPECT_EQ(tasks[3].priority, 1);
    EXPECT_EQ(tasks[4].priority, 5);
    EXPECT_EQ(tasks[0].status, "done");
    EXPECT_EQ(tasks[0].completion_note, "imported as done");
    EXPECT_EQ(tasks[5].status, "done");
    // A missing plan is reported in the returned text, not by an exception.
    EXPECT_EQ(import_plan("/no/such/plan.md"), "File not found: /no/such/plan.md");
}

TEST_F(TaskTrackerTest, ImportOpeningWithATickedItemLeavesTheProjectActive) {
    // When "a" is ticked, "b" is not stored yet, so a completion check at that moment would see
    // one task of one done. The second plan has both items ticked, in both letter cases, and must
    // complete.
    import_plan(write_plan("p.md", "- [x] a\n- [ ] b\n"), "Given Title");
    EXPECT_EQ(get_projects()[0].title, "Given Title");
    EXPECT_EQ(get_projects()[0].status, "active");
    import_plan(write_plan("q.md", "- [x] a\n- [X] b\n"));
    EXPECT_EQ(get_projects()[1].status, "completed");
}

// Four threads add ten tasks each, so a single lost append would bring the count below 40.
TEST_F(TaskTrackerTest, ParallelWritersLoseNoTask) {
    const Project p = create_project("Shared");
    const Milestone m = add_milestone(p.id, "M");
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&, w] {
            // The thread copies w because the loop changes it, and refers to m, which stays alive
            // since all threads are joined before the test returns.
            for (int i = 0; i < 10; ++i) add_task(m.id, "w" + std::to_string(w) + "-" + std::to_string(i));
        });
    for (auto& t : workers) t.join();
    EXPECT_EQ(get_tasks(p.id).size(), 40u);
}

}  // namespace
}  // namespace pipeline::orchestrator
