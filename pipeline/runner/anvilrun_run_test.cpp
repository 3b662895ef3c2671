/*
 * Drives Anvilrun::run from a brief to its end, with a stages object from the fixture standing in
 * for the build and later work, and checks what the run leaves behind. A test makes a runner with
 * typed gate answers or with auto-approval, runs it, then compares the returned JSON with the
 * state file, progress file, bus events and hook calls. Stage behaviour is swapped through
 * stages_->on_build, and hooks have to be filled in before make_runner receives them. Several
 * tests run the same project twice, so state read back from disk is part of what they check.
 */
#include <gtest/gtest.h>

#include "common/fs.h"
#include "common/text.h"
#include "pipeline/runner/anvilrun.h"
#include "pipeline/runner/anvilrun_test_support.h"

namespace pipeline::runner {
namespace {

namespace fs = std::filesystem;
using common::Json;
using testing::RunnerFixture;
using testing::slurp_file;

// The project name the tests expect does not come from this text: a booking-system brief further
// down also ends up in the folder coffee-shop. The specification supplies it.
const char* const COFFEE_BRIEF = "Build an online coffee shop with a menu, orders and payments";

class AnvilrunRunTest : public RunnerFixture {
protected:
    // Event types seen on the bus, in order.
    void record_events() {
        // Has to be called before run(), since events published earlier are not collected. The
        // handler keeps a pointer to this fixture.
        for (const char* key : {"pipeline", "stage"}) {
            get_event_bus().subscribe(key, [this](const PipelineEvent& e) {
                // An event with a stage is stored as type:stage, for example
                // "stage.started:intake"; one without a stage keeps its bare type, such as
                // "pipeline.started".
                events_.push_back(e.event_type + (e.stage ? ":" + *e.stage : ""));
            });
        }
    }
    // The slug is the folder name under base(). It changes during a run: the folder is first named
    // from the brief, then from the approved specification, so pass the slug valid at the point
    // the run reached.
    Json state_file(const std::string& slug) const {
        return Json::parse(slurp_file(base() / slug / ".pipeline_state.json"));
    }
    std::vector<std::string> events_;
};

TEST_F(AnvilrunRunTest, AutoApprovedRunCompletesAndKeepsItsProjectState) {
    record_events();
    auto runner = make_runner("", true);
    const Json result = runner->run(COFFEE_BRIEF);
    // ASSERT rather than EXPECT, because the lines below read deep into the architecture and the
    // plan, which stay null when a run stops at intake.
    ASSERT_EQ(result["status"], "completed") << result.dump(2);
    EXPECT_EQ(result["message"], "Pipeline completed successfully");
    EXPECT_EQ(stages_->builds, 1);
    EXPECT_EQ(stages_->monitors, 1);

    const Json& run_state = result["pipeline_state"];
    // The fourteen keys are the ones spelled out in the expected text of the rejected-intake test;
    // a new field in the run state has to be added in both places.
    EXPECT_EQ(run_state.size(), 14u);
    EXPECT_EQ(run_state["warnings"], Json::array());
    EXPECT_EQ(run_state["current_stage"], "completed");
    EXPECT_EQ(run_state["project_name"], "Coffee Shop");
    const Json& arch = run_state["architecture"];
    EXPECT_EQ(arch["selected_option"], arch["options"][0]["option_id"]);  // auto-approve picks option 1
    const Json& plan = run_state["task_plan"];
    ASSERT_FALSE(plan["tasks"].empty());
    // An empty checklist counts as passed: zero items in total, none of them missing.
    EXPECT_EQ(plan["pre_code_checklist"],
              Json::parse(R"({"passed": true, "total": 0, "checked": 0, "missing_required": []})"));
    for (const char* layer : {"frontend", "backend", "database"}) {
        EXPECT_TRUE(plan["stack"][layer]["framework"].is_string()) << layer;
        EXPECT_TRUE(plan["stack"][layer]["reasons"].is_array()) << layer;
    }
    EXPECT_EQ(result["gate_summary"]["stage_index"], 3);
    EXPECT_TRUE(result.contains("reflection"));
    EXPECT_TRUE(result["reflection"].contains("lessons"));
    EXPECT_TRUE(result["metrics"].contains("stages"));

    // The specification's slug names the state folder for the whole run; the brief-named folder is gone.
    std::vector<std::string> folders;
    for (const auto& e : fs::directory_iterator(base())) folders.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted; the dot puts .pipeline
    // first. Comparing the whole list also catches any leftover folder.
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(folders, (std::vector<std::string>{".pipeline", "coffee-shop"}));
    const Json saved = state_file("coffee-shop");
    EXPECT_EQ(saved["current_stage"], "completed");
    EXPECT_EQ(saved["project_path"], (base() / "coffee-shop").string());
    for (const char* stage : {"intake", "design", "planning"}) EXPECT_EQ(saved["stages"][stage]["status"], "completed");
    // The build did run, as the counter above shows, yet its saved stage stays pending here: a
    // completed run does not mean that every saved stage is marked completed.
    EXPECT_EQ(saved["stages"]["build"]["status"], "pending");
    EXPECT_EQ(saved["decisions"][0], "Project type: web_app");
    EXPECT_EQ(saved["architecture"], arch["selected_option"]);
    EXPECT_EQ(saved["tasks_total"], plan["tasks"].size());
    // The completed count follows the task results the build returns. An on_build that returns an
    // empty task_results leaves it at 0, as a later test shows.
    EXPECT_EQ(saved["tasks_completed"], plan["tasks"].size());
    EXPECT_EQ(saved["tasks_pending"], Json::array());
    EXPECT_EQ(saved["notes"], Json::array({"Pipeline completed successfully"}));

    // The progress file holds the run state as the result shows it.
    ASSERT_TRUE(runner->progress_file());
    // Named after the project's folder, not its display name.
    EXPECT_EQ(*runner->progress_file(), base() / ".pipeline" / "coffee-shop_progress.json");
    // Equality of the whole object means the last write has to come after the last change to the
    // state, the final current_stage and completed_at included.
    EXPECT_EQ(Json::parse(slurp_file(*runner->progress_file())), run_state);

    const Json registry = Json::parse(slurp_file(root_.path() / "yarlo" / "projects" / ".registry.json"));
    // Searches the dumped text for the final folder's path, so the test does not depend on the
    // registry's layout.
    EXPECT_NE(registry.dump().find((base() / "coffee-shop").string()), std::string::npos);
    std::size_t checkpoints = 0;
    for (const auto& e : fs::directory_iterator(root_.path() / "home" / ".plovex" / "checkpoints" / "coffee-shop")) {
        checkpoints += e.path().extension() == ".json" ? 1 : 0;
    }
    // As many checkpoints as stages marked completed above, all under the final slug, although
    // intake began before that name was known.
    EXPECT_EQ(checkpoints, 3u);

    ASSERT_FALSE(events_.empty());
    EXPECT_EQ(events_.front(), "pipeline.started");
    EXPECT_EQ(events_[1], "stage.started:intake");
    EXPECT_EQ(events_[2], "stage.completed:intake");
    EXPECT_EQ(events_.back(), "pipeline.completed");
}

TEST_F(AnvilrunRunTest, DesignAnswerPicksAnOptionOrTheRecommendation) {
    struct Case {
        const char* answers;  // intake, design, planning
        int option;           // 1-based; 0 = the recommendation
    };
    // One answer line per gate. "2" picks the second option, "y" accepts the recommendation, and
    // "9", which matches no option, is not refused but falls back to the recommendation.
    for (const Case& c : {Case{"y\n2\ny\n", 2}, Case{"y\ny\ny\n", 0}, Case{"y\n9\ny\n", 0}}) {
        auto runner = make_runner(c.answers);
        const Json result = runner->run(COFFEE_BRIEF);
        ASSERT_EQ(result["status"], "completed") << c.answers;
        const Json& arch = result["pipeline_state"]["architecture"];
        // The gate numbers options from 1 and the array from 0, so answer 2 reads options[1].
        const Json expected = c.option ? arch["options"][c.option - 1]["option_id"] : arch["recommendation"];
        EXPECT_EQ(arch["selected_option"], expected) << c.answers;
        EXPECT_NE(gate_output().find("  GATE: DESIGN — Human Approval Required\n"), std::string::npos);
        // The description is cut after 100 characters and given three dots. Characters are
        // counted, not bytes: the hyphen in "well‑defined" is a non-ASCII one of three bytes, so
        // typing a plain hyphen here would break the match.
        EXPECT_NE(gate_output().find("[2] Modular Monolith: A monolith divided into well‑defined internal modules with "
                                     "clear boundaries.  Easier to evolve towar... | Complexity: "),
                  std::string::npos);
        EXPECT_NE(gate_output().find("d | Cost: 1,212 THB/mo\n"), std::string::npos) << gate_output();
    }
}

// A "no" at the first gate ends the run as failed, not as error, and still leaves an incident, a
// feedback record, a state file and a progress file.
TEST_F(AnvilrunRunTest, RejectedIntakeRecordsTheRejectionAndFails) {
    record_events();
    Json incident;
    RunnerHooks hooks;
    hooks.log_incident = [&](const std::string& title, const std::string& description, const std::string& severity,
                             const std::vector<std::string>& tags, const std::vector<std::string>& files) {
        incident = {{"title", title}, {"description", description}, {"severity", severity},
                    {"tags", tags},   {"files", files}};
        return std::string("pm_1");
    };
    auto runner = make_runner("n\n", false, hooks);
    const std::string brief = "ระบบจองโต๊ะร้านอาหาร";
    const Json result = runner->run(brief);
    EXPECT_EQ(result["status"], "failed");
    EXPECT_EQ(result["message"], "Intake stage rejected");
    EXPECT_EQ(stages_->builds, 0);
    EXPECT_EQ(events_.back(), "pipeline.failed");
    // The title says "unnamed" because the project name is still empty when intake is rejected.
    EXPECT_EQ(incident, Json({{"title", "Pipeline failed: unnamed"},
                              {"description", "Intake stage rejected"},
                              {"severity", "medium"},
                              {"tags", {"pipeline", "failure"}},
                              {"files", Json::array()}}));
    bool feedback = false;
    for (const auto& r : memory_.requests()) {
        // Both texts have to be in the same /add request; the loop accepts it at any position
        // among the requests.
        feedback = feedback || (r.path == "/add" && r.body.find("Feedback: rejected") != std::string::npos &&
                                r.body.find("intake_gate") != std::string::npos);
    }
    EXPECT_TRUE(feedback);

    // With no approved specification the state stays in the folder named from the brief, and the
    // Thai letters are kept in that name.
    const Json saved = state_file(brief);
    EXPECT_EQ(saved["current_stage"], "failed");
    EXPECT_EQ(saved["stages"]["intake"]["status"], "failed");
    EXPECT_EQ(saved["notes"], Json::array({"Intake stage rejected"}));

    const Json& rs = result["pipeline_state"];
    // Compared as text, not as parsed JSON, so key order, two-space indentation, unescaped Thai
    // letters and the absence of a final newline are all fixed. Only the two timestamps are taken
    // from the result, as they differ on each run.
    const std::string expected = R"({
  "project_name": "",
  "brief": "ระบบจองโต๊ะร้านอาหาร",
  "started_at": ")" + rs["started_at"].get<std::string>() + R"(",
  "completed_at": ")" + rs["completed_at"].get<std::string>() + R"(",
  "current_stage": "failed",
  "spec": null,
  "architecture": null,
  "task_plan": null,
  "scaffold_result": null,
  "build_results": [],
  "deploy_result": null,
  "browser_test_result": null,
  "errors": [],
  "warnings": []
})";
    EXPECT_EQ(slurp_file(base() / ".pipeline" / (saved["project_slug"].get<std::string>() + "_progress.json")), expected);
}

