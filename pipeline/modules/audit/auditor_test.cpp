/*
 * Tests the audit's score, grade, statistics and Markdown summary, and whole runs of the auditor.
 * Some tests fill an AuditReport by hand with small made-up sub-reports and pass it to score_audit
 * or audit_summary. Others run a ProjectAuditor over a fixture project, either with injected
 * module functions or with the real modules over tools whose output the fixture sets. The expected
 * scores start at 100 and lose 20 per critical, 10 per high and 3 per medium finding, 0.5 per lint
 * issue, 5 per dependency issue and 1 per refactoring suggestion, with caps on the last three.
 */
#include "pipeline/modules/audit/auditor.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>

#include "pipeline/modules/quality/quality_test_support.h"

namespace pipeline::modules::audit {
namespace {

using testing::QualityFixture;
using testing::LogLines;
namespace fs = std::filesystem;

// Findings are stored critical first, then high, then medium, and the line numbers start again at
// 1 for each severity. Medium findings alone leave the scan passed. The summary test relies on
// this order.
quality::ScanReport scan_with(int critical, int high, int medium) {
    quality::ScanReport r;
    auto add = [&](int n, const char* severity) {
        for (int i = 0; i < n; ++i) r.issues.push_back({severity, "x", std::string(severity) + " finding", "a.py", i + 1, std::nullopt, ""});
    };
    add(critical, "critical");
    add(high, "high");
    add(medium, "medium");
    r.passed = critical == 0 && high == 0;
    return r;
}

// Sets the total without any per-tool results. The score works from the total, and a report with
// no results still counts as measured, which is why the score table gets real grades from it.
quality::LintReport lint_with(int issues) {
    quality::LintReport r;
    r.total_issues = issues;
    r.passed = issues == 0;
    return r;
}

// The total of dependencies keeps its default, so the summary test sees "Total: 0 | Issues: 1".
DepReport deps_with(int issues) {
    DepReport r;
    for (int i = 0; i < issues; ++i) r.issues.push_back({"unused", "pkg" + std::to_string(i), "low", "m", "", "", "", ""});
    return r;
}

maintain::RefactorReport refactors_with(int n) {
    maintain::RefactorReport r;
    for (int i = 0; i < n; ++i) r.suggestions.push_back({"improve_naming", "a.py", i + 1, i + 1, "d", "info", "", "", 0.5});
    return r;
}

// Pins the deduction for each kind of finding, the caps and the lower bound of 0, together with
// the grade and the pass mark.
TEST(AuditorTest, ScoreGradeAndPassTable) {
    struct Case {
        int critical, high, medium, lint;
        // An empty optional means the section did not run, which is different from a section that
        // ran and found nothing.
        std::optional<int> deps, refactors;
        double score;
        std::string grade;
        bool passed;
    };
    // First row: 100 - 20 - 2*10 - 10*0.5 = 55. Second: lint 60*0.5 = 30 is capped at 25, four
    // dependency issues worth 20 at 15, and 14 suggestions at 10, leaving 50. Third: four high
    // findings leave 60 and the audit passes, although the scan's own `passed` is false. Last: six
    // criticals would take 120, so the score stops at 0.
    const std::vector<Case> cases = {
        {1, 2, 0, 10, std::nullopt, std::nullopt, 55.0, "D", false},
        {0, 0, 0, 60, 4, 14, 50.0, "D", false},  // caps: 25, 15, 10
        {0, 4, 0, 0, std::nullopt, std::nullopt, 60.0, "C", true},
        {0, 0, 0, 21, std::nullopt, std::nullopt, 89.5, "B", true},
        {0, 0, 1, 0, 0, 0, 97.0, "A", true},
        {6, 0, 0, 0, std::nullopt, std::nullopt, 0.0, "F", false},
    };
    for (const auto& c : cases) {
        AuditReport report;
        report.security = scan_with(c.critical, c.high, c.medium);
        report.lint = lint_with(c.lint);
        if (c.deps) report.dependencies = deps_with(*c.deps);
        if (c.refactors) report.refactoring = refactors_with(*c.refactors);
        score_audit(report, false);
        EXPECT_DOUBLE_EQ(report.score, c.score) << c.lint;
        EXPECT_EQ(report.grade, c.grade) << c.score;
        EXPECT_EQ(report.passed, c.passed) << c.score;
    }
}

// The counter is atomic because a full audit calls the modules from several threads. It is
// captured by reference and has to outlive the auditor that holds these functions.
AuditModules injected(std::atomic<int>& deps_calls) {
    AuditModules m;
    m.lint = [](const fs::path&) { return lint_with(10); };
    m.security = [](const fs::path&) { return scan_with(1, 2, 0); };
    m.dependencies = [&deps_calls](const fs::path&) {
        ++deps_calls;
        return deps_with(9);
    };
    m.refactoring = [](const fs::path&) { return refactors_with(30); };
    return m;
}

// Quick: 100 - 20 - 2*10 - 10*0.5 = 55. The full run also loses the capped 15 for nine dependency
// issues and the capped 10 for thirty suggestions, which leaves 30.
TEST(AuditorTest, QuickAuditRunsOnlyLintAndScan) {
    QualityFixture fx;
    std::atomic<int> deps_calls = 0;
    const ProjectAuditor auditor(fx.project(), injected(deps_calls));
    const AuditReport quick = auditor.run_quick();
    EXPECT_DOUBLE_EQ(quick.score, 55.0);
    EXPECT_EQ(quick.grade, "D");
    EXPECT_FALSE(quick.passed);
    EXPECT_FALSE(quick.dependencies.has_value());
    EXPECT_FALSE(quick.refactoring.has_value());
    // Checked before the full run, which raises the counter to 1.
    EXPECT_EQ(deps_calls.load(), 0);
    const AuditReport full = auditor.run_full();
    EXPECT_DOUBLE_EQ(full.score, 30.0);
    EXPECT_EQ(deps_calls.load(), 1);
    const common::Json d = quick.to_dict();
    // A section that did not run still has its key, with null rather than false, so a reader can
    // tell "not run" from "failed".
    EXPECT_TRUE(d["dependencies"]["passed"].is_null());
    EXPECT_EQ(d["security"], (common::Json{{"passed", false}, {"total_issues", 3}, {"critical", 1}, {"high", 2}}));
    EXPECT_EQ(d["project_name"], "project");
}

TEST(AuditorTest, AFailingModuleMakesTheAuditFailWhateverItsScore) {
    QualityFixture fx;
    AuditModules m;
    m.lint = [](const fs::path&) { return lint_with(0); };
    // The return type has to be written out: a lambda that just throws would be deduced to return
    // void and would not fit the std::function.
    m.security = [](const fs::path&) -> quality::ScanReport { throw std::runtime_error("scanner crashed"); };
    m.dependencies = [](const fs::path&) { return deps_with(0); };
    m.refactoring = [](const fs::path&) { return refactors_with(0); };
    const AuditReport report = ProjectAuditor(fx.project(), m).run_full();
    // The score covers what ran; without the scanner's part there is no grade for the project.
    EXPECT_DOUBLE_EQ(report.score, 100.0);
    EXPECT_EQ(report.grade, "?");
    EXPECT_FALSE(report.passed);
    // The failed module leaves its section empty, while the results of the others are kept.
    EXPECT_FALSE(report.security.has_value());
    EXPECT_TRUE(report.lint.has_value());
}

TEST(AuditorTest, MissingPathFailsAtConstruction) {
    QualityFixture fx;
    const fs::path missing = fx.project() / "nowhere";
    try {
        // The constructor itself must throw, before any audit is started; reaching the next line
        // fails the test.
        ProjectAuditor auditor(missing);
        FAIL() << "constructed";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "Project path not found: " + missing.string());
    }
}

TEST(AuditorTest, StatisticsCountTheProjectUnderAProjectsFolderButNotItsSkippedParts) {
    QualityFixture fx;
    // The project lies below a folder named "projects", which is in the skip table. The skip rule
    // must look at the path inside the project, or every file here would be left out.
    const fs::path project = fx.project() / "projects" / "shop";
    // Three lines: a CRLF counts as one line end, and the last line counts without one. App.TSX
    // adds one line and shows that extensions match in any case. util.js adds two despite a byte
    // that is not valid UTF-8. The empty README.md counts as an other file with no lines. Total 3
    // + 1 + 2 + 0 = 6.
    QualityFixture::write_file(project / "app.py", "a\nb\r\nc");
    QualityFixture::write_file(project / "web" / "App.TSX", "x\n");
    QualityFixture::write_file(project / "web" / "util.js", "\xff\n\n");
    QualityFixture::write_file(project / "README.md", "");
    // A plain file whose name is in the skip table is left out too, just like the node_modules
    // folder below.
    QualityFixture::write_file(project / ".env", "KEY=1\n");
    QualityFixture::write_file(project / "node_modules" / "lib" / "i.js", "x\n");
    const ProjectStats stats = collect_stats(project);
    EXPECT_EQ(stats.total_files, 4);
    EXPECT_EQ(stats.total_lines, 6);
    EXPECT_EQ(stats.python_files, 1);
    EXPECT_EQ(stats.typescript_files, 1);
    EXPECT_EQ(stats.javascript_files, 1);
    EXPECT_EQ(stats.other_files, 1);
    EXPECT_EQ(stats.languages, (std::vector<std::string>{"javascript", "python", "typescript"}));
}

// Compares the whole text, so a change in wording, order or blank lines shows up here.
TEST(AuditorTest, MarkdownSummary) {
    AuditReport report;
    report.project_name = "shop";
    report.timestamp = "2026-12-16T01:02:03";
    // Expected as "1.2s": 1.25 is exact in binary, and the tie goes to the even digit.
    report.duration_seconds = 1.25;
    report.stats = ProjectStats{12, 12345, 3, 2, 1, 6, {"javascript", "python", "typescript"}};
    report.security = scan_with(1, 5, 1);
    // Index 1 is the first high finding. Without file and line its message must end with no place
    // after it.
    report.security->issues[1].file.reset();
    report.security->issues[1].line.reset();
    report.lint = lint_with(3);
    // The failing tool gets a line with its issue count; the passing black below must get none.
    report.lint->results.push_back({"flake8", "python", false, {{"a"}, {"b"}, {"c"}}, "", 0, false, ""});
    report.lint->results.push_back({"black", "python", true, {}, "", 0, false, ""});
    report.dependencies = deps_with(1);
    report.refactoring = refactors_with(1);
    report.refactoring->files_scanned = 4;
    // Must come before the summary, which reads score and grade. 100 - 20 - 5*10 - 3 - 3*0.5 - 5 -
    // 1 = 19.5. The five listed findings are the critical one and four of the high ones, so a.py:5
    // and the medium one do not appear.
    score_audit(report, false);
    EXPECT_EQ(audit_summary(report),
              "# Audit Report: shop\n"
              "**Score: 19.5/100 (Grade: F)**\n"
              "**Date:** 2026-12-16T01:02:03\n"
              "**Duration:** 1.2s\n"
              "\n"
              "## Project Stats\n"
              "- Files: 12 (12,345 lines)\n"
              "- Python: 3 | JS: 2 | TS: 1\n"
              "- Languages: javascript, python, typescript\n"
              "\n"
              "## Security: FAIL\n"
              "- Critical: 1 | High: 5 | Medium: 1\n"
              "  - [CRITICAL] critical finding (a.py:1)\n"
              "  - [HIGH] high finding\n"
              "  - [HIGH] high finding (a.py:2)\n"
              "  - [HIGH] high finding (a.py:3)\n"
              "  - [HIGH] high finding (a.py:4)\n"
              "\n"
              "## Code Quality: FAIL\n"
              "- Issues: 3\n"
              "  - flake8 (python): 3 issues\n"
              "\n"
              "## Dependencies: PASS\n"
              "- Total: 0 | Issues: 1\n"
              "  - [unused] pkg0: m\n"
              "\n"
              "## Refactoring Suggestions: 1\n"
              "- Files scanned: 4\n"
              "  - [improve_naming] a.py:1 — d\n");
}

// An audit none of whose sections measured anything has no score, whatever number its deductions left.
TEST(AuditorTest, AnAuditThatMeasuredNothingHasNoScore) {
    AuditReport report;
    report.project_name = "shop";
    // Set by hand without score_audit, so measured_sections stays empty. The summary must go by
    // that list and ignore the 100.
    report.score = 100;
    report.not_measured = {"lint: black not installed"};
    const std::string summary = audit_summary(report);
    // Compares just the part before the date: the title and the score line.
    EXPECT_EQ(summary.substr(0, summary.find("**Date:")), "# Audit Report: shop\n**Score: not measured**\n")
        << summary;
}

// Runs the real modules, with flake8 answering one finding and exit status 1. The literal in
// app.py is the one high finding, and requests is declared but not imported, which makes it the
// one unused dependency.
TEST(AuditorTest, FullAuditWithTheRealModulesOverStandInTools) {
    QualityFixture fx;
    fx.write("app.py", "api_key = \"abcdefghijklmnopqrst\"\n");
    fx.write("requirements.txt", "requests\n");
    fx.tool_output("flake8", "app.py:1:1: E501\n", 1);
    const AuditReport report = ProjectAuditor(fx.project()).run_full();
    ASSERT_TRUE(report.lint && report.security && report.dependencies && report.refactoring && report.stats);
    EXPECT_EQ(report.lint->total_issues, 1);
    EXPECT_EQ(report.security->high_count(), 1);
    EXPECT_EQ(report.dependencies->unused_count(), 1);
    EXPECT_EQ(report.stats->total_files, 2);
    // 100 - 10 (high) - 0.5 (lint) - 5 (one dependency issue) - refactoring suggestions
    EXPECT_DOUBLE_EQ(report.score, 84.5 - static_cast<double>(report.refactoring->suggestions.size()));
    EXPECT_NE(report.summary.find("## Security: FAIL"), std::string::npos);
}

// A small project with findings for every scanner: shell=True and eval for bandit, a password literal and an
// f-string SELECT for the line scans, an innerHTML sink in a script, and one unused package per language.
void write_risky_project(const QualityFixture& fx) {
    fx.write("app.py",
             "import subprocess\n\n\ndef run(cmd, user_id):\n    subprocess.run(cmd, shell=True)\n"
             "    value = eval(cmd)\n    password = \"hunter22secret\"\n"
             "    query = f\"SELECT * FROM users WHERE id = {user_id}\"\n    return value, query\n");
    fx.write("web.js", "document.getElementById('out').innerHTML = userInput;\n");
    fx.write("requirements.txt", "requests\n");
    fx.write("package.json", R"({"dependencies": {"left-pad": "1.3.0"}})");
    // Exit status 1 goes with the findings, as bandit does when it reports some; it must not be
    // taken for a failed run.
    fx.tool_output("bandit", R"({"results": [
        {"issue_severity": "HIGH", "issue_text": "subprocess call with shell=True", "filename": "app.py",
         "line_number": 5, "test_id": "B602"},
        {"issue_severity": "MEDIUM", "issue_text": "Use of possibly insecure function eval", "filename": "app.py",
         "line_number": 6, "test_id": "B307"}]})", 1);
}

