/*
 * Checks how stage reports turn into verdicts, at two levels. The first two tests give a runner
 * scripted reports for quality, deploy, browser and docs, run a whole pipeline, and compare
 * status, message, failed stages, errors and findings in the returned JSON. The last test calls
 * test_verdict and quality_verdict directly with hand-written reports, so it needs no runner.
 * Expected texts are compared in full and in order, so a changed prefix or wording in a verdict
 * breaks these tests.
 */
#include <gtest/gtest.h>

#include "common/text.h"
#include "pipeline/runner/anvilrun.h"
#include "pipeline/runner/anvilrun_test_support.h"
#include "pipeline/runner/telemetry.h"

namespace pipeline::runner {
namespace {

using common::Json;
using testing::RunnerFixture;
using testing::ScriptedStages;

// Later stages that report what the test says.
class ReportingStages : public ScriptedStages {
public:
    // Must be filled before run() is called, since the overrides hand back whatever they hold at
    // that moment. A field left alone is JSON null.
    Json quality_report, deploy_result, browser_result, docs_report;

    Json quality(Anvilrun&, const Json&) override { return quality_report; }
    // Gives back a filled optional even for a skipped deploy; the skip is told inside the report
    // through its "skipped" key.
    std::optional<Json> deploy(Anvilrun&, const Json&, const Json&) override { return deploy_result; }
    std::optional<Json> browser_test(Anvilrun&, const Json&, const Json&, const Json&) override {
        // A null report stands for a stage that produced no result at all, which differs from a
        // report that says "skipped" or "error". The table uses all of these forms.
        if (browser_result.is_null()) return std::nullopt;
        return browser_result;
    }
    // The docs report travels through the monitor stage, but its failures are expected under the
    // stage name "docs" and with the "Docs: " prefix.
    Json monitor(Anvilrun&, const Json&, const Json&) override { return docs_report; }
};

// The checklist entry is deliberately not passed and lacks a required item. The "all pass" case
// still expects a completed run with no errors, so this pins that the checklist alone does not
// fail the quality stage.
const Json PASSING_QUALITY = Json::parse(R"({"lint": {"passed": true}, "security": {"passed": true},
    "dependencies": {"passed": true}, "performance": {"passed": true}, "audit": {"passed": true},
    "pre_deploy_checklist": {"passed": false, "missing_required": ["Backup"]}})");
// All three steps succeed. The "deploy" case differs from this only in monitor.passed being false,
// which is enough to fail the stage.
const Json HEALTHY_DEPLOY =
    Json::parse(R"({"build": {"success": true}, "deploy": {"success": true}, "monitor": {"passed": true}})");

class VerdictTest : public RunnerFixture {};

// Each row replaces the reports of the later stages and runs a complete pipeline, so what is
// checked is the path from report to final result and not just the verdict functions.
TEST_F(VerdictTest, EachLaterStageIsJudgedFromWhatItReported) {
    struct Case {
        const char* name;
        Json quality, deploy, browser, docs;
        // Stage names in the order the result must list them; an empty list means the run must
        // complete.
        std::vector<std::string> failed;
        // The whole expected error list. It can be empty although a stage failed: both deploy rows
        // and "browser did not pass" expect a failed stage without an error line.
        std::vector<std::string> errors;
    };
    // An empty failures array is a docs report with nothing wrong; one entry in it, as in the last
    // row, fails the stage.
    const Json docs_ok = {{"failures", Json::array()}};
    // In the "quality" row lint carries an error and security has passed false, giving "lint
    // failed: no linter" and "security did not pass", while the passing audit adds nothing. In the
    // lint row, 42 issues and 0 fixes become "(issues=42, fixed=0; ...)", followed by the first
    // complaint of flake8 and "not installed" for eslint, whose tool_missing is set. The last row
    // fails two stages at once, so the message must end in "quality, docs".
    const std::vector<Case> cases = {
        {"all pass", PASSING_QUALITY, HEALTHY_DEPLOY, {{"final_passed", true}}, docs_ok, {}, {}},
        {"nothing to act on", {{"skipped", true}}, {{"skipped", "no deploy target is configured on this machine"}},
         nullptr, {{"skipped", "no project path"}}, {}, {}},
        {"no browser url", PASSING_QUALITY, HEALTHY_DEPLOY, {{"skipped", true}, {"reason", "no_deploy_url"}}, docs_ok,
         {}, {}},
        {"quality", Json::parse(R"({"lint": {"error": "no linter"}, "security": {"passed": false},
             "audit": {"passed": true}})"),
         HEALTHY_DEPLOY, nullptr, docs_ok, {"quality"},
         {"Quality: lint failed: no linter", "Quality: security did not pass"}},
        {"lint names its counts and first complaints",
         Json::parse(R"({"lint": {"passed": false, "total_issues": 42, "total_fixed": 0, "failing": [
             {"tool": "flake8", "issues": ["app/main.py:1:1: F401 'os' imported but unused"]},
             {"tool": "eslint", "issues": [], "tool_missing": true}]}})"),
         HEALTHY_DEPLOY, nullptr, docs_ok, {"quality"},
         {"Quality: lint did not pass (issues=42, fixed=0; flake8: app/main.py:1:1: F401 'os' imported but unused; "
          "eslint: not installed)"}},
        {"deploy", PASSING_QUALITY,
         Json::parse(R"({"build": {"success": true}, "deploy": {"success": true}, "monitor": {"passed": false}})"),
         nullptr, docs_ok, {"deploy"}, {}},
        {"deploy step erred", PASSING_QUALITY, Json::parse(R"({"build": {"error": "no toolchain"}})"), nullptr,
         docs_ok, {"deploy"}, {}},
        {"browser erred", PASSING_QUALITY, HEALTHY_DEPLOY, {{"error", "no browser"}}, docs_ok, {"browser_test"},
         {"Browser test failed: no browser"}},
        {"browser did not pass", PASSING_QUALITY, HEALTHY_DEPLOY, {{"final_passed", false}}, docs_ok,
         {"browser_test"}, {}},
        {"docs and quality", Json::parse(R"({"audit": {"passed": false}})"), HEALTHY_DEPLOY, nullptr,
         Json::parse(R"({"failures": [{"generator": "api_docs", "error": "no routes"}]})"), {"quality", "docs"},
         {"Quality: audit did not pass", "Docs: api_docs failed: no routes"}},
    };
    for (const auto& c : cases) {
        // Adds the row's name to failures reported inside this iteration, as the expectations
        // below do not carry it themselves.
        SCOPED_TRACE(c.name);
        // A new object for each row keeps one row's reports from reaching the next.
        auto stages = std::make_shared<ReportingStages>();
        stages->quality_report = c.quality;
        stages->deploy_result = c.deploy;
        stages->browser_result = c.browser;
        stages->docs_report = c.docs;
        stages_ = stages;
        auto runner = make_runner("", true);
        // Appending the name gives each row a different request text.
        const Json result = runner->run(std::string("Build an online coffee shop: ") + c.name);
        const Json& errors = result["pipeline_state"]["errors"];
        // Checked before the split on outcome, so a completed run must also carry an errors array,
        // and it must be empty.
        EXPECT_EQ(errors, Json(c.errors));
        if (c.failed.empty()) {
            EXPECT_EQ(result["status"], "completed");
            EXPECT_EQ(result["message"], "Pipeline completed successfully");
            // The key has to be absent on success; an empty array would fail here.
            EXPECT_FALSE(result.contains("failed_stages"));
            continue;
        }
        EXPECT_EQ(result["status"], "failed");
        EXPECT_EQ(result["message"], "Pipeline finished with failed stages: " + common::join(c.failed, ", "));
        EXPECT_EQ(result["failed_stages"], Json(c.failed));
        EXPECT_FALSE(result.contains("reflection"));  // the failed finalisation
        // The runner's persistent state is shared data, so its mutex is held while the stage
        // statuses are read.
        std::lock_guard lock(runner->state_mutex());
        // Only the stages expected to fail are looked up; the persisted status of the other stages
        // is not checked.
        for (const auto& stage : c.failed) EXPECT_EQ(runner->persistent_state()->stages[stage]["status"], "failed");
    }
}

