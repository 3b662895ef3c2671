#include "pipeline/modules/quality/linter.h"

#include <gtest/gtest.h>

#include "pipeline/modules/quality/quality_test_support.h"

namespace pipeline::modules::quality {
namespace {

using testing::QualityFixture;

std::vector<std::string> lint_tools_of(const LintReport& report) {
    std::vector<std::string> out;
    for (const auto& r : report.results) out.push_back(r.tool + "/" + r.language);
    return out;
}

TEST(LinterTest, RunsEveryToolInTableOrderWithCheckFlagsAndCountsFailedLines) {
    QualityFixture fx;
    fx.tool_output("flake8", "a.py:1:1: F401 unused\n\n   a.py:2:1: E302 blank lines  \n", 1);
    const LintReport report = Linter(fx.project()).lint();
    EXPECT_EQ(lint_tools_of(report), (std::vector<std::string>{"black/python", "isort/python", "flake8/python",
                                                                "mypy/python", "eslint/javascript",
                                                                "prettier/javascript"}));
    const std::string p = fx.project().string();
    EXPECT_EQ(fx.calls("black"), (std::vector<std::vector<std::string>>{{"--check", p}}));
    EXPECT_EQ(fx.calls("isort"), (std::vector<std::vector<std::string>>{{"--check-only", p}}));
    EXPECT_EQ(fx.calls("npx-eslint"),
              (std::vector<std::vector<std::string>>{{"--no-install", "eslint", "--format", "json", p}}));
    EXPECT_EQ(fx.calls("npx-prettier"),
              (std::vector<std::vector<std::string>>{{"--no-install", "prettier", "--check", p, "!**/.mypy_cache/**",
                                                      "!**/.pytest_cache/**", "!**/.coverage", "!**/.coverage.json",
                                                      "!CLAUDE.md"}}));
    EXPECT_EQ(fx.calls("mypy"), (std::vector<std::vector<std::string>>{{"--cache-dir=/dev/null", p}}));
    const LintResult& flake8 = report.results[2];
    ASSERT_EQ(flake8.issues.size(), 2u);
    EXPECT_EQ(flake8.issues[1].message, "a.py:2:1: E302 blank lines");
    EXPECT_FALSE(report.passed);
    EXPECT_EQ(report.total_issues, 2);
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

TEST(LinterTest, MissingToolIsAFailedResultWithoutIssues) {
    QualityFixture fx;
    fx.only_tools({"isort", "flake8", "mypy"});
    const LintReport report = Linter(fx.project()).lint(std::vector<std::string>{"python", "cobol"});
    ASSERT_EQ(report.results.size(), 4u);
    const LintResult& black = report.results[0];
    EXPECT_FALSE(black.passed);
    EXPECT_TRUE(black.issues.empty());
    EXPECT_EQ(black.output, "Tool not found: black. Please install it first.");
    EXPECT_FALSE(report.passed);
}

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
    EXPECT_EQ(js.results[0].auto_fixed, 3);
    EXPECT_TRUE(js.results[0].issues.empty());
    EXPECT_TRUE(js.passed);
    EXPECT_EQ(js.total_fixed, 3);
    EXPECT_EQ(fx.calls("npx-eslint").back().back(), "--fix");
    EXPECT_EQ(fx.calls("npx-prettier").back()[2], "--write");
    EXPECT_NE(js.summary().find("  [PASS] eslint (javascript): 0 issues\n         Auto-fixed: 3\n"), std::string::npos);

    const LintReport py = Linter(fx.project()).lint(std::vector<std::string>{"python"}, true);
    EXPECT_EQ(fx.calls("black").back(), (std::vector<std::string>{fx.project().string()}));
    EXPECT_FALSE(py.results[3].passed);  // mypy is never "fixed"
    EXPECT_EQ(py.results[3].issues.size(), 1u);
}

TEST(LinterTest, FixModeDoesNotTurnAMissingOrStalledFormatterIntoAPass) {
    QualityFixture fx;
    // npx --no-install refuses a package that is not installed; that is a missing tool, not a fix. The
    // stand-ins answer at once, well inside the fixture's generous limit.
    fx.tool_output("npx-eslint", "", 1);
    fx.tool_file("npx-eslint.err", "npm error npx canceled due to missing packages and no YES option: [\"eslint\"]\n");
    fx.tool_output("npx-prettier", "[warn] x.js\n", 1);
    const LintReport refused = Linter(fx.project()).lint(std::vector<std::string>{"javascript"}, true);
    ASSERT_EQ(refused.results.size(), 2u);
    EXPECT_FALSE(refused.results[0].passed);
    EXPECT_TRUE(refused.results[0].tool_missing);
    EXPECT_EQ(refused.results[0].auto_fixed, 0);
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
        EXPECT_FALSE(r.tool_missing) << r.tool;
        EXPECT_EQ(r.auto_fixed, 0) << r.tool;
        EXPECT_EQ(r.output.rfind("Tool timed out: " + r.tool, 0), 0u) << r.output;
    }
    EXPECT_FALSE(stalled.passed);

    fx.env().set("VELK_QUALITY_TOOL_TIMEOUT_S", "20");
    fx.only_tools({});  // an empty folder of its own on PATH: every tool is missing
    const LintReport missing = Linter(fx.project()).lint(std::vector<std::string>{"python"}, true);
    EXPECT_FALSE(missing.results[0].passed);
    EXPECT_EQ(missing.results[0].output, "Tool not found: black. Please install it first.");
    EXPECT_EQ(missing.total_fixed, 0);
    EXPECT_NE(missing.summary().find("  [FAIL] black (python): not installed\n"), std::string::npos);
}

TEST(LinterTest, RealMypyAndPrettierNameNoCacheFile) {
    QualityFixture fx;
    // Without its cache mypy reads the whole standard library stubs each run: slow on a loaded machine.
    fx.env().set("VELK_QUALITY_TOOL_TIMEOUT_S", "600");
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
    fx.env().set("PATH", bin.string());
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
    EXPECT_EQ(ran, (std::vector<std::string>{"mypy", "prettier"}));
    // mypy kept its cache out of the project.
    EXPECT_FALSE(std::filesystem::exists(fx.project() / ".mypy_cache" / "3.11" / "app.meta.json"));
}

TEST(LinterTest, FormatsOneFileByItsExtension) {
    QualityFixture fx;
    const Linter linter(fx.project());
    const LintResult py = linter.format_file("app/main.py");
    EXPECT_TRUE(py.passed);
    EXPECT_EQ(py.tool, "black");
    EXPECT_EQ(fx.calls("black").back(), (std::vector<std::string>{(fx.project() / "app/main.py").string()}));
    const LintResult ts = linter.format_file("src/App.TSX");
    EXPECT_EQ(ts.tool, "prettier");
    EXPECT_EQ(fx.calls("npx-prettier").back()[2], "--write");
    const LintResult other = linter.format_file("main.rb");
    EXPECT_FALSE(other.passed);
    EXPECT_EQ(other.tool, "unknown");
    EXPECT_EQ(other.output, "No formatter configured for language: unknown");
    EXPECT_EQ(linter.format_file("x.py", "go").output, "No formatter configured for language: go");
}

}  // namespace
}  // namespace pipeline::modules::quality
