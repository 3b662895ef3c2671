// The toolkit's real programs refuse a value outside its declared range before anything runs, with a sentence
// that states the range, and a check that fails ends the program with status 1.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/launch_test_support.h"
#include "common/process.h"
#include "common/test_support.h"
#include "common/text.h"
#include "pipeline/orchestrator/toolkit_programs_test_support.h"

namespace pipeline::orchestrator {
namespace {

namespace fs = std::filesystem;
using testing::toolkit_program_paths;

// Starts the toolkit's programs as child processes and judges them by exit status, error text and
// the files they leave. Tables of command lines feed run_program, which packs a finished process
// into a Run. Three kinds of result are told apart: status 2 for a value refused as bad usage,
// status 0 for values on the edge of a range, and status 1 for a well-formed command that fails.
// Each test builds its own temporary root first, and the loops over a table share that root from
// row to row.
struct Run {
    int code;
    std::string out;
    std::string err;
};

Run run_program(const std::string& program, const std::vector<std::string>& words) {
    // The program's path becomes the first word and the caller's words follow unchanged, with no
    // shell between, so an empty string or a lone blank reaches the program as an argument of its
    // own. A name that is not in the path table makes at() throw, which fails the test.
    std::vector<std::string> argv{toolkit_program_paths().at(program)};
    argv.insert(argv.end(), words.begin(), words.end());
    common::ProcessOptions o;
    // The limit holds for one run, not for a whole table.
    o.timeout_s = 60;
    const auto r = common::testing::run_from_test(argv, o);
    return {r.exit_code, r.out, r.err};
}

// Every file under the data folder, so a refusal can be shown to have written nothing.
std::vector<std::string> files_under(const fs::path& dir) {
    std::vector<std::string> out;
    // A missing folder counts as no files. Without this check the iterator below would throw on a
    // root where no program has made its data folder yet.
    if (!fs::exists(dir)) return out;
    // Folders and .lock files are passed over, so a program may create its data folder or take a
    // lock and still count as having stored nothing.
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file() && e.path().extension() != ".lock") out.push_back(e.path().string());
    return out;
}

// One refused command line. The text in said is searched for anywhere in the error output, so a
// row may give the whole sentence or just the part that matters to it.
struct OutOfRange {
    const char* program;
    std::vector<std::string> words;
    std::string said;  // in the error line
};

TEST(ToolkitRangesTest, AValueOutsideItsRangeIsRefusedWithTheRangeAndNothingIsStored) {
    // The root must exist before the first program starts: run_program passes no folder, and the
    // check at the end of the loop looks in data under this one.
    common::testing::TempRoot root;
    // One more than the largest unsigned 64-bit number. A parser that wrapped around would read it
    // as 0, which lies inside the 0 to 5256000 range of --time and would be accepted.
    const std::string two_to_64 = "18446744073709551616";
    // Ids such as ms_1, proj_1 and abc name nothing in this empty root, so a row passes only if
    // the value is judged before the id is looked up. Blank and tab-only text counts as empty. The
    // nan row matters because nan is neither below 0 nor above the maximum, so a check made of
    // those two comparisons alone would let it through.
    const std::vector<OutOfRange> cases = {
        {"task_tracker",
         {"add-task", "ms_1", "T", "--priority", two_to_64},
         "--priority: must be a whole number from 1 to 10, not '" + two_to_64 + "'"},
        {"task_tracker", {"add-task", "ms_1", "T", "--priority", "0"}, "from 1 to 10, not '0'"},
        {"task_tracker", {"add-task", "ms_1", "T", "--priority", "-3"}, "from 1 to 10, not '-3'"},
        {"task_tracker", {"add-task", "ms_1", "T", "--assign", ""}, "--assign: must not be empty"},
        {"task_tracker", {"add-task", "ms_1", " "}, "title: must not be empty"},
        {"task_tracker", {"create", ""}, "title: must not be empty"},
        {"task_tracker", {"create", "bad \xff name"}, "must be UTF-8 text"},
        {"task_tracker", {"add-milestone", "proj_1", "\t"}, "title: must not be empty"},
        {"task_tracker", {"start", ""}, "task_id: must not be empty"},
        {"postmortem", {"log", ""}, "title: must not be empty"},
        {"postmortem",
         {"log", "Disk full", "--time", "-5"},
         "--time: must be a whole number from 0 to 5256000, not '-5'"},
        {"postmortem", {"log", "Disk full", "--time", two_to_64}, "from 0 to 5256000"},
        {"postmortem",
         {"log", "Disk full", "-s", "urgent"},
         "must be one of low, medium, high, critical, not 'urgent'"},
        {"postmortem", {"list", "-n", "0"}, "--last: must be a whole number from 1 to 1000000, not '0'"},
        {"postmortem", {"check", ""}, "action: must not be empty"},
        {"decision_log", {"log", " "}, "summary: must not be empty"},
        {"decision_log", {"log", "Use SQLite", "--outcome", ""}, "--outcome: must be one of pending, success, failed, revised"},
        {"decision_log", {"log", "Use SQLite", "--outcome", "sucess"}, "--outcome: must be one of pending, success, failed, revised, not 'sucess'"},
        {"decision_log", {"query", "SQLite", "--outcome", "done"}, "--outcome: must be one of pending, success, failed, revised, not 'done'"},
        {"decision_log", {"link", "d_1", "d_1"}, "a decision cannot be linked to itself: d_1"},
        {"agent_evaluator", {"record", "coder", "t1", "--success", "--fail"}, "--success excludes --fail"},
        {"multi_agent", {"plan", " "}, "plan needs a description with something in it"},
        {"multi_agent", {"run", ""}, "run needs a description with something in it"},
        {"orchestrate", {"run", " ", ""}, "run needs a task description with something in it"},
        {"decision_log",
         {"compress", "--days", "-1"},
         "--days: must be a whole number from 0 to 36500, not '-1'"},
        {"decision_log", {"list", "--last", "0"}, "from 1 to 1000000"},
        {"decision_log", {"feedback", "abc", "great"}, "rating: must be one of good, bad, not 'great'"},
        {"decision_log", {"export", "--format", "xml"}, "must be one of json, md, not 'xml'"},
        {"knowledge_capture",
         {"capture", "Cache", "--quality", "11"},
         "--quality: must be a whole number from 0 to 10, not '11'"},
        {"knowledge_capture", {"capture", "Cache", "--quality", "-1"}, "from 0 to 10, not '-1'"},
        {"knowledge_capture",
         {"capture", "Cache", "--category", "design"},
         "must be one of conversation, code, decision, bug, solution, feedback, not 'design'"},
        {"knowledge_capture", {"capture", ""}, "title: must not be empty"},
        {"knowledge_capture", {"capture", "Cache", "--source", ""}, "--source: must not be empty"},
        {"knowledge_capture",
         {"feedback", "abc", "11"},
         "score: must be a whole number from 0 to 10, not '11'"},
        {"knowledge_capture", {"search", "x", "--min-quality", "12"}, "from 0 to 10, not '12'"},
        {"knowledge_capture",
         {"compress", "--older-than", "-7"},
         "--older-than: must be a whole number from 0 to 36500"},
        {"impact_analyzer", {"log", ""}, "target: must not be empty"},
        {"impact_analyzer", {"log", "api/", "--outcome", "maybe"}, "must be one of success, failed, partial"},
        {"impact_analyzer", {"history", "--last", "-1"}, "--last: must be a whole number from 0 to 1000000"},
        {"agent_evaluator", {"register", "", "--role", "dev"}, "agent_id: must not be empty"},
        {"agent_evaluator", {"register", "coder", "--role", " "}, "--role: must not be empty"},
        {"agent_evaluator",
         {"record", "coder", "t1", "--quality", "11"},
         "--quality: must be a number from 0 to 10, not '11'"},
        {"agent_evaluator",
         {"record", "coder", "t1", "--time", "-1"},
         "--time: must be a number from 0 to 31536000"},
        {"agent_evaluator",
         {"record", "coder", "t1", "--time", "nan"},
         "--time: must be a number from 0 to 31536000"},
        {"agent_evaluator",
         {"record", "coder", "t1", "--time", "inf"},
         "--time: must be a number from 0 to 31536000"},
        {"agent_evaluator",
         {"record", "coder", "t1", "--tokens", "-1"},
         "--tokens: must be a whole number from 0 to 1000000000"},
        {"agent_evaluator", {"record", "coder", "", "--success"}, "task_id: must not be empty"},
        {"orchestrate", {"activity", "-1"}, "a whole number from 0 to 1000000, not '-1'"},
        {"orchestrate", {"activity", two_to_64}, "a whole number from 0 to 1000000"},
        {"resource_monitor", {"--check", "ram<101%"}, "A percentage runs from 0 to 100"},
        {"resource_monitor", {"--check", " "}, "--check: must not be empty"},
        {"dependency_map", {"--impact", ""}, "--impact: must not be empty"},
        {"service_manager", {"order", "--config", ""}, "--config: must not be empty"},
    };
    for (const auto& c : cases) {
        // Puts the command line into any failure message below, since the expectations themselves
        // are the same for each row.
        SCOPED_TRACE(std::string(c.program) + " " + common::join(c.words, " "));
        const auto r = run_program(c.program, c.words);
        // A usage error, told apart from a failed command by its status.
        EXPECT_EQ(r.code, 2) << r.out << r.err;
        // rfind with position 0 can match only at the very start, so this is a prefix test: other
        // output ahead of "Error: " fails it.
        EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        // Comparing with an empty list, rather than testing for emptiness, makes a failure print
        // the paths that were written. The root is shared, so a file left by one row would fail
        // the rows after it too.
        EXPECT_EQ(files_under(root.path() / "data"), std::vector<std::string>{});
    }
}

// The counterpart of the refusals: --quality turns away -1 and 11 there, and 0 and 10 must pass
// here, which pins both ends of the range as inclusive.
TEST(ToolkitRangesTest, TheEdgesOfARangeAreAccepted) {
    common::testing::TempRoot root;
    const auto project = run_program("task_tracker", {"create", "Shop"});
    // Stops the test at once, because the later steps need the id cut out of this output.
    ASSERT_EQ(project.code, 0) << project.err;
    // The + 1 skips the bracket, and 13 characters are "proj_" plus eight more. The milestone id
    // below is cut the same way: "ms_" plus eight makes 11.
    const std::string pid = project.out.substr(project.out.find("(proj_") + 1, 13);
    const auto ms = run_program("task_tracker", {"add-milestone", pid, "M"});
    ASSERT_EQ(ms.code, 0) << ms.err;
    const std::string mid = ms.out.substr(ms.out.find("(ms_") + 1, 11);
    // Three tasks go into one milestone, two of them meant to end up with priority 10, and the
    // counts below rely on that.
    for (const char* p : {"1", "10", "010"})
        EXPECT_EQ(run_program("task_tracker", {"add-task", mid, "T", "--priority", p}).code, 0) << p;
    // A leading zero is a decimal digit, not an octal number.
    const std::string next = run_program("task_tracker", {"next"}).out;
    // Counts how often a piece of text occurs in the output of next, moving on one character after
    // each hit.
    auto times = [&](const std::string& part) {
        std::size_t n = 0;
        for (auto at = next.find(part); at != std::string::npos; at = next.find(part, at + 1)) ++n;
        return n;
    };
    // "10" and "010" must both show as P10. Read as octal, "010" would be 8 and this count would
    // drop to 1.
    EXPECT_EQ(times("(P10, "), 2u) << next;
    // The comma in the searched text keeps "(P10, " from being counted as P1.
    EXPECT_EQ(times("(P1, "), 1u) << next;
    // Both rounds use the same title, so a repeated title must be accepted as well.
    for (const char* q : {"0", "10"})
        EXPECT_EQ(run_program("knowledge_capture", {"capture", "Cache", "--quality", q}).code, 0) << q;
    EXPECT_EQ(run_program("postmortem", {"log", "Disk full", "--time", "0"}).code, 0);
    EXPECT_EQ(run_program("decision_log", {"compress", "--days", "0"}).code, 0);
    // The agent is registered first so that the record command below names one that exists. That
    // command also shows that --time takes a fraction, unlike the options that ask for a whole
    // number.
    EXPECT_EQ(run_program("agent_evaluator", {"register", "coder", "--role", "dev"}).code, 0);
    EXPECT_EQ(
        run_program("agent_evaluator", {"record", "coder", "t1", "--quality", "0", "--time", "0.5"}).code, 0);
}

// A check that does not hold, and a command with nothing to act on, are failures, not successes.
TEST(ToolkitRangesTest, AFailedCheckExitsOne) {
    common::testing::TempRoot root;
    struct Case {
        const char* program;
        std::vector<std::string> words;
        std::string said;
    };
    // These command lines are well formed, so they get past the usage checks and fail on what they
    // find. Compare "ram<101%" in the refusal table, which is bad usage and ends with 2. The
    // --json row shows that the sentence still goes to the error stream in that mode.
    const std::vector<Case> cases = {
        // Far past any machine this runs on: the limit cannot hold.
        {"resource_monitor",
         {"--check", "ram>100000000GB"},
         "Error: 1 constraint(s) not met: ram>100000000GB"},
        {"resource_monitor",
         {"--json", "--check", "disk>100000000GB"},
         "Error: 1 constraint(s) not met: disk>100000000GB"},
        {"orchestrate", {"complete"}, "Error: No current task to complete"},
        {"orchestrate", {"fail"}, "Error: No current task to fail"},
        {"orchestrate", {"fail", "task_ghost", "db", "down"}, "Error: Unknown task: task_ghost"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + common::join(c.words, " "));
        const auto r = run_program(c.program, c.words);
        EXPECT_EQ(r.code, 1) << r.out << r.err;
        // Stricter than the search in the refusal test: the error output must begin with this
        // text, though more may follow it.
        EXPECT_EQ(r.err.rfind(c.said, 0), 0u) << r.err;
    }
    // Nothing was recorded for the commands that had nothing to act on.
    EXPECT_FALSE(fs::exists(root.path() / "data" / "postmortems.jsonl"));
    EXPECT_FALSE(fs::exists(root.path() / "data" / "decisions.jsonl"));
    // The state file must be absent too, so a failed complete or fail may not create an empty one
    // on its way out.
    EXPECT_FALSE(fs::exists(root.path() / "data" / "orchestrator_state.json"));
}

}  // namespace
}  // namespace pipeline::orchestrator
