// The auditor's Markdown summary.

#include <algorithm>

#include "common/num.h"
#include "common/pyform.h"
#include "common/text.h"
#include "pipeline/modules/audit/auditor.h"

namespace pipeline::modules::audit {

namespace {

// "(file:line)", "(file)" or nothing, for findings that name less of a place.
std::string place_of(const quality::SecurityIssue& issue) {
    if (!issue.file) return issue.line ? " (line " + std::to_string(*issue.line) + ")" : "";
    return " (" + *issue.file + (issue.line ? ":" + std::to_string(*issue.line) : "") + ")";
}

// The section's own verdict, or "not measured" for a section whose tools never measured anything.
std::string verdict(const AuditReport& report, std::string_view section, const std::string& own) {
    // Without this a section whose tools failed to start would show the verdict of its empty
    // findings, which reads like a pass.
    return report.measured(section) ? own : "not measured";
}

// Gives lines such as "- bandit (python): not installed", and adds nothing for an empty list.
void list_unmeasured(std::vector<std::string>& lines, const std::vector<quality::UnmeasuredTool>& tools) {
    for (const auto& m : tools) lines.push_back("- " + m.tool + " (" + m.language + "): " + m.reason);
}

}  // namespace

// Collects lines and joins them at the end. Each section closes with an empty line, so the text
// ends in a newline. Score, grade, `partial` and the measured sections are read as they stand, so
// score_audit has to run first. A section appears when its optional holds a value; a quick audit
// therefore shows no dependency or refactoring part.
std::string audit_summary(const AuditReport& report) {
    std::vector<std::string> lines = {
        "# Audit Report: " + report.project_name,
        // A score of no section that measured anything is no score.
        report.measured_sections.empty()
            ? std::string("**Score: not measured**")
            : "**Score: " + common::float_text(report.score) + "/100 (Grade: " + report.grade + ")**",
        "**Date:** " + report.timestamp,
        "**Duration:** " + common::fixed_text(report.duration_seconds, 1) + "s",
    };
    // Says what the number rests on: 77.0 from the scanner alone must not be read as a score for
    // the whole project.
    if (report.partial) lines.push_back("Score covers: " + common::join(report.measured_sections, ", "));
    if (!report.not_measured.empty()) lines.push_back("Not measured: " + common::join(report.not_measured, "; "));
    lines.emplace_back("");
    if (const auto& s = report.stats) {
        lines.push_back("## Project Stats");
        lines.push_back("- Files: " + std::to_string(s->total_files) + " (" + common::grouped_int(s->total_lines) +
                        " lines)");
        lines.push_back("- Python: " + std::to_string(s->python_files) + " | JS: " + std::to_string(s->javascript_files) +
                        " | TS: " + std::to_string(s->typescript_files));
        lines.push_back("- Languages: " + (s->languages.empty() ? std::string("N/A") : common::join(s->languages, ", ")));
        lines.emplace_back("");
    }
    if (const auto& sec = report.security) {
        // The report's own counters are used for critical and high; medium is counted here by its
        // exact lower-case name. Other severities do not show in this line.
        const auto medium = std::count_if(sec->issues.begin(), sec->issues.end(),
                                          [](const auto& i) { return i.severity == "medium"; });
        lines.push_back("## Security: " + verdict(report, "security", sec->verdict()));
        lines.push_back("- Critical: " + std::to_string(sec->critical_count()) + " | High: " +
                        std::to_string(sec->high_count()) + " | Medium: " + std::to_string(medium));
        list_unmeasured(lines, sec->tools_not_measured);
        // A scan that passed shows its counts alone. For a failed one the first five findings
        // follow in stored order; nothing is sorted here.
        if (!sec->passed) {
            // The template argument is spelled out because the literal 5 is an int and size() is
            // not, so std::min could not deduce one type.
            for (std::size_t i = 0; i < std::min<std::size_t>(5, sec->issues.size()); ++i) {
                const auto& issue = sec->issues[i];
                lines.push_back("  - [" + common::upper(issue.severity) + "] " + issue.message + place_of(issue));
            }
        }
        lines.emplace_back("");
    }
    if (const auto& lint = report.lint) {
        lines.push_back("## Code Quality: " + verdict(report, "lint", lint->verdict()));
        lines.push_back("- Issues: " + std::to_string(lint->total_issues));
        // Tools that gave no measurement are listed with their reason first. The loop for failed
        // tools below leaves them out, or a crashed linter would read "0 issues".
        for (const auto& r : lint->results)
            if (!r.not_measured.empty())
                lines.push_back("- " + r.tool + " (" + r.language + "): " + r.not_measured);
        for (const auto& l : lint->left_out) lines.push_back("- left out: " + l.file + " (" + l.tool + "; " + l.why + ")");
        for (const auto& r : lint->results)
            if (!r.passed && r.not_measured.empty())
                lines.push_back("  - " + r.tool + " (" + r.language + "): " + std::to_string(r.issues.size()) + " issues");
        lines.emplace_back("");
    }
    if (const auto& deps = report.dependencies) {
        lines.push_back("## Dependencies: " + verdict(report, "dependencies", deps->verdict()));
        lines.push_back("- Total: " + std::to_string(deps->total_dependencies) + " | Issues: " +
                        std::to_string(deps->issues.size()));
        list_unmeasured(lines, deps->tools_not_measured);
        // These name a whole check that did not run, as in "- audit not run: npm audit failed:
        // ...", next to the single tools listed above.
        for (const auto& c : deps->checks_not_run) lines.push_back("- " + c.check + " not run: " + c.reason);
        // Unlike the security findings, these are listed even when the section passes.
        for (std::size_t i = 0; i < std::min<std::size_t>(5, deps->issues.size()); ++i) {
            const auto& issue = deps->issues[i];
            lines.push_back("  - [" + issue.category + "] " + issue.package + ": " + issue.message);
        }
        lines.emplace_back("");
    }
    if (const auto& ref = report.refactoring) {
        lines.push_back("## Refactoring Suggestions: " + std::to_string(ref->suggestions.size()));
        lines.push_back("- Files scanned: " + std::to_string(ref->files_scanned));
        for (std::size_t i = 0; i < std::min<std::size_t>(5, ref->suggestions.size()); ++i) {
            const auto& s = ref->suggestions[i];
            lines.push_back("  - [" + s.pattern + "] " + s.file + ":" + std::to_string(s.line_start) + " — " +
                            s.description);
        }
        lines.emplace_back("");
    }
    return common::join(lines, "\n");
}

}  // namespace pipeline::modules::audit