// Matches a whole line. Line ends are put around both strings so that the first and last lines can
// match, while a mere part of a longer line cannot.
bool has_line(const std::string& text, const std::string& line) {
    return ("\n" + text + "\n").find("\n" + line + "\n") != std::string::npos;
}

// Runs the same project twice, with and without outside tools, and then checks the dependency part
// in a full audit.
TEST(AuditorTest, MissingToolsNeitherRaiseNorSinkTheScoreAndTheAuditDoesNotPass) {
    QualityFixture fx;
    write_risky_project(fx);
    // Every tool a stand-in: 100 - 3 high (bandit, password, SQL) - 2 medium (bandit, innerHTML).
    const AuditReport with = ProjectAuditor(fx.project()).run_quick();
    EXPECT_DOUBLE_EQ(with.score, 64.0);
    EXPECT_TRUE(with.passed);
    EXPECT_FALSE(with.partial);
    EXPECT_EQ(with.measured_sections, (std::vector<std::string>{"lint", "security"}));
    EXPECT_EQ(with.summary.find("Score covers"), std::string::npos);

    // From here on no outside tool is available, so what remains are the checks done in-process.
    fx.only_tools({});
    // Created before the run so that it catches the warnings logged during it.
    const LogLines warnings("pipeline.modules.quality.tools");
    const AuditReport without = ProjectAuditor(fx.project()).run_quick();
    // Only the line scans measured anything: the lint section adds nothing and is not measured.
    EXPECT_DOUBLE_EQ(without.score, 77.0);
    // 77 is more than the 64 that passed above: bandit's high and medium findings are gone, 64 +
    // 10 + 3. The audit must still not pass, because losing tools may not turn into a better
    // result.
    EXPECT_FALSE(without.passed);
    EXPECT_TRUE(without.partial);
    EXPECT_EQ(without.measured_sections, (std::vector<std::string>{"security"}));
    ASSERT_TRUE(without.security && without.lint);
    // The line scans need no outside tool and so still count as run.
    EXPECT_EQ(without.security->tools_run, (std::vector<std::string>{"secrets_check", "sqli_check", "xss_check"}));
    EXPECT_FALSE(without.security->passed);
    EXPECT_EQ(warnings.lines(), (std::vector<std::string>{"Tool not found: bandit", "Tool not found: safety",
                                                           "Tool not found: npm audit"}));
    for (const char* line : {"Score covers: security", "## Code Quality: not measured", "- black (python): not installed",
                             "- eslint (javascript): not installed", "- bandit (python): not installed",
                             "- safety (python): not installed", "- npm audit (javascript): not installed"})
        EXPECT_TRUE(has_line(without.summary, line)) << line << "\n" << without.summary;
    // A linter that did not start must not look like one that found nothing.
    EXPECT_EQ(without.summary.find("0 issues"), std::string::npos) << without.summary;
    const common::Json d = without.to_dict();
    EXPECT_EQ(d["partial"], true);
    EXPECT_EQ(d["measured_sections"], common::Json::array({"security"}));

    const AuditReport full = ProjectAuditor(fx.project()).run_full();
    ASSERT_TRUE(full.dependencies && full.refactoring);
    // The duplicates check can run here because the project has no package-lock.json, so it does
    // not ask npm and just reads the requirements files.
    EXPECT_EQ(full.dependencies->checks_run, (std::vector<std::string>{"unused", "duplicates"}));
    // Refactoring needs no outside tool and stays measured; dependencies drops out although two of
    // its checks ran.
    EXPECT_EQ(full.measured_sections, (std::vector<std::string>{"security", "refactoring"}));
    // Starts from the quick audit's 77 and takes one point per suggestion, at most 10. The unused
    // packages cost nothing, since the dependencies section is not measured.
    EXPECT_DOUBLE_EQ(full.score, std::max(0.0, 77.0 - std::min<double>(full.refactoring->suggestions.size(), 10.0)));
    EXPECT_TRUE(has_line(full.summary, "## Dependencies: not measured")) << full.summary;
    EXPECT_TRUE(has_line(full.summary, "- pip (python): not installed")) << full.summary;
    EXPECT_FALSE(full.passed);
}

