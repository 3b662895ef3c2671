/*
 * Exercises the stages after the build by calling them one at a time and comparing the JSON they
 * return, the errors and warnings of the run and the recorded stage statuses. Most tests fill the
 * step table with functions that give fixed reports, replace the one or two steps under test, make
 * a runner and then call the stage; the result of the deployment is handed on to the browser test
 * as in a run. The remaining tests take steps from StageModules::standard() and steer them with
 * files in the project folder, fake tools put first on PATH and environment settings.
 */
#include <gtest/gtest.h>

#include "common/fs.h"
#include "common/process.h"
#include "common/text.h"
#include "pipeline/runner/pipeline_stages_test_support.h"

namespace pipeline::runner {
namespace {

namespace fs = std::filesystem;
using common::Json;
using testing::StagesFixture;

// Where a test replaces steps, it does so before make_stage_runner and calls the stage afterwards;
// keep that order in new tests. A test that plays several situations calls quick_modules again
// between them, so that a step replaced for one does not leak into the next.
class LaterStagesTest : public StagesFixture {
protected:
    // Every item of the named checklist becomes required.
    void require_checklist(const std::string& name, const std::vector<std::string>& items) {
        // The item text is put in double quotes because names such as "Lint: 0 errors, 0 warnings"
        // hold a colon and a space, which plain YAML would read as a key. A name holding a double
        // quote or a backslash would need escaping here.
        std::string yaml = "checklist:\n";
        for (const auto& i : items) yaml += "  - item: \"" + i + "\"\n    required: true\n";
        // The file name has to match the name the stage asks for: the quality stage runs the
        // checklist "pre_deploy", so its items go into checklists/pre_deploy.yaml.
        common::write_atomic(config_dir() / "checklists" / (name + ".yaml"), yaml);
    }
    // Analysers and deployment steps that answer at once, healthy unless a test says otherwise.
    void quick_modules() {
        // Turns a fixed report into a step. The inner function holds its own copy of the report,
        // which it needs because the parameter is gone once answer returns, long before a stage
        // makes the call.
        const auto answer = [](Json value) { return [value](const fs::path&) { return value; }; };
        modules_.lint = answer({{"passed", true}, {"total_issues", 0}, {"total_fixed", 0}});
        // There is no "measured" key in these reports: the quality stage takes a missing key as
        // measured, and only an explicit false makes it discount the entry.
        modules_.security = answer({{"passed", true}, {"critical", 0}, {"high", 0}, {"total_issues", 0}});
        // The count of vulnerabilities has to be a number, not words, for the dependencies item of
        // the checklist to be met.
        modules_.dependencies = answer({{"passed", true}, {"total_deps", 3}, {"unused", 0}, {"outdated", 0}, {"vulnerabilities", 0}});
        modules_.performance = answer({{"passed", true}, {"total_checks", 3}, {"checks_passed", 3}, {"checks_failed", 0}});
        modules_.audit = answer({{"passed", true}, {"score", 88.0}, {"grade", "B"}, {"summary", "fine"}});
        modules_.build = answer({{"success", true}, {"duration_ms", 12.0}, {"results", Json::array()}});
        modules_.migrate = answer({{"success", true}, {"steps_completed", 0}, {"steps_total", 0}, {"warnings", Json::array()}});
        // The db entry succeeds without an address, so the backend's address becomes the one of
        // the run. The two backend commits are present and differ, which is what lets an unhealthy
        // health check trigger a rollback; they are 20 characters long so that the cut to 12 shows
        // in the messages.
        modules_.deploy = answer(Json::parse(
            R"({"success": true, "duration_ms": 5.0, "results": [{"target": "db", "success": true, "url": ""},
                {"target": "backend", "success": true, "url": "http://127.0.0.1:9/", "health_check_passed": true,
                 "commit_before": "2222222222222222aaaa", "commit_after": "3333333333333333bbbb"}]})"));
        modules_.monitor = answer({{"passed", true}, {"checks_total", 2}, {"checks_passed", 2}});
        // Counts its calls so that a test can tell a rollback that ran from one that was only
        // reported.
        modules_.rollback = [this](const fs::path&, const std::string&, const std::string&) {
            ++rollbacks_;
            return Json{{"triggered", true}, {"success", true}, {"message", "Rollback: 1/1 targets rolled back"}};
        };
        modules_.docs = answer({{"types", Json::array({"README", "changelog"})}});
        modules_.api_docs = answer({{"success", true}});
        modules_.onboarding = answer({{"success", true}});
    }
    // The quality and deployment stages read only project_path from this.
    Json build_result() const { return {{"project_path", project_.string()}, {"task_results", Json::array()}}; }
    // Not reset by quick_modules: a test that counts over several deployments sets it back to zero
    // itself.
    int rollbacks_ = 0;
};

// With an empty path the quality stage returns before it calls an analyser, and the deployment
// stage enters neither its skipping nor its building branch. Its result therefore keeps the
// starting values: "pending" for the health check and null for build and deploy.
TEST_F(LaterStagesTest, WithoutAProjectPathNothingIsAnalysedOrDeployed) {
    auto runner = make_stage_runner();
    // The statuses read at the end come from the persistent state, so it has to be attached before
    // the stages run.
    give_persistent_state(*runner, project_);
    const Json none = {{"project_path", ""}};
    EXPECT_EQ(stages_impl_->_stage_quality(*runner, none), Json({{"skipped", true}}));
    const Json deployed = stages_impl_->_stage_deploy(*runner, {{"project_name", "Proj"}}, none);
    EXPECT_EQ(deployed["health_check"], "pending");
    EXPECT_TRUE(deployed["build"].is_null());
    EXPECT_TRUE(deployed["deploy"].is_null());
    EXPECT_FALSE(deployed.contains("monitor"));
    const auto browser = stages_impl_->_stage_browser_test(*runner, Json::object(), deployed, none);
    ASSERT_TRUE(browser);
    EXPECT_EQ(*browser, Json::parse(R"({"skipped": true, "reason": "no_deploy_url"})"));
    // Taken only after the stage calls, because the stages lock this same mutex themselves.
    std::lock_guard lock(runner->state_mutex());
    EXPECT_EQ(runner->persistent_state()->stages["browser_test"]["status"], "skipped");
    // The deployment is recorded "completed" here, not "skipped": that word is kept for a missing
    // deploy target, and without a path the target is not even looked up.
    EXPECT_EQ(runner->persistent_state()->stages["deploy"]["status"], "completed");
}

// With nothing to deploy to, nothing is built, deployed or checked: the result says why and shows no figure
// (no health check, build, deployment, address or time) that would read as a result.
TEST_F(LaterStagesTest, ASkippedDeploymentCarriesNoFigures) {
    quick_modules();
    modules_.deploy_target = [](const fs::path&) {
        return Json{{"configured", false}, {"reason", "no deploy target is configured on this machine"}};
    };
    auto runner = make_stage_runner();
    give_persistent_state(*runner, project_);
    const Json deployed = stages_impl_->_stage_deploy(*runner, {{"project_name", "Proj"}}, build_result());
    // Comparing the whole object, not single keys, makes a leftover such as deployed_at or a
    // "pending" health check fail the test.
    EXPECT_EQ(deployed, Json({{"project", "Proj"},
                              {"path", project_.string()},
                              {"skipped", "no deploy target is configured on this machine"}}));
    EXPECT_EQ(deploy_verdict(deployed).outcome, StageVerdict::Outcome::skipped);
}

// The quality stage's figures of a check that did not run say so, and such a check meets no checklist item.
TEST_F(LaterStagesTest, AFigureWhoseCheckDidNotRunIsNotMeasured) {
    quick_modules();
    const auto answer = [](Json value) { return [value](const fs::path&) { return value; }; };
    // The verdict says passed and both counts are zero, yet measured is false, and that alone must
    // keep the secrets item unmet.
    modules_.security = answer({{"passed", true}, {"critical", 0}, {"high", 0}, {"measured", false}});
    // This entry fails its item by another route: it has no measured flag and it passed, but its
    // vulnerabilities are words where the stage asks for a number.
    modules_.dependencies = answer({{"passed", true},
                                    {"total_deps", 3},
                                    {"unused", 0},
                                    {"outdated", "not measured"},
                                    {"vulnerabilities", "not measured"}});
    // The lint item is listed as a control: its check ran and passed, so it must not turn up among
    // the missing ones.
    require_checklist("pre_deploy", {"No hardcoded secrets", "Dependencies pinned and audited",
                                     "Lint: 0 errors, 0 warnings"});
    auto runner = make_stage_runner();
    const Json report = stages_impl_->_stage_quality(*runner, build_result());
    const Json& checklist = report["pre_deploy_checklist"];
    EXPECT_EQ(checklist["missing_required"],
              Json::array({"No hardcoded secrets", "Dependencies pinned and audited"}))
        << checklist.dump();
}

// Plays the ways a deployment can end, one after the other: healthy, unhealthy with a good
// rollback, unhealthy with a failed one, unhealthy without a backend, nothing deployed, and a
// build that throws. Each gets a new runner, so the errors and warnings compared are those of one
// deployment.
TEST_F(LaterStagesTest, AnUnhealthyMonitorRollsTheBackendBack) {
    quick_modules();
    for (const bool healthy : {true, false}) {
        rollbacks_ = 0;
        modules_.monitor = [healthy](const fs::path&) {
            return Json{{"passed", healthy}, {"checks_total", 2}, {"checks_passed", healthy ? 2 : 1}};
        };
        auto runner = make_stage_runner();
        const Json result = stages_impl_->_stage_deploy(*runner, {{"project_name", "Proj"}}, build_result());
        // An unhealthy deployment leaves no address for the browser test.
        EXPECT_EQ(result["url"], healthy ? "http://127.0.0.1:9/" : "");
        EXPECT_EQ(result["health_check"], healthy ? "passed" : "failed");
        // The stage writes the rollback entry only on its unhealthy paths, so for a healthy
        // deployment the key itself is absent rather than false.
        EXPECT_EQ(result.contains("rollback"), !healthy);
        EXPECT_EQ(rollbacks_, healthy ? 0 : 1);
        // One error in the unhealthy case, not two: the failed health check is an error, while a
        // rollback that worked is recorded as a warning.
        const auto errors = runner->pipeline_state().errors;
        EXPECT_EQ(errors.size(), healthy ? 0u : 1u);
        if (!healthy) {
            EXPECT_EQ(result["rollback"]["message"], "Rollback: 1/1 targets rolled back");
            // This monitor report lists no errors, so the message ends in the stage's general
            // words. The next case gives the monitor an error line, and that line takes their
            // place.
            EXPECT_EQ(errors[0], "Deploy: health check failed: the deployed project is not healthy");
            // The message runs from the new commit to the old one, each cut to 12 characters:
            // 3333333333333333bbbb becomes 333333333333.
            EXPECT_EQ(runner->pipeline_state().warnings,
                      std::vector<std::string>{
                          "Deploy: rolled back backend from 333333333333 to 222222222222 after the failed health check"});
        }
    }
    // A rollback that fails, or whose verification fails, is an error of the run with its cause.
    quick_modules();
    modules_.monitor = [](const fs::path&) {
        return Json{{"passed", false}, {"checks_total", 1}, {"checks_passed", 0}, {"errors", {"health: connection refused"}}};
    };
    // The report has no moved_to, which is why the run's error says that the tree was not moved.
    // It holds both a message and an error line, and the error line is the one that must be
    // quoted.
    modules_.rollback = [](const fs::path&, const std::string&, const std::string&) {
        return Json{{"success", false}, {"message", "=== Rollback Report ==="}, {"errors", {"Post-rollback verification failed"}}};
    };
    {
        auto runner = make_stage_runner();
        const Json result = stages_impl_->_stage_deploy(*runner, {{"project_name", "Proj"}}, build_result());
        EXPECT_EQ(result["rollback"]["success"], false);
        // The order is fixed: the stage records the failed health check before it starts the
        // rollback.
        EXPECT_EQ(runner->pipeline_state().errors,
                  (std::vector<std::string>{"Deploy: health check failed: health: connection refused",
                                            "Deploy: rollback of backend from 333333333333 to 222222222222 failed (the working "
                                            "tree was not moved): Post-rollback verification failed"}));
    }
    // Only a container stack went out: checking out an older commit would not undo it, so the tree stays.
    quick_modules();
    // The healthy and unhealthy passes above left this at one, and the check below needs a count
    // of this deployment alone.
    rollbacks_ = 0;
    // No target is called backend and no commits are given, so the stage has no checkout to return
    // and only explains why it leaves things as they are.
    modules_.deploy = [](const fs::path&) {
        return Json::parse(R"({"success": true, "results": [{"target": "docker", "success": true,
            "url": "http://localhost:8080", "health_check_passed": true}], "warnings": []})");
    };
    modules_.monitor = [](const fs::path&) { return Json{{"passed", false}, {"checks_total", 1}, {"checks_passed", 0}}; };
    {
        auto runner = make_stage_runner();
        const Json result = stages_impl_->_stage_deploy(*runner, {{"project_name", "Proj"}}, build_result());
        EXPECT_EQ(rollbacks_, 0);
        EXPECT_EQ(result["rollback"]["triggered"], false);
        EXPECT_EQ(runner->pipeline_state().warnings,
                  std::vector<std::string>{"Deploy: no automatic rollback for docker; the unhealthy deployment stays as it is"});
    }
    // Nothing deployed by this run: no health cycle, and nothing is rolled back; the deployer's own errors
    // are the run's.
    quick_modules();
    rollbacks_ = 0;
    // The only target fails, so nothing counts as deployed. A commit pair is looked for only on a
    // failed backend, so this docker failure gives no cause for a rollback either.
    modules_.deploy = [](const fs::path&) {
        return Json::parse(R"({"success": false, "results": [{"target": "docker", "success": false, "url": "",
            "errors": ["Docker build failed: Command not found: docker"]}], "warnings": []})");
    };
    // Throwing does not end the test by itself, since the stage catches it and turns it into an
    // error entry. A call would show below, as a monitor entry without "skipped" and as a second
    // error of the run.
    modules_.monitor = [](const fs::path&) -> Json { throw std::runtime_error("the monitor must not run"); };
    {
        auto runner = make_stage_runner();
        const Json result = stages_impl_->_stage_deploy(*runner, {{"project_name", "Proj"}}, build_result());
        EXPECT_EQ(rollbacks_, 0);
        EXPECT_EQ(result["rollback"]["triggered"], false);
        EXPECT_EQ(result["monitor"]["skipped"], "nothing was deployed");
        EXPECT_EQ(result["url"], "");
        // The cause is put together from the target's name and its own error line: "docker" and
        // "Docker build failed: ..." are joined by a colon after the stage's "Deploy: deploy
        // failed: ".
        EXPECT_EQ(runner->pipeline_state().errors,
                  std::vector<std::string>{"Deploy: deploy failed: docker: Docker build failed: Command not found: docker"});
        EXPECT_EQ(deploy_verdict(result).outcome, StageVerdict::Outcome::failed);
    }
    // A step that throws is recorded as its error; what did not build is not deployed, and nothing is rolled back.
    quick_modules();
    rollbacks_ = 0;
    // The exception becomes the build's error entry, which counts as not built. The migration
    // check still runs after it; only the deployment itself is held back.
    modules_.build = [](const fs::path&) -> Json { throw std::runtime_error("no toolchain"); };
    modules_.deploy = [](const fs::path&) -> Json { throw std::runtime_error("the deployer must not run"); };
    auto runner = make_stage_runner();
    const Json result = stages_impl_->_stage_deploy(*runner, {{"project_name", "Proj"}}, build_result());
    EXPECT_EQ(result["build"], Json({{"error", "no toolchain"}}));
    EXPECT_EQ(result["deploy"]["skipped"], "the build failed: nothing was deployed");
    // Unlike the run without a project path, which stays "pending", a project that could not be
    // built ends as "failed".
    EXPECT_EQ(result["health_check"], "failed");
    EXPECT_EQ(rollbacks_, 0);
    // Recorded once: the branch that reports an unsuccessful build is entered only for a report
    // without an error key, so a throwing build does not pass through both.
    EXPECT_EQ(runner->pipeline_state().errors, std::vector<std::string>{"Deploy: build failed: no toolchain"});
    EXPECT_EQ(deploy_verdict(result).outcome, StageVerdict::Outcome::failed);
}

