/*
 * Drives the stage gate with string streams in place of a console and checks its verdicts, its
 * messages and what it writes into the stage's data. A result is passed to the gate by reference,
 * so the tests read the return value first and then the changed fields of the same object. Gates
 * are built inside the test that uses them, so no position or stored result carries over. The
 * build test also works on a real temporary folder, because the gate writes files there. The
 * output guardrails are called directly, without a gate.
 */
#include "pipeline/runner/stage_gate.h"

#include <gtest/gtest.h>

#include <sstream>

#include "common/test_support.h"

namespace pipeline::runner {
namespace {

namespace fs = std::filesystem;
using common::Json;

StageResult human_result(Json data) {
    StageResult r;
    r.stage_name = "design";
    r.gate_type = GateType::HUMAN_APPROVAL;
    r.data = std::move(data);
    return r;
}

TEST(StageGateTest, HumanAnswersApproveRejectOrSelect) {
    // The second option has no name on purpose: the prompt then falls back to its place in the
    // list, "Option 2".
    const Json two_options = {{"summary", "Two ways"},
                              {"options", {{{"name", "Monolith"}, {"description", "one app"}}, {{"description", "x"}}}}};
    struct Case {
        std::string input;  // what the person types; "<eof>" closes the input
        bool approved;
        Json selected;  // null: no selected_option
    };
    // "NO " with capitals and a trailing blank still rejects, so the answer is compared without
    // regard to case or surrounding space.
    const Case cases[] = {
        {"y\n", true, nullptr},   {"yes\n", true, nullptr},   {"n\n", false, nullptr},
        {"NO \n", false, nullptr}, {"maybe\n", true, nullptr}, {"3\n", true, 3},
        {"<eof>", true, nullptr},
    };
    for (const auto& c : cases) {
        // An empty stream fails on the first read, which stands for closed input; a lone newline
        // would be an empty answer instead.
        std::istringstream in(c.input == "<eof>" ? "" : c.input);
        std::ostringstream out;
        StageGate gate({}, {}, false, &in, &out);
        // Built anew for each answer, since the gate writes the message and any selected option
        // into it.
        auto r = human_result(two_options);
        EXPECT_EQ(gate.check_gate(r), c.approved) << c.input;
        // A missing key is turned into null here so that it can be compared with the null in the
        // table.
        EXPECT_EQ(r.data.contains("selected_option") ? r.data["selected_option"] : Json(), c.selected) << c.input;
        EXPECT_EQ(r.message, c.approved ? "Stage 'design' passed" : "Rejected by user") << c.input;
        EXPECT_EQ(gate.results().size(), 1u);
        const std::string bar(60, '=');
        // The output is compared whole, so a changed blank line or a newline after the final
        // prompt fails every case.
        EXPECT_EQ(out.str(), "\n" + bar + "\n  GATE: DESIGN — Human Approval Required\n" + bar +
                                 "\n\nTwo ways\n\n  [1] Monolith: one app\n  [2] Option 2: x\n\n"
                                 "Approve? (y/n/select option number): ");
    }
}

TEST(StageGateTest, AutoApproveSelectsTheFirstOptionOnlyWhenThereAreOptions) {
    // The waiting "n" would reject the first result if the gate read it, so approval shows that
    // the input was left alone.
    std::istringstream in("n\n");
    std::ostringstream out;
    StageGate gate({}, {}, true, &in, &out);
    auto with = human_result({{"options", {{{"name", "A"}}}}});
    auto without = human_result({{"summary", "s"}, {"options", Json::array()}});
    EXPECT_TRUE(gate.check_gate(with));
    EXPECT_TRUE(gate.check_gate(without));
    EXPECT_EQ(with.data["selected_option"], 1);
    EXPECT_FALSE(without.data.contains("selected_option"));
    EXPECT_EQ(out.str(), "");  // nothing asked
}

TEST(StageGateTest, AutomaticChecksRejectMissingDataErrorsAndFailedTests) {
    struct Case {
        const char* stage;
        Json data;
        bool passed;
        std::string message;
    };
    // With four errors the message gives the full count but quotes the first three. An empty error
    // list does not reject, so the third case gets as far as the test failures.
    const Case cases[] = {
        {"deploy", Json::object(), false, "No data produced by stage"},
        {"deploy", {{"errors", {"a", "b", "c", "d"}}}, false, "Stage produced 4 error(s): ['a', 'b', 'c']"},
        {"deploy", {{"errors", Json::array()}, {"test_results", {{"failures", 2}}}}, false, "Tests failed: 2 failure(s)"},
        {"deploy", {{"test_results", {{"failures", 0}}}}, true, "Stage 'deploy' passed"},
    };
    for (const auto& c : cases) {
        StageGate gate;
        StageResult r;
        r.stage_name = c.stage;
        r.data = c.data;
        EXPECT_EQ(gate.check_gate(r), c.passed) << c.message;
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(r.status, c.passed ? StageStatus::PASS : StageStatus::FAIL);
    }
}

TEST(StageGateTest, CriteriaDecideTheirStageAndARaisingCriterionRejects) {
    std::map<std::string, AutoCriterion> criteria = {
        {"deploy", [](const Json& d) { return d.contains("url"); }},
        {"monitor", [](const Json&) -> bool { throw std::runtime_error("no probe"); }},
    };
    StageGate gate({}, criteria);
    StageResult deploy{"deploy", StageStatus::PENDING, GateType::AUTO, {{"path", "/p"}}, ""};
    EXPECT_FALSE(gate.check_gate(deploy));
    EXPECT_EQ(deploy.message, "Auto criteria failed for 'deploy'");
    // The data is empty, yet the message is the criterion's own error and not "No data produced by
    // stage": a registered criterion takes the place of the default rules.
    StageResult monitor{"monitor", StageStatus::PENDING, GateType::AUTO, Json::object(), ""};
    EXPECT_FALSE(gate.check_gate(monitor));
    EXPECT_EQ(monitor.message, "Auto criteria error: no probe");
}

TEST(StageGateTest, BuildMissingBothSafetyModulesGetsThemAndPasses) {
    common::testing::TempRoot root;
    const fs::path project = root.path() / "proj";
    fs::create_directories(project / "backend");
    StageGate gate;
    StageResult r{"build", StageStatus::PENDING, GateType::AUTO,
                  {{"scaffold", {{"path", project.string()}, {"files_created", {"README.md"}}}}, {"task_results", Json::array()}}, ""};
    EXPECT_TRUE(gate.check_gate(r));
    EXPECT_EQ(r.message, "Stage 'build' passed");
    // The gate adds the modules it wrote to the caller's data, after the files already listed.
    EXPECT_EQ(r.data["scaffold"]["files_created"], Json::array({"README.md", "ai_safety.py", "checkpoint.py"}));
    EXPECT_TRUE(fs::exists(project / "checkpoint.py"));

    // Without a folder to write into, the build still passes and says what is missing.
    StageResult bare{"build", StageStatus::PENDING, GateType::AUTO, {{"scaffold", {{"files_created", {"x/ai_safety.py"}}}}}, ""};
    EXPECT_TRUE(gate.check_gate(bare));
    // A module counts as present in any folder, so x/ai_safety.py satisfies the first check and
    // only the checkpoint is reported.
    EXPECT_EQ(bare.message,
              "Safety warnings (non-blocking): Missing checkpoint/resume: checkpoint.py not found in scaffold");
}

TEST(StageGateTest, ProgressAdvancesThroughTheSixStages) {
    StageGate gate;
    EXPECT_EQ(gate.current_stage().name, "intake");
    gate.advance_stage();
    gate.advance_stage();
    // The third move leaves planning, so three of six stages are behind: 3 / 6 gives 50 percent.
    const Json step = gate.advance_stage();
    EXPECT_EQ(step, Json({{"previous", "planning"}, {"current", "build"}, {"progress", 50.0}, {"is_complete", false}}));
    EXPECT_EQ(gate.progress_pct(), 50.0);
    for (int i = 0; i < 3; ++i) gate.advance_stage();
    EXPECT_TRUE(gate.is_complete());
    EXPECT_EQ(gate.current_stage().name, "completed");
    EXPECT_EQ(gate.get_summary()["progress_pct"], 100.0);
    EXPECT_EQ(gate.get_summary()["total_stages"], 6);
    gate.reset();
    EXPECT_EQ(gate.current_stage_index(), 0u);
    // Progress counts the stages already left, so a single stage still under way gives 0 percent.
    EXPECT_EQ(StageGate({StageInfo{"only", GateType::AUTO, ""}}).progress_pct(), 0.0);
}

TEST(StageGateTest, OutputGuardrailsNameMissingAndEmptyFields) {
    EXPECT_EQ(validate_stage_output("intake", Json::object()),
              std::vector<std::string>{"Stage 'intake' produced empty output"});
    // Fields are reported in the order summary, then architecture; the options list has an entry
    // and draws no warning.
    EXPECT_EQ(validate_stage_output("design", {{"summary", ""}, {"options", {1}}}),
              (std::vector<std::string>{"Empty value for 'summary' in design output",
                                        "Missing required field 'architecture' in design output"}));
    // Three faulty entries give one warning each: a string is named by its type, an object by its
    // task_id, and one without an id by "?".
    EXPECT_EQ(validate_stage_output("build", {{"scaffold", {{"path", "p"}}}, {"task_results", {"x", {{"task_id", "t1"}}, Json::object()}}}),
              (std::vector<std::string>{"Invalid task_result entry (not a dict): str", "Task t1 missing 'status' field",
                                        "Task ? missing 'status' field"}));
    EXPECT_TRUE(validate_stage_output("quality", {{"anything", 1}}).empty());
    try {
        // The empty scaffold and the string entry give one complaint each, which makes the 2 in
        // the exception's text.
        validate_stage_output("build", {{"scaffold", Json::object()}, {"task_results", {"x"}}}, true);
        FAIL() << "strict validation did not raise";
    } catch (const OutputGuardrailError& e) {
        EXPECT_STREQ(e.what(), "Stage 'build' failed 2 guardrail(s)");
    }
}

}  // namespace
}  // namespace pipeline::runner
