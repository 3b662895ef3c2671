#include <gtest/gtest.h>

#include "pipeline/ai_client/claude_cli.h"
#include "pipeline/runner/anvilrun.h"
#include "pipeline/runner/anvilrun_test_support.h"

namespace pipeline::runner {
namespace {

using common::Json;
using testing::RunnerFixture;

class AnvilrunModelTest : public RunnerFixture {};

TEST_F(AnvilrunModelTest, ARunWithoutAReachableModelStopsBeforeScaffolding) {
    const struct {
        const char* name;
        bool tool_on_path;
        const char* message;
        bool built;
    } rows[] = {
        {"no tool, chat port closed", false, "No language model was reachable: the run stopped before scaffolding",
         false},
        {"the tool answers", true, "Build stage failed", true},
    };
    const std::string with_tool = std::getenv("PATH");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        root_.set("PATH", row.tool_on_path ? with_tool : "/usr/bin:/bin");
        ai_client::llm_api_breaker().reset();
        // The build asks the model for its code, as the real build does, and fails.
        bool built = false;
        stages_->on_build = [&built](Anvilrun&, const Json&) -> std::optional<Json> {
            built = true;
            ai_client::ClaudeCLI("", 5).generate("Write the code");
            return std::nullopt;
        };
        const Json result = make_runner("", true)->run("Build a todo list web app with lists and due dates");
        EXPECT_EQ(result["status"], "failed");
        EXPECT_EQ(result["message"], row.message);
        EXPECT_EQ(built, row.built);
        if (row.built) {
            EXPECT_EQ(result["failed_stages"], Json::array({"build"}));
        }
    }
}

}  // namespace
}  // namespace pipeline::runner
