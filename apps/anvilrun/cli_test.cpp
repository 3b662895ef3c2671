// Runs the real `anvilrun` program with the fake coding assistant, memory tool and chat program first on
// PATH, and checks what it leaves in the project folder.

#include <gtest/gtest.h>

#include <algorithm>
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
        const std::string fakes = std::string(VELK_TEST_SOURCE_DIR) + "/tests/fakes/bin";
        // The stage modules' own tools (pip, npm, docker, ...) are stand-ins too: nothing leaves the machine.
        root_.set("PATH", fakes + ":" + fakes + "/migrate:" + fakes + "/deploy:" + fakes + "/quality:" +
                              (path ? path : "/usr/bin:/bin"));
        root_.set("YARLO_DATA_HOME", (root_.path() / "yarlo").string());
        root_.set("CHROMADB_URL", "http://127.0.0.1:9");
        root_.set("VELK_CHAT_SERVICE_URL", "http://127.0.0.1:9");
        root_.set("FAKE_ZUMO_LOG", (root_.path() / "zumo.log").string());
        // The stand-in services never come up: waiting for them would only lengthen the run.
        root_.set("VELK_DEPLOY_PAUSE_SCALE", "0");
        // One feature: the plan still has every kind of task (setup, backend, feature, frontend, tests, deploy).
        root_.set("FAKE_CLAUDE_ANSWER",
                  R"({"project_name": "Coffee Shop", "project_slug": "coffee-shop", "project_type": "web_app",
                      "core_features": ["menu"], "confidence_score": 0.9})");
        for (const char* v : {"FAKE_CLAUDE_LOG", "FAKE_CLAUDE_EXIT", "FAKE_CLAUDE_SLEEP", "FAKE_ZUMO_HANG", "FAKE_CLAUDE_RULES"}) root_.unset(v);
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

// Scripted answers of the coding assistant: code for every task, an approving review, a small test.
void cli_write_rules(const fs::path& dir) {
    fs::create_directories(dir);
    const auto rule = [&](const std::string& name, const std::string& match, const std::string& answer) {
        std::ofstream(dir / (name + ".match")) << match;
        std::ofstream(dir / (name + ".answer")) << answer;
    };
    rule("1-code", "Write production-ready Python code for ONE module.",
         "### FILE: backend/app/feature.py\n```python\ndef feature(name: str) -> str:\n"
         "    \"\"\"Answers the feature's greeting.\"\"\"\n    return f\"Hello {name}\"\n```\n");
    rule("2-review", "Review this code for the task:",
         R"({"scores": {"correctness": 9, "security": 9, "error_handling": 9, "code_quality": 9, "performance": 9,)"
         R"( "compatibility": 9}, "issues": []})");
    rule("3-tests", "tests for this code.", "```python\ndef test_feature() -> None:\n    assert True\n```\n");
}

TEST_F(AnvilrunCliTest, AutoApprovedBriefRunsToTheEndAndRecordsTheFirstVersion) {
    cli_write_rules(root_.path() / "rules");
    root_.set("FAKE_CLAUDE_RULES", (root_.path() / "rules").string());
    const auto r = run({"--auto-approve", "--project-dir", projects().string(),
                        "Build an online coffee shop with a menu"});
    // The deployment runs under its stand-ins and fails: the run says so, in its status and exit code.
    ASSERT_EQ(r.exit_code, 1) << r.err;
    const Json result = Json::parse(r.out);
    EXPECT_EQ(result["status"], "failed");
    const std::string message = result["message"];
    EXPECT_EQ(message.rfind("Pipeline finished with failed stages: ", 0), 0u) << message;
    EXPECT_NE(std::find(result["failed_stages"].begin(), result["failed_stages"].end(), "deploy"),
              result["failed_stages"].end());
    EXPECT_TRUE(r.err.ends_with("Verdict: failed: " + message + "\n")) << r.err.substr(r.err.size() - 300);
    const Json& run_state = result["pipeline_state"];
    EXPECT_TRUE(run_state["deploy_result"].is_object());
    EXPECT_TRUE(run_state["browser_test_result"].is_object());
    ASSERT_FALSE(run_state["build_results"].empty());
    for (const auto& t : run_state["build_results"]) EXPECT_EQ(t["status"], "pass") << t.dump();

    const fs::path project = projects() / "coffee-shop";
    EXPECT_TRUE(fs::exists(project / "backend/app/feature.py"));
    const Json state = Json::parse(cli_slurp(project / ".pipeline_state.json"));
    EXPECT_EQ(state["stages"]["build"]["status"], "completed");
    EXPECT_EQ(state["stages"]["monitor"]["status"], "completed");
    for (const auto& [id, checkpoint] : state["task_checkpoints"].items()) EXPECT_EQ(checkpoint["status"], "completed") << id;
    const std::string revisions = cli_slurp(root_.path() / "yarlo/projects/.revisions/Coffee_Shop_revisions.json");
    EXPECT_NE(revisions.find("\"1.0.0\""), std::string::npos) << revisions;
    EXPECT_NE(cli_slurp(root_.path() / "zumo.log").find("addsrc\npipeline\nPipeline completed for Coffee Shop"),
              std::string::npos);

    // The same project runs again from its slug, every task already done.
    const auto again = run({"--auto-approve", "--project-dir", projects().string(), "--resume", "coffee-shop"});
    EXPECT_EQ(again.exit_code, 1) << again.err;
    EXPECT_NE(again.err.find("## Pipeline Resume: Coffee Shop"), std::string::npos);
    const Json resumed = Json::parse(again.out);
    for (const auto& t : resumed["pipeline_state"]["build_results"]) EXPECT_EQ(t["resumed"], true);
}

TEST_F(AnvilrunCliTest, RejectionAtTheGateEndsWithStatusOne) {
    const fs::path brief = root_.path() / "brief.txt";
    std::ofstream(brief) << "ระบบจองคิวร้านตัดผม";
    const auto r = run({"--brief-file", brief.string(), "--project-dir", projects().string()}, "n\n");
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(Json::parse(r.out)["message"], "Intake stage rejected");
    EXPECT_TRUE(r.err.ends_with("Verdict: failed: Intake stage rejected\n"));
    EXPECT_NE(r.err.find("Approve? (y/n/select option number): "), std::string::npos);
    EXPECT_NE(r.err.find("  GATE: INTAKE — Human Approval Required"), std::string::npos);
    EXPECT_EQ(Json::parse(r.out)["pipeline_state"]["brief"], "ระบบจองคิวร้านตัดผม");
    // The program runs with the operations toolkit's hooks: the failed run is in the postmortem log.
    EXPECT_NE(cli_slurp(root_.path() / "data" / "postmortems.jsonl").find("\"title\": \"Pipeline failed: unnamed\""),
              std::string::npos);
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