// What the analysers found reaches the run's result with its place, also when it failed nothing: the medium
// and low findings of a passing scan, a passing lint's complaints, a dependency notice.
TEST_F(VerdictTest, FindingsThatFailNothingStillReachTheResult) {
    // browser_result stays null here, so the browser stage reports nothing and the run still has
    // to complete.
    auto stages = std::make_shared<ReportingStages>();
    // Lint has an empty findings map and must add no line. Security has two severities, and its
    // "and 11 more medium" entry is an ordinary issue line that must come through as written, not
    // be rebuilt from the count of 12.
    stages->quality_report = Json::parse(R"({
        "lint": {"passed": true, "findings": {}},
        "security": {"passed": true, "critical": 0, "high": 0, "findings": {
            "medium": {"count": 12, "issues": [
                "web/page.js:1: medium xss: Potential XSS vulnerability: innerHTML", "and 11 more medium"]},
            "low": {"count": 1, "issues": [
                "app/db.py:7: low bandit: Consider possible security implications"]}}},
        "dependencies": {"passed": true, "findings": {"info": {"count": 1, "issues": [
            "info outdated idna: Outdated: 3.4 -> 3.6"]}}},
        "performance": {"passed": true},
        "audit": {"passed": true}})");
    stages->deploy_result = HEALTHY_DEPLOY;
    stages->docs_report = {{"failures", Json::array()}};
    stages_ = stages;
    auto runner = make_runner("", true);
    const Json result = runner->run("Build an online coffee shop with findings");
    EXPECT_EQ(result["status"], "completed");
    // Each line is the issue text with the name of its check in front. Order matters: security
    // comes before dependencies, and medium before low. The dump prints the full result when the
    // comparison fails.
    EXPECT_EQ(result["findings"], Json::parse(R"({"quality": [
                  "security: web/page.js:1: medium xss: Potential XSS vulnerability: innerHTML",
                  "security: and 11 more medium",
                  "security: app/db.py:7: low bandit: Consider possible security implications",
                  "dependencies: info outdated idna: Outdated: 3.4 -> 3.6"]})"))
        << result.dump();
}

