/*
 * Audits a project directory and condenses the findings into a score, a letter grade, a pass flag
 * and a summary. A run first counts files and lines, then starts the modules on threads of their
 * own, joins them, and only then scores the report, because scoring reads the sections and the
 * project's languages together. The threads share one report, but each writes just its own section
 * and failure flag, so no lock is needed. A section left out costs nothing, one whose tools did
 * not run makes the report partial, and a module that threw takes away both the grade and the
 * pass.
 */
#include "pipeline/modules/audit/auditor.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <stdexcept>
#include <thread>

#include "common/clock.h"
#include "common/log.h"
#include "common/num.h"
#include "common/pyform.h"
#include "common/text.h"
#include "common/thread.h"
#include "pipeline/modules/audit/auditor_tables.h"
#include "pipeline/modules/quality/project_files.h"

namespace pipeline::modules::audit {

namespace fs = std::filesystem;

namespace {

spdlog::logger& audit_log() { return common::logger("pipeline.modules.audit"); }

// Newlines are ASCII and survive dropping undecodable bytes, so lines are counted on the raw bytes in the
// way universal-newline reading splits them.
std::optional<int> count_lines(const fs::path& file) {
    // Binary mode keeps the platform from translating line ends before they are counted.
    std::ifstream in(file, std::ios::binary);
    // No value means unreadable, which differs from 0 for an empty file.
    if (!in) return std::nullopt;
    int lines = 0;
    bool pending = false;  // characters after the last line end
    // Kept outside the read loop so that a "\r\n" split between two buffers still counts once. For
    // "a\r\nb" the "\r" makes 1, the "\n" is skipped, and the pending "b" makes 2.
    bool after_cr = false;
    char buf[65536];
    // The last read usually falls short of the buffer and fails, yet has delivered bytes; the test
    // of gcount() lets that tail be counted before the loop ends.
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        const std::streamsize n = in.gcount();
        for (std::streamsize i = 0; i < n; ++i) {
            const char c = buf[i];
            if (c == '\n') {
                if (!after_cr) ++lines;
                after_cr = false;
                pending = false;
            } else if (c == '\r') {
                ++lines;
                after_cr = true;
                pending = false;
            } else {
                after_cr = false;
                pending = true;
            }
        }
    }
    // Reaching the end of the file also sets a failure state, so only bad() tells a real read
    // error, whose partial count is thrown away.
    if (in.bad()) return std::nullopt;
    return lines + (pending ? 1 : 0);
}

// Runs one module, logging its failure in the documented words; answers whether it failed.
template <typename Report>
bool guarded(const char* label, const std::function<Report(const fs::path&)>& module, const fs::path& path,
             std::optional<Report>& out) {
    // A module that was not supplied is not a failure: its section stays absent and the grade is
    // unaffected.
    if (!module) return false;
    try {
        out = module(path);
        return false;
    } catch (const std::exception& e) {
        // Nothing may escape from here, since the call runs on a worker thread, where an uncaught
        // exception would end the whole process.
        audit_log().error("{} failed: {}", label, e.what());
    } catch (...) {
        audit_log().error("{} failed: {}", label, "unknown error");
    }
    // A failed module leaves no section behind, so scoring sees it only through the returned flag.
    out.reset();
    return true;
}

// Whether a lint tool's language is one of the project's. A project in none of the linted languages
// counts every tool.
bool lint_relevant(const quality::LintResult& r, const std::optional<ProjectStats>& stats) {
    const auto has = [&](std::string_view language) {
        return stats && std::find(stats->languages.begin(), stats->languages.end(), language) != stats->languages.end();
    };
    // TypeScript counts as script because the lint results for both carry the language
    // "javascript".
    const bool python = has("python"), script = has("javascript") || has("typescript");
    // Missing stats end up here too, as no language is then known.
    if (!python && !script) return true;
    return (python && r.language == "python") || (script && r.language == "javascript");
}

// The linter runs every language it knows; only the tools of the project's own languages measure it. A
// project in none of them is measured by any tool that started.
bool lint_was_measured(const quality::LintReport& lint, const std::optional<ProjectStats>& stats) {
    const auto has = [&](std::string_view language) {
        return stats && std::find(stats->languages.begin(), stats->languages.end(), language) != stats->languages.end();
    };
    const bool python = has("python"), script = has("javascript") || has("typescript");
    bool any_relevant = false;
    for (const auto& r : lint.results) {
        const bool relevant = (python && r.language == "python") || (script && r.language == "javascript");
        any_relevant = any_relevant || relevant;
        // One tool of the project's languages that ran is enough; a second one that did not run
        // still makes the report partial through its reason in not_measured.
        if (relevant && r.not_measured.empty()) return true;
    }
    // Tools for the project's languages were listed and none of them measured, so a tool for
    // another language that did run must not stand in for them.
    if (any_relevant) return false;
    // Also reached by a Python project whose results name no Python tool. An empty result list
    // counts as measured.
    return lint.results.empty() ||
           std::any_of(lint.results.begin(), lint.results.end(), [](const auto& r) { return r.not_measured.empty(); });
}

}  // namespace