// A tool that starts but breaks down must take no points. Its error text has to appear as a reason
// and not be counted as findings.
TEST(AuditorTest, ToolsThatFailedTakeNoPointsAndTheSummarySaysWhy) {
    QualityFixture fx;
    write_risky_project(fx);
    fx.write("package.json", R"({"dependencies": {"left-pad": "1"}})");
    // eslint without its configuration file, npm without a lockfile: nine and six lines of text that were
    // once read as findings.
    fx.tool_output("npx-eslint", "", 2);
    fx.tool_file("npx-eslint.err", "\nOops! Something went wrong! :(\n\nESLint: 10.17.0\n\nESLint couldn't find an "
                                   "eslint.config.* file.\n\nFrom ESLint v9.0.0, the default configuration file is now "
                                   "eslint.config.*.\n");
    // Status 1 is also what npm audit gives when it finds something, so the `error` object in the
    // JSON has to tell the two apart.
    fx.tool_output("npm-audit", R"({"error": {"code": "ENOLOCK", "summary": "This command requires an existing lockfile."}})",
                   1);
    const AuditReport report = ProjectAuditor(fx.project()).run_full();
    ASSERT_TRUE(report.lint && report.security && report.dependencies && report.refactoring);
    EXPECT_EQ(report.lint->total_issues, 0);
    EXPECT_EQ(std::count(report.security->tools_run.begin(), report.security->tools_run.end(), "npm audit"), 0);
    // 100 - 3 high - 2 medium (as with every stand-in answering), - 5 per dependency finding (two unused),
    // - the refactoring suggestions: nothing for the two failed tools.
    EXPECT_DOUBLE_EQ(report.score,
                     std::max(0.0, 64.0 - 10.0 - std::min<double>(report.refactoring->suggestions.size(), 10.0)));
    // The reason shown is the line that explains the failure, not the "Oops!" line that eslint
    // prints first. The npm audit failure appears twice, once for the tool and once for the check
    // that depended on it.
    for (const char* line : {"- eslint (javascript): failed: ESLint couldn't find an eslint.config.* file.",
                             "- npm audit (javascript): failed: ENOLOCK: This command requires an existing lockfile.",
                             "- audit not run: npm audit failed: ENOLOCK: This command requires an existing lockfile.",
                             "## Dependencies: not measured"})
        EXPECT_TRUE(has_line(report.summary, line)) << line << "\n" << report.summary;
}

