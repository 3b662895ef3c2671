/*
 * Pins how Linter turns the runs of black, isort, flake8, mypy, eslint and prettier into a
 * LintReport. The scripted cases set a tool's output, error text and exit code in a
 * QualityFixture, lint the fixture's project, and then read back both the report and the arguments
 * the tools were called with. Two cases run real programs instead and skip themselves when those
 * are not installed. Scripting has to come before the lint call it is meant for, and several
 * checks index results by position, so they depend on the tool order that the first test fixes.
 */
#include "pipeline/modules/quality/linter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "common/process.h"
#include "common/test_support.h"
#include "common/text.h"

#include "pipeline/modules/quality/quality_test_support.h"

namespace pipeline::modules::quality {
namespace {

using testing::QualityFixture;

// Flattens a report to "tool/language" strings in report order, so that a single comparison covers
// which tools ran, for which language and in what sequence.
std::vector<std::string> lint_tools_of(const LintReport& report) {
    std::vector<std::string> out;
    for (const auto& r : report.results) out.push_back(r.tool + "/" + r.language);
    return out;
}

// Check mode must leave sources alone, so the exact arguments matter: black, isort and prettier
// get their check flags and eslint runs without --fix. Only flake8 is scripted to complain, which
// shows that one failing tool is enough to fail the whole report.
TEST(LinterTest, RunsEveryToolInTableOrderWithCheckFlagsAndCountsFailedLines) {
    QualityFixture fx;
    // Two findings around a blank line, the second padded with spaces. The blank line must not
    // count and the padding must go, which leaves 2 issues.
    fx.tool_output("flake8", "a.py:1:1: F401 unused\n\n   a.py:2:1: E302 blank lines  \n", 1);
    const LintReport report = Linter(fx.project()).lint();
    // Calling lint without languages covers both of them. The order matters beyond this check:
    // flake8 is read as results[2] below, and later tests take mypy as results[3].
    EXPECT_EQ(lint_tools_of(report), (std::vector<std::string>{"black/python", "isort/python", "flake8/python",
                                                                "mypy/python", "eslint/javascript",
                                                                "prettier/javascript"}));
    const std::string p = fx.project().string();
    EXPECT_EQ(fx.calls("black"), (std::vector<std::vector<std::string>>{{"--check", p}}));
    EXPECT_EQ(fx.calls("isort"), (std::vector<std::vector<std::string>>{{"--check-only", p}}));
    // The recorded arguments leave out npx itself. --no-install keeps npx from fetching an absent
    // package, and the JSON format carries the severity by which errors are told from warnings.
    EXPECT_EQ(fx.calls("npx-eslint"),
              (std::vector<std::vector<std::string>>{{"--no-install", "eslint", "--format", "json", p}}));
    // The patterns starting with "!" keep prettier away from caches, coverage data, the virtual
    // environment and the .pipeline_ files. Several names appear twice, once as a file and once as
    // a folder with its contents. The comparison is exact, so an exclusion added to the linter
    // must be added here at the same position.
    EXPECT_EQ(fx.calls("npx-prettier"),
              (std::vector<std::vector<std::string>>{{"--no-install", "prettier", "--check", p, "!**/.mypy_cache/**",
                                                      "!**/.pytest_cache/**", "!**/.coverage", "!**/.coverage.json",
                                                      "!**/.venv/**", "!**/.pipeline_state.json", "!**/.pipeline_state.json/**",
                                                      "!**/.pipeline_docs.json", "!**/.pipeline_docs.json/**",
                                                      "!**/.pipeline_coverage", "!**/.pipeline_coverage/**",
                                                      "!CLAUDE.md"}}));
    // Without the C++ escapes the pattern reads (^|/)(\.venv|venv|node_modules)/ and needs a whole
    // folder name: "src/venv/x.py" is left out, while "myvenv/x.py" is still checked, because a
    // letter precedes "venv" there and not a slash or the start.
    EXPECT_EQ(fx.calls("mypy"), (std::vector<std::vector<std::string>>{
                                    {"--cache-dir=" + p + "/.mypy_cache", "--exclude", "(^|/)(\\.venv|venv|node_modules)/", p}}));
    const LintResult& flake8 = report.results[2];
    ASSERT_EQ(flake8.issues.size(), 2u);
    EXPECT_EQ(flake8.issues[1].message, "a.py:2:1: E302 blank lines");
    EXPECT_FALSE(report.passed);
    EXPECT_EQ(report.total_issues, 2);
    // The full text is compared, so spacing, line order and the singular layout of the totals line
    // are all fixed here. There is no "Auto-fixed" line under a tool, because nothing was
    // rewritten.
    EXPECT_EQ(report.summary(),
              "=== Lint Report ===\n"
              "  [PASS] black (python): 0 issues\n"
              "  [PASS] isort (python): 0 issues\n"
              "  [FAIL] flake8 (python): 2 issues\n"
              "  [PASS] mypy (python): 0 issues\n"
              "  [PASS] eslint (javascript): 0 issues\n"
              "  [PASS] prettier (javascript): 0 issues\n"
              "  Total issues: 2 | Fixed: 0\n"
              "  Overall: FAIL");
}

// A tool that cannot be started must fail the report and not drop out of it. The reason goes into
// output, and issues stays empty, since nothing was found in the code itself.
TEST(LinterTest, MissingToolIsAFailedResultWithoutIssues) {
    QualityFixture fx;
    fx.only_tools({"isort", "flake8", "mypy"});
    // A language without tools adds no result and raises no error: "python" brings its four tools
    // and "cobol" none, hence 4.
    const LintReport report = Linter(fx.project()).lint(std::vector<std::string>{"python", "cobol"});
    ASSERT_EQ(report.results.size(), 4u);
    const LintResult& black = report.results[0];
    EXPECT_FALSE(black.passed);
    EXPECT_TRUE(black.issues.empty());
    EXPECT_EQ(black.output, "Tool not found: black. Please install it first.");
    EXPECT_FALSE(report.passed);
}

// Shows both sides of fix mode: eslint's entry passes with its complaints moved from issues to
// auto_fixed, while mypy, which only reports, keeps its issue and its failure.
TEST(LinterTest, FixModeCountsFormatterComplaintsAsFixedButNeverTheLinters) {
    QualityFixture fx;
    // What eslint --fix could not mend is left in its JSON report.
    fx.tool_output("npx-eslint",
                   R"([{"filePath": "x.js", "messages": [{"severity": 2, "message": "a", "line": 1, "column": 1},
                       {"severity": 2, "message": "b", "line": 2, "column": 1},
                       {"severity": 1, "message": "a warning", "line": 2, "column": 4},
                       {"severity": 2, "message": "c", "line": 3, "column": 1}]}])",
                   1);
    fx.tool_output("npx-prettier", "ok\n", 0);
    fx.tool_output("mypy", "a.py:1: error: bad\n", 1);
    const LintReport js = Linter(fx.project()).lint(std::vector<std::string>{"javascript"}, true);
    ASSERT_EQ(js.results.size(), 2u);
    EXPECT_TRUE(js.results[0].passed);
    // Of the four scripted messages three have severity 2 and one has severity 1. The warning is
    // left out of the count, which gives 3.
    EXPECT_EQ(js.results[0].auto_fixed, 3);
    EXPECT_TRUE(js.results[0].issues.empty());
    EXPECT_TRUE(js.passed);
    // prettier exited with 0 and had nothing to count, so the total is eslint's share alone: 3 + 0
    // = 3.
    EXPECT_EQ(js.total_fixed, 3);
    EXPECT_EQ(fx.calls("npx-eslint").back().back(), "--fix");
    // Index 2 follows "--no-install" and "prettier"; it is the place where check mode passes
    // --check.
    EXPECT_EQ(fx.calls("npx-prettier").back()[2], "--write");
    EXPECT_NE(js.summary().find("  [PASS] eslint (javascript): 0 issues\n         Auto-fixed: 3\n"), std::string::npos);

    const LintReport py = Linter(fx.project()).lint(std::vector<std::string>{"python"}, true);
    // black rewrites files unless told otherwise, so fix mode means dropping --check and passing
    // the path alone.
    EXPECT_EQ(fx.calls("black").back(), (std::vector<std::string>{fx.project().string()}));
    EXPECT_FALSE(py.results[3].passed);  // mypy is never "fixed"
    EXPECT_EQ(py.results[3].issues.size(), 1u);
}