TEST_F(AnvilrunRunTest, ProvisionalProjectComesFromTheBriefAndIsReusedByTheSameBrief) {
    const std::string brief =
        "Build A Booking System For Small Cafes And Restaurants In Chiang Mai With LINE Alerts And Admin Page";
    // At 100 characters the brief is longer than both limits checked below, so both cuts show.
    ASSERT_EQ(brief.size(), 100u);
    for (int i = 0; i < 2; ++i) {
        auto runner = make_runner("no\n");
        EXPECT_EQ(runner->run(brief)["status"], "failed");
    }
    // A fresh manager reads what is on disk. One entry after two runs means the second rejection
    // reused the first one's project.
    const auto all = StateManager(base()).list_all();
    ASSERT_EQ(all.size(), 1u);
    // The slug is cut at 40 characters, in the middle of "And", and the display name below at 80,
    // in the middle of "Alerts".
    EXPECT_EQ(all[0].project_slug, "build-a-booking-system-for-small-cafes-a");
    EXPECT_EQ(all[0].project_name, "Build A Booking System For Small Cafes And Restaurants In Chiang Mai With LINE A");
    // Each run adds one note, so two rejections give two; the approved run below makes it three,
    // which shows that the history moved along with the folder.
    EXPECT_EQ(all[0].notes.size(), 2u);
    EXPECT_EQ(all[0].stages.size(), 7u);

    // Approved at last, the project moves to the specification's folder with its history.
    auto runner = make_runner("", true);
    EXPECT_EQ(runner->run(brief)["status"], "completed");
    const auto moved = StateManager(base()).list_all();
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].project_slug, "coffee-shop");
    EXPECT_EQ(moved[0].notes.size(), 3u);
    EXPECT_FALSE(fs::exists(base() / "build-a-booking-system-for-small-cafes-a"));
}

