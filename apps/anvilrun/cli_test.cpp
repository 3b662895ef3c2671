// Runs the real `anvilrun` program with the fake coding assistant, memory tool and chat program first on
// PATH, and checks what it leaves in the project folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "common/json.h"
#include "common/process.h"
#include "common/test_support.h"
#include "common/launch_test_support.h"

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
        return common::testing::run_own_from_test(args, options);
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

// Runs git in `dir`; its standard output, trimmed.
std::string cli_git(const fs::path& dir, std::vector<std::string> args) {
    args.insert(args.begin(), {"git", "-c", "user.name=Test", "-c", "user.email=test@example.com"});
    common::ProcessOptions options;
    options.cwd = dir;
    options.timeout_s = 60;
    const auto r = common::testing::run_from_test(args, options);
    EXPECT_TRUE(r.ok()) << args[5] << ": " << r.err;
    std::string out = r.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// The machine has no deploy target (no service unit, Netlify site or compose file; the stand-in docker on
// PATH does not make one) and the linters on PATH are the stand-ins, which pass: the run completes and says
// which stages it skipped and why.
TEST_F(AnvilrunCliTest, AutoApprovedBriefWithoutADeployTargetCompletesAndSaysWhatItSkipped) {
    cli_write_rules(root_.path() / "rules");
    root_.set("FAKE_CLAUDE_RULES", (root_.path() / "rules").string());
    const auto r = run({"--auto-approve", "--project-dir", projects().string(),
                        "Build an online coffee shop with a menu"});
    ASSERT_EQ(r.exit_code, 0) << r.err.substr(r.err.size() > 3000 ? r.err.size() - 3000 : 0);
    const Json result = Json::parse(r.out);
    EXPECT_EQ(result["status"], "completed");
    EXPECT_EQ(result["message"], "Pipeline completed successfully");
    EXPECT_FALSE(result.contains("failed_stages"));
    const std::string reason = result["skipped_stages"]["deploy"];
    EXPECT_EQ(reason.rfind("no deploy target is configured on this machine", 0), 0u) << reason;
    // The verdict is the last line: the skipped stages, then the checks that measured nothing, with reasons. The
    // pytest on PATH here is a stand-in that reports no test at all, so no generated test ran: the test stage
    // is skipped, not passed.
    const std::string verdict = r.err.substr(r.err.rfind("Verdict: "));
    EXPECT_TRUE(verdict.starts_with("Verdict: completed: Pipeline completed successfully (skipped: test: no generated "
                                    "test ran, deploy: " + reason + ", browser_test: no_deploy_url)"))
        << verdict;
    EXPECT_TRUE(verdict.ends_with(result.contains("not_measured") ? ")\n" : "no_deploy_url)\n")) << verdict;
    if (result.contains("not_measured")) {
        EXPECT_NE(verdict.find(" (not measured: test: "), std::string::npos) << verdict;
        EXPECT_NE(verdict.find("no test of backend/tests/unit/test_feature.py ran"), std::string::npos) << verdict;
        EXPECT_NE(verdict.find("; quality: "), std::string::npos) << verdict;
    }
    const Json& run_state = result["pipeline_state"];
    EXPECT_EQ(run_state["errors"], Json::array());
    EXPECT_EQ(run_state["deploy_result"]["skipped"], reason);
    ASSERT_FALSE(run_state["build_results"].empty());
    for (const auto& t : run_state["build_results"]) EXPECT_EQ(t["status"], "pass") << t.dump();

    const fs::path project = projects() / "coffee-shop";
    EXPECT_TRUE(fs::exists(project / "backend/app/feature.py"));
    // The runner recorded its --project-dir in the node's data: to this process too, each of its folders is
    // a project, which no own-form command runs over.
    EXPECT_EQ(common::project_folder_of(project / "backend"), project);
    EXPECT_FALSE(fs::exists(project / "docker-compose.yml"));
    const Json state = Json::parse(cli_slurp(project / ".pipeline_state.json"));
    EXPECT_EQ(state["stages"]["build"]["status"], "completed");
    EXPECT_EQ(state["stages"]["docs"]["status"], "completed");
    EXPECT_EQ(state["stages"]["deploy"]["status"], "skipped");
    EXPECT_EQ(state["stages"]["browser_test"]["status"], "skipped");
    for (const auto& [id, checkpoint] : state["task_checkpoints"].items()) EXPECT_EQ(checkpoint["status"], "completed") << id;
    // Records are keyed by the project's folder, not its display name.
    const std::string revisions = cli_slurp(root_.path() / "yarlo/projects/.revisions/coffee-shop_revisions.json");
    EXPECT_NE(revisions.find("\"1.0.0\""), std::string::npos) << revisions;
    EXPECT_NE(cli_slurp(root_.path() / "zumo.log").find("addsrc\npipeline\nPipeline completed for Coffee Shop"),
              std::string::npos);
    EXPECT_NE(cli_slurp(project / "CLAUDE.md").find("## Stack\n```json\n"), std::string::npos);

    // The user commits the project and edits its README without committing. The same project runs again
    // from its slug: nothing is checked out, committed or overwritten.
    cli_git(project, {"add", "-A"});
    cli_git(project, {"commit", "-q", "-m", "first version"});
    std::ofstream(project / "NOTES.md") << "the newest commit's line\n";
    cli_git(project, {"add", "NOTES.md"});
    cli_git(project, {"commit", "-q", "-m", "notes"});
    const std::string head = cli_git(project, {"rev-parse", "HEAD"});
    const std::string edited = cli_slurp(project / "README.md") + "\nMy own line.\n";
    std::ofstream(project / "README.md") << edited;
    const auto again = run({"--auto-approve", "--project-dir", projects().string(), "--resume", "coffee-shop"});
    EXPECT_EQ(again.exit_code, 0) << again.err.substr(again.err.size() > 3000 ? again.err.size() - 3000 : 0);
    EXPECT_NE(again.err.find("## Pipeline Resume: Coffee Shop"), std::string::npos);
    const Json resumed = Json::parse(again.out);
    for (const auto& t : resumed["pipeline_state"]["build_results"]) EXPECT_EQ(t["resumed"], true);
    EXPECT_EQ(cli_git(project, {"rev-parse", "HEAD"}), head);
    // Still on its branch: a detached HEAD would fail here.
    EXPECT_FALSE(cli_git(project, {"symbolic-ref", "--short", "HEAD"}).empty());
    EXPECT_EQ(cli_slurp(project / "NOTES.md"), "the newest commit's line\n");
    EXPECT_EQ(cli_slurp(project / "README.md"), edited);
    EXPECT_TRUE(fs::exists(project / "README.generated.md"));
    const Json& warnings = resumed["pipeline_state"]["warnings"];
    EXPECT_NE(warnings.dump().find("README.generated.md"), std::string::npos) << warnings.dump();
}

// Two briefs whose specifications both name "Coffee Shop", started at the same moment: each run takes its
// own folder, and its records are its folder's.
TEST_F(AnvilrunCliTest, TwoRunsStartedTogetherNeverShareAFolder) {
    cli_write_rules(root_.path() / "rules");
    root_.set("FAKE_CLAUDE_RULES", (root_.path() / "rules").string());
    common::ProcessResult results[2];
    {
        std::vector<std::jthread> runs;
        const char* briefs[2] = {"Build an online coffee shop with a menu", "A coffee shop site listing the menu"};
        for (int i = 0; i < 2; ++i) {
            runs.emplace_back([&, i] {
                results[i] = run({"--auto-approve", "--project-dir", projects().string(), briefs[i]});
            });
        }
    }
    std::set<std::string> slugs;
    for (const auto& r : results) {
        ASSERT_EQ(r.exit_code, 0) << r.err.substr(r.err.size() > 2000 ? r.err.size() - 2000 : 0);
        slugs.insert(Json::parse(r.out)["pipeline_state"]["spec"]["project_slug"].get<std::string>());
    }
    EXPECT_EQ(slugs, (std::set<std::string>{"coffee-shop", "coffee-shop-2"}));
    for (const auto& slug : slugs) {
        const Json state = Json::parse(cli_slurp(projects() / slug / ".pipeline_state.json"));
        EXPECT_EQ(state["project_slug"], slug);
        EXPECT_TRUE(fs::exists(root_.path() / "yarlo/projects/.revisions" / (slug + "_revisions.json"))) << slug;
        EXPECT_TRUE(fs::exists(projects() / ".pipeline" / (slug + "_progress.json"))) << slug;
    }
    const Json registry = Json::parse(cli_slurp(root_.path() / "yarlo/projects/.registry.json"));
    const std::string text = registry.dump();
    EXPECT_NE(text.find((projects() / "coffee-shop").string() + "\""), std::string::npos) << text;
    EXPECT_NE(text.find((projects() / "coffee-shop-2").string() + "\""), std::string::npos) << text;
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


// Whether a process whose command line is exactly `argv` is running (a zombie is not).
bool cli_running(const std::vector<std::string>& argv) {
    std::string want;
    for (const auto& a : argv) want += a + '\0';
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (cli_slurp(entry.path() / "cmdline") != want) continue;
        const std::string stat = cli_slurp(entry.path() / "stat");
        const auto close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z') return true;
    }
    return false;
}

// A stop signal in the middle of a run (the coding assistant is still answering the intake) ends it with its
// result written, what it started ended, and the signal's exit status.
TEST_F(AnvilrunCliTest, ASignalMidRunWritesTheResultAndEndsWhatTheRunStarted) {
    // A length no other process on the machine sleeps for, so the stand-in's sleep is known by its command.
    const std::string nap = "297.0" + std::to_string(::getpid());
    const fs::path log = root_.path() / "claude-log";
    root_.set("FAKE_CLAUDE_SLEEP", nap);
    root_.set("FAKE_CLAUDE_LOG", log.string());
    // The signal goes once the stand-in is asleep, however long the run took to get there.
    const std::string script =
        "\"$1\" --auto-approve --project-dir \"$2\" 'Build an online coffee shop with a menu' & pid=$!\n"
        "i=0; until ls \"$3\"/*/sleeper >/dev/null 2>&1 || [ $i -ge 3000 ]; do i=$((i+1)); sleep 0.1; done\n"
        "kill -TERM $pid; wait $pid; echo \"exit=$?\" >&2\n";
    common::ProcessOptions options;
    options.timeout_s = 600;
    const auto r = common::testing::run_own_from_test(
        {"sh", "-c", script, "sh", ANVILRUN_BINARY, projects().string(), log.string()}, options);
    ASSERT_NE(r.err.find("exit=143"), std::string::npos) << r.err.substr(r.err.size() > 3000 ? r.err.size() - 3000 : 0);
    const Json result = Json::parse(r.out);
    EXPECT_EQ(result["status"], "error");
    EXPECT_EQ(result["message"], "The run was ended by SIGTERM before it finished");
    const Json& errors = result["pipeline_state"]["errors"];
    EXPECT_NE(std::find(errors.begin(), errors.end(), Json("The run was ended by SIGTERM before it finished")),
              errors.end())
        << errors.dump();
    EXPECT_EQ(result["pipeline_state"]["brief"], "Build an online coffee shop with a menu");
    EXPECT_NE(r.err.find("Verdict: error: The run was ended by SIGTERM"), std::string::npos);
    // The stand-in's sleep was ended with the run (its end may take a moment to show: it is waited for).
    bool gone = false;
    for (int i = 0; i < 300 && !(gone = !cli_running({"sleep", nap})); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(gone) << "the coding assistant's sleep outlived the run";
}

}  // namespace