// Complaints are forgiven only for a formatter that ran to its end. One fixture goes through three
// ways of not getting there: npx refusing the package, the time limit running out, and no tool on
// PATH at all.
TEST(LinterTest, FixModeDoesNotTurnAMissingOrStalledFormatterIntoAPass) {
    QualityFixture fx;
    // npx --no-install refuses a package that is not installed; that is a missing tool, not a fix. The
    // stand-ins answer at once, well inside the fixture's generous limit.
    fx.tool_output("npx-eslint", "", 1);
    // The ".err" file supplies the error stream. Exit code 1 also stands for ordinary findings, so
    // this text is what marks the run as a refusal.
    fx.tool_file("npx-eslint.err", "npm error npx canceled due to missing packages and no YES option: [\"eslint\"]\n");
    fx.tool_output("npx-prettier", "[warn] x.js\n", 1);
    const LintReport refused = Linter(fx.project()).lint(std::vector<std::string>{"javascript"}, true);
    ASSERT_EQ(refused.results.size(), 2u);
    EXPECT_FALSE(refused.results[0].passed);
    EXPECT_TRUE(refused.results[0].tool_missing);
    EXPECT_EQ(refused.results[0].auto_fixed, 0);
    // The message names eslint and not npx, although npx was the program that did start: the user
    // has to install the package.
    EXPECT_EQ(refused.results[0].output, "Tool not found: eslint. Please install it first.");
    EXPECT_TRUE(refused.results[1].passed);  // a formatter that ran did fix what it listed
    EXPECT_FALSE(refused.passed);

    // Only the stalled stand-ins race the short limit: they sleep a hundred times past it.
    fx.env().set("VELK_QUALITY_TOOL_TIMEOUT_S", "0.3");
    fx.tool_file("npx-eslint.sleep", "30");
    fx.tool_file("npx-prettier.sleep", "30");
    const LintReport stalled = Linter(fx.project()).lint(std::vector<std::string>{"javascript"}, true);
    ASSERT_EQ(stalled.results.size(), 2u);
    for (const auto& r : stalled.results) {
        EXPECT_FALSE(r.passed) << r.tool;
        // The refusal text from above is still set for eslint, so this also shows that a run cut
        // off by the limit is not taken for a missing tool.
        EXPECT_FALSE(r.tool_missing) << r.tool;
        EXPECT_EQ(r.auto_fixed, 0) << r.tool;
        // rfind with position 0 can match only at the very start, so this is a prefix test; the
        // output may go on after the tool's name.
        EXPECT_EQ(r.output.rfind("Tool timed out: " + r.tool, 0), 0u) << r.output;
    }
    EXPECT_FALSE(stalled.passed);

    // Puts back a long limit, so that the failures below come from the missing tools and not from
    // the 0.3 s of the step before.
    fx.env().set("VELK_QUALITY_TOOL_TIMEOUT_S", "20");
    fx.only_tools({});  // an empty folder of its own on PATH: every tool is missing
    const LintReport missing = Linter(fx.project()).lint(std::vector<std::string>{"python"}, true);
    EXPECT_FALSE(missing.results[0].passed);
    EXPECT_EQ(missing.results[0].output, "Tool not found: black. Please install it first.");
    EXPECT_EQ(missing.total_fixed, 0);
    // For a missing tool the summary says "not installed" where a tool that ran has its issue
    // count.
    EXPECT_NE(missing.summary().find("  [FAIL] black (python): not installed\n"), std::string::npos);
}