TEST_F(AnvilrunRunTest, ASecondRunOfTheSameProjectSeesTheTasksTheFirstCompleted) {
    std::vector<bool> seen;
    // Called from inside run(), so the state is shared with the runner and is touched under its
    // mutex. save_progress() is called with that lock still held, and its own locking has to allow
    // for this.
    stages_->on_build = [&](Anvilrun& runner, const Json& plan) -> std::optional<Json> {
        std::lock_guard lock(runner.state_mutex());
        auto& state = runner.persistent_state();
        // Read before the checkpoint below, so it shows what earlier runs left: false in the first
        // run, true in the second.
        seen.push_back(state->is_task_completed("task_1"));
        state->checkpoint_task("task_1", "completed", {"app/main.py"});
        runner.save_progress();
        if (seen.size() == 1) return std::nullopt;  // the first run stops in its build
        return Json{{"scaffold", Json::object()}, {"task_results", Json::array()}, {"tasks", plan["tasks"].size()}};
    };
    auto first = make_runner("", true);
    EXPECT_EQ(first->run(COFFEE_BRIEF)["status"], "failed");
    // A new runner object, so the completed task can reach it only through the saved files.
    auto second = make_runner("", true);
    EXPECT_EQ(second->run(COFFEE_BRIEF)["status"], "completed");
    EXPECT_EQ(seen, (std::vector<bool>{false, true}));
    const Json saved = state_file("coffee-shop");
    EXPECT_EQ(saved["notes"], Json::array({"Build stage failed", "Pipeline completed successfully"}));
    // Attempts add up across runs, one checkpoint in each, while the file reported both times is
    // listed once.
    EXPECT_EQ(saved["task_attempts"]["task_1"], 2);
    EXPECT_EQ(saved["files_created"], Json::array({"app/main.py"}));
}

