// Two of the toolkit's real programs writing one file at once lose no record: every write is a read, a check
// and a write under the file's lock, so an append and a rewrite of the whole file never cross. And a command
// that cannot write where it must changes nothing at all.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/fs.h"
#include "common/launch_test_support.h"
#include "common/process.h"
#include "common/regex.h"
#include "common/test_support.h"
#include "common/text.h"
#include "pipeline/orchestrator/agent_evaluator.h"
#include "pipeline/orchestrator/toolkit_files.h"
#include "pipeline/orchestrator/toolkit_programs_test_support.h"

namespace pipeline::orchestrator {
namespace {

namespace fs = std::filesystem;
using testing::toolkit_program_paths;

constexpr int WRITES = 12;  // by each of the two writers

std::string quoted(const std::string& word) { return "'" + common::replace_all(word, "'", "'\\''") + "'"; }

// A shell loop running `words` WRITES times ("{i}" in a word becomes the round), each failure one line.
std::string writer_loop(const std::string& program, const std::vector<std::string>& words) {
    std::string call = quoted(toolkit_program_paths().at(program));
    for (const auto& w : words) call += " " + common::replace_all(quoted(w), "{i}", "'\"$i\"'");
    return "for i in $(seq 1 " + std::to_string(WRITES) + "); do " + call +
           " >/dev/null 2>>\"$ERRS\" || echo \"failed: " + program + " $i\"; done";
}

std::string run_words(const std::string& program, const std::vector<std::string>& words) {
    std::vector<std::string> argv{toolkit_program_paths().at(program)};
    argv.insert(argv.end(), words.begin(), words.end());
    common::ProcessOptions o;
    o.timeout_s = 60;
    const auto r = common::testing::run_from_test(argv, o);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    return r.out;
}

// The id a program printed after `label` ("Logged: 0d59a76ceeb2 — seed").
std::string printed_id(const std::string& out, const std::string& pattern) {
    const common::Regex re(pattern);
    const auto m = re.search(out);
    EXPECT_TRUE(m) << out;
    return m ? m->str(1) : "";
}

struct Writers {
    const char* name;
    // Run before the writers; answers the word the writers' commands need (an id), or "".
    std::function<std::string()> setup;
    const char* program_a;
    std::vector<std::string> words_a;  // "{id}" is the setup's answer
    const char* program_b;
    std::vector<std::string> words_b;
    const char* file;  // under the data folder
    std::size_t records;
};

TEST(ToolkitWritersTest, TwoWritersAtOnceLoseNoRecord) {
    common::testing::TempRoot root;
    root.set("HOME", (root.path() / "home").string());
    const std::size_t N = WRITES;
    const std::vector<Writers> cases = {
        {"decision_log: appends beside rewrites of the whole file",
         [] { return printed_id(run_words("decision_log", {"log", "seed"}), R"(Logged: (\S+))"); },
         "decision_log", {"log", "decision {i}", "--outcome", "success"},
         "decision_log", {"feedback", "{id}", "good", "note {i}"}, "decisions.jsonl", 1 + N},
        {"knowledge_capture: appends beside rewrites of the whole file",
         [] { return printed_id(run_words("knowledge_capture", {"capture", "seed"}), R"(Captured: (\S+))"); },
         "knowledge_capture", {"capture", "entry {i}"},
         "knowledge_capture", {"feedback", "{id}", "7"}, "knowledge.jsonl", 1 + N},
        {"multi_agent: two planners, each rewriting the runs", [] { return std::string(); },
         "multi_agent", {"plan", "add login {i}"}, "multi_agent", {"plan", "add search {i}"}, "multi_agent.jsonl", 2 * N},
        {"task_tracker: two creators, each rewriting the projects", [] { return std::string(); },
         "task_tracker", {"create", "A{i}"}, "task_tracker", {"create", "B{i}"}, "projects.jsonl", 2 * N},
        {"agent_evaluator: two registrars, each rewriting the profiles", [] { return std::string(); },
         "agent_evaluator", {"register", "a{i}", "--role", "dev"},
         "agent_evaluator", {"register", "b{i}", "--role", "qa"}, PROFILES_FILE, 2 * N},
        {"orchestrate: two runs at once, each logging its pre-flight and its start", [] { return std::string(); },
         "orchestrate", {"run", "task a{i}"}, "orchestrate", {"run", "task b{i}"}, "activity_log.jsonl", 2 * 2 * N},
        {"postmortem: two appenders", [] { return std::string(); },
         "postmortem", {"log", "incident a{i}"}, "postmortem", {"log", "incident b{i}"}, "postmortems.jsonl", 2 * N},
        {"impact_analyzer: two appenders", [] { return std::string(); },
         "impact_analyzer", {"log", "a{i}.py"}, "impact_analyzer", {"log", "b{i}.py"}, "change_log.jsonl", 2 * N},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root.path() / "data");
        fs::remove_all(root.path() / "state");
        const std::string id = c.setup();
        const auto with_id = [&](std::vector<std::string> words) {
            for (auto& w : words) w = common::replace_all(w, "{id}", id);
            return words;
        };
        const fs::path errs = root.path() / "writers.err";
        fs::remove(errs);
        const std::string script = "(" + writer_loop(c.program_a, with_id(c.words_a)) + ") & (" +
                                   writer_loop(c.program_b, with_id(c.words_b)) + ") & wait";
        common::ProcessOptions o;
        o.timeout_s = 600;
        o.extra_env["ERRS"] = errs.string();
        const auto r = common::testing::run_from_test({"/bin/sh", "-c", script}, o);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, "") << common::read_text(errs).value_or("");
        EXPECT_EQ(read_jsonl(toolkit_data_dir() / c.file).size(), c.records);
    }
}

// A command that must write where it cannot (a data folder mounted read-only, whose activity log alone is
// writable) fails before its first write: the log it could have appended to keeps its bytes.
TEST(ToolkitWritersTest, ARunThatCannotWriteItsStateChangesNothing) {
    if (!fs::exists("/usr/bin/bwrap")) GTEST_SKIP() << "bubblewrap is not installed (scripts/install-deps installs it)";
    common::testing::TempRoot root;
    root.set("HOME", (root.path() / "home").string());
    run_words("orchestrate", {"run", "first"});
    const fs::path data = root.path() / "data";
    const fs::path log = data / "activity_log.jsonl";
    const auto before = common::read_text(log);
    const auto state = common::read_text(data / "orchestrator_state.json");
    ASSERT_TRUE(before && state);
    common::ProcessOptions o;
    o.timeout_s = 60;
    const auto probe = common::testing::run_own_from_test(
        {"/usr/bin/bwrap", "--bind", "/", "/", "--ro-bind", data.string(), data.string(), "--bind", log.string(),
         log.string(), "/bin/true"},
        o);
    if (!probe.ok()) GTEST_SKIP() << "bubblewrap cannot mount here: " << probe.err;
    const auto r = common::testing::run_own_from_test(
        {"/usr/bin/bwrap", "--bind", "/", "/", "--ro-bind", data.string(), data.string(), "--bind", log.string(),
         log.string(), toolkit_program_paths().at("orchestrate"), "run", "second"},
        o);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("cannot write in " + data.string()), std::string::npos) << r.err;
    EXPECT_EQ(common::read_text(log), before);
    EXPECT_EQ(common::read_text(data / "orchestrator_state.json"), state);
}

}  // namespace
}  // namespace pipeline::orchestrator