// Argument lists alone cannot prove that the exclusions and the cache folder work, so this case
// runs the real mypy and prettier. The project is seeded with damaged or badly formatted
// leftovers, which a tool that read them as sources would name.
TEST(LinterTest, RealMypyAndPrettierNameNoCacheFileAndMypyKeepsItsCache) {
    QualityFixture fx;
    // A first check, with no cache yet, reads the whole standard library stubs: slow on a loaded machine.
    fx.env().set("VELK_QUALITY_TOOL_TIMEOUT_S", "600");
    // GTEST_SKIP returns from the test at the first program that is absent. This has to come
    // before the links are made, because create_symlink does not mind a target that does not exist
    // and the failure would show up much later.
    const std::filesystem::path system_bin = "/usr/bin";
    for (const char* tool : {"mypy", "npx", "prettier", "node"})
        if (!std::filesystem::exists(system_bin / tool))
            GTEST_SKIP() << tool << " is not installed (scripts/install-deps installs it)";
    // Only the two tools looked at here (and what runs them) are on PATH: the other linters of the two
    // languages are then missing at once instead of each taking seconds.
    const std::filesystem::path bin = fx.env().path() / "real-bin";
    std::filesystem::create_directories(bin);
    for (const char* program : {"mypy", "npx", "prettier", "node", "sh"})
        std::filesystem::create_symlink(system_bin / program, bin / program);
    // From here on programs are found in this folder only. The linters left out are expected to
    // fail, which is why the test looks at single results and not at report.passed.
    fx.env().set("PATH", bin.string());
    // Both sources are already formatted and typed, so a complaint would have to come from the
    // leftovers.
    fx.write("app.py", "def f(x: int) -> int:\n    return x\n");
    fx.write("web.js", "const a = 1;\n");
    // What earlier runs of other tools leave behind, none of it formatted.
    fx.write(".mypy_cache/3.11/app.data.json", "{\"a\":1,\n\"b\" :2}");
    fx.write(".pytest_cache/v/cache/nodeids", "[\"x\"   ]");
    fx.write(".coverage.json", "{\"totals\":{ }}");
    fx.write(".coverage", "{\"x\":  1}");
    const LintReport report = Linter(fx.project()).lint(std::vector<std::string>{"python", "javascript"});
    std::vector<std::string> ran;
    for (const auto& r : report.results) {
        if (r.tool != "mypy" && r.tool != "prettier") continue;
        ran.push_back(r.tool);
        EXPECT_TRUE(r.passed) << r.tool << ": " << r.output;
        for (const auto& issue : r.issues) {
            EXPECT_EQ(issue.message.find("_cache"), std::string::npos) << r.tool << ": " << issue.message;
            EXPECT_EQ(issue.message.find(".coverage"), std::string::npos) << r.tool << ": " << issue.message;
        }
    }
    // Guards the loop above: if neither tool had a result, its checks would be skipped and the
    // test would pass without having looked at anything.
    EXPECT_EQ(ran, (std::vector<std::string>{"mypy", "prettier"}));
    // mypy keeps its cache in the project's .mypy_cache, past the damaged record left there, for the next check.
    EXPECT_TRUE(std::filesystem::exists(fx.project() / ".mypy_cache" / "3.11" / "app.meta.json"));
}