// The scan fails although it counts nothing critical or high. Both security items ask for a passed
// scan first, so the zero counts cannot meet the first of them on their own.
TEST_F(LaterStagesTest, AFailingScanLeavesBothSecurityItemsUnmet) {
    quick_modules();
    // Two of the five are there to be met: lint passes, and the stage always gives the deploy
    // script item as true.
    require_checklist("pre_deploy", {"Lint: 0 errors, 0 warnings", "Security scan: 0 HIGH/CRITICAL",
                                     "No hardcoded secrets", "Dependencies pinned and audited", "Deploy script tested"});
    modules_.security = [](const fs::path&) {
        return Json{{"passed", false}, {"critical", 0}, {"high", 0}, {"total_issues", 1}};
    };
    // A throwing analyser must not end the stage: its entry becomes the error text, and the item
    // that rests on it stays unmet.
    modules_.dependencies = [](const fs::path&) -> Json { throw std::runtime_error("pip missing"); };
    auto runner = make_stage_runner();
    const Json report = stages_impl_->_stage_quality(*runner, build_result());
    EXPECT_EQ(report["dependencies"], Json({{"error", "pip missing"}}));
    EXPECT_EQ(report["lint"]["passed"], true);
    EXPECT_EQ(report["pre_deploy_checklist"]["missing_required"],
              Json::array({"Security scan: 0 HIGH/CRITICAL", "No hardcoded secrets", "Dependencies pinned and audited"}));
}

