/*
 * Runs the same brief under two PATH settings and compares how far each run gets. The build hook
 * notes that it was reached, asks the model for code and returns nothing, so the row with the tool
 * must end in a failed build, while the row without it must end before the hook is called. Both
 * rows use one fixture and one process, so PATH and the breaker are set again for each row and
 * model calls are compared with a count taken just before the run.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "pipeline/ai_client/chat_fallback.h"
#include "pipeline/ai_client/claude_cli.h"
#include "pipeline/runner/anvilrun.h"
#include "pipeline/runner/anvilrun_test_support.h"

namespace pipeline::runner {
namespace {

using common::Json;
using testing::RunnerFixture;

class AnvilrunModelTest : public RunnerFixture {};

// Without any model the run stops before its first stage: no project folder, no record, no model call.
TEST_F(AnvilrunModelTest, ARunWithoutAModelStopsBeforeAnyStageAndWritesNothing) {
    const struct {
        const char* name;
        bool tool_on_path;
        const char* message_start;
        bool built;
    } rows[] = {
        {"no tool, chat port closed", false,
         "No coding model: the runner needs the coding assistant's command-line tool `claude` on PATH, or a chat "
         "service at VELK_CHAT_SERVICE_URL (the chat service at http://127.0.0.1:9 does not answer",
         false},
        {"the tool answers", true, "Build stage failed", true},
    };
    // Copied before the loop, because the first row overwrites PATH and the second needs the old
    // value back.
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
        auto runner = make_runner("", true);
        const ai_client::ModelCalls before = ai_client::model_calls();
        const Json result = runner->run("Build a todo list web app with lists and due dates");
        const std::string message = result["message"];
        // `rfind(x, 0)` can match only at position 0, so this is a prefix test.
        EXPECT_EQ(message.rfind(row.message_start, 0), 0u) << message;
        EXPECT_EQ(built, row.built);
        if (row.built) {
            EXPECT_EQ(result["status"], "failed");
            EXPECT_EQ(result["failed_stages"], Json::array({"build"}));
            // A run that reached the build may leave files, so the checks below fit only the
            // stopped run.
            continue;
        }
        EXPECT_EQ(result["status"], "error");
        EXPECT_NE(message.find("the run stopped before its first stage and made no project"), std::string::npos);
        EXPECT_EQ(ai_client::model_calls().asked, before.asked) << "a model call was counted";
        std::error_code ec;
        EXPECT_TRUE(!std::filesystem::exists(base(), ec) || std::filesystem::is_empty(base(), ec))
            << "a project folder was written";
        // With `ec`, a failed step ends the walk instead of throwing.
        for (auto it = std::filesystem::recursive_directory_iterator(root_.path(), ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            EXPECT_EQ(it->path().filename().string().find("postmortem"), std::string::npos) << it->path();
        }
    }
}

}  // namespace
}  // namespace pipeline::runner