// One working linter for a language the project uses is enough to measure the lint section, but
// each relevant tool that failed makes the audit partial. When no project language is a linted
// one, the tools of both languages count.
TEST(AuditorTest, LintIsMeasuredOnlyByToolsOfTheProjectsLanguages) {
    struct Row {
        std::vector<std::string> languages;
        bool python_ran, script_ran;
        bool measured;
        bool partial;  // a tool of the project's languages measured nothing
    };
    const std::vector<Row> rows = {
        {{"python"}, false, true, false, true},  // eslint over a Python project measures nothing of it
        {{"python"}, true, false, true, false},
        {{"typescript"}, false, true, true, false},
        {{"python", "javascript"}, false, true, true, true},
        {{}, false, true, true, true},  // a project in none of the linted languages: every tool counts
        {{}, false, false, false, true},
    };
    for (const auto& row : rows) {
        AuditReport report;
        report.stats = ProjectStats{};
        report.stats->languages = row.languages;
        report.lint = lint_with(0);
        // A tool that did not run is marked as not passed, carries the not-installed flag and
        // gives its reason; one that ran has an empty reason.
        report.lint->results.push_back({"black", "python", row.python_ran, {}, "", 0, !row.python_ran,
                                        row.python_ran ? "" : "not installed"});
        report.lint->results.push_back({"eslint", "javascript", row.script_ran, {}, "", 0, !row.script_ran,
                                        row.script_ran ? "" : "not installed"});
        // A scan without findings, so that the lint section alone decides whether the audit
        // passes.
        report.security = scan_with(0, 0, 0);
        score_audit(report, false);
        EXPECT_EQ(report.measured("lint"), row.measured) << row.python_ran << row.script_ran;
        EXPECT_EQ(report.partial, row.partial);
        // A partial audit can pass: with Python and JavaScript in the project and just eslint
        // running, lint is measured, so it passes but gets no grade.
        EXPECT_EQ(report.passed, row.measured);
        // A grade stands for a whole audit: a partial one has none.
        EXPECT_EQ(report.grade, row.partial ? "?" : "A");
    }
}