// Runs the deployment and then the browser test, once with automatic approval and once without,
// and checks that the setting decides whether the test loop may fix what it finds.
TEST_F(LaterStagesTest, TheBrowserLoopFixesAutomaticallyOnlyUnderAutoApproval) {
    quick_modules();
    // Collects over both passes and is not cleared between them, which is why two events are
    // expected at the end, one for each run.
    std::vector<Json> events;
    get_event_bus().subscribe("stage", [&](const PipelineEvent& e) {
        if (e.data.contains("stage")) events.push_back(e.data);
    });
    for (const bool auto_approve : {true, false}) {
        // Declared inside the loop so that each pass starts empty: a value afterwards proves that
        // the browser step was called in this pass.
        std::optional<BrowserTestSettings> seen;
        // The address checked here is not set by hand; it is the backend's, carried through the
        // result of the deployment stage.
        modules_.browser_test = [&](Anvilrun&, const std::string& url, const std::vector<std::string>& features,
                                    const Json& context, const BrowserTestSettings& s) {
            seen = s;
            EXPECT_EQ(url, "http://127.0.0.1:9/");
            EXPECT_EQ(features, (std::vector<std::string>{"menu", "orders"}));
            EXPECT_TRUE(context["spec"].is_object());
            return Json{{"final_passed", false}, {"total_iterations", 2}, {"total_issues_found", 4},
                        {"total_issues_from_memory", 1}, {"stopped_reason", "no_improvement"}};
        };
        auto runner = make_stage_runner("browser_test:\n  max_retries: 2\n  timeout_per_test: 5\n", auto_approve);
        const Json deployed = stages_impl_->_stage_deploy(*runner, {{"project_name", "Proj"}}, build_result());
        const auto result =
            stages_impl_->_stage_browser_test(*runner, {{"core_features", {"menu", "orders"}}}, deployed, build_result());
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->auto_fix, auto_approve);
        // The configured max_retries of 2 reaches the browser step as max_iterations, and the
        // whole number 5 as a time of 5.0.
        EXPECT_EQ(seen->max_iterations, 2);
        EXPECT_EQ(seen->timeout_per_test, 5.0);
        EXPECT_EQ((*result)["stopped_reason"], "no_improvement");
        // The 4 is the total of issues found; the one that came from memory is not taken off.
        EXPECT_EQ(runner->pipeline_state().errors,
                  std::vector<std::string>{"Browser test failed: no_improvement (4 issues)"});
    }
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], Json::parse(R"({"stage": "browser_test", "passed": false, "iterations": 2, "issues": 4})"));

    // An address whose deployment is unhealthy is not tested: the browser would only be refused.
    {
        bool ran = false;
        modules_.browser_test = [&](Anvilrun&, const std::string&, const std::vector<std::string>&, const Json&,
                                    const BrowserTestSettings&) {
            ran = true;
            return Json{{"final_passed", false}};
        };
        auto runner = make_stage_runner();
        give_persistent_state(*runner, project_);
        // Written by hand, since an unhealthy monitor report already empties the address. The pair
        // can still arise: when one target fails, another gives an address and the monitor throws,
        // the stage keeps both the address and "failed".
        const auto skipped = stages_impl_->_stage_browser_test(
            *runner, Json::object(), {{"url", "http://127.0.0.1:9/"}, {"health_check", "failed"}}, build_result());
        ASSERT_TRUE(skipped);
        EXPECT_EQ((*skipped)["reason"], "deployed_url_unhealthy");
        EXPECT_FALSE(ran);
        EXPECT_TRUE(runner->pipeline_state().errors.empty());
        EXPECT_EQ(browser_verdict(*skipped).outcome, StageVerdict::Outcome::skipped);
    }

    // Disabled: nothing runs and the stage is recorded skipped.
    auto runner = make_stage_runner("browser_test:\n  enabled: false\n");
    give_persistent_state(*runner, project_);
    // A disabled stage returns no value at all, whereas the skipped cases above return an object
    // with a reason.
    EXPECT_FALSE(stages_impl_->_stage_browser_test(*runner, Json::object(), {{"url", "http://x/"}}, build_result()));
    EXPECT_EQ(runner->persistent_state()->stages["browser_test"]["status"], "skipped");
}