// The generated tests decide the test stage; checks that measured nothing neither pass nor fail quality
// and keep their reasons.
TEST(StageVerdictTest, FailingTestsFailAndUnmeasuredChecksKeepTheirReasons) {
    // These rows set the outcome apart from its texts: errors explain a failure, while
    // not_measured holds reasons that do not fail the stage.
    struct Case {
        const char* name;
        Json build;
        StageVerdict::Outcome outcome;
        std::vector<std::string> errors, not_measured;
    };
    // The text is expected unchanged after the "Test: " prefix, with its file, line and assertion.
    const Json failure = Json::parse(R"({"text": "backend/tests/unit/test_a.py::test_x failed at backend/tests/unit/test_a.py:7: assert 2 == 3"})");
    // With 1 failed test and a named failure, that failure's text is the error. With 2 failed and
    // no failures list, the fallback is built from the task id and the count: "Test: task t2: 2
    // test files failed". With 0 passed, 0 failed and a reason, the outcome is skipped and not
    // passed. The last row has no task_id, so a passing result must not depend on one.
    const std::vector<Case> cases = {
        {"a failing test",
         {{"task_results", Json::array({{{"task_id", "t1"}, {"test_result", {{"tests_passed", 2u}, {"tests_failed", 1u},
                                                                             {"failures", Json::array({failure})}}}}})}},
         StageVerdict::Outcome::failed,
         {"Test: backend/tests/unit/test_a.py::test_x failed at backend/tests/unit/test_a.py:7: assert 2 == 3"},
         {}},
        {"a failure the report does not name",
         {{"task_results", Json::array({{{"task_id", "t2"}, {"test_result", {{"tests_passed", 0u}, {"tests_failed", 2u}}}}})}},
         StageVerdict::Outcome::failed, {"Test: task t2: 2 test files failed"}, {}},
        {"only files no runner could run",
         {{"task_results", Json::array({{{"task_id", "t3"}, {"test_result", {{"tests_passed", 0u}, {"tests_failed", 0u},
                                                                             {"not_measured", {"t: no tests collected"}}}}}})}},
         StageVerdict::Outcome::skipped, {}, {"test: t: no tests collected"}},
        {"passing tests", {{"task_results", Json::array({{{"test_result", {{"tests_passed", 3u}, {"tests_failed", 0u}}}}})}},
         StageVerdict::Outcome::passed, {}, {}},
    };
    for (const auto& c : cases) {
        const StageVerdict v = test_verdict(c.build);
        EXPECT_EQ(v.outcome, c.outcome) << c.name;
        EXPECT_EQ(v.errors, c.errors) << c.name;
        EXPECT_EQ(v.not_measured, c.not_measured) << c.name;
    }

    // Three ways of being unmeasured meet here. Lint and audit passed but also list a reason,
    // dependencies sets measured to false with a reason, and performance sets it to false without
    // one, which must yield the default text "performance: not measured". The outcome stays
    // passed, and the reasons follow the order lint, dependencies, performance, audit.
    const StageVerdict q = quality_verdict(Json::parse(R"({
        "lint": {"passed": true, "not_measured": ["black failed: Traceback (most recent call last):"]},
        "dependencies": {"passed": true, "measured": false, "not_measured": ["no dependency manifest"]},
        "performance": {"passed": true, "measured": false},
        "audit": {"passed": true, "score": 99.0, "grade": "?", "not_measured": ["black (python): failed: x"]}})"));
    EXPECT_EQ(q.outcome, StageVerdict::Outcome::passed);
    EXPECT_EQ(q.not_measured, (std::vector<std::string>{"lint: black failed: Traceback (most recent call last):",
                                                        "dependencies: no dependency manifest",
                                                        "performance: not measured", "audit: black (python): failed: x"}));
}

}  // namespace
}  // namespace pipeline::runner
