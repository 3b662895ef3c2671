/*
 * Pins how the project record counts task checkpoints, picks the point to resume from, converts to
 * and from JSON, matches a brief and words its progress line. The tests work on a
 * PipelineProjectState in memory: checkpoint_task feeds the attempt counts, error list, file lists
 * and in-progress mark, and get_resume_point answers from that same state. Order matters within a
 * test, since later expectations build on the checkpoints already made.
 */
#include "pipeline/runner/project_state.h"

#include <gtest/gtest.h>

namespace pipeline::runner {
namespace {

using common::Json;

TEST(ProjectStateRecordTest, CompletingATaskTwiceListsItOnceAndCountsBothAttempts) {
    PipelineProjectState s;
    s.checkpoint_task("task_1", "in_progress");
    EXPECT_EQ(s.task_in_progress, "task_1");
    s.checkpoint_task("task_1", "completed", {"app/a.py"});
    s.checkpoint_task("task_1", "completed");
    EXPECT_EQ(s.tasks_completed_list, std::vector<std::string>{"task_1"});
    EXPECT_EQ(s.tasks_completed, 1);
    // The "in_progress" call is counted too: one start plus two completions make 3, while the
    // completed list and its count stay at one.
    EXPECT_EQ(s.task_attempts["task_1"], 3);
    EXPECT_EQ(s.task_checkpoints["task_1"]["attempt"], 3);
    EXPECT_FALSE(s.task_in_progress.has_value());
    // The checkpoint without files replaced the latest checkpoint but kept the task's file list.
    EXPECT_FALSE(s.task_checkpoints["task_1"].contains("files_created"));
    EXPECT_EQ(s.files_created_by_task["task_1"], Json::array({"app/a.py"}));
    s.checkpoint_task("task_1", "completed", {"app/b.py", "app/a.py"});
    // The task's own list is replaced by the newest one, in its new order. The project-wide list
    // only gains what it lacks, so "app/a.py" stays first and appears once.
    EXPECT_EQ(s.files_created_by_task["task_1"], Json::array({"app/b.py", "app/a.py"}));
    EXPECT_EQ(s.files_created, (std::vector<std::string>{"app/a.py", "app/b.py"}));
}

TEST(ProjectStateRecordTest, FailuresKeepEveryErrorAndLeaveOtherTasksInProgress) {
    PipelineProjectState s;
    s.checkpoint_task("task_2", "in_progress");
    s.checkpoint_task("task_1", "failed", {}, "boom");
    // A task that ends clears the mark only when it is the marked one: task_1 failing leaves
    // task_2 in progress.
    EXPECT_EQ(s.task_in_progress, "task_2");
    s.checkpoint_task("task_2", "overflow_failed", {}, "Prompt overflow after 3 retries");
    EXPECT_EQ(s.task_in_progress, "task_2");  // only "completed" and "failed" clear the mark
    ASSERT_EQ(s.task_errors.size(), 2u);
    EXPECT_EQ(s.task_errors[0]["task_id"], "task_1");
    // Attempts are counted per task. This was the first call for task_1, so its error carries 1
    // although task_2 had been checkpointed before it.
    EXPECT_EQ(s.task_errors[0]["attempt"], 1);
    EXPECT_EQ(s.task_checkpoints["task_1"]["error"], "boom");
    EXPECT_EQ(s.get_resume_point()["last_error"]["error"], "Prompt overflow after 3 retries");
}

TEST(ProjectStateRecordTest, ResumePointFollowsPendingNamesElseCheckpointIdsInTextOrder) {
    PipelineProjectState s;
    s.checkpoint_task("task_2", "failed", {}, "x");
    s.checkpoint_task("task_10", "in_progress");
    s.checkpoint_task("task_1", "completed");
    // The failed task_2 and the started task_10 are both unfinished, so either may be offered
    // next; only the completed task_1 is out.
    Json point = s.get_resume_point();
    EXPECT_EQ(point["completed_tasks"], Json::array({"task_1"}));
    EXPECT_EQ(point["next_task_id"], "task_10");  // "task_10" sorts before "task_2"

    // With pending names their own order decides: task_1 is skipped as completed and task_2
    // follows. task_10 is not in the list, so it is no longer offered.
    s.tasks_pending = {"task_1", "task_2"};
    EXPECT_EQ(s.get_resume_point()["next_task_id"], "task_2");

    // A checkpoint saying "completed" counts even when the list lost the id.
    s.tasks_completed_list.clear();
    EXPECT_TRUE(s.is_task_completed("task_1"));
    EXPECT_EQ(s.get_resume_point()["completed_tasks"], Json::array({"task_1"}));

    s.clear_task_progress();
    point = s.get_resume_point();
    // With nothing left to resume, the three keys are still present, holding an empty list and
    // nulls.
    EXPECT_EQ(point, Json::parse(R"({"completed_tasks": [], "next_task_id": null, "last_error": null})"));
    EXPECT_EQ(s.tasks_completed, 0);
    EXPECT_FALSE(s.last_checkpoint_at.has_value());
}

TEST(ProjectStateRecordTest, ReadingKeepsKnownKeysAndRefusesWrongKinds) {
    Json d = PipelineProjectState{}.to_dict();
    // The count covers the full set of written keys, so adding or removing a field of the record
    // means changing this number.
    ASSERT_EQ(d.size(), 27u);
    d["extra"] = "dropped";
    d["project_name"] = "ร้านกาแฟ";
    d.erase("notes");
    const auto s = PipelineProjectState::from_dict(d);
    EXPECT_EQ(s.project_name, "ร้านกาแฟ");
    const Json back = s.to_dict();
    EXPECT_FALSE(back.contains("extra"));
    // The erased key comes back with its default, so a file lacking a field can still be read.
    EXPECT_EQ(back["notes"], Json::array());
    // The first and last keys are checked because the written order is part of the format; a
    // container sorting its keys would fail here.
    EXPECT_EQ(back.begin().key(), "project_name");
    EXPECT_EQ((--back.end()).key(), "files_created_by_task");

    // One case per level: a root that is no object, a field of the wrong container kind, a number
    // given as text, a wrong item inside a list and a stage entry that is no object.
    for (const char* bad : {R"([1])", R"({"stages": []})", R"({"tasks_total": "3"})", R"({"decisions": [1]})",
                            R"({"stages": {"intake": "done"}})"}) {
        EXPECT_THROW(PipelineProjectState::from_dict(Json::parse(bad)), std::invalid_argument) << bad;
    }
}

TEST(ProjectStateRecordTest, AProjectBelongsToTheBriefItWasCreatedFor) {
    PipelineProjectState created;
    created.brief = "ระบบสั่งอาหาร";
    created.brief_sha256 = PipelineProjectState::digest_of("ระบบสั่งอาหาร");
    // A later run may rewrite the brief text; the digest set at creation still decides.
    created.brief = "something else";
    PipelineProjectState older;  // a file from before the digest: its brief decides
    older.brief = "ระบบสั่งอาหาร";
    // The first record can match only by its digest, the second only by its brief text. Both must
    // ignore white space around the brief, and both must refuse a longer text that merely begins
    // with it.
    for (const auto* s : {&created, &older}) {
        EXPECT_TRUE(s->is_for_brief("  ระบบสั่งอาหาร\n"));
        EXPECT_FALSE(s->is_for_brief("ระบบสั่งอาหาร ร้านก๋วยเตี๋ยว"));
    }
    EXPECT_EQ(PipelineProjectState::from_dict(created.to_dict()).brief_sha256, created.brief_sha256);
}

TEST(ProjectStateRecordTest, ActiveStagesAndTheProgressLine) {
    struct Case {
        const char* stage;
        bool active;
    };
    // "failed" counts as active while "error" does not: the four inactive names are matched
    // exactly, and another stage name means a run under way.
    for (const Case& c : {Case{"idle", false}, Case{"completed", false}, Case{"error", false},
                          Case{"cancelled", false}, Case{"failed", true}, Case{"build", true}}) {
        PipelineProjectState s;
        s.current_stage = c.stage;
        EXPECT_EQ(s.is_active(), c.active) << c.stage;
    }
    PipelineProjectState s;
    s.project_name = "Shop";
    s.current_stage = "design";
    EXPECT_EQ(s.progress_summary(), "Shop — stage: design (0/6 done) | arch: TBD | tasks: 0/0");
    // The total follows the stages map: a new record counts six, and with two entries, one of them
    // completed, the line reads 1/2.
    s.stages = {{"intake", {{"status", "completed"}}}, {"design", {{"status", "in_progress"}}}};
    s.architecture = "opt_2";
    s.tasks_total = 5;
    s.tasks_completed = 2;
    EXPECT_EQ(s.progress_summary(), "Shop — stage: design (1/2 done) | arch: opt_2 | tasks: 2/5");
}

}  // namespace
}  // namespace pipeline::runner