// Each row is one way a tool can answer: findings, a refused configuration, a crash or nothing to
// check. The exit code does not settle which: eslint exits with 1 both for a readable report with
// errors and for an unreadable one, so the text has to decide.
TEST(LinterTest, EachToolIsReadByItsOwnFindingsFormat) {
    // The reason wanted from this text is its third non-empty line. The greeting and the version
    // line come first and say nothing about the cause, so they must be passed over.
    const std::string eslint_config_error =
        "\nOops! Something went wrong! :(\n\nESLint: 10.17.0\n\nESLint couldn't find an eslint.config.* file.\n\n"
        "From ESLint v9.0.0, the default configuration file is now eslint.config.*.\n";
    // The key names the scripted program and tool the name in the report; they differ for the npx
    // tools, as in "npx-eslint" and "eslint". "@P@" marks where the project path belongs, which is
    // known only once the row's fixture exists.
    struct Row {
        const char* label;
        std::string key, tool, language, out, err;
        int exit_code;
        std::vector<std::string> issues;
        std::string not_measured;  // "" when the tool measured
    };
    const std::vector<Row> rows = {
        {"eslint without a configuration", "npx-eslint", "eslint", "javascript", "", eslint_config_error, 2, {},
         "failed: ESLint couldn't find an eslint.config.* file."},
        {"eslint errors from its JSON report, warnings left out", "npx-eslint", "eslint", "javascript",
         R"([{"filePath": "@P@/src/a.js", "messages": [
              {"ruleId": "no-undef", "severity": 2, "message": "'x' is not defined.", "line": 3, "column": 5},
              {"ruleId": "semi", "severity": 1, "message": "Missing semicolon.", "line": 4, "column": 9}]},
             {"filePath": "@P@/b.js", "messages": [
              {"ruleId": null, "fatal": true, "severity": 2, "message": "Parsing error: Unexpected token", "line": 1,
               "column": 2}]}])",
         "", 1, {"src/a.js:3:5: 'x' is not defined. (no-undef)", "b.js:1:2: Parsing error: Unexpected token"}, ""},
        {"eslint exit 1 with an unreadable report", "npx-eslint", "eslint", "javascript", "a.js: 1 problem", "", 1, {},
         "failed: a.js: 1 problem"},
        {"prettier's progress and advice are no findings", "npx-prettier", "prettier", "javascript",
         "Checking formatting...\n[warn] src/a.js\n[warn] Code style issues found in the above file. Run Prettier "
         "with --write to fix.\n",
         "", 1, {"[warn] src/a.js"}, ""},
        {"prettier refusing its configuration", "npx-prettier", "prettier", "javascript", "Checking formatting...\n",
         "[error] Invalid configuration for file \"a.js\":\n[error] Unexpected token\n", 2, {},
         "failed: [error] Invalid configuration for file \"a.js\":"},
        {"black's totals are no findings", "black", "black", "python", "",
         "would reformat @P@/a.py\n\nOh no! 💥 💔 💥\n1 file would be reformatted, 2 files would be left unchanged.\n", 1,
         {"would reformat @P@/a.py"}, ""},
        {"black on a file it cannot parse", "black", "black", "python", "",
         "error: cannot format @P@/a.py: Cannot parse: 1:4: def (\nOh no! 💥 💔 💥\n", 123,
         {"error: cannot format @P@/a.py: Cannot parse: 1:4: def ("}, ""},
        {"isort", "isort", "isort", "python", "",
         "ERROR: @P@/a.py Imports are incorrectly sorted and/or formatted.\nSkipped 2 files\n", 1,
         {"ERROR: @P@/a.py Imports are incorrectly sorted and/or formatted."}, ""},
        {"flake8 crashing on its configuration", "flake8", "flake8", "python", "",
         "Traceback (most recent call last):\n  File \"/usr/bin/flake8\", line 33\nValueError: bad option\n", 1, {},
         "failed: Traceback (most recent call last):"},
        {"mypy notes and totals are no findings", "mypy", "mypy", "python",
         "a.py:1: error: Name \"x\" is not defined  [name-defined]\na.py:1: note: See the docs\n"
         "Found 1 error in 1 file (checked 2 source files)\n",
         "", 1, {"a.py:1: error: Name \"x\" is not defined  [name-defined]"}, ""},
        {"mypy refusing its configuration", "mypy", "mypy", "python", "",
         "mypy: error: Cannot find config file 'setup.cfg'\n", 2, {}, "failed: mypy: error: Cannot find config file 'setup.cfg'"},
        {"mypy with no Python file to check", "mypy", "mypy", "python", "There are no .py[i] files in directory '.'\n", "", 2,
         {}, ""},
    };
    // A new fixture for each row keeps scripted output and error text from reaching the next one.
    for (const auto& row : rows) {
        QualityFixture fx;
        const std::string p = fx.project().string();
        fx.tool_output(row.key, common::replace_all(row.out, "@P@", p), row.exit_code);
        // Both streams matter: black and isort put their findings on the error stream, while mypy,
        // eslint and prettier use standard output.
        fx.tool_file(row.key + ".err", common::replace_all(row.err, "@P@", p));
        const LintReport report = Linter(fx.project()).lint(std::vector<std::string>{row.language});
        // The whole language is linted, so the row's tool is looked up by name among its
        // neighbours. The assertion after it must stay ahead of the first use of the iterator.
        const auto it = std::find_if(report.results.begin(), report.results.end(),
                                     [&](const LintResult& r) { return r.tool == row.tool; });
        ASSERT_NE(it, report.results.end()) << row.label;
        std::vector<std::string> issues;
        for (const auto& i : it->issues) issues.push_back(i.message);
        std::vector<std::string> expected;
        for (const auto& i : row.issues) expected.push_back(common::replace_all(i, "@P@", p));
        EXPECT_EQ(issues, expected) << row.label;
        EXPECT_EQ(it->not_measured, row.not_measured) << row.label;
        // A run that measured nothing takes no points and gives none.
        EXPECT_EQ(it->passed, row.not_measured.empty() && row.issues.empty()) << row.label;
        // The total spans the whole report, so this also requires that the language's other tools
        // found nothing.
        EXPECT_EQ(report.total_issues, static_cast<int>(row.issues.size())) << row.label;
        EXPECT_FALSE(it->tool_missing) << row.label;
        if (!row.not_measured.empty()) {
            // The tool's name is put before the reason, as in "not measured: eslint failed: a.js:
            // 1 problem".
            EXPECT_NE(report.summary().find("  [FAIL] " + row.tool + " (" + row.language + "): not measured: " +
                                            row.tool + " " + row.not_measured + "\n"),
                      std::string::npos)
                << report.summary();
        }
    }
}