// Crashed formatters beside a linter that ran: the score is what flake8 found, the audit names both tools
// with their reasons and gives no grade, however high the score of what ran.
TEST(AuditorTest, CrashedLintersGiveNoPointsAndNoGrade) {
    struct Case {
        std::vector<quality::LintResult> lint;
        std::vector<std::string> not_measured;
        double score;
        std::string grade;
    };
    // A result counts as passed when it has neither issues nor a reason. `!*why` tests for an
    // empty reason string.
    const auto tool = [](const char* name, int issues, const char* why) {
        quality::LintResult r{name, "python", issues == 0 && !*why, {}, "", 0, false, why};
        for (int i = 0; i < issues; ++i) r.issues.push_back({"x.py:1:1: E1 finding"});
        return r;
    };
    // Two flake8 issues give 100 - 2*0.5 = 99, and four give 98. Just the last case, where each
    // tool ran, gets a letter; the second has a perfect 100 and still gets "?" because mypy did
    // not run.
    const std::vector<Case> cases = {
        {{tool("black", 0, "failed: Traceback (most recent call last):"), tool("isort", 0, "timed out after 300 s"),
          tool("flake8", 2, "")},
         {"black (python): failed: Traceback (most recent call last):", "isort (python): timed out after 300 s"},
         99.0,
         "?"},
        {{tool("black", 0, ""), tool("mypy", 0, "not installed"), tool("flake8", 0, "")},
         {"mypy (python): not installed"},
         100.0,
         "?"},
        {{tool("black", 0, ""), tool("flake8", 4, "")}, {}, 98.0, "A"},
    };
    for (const auto& c : cases) {
        AuditReport report;
        report.stats = ProjectStats{};
        report.stats->languages = {"python"};
        report.lint = quality::LintReport{};
        report.lint->results = c.lint;
        // The total has to be added up here because the score is worked out from it and not from
        // the results.
        for (const auto& r : c.lint) report.lint->total_issues += static_cast<int>(r.issues.size());
        report.security = scan_with(0, 0, 0);
        score_audit(report, false);
        EXPECT_EQ(report.not_measured, c.not_measured) << c.score;
        EXPECT_DOUBLE_EQ(report.score, c.score);
        EXPECT_EQ(report.grade, c.grade) << c.score;
        EXPECT_EQ(report.partial, !c.not_measured.empty());
        for (const auto& n : c.not_measured)
            EXPECT_NE(audit_summary(report).find(n), std::string::npos) << n;
    }
}

}  // namespace
}  // namespace pipeline::modules::audit
