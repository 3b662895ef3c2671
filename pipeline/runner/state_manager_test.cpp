/*
 * Checks how project states are kept on disk: one JSON file in the project's folder, and a shared
 * index of active projects. The fixture builds a StateManager over a base folder that is new for
 * each test and removed after it. The tests save states, then compare what the manager loads or
 * reports with the files read directly. Several steps rely on files left by earlier ones in the
 * same test, so their order matters.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "common/fs.h"
#include "common/test_support.h"
#include "common/text.h"
#include "pipeline/runner/project_state.h"

namespace pipeline::runner {
namespace {

namespace fs = std::filesystem;
using common::Json;

// Returns the text unparsed, so layout and damaged content can be compared exactly. A file that
// cannot be opened yields an empty string instead of an error.
std::string state_test_slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The index drops projects under /tmp, so the project folders of these tests live under /var/tmp.
class StateManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the manager is built, so the temporary data home is in place whenever the
        // manager looks it up.
        root_.set("YARLO_DATA_HOME", (root_.path() / "yarlo").string());
        // The process id keeps parallel runs apart, and the random number separates tests within
        // one process. The folder is only named here; a save creates it.
        base_ = fs::path("/var/tmp") / ("velk-state-" + std::to_string(::getpid()) + "-" +
                                        std::to_string(std::random_device{}()));
        manager_.emplace(base_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(base_, ec);
    }
    // Leaves project_path unset, so a save lands in base_ / slug. The default stage counts as
    // active, which puts the project in the index.
    PipelineProjectState make(const std::string& slug, const std::string& stage = "build") const {
        PipelineProjectState s;
        s.project_name = "Project " + slug;
        s.project_slug = slug;
        s.current_stage = stage;
        return s;
    }
    Json index() const { return Json::parse(state_test_slurp(manager_->index_file())); }

    common::testing::TempRoot root_;
    fs::path base_;
    std::optional<StateManager> manager_;
};

// Pins key order, two-space indentation, unescaped Thai text, explicit nulls and the absence of a
// final newline; renaming or moving a field breaks it.
TEST_F(StateManagerTest, StateFileIsWrittenByteForByteUnderBaseAndSlug) {
    PipelineProjectState s;
    s.project_name = "ร้านกาแฟ";
    s.project_slug = "cafe";
    s.brief = "ร้าน";
    s.current_stage = "intake";
    s.stages = {{"intake", {{"status", "pending"}}}};
    s.decisions = {"ใช้ FastAPI"};
    manager_->save(s);
    const fs::path file = base_ / "cafe" / ".pipeline_state.json";
    ASSERT_TRUE(fs::exists(file));
    // save() fills updated_at in the object it is given. That time cannot be known beforehand, so
    // it is spliced into the expected text, and this assertion guards the dereference there.
    ASSERT_TRUE(s.updated_at.has_value());
    const std::string expected = R"({
  "project_name": "ร้านกาแฟ",
  "project_slug": "cafe",
  "project_path": "",
  "brief": "ร้าน",
  "brief_sha256": "",
  "current_stage": "intake",
  "stages": {
    "intake": {
      "status": "pending"
    }
  },
  "decisions": [
    "ใช้ FastAPI"
  ],
  "files_created": [],
  "files_modified": [],
  "architecture": "",
  "tech_stack": {},
  "tasks_total": 0,
  "tasks_completed": 0,
  "tasks_pending": [],
  "created_at": null,
  "updated_at": ")" + *s.updated_at + R"(",
  "completed_at": null,
  "errors": [],
  "notes": [],
  "task_checkpoints": {},
  "task_in_progress": null,
  "tasks_completed_list": [],
  "task_attempts": {},
  "task_errors": [],
  "last_checkpoint_at": null,
  "files_created_by_task": {}
})";
    EXPECT_EQ(state_test_slurp(file), expected);
    const auto loaded = manager_->load("cafe");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->to_dict(), s.to_dict());
}

TEST_F(StateManagerTest, DamagedStateLoadsAsNothingAndIsMovedAsideBeforeASaveReplacesIt) {
    // Three kinds of damage: text that is not JSON, JSON that is not an object, and an object
    // whose stages have the wrong type.
    for (const char* bad : {"{not json", "[1, 2]", R"({"stages": "x"})"}) {
        // Clears the copy set aside in the previous round, which would otherwise raise the count
        // below to two.
        fs::remove_all(base_ / "shop");
        fs::create_directories(base_ / "shop");
        const fs::path file = base_ / "shop" / ".pipeline_state.json";
        std::ofstream(file) << bad;
        EXPECT_FALSE(manager_->load("shop").has_value()) << bad;
        EXPECT_TRUE(manager_->list_all().empty());
        int aside = 0;
        for (const auto& e : fs::directory_iterator(base_ / "shop")) {
            if (e.path().filename().string().find(".corrupt-") != std::string::npos) {
                ++aside;
                EXPECT_EQ(state_test_slurp(e.path()), bad);
            }
        }
        EXPECT_EQ(aside, 1) << bad;
    }
    // A damaged file that nobody loaded is still kept when a save lands on it.
    const fs::path file = base_ / "shop" / ".pipeline_state.json";
    // The folder still holds the copy from the last round, so the count below goes by content
    // instead of by name: only the copy of this text matches.
    std::ofstream(file) << "{half";
    auto s = make("shop");
    manager_->save(s);
    int aside = 0;
    for (const auto& e : fs::directory_iterator(base_ / "shop")) {
        if (state_test_slurp(e.path()) == "{half") ++aside;
    }
    EXPECT_EQ(aside, 1);
    EXPECT_TRUE(manager_->load("shop").has_value());
}

TEST_F(StateManagerTest, FailedAtomicWriteReachesTheCallerAndLeavesNoTemporaryFile) {
    auto s = make("blocked");
    // The target name is held by a non-empty folder, so the final move cannot replace it.
    fs::create_directories(base_ / "blocked" / ".pipeline_state.json" / "inside");
    EXPECT_THROW(manager_->save(s), std::runtime_error);
    for (const auto& e : fs::directory_iterator(base_ / "blocked")) {
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    }
    EXPECT_TRUE(fs::is_directory(base_ / "blocked" / ".pipeline_state.json" / "inside"));
}

TEST_F(StateManagerTest, IndexKeepsActiveProjectsWithFoldersOutsideTemporaryAreas) {
    auto a = make("alpha");
    auto b = make("beta", "failed");  // a failed run stays active
    manager_->save(a);
    manager_->save(b);
    EXPECT_EQ(index()["alpha"],
              Json({{"name", "Project alpha"}, {"path", (base_ / "alpha").string()}, {"stage", "build"},
                    {"updated", *a.updated_at}}));
    EXPECT_TRUE(index().contains("beta"));

    // A project whose folder lies under /tmp is dropped even though its folder exists.
    common::testing::TempRoot tmp;
    auto t = make("temp");
    // An explicit project_path takes the place of base_ / slug, so the state file is written there
    // although the index leaves the project out.
    t.project_path = (tmp.path() / "temp").string();
    manager_->save(t);
    EXPECT_TRUE(fs::exists(tmp.path() / "temp" / ".pipeline_state.json"));
    EXPECT_FALSE(index().contains("temp"));

    // Cancelling removes the project at that save; a deleted folder goes at the next save of another.
    manager_->cancel("beta", "not needed");
    EXPECT_FALSE(index().contains("beta"));
    // The state file outlives the index entry and holds the reason as its last note.
    EXPECT_EQ(manager_->load("beta")->notes.back(), "Cancelled: not needed");
    fs::remove_all(base_ / "alpha");
    auto c = make("gamma");
    manager_->save(c);
    // One entry means that alpha went too: its folder vanished without the manager being told, and
    // saving gamma pruned it.
    EXPECT_EQ(index().size(), 1u);
    EXPECT_TRUE(index().contains("gamma"));

    // A malformed index counts as empty (gamma's entry goes with it) and is kept aside.
    std::ofstream(manager_->index_file()) << "[oops";
    manager_->save(a);
    EXPECT_EQ(index().size(), 1u);
    EXPECT_TRUE(index().contains("alpha"));
    bool kept = false;
    for (const auto& e : fs::directory_iterator(manager_->index_file().parent_path())) {
        kept = kept || state_test_slurp(e.path()) == "[oops";
    }
    EXPECT_TRUE(kept);

    // So is an index whose entries are not maps.
    std::ofstream(manager_->index_file()) << R"({"ghost": "not a map"})";
    manager_->save(a);
    EXPECT_EQ(index().size(), 1u);
    kept = false;
    for (const auto& e : fs::directory_iterator(manager_->index_file().parent_path())) {
        kept = kept || state_test_slurp(e.path()) == R"({"ghost": "not a map"})";
    }
    EXPECT_TRUE(kept);
}

TEST_F(StateManagerTest, StartupBoxCutsEachLineAtFortyNineCodePoints) {
    EXPECT_EQ(manager_->get_startup_summary(), "");
    auto s = make("thai");
    s.project_name = "ระบบจองคิวร้านอาหารสำหรับลูกค้าประจำ";
    manager_->save(s);
    // A completed project gets no line, so the box has four: title, top border, one project and
    // bottom border.
    auto done = make("done", "completed");
    manager_->save(done);
    const auto lines = common::split(manager_->get_startup_summary(), "\n");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "📋 Active Anvilrun Pipelines:");
    std::string bar;
    // The width counts code points, not bytes: this character takes three bytes in UTF-8, so the
    // finished bar is 147 bytes long.
    for (int i = 0; i < 49; ++i) bar += "─";
    EXPECT_EQ(lines[1], "┌" + bar + "┐");
    EXPECT_EQ(lines[2], "│ " + common::cp_prefix(s.progress_summary(), 49) + "│");
    // Left border, space, 49 code points and right border make 52. This also shows that the
    // summary is long enough to reach the limit.
    EXPECT_EQ(common::cp_length(lines[2]), 52u);
    EXPECT_EQ(lines[3], "└" + bar + "┘");
}

TEST_F(StateManagerTest, ResumeContextListsWhatATakeOverNeeds) {
    EXPECT_EQ(manager_->get_resume_context("ghost"), "No pipeline state found for 'ghost'");
    auto s = make("shop");
    s.brief = "Build a shop";
    s.tech_stack = {{"backend", {{"framework", "fastapi"}}}};
    s.stages = {{"intake", {{"status", "pending"}}}, {"design", {{"status", "pending"}}}};
    // Two more than the twenty the listing shows, which gives the "... and 2 more" line.
    for (int i = 1; i <= 22; ++i) s.files_created.push_back("f" + std::to_string(i) + ".py");
    s.tasks_pending = {"Implement: cart"};
    // Six errors against a listing of the last five: e1 is left out and e2 comes first.
    s.errors = {"e1", "e2", "e3", "e4", "e5", "e6"};
    manager_->save(s);
    // Works on the saved state by slug, not on s. The decision given here then appears twice in
    // the text, in the overall list and under its stage.
    manager_->update_stage("shop", "intake", "completed", {"Project type: web_app"});
    const std::string text = manager_->get_resume_context("shop");
    const std::string expected_head =
        "## Pipeline Resume: Project shop\n**Brief:** Build a shop\n**Stage:** intake\n"
        "**Architecture:** Not yet decided\n\n**Stack:** {\"backend\": {\"framework\": \"fastapi\"}}\n"
        "\n**Decisions made:**\n- Project type: web_app\n"
        "\n**Stage progress:**\n  [done] intake: completed\n        decision: Project type: web_app\n"
        "  [...] design: pending\n\n**Files created:** 22\n  - f1.py\n";
    EXPECT_EQ(text.substr(0, expected_head.size()), expected_head);
    EXPECT_NE(text.find("  - f20.py\n  ... and 2 more\n\n**Pending tasks:** 1\n  - Implement: cart\n"),
              std::string::npos);
    EXPECT_NE(text.find("\n**Errors:** 6\n  - e2\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 6), "  - e6");
}

TEST_F(StateManagerTest, StageUpdatesAndCheckpointsByUnknownSlugChangeNothing) {
    // None of these calls may throw or create a folder for the unknown slug.
    manager_->update_stage("ghost", "intake", "completed");
    manager_->checkpoint_task("ghost", "task_1", "completed");
    manager_->clear_task_progress("ghost");
    EXPECT_FALSE(manager_->get_resume_point("ghost").has_value());
    EXPECT_FALSE(manager_->is_task_completed("ghost", "task_1"));
    EXPECT_FALSE(fs::exists(base_ / "ghost"));

    auto s = make("shop");
    manager_->save(s);
    manager_->update_stage("shop", "build", "in_progress");
    manager_->checkpoint_task("shop", "task_1", "completed", {"a.py"});
    EXPECT_TRUE(manager_->is_task_completed("shop", "task_1"));
    manager_->update_stage("shop", "build", "failed", {}, Json({{"n", 1}}), {"Task task_2 failed"});
    const auto loaded = manager_->load("shop");
    const Json& build = loaded->stages["build"];
    EXPECT_EQ(build["status"], "failed");
    EXPECT_TRUE(build.contains("started_at"));
    // A failed stage gets an end time too, and its start time is kept beside it.
    EXPECT_TRUE(build.contains("completed_at"));
    EXPECT_EQ(build["outputs"], Json({{"n", 1}}));
    EXPECT_EQ(loaded->errors, std::vector<std::string>{"Task task_2 failed"});
    EXPECT_EQ(manager_->get_resume_point("shop")->at("completed_tasks"), Json::array({"task_1"}));
    // Clears the completed tasks but keeps files_created, to which the checkpoint added a.py.
    manager_->clear_task_progress("shop");
    EXPECT_FALSE(manager_->is_task_completed("shop", "task_1"));
    EXPECT_EQ(manager_->load("shop")->files_created, std::vector<std::string>{"a.py"});
}

}  // namespace
}  // namespace pipeline::runner