// An exception gives status "error" with the exception's text as message, while a stage that
// returns nullopt gives "failed" with a fixed message.
TEST_F(AnvilrunRunTest, AThrowingStageEndsTheRunWithError) {
    stages_->on_build = [](Anvilrun&, const Json&) -> std::optional<Json> { throw std::runtime_error("disk full"); };
    std::string incident;
    RunnerHooks hooks;
    hooks.log_incident = [&](const std::string& title, const std::string& description, const std::string&,
                             const std::vector<std::string>&, const std::vector<std::string>&) {
        incident = title + " / " + description;
        return std::string("pm_2");
    };
    auto runner = make_runner("", true, hooks);
    const Json result = runner->run(COFFEE_BRIEF);
    EXPECT_EQ(result["status"], "error");
    EXPECT_EQ(result["message"], "disk full");
    EXPECT_EQ(result["pipeline_state"]["errors"], Json::array({"disk full"}));
    EXPECT_EQ(state_file("coffee-shop")["current_stage"], "error");
    EXPECT_EQ(incident, "Pipeline failed: Coffee Shop / disk full");
    EXPECT_FALSE(result.contains("reflection"));

    stages_->on_build = [](Anvilrun&, const Json&) -> std::optional<Json> { return std::nullopt; };
    // The same runner is used again on purpose: the run that threw has to have released its
    // in-progress mark, or this call would be refused.
    const Json failed = runner->run(COFFEE_BRIEF);
    EXPECT_EQ(failed["status"], "failed");
    EXPECT_EQ(failed["message"], "Build stage failed");
}

