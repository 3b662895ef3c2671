// The README's first screen, run instead of read: every `make` target it names exists and builds what the
// lines after it run, every program line runs from this build with the flags it shows, and the dashboard
// address is where a started node serves its page.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/fs.h"
#include "common/launch_test_support.h"
#include "common/process.h"
#include "common/regex.h"
#include "common/test_support.h"
#include "common/text.h"
#include "tests/e2e/node_process.h"

namespace tests::e2e {
namespace {

namespace fs = std::filesystem;
using common::Regex;

fs::path source_dir() { return VELK_TEST_SOURCE_DIR; }

fs::path build_dir() {
    const char* dir = std::getenv("VELK_TEST_BINARY_DIR");
    return dir && *dir ? fs::path(dir) : fs::path();
}

std::string readme_commands() {
    const std::string readme = common::read_text(source_dir() / "README.md").value_or("");
    const std::size_t at = readme.find("\n## Commands\n");
    if (at == std::string::npos) return "";
    const std::size_t end = readme.find("\n## ", at + 1);
    return readme.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// What `make -n <target>` would run in the checkout: the commands, not executed.
std::string make_dry_run(const std::string& target) {
    common::ProcessOptions o;
    o.cwd = source_dir();
    o.timeout_s = 120;
    const auto r = common::testing::run_from_test({"make", "-n", target}, o);
    return r.exit_code == 0 ? r.out : "";
}

// The file a CMake target of this build makes, relative to the build folder (from ninja's own graph).
std::set<std::string> target_outputs(const std::string& target) {
    common::ProcessOptions o;
    o.timeout_s = 60;
    const auto r = common::testing::run_from_test({"ninja", "-C", build_dir().string(), "-t", "query", target}, o);
    std::set<std::string> outputs;
    if (r.exit_code != 0) return outputs;
    std::istringstream lines(r.out);
    bool inputs = false;
    for (std::string line; std::getline(lines, line);) {
        const std::string s = common::strip(line);
        if (s.starts_with("input:")) inputs = true;
        else if (s.starts_with("outputs:")) inputs = false;
        else if (inputs && !s.empty() && !line.starts_with("  input") && s != "|" && s != "||") outputs.insert(s);
    }
    return outputs;
}

struct ProgramLine {
    std::string make_target;          // the `make` target the line says builds it
    std::vector<std::string> words;   // the command as the README gives it
};

// Each first-screen line that runs a built program: `make <target>` ..., then `./<folder>/apps/...`.
std::vector<ProgramLine> program_lines(const std::string& commands) {
    static const Regex LINE(R"re(`make ([a-z]+)`[^\n]*?`(\./[^`]+)`)re");
    std::vector<ProgramLine> lines;
    for (const auto& m : LINE.finditer(commands)) lines.push_back({m.str(1), common::testing::shell_words(m.str(2))});
    return lines;
}

TEST(ReadmeFirstScreenTest, EveryMakeTargetItNamesIsARuleOfTheMakefile) {
    ASSERT_FALSE(readme_commands().empty()) << "README.md has no Commands section";
    static const Regex MAKE(R"re(`make ([a-z]+)`|^    make ([a-z]+)\b)re", common::RE_MULTILINE);
    std::set<std::string> named;  // anywhere on the README, not only its first screen
    const std::string readme = common::read_text(source_dir() / "README.md").value_or("");
    for (const auto& m : MAKE.finditer(readme)) named.insert(m.str(1).empty() ? m.str(2) : m.str(1));
    EXPECT_TRUE(named.count("run") && named.count("test")) << "the two set-up commands are not both named";
    for (const auto& target : named) EXPECT_FALSE(make_dry_run(target).empty()) << "`make " << target << "` fails";
}

// Each program line: the make target it names builds, in the folder the line runs from, a CMake target
// whose output is the program; and the program, run from this build, takes the line's options.
TEST(ReadmeFirstScreenTest, EachProgramLineRunsWhatItsMakeTargetBuilds) {
    if (build_dir().empty()) GTEST_SKIP() << "VELK_TEST_BINARY_DIR is not set (run through ctest)";
    const auto lines = program_lines(readme_commands());
    ASSERT_GE(lines.size(), 2u) << "the first screen names no program to run after `make programs`";
    static const Regex BUILD(R"re(cmake --build (\S+) [^\n]*--target ([^\n]+))re");
    for (const auto& line : lines) {
        ASSERT_FALSE(line.words.empty());
        const fs::path shown = line.words[0].substr(2);  // without "./"
        const std::string folder = shown.begin()->string();
        const fs::path relative = shown.lexically_relative(folder);
        const std::string dry = make_dry_run(line.make_target);
        ASSERT_FALSE(dry.empty()) << "`make " << line.make_target << "` fails";
        // The targets the rule builds in that folder ($(TOOLKIT) expanded by make itself).
        std::set<std::string> targets;
        for (const auto& m : BUILD.finditer(dry)) {
            if (m.str(1) != folder) continue;
            for (const auto& t : common::testing::shell_words(m.str(2))) targets.insert(t);
        }
        ASSERT_FALSE(targets.empty()) << "`make " << line.make_target << "` builds nothing in " << folder << "/";
        bool built = false;
        for (const auto& t : targets) built = built || target_outputs(t).count(relative.string()) > 0;
        EXPECT_TRUE(built) << "`make " << line.make_target << "` builds no target whose output is " << relative.string();
        // The program as this build made it takes the options the line shows.
        const fs::path program = build_dir() / relative;
        ASSERT_TRUE(fs::exists(program)) << program;
        common::ProcessOptions o;
        o.timeout_s = 60;
        const auto help = common::testing::run_from_test({program.string(), "--help"}, o);
        EXPECT_EQ(help.exit_code, 0) << program << " --help: " << help.err;
        for (std::size_t i = 1; i < line.words.size(); ++i) {
            const std::string& w = line.words[i];
            if (!w.starts_with("-") || w == "--help") continue;
            const std::string flag = w.substr(0, w.find('='));
            // The whole option, not a prefix of a longer one: "--auto" is no "--auto-approve".
            const Regex option("(?<![A-Za-z0-9-])" + flag + "(?![A-Za-z0-9-])");
            EXPECT_TRUE(option.test(help.out + help.err))
                << relative.string() << " has no option " << flag << " (README: " << w << ")";
        }
    }
}

// "A toolkit program, built by `make programs` too ... (each under apps/)": every toolkit program of apps/
// and the runner are among the targets the rule builds, as make itself expands them.
TEST(ReadmeFirstScreenTest, MakeProgramsBuildsTheRunnerAndEveryToolkitProgram) {
    const std::string dry = make_dry_run("programs");
    ASSERT_FALSE(dry.empty()) << "`make programs` fails";
    static const Regex BUILD(R"re(cmake --build \S+ [^\n]*--target ([^\n]+))re");
    std::set<std::string> targets;
    for (const auto& m : BUILD.finditer(dry)) {
        for (const auto& t : common::testing::shell_words(m.str(1))) targets.insert(t);
    }
    EXPECT_TRUE(targets.count("anvilrun")) << dry;
    for (const auto& entry : fs::directory_iterator(source_dir() / "apps")) {
        const std::string cmake = common::read_text(entry.path() / "CMakeLists.txt").value_or("");
        if (cmake.find("pipeline_orchestrator_cli") == std::string::npos) continue;
        EXPECT_TRUE(targets.count(entry.path().filename().string()))
            << "`make programs` does not build " << entry.path().filename().string();
    }
}

// `make run` starts the program its own build makes; the dashboard line's address is the default port of
// that program and the page it serves there.
TEST(ReadmeFirstScreenTest, MakeRunStartsTheNodeWhoseDashboardTheReadmeNames) {
    if (build_dir().empty()) GTEST_SKIP() << "VELK_TEST_BINARY_DIR is not set (run through ctest)";
    const std::string dry = make_dry_run("run");
    ASSERT_FALSE(dry.empty());
    static const Regex BUILD(R"re(cmake --build (\S+) [^\n]*--target (\S+))re");
    const auto build = BUILD.search(dry);
    ASSERT_TRUE(build) << dry;
    const std::string folder = build->str(1);
    static const Regex RUN(R"re(^\./(\S+)\s*$)re", common::RE_MULTILINE);
    const auto run = RUN.search(dry);
    ASSERT_TRUE(run) << "`make run` runs no program: " << dry;
    const fs::path ran = fs::path(run->str(1)).lexically_relative(folder);
    EXPECT_EQ(target_outputs(build->str(2)).count(ran.string()), 1u)
        << "`make run` builds " << build->str(2) << " but runs " << run->str(1);
    EXPECT_EQ(ran, velk_node_binary().lexically_relative(build_dir())) << "`make run` runs another program";

    static const Regex DASHBOARD(R"re(dashboard[^\n]*http://localhost:(\d+)(/[^\s)]*))re");
    const auto dash = DASHBOARD.search(readme_commands());
    ASSERT_TRUE(dash) << "the first screen gives no dashboard address";
    // The node's own default port: its banner, printed before it listens, on an address it cannot bind, so
    // no port is taken by this test.
    std::string out;
    common::testing::TempRoot root;
    run_node_to_exit({{"VELK_PORT", ""}, {"VELK_HOST", "192.0.2.1"}}, root.path(), 60.0, &out);
    EXPECT_NE(out.find("   API:       http://localhost:" + dash->str(1) + "\n"), std::string::npos)
        << "the node's default port is not the README's " << dash->str(1) << ":\n" << out;
    NodeProcess node;
    const HttpReply page = node.get(dash->str(2));
    EXPECT_EQ(page.status, 200) << dash->str(2);
    EXPECT_NE(page.body.find("<html"), std::string::npos) << "GET " << dash->str(2) << " is not the dashboard page";
}

}  // namespace
}  // namespace tests::e2e