common::Json ProjectStats::to_dict() const {
    return {{"total_files", total_files},           {"total_lines", total_lines},
            {"python_files", python_files},         {"javascript_files", javascript_files},
            {"typescript_files", typescript_files}, {"other_files", other_files},
            {"languages", languages}};
}

// An absent section keeps its keys, with zero counts and a null "passed"; that null is what tells
// it from a section that found nothing. Refactoring has no such flag, so there "measured_sections"
// tells the two apart.
common::Json AuditReport::to_dict() const {
    common::Json j = {{"project_path", project_path}, {"project_name", project_name}, {"timestamp", timestamp},
                      {"duration_seconds", duration_seconds}, {"score", score}, {"grade", grade}, {"passed", passed}};
    j["stats"] = stats ? stats->to_dict() : common::Json(nullptr);
    j["lint"] = {{"passed", lint ? common::Json(lint->passed) : common::Json(nullptr)},
                 {"total_issues", lint ? lint->total_issues : 0}};
    j["security"] = {{"passed", security ? common::Json(security->passed) : common::Json(nullptr)},
                     {"total_issues", security ? static_cast<int>(security->issues.size()) : 0},
                     {"critical", security ? security->critical_count() : 0},
                     {"high", security ? security->high_count() : 0}};
    j["dependencies"] = {{"passed", dependencies ? common::Json(dependencies->passed) : common::Json(nullptr)},
                         {"total", dependencies ? dependencies->total_dependencies : 0},
                         {"issues", dependencies ? static_cast<int>(dependencies->issues.size()) : 0}};
    j["refactoring"] = {{"suggestions", refactoring ? static_cast<int>(refactoring->suggestions.size()) : 0},
                        {"files_scanned", refactoring ? refactoring->files_scanned : 0}};
    j["measured_sections"] = measured_sections;
    j["partial"] = partial;
    j["not_measured"] = not_measured;
    j["summary"] = summary;
    return j;
}

// Each call builds its tool anew for the given path and the lambdas capture nothing, so they hold
// no state between runs.
AuditModules AuditModules::standard() {
    AuditModules m;
    m.lint = [](const fs::path& p) { return quality::Linter(p).lint(); };
    m.security = [](const fs::path& p) { return quality::SecurityScanner(p).scan(); };
    m.dependencies = [](const fs::path& p) { return DependencyManager(p).check(); };
    m.refactoring = [](const fs::path& p) { return maintain::RefactorEngine(p).refactor(); };
    return m;
}

// Walks the project's files once, outside the skipped directories, and gathers the counts and
// languages that later decide which lint tools matter.
ProjectStats collect_stats(const fs::path& project) {
    ProjectStats stats;
    // A set, so that each language is listed once and in sorted order.
    std::set<std::string> languages;
    for (const auto& rel : quality::project_files(project, tables::AUDIT_SKIP_DIRS)) {
        ++stats.total_files;
        // Lower case first, so "MAIN.PY" counts as Python.
        const std::string ext = common::lower(quality::extension_of(rel));
        if (ext == ".py") ++stats.python_files;
        else if (ext == ".js" || ext == ".jsx") ++stats.javascript_files;
        else if (ext == ".ts" || ext == ".tsx") ++stats.typescript_files;
        else ++stats.other_files;
        // The loop does not stop at a match, so an extension may stand for more than one language
        // in the table.
        for (const auto& e : tables::AUDIT_EXT_MAP)
            if (e.extension == ext) languages.emplace(e.language);
        // A file that cannot be read still counts as a file but adds no lines.
        if (const auto lines = count_lines(project / rel)) stats.total_lines += *lines;
    }
    stats.languages.assign(languages.begin(), languages.end());
    return stats;
}