TEST_F(LaterStagesTest, TheRunsRealOutcomeIsRecordedUnderItsFolderSlug) {
    quick_modules();
    // The documentation step below reports no types, yet with these items required the stage is
    // still expected to end as completed.
    require_checklist("pre_release", {"API documentation generated", "README updated", "Backup strategy verified"});
    modules_.docs = [](const fs::path&) { return Json{{"types", Json::array()}}; };
    std::vector<std::string> saved;
    // Keeps the parts that are compared later, in this order: summary, source, first tag, last
    // tag. The first tag is expected to be the project type and the last one the status of the
    // run.
    modules_.knowledge_save = [&](const fs::path&, const std::string& summary, const std::vector<std::string>& tags,
                                  const std::string& source) {
        saved = {summary, source, tags.at(0), tags.back()};
    };
    auto runner = make_stage_runner();
    give_persistent_state(*runner, project_);
    // Two briefs may both be named "Proj"; this one's folder is proj-2.
    const Json spec = {{"project_name", "Proj"}, {"project_slug", "proj-2"}, {"project_type", "web_app"},
                       {"complexity", "medium"}};
    stages_impl_->_stage_monitor(*runner, spec, build_result());
    EXPECT_TRUE(saved.empty());  // the docs stage does not know yet how the run ends
    EXPECT_EQ(runner->persistent_state()->stages["docs"]["status"], "completed");
    const fs::path revisions_dir = root_.path() / "yarlo/projects/.revisions";

    // One way for a run to end: its status, the stages that failed, the summary expected from them
    // and whether a revision file exists afterwards.
    struct Case {
        const char* status;
        std::vector<std::string> failed;
        const char* summary;
        bool versioned;
    };
    // The failed run has to come first. The revision file stays once a completed run has written
    // it, so in the other order the check that a failed run leaves none could not hold.
    const Case cases[] = {
        {"failed", {"quality", "deploy"},
         "Pipeline failed for Proj (failed stages: quality, deploy): type=web_app, complexity=medium", false},
        {"completed", {}, "Pipeline completed for Proj: type=web_app, complexity=medium", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        stages_impl_->_record_outcome(*runner, spec, build_result(), c.status, c.failed);
        EXPECT_EQ(saved, (std::vector<std::string>{c.summary, "pipeline:proj-2", "web_app", c.status}));
        // Searched for as a part of the log, so that other entries in it do not matter. The
        // closing line with two dashes makes sure that the summary ends where expected.
        EXPECT_NE(testing::slurp_file(root_.path() / "zumo.log").find(std::string("addsrc\npipeline\n") + c.summary + "\n--\n"),
                  std::string::npos);
        EXPECT_EQ(fs::exists(revisions_dir / "proj-2_revisions.json"), c.versioned);
    }
    EXPECT_FALSE(fs::exists(revisions_dir / "Proj_revisions.json"));
    const Json revisions = Json::parse(testing::slurp_file(revisions_dir / "proj-2_revisions.json"));
    // The quotes belong to the search: the version has to be a complete string, not a piece of a
    // longer one such as 11.0.0.
    EXPECT_NE(revisions.dump().find("\"1.0.0\""), std::string::npos);

    // A hanging memory tool ends at its time-out and the stage still completes.
    root_.set("FAKE_ZUMO_HANG", "1");
    // A short limit, so that the test does not wait long for a tool that never answers.
    root_.set("VELK_ZUMO_TIMEOUT", "0.3");
    stages_impl_->_stage_monitor(*runner, spec, build_result());
    stages_impl_->_record_outcome(*runner, spec, build_result(), "completed", {});
    EXPECT_EQ(runner->persistent_state()->stages["docs"]["status"], "completed");
}

TEST_F(LaterStagesTest, DeployWarningsAreTheRunsWarningsNotItsErrors) {
    // The real deployer over stand-ins: the disk reads 85 %, which warns but does not stop the deployment.
    quick_modules();
    // Only the deployer is the real one; build, migration and monitor keep their fixed answers, so
    // the warning can come from nowhere else.
    modules_.deploy = StageModules::standard().deploy;
    common::write_atomic(root_.path() / "df.txt", "Filesystem Size Used Avail Use% Mounted on\n/dev/x 9G 8G 1G 85% /\n");
    root_.set("FAKE_DF_OUT", (root_.path() / "df.txt").string());
    root_.set("VELK_DEPLOY_PAUSE_SCALE", "0");  // the stand-ins are ready at once
    // The folder of fakes goes before the existing PATH: its tools win over installed ones of the
    // same name, and the ordinary commands can still be found.
    root_.set("PATH", std::string(VELK_TEST_SOURCE_DIR) + "/tests/fakes/bin/deploy:" + std::getenv("PATH"));
    // The disk check runs in the project form, whose /tmp is its own: the stand-in reads its answer from this
    // test's folder under /tmp, so the run takes the fallback.
    root_.set("VELK_BWRAP", "off");
    // The deployer acts only on a target the machine has configured: here a compose file with docker.
    common::write_atomic(project_ / "docker-compose.yml", "services: {}\n");
    auto runner = make_stage_runner();
    const Json result = stages_impl_->_stage_deploy(*runner, {{"project_name", "Proj"}}, build_result());
    EXPECT_EQ(result["deploy"]["warnings"], Json::array({"WARNING: Disk usage at 85.0%"}));
    // Stops the test here when there is no result, because the next line reads the first one.
    ASSERT_EQ(result["deploy"]["results"].size(), 1u) << result.dump();
    EXPECT_EQ(result["deploy"]["results"][0]["target"], "docker");
    // A warning is a warning: the run's errors stay for what failed.
    const auto warnings = runner->pipeline_state().warnings;
    // The stage puts "Deploy: " before the deployer's own text, so the warning of the run differs
    // from the one in the report by that prefix.
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), "Deploy: WARNING: Disk usage at 85.0%"), warnings.end());
    for (const auto& e : runner->pipeline_state().errors) EXPECT_EQ(e.find("WARNING"), std::string::npos) << e;
}

