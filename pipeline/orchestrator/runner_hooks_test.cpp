/*
 * Drives the pipeline runner with the toolkit hooks attached, then reads the stores back to check
 * what the hooks wrote. One test seeds a postmortem and follows a completed run into the decision
 * log and knowledge entries, another follows a failed run into the incident list, and the last
 * calls the impact hook directly. The counts of exactly one hold only if no matching record was
 * there beforehand.
 */
#include "pipeline/orchestrator/runner_hooks.h"

#include <gtest/gtest.h>

#include "pipeline/orchestrator/decision_log.h"
#include "pipeline/orchestrator/knowledge_capture.h"
#include "pipeline/orchestrator/postmortem.h"
#include "pipeline/runner/anvilrun_test_support.h"

namespace pipeline::orchestrator {
namespace {

using common::Json;

const char* const SHOP_BRIEF = "Build an online coffee shop with a menu, orders and payments";

class ToolkitRunnerHooksTest : public runner::testing::RunnerFixture {};

TEST_F(ToolkitRunnerHooksTest, ACompletedRunLeavesADecisionAndKnowledgeAndHearsThePostmortems) {
    // Logged before the run, since its rule must already be on record to be matched.
    log_incident("Coffee shop payments broke",
                 {.description = "online orders with a menu failed", .prevention_rule = "Test payments before launch"});
    auto runner = make_runner("", true, toolkit_runner_hooks());
    const Json result = runner->run(SHOP_BRIEF);
    ASSERT_EQ(result["status"], "completed");
    // A matched rule lands in the errors list, yet the run still ends as completed.
    EXPECT_EQ(result["pipeline_state"]["errors"], Json::array({"L7 postmortem: 1 prevention rules matched"}));
    const auto decisions = decision_log::query_decisions("Pipeline completed");
    ASSERT_EQ(decisions.size(), 1u);
    EXPECT_EQ(decisions[0].summary, "Pipeline completed: Coffee Shop");
    EXPECT_EQ(decisions[0].context, SHOP_BRIEF);
    EXPECT_EQ(decisions[0].tags, (std::vector<std::string>{"pipeline", "completed"}));
    const auto entries = knowledge_capture::search_knowledge("Pipeline: Coffee Shop");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].category, "solution");
    // A backward search from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(entries[0].content.rfind(std::string("Brief: ") + SHOP_BRIEF, 0), 0u);
}

TEST_F(ToolkitRunnerHooksTest, ARejectedRunIsRecordedAsAnIncident) {
    auto runner = make_runner("n\n", false, toolkit_runner_hooks());
    ASSERT_EQ(runner->run(SHOP_BRIEF)["status"], "failed");
    const auto incidents = load_incidents();
    ASSERT_EQ(incidents.size(), 1u);
    EXPECT_EQ(incidents[0]["title"], "Pipeline failed: unnamed");
    EXPECT_EQ(incidents[0]["severity"], "medium");
    EXPECT_EQ(incidents[0]["tags"], Json::array({"pipeline", "failure"}));
}

TEST_F(ToolkitRunnerHooksTest, ImpactOfABriefIsAReportMap) {
    const Json report = toolkit_runner_hooks().analyze_impact("velk/api.py", "rework the API");
    EXPECT_EQ(report["risk_level"], "critical");
    EXPECT_EQ(report["target"], "velk/api.py");
}

}  // namespace
}  // namespace pipeline::orchestrator