// With both JavaScript tools broken there is no basis for a judgement. The report does not pass,
// yet its verdict is "not measured", which keeps 0 issues from being read as a good result.
TEST(LinterTest, NoToolThatMeasuredMakesTheReportNotMeasured) {
    QualityFixture fx;
    fx.tool_output("npx-eslint", "", 2);
    fx.tool_file("npx-eslint.err", "Oops! Something went wrong! :(\n\nESLint: 10.17.0\n\nTypeError: boom\n");
    fx.tool_output("npx-prettier", "", 2);
    fx.tool_file("npx-prettier.err", "[error] Cannot find package 'prettier-plugin-x'\n");
    const LintReport report = Linter(fx.project()).lint(std::vector<std::string>{"javascript"});
    EXPECT_FALSE(report.passed);
    EXPECT_EQ(report.total_issues, 0);
    EXPECT_EQ(report.verdict(), "not measured");
    EXPECT_NE(report.summary().find("eslint (javascript): not measured: eslint failed: TypeError: boom\n"),
              std::string::npos)
        << report.summary();
    EXPECT_NE(report.summary().find("\n  Overall: not measured"), std::string::npos) << report.summary();
}

// format_file picks one formatter for one file and runs it in writing mode, so the arguments carry
// no check flag.
TEST(LinterTest, FormatsOneFileByItsExtension) {
    QualityFixture fx;
    const Linter linter(fx.project());
    const LintResult py = linter.format_file("app/main.py");
    EXPECT_TRUE(py.passed);
    EXPECT_EQ(py.tool, "black");
    // The path is given relative to the project and joined to its root before black sees it, so
    // the result does not depend on the current folder.
    EXPECT_EQ(fx.calls("black").back(), (std::vector<std::string>{(fx.project() / "app/main.py").string()}));
    // The upper-case extension shows that letter case does not matter when the language is chosen.
    const LintResult ts = linter.format_file("src/App.TSX");
    EXPECT_EQ(ts.tool, "prettier");
    EXPECT_EQ(fx.calls("npx-prettier").back()[2], "--write");
    const LintResult other = linter.format_file("main.rb");
    EXPECT_FALSE(other.passed);
    EXPECT_EQ(other.tool, "unknown");
    EXPECT_EQ(other.output, "No formatter configured for language: unknown");
    // A language named by the caller wins over the extension: "x.py" alone would go to black, but
    // "go" is what gets looked up, and it has no formatter.
    EXPECT_EQ(linter.format_file("x.py", "go").output, "No formatter configured for language: go");
}

