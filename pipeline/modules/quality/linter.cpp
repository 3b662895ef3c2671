#include "pipeline/modules/quality/linter.h"

#include <algorithm>

#include "common/num.h"
#include "common/text.h"
#include "pipeline/modules/quality/linter_tables.h"
#include "pipeline/modules/quality/project_files.h"
#include "pipeline/modules/quality/tool_run.h"

namespace pipeline::modules::quality {

namespace {

std::string pass_fail(bool passed) { return passed ? "PASS" : "FAIL"; }

bool is_fixer(std::string_view tool) {
    return std::find(tables::LINT_FIXERS.begin(), tables::LINT_FIXERS.end(), tool) != tables::LINT_FIXERS.end();
}

std::vector<std::vector<std::string>> commands_for(const std::string& language, const std::string& project,
                                                   bool fix) {
    if (language == "python") {
        std::vector<std::string> black = {"black"}, isort = {"isort"};
        if (!fix) black.push_back("--check");
        if (!fix) isort.push_back("--check-only");
        black.push_back(project);
        isort.push_back(project);
        // mypy's cache would otherwise land in the project, where prettier and the audit then read it.
        return {black, isort, {"flake8", project}, {"mypy", "--cache-dir=/dev/null", project}};
    }
    std::vector<std::string> eslint = {"npx", "--no-install", "eslint", project};
    if (fix) eslint.push_back("--fix");
    // Caches and coverage data the other tools leave in the project are not the project's code.
    std::vector<std::string> prettier = {"npx", "--no-install", "prettier", fix ? "--write" : "--check", project};
    for (const auto pattern : tables::PRETTIER_IGNORED) prettier.emplace_back(pattern);
    return {eslint, prettier};
}

}  // namespace

common::Json LintResult::to_dict() const {
    common::Json issue_list = common::Json::array();
    for (const auto& i : issues) issue_list.push_back({{"message", i.message}});
    return {{"tool", tool},     {"language", language}, {"passed", passed},
            {"issues", issue_list}, {"output", output}, {"auto_fixed", auto_fixed}};
}

std::string LintReport::summary() const {
    std::vector<std::string> lines = {"=== Lint Report ==="};
    for (const auto& r : results) {
        lines.push_back("  [" + pass_fail(r.passed) + "] " + r.tool + " (" + r.language + "): " +
                        (r.tool_missing ? std::string("not installed") : std::to_string(r.issues.size()) + " issues"));
        if (r.auto_fixed > 0) lines.push_back("         Auto-fixed: " + std::to_string(r.auto_fixed));
    }
    lines.push_back("  Total issues: " + std::to_string(total_issues) + " | Fixed: " + std::to_string(total_fixed));
    lines.push_back("  Overall: " + pass_fail(passed));
    return common::join(lines, "\n");
}

common::Json LintReport::to_dict() const {
    common::Json list = common::Json::array();
    for (const auto& r : results) list.push_back(r.to_dict());
    return {{"results", list}, {"total_issues", total_issues}, {"total_fixed", total_fixed}, {"passed", passed}};
}

Linter::Linter(std::filesystem::path project_path) : project_path_(std::move(project_path)) {}

LintResult Linter::run_one(const std::string& tool, const std::string& language,
                           const std::vector<std::string>& argv, bool via_npx, bool fixing) const {
    LintResult result;
    result.tool = tool;
    result.language = language;
    ToolCall call;
    call.cwd = project_path_;
    call.timeout_s = tool_timeout_s();
    // Every linter loads the project's configuration, and with it plugins (flake8's local plugins, mypy's
    // plugins, eslint's and prettier's config code).
    call.sandbox = common::Sandbox::project;
    const ToolRun run = run_tool(argv, call);
    if (run.missing || (via_npx && npx_package_missing(run))) {
        result.tool_missing = true;
        result.output = "Tool not found: " + tool + ". Please install it first.";
        return result;
    }
    if (!run.found) {
        result.tool_missing = true;
        result.output = "Tool could not start: " + tool + ": " + run.start_error;
        return result;
    }
    if (run.timed_out) {
        result.output = "Tool timed out: " + tool + " (after " + common::fixed_text(call.timeout_s, 0) + " s)";
        return result;
    }
    std::string combined = drop_invalid_utf8(run.out);
    if (!combined.empty() && combined.back() != '\n' && !run.err.empty()) combined += '\n';
    combined += drop_invalid_utf8(run.err);
    result.passed = run.exit_code == 0;
    if (!result.passed) {
        for (const auto& line : common::split(combined, "\n")) {
            std::string stripped = common::strip(line);
            if (!stripped.empty()) result.issues.push_back({std::move(stripped)});
        }
    }
    result.output = common::strip(combined);
    // A formatter in fix mode rewrote what it listed, so its complaints count as fixed; a missing or
    // stalled one (above) fixed nothing and stays failed.
    if (fixing && !result.passed && is_fixer(tool)) {
        result.passed = true;
        result.auto_fixed = static_cast<int>(result.issues.size());
        result.issues.clear();
    }
    return result;
}

LintReport Linter::lint(const std::optional<std::vector<std::string>>& languages, bool fix) const {
    std::vector<std::string> wanted;
    if (languages) {
        wanted = *languages;
    } else {
        for (const auto& entry : tables::LINT_TOOLS) wanted.emplace_back(entry.language);
    }
    LintReport report;
    const std::string project = project_path_.string();
    for (const auto& language : wanted) {
        const auto entry = std::find_if(tables::LINT_TOOLS.begin(), tables::LINT_TOOLS.end(),
                                        [&](const auto& e) { return e.language == language; });
        if (entry == tables::LINT_TOOLS.end()) continue;
        const auto commands = commands_for(language, project, fix);
        for (std::size_t i = 0; i < commands.size(); ++i) {
            const std::string tool(entry->tools[i]);
            report.results.push_back(run_one(tool, language, commands[i], language == "javascript", fix));
        }
    }
    for (const auto& r : report.results) {
        report.total_issues += static_cast<int>(r.issues.size());
        report.total_fixed += r.auto_fixed;
        if (!r.passed) report.passed = false;
    }
    return report;
}

LintResult Linter::format_file(const std::filesystem::path& file, const std::string& language) const {
    std::string lang = language;
    if (lang.empty()) {
        const std::string ext = common::lower(extension_of(file));
        if (ext == ".py") lang = "python";
        else if (ext == ".js" || ext == ".jsx" || ext == ".ts" || ext == ".tsx") lang = "javascript";
        else lang = "unknown";
    }
    const std::string path = (file.is_absolute() ? file : project_path_ / file).string();
    if (lang == "python") return run_one("black", lang, {"black", path}, false, false);
    if (lang == "javascript") return run_one("prettier", lang, {"npx", "--no-install", "prettier", "--write", path}, true, false);
    LintResult r;
    r.tool = "unknown";
    r.language = lang;
    r.output = "No formatter configured for language: " + lang;
    return r;
}

}  // namespace pipeline::modules::quality
