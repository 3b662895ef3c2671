/*
 * Runs the multi-agent cycle of plan, start, status, merge, resume and clean against a real git
 * repository in a temporary directory. The fixture builds a one-commit "main" and points VELK_ROOT
 * at it, so run records land under its data/ and state/ directories and agent worktrees appear
 * beside it. A test plans a run, starts it, makes or awaits commits on the agent branches, then
 * checks the returned JSON together with the git state and files on disk. The calls depend on that
 * order, because each step reads what the earlier ones stored.
 */
#include "pipeline/orchestrator/multi_agent.h"

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "common/fs.h"
#include "common/process.h"
#include "common/process_record.h"
#include "common/test_support.h"
#include "common/text.h"
#include "pipeline/orchestrator/knowledge_capture.h"
#include "pipeline/orchestrator/toolkit_files.h"
#include "common/launch_test_support.h"

namespace pipeline::orchestrator {
namespace {

namespace fs = std::filesystem;

// A git repository on "main" as the installation root, inside a private temporary parent where the
// agents' worktrees are made.
class MultiAgentRepo : public ::testing::Test {
  protected:
    common::testing::TempRoot tmp;
    fs::path repo;

    // The environment comes first because the git commands below depend on it: the base commit
    // takes its author and committer from these variables, and the null global config keeps the
    // user's own git settings out of the results.
    void SetUp() override {
        repo = tmp.path() / "repo";
        fs::create_directories(repo);
        tmp.set("VELK_ROOT", repo.string());
        // The fakes directory goes in front so its programs win the name lookup, while the old
        // PATH stays behind it so that git is still found.
        tmp.set("PATH", std::string(FAKES_BIN_DIR) + ":" + std::getenv("PATH"));
        for (const char* k : {"GIT_AUTHOR_NAME", "GIT_COMMITTER_NAME"}) tmp.set(k, "Test");
        for (const char* k : {"GIT_AUTHOR_EMAIL", "GIT_COMMITTER_EMAIL"}) tmp.set(k, "test@example.invalid");
        tmp.set("GIT_CONFIG_GLOBAL", "/dev/null");
        in_repo({"git", "init", "-q", "-b", "main"});
        common::write_atomic(repo / "shared.txt", "base\n");
        // Run records and logs are written inside the repository. Ignoring both directories keeps
        // them out of git status, which the conflict test expects to be empty after an aborted
        // merge.
        common::write_atomic(repo / ".gitignore", "data/\nstate/\n");
        in_repo({"git", "add", "."});
        in_repo({"git", "commit", "-q", "-m", "base"});
    }

    // A failing command is reported with EXPECT, so the test goes on and the caller still gets the
    // result. argv must hold at least the program name, since the message reads argv[0].
    common::ProcessResult in_dir(const fs::path& dir, const std::vector<std::string>& argv) {
        common::ProcessOptions o;
        o.cwd = dir;
        auto r = common::testing::run_from_test(argv, o);
        EXPECT_TRUE(r.ok()) << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << ": " << r.err;
        return r;
    }
    common::ProcessResult in_repo(const std::vector<std::string>& argv) { return in_dir(repo, argv); }