// The audit scores the tree the quality stage has just linted and scanned: it takes those reports instead of
// starting every linter and scanner again, and an audit after it (of a later tree) runs the tools itself.
TEST_F(LaterStagesTest, TheAuditTakesTheStagesLintAndScanReports) {
    const fs::path bin = root_.path() / "counting";
    const fs::path log = root_.path() / "flake8.log";
    fs::create_directories(bin);
    // A flake8 that finds nothing and says when it ran (under /tmp, which the sandbox keeps from it: these
    // runs take the fallback).
    common::write_atomic(bin / "flake8", "#!/bin/sh\necho ran >> '" + log.string() + "'\n");
    // Without the right to execute, the search along PATH would pass this file over and might
    // start an installed flake8 that leaves no mark in the log.
    fs::permissions(bin / "flake8", fs::perms::owner_all);
    root_.set("PATH", bin.string() + ":" + std::getenv("PATH"));
    root_.set("VELK_BWRAP", "off");
    common::write_atomic(project_ / "app.py", "X = 1\n");
    // Counts the starts of flake8: each one adds a line, and the last line break is cut off first
    // so that it does not count as a further entry. "ran" twice gives 2.
    const auto runs = [&] { return common::split(common::rstrip(testing::slurp_file(log)), "\n").size(); };

    // One set of modules serves all the calls, because the audit has to find what the lint and the
    // scan before it left.
    const StageModules m = StageModules::standard();
    m.lint(project_);
    m.security(project_);
    // The base for the counts below: lint and scan together start flake8 once. The first audit
    // must leave it at 1, and the second, with the reports used up, must bring it to 2.
    ASSERT_EQ(runs(), 1u);
    const Json kept = m.audit(project_);
    EXPECT_EQ(runs(), 1u) << "the audit ran the linters again";
    const Json fresh = m.audit(project_);
    EXPECT_EQ(runs(), 2u) << "a second audit ran on the first one's reports";
    // Scored alike from the kept reports and from the tools' own run.
    EXPECT_EQ(kept["passed"], fresh["passed"]) << kept.dump() << fresh.dump();
    // The default of -1.0 stands in for a missing score, so a score present in only one of the two
    // audits shows up as a difference.
    EXPECT_EQ(kept.value("score", -1.0), fresh.value("score", -1.0)) << kept.dump() << fresh.dump();
    EXPECT_EQ(kept["not_measured"], fresh["not_measured"]);
}

