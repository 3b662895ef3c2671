/*
 * Runs the task tracker, postmortem and decision log commands by calling their main functions,
 * then compares exit codes and printed text. Records made by one call are read back by later
 * calls, either through another command or through library functions such as get_tasks and
 * load_incidents, so the steps inside a test depend on their order. Ids differ from run to run, so
 * they are taken from library results or cut out of earlier output and built into the expected
 * text. Exit code 2 stands for a usage error, while the decision log answers an unknown id with 1.
 */
#include "pipeline/orchestrator/toolkit_cli.h"

#include <gtest/gtest.h>

#include "common/test_support.h"
#include "common/text.h"
#include "pipeline/orchestrator/cli_test_support.h"
#include "pipeline/orchestrator/decision_log.h"
#include "pipeline/orchestrator/postmortem.h"
#include "pipeline/orchestrator/task_tracker.h"

namespace pipeline::orchestrator {
namespace {

using testing::run_toolkit_cli;

// The words leave out the program name, which is passed separately.
testing::CliRun tracker(std::initializer_list<std::string> words) {
    return run_toolkit_cli(task_tracker_main, "task_tracker", words);
}

class TrackerCliTest : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture for each test, so this root is set up before the body runs
    // and torn down after it. The tests that expect empty listings rely on starting without
    // records.
    common::testing::TempRoot root_;
};

TEST_F(TrackerCliTest, EmptyProgressAndListingsPrintTheirNothingTexts) {
    const auto p = tracker({"progress"});
    EXPECT_EQ(p.code, 0);
    // With no tasks the share is 0/0, which must print as a plain 0%.
    EXPECT_EQ(p.out, "Progress: 0% (0/0)\n  Remaining: 0 | Blocked: 0 | In progress: 0\n");
    EXPECT_EQ(tracker({"next"}).out, "No actionable tasks (all done or blocked).\n");
    EXPECT_EQ(tracker({"active"}).out, "No tasks currently in progress.\n");
    EXPECT_EQ(tracker({"projects"}).out, "No projects.\n");
    EXPECT_EQ(tracker({"resume"}).out, "No active projects.\n");
    EXPECT_EQ(tracker({"status"}).out, "No projects found.\n");
}

TEST_F(TrackerCliTest, CommandsChangeTheTrackerAndSayWhatTheyDid) {
    const Project p = create_project("Shop");
    const Milestone m = add_milestone(p.id, "API");
    // The tasks it depends on live elsewhere; a dependency must name a task that exists.
    const Milestone other = add_milestone(create_project("Deps").id, "D");
    const Task x = add_task(other.id, "x");
    const Task y = add_task(other.id, "y");
    // The dependency text becomes "x, ,y" with real ids in place of the letters: the blank piece
    // between the commas must vanish and the spaces be trimmed, leaving two ids.
    const auto added = tracker({"add-task", m.id, "Build", "--priority", "2", "--assign", "bot", "--depends", x.id + ", ," + y.id});
    ASSERT_EQ(added.code, 0);
    // Tasks x and y belong to the other project, so the filter by project leaves Build at index 0.
    // The assertion above ends the test before this index if the command failed.
    const Task t = get_tasks(p.id)[0];
    EXPECT_EQ(added.out, "Task: Build (" + t.id + ")\n");
    EXPECT_EQ(t.depends_on, (std::vector<std::string>{x.id, y.id}));
    EXPECT_EQ(t.assigned_to, "bot");
    // No reason was given, so the line ends right after the dash and its space.
    EXPECT_EQ(tracker({"block", t.id}).out, "Blocked: " + t.id + " — \n");
    // Start is accepted although the task was just blocked and neither of its dependencies is
    // done.
    EXPECT_EQ(tracker({"start", t.id}).out, "Started: " + t.id + "\n");
    EXPECT_EQ(tracker({"active"}).out, "Active tasks:\n  ◉ [" + t.id + "] Build (project: " + p.id + ")\n");
    EXPECT_EQ(tracker({"skip", t.id, "not needed"}).out, "Skipped: " + t.id + "\n");
    EXPECT_EQ(get_tasks(p.id)[0].completion_note, "not needed");
    // The id stands between two options here, so parsing must not depend on positional words
    // coming first. A skipped task can still be marked done.
    EXPECT_EQ(tracker({"done", "--note", "ok", t.id, "--files", "a.py,b.py"}).out, "Done: " + t.id + "\n");
    EXPECT_EQ(get_tasks(p.id)[0].files_modified, (std::vector<std::string>{"a.py", "b.py"}));
    // One of one task is done, giving 100.0% and a completed project. The Deps project is listed
    // too, hence a search instead of a full comparison.
    EXPECT_NE(tracker({"projects"}).out.find("  ✅ [" + p.id + "] Shop — 100.0% (completed)\n"), std::string::npos);
    const auto created = tracker({"create", "Next one", "--desc", "d"});
    // The first 23 characters end inside the id, before the part that changes with each run.
    EXPECT_EQ(created.out.substr(0, 23), "Created: Next one (proj");
}

TEST_F(TrackerCliTest, UsageErrorsPrintTheHelpAndExitTwo) {
    struct Case {
        std::vector<std::string> words;
        std::string error;  // the one line on the error stream
    };
    // No milestone ms_1 exists, yet the add-task cases must complain about the priority: options
    // are checked before the milestone is looked up.
    const std::vector<Case> cases = {
        {{}, "Error: a command is required\n"},
        {{"frobnicate"}, "Error: Unknown command: frobnicate\n"},
        {{"create"}, "Error: usage: create <title> [--desc text]\n"},
        {{"add-milestone", "proj_1"}, "Error: usage: add-milestone <project_id> <title>\n"},
        {{"add-task", "ms_1", "T", "--priority", "high"},
         "Error: --priority: must be a whole number from 1 to 10, not 'high'\n"},
        {{"add-task", "ms_1", "T", "--priority", "2.5"},
         "Error: --priority: must be a whole number from 1 to 10, not '2.5'\n"},
        {{"add-task", "ms_1", "T", "--priority"}, "Error: --priority needs a value\n"},
        {{"done"}, "Error: usage: done <task_id> [--note text] [--files a,b]\n"},
        {{"import-plan"}, "Error: usage: import-plan <file> [--title text]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(common::join(c.words, " "));
        // The helper takes an initializer_list, which cannot be filled from a vector at run time,
        // so the arguments are built by hand. The pointers refer to strings owned by the case,
        // which outlives the call.
        std::vector<const char*> argv{"task_tracker"};
        for (const auto& w : c.words) argv.push_back(w.c_str());
        std::ostringstream out, err;
        EXPECT_EQ(task_tracker_main(static_cast<int>(argv.size()), argv.data(), out, err), 2);
        EXPECT_EQ(err.str(), c.error);
        // rfind with position 0 tests only for a prefix. The help goes to the output stream and
        // the error line to the other one.
        EXPECT_EQ(out.str().rfind("Task Tracker — Persistent project tracking across sessions\n\nCommands:\n", 0), 0u);
    }
    EXPECT_TRUE(get_tasks().empty());
    // Help that was asked for is a success, unlike the same text shown after a mistake.
    const auto help = tracker({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("  import-plan <file> [--title text]"), std::string::npos);
    EXPECT_NE(help.out.find("Generate resume context for new session\n"), std::string::npos);
}

class PostmortemCliTest : public ::testing::Test {
  protected:
    common::testing::TempRoot root_;
};

TEST_F(PostmortemCliTest, ARepeatIsMarkedRecurringAndChecksPrintTheRules) {
    auto pm = [](std::initializer_list<std::string> words) { return run_toolkit_cli(postmortem_main, "postmortem", words); };
    EXPECT_EQ(pm({"list"}).out, "No incidents recorded yet.\n");
    EXPECT_EQ(pm({"check", "x"}).out, "No matching prevention rules found. Proceed with caution.\n");
    const auto first = pm({"log", "Deploy failed: disk full", "-d", "no space", "-s", "high", "-p", "Check the disk first",
                           "-r", "log growth", "-t", "disk, ops,", "--time", "30"});
    ASSERT_EQ(first.code, 0);
    // The id is 36 characters long and follows 16 characters of fixed text.
    const std::string first_id = first.out.substr(16, 36);
    // The title differs from the first only by its exclamation mark, which must not hide the
    // repeat. Without -s the severity becomes MEDIUM, as the listing below shows.
    const auto again = pm({"log", "Deploy failed: disk full!", "-d", "no space"});
    EXPECT_NE(again.out.find(" [RECURRING]\n  Similar to: " + first_id + "\n"), std::string::npos) << again.out;
    EXPECT_EQ(load_incidents()[0]["tags"], common::Json::array({"disk", "ops"}));
    // Only the first incident was logged with -p, so one rule is found. The comparison stops after
    // "0." to leave the exact score open.
    const auto check = pm({"check", "deploy after checking the disk"});
    EXPECT_EQ(check.out.rfind("Found 1 relevant prevention rule(s):\n\n  [HIGH] Deploy failed: disk full\n"
                              "    Rule: Check the disk first\n    Relevance: 0.",
                              0),
              0u)
        << check.out;
    EXPECT_EQ(pm({"rules"}).out, "  [HIGH] Deploy failed: disk full\n    -> Check the disk first\n\nTotal: 1 rule(s)\n");
    const auto list = pm({"list", "-n", "1"});
    EXPECT_NE(list.out.find("  [MEDIUM] [R] 20"), std::string::npos);
    EXPECT_NE(list.out.find("\nShowing 1 of 2 total incidents.\n"), std::string::npos);
    const auto stats = pm({"stats"});
    // Only the first incident has a time, so the average is 30.0; counting the second as zero
    // would give 15.0.
    EXPECT_EQ(stats.out.substr(0, stats.out.find("\n\nTop tags")),
              "Total incidents:     2\nRecurring:           1\nAvg resolution:      30.0 min\n\nBy severity:\n"
              "  HIGH       1\n  MEDIUM     1");
    // The cause fills a column of 60: 10 characters of text and 50 spaces, then a space and the
    // count.
    EXPECT_NE(stats.out.find("Top root causes:\n  log growth" + std::string(50, ' ') + " 1\n"), std::string::npos);
    EXPECT_EQ(pm({"log", "x", "-s", "urgent"}).code, 2);  // usage errors
    EXPECT_EQ(pm({"log", "x", "--time", "soon"}).code, 2);
    // Still two records: the rejected log commands stored nothing.
    EXPECT_EQ(load_incidents().size(), 2u);
}

class DecisionCliTest : public ::testing::Test {
  protected:
    common::testing::TempRoot root_;
};

TEST_F(DecisionCliTest, ListIsNewestFirstAndUnknownIdsExitOne) {
    auto dl = [](std::initializer_list<std::string> words) { return run_toolkit_cli(decision_log_main, "decision_log", words); };
    EXPECT_EQ(dl({"list"}).out, "No decisions yet.\n");
    const auto path = (root_.path() / "d.jsonl").string();
    const auto a = dl({"log", "First", "--tags", "Auth, api", "--path", path});
    dl({"log", "Second", "--path", path, "--outcome", "success"});
    // "Logged: " takes 8 characters and the id the next 12.
    const auto id = a.out.substr(8, 12);
    EXPECT_EQ(a.out, "Logged: " + id + " — First\n");
    const auto list = dl({"list", "--path", path});
    // The bracketed id and the space after it take 15 characters, so the ten-character date starts
    // there.
    const std::string date = list.out.substr(15, 10);
    // Everything after the first newline is the older entry, which proves the newest-first order.
    // It was logged without an outcome and so shows as pending.
    EXPECT_EQ(list.out.substr(list.out.find('\n') + 1), "[" + id + "] " + date + " [pending] First (Auth, api)\n");
    EXPECT_NE(list.out.find("[success] Second\n"), std::string::npos);
    // The word matches the tag "Auth" whatever its case; query lines leave the tags out.
    EXPECT_EQ(dl({"query", "auth", "--path", path}).out, "[" + id + "] " + date + " [pending] First\n");
    EXPECT_EQ(dl({"query", "nothing", "--path", path}).out, "No decisions found.\n");
    const auto missing = dl({"feedback", "nope", "good", "--path", path});
    EXPECT_EQ(missing.code, 1);
    EXPECT_EQ(missing.err, "Error: Decision nope not found.\n");
    EXPECT_EQ(dl({"feedback", id, "meh", "--path", path}).code, 2);  // a usage error
    EXPECT_EQ(dl({"feedback", id, "good", "fine", "--path", path}).out, "Feedback added to " + id + ": good\n");
    // One known id is not enough: both ends of a link must exist.
    const auto link = dl({"link", id, "nope", "--path", path});
    EXPECT_EQ(link.code, 1);
    EXPECT_EQ(link.err.rfind("Error: One or both IDs not found: ", 0), 0u) << link.err;
    EXPECT_EQ(dl({"compress", "--path", path}).out, "Compressed 0 decision(s).\n");
    // Without --path the default log is read, which is still empty because both decisions went to
    // d.jsonl.
    EXPECT_EQ(dl({"export", "--format", "md"}).out, "# Decision Log\n\n");
    EXPECT_EQ(decision_log::query_decisions("", "", "", std::nullopt, path).size(), 2u);
}

}  // namespace
}  // namespace pipeline::orchestrator
