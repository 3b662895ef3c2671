// The toolkit's real programs, as a shell runs them: every command that reads a file, a folder or an id ends
// with status 1 and one line "Error: ..." when what it names is not there. The commands are read from each
// program's own help, and the programs from apps/, so a new command or program is checked or listed here.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/launch_test_support.h"
#include "common/fs.h"
#include "common/process.h"
#include "common/regex.h"
#include "common/test_support.h"
#include "common/text.h"
#include "pipeline/orchestrator/toolkit_programs_test_support.h"

namespace pipeline::orchestrator {
namespace {

namespace fs = std::filesystem;
using testing::toolkit_commands_in_help;
using testing::toolkit_program_paths;

// One run of a program and how it must fail. The rows serve twice: they are executed, and their
// program and command pairs are the evidence that a command listed in the help is tested.
struct ToolkitFailure {
    const char* program;
    const char* command;  // as the help names it
    // The arguments as passed, one element each. They need not begin with the command: the row for
    // the --config option of service_manager runs "status --config ...".
    std::vector<std::string> words;
    std::string error;  // the start of the one line on the error stream
    // A row that leaves this out expects 1, the status for something looked up and not found.
    int status = 1;     // 2: refused for how it was called, before it looked anything up
};

// Commands that name no file, folder or id the program must find (or that make what they name).
const std::map<std::string, std::set<std::string>> TOOLKIT_COMMANDS_WITHOUT_LOOKUPS = {
    {"agent_evaluator", {"register"}},
    {"decision_log", {"log"}},
    {"impact_analyzer", {"log"}},
    {"knowledge_capture", {"capture", "search", "compress", "export", "stats"}},
    {"multi_agent", {"plan", "run", "list"}},
    {"orchestrate", {"run", "status", "resume", "dashboard", "preflight", "next", "multi"}},
    {"postmortem", {"log", "check", "list", "similar", "rules", "stats"}},
    {"service_manager", {"status", "health", "recover", "order"}},
    {"task_tracker", {"create", "active", "resume", "projects"}},
};

TEST(ToolkitProgramsTest, EveryLookupOfSomethingMissingEndsWithOneErrorLine) {
    common::testing::TempRoot root;
    // Never created, so paths below it are certain to be missing. It lies in the temporary folder,
    // which lets the check after the loop see whether a program made it.
    const std::string nowhere = (root.path() / "nowhere").string();
    // Each error text is only a beginning. The import-plan row stops after the missing folder, so
    // "/plan.md" and what follows are not compared. A command may have several rows: add-task with
    // --depends names an unknown milestone and an unknown task, and must report the task.
    const std::vector<ToolkitFailure> cases = {
        {"task_tracker", "import-plan", {"import-plan", nowhere + "/plan.md"}, "Error: File not found: " + nowhere},
        {"task_tracker", "add-milestone", {"add-milestone", "proj_ghost", "M"}, "Error: Unknown project: proj_ghost"},
        {"task_tracker", "add-task", {"add-task", "ms_ghost", "T"}, "Error: Unknown milestone: ms_ghost"},
        {"task_tracker", "add-task", {"add-task", "ms_ghost", "T", "--depends", "task_ghost"},
         "Error: Unknown task in --depends: task_ghost"},
        {"task_tracker", "start", {"start", "task_ghost"}, "Error: Unknown task: task_ghost"},
        {"task_tracker", "done", {"done", "task_ghost"}, "Error: Unknown task: task_ghost"},
        {"task_tracker", "block", {"block", "task_ghost"}, "Error: Unknown task: task_ghost"},
        {"task_tracker", "skip", {"skip", "task_ghost"}, "Error: Unknown task: task_ghost"},
        {"task_tracker", "status", {"status", "proj_ghost"}, "Error: Unknown project: proj_ghost"},
        {"task_tracker", "next", {"next", "proj_ghost"}, "Error: Unknown project: proj_ghost"},
        {"task_tracker", "progress", {"progress", "proj_ghost"}, "Error: Unknown project: proj_ghost"},
        {"dependency_map", "--scan", {"--scan", nowhere}, "Error: '" + nowhere + "' is not a directory"},
        {"dependency_map", "--impact", {"--impact", "ghost"}, "Error: 'ghost' not found in service graph."},
        {"dependency_map", "--service-config", {"--service-config", nowhere + "/services.json"}, "Error: "},
        {"impact_analyzer", "analyze", {"analyze", "ghost-target"}, "Error: Unknown target: ghost-target"},
        {"impact_analyzer", "preflight", {"preflight", "ghost-target"}, "Error: pre-flight checks failed: "},
        {"impact_analyzer", "history", {"history", "--path", nowhere + "/changes.jsonl"}, "Error: change log not found: "},
        {"impact_analyzer", "lessons", {"lessons", "--path", nowhere + "/changes.jsonl"}, "Error: change log not found: "},
        {"agent_evaluator", "record", {"record", "ghost", "t1", "--success"}, "Error: Unknown agent: ghost"},
        {"agent_evaluator", "rank", {"rank", "--data-dir", nowhere}, "Error: data folder not found: " + nowhere},
        {"agent_evaluator", "eval", {"eval", "ghost"}, "Error: No performance data for agent: ghost"},
        {"agent_evaluator", "recommend", {"recommend", "review", "--data-dir", nowhere}, "Error: data folder not found: "},
        {"agent_evaluator", "improve", {"improve", "--data-dir", nowhere}, "Error: data folder not found: "},
        {"decision_log", "list", {"list", "--path", nowhere + "/d.jsonl"}, "Error: decision log not found: "},
        {"decision_log", "query", {"query", "x", "--path", nowhere + "/d.jsonl"}, "Error: decision log not found: "},
        {"decision_log", "export", {"export", "--path", nowhere + "/d.jsonl"}, "Error: decision log not found: "},
        {"decision_log", "compress", {"compress", "--path", nowhere + "/d.jsonl"}, "Error: decision log not found: "},
        {"decision_log", "feedback", {"feedback", "dec_ghost", "good"}, "Error: Decision dec_ghost not found."},
        {"decision_log", "link", {"link", "dec_a", "dec_b"}, "Error: One or both IDs not found: dec_a, dec_b"},
        {"knowledge_capture", "feedback", {"feedback", "kc_ghost", "5"}, "Error: Entry kc_ghost not found."},
        {"service_manager", "start", {"start", "Ghost"}, "Error: Service 'Ghost' not found"},
        {"service_manager", "stop", {"stop", "Ghost"}, "Error: Service 'Ghost' not found"},
        {"service_manager", "restart", {"restart", "Ghost"}, "Error: Service 'Ghost' not found"},
        {"service_manager", "--config", {"status", "--config", nowhere + "/services.json"},
         "Error: service configuration not found: "},
        {"orchestrate", "complete", {"complete", "task_ghost"}, "Error: Unknown task: task_ghost"},
        {"orchestrate", "fail", {"fail", "task_ghost", "db", "down"}, "Error: Unknown task: task_ghost"},
        {"orchestrate", "activity", {"activity", "ten"}, "Error: activity takes a count", 2},
        {"orchestrate", "frob", {"frob"}, "Error: Unknown command: frob", 2},
        {"multi_agent", "start", {"start", "run_ghost"}, "Error: Run run_ghost not found"},
        {"multi_agent", "merge", {"merge", "run_ghost"}, "Error: Run run_ghost not found"},
        {"multi_agent", "clean", {"clean", "run_ghost"}, "Error: Run run_ghost not found"},
        {"multi_agent", "status", {"status", "run_ghost"}, "Error: Run run_ghost not found"},
        {"multi_agent", "resume", {"resume", "run_ghost"}, "Error: Run run_ghost not found."},
        {"resource_monitor", "--check", {"--check", "ram=4GB"}, "Error: Invalid constraint: 'ram=4GB'", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + common::join(c.words, " "));
        // at() throws for a program without an entry in toolkit_program_paths, so a misspelt name
        // in a row fails the test instead of skipping the row.
        std::vector<std::string> argv{toolkit_program_paths().at(c.program)};
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        common::ProcessOptions o;
        // Bounds each run, so that a program which waits instead of failing cannot hold up the
        // whole test.
        o.timeout_s = 60;
        const auto r = common::testing::run_from_test(argv, o);
        EXPECT_EQ(r.exit_code, c.status) << r.out << r.err;
        // A match at position 0 only, so any output on the error stream ahead of the message fails
        // the row.
        EXPECT_EQ(r.err.rfind(c.error, 0), 0u) << r.err;
        // Exactly one newline means that the message is ended and nothing follows on a second
        // line: an unended message gives 0, a usage text after it gives 2 or more.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    // Nothing was made for what was not there.
    EXPECT_FALSE(fs::exists(nowhere));

    // Every toolkit program under apps/, and every command its help lists, is in the table above or named as
    // one that looks nothing up.
    std::set<std::string> programs;
    for (const auto& dir : fs::directory_iterator(fs::path(VELK_TEST_SOURCE_DIR) / "apps")) {
        const auto main_text = common::read_text(dir.path() / "main.cpp");
        // A toolkit program is recognised by this text in its main.cpp, and a folder that yields
        // no text is passed over. The folder name is what gets stored, so it must equal the
        // program's key in toolkit_program_paths.
        if (main_text && main_text->find("pipeline::orchestrator::") != std::string::npos) {
            programs.insert(dir.path().filename().string());
        }
    }
    // Together with the ASSERT in the loop this makes the two sets equal: the loop shows that each
    // program found has a path, and equal sizes then leave no path for a program that is gone from
    // apps/.
    EXPECT_EQ(programs.size(), toolkit_program_paths().size());
    for (const auto& program : programs) {
        SCOPED_TRACE(program);
        // Has to stop the test here, because the at() on the next line would throw for a program
        // without a path.
        ASSERT_TRUE(toolkit_program_paths().count(program)) << "a toolkit program this test does not run";
        const auto help = common::testing::run_from_test({toolkit_program_paths().at(program), "--help"});
        const auto commands = toolkit_commands_in_help(help.out);
        // With no commands the loop below would check nothing and pass, so a help layout that
        // toolkit_commands_in_help cannot read must fail here.
        EXPECT_FALSE(commands.empty()) << help.out;
        // May be end(): dependency_map and resource_monitor have no entry, which means that every
        // command found in their help needs a row in the table.
        const auto free_it = TOOLKIT_COMMANDS_WITHOUT_LOOKUPS.find(program);
        for (const auto& command : commands) {
            // The command is compared as the help gives it, so an option counts under its own
            // name: a "--scan TEXT" line in the help of dependency_map is covered by the row whose
            // command is "--scan". The check runs from help to table only, and a row for a word
            // the help does not list is simply run.
            const bool tested = std::any_of(cases.begin(), cases.end(), [&](const ToolkitFailure& c) {
                return c.program == program && c.command == command;
            });
            const bool exempt = free_it != TOOLKIT_COMMANDS_WITHOUT_LOOKUPS.end() && free_it->second.count(command);
            // Does not stop at the first gap, so one run reports every uncovered command. A new
            // command needs a row above if it looks something up, or else an entry in
            // TOOLKIT_COMMANDS_WITHOUT_LOOKUPS.
            EXPECT_TRUE(tested || exempt) << "'" << command << "' of " << program << " is neither tested nor exempt";
        }
    }
}

// A command word no program has is a usage error in every program alike: status 2 and one line saying so,
// and no file written.
TEST(ToolkitProgramsTest, AnUnknownCommandExitsTwoWithOneErrorLine) {
    common::testing::TempRoot root;
    // Collects the paths of everything under the root that is not a folder. The set sorts them, so
    // two listings compare equal whatever order the directory iterator happens to use. Only names
    // are compared, not contents.
    const auto listing = [&] {
        std::set<std::string> found;
        for (const auto& e : fs::recursive_directory_iterator(root.path()))
            if (!e.is_directory()) found.insert(e.path().string());
        return found;
    };
    // Taken once, before any program runs. A file left by one program would also fail the check
    // for those after it, so the first program named in the failures is the one that wrote it.
    const auto before = listing();
    for (const auto& [program, path] : toolkit_program_paths()) {
        SCOPED_TRACE(program);
        common::ProcessOptions o;
        o.timeout_s = 60;
        const auto r = common::testing::run_from_test({path, "frobnicate"}, o);
        // 2 keeps a call the program does not understand apart from 1, which the table above
        // expects when a lookup finds nothing.
        EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
        EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
        // Searched for anywhere in the text, since the programs may word the sentence differently
        // as long as it repeats the word that was typed.
        EXPECT_NE(r.err.find("frobnicate"), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // Inside the loop, so that the trace names the program that had just run.
        EXPECT_EQ(listing(), before) << "an unknown command wrote a file";
    }
}

}  // namespace
}  // namespace pipeline::orchestrator