// Every security finding is handed on, of every severity, with its file and line: the first few of each
// severity and the count; the ones that fail the scan also name what to mend.
TEST_F(LaterStagesTest, TheScanHandsOnEveryFindingOfEverySeverityWithItsPlace) {
    root_.set("VELK_BWRAP", "off");
    // One line with a value put straight into the text of a query, which gives the single high
    // finding and makes the scan fail.
    common::write_atomic(project_ / "repo.py", "Q = f\"SELECT id, name FROM items WHERE name = '{term}'\"\n");
    std::string page;
    // Twelve findings of one severity, one on each line, are just enough to go past the number
    // that is listed in full.
    for (int i = 0; i < 12; ++i) page += "document.write(x" + std::to_string(i) + ");\n";
    common::write_atomic(project_ / "web/page.js", page);
    const Json scan = StageModules::standard().security(project_);
    ASSERT_TRUE(scan["findings"].is_object()) << scan.dump();
    const Json& high = scan["findings"]["high"];
    EXPECT_EQ(high["count"], 1) << scan.dump();
    EXPECT_EQ(high["issues"], Json::array({"repo.py:1: high sql_injection: Potential SQL injection: string "
                                           "interpolation in SQL query"}));
    const Json& medium = scan["findings"]["medium"];
    EXPECT_EQ(medium["count"], 12) << scan.dump();
    // Ten findings and one closing line: 12 found less 10 shown leaves the "and 2 more medium" at
    // index 10. The test stops on any other size, as that index is read below.
    ASSERT_EQ(medium["issues"].size(), 11u) << medium.dump();
    // Looks for the text at position 0 only, so place, severity and kind are fixed while the
    // wording after them may change.
    EXPECT_EQ(medium["issues"][0].get<std::string>().rfind("web/page.js:1: medium xss: ", 0), 0u) << medium.dump();
    EXPECT_EQ(medium["issues"][10], "and 2 more medium");
    EXPECT_EQ(scan["failing"][0]["issues"], high["issues"]);
    EXPECT_EQ(scan["passed"], false);
}