// Each bound belongs to the better grade: 75 is a B, 74.5 a C. The bound for C is also the pass
// mark in score_audit.
std::string grade_for(double score) {
    if (score >= 90) return "A";
    if (score >= 75) return "B";
    if (score >= 60) return "C";
    if (score >= 40) return "D";
    return "F";
}

// Answers from the list that score_audit fills, so it is false for every section until the report
// is scored.
bool AuditReport::measured(std::string_view section) const {
    return std::find(measured_sections.begin(), measured_sections.end(), section) != measured_sections.end();
}

// Derives all its results afresh from the sections, so scoring a report again adds nothing twice.
// Two high security issues, 12 lint issues, 4 dependency issues and 3 suggestions give 100 - 20 -
// 6 - 15 - 3 = 56: grade D and no pass, provided every tool ran.
void score_audit(AuditReport& report, bool module_failed) {
    const bool lint_measured = report.lint && lint_was_measured(*report.lint, report.stats);
    // The built-in line scans count as a scanner that ran.
    const bool security_measured =
        report.security && (!report.security->tools_run.empty() || report.security->tools_not_measured.empty());
    const bool deps_measured = report.dependencies && !report.dependencies->no_outside_tool_ran();
    report.measured_sections.clear();
    report.partial = false;
    // An absent section is neither measured nor partial, which is why a quick audit can still earn
    // a grade.
    const auto section = [&](bool present, bool measured, const char* name) {
        if (!present) return;
        if (measured) report.measured_sections.emplace_back(name);
        else report.partial = true;
    };
    section(report.lint.has_value(), lint_measured, "lint");
    section(report.security.has_value(), security_measured, "security");
    section(report.dependencies.has_value(), deps_measured, "dependencies");
    section(report.refactoring.has_value(), true, "refactoring");
    // Every tool the score wanted that measured nothing, with its reason: its check gave no points.
    report.not_measured.clear();
    // Tools for languages the project does not use are left out, so their absence does not cost a
    // project its grade.
    if (report.lint) {
        for (const auto& r : report.lint->results)
            if (!r.not_measured.empty() && lint_relevant(r, report.stats))
                report.not_measured.push_back(r.tool + " (" + r.language + "): " + r.not_measured);
    }
    if (report.security)
        for (const auto& m : report.security->tools_not_measured)
            report.not_measured.push_back(m.tool + " (" + m.language + "): " + m.reason);
    if (report.dependencies)
        for (const auto& m : report.dependencies->tools_not_measured)
            report.not_measured.push_back(m.tool + " (" + m.language + "): " + m.reason);
    // One silent tool is enough to make the report partial, even where another tool measured the
    // same section.
    if (!report.not_measured.empty()) report.partial = true;

    double score = 100.0;
    // Only these deductions have no ceiling; severities other than the three named cost nothing.
    if (security_measured) {
        for (const auto& issue : report.security->issues) {
            if (issue.severity == "critical") score -= 20;
            else if (issue.severity == "high") score -= 10;
            else if (issue.severity == "medium") score -= 3;
        }
    }
    // The ceiling of 25 is reached at 50 issues, the 15 for dependencies at three and the 10 for
    // suggestions at ten. Together they take at most 50 points, so only security issues can push a
    // score lower.
    if (lint_measured) score -= std::min(0.5 * report.lint->total_issues, 25.0);
    if (deps_measured) score -= std::min(5.0 * static_cast<double>(report.dependencies->issues.size()), 15.0);
    if (report.refactoring) score -= std::min(static_cast<double>(report.refactoring->suggestions.size()), 10.0);
    // Six critical issues would give -20, which becomes 0.
    score = std::clamp(score, 0.0, 100.0);
    // A grade stands for the whole project: with a check that did not run (a tool that measured nothing, a
    // module that failed) there is none, only the score of the checks that ran.
    report.grade = report.partial || module_failed ? "?" : grade_for(score);
    // A module that could not report found nothing to deduct, which says nothing good about the project.
    // Neither can an audit whose linters or scanners never started.
    const bool tools_ran = (!report.lint || lint_measured) &&
                           (!report.security || (security_measured && !report.security->no_outside_tool_ran()));
    // A partial report can still pass: a dependency tool that did not run costs the grade but is
    // not asked about here.
    report.passed = score >= 60 && !module_failed && tools_ran;
    report.score = common::py_round(score, 1);
}