TEST_F(AnvilrunRunTest, ThrowingSubscribersAndASecondRunChangeNothing) {
    for (const char* key : {"pipeline", "stage", "pipeline.completed"}) {
        // Handlers run while the pipeline is working, so an exception from one must not get out of
        // the publish and change the run's outcome.
        get_event_bus().subscribe(key, [](const PipelineEvent&) { throw std::runtime_error("observer broke"); });
    }
    Json refused;
    stages_->on_build = [&](Anvilrun& runner, const Json& plan) -> std::optional<Json> {
        // Starts a run from within a run on the same runner. It has to return at once instead of
        // waiting, and before it touches the state: the outer brief is checked afterwards.
        refused = runner.run("another brief");
        return Json{{"scaffold", Json::object()}, {"task_results", Json::array()}, {"plan_tasks", plan["tasks"].size()}};
    };
    auto runner = make_runner("", true);
    const Json result = runner->run(COFFEE_BRIEF);
    EXPECT_EQ(result["status"], "completed");
    EXPECT_EQ(refused["status"], "error");
    EXPECT_EQ(refused["message"], "A run is already in progress on this runner");
    EXPECT_EQ(result["pipeline_state"]["brief"], COFFEE_BRIEF);
    EXPECT_EQ(state_file("coffee-shop")["current_stage"], "completed");
    // No task results yet: every planned task is still pending in the saved state.
    EXPECT_EQ(state_file("coffee-shop")["tasks_completed"], 0);
    EXPECT_EQ(state_file("coffee-shop")["tasks_pending"].size(), result["pipeline_state"]["task_plan"]["tasks"].size());
}