TEST_F(LaterStagesTest, TheDocsFormFormatsEveryDocumentItCanRead) {
    for (const char* tool : {"npx", "prettier"})
        if (!common::on_path(tool)) GTEST_SKIP() << tool << " is not installed (scripts/install-deps installs it)";
    const auto form = StageModules::standard().docs_form;
    // Three blank lines in a row: the formatter leaves one, which shows that the file was really
    // rewritten.
    common::write_atomic(project_ / "docs/a.md", "# A\n\n\n\ntext\n");
    common::write_atomic(project_ / "docs/b.json", "{\"a\":1}");
    EXPECT_EQ(form(project_, {"docs/a.md", "docs/b.json"})["failing"], Json::array());
    EXPECT_EQ(testing::slurp_file(project_ / "docs/a.md"), "# A\n\ntext\n");
    EXPECT_EQ(testing::slurp_file(project_ / "docs/b.json"), "{ \"a\": 1 }\n");
    // Formatting also leaves a record in the project folder, which has to be valid JSON and to
    // name the documents handled.
    const Json digests = Json::parse(testing::slurp_file(project_ / ".pipeline_docs.json"));
    EXPECT_TRUE(digests.dump().find("docs/a.md") != std::string::npos) << digests.dump();
    // A document the formatter cannot read is left to the lint stage, which names it; the others are
    // still formatted.
    common::write_atomic(project_ / "docs/a.md", "# A\n\n\n\ntext\n");
    // Cut off after the colon, so it cannot be parsed. It must come through unchanged and without
    // being listed as failing.
    common::write_atomic(project_ / "docs/c.json", "{\"a\":");
    EXPECT_EQ(form(project_, {"docs/a.md", "docs/c.json"})["failing"], Json::array());
    EXPECT_EQ(testing::slurp_file(project_ / "docs/a.md"), "# A\n\ntext\n");
    EXPECT_EQ(testing::slurp_file(project_ / "docs/c.json"), "{\"a\":");
}

