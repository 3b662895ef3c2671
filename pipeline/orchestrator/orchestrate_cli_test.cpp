/*
 * Runs the orchestrate command line in-process and checks its exit codes, the text on both streams
 * and the files it leaves behind. Each test owns a temporary root, and the `orchestrate` helper
 * passes its words to `orchestrate_main` with a fixed, calm machine reading. The commands of one
 * test hand state to each other through files in the toolkit data directory, so their order
 * matters: a task has to be run before a bare complete or fail has something to act on. The rest
 * of the toolkit is real, which lets the tests look for true decision, knowledge and tracker
 * records.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "common/test_support.h"
#include "pipeline/orchestrator/cli_test_support.h"
#include "pipeline/orchestrator/orchestrate.h"
#include "pipeline/orchestrator/postmortem.h"
#include "pipeline/orchestrator/task_tracker.h"
#include "pipeline/orchestrator/toolkit_files.h"

namespace pipeline::orchestrator {
namespace {

using common::Json;

// The real toolkit but for the machine reading, which is made calm so the run never depends on this host.
ToolkitCalls calm_machine_calls() {
    // A default-constructed ToolkitCalls already holds the real functions, so replacing one member
    // leaves the others writing their normal files.
    ToolkitCalls c;
    c.resource_snapshot = [] {
        // 20 % memory and 30 % disk add neither a warning nor a block, so preflight cannot stop a
        // run here.
        return Json{{"resources", {{"ram_used_percent", 20.0}, {"disk_used_percent", 30.0}}}};
    };
    return c;
}

// Builds new calls for every command, so a later command learns about an earlier one from disk, as
// separate processes would.
testing::CliRun orchestrate(std::initializer_list<std::string> words) {
    return testing::run_toolkit_cli(
        [](int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
            return orchestrate_main(argc, argv, out, err, calm_machine_calls());
        },
        "orchestrate", words);
}

// gtest constructs a new fixture for each test, so each one starts in its own root.
class OrchestrateCliTest : public ::testing::Test {
  protected:
    common::testing::TempRoot root_;
};

TEST_F(OrchestrateCliTest, FreshStatusIsIdleWithNoTask) {
    const auto r = orchestrate({"status"});
    EXPECT_EQ(r.code, 0);
    // With no state file the loaded pipeline is null, and status prints that as "idle". The whole
    // text is compared, so spacing and blank lines count too.
    EXPECT_EQ(r.out,
              "\nOrchestrator State:\n  Pipeline: idle\n  Current task: none\n  Current step: none\n"
              "  Completed: 0\n\nNo active projects.\n");
}

TEST_F(OrchestrateCliTest, HelpUnknownCommandsAndUsageErrors) {
    // No words at all is a request for help with code 0, unlike an unknown word, which gives 2.
    const auto help = orchestrate({});
    EXPECT_EQ(help.code, 0);
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with this
    // text".
    EXPECT_EQ(help.out.rfind("Central Orchestrator — ตัวคุมงานหลักของ Plovex\n\nCommands:\n", 0), 0u);
    EXPECT_NE(help.out.find("  run <description>      รันงานผ่าน pipeline (preflight → execute → gate → log)\n"),
              std::string::npos);
    EXPECT_NE(help.out.find("  orchestrate run \"ทำ heartbeat loop\"\n"), std::string::npos);

    for (const char* flag : {"-h", "--help"}) {
        const auto asked = orchestrate({flag});
        EXPECT_EQ(asked.code, 0) << flag;
        EXPECT_EQ(asked.out, help.out) << flag;
    }

    // The unknown-command text goes to the output stream, while the bad count below is reported on
    // the error stream.
    const auto unknown = orchestrate({"launch"});
    EXPECT_EQ(unknown.code, 2);
    EXPECT_EQ(unknown.out,
              "Unknown command: launch\nUse: run, complete, fail, status, resume, dashboard, preflight, activity, "
              "next, multi\n");
    // The three forms cover text that is no number, a negative number, and digits with trailing
    // characters.
    for (const char* bad : {"ten", "-1", "3x"}) {
        const auto r = orchestrate({"activity", bad});
        EXPECT_EQ(r.code, 2) << bad;  // a usage error
        EXPECT_NE(r.err.find("activity takes a count"), std::string::npos) << bad;
    }
}

TEST_F(OrchestrateCliTest, RunCompleteAndActivityPrintTheirLines) {
    EXPECT_EQ(orchestrate({"activity"}).out, "  No activity log yet.\n");
    // The words are joined with single spaces into one description. No task id is given, so the
    // description itself becomes current_task.
    const auto run = orchestrate({"run", "ทำ", "heartbeat", "loop"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("  ORCHESTRATOR: ทำ heartbeat loop\n"), std::string::npos);
    EXPECT_NE(run.out.find("\"status\": \"executing\""), std::string::npos);
    EXPECT_EQ(load_state()["current_task"], "ทำ heartbeat loop");

    const auto done = orchestrate({"complete"});
    ASSERT_EQ(done.code, 0) << done.err;
    // A bare complete passes the gate, so the command must hand over a non-empty result; an empty
    // one would fail with "Empty result".
    EXPECT_NE(done.out.find("  Gate: PASS (2 checks)\n"), std::string::npos);
    EXPECT_NE(done.out.find("  COMPLETED: ทำ heartbeat loop\n"), std::string::npos);
    EXPECT_EQ(load_state()["pipeline"], "idle");
    // The postflight reached the real decision log and knowledge capture.
    EXPECT_EQ(read_jsonl(toolkit_data_dir() / "decisions.jsonl").size(), 1u);
    EXPECT_EQ(read_jsonl(toolkit_data_dir() / "knowledge.jsonl").size(), 1u);

    // Run and complete have logged five lines: preflight, task_start, gate_check, postflight and
    // task_done. A count of 2 keeps the newest two.
    const auto act = orchestrate({"activity", "2"});
    const auto nl = act.out.find('\n');
    ASSERT_NE(nl, std::string::npos);
    EXPECT_EQ(act.out.substr(0, 6), "  [OK]");
    EXPECT_NE(act.out.find(" postflight: ทำ heartbeat loop\n"), std::string::npos);
    EXPECT_NE(act.out.find(" task_done: ทำ heartbeat loop\n"), std::string::npos);
    EXPECT_EQ(std::count(act.out.begin(), act.out.end(), '\n'), 2);
}

TEST_F(OrchestrateCliTest, FailNextAndMultiHandOver) {
    const auto next = orchestrate({"next"});
    EXPECT_EQ(next.out, "\nNo pending tasks. All done!\n");
    // Failing a task nobody knows, or nothing at all, is a failed command that records nothing.
    const auto ghost = orchestrate({"fail", "task_7", "db", "locked"});
    EXPECT_EQ(ghost.code, 1);
    EXPECT_EQ(ghost.err, "Error: Unknown task: task_7\n");
    const auto nothing = orchestrate({"fail"});
    EXPECT_EQ(nothing.code, 1);
    EXPECT_EQ(nothing.err.rfind("Error: No current task to fail", 0), 0u) << nothing.err;
    EXPECT_FALSE(std::filesystem::exists(postmortem_storage()));

    // A real project, milestone and task are needed because fail checks the id against the
    // tracker.
    const Project p = create_project("Shop");
    const Task t = add_task(add_milestone(p.id, "M").id, "Pay");
    const auto failed = orchestrate({"fail", t.id, "db", "locked"});
    ASSERT_EQ(failed.code, 0) << failed.err;
    EXPECT_NE(failed.out.find("  Postmortem logged\n"), std::string::npos);
    EXPECT_NE(failed.out.find("\"error\": \"db locked\""), std::string::npos);
    EXPECT_EQ(get_tasks(p.id)[0].status, "blocked");
    // This run sets a current task, so the bare fail below has a target and falls back to the
    // default error text.
    ASSERT_EQ(orchestrate({"run", "fix", "the", "db"}).code, 0);
    EXPECT_NE(orchestrate({"fail"}).out.find("\"error\": \"unknown error\""), std::string::npos);

    // The words after multi go on to the multi-agent command line, which prints its own output.
    const auto multi = orchestrate({"multi", "list", "--all"});
    EXPECT_EQ(multi.code, 0);
    EXPECT_EQ(multi.out, "No runs found.\n");
    EXPECT_EQ(orchestrate({"multi"}).out.rfind("Multi-Agent Orchestrator", 0), 0u);
}

TEST_F(OrchestrateCliTest, ADamagedStateFileIsAnErrorNotAReset) {
    std::filesystem::create_directories(toolkit_data_dir());
    std::ofstream(toolkit_data_dir() / "orchestrator_state.json") << "{half";
    const auto r = orchestrate({"status"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("orchestrator_state.json: it is not valid JSON"), std::string::npos) << r.err;
    // Reading the bytes back proves that status did not replace the damaged file with a default
    // state.
    std::ifstream in(toolkit_data_dir() / "orchestrator_state.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{half");
}

}  // namespace
}  // namespace pipeline::orchestrator