// The project's code is imported from its import root (backend/): tests that group `from app... import` as
// the project's own code pass isort only when isort is told that root. The real isort.
TEST(LinterImportRoot, TheProjectsOwnImportsSortAsFirstPartyWhenToldTheRoot) {
    if (!common::on_path("isort")) GTEST_SKIP() << "isort is not installed (scripts/install-deps installs it)";
    common::testing::TempRoot root;
    const std::filesystem::path project = root.path() / "shop";
    // The parent folders come first because ofstream does not create them. The stream is a
    // temporary that closes at the end of its statement, so the text is on disk before isort reads
    // it.
    const auto write = [&](const std::string& rel, const std::string& text) {
        std::filesystem::create_directories((project / rel).parent_path());
        std::ofstream(project / rel) << text;
    };
    write("backend/app/__init__.py", "");
    write("backend/app/store.py", "ITEMS: list[str] = []\n");
    write("backend/tests/__init__.py", "");
    // The imports stand in three groups: standard library, third party, own code. With the root
    // known, `app` is first party and its own group is right; otherwise isort files it as third
    // party and wants it next to pytest.
    write("backend/tests/test_store.py",
          "import os\n\nimport pytest\n\nfrom app.store import ITEMS\n\n\ndef test_empty() -> None:\n"
          "    assert ITEMS == [] and os.sep and pytest\n");
    struct Case {
        const char* root;
        bool passed;
    };
    // The files stay the same and only the root handed to Linter changes, so a difference in
    // isort's result can come from nothing else. The other Python tools may be absent or complain,
    // hence the lookup of isort alone.
    for (const Case c : {Case{"", false}, Case{"backend", true}}) {
        const LintReport report = Linter(project, c.root).lint(std::vector<std::string>{"python"});
        const auto isort = std::find_if(report.results.begin(), report.results.end(),
                                        [](const LintResult& r) { return r.tool == "isort"; });
        ASSERT_NE(isort, report.results.end());
        EXPECT_EQ(isort->passed, c.passed) << "root '" << c.root << "': " << isort->output;
    }
}

}  // namespace
}  // namespace pipeline::modules::quality