TEST_F(LaterStagesTest, ADeployTargetIsWhatTheProjectHasAndTheMachineCanRun) {
    const fs::path stand_ins = fs::path(VELK_TEST_SOURCE_DIR) / "tests/fakes/bin/deploy";  // holds a docker
    // Kept apart from the folder with docker, so that a case can offer either tool without the
    // other.
    const fs::path netlify = fs::path(VELK_TEST_SOURCE_DIR) / "tests/fakes/bin/netlify-cli";
    // An empty folder that serves as the whole PATH when a case has no docker.
    const fs::path bare = root_.path() / "bare-bin";
    fs::create_directories(bare);
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        bool docker_on_path;
        const char* target;  // empty: none
        bool netlify_on_path = false;
    };
    // The cases come down to two rules: a compose file counts when it is not empty and docker can
    // be found, and a netlify site counts when its command line is on PATH.
    const std::vector<Case> cases = {
        {"nothing", {}, true, ""},
        {"empty compose file", {{"docker-compose.yml", ""}}, true, ""},
        {"compose file without docker", {{"docker-compose.yml", "services: {}\n"}}, false, ""},
        {"compose file with docker", {{"docker-compose.yml", "services: {}\n"}}, true, "docker"},
        {"netlify site without its CLI", {{"frontend/netlify.toml", "[build]\n"}}, false, ""},
        {"netlify site with its CLI", {{"frontend/netlify.toml", "[build]\n"}}, false, "frontend", true},
        // A copy the project's own install left is not an installed command line.
        {"netlify site with only the project's copy",
         {{"frontend/netlify.toml", "[build]\n"}, {"frontend/node_modules/.bin/netlify", "#!/bin/sh\n"}}, false, ""},
    };
    const auto target = StageModules::standard().deploy_target;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The project is emptied for each case, otherwise the compose file of an earlier one would
        // still count as a target.
        fs::remove_all(project_);
        fs::create_directories(project_);
        for (const auto& [file, text] : c.files) common::write_atomic(project_ / file, text);
        // Replaces PATH instead of adding to it, so that a docker or netlify installed on the test
        // machine cannot change the outcome.
        root_.set("PATH", (c.docker_on_path ? stand_ins.string() : bare.string()) +
                              (c.netlify_on_path ? ":" + netlify.string() : std::string()));
        const Json found = target(project_);
        EXPECT_EQ(found["configured"], *c.target != '\0') << found.dump();
        if (*c.target) {
            EXPECT_EQ(found["target"], c.target);
        } else {
            // Only the beginning is compared, which leaves room for details after it.
            EXPECT_EQ(common::json_text(found, "reason").rfind("no deploy target is configured on this machine", 0), 0u);
        }
    }
}

TEST_F(LaterStagesTest, AFailedDeploymentNamesItsCause) {
    // The real deployer over a docker that fails its build with its own words.
    quick_modules();
    rollbacks_ = 0;
    modules_.deploy = StageModules::standard().deploy;
    // A call to the monitor would be caught by the stage and recorded as a second error, and the
    // count of exactly one below would then fail.
    modules_.monitor = [](const fs::path&) -> Json { throw std::runtime_error("nothing was deployed to watch"); };
    common::write_atomic(project_ / "docker-compose.yml", "services: {}\n");
    root_.set("PATH", std::string(VELK_TEST_SOURCE_DIR) + "/tests/fakes/bin/failing:" + std::getenv("PATH"));
    root_.set("VELK_DEPLOY_PAUSE_SCALE", "0");
    auto runner = make_stage_runner();
    const Json result = stages_impl_->_stage_deploy(*runner, {{"project_name", "Proj"}}, build_result());
    const auto errors = runner->pipeline_state().errors;
    ASSERT_EQ(errors.size(), 1u) << result.dump();
    EXPECT_EQ(errors[0].rfind("Deploy: deploy failed: ", 0), 0u) << errors[0];
    // The target's name comes from the stage and the words after it from the deployer and the
    // failing docker, so the cause has to survive the whole way up to the error of the run.
    EXPECT_NE(errors[0].find("docker: Docker build failed: failed to solve: failed to read dockerfile"), std::string::npos)
        << errors[0];
    EXPECT_EQ(rollbacks_, 0);
    EXPECT_EQ(deploy_verdict(result).outcome, StageVerdict::Outcome::failed);
}

}  // namespace
}  // namespace pipeline::runner