    // Commits one file on whatever branch is checked out in dir; given an agent's worktree, it
    // advances that agent's branch and leaves main alone. The text must differ from the committed
    // one, or git has nothing to commit and the step fails.
    void commit_in(const fs::path& dir, const std::string& file, const std::string& text) {
        common::write_atomic(dir / file, text);
        in_dir(dir, {"git", "add", file});
        in_dir(dir, {"git", "commit", "-q", "-m", "change " + file});
    }
};

TEST_F(MultiAgentRepo, DefaultPlanStartAndMergeWithoutChanges) {
    // With no agent list, plan falls back to three default agents, whose order the index checks
    // below rely on.
    const auto p = plan("สร้างหน้า login");
    ASSERT_FALSE(p.contains("error")) << p.dump();
    const std::string id = p["run_id"];
    ASSERT_EQ(p["agents"].size(), 3u);
    const char* names[] = {"frontend", "backend", "tests"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(p["agents"][i]["branch"], std::string("agent/") + names[i]);
        EXPECT_EQ(fs::path(p["agents"][i]["worktree"].get<std::string>()), tmp.path() / ("agent-" + std::string(names[i])));
    }
    const auto contract = common::parse_json(*common::read_text(p["contracts"].get<std::string>()));
    EXPECT_EQ(contract["rules"][2], "อัพเดต task_tracker ทุกครั้ง: start → done");
    EXPECT_EQ(contract["agents"][0]["reads"][1], "velk/api/*.h");

    // Passing true makes start prepare the branches and worktrees and leave the agents "ready";
    // the plain start in the next test reports "running". The contracts file must also be present
    // in each worktree's state directory under its own file name.
    const auto s = start(id, true);
    ASSERT_EQ(s["agents"].size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(s["agents"][i]["status"], "ready") << s.dump();
        EXPECT_TRUE(fs::exists(tmp.path() / ("agent-" + std::string(names[i])) / "state" / fs::path(p["contracts"].get<std::string>()).filename()));
    }
    // The first start moved the run out of "ready", so a second one is refused.
    EXPECT_EQ(start(id, true)["error"], "Run status is running, expected 'ready'");

    // The run file is compared as whole text, so a refused merge that rewrote or appended even one
    // record would show up here.
    const auto before = *common::read_text(repo / "data" / "multi_agent.jsonl");
    EXPECT_EQ(merge(id)["error"], "Agents still running: ['frontend', 'backend', 'tests']. Use --force to merge anyway.");
    EXPECT_EQ(*common::read_text(repo / "data" / "multi_agent.jsonl"), before);

    // The second argument forces the merge past agents that are not done. Their branches hold no
    // commits of their own, so each gives "no changes" and the run still ends clean.
    const auto m = merge(id, true);
    EXPECT_EQ(m["merge_result"], "clean");
    for (const auto& r : m["results"]) EXPECT_EQ(r["result"], "no changes");
    EXPECT_EQ(common::strip(in_repo({"git", "rev-list", "--count", "HEAD"}).out), "1");  // no merge commit
    EXPECT_EQ(status(id)["run_status"], "done");
    EXPECT_NE(resume(id).find("✅ All agents done — ready to merge: multi_agent merge " + id), std::string::npos);
    clean(id);
}

TEST_F(MultiAgentRepo, LaunchedAgentCommitsPrintsMuchAndIsMerged) {
    // Both variables steer the fake agent program and must be set before start launches it.
    tmp.set("FAKE_CLAUDE_COMMIT", "agent_file.txt");
    tmp.set("FAKE_CLAUDE_BIG", "1");
    const auto p = plan("one agent", {{"coder", {"src/*"}, {}, {}}});
    const std::string id = p["run_id"];
    const auto s = start(id);
    ASSERT_EQ(s["agents"][0]["status"], "running") << s.dump();
    // Declared outside the loop so that the assertion after it can judge and print the last status
    // seen.
    common::Json st;
    // Polls for at most 200 rounds of 50 ms, about 10 seconds plus the time of the status calls.
    // Running out of rounds is no failure here; the assertion below catches it.
    for (int i = 0; i < 200; ++i) {
        st = status(id);
        if (st["agents"][0]["status"] == "done") break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(st["agents"][0]["status"], "done") << st.dump();
    EXPECT_EQ(st["agents"][0]["commits"], 1);
    EXPECT_TRUE(st["summary"]["ready_to_merge"].get<bool>());
    // 204800 bytes is 200 KiB, more than the 64 KiB a Linux pipe holds by default. An agent
    // writing that much into a pipe nobody reads would stall before reaching "done".
    EXPECT_GE(fs::file_size(repo / "state" / "logs" / "coder.log"), 204800u);
    const auto m = merge(id);
    EXPECT_EQ(m["results"][0]["result"], "merged") << m.dump();
    EXPECT_TRUE(fs::exists(repo / "agent_file.txt"));
    clean(id);
}

TEST_F(MultiAgentRepo, ConflictIsAbortedAndTheRunFails) {
    // Both agents branch from the same base commit and replace the only line of shared.txt.
    // Merging alpha turns "base" into "alpha" on main, so beta's change from "base" to "beta" can
    // no longer apply.
    const auto p = plan("two agents", {{"alpha", {"a/*"}, {}, {}}, {"beta", {"b/*"}, {}, {}}});
    const std::string id = p["run_id"];
    start(id, true);
    commit_in(tmp.path() / "agent-alpha", "shared.txt", "alpha\n");
    commit_in(tmp.path() / "agent-beta", "shared.txt", "beta\n");
    const auto m = merge(id, true);
    EXPECT_EQ(m["merge_result"], "conflicts");
    EXPECT_EQ(m["results"][0]["result"], "merged");
    EXPECT_EQ(m["results"][1]["result"], "conflict");
    ASSERT_EQ(m["conflicts"].size(), 1u);
    EXPECT_EQ(common::strip(in_repo({"git", "status", "--porcelain"}).out), "");  // the merge was aborted
    EXPECT_EQ(status(id)["run_status"], "failed");
    // A failed run is captured as knowledge too, and is found here by a title built from the
    // plan's description.
    const auto entries = knowledge_capture::search_knowledge("Multi-agent run: two agents");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].quality_score, 5);
    clean(id);
}

TEST_F(MultiAgentRepo, LeftoversBadNamesStrangersAndEmptyRuns) {
    // A branch left by an earlier run with work not on main is refused and kept.
    in_repo({"git", "branch", "agent/keeper"});
    // A temporary worktree lets the commit go onto agent/keeper without switching the main
    // checkout. Removing the worktree later leaves the branch in place, so start meets a branch
    // with one commit that main lacks.
    in_repo({"git", "worktree", "add", (tmp.path() / "old").string(), "agent/keeper"});
    commit_in(tmp.path() / "old", "kept.txt", "unmerged\n");
    in_repo({"git", "worktree", "remove", "--force", (tmp.path() / "old").string()});
    const std::string id = plan("leftover", {{"keeper", {}, {}, {}}})["run_id"];
    const auto s = start(id, true);
    EXPECT_EQ(s["agents"][0]["status"], "failed");
    EXPECT_EQ(s["agents"][0]["error"], "Leftover agent/keeper holds unmerged work; merge or clean its run first");
    EXPECT_EQ(common::strip(in_repo({"git", "rev-list", "--count", "main..agent/keeper"}).out), "1");

    // Names that could turn into options or paths are refused before anything is written.
    const auto runs_before = read_jsonl(repo / "data" / "multi_agent.jsonl").size();
    for (const char* bad : {"-rf", "a/b", "x y", ""})
        EXPECT_TRUE(plan("bad", {{bad, {}, {}, {}}}).contains("error")) << bad;
    EXPECT_EQ(read_jsonl(repo / "data" / "multi_agent.jsonl").size(), runs_before);

    // A stored pid now used by another program is left alone by clean, even one working in the agent's
    // worktree: its start time is not the agent's.
    const std::string id2 = plan("stranger", {{"loner", {}, {}, {}}})["run_id"];
    start(id2, true);
    // The session records are edited directly on disk, which works because status and clean read
    // this file again on each call.
    const fs::path sessions_file = repo / "data" / ("multi_agent_sessions_" + id2 + ".jsonl");
    auto sessions = read_jsonl(sessions_file);
    common::DetachOptions in_worktree;
    in_worktree.cwd = sessions[0]["worktree"].get<std::string>();
    // Sleeps for 30 seconds, long enough to still be there during the checks, with the agent's
    // worktree as its working directory.
    const auto stranger =
        common::start_detached(common::Sandbox::deploy, {"sleep", "30"}, nullptr, in_worktree);
    ASSERT_TRUE(stranger.has_value());
    const auto seen = common::read_started_process(*stranger);
    ASSERT_TRUE(seen.has_value());
    sessions[0]["pid"] = *stranger;
    sessions[0]["pid_start_time"] = seen->start_time;  // as if it were the agent: it counts as alive
    rewrite_jsonl(sessions_file, sessions);
    // The pid is the same in both status checks and only the start time changes, so the pair of
    // values decides whether an agent counts as alive.
    EXPECT_TRUE(status(id2)["agents"][0]["alive"].get<bool>());
    sessions[0]["pid_start_time"] = seen->start_time - 1;  // the agent's id, since reused
    rewrite_jsonl(sessions_file, sessions);
    EXPECT_FALSE(status(id2)["agents"][0]["alive"].get<bool>());
    const auto c = clean(id2);
    EXPECT_TRUE(c["cleaned"][0]["worktree_removed"].get<bool>());
    EXPECT_EQ(0, ::kill(*stranger, 0));
    ::kill(*stranger, SIGKILL);
    ::waitpid(*stranger, nullptr, 0);

    // A run without sessions is ready to merge at once.
    MultiAgentRun empty;
    // Written straight to the run file, without plan or start, so no session record exists for
    // this id.
    empty.id = "run_empty0";
    empty.description = "empty";
    empty.status = "ready";
    append_jsonl(repo / "data" / "multi_agent.jsonl", empty.to_json());
    EXPECT_NE(resume("run_empty0").find("✅ All agents done — ready to merge: multi_agent merge run_empty0"),
              std::string::npos);
    EXPECT_EQ(resume("run_nothere"), "Run run_nothere not found.");
    EXPECT_EQ(start("run_nothere")["error"], "Run run_nothere not found");
}

TEST_F(MultiAgentRepo, CommandLineWords) {
    // The rows run in order against one repository: "list" finds nothing until the "plan" row has
    // added a run. rc is the expected return code and text must occur somewhere in the standard
    // output; err is printed only to explain a failure.
    struct Case {
        std::vector<const char*> args;
        int rc;
        const char* text;
    } cases[] = {
        {{"multi_agent"}, 0, "Multi-Agent Orchestrator — Claude หลาย instance ทำงานพร้อมกัน\n\nCommands:\n"},
        {{"multi_agent", "--help"}, 0, "Multi-Agent Orchestrator — Claude หลาย instance ทำงานพร้อมกัน\n\nCommands:\n"},
        {{"multi_agent", "-h"}, 0, "  plan <description>              วางแผนแบ่งงาน สร้าง contracts\n"},
        {{"multi_agent", "start"}, 1, "Usage: start <run_id> [--interactive]\n"},
        {{"multi_agent", "merge"}, 1, "Usage: merge <run_id> [--force]\n"},
        {{"multi_agent", "clean"}, 1, "Usage: clean <run_id>\n"},
        {{"multi_agent", "list"}, 0, "No runs found.\n"},
        {{"multi_agent", "fly"}, 2, "Unknown command: fly\nUse: plan, start, status, merge, resume, clean, run, list\n"},
        {{"multi_agent", "plan", "เพิ่ม", "หน้า"}, 0, "\"status\": \"ready — use 'start' to spawn agents\""},
        {{"multi_agent", "list"}, 0, "  [ready] run_"},
        {{"multi_agent", "status", "run_none"}, 1, "\"error\": \"Run run_none not found\""},
        {{"multi_agent", "start", "run_none"}, 1, "\"error\": \"Run run_none not found\""},
    };
    for (const auto& c : cases) {
        std::ostringstream out, err;
        EXPECT_EQ(c.rc, multi_agent_main(static_cast<int>(c.args.size()), c.args.data(), out, err));
        EXPECT_NE(out.str().find(c.text), std::string::npos) << out.str() << err.str();
    }
    // Only one row plans successfully, so exactly one run exists, and its description is the
    // remaining words joined by a space.
    const auto runs = list_runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0]["description"], "เพิ่ม หน้า");
    EXPECT_EQ(runs[0]["agents"], 3);
}

}  // namespace
}  // namespace pipeline::orchestrator