TEST_F(AnvilrunRunTest, ToolkitHooksHearAboutTheRun) {
    // The hooks share one list, so the comparison at the end checks their order as well as their
    // arguments.
    std::vector<std::string> calls;
    RunnerHooks hooks;
    hooks.suggest_for_new_project = [&](const fs::path& b, const std::string& type, const Json& stack) {
        calls.push_back("kb " + type + " " + (b == base() ? "base" : b.string()) + " " + stack.dump());
        return Json::array({"use FastAPI"});
    };
    hooks.check_prevention = [&](const std::string& brief) {
        calls.push_back("prevention " + brief);
        // The second rule is an empty object: missing fields are tolerated and it still counts,
        // hence "2 prevention rules matched" below.
        return Json::parse(R"([{"prevention_rule": "Pin versions", "severity": "high", "relevance": 0.9}, {}])");
    };
    hooks.analyze_impact = [&](const std::string& target, const std::string& change) {
        calls.push_back("impact " + target + " | " + change);
        // Even a critical risk level does not stop the run.
        return Json{{"risk_level", "critical"}};
    };
    hooks.log_decision = [&](const std::string& summary, const std::string& context, const std::string& reasoning,
                             const std::vector<std::string>& tags) {
        calls.push_back("decision " + summary + " | " + context + " | " + reasoning + " | " + common::join(tags, ","));
        return std::string("dec_1");
    };
    hooks.capture_entry = [&](const std::string& title, const std::string& content, const std::string& category,
                              const std::vector<std::string>& tags) {
        // The architecture JSON in the middle is not fixed here, only the start and end of the
        // text. If they do not match, the full content goes into the list and shows up in the
        // failure message.
        const bool shaped = content.rfind(std::string("Brief: ") + COFFEE_BRIEF + ". Architecture: {", 0) == 0 &&
                            content.ends_with(". Status: completed");
        calls.push_back("capture " + title + " | " + category + " | " + common::join(tags, ",") + " | " +
                        (shaped ? "shaped" : content));
        return std::string("kn_1");
    };
    hooks.log_incident = [&](const std::string&, const std::string&, const std::string&,
                             const std::vector<std::string>&, const std::vector<std::string>&) {
        // Expected never to run: a completed run logs no incident, and an extra entry would break
        // the list comparison.
        calls.push_back("incident");
        return std::string();
    };
    auto runner = make_runner("", true, hooks);
    const Json result = runner->run(COFFEE_BRIEF);
    ASSERT_EQ(result["status"], "completed");
    // Matched prevention rules are put in errors although the run completes, so a non-empty errors
    // list does not by itself mean failure.
    EXPECT_EQ(result["pipeline_state"]["errors"], Json::array({"L7 postmortem: 2 prevention rules matched"}));
    const std::vector<std::string> expected = {
        "kb general base null",
        std::string("prevention ") + COFFEE_BRIEF,
        std::string("impact ") + COFFEE_BRIEF + " | " + COFFEE_BRIEF,
        std::string("decision Pipeline completed: Coffee Shop | ") + COFFEE_BRIEF +
            " | Full pipeline executed successfully | pipeline,completed",
        "capture Pipeline: Coffee Shop | solution | pipeline,Coffee Shop | shaped",
    };
    EXPECT_EQ(calls, expected);
}

TEST_F(AnvilrunRunTest, NamesFromTheBriefAndTheAnswerStayInsideTheProjectBase) {
    // Replaces the specification's answer for this test. The slug "../../etc" has to become plain
    // "etc", in the folder name and in the progress file's name alike.
    root_.set("FAKE_CLAUDE_ANSWER",
              R"({"project_name": "../../x", "project_slug": "../../etc", "core_features": ["a"]})");
    auto runner = make_runner("", true);
    const Json result = runner->run("../../../outside");
    ASSERT_EQ(result["status"], "completed");
    // The brief-named folder held the state only until the specification named the project.
    EXPECT_FALSE(fs::exists(base() / "_.._.._outside"));
    EXPECT_TRUE(fs::exists(base() / "etc" / ".pipeline_state.json"));
    EXPECT_TRUE(fs::exists(base() / ".pipeline" / "etc_progress.json"));
    // Walks the whole test root rather than base(), because a misplaced file would lie beside
    // base(); its relative path would then begin with "..".
    for (const auto& e : fs::recursive_directory_iterator(root_.path())) {
        if (e.path().filename() == ".pipeline_state.json" || e.path().filename().string().ends_with("_progress.json")) {
            const std::string rel = fs::relative(e.path(), base()).string();
            EXPECT_EQ(rel.rfind("..", 0), std::string::npos) << e.path();
        }
    }
}

}  // namespace
}  // namespace pipeline::runner