// Resolves the path once, so that runs do not depend on a later change of the working directory.
ProjectAuditor::ProjectAuditor(const fs::path& project_path, AuditModules modules)
    : modules_(std::move(modules)) {
    std::error_code ec;
    // Accepts a path whose last parts do not exist, so the check below can name the full path in
    // its message. On an error the result is empty and the plain absolute path is used.
    fs::path resolved = fs::weakly_canonical(fs::absolute(project_path, ec), ec);
    if (resolved.empty()) resolved = fs::absolute(project_path);
    // With an error code given, a failed lookup answers false and is reported as not found as
    // well.
    if (!fs::exists(resolved, ec)) throw std::invalid_argument("Project path not found: " + resolved.string());
    project_path_ = resolved;
}

AuditReport ProjectAuditor::run_full() const { return run(true); }
AuditReport ProjectAuditor::run_quick() const { return run(false); }

AuditReport ProjectAuditor::run(bool full) const {
    // A steady clock, so a change of the system time during the run cannot distort the duration.
    const auto started = std::chrono::steady_clock::now();
    AuditReport report;
    report.project_path = project_path_.string();
    report.project_name = project_path_.filename().string();
    report.timestamp = common::iso_local(common::now());
    if (full) audit_log().info("Starting full audit of {}", report.project_path);
    else audit_log().info("Starting quick audit of {}", report.project_path);

    // Runs on the calling thread and outside guarded(), so an exception here ends the audit
    // instead of being logged as a module failure.
    report.stats = collect_stats(project_path_);
    if (full) audit_log().info("Stats: {} files, {} lines", report.stats->total_files, report.stats->total_lines);

    // Declared before the block so that they outlive the threads writing to them; one flag per
    // thread avoids a data race.
    bool lint_failed = false, scan_failed = false, deps_failed = false, refactor_failed = false;
    {
        // Leaving the block destroys the vector, and each jthread joins as it goes. The lambdas
        // ignore their stop token, so the block waits for the slowest module.
        std::vector<std::jthread> workers;
        workers.push_back(common::start_jthread("audit-lint", [&](std::stop_token) {
            lint_failed = guarded("Linter", modules_.lint, project_path_, report.lint);
        }));
        workers.push_back(common::start_jthread("audit-security", [&](std::stop_token) {
            scan_failed = guarded("SecurityScanner", modules_.security, project_path_, report.security);
        }));
        // In a quick audit these two sections stay absent and their flags false.
        if (full) {
            workers.push_back(common::start_jthread("audit-deps", [&](std::stop_token) {
                deps_failed = guarded("DependencyManager", modules_.dependencies, project_path_, report.dependencies);
            }));
            workers.push_back(common::start_jthread("audit-refactor", [&](std::stop_token) {
                refactor_failed = guarded("RefactorEngine", modules_.refactoring, project_path_, report.refactoring);
            }));
        }
    }  // the workers are joined here

    // Must come after the join: before it, the sections and flags may still be changing.
    score_audit(report, lint_failed || scan_failed || deps_failed || refactor_failed);
    report.duration_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Built last, when score, grade and duration are already in the report.
    report.summary = audit_summary(report);
    if (full)
        audit_log().info("Audit complete: {} (score: {}, grade: {})", report.project_name,
                         common::fixed_text(report.score, 1), report.grade);
    return report;
}

}  // namespace pipeline::modules::audit
