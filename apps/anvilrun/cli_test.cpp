// Runs the real `anvilrun` program with the fake coding assistant, memory tool and chat program first on
// PATH, and checks what it leaves in the project folder.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/json.h"
#include "common/process.h"
#include "common/test_support.h"

namespace {

namespace fs = std::filesystem;
using common::Json;

std::string cli_slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class AnvilrunCliTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* path = std::getenv("PATH");
        root_.set("PATH", std::string(VELK_TEST_SOURCE_DIR) + "/tests/fakes/bin:" + (path ? path : "/usr/bin:/bin"));
        root_.set("YARLO_DATA_HOME", (root_.path() / "yarlo").string());
        root_.set("CHROMADB_URL", "http://127.0.0.1:9");
        root_.set("VELK_CHAT_SERVICE_URL", "http://127.0.0.1:9");
        root_.set("FAKE_ZUMO_LOG", (root_.path() / "zumo.log").string());
        root_.set("FAKE_CLAUDE_ANSWER",
                  R"({"project_name": "Coffee Shop", "project_slug": "coffee-shop", "project_type": "web_app",
                      "core_features": ["menu", "orders"], "confidence_score": 0.9})");
        for (const char* v : {"FAKE_CLAUDE_LOG", "FAKE_CLAUDE_EXIT", "FAKE_CLAUDE_SLEEP", "FAKE_ZUMO_HANG"}) root_.unset(v);
    }
    common::ProcessResult run(std::vector<std::string> args, const std::string& input = "") const {
        args.insert(args.begin(), ANVILRUN_BINARY);
        common::ProcessOptions options;
        options.timeout_s = 120;
        options.stdin_data = input;
        return common::run(args, options);
    }
    fs::path projects() const { return root_.path() / "projects"; }

    common::testing::TempRoot root_;
};

TEST_F(AnvilrunCliTest, AutoApprovedBriefRunsThroughPlanningAndLeavesTheProjectFiles) {
    const auto r = run({"--auto-approve", "--project-dir", projects().string(),
                        "Build an online coffee shop with a menu and orders"});
    // No build stage is plugged into this program yet, so the run stops there.
    EXPECT_EQ(r.exit_code, 1) << r.err;
    const Json result = Json::parse(r.out);
    EXPECT_EQ(result["status"], "failed");
    EXPECT_EQ(result["message"], "Build stage failed");
    EXPECT_EQ(result["gate_summary"]["stage_index"], 3);

    const Json state = Json::parse(cli_slurp(projects() / "coffee-shop" / ".pipeline_state.json"));
    EXPECT_EQ(state["current_stage"], "failed");
    EXPECT_EQ(state["stages"]["planning"]["status"], "completed");
    EXPECT_GT(state["tasks_total"].get<int>(), 0);
    const Json progress = Json::parse(cli_slurp(projects() / ".pipeline" / "Coffee_Shop_progress.json"));
    EXPECT_EQ(progress, result["pipeline_state"]);

    // The same project runs again from its slug.
    const auto again = run({"--auto-approve", "--project-dir", projects().string(), "--resume", "coffee-shop"});
    EXPECT_EQ(again.exit_code, 1) << again.err;
    EXPECT_NE(again.err.find("## Pipeline Resume: Coffee Shop"), std::string::npos);
    const Json reused = Json::parse(cli_slurp(projects() / "coffee-shop" / ".pipeline_state.json"));
    EXPECT_EQ(reused["notes"].size(), 2u);
}

TEST_F(AnvilrunCliTest, RejectionAtTheGateEndsWithStatusOne) {
    const fs::path brief = root_.path() / "brief.txt";
    std::ofstream(brief) << "ระบบจองคิวร้านตัดผม";
    const auto r = run({"--brief-file", brief.string(), "--project-dir", projects().string()}, "n\n");
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(Json::parse(r.out)["message"], "Intake stage rejected");
    EXPECT_NE(r.err.find("Approve? (y/n/select option number): "), std::string::npos);
    EXPECT_NE(r.err.find("  GATE: INTAKE — Human Approval Required"), std::string::npos);
    EXPECT_EQ(Json::parse(r.out)["pipeline_state"]["brief"], "ระบบจองคิวร้านตัดผม");
}

TEST_F(AnvilrunCliTest, BadArgumentsExitWithTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"a brief", "--brief-file", "x.txt"},
        {"--no-such-option", "a brief"},
        {"--brief-file", (root_.path() / "missing.txt").string()},
        {"--resume", "ghost", "--project-dir", projects().string()},
        {"   "},
    };
    for (const auto& args : cases) {
        const auto r = run(args);
        EXPECT_EQ(r.exit_code, 2) << (args.empty() ? "(none)" : args[0]) << "\n" << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

}  // namespace
