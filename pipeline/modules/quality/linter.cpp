/*
 * Builds the command lines for Python and JavaScript formatters and linters, runs them on one
 * project and turns the replies into results and a report. Linter::lint pairs the commands from
 * commands_for with the tool table by position and hands them one by one to run_one, then adds up
 * issues and fixes. run_one first sorts out runs that did not start or timed out, and only then
 * lets read_lint_output decide what the tool found. The single-file and file-list formatters skip
 * the table and call run_one directly.
 */
#include "pipeline/modules/quality/linter.h"

#include <algorithm>

#include "common/num.h"
#include "common/text.h"
#include "pipeline/modules/quality/linter_tables.h"
#include "pipeline/modules/quality/project_files.h"
#include "pipeline/modules/quality/tool_report.h"
#include "pipeline/modules/quality/tool_run.h"

namespace pipeline::modules::quality {

namespace {

std::string pass_fail(bool passed) { return passed ? "PASS" : "FAIL"; }

// flake8 and mypy are not in this table, so their findings stay findings in fix mode too.
bool is_fixer(std::string_view tool) {
    return std::find(tables::LINT_FIXERS.begin(), tables::LINT_FIXERS.end(), tool) != tables::LINT_FIXERS.end();
}

// The commands must come in the order of the language's row in LINT_TOOLS, because lint() names
// them by index. Any language other than "python" gets the eslint and prettier commands, so the
// caller has to drop unknown names first.
std::vector<std::vector<std::string>> commands_for(const std::string& language, const std::string& project,
                                                   bool fix, const std::string& import_root) {
    if (language == "python") {
        std::vector<std::string> black = {"black"}, isort = {"isort"};
        // Without these flags black and isort would rewrite the files during a plain check.
        if (!fix) black.push_back("--check");
        if (!fix) isort.push_back("--check-only");
        // Run from the project's root, isort takes only that folder for the project's own code: told the
        // import root, `from app... import` sorts as first-party, as the tests are told to write it.
        if (!import_root.empty()) isort.push_back("--src=" + import_root);
        black.push_back(project);
        isort.push_back(project);
        // mypy keeps its cache in the project's .mypy_cache whatever the project's configuration names (the
        // other checks pass over that folder), so a second check of the same project, after the fixers or in
        // a later run, reads the installed packages' types from it instead of analysing them again.
        // A virtual environment the build made in the project holds installed packages, not the project's code.
        return {black,
                isort,
                {"flake8", "--extend-exclude=.venv,venv,node_modules", project},
                {"mypy", "--cache-dir=" + (std::filesystem::path(project) / ".mypy_cache").string(), "--exclude",
                 "(^|/)(\\.venv|venv|node_modules)/", project}};
    }
    // eslint's findings are read from its JSON report.
    std::vector<std::string> eslint = {"npx", "--no-install", "eslint", "--format", "json", project};
    if (fix) eslint.push_back("--fix");
    // Caches and coverage data the other tools leave in the project are not the project's code.
    std::vector<std::string> prettier = {"npx", "--no-install", "prettier", fix ? "--write" : "--check", project};
    for (const auto pattern : tables::PRETTIER_IGNORED) prettier.emplace_back(pattern);
    for (const auto own : tables::PIPELINE_OWN_FILES) {
        prettier.push_back("!**/" + std::string(own));
        prettier.push_back("!**/" + std::string(own) + "/**");
    }
    // Texts fixed word for word elsewhere (prettier reads patterns relative to the project it runs in).
    for (const auto& f : tables::FIXED_TEXT_FILES)
        if (f.tool == "prettier") prettier.push_back("!" + std::string(f.file));
    // eslint comes first, so in fix mode prettier lays out the code eslint has just rewritten.
    return {eslint, prettier};
}

}  // namespace

// tool_missing is not written out; a reader learns that from not_measured, which is null when the
// tool did its check.
common::Json LintResult::to_dict() const {
    common::Json issue_list = common::Json::array();
    for (const auto& i : issues) issue_list.push_back({{"message", i.message}});
    common::Json j = {{"tool", tool},     {"language", language}, {"passed", passed},
                      {"issues", issue_list}, {"output", output}, {"auto_fixed", auto_fixed}};
    j["not_measured"] = not_measured.empty() ? common::Json(nullptr) : common::Json(not_measured);
    return j;
}

// all_of is true for an empty list, so the emptiness test is needed: a report without results
// falls through to `passed`. When some tools measured and others did not, the verdict is FAIL,
// since an unmeasured result is never passed.
std::string LintReport::verdict() const {
    const bool none_measured = !results.empty() && std::all_of(results.begin(), results.end(), [](const auto& r) {
        return !r.not_measured.empty();
    });
    return none_measured ? "not measured" : pass_fail(passed);
}

std::string LintReport::summary() const {
    std::vector<std::string> lines = {"=== Lint Report ==="};
    for (const auto& r : results) {
        std::string count = std::to_string(r.issues.size()) + " issues";
        // A program that is there but could not start also sets tool_missing, so the text is
        // compared as well; that case then reads "not measured: mypy could not start: ..." and
        // keeps its reason.
        if (r.tool_missing && r.not_measured == "not installed") count = "not installed";
        else if (!r.not_measured.empty()) count = "not measured: " + r.tool + " " + r.not_measured;
        lines.push_back("  [" + pass_fail(r.passed) + "] " + r.tool + " (" + r.language + "): " + count);
        if (r.auto_fixed > 0) lines.push_back("         Auto-fixed: " + std::to_string(r.auto_fixed));
    }
    for (const auto& l : left_out) lines.push_back("  Left out: " + l.file + " (" + l.tool + "; " + l.why + ")");
    lines.push_back("  Total issues: " + std::to_string(total_issues) + " | Fixed: " + std::to_string(total_fixed));
    lines.push_back("  Overall: " + verdict());
    return common::join(lines, "\n");
}

common::Json LintReport::to_dict() const {
    common::Json list = common::Json::array();
    for (const auto& r : results) list.push_back(r.to_dict());
    common::Json left = common::Json::array();
    for (const auto& l : left_out) left.push_back({{"tool", l.tool}, {"file", l.file}, {"why", l.why}});
    return {{"results", list}, {"total_issues", total_issues}, {"total_fixed", total_fixed}, {"passed", passed},
            {"left_out", left}};
}

Linter::Linter(std::filesystem::path project_path, std::string import_root)
    : project_path_(std::move(project_path)), import_root_(std::move(import_root)) {}

// The folder is looked up on each call, so one created after the Linter was built is still found.
// With the error_code overloads a failed lookup counts as no folder instead of throwing.
// is_directory follows links, hence the separate test that turns a linked folder down.
std::string Linter::import_root_path() const {
    if (import_root_.empty()) return "";
    std::error_code ec;
    const fs::path root = project_path_ / import_root_;
    return fs::is_directory(root, ec) && !fs::is_symlink(root, ec) ? root.string() : "";
}

// Runs one command and fills a LintResult. Each early return leaves `passed` false and `issues`
// empty and sets not_measured, which is how the report tells an unchecked project from one with
// findings. `tool` must be the table's name for the program, since it selects the rules by which
// the output is read; `language` is only a label.
LintResult Linter::run_one(const std::string& tool, const std::string& language,
                           const std::vector<std::string>& argv, bool via_npx, bool fixing) const {
    LintResult result;
    result.tool = tool;
    result.language = language;
    ToolCall call;
    call.cwd = project_path_;
    call.timeout_s = tool_timeout_s();
    // mypy takes extra module search folders from MYPYPATH; without an import root the variable is
    // not set here.
    if (tool == "mypy") {
        if (const std::string root = import_root_path(); !root.empty()) call.env["MYPYPATH"] = root;
    }
    // Every linter loads the project's configuration, and with it plugins (flake8's local plugins, mypy's
    // plugins, eslint's and prettier's config code).
    const ToolRun run = run_tool(common::Sandbox::project, argv, call);
    // With --no-install npx itself starts even when the package is absent, so `missing` alone
    // would not show it and the run would be read as a crash of the tool.
    if (run.missing || (via_npx && npx_package_missing(run))) {
        result.tool_missing = true;
        result.not_measured = "not installed";
        result.output = "Tool not found: " + tool + ". Please install it first.";
        return result;
    }
    if (!run.found) {
        result.tool_missing = true;
        result.not_measured = "could not start: " + first_line(run.start_error);
        result.output = "Tool could not start: " + tool + ": " + run.start_error;
        return result;
    }
    // A stopped tool may have printed only part of its findings, so its output is not read for
    // any.
    if (run.timed_out) {
        result.not_measured = run_failure(run, call.timeout_s);
        result.output = "Tool timed out: " + tool + " (after " + common::fixed_text(call.timeout_s, 0) + " s)";
        return result;
    }
    // The added newline keeps the last line of standard output from running into the first of the
    // error output. This joined text is only for display: read_lint_output gets the two streams
    // apart, since eslint's JSON has to be parsed from standard output alone.
    std::string combined = drop_invalid_utf8(run.out);
    if (!combined.empty() && combined.back() != '\n' && !run.err.empty()) combined += '\n';
    combined += drop_invalid_utf8(run.err);
    result.output = common::strip(combined);
    LintReading reading = read_lint_output(tool, run.exit_code, run.out, run.err, project_path_.string());
    if (!reading.not_measured.empty()) {
        // A crash or a refused configuration checked nothing: no findings, and no pass either.
        result.not_measured = std::move(reading.not_measured);
        return result;
    }
    // A non-zero exit can still pass: when a tool stops because the project holds no file of its
    // kind, the reading has neither findings nor a reason.
    result.passed = run.exit_code == 0 || reading.findings.empty();
    for (auto& f : reading.findings) result.issues.push_back({std::move(f)});
    // A formatter in fix mode rewrote what it listed, so its complaints count as fixed; a missing,
    // stalled or crashed one (above) fixed nothing and stays failed.
    if (fixing && !result.passed && is_fixer(tool)) {
        result.passed = true;
        result.auto_fixed = static_cast<int>(result.issues.size());
        result.issues.clear();
    }
    return result;
}

// Lists the fixed texts that concern this language's tools. With CLAUDE.md in the project,
// "javascript" yields one entry and "python" none, as prettier is not among its tools.
std::vector<LintLeftOut> Linter::left_out(const std::string& language) const {
    std::vector<LintLeftOut> out;
    for (const auto& f : tables::FIXED_TEXT_FILES) {
        const auto entry = std::find_if(tables::LINT_TOOLS.begin(), tables::LINT_TOOLS.end(),
                                        [&](const auto& e) { return e.language == language; });
        if (entry == tables::LINT_TOOLS.end() ||
            std::find(entry->tools.begin(), entry->tools.end(), f.tool) == entry->tools.end())
            continue;
        std::error_code ec;
        // A fixed text the project lacks was not left out of anything, so it is not reported.
        if (!fs::exists(project_path_ / std::string(f.file), ec)) continue;
        out.push_back({std::string(f.tool), std::string(f.file), "the scaffold writes its text word for word"});
    }
    return out;
}

// Runs the tools one after another, which fix mode relies on: flake8 and mypy then see the files
// as black and isort left them.
LintReport Linter::lint(const std::optional<std::vector<std::string>>& languages, bool fix) const {
    std::vector<std::string> wanted;
    // An empty list is not the same as no list: it runs nothing, while nullopt runs the whole
    // table.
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
        // This must come before commands_for, which would answer an unknown name with the
        // JavaScript commands.
        if (entry == tables::LINT_TOOLS.end()) continue;
        const auto commands = commands_for(language, project, fix, import_root_path());
        for (auto& l : left_out(language)) report.left_out.push_back(std::move(l));
        for (std::size_t i = 0; i < commands.size(); ++i) {
            // The index stays within the filled slots: Python has four commands for four tools,
            // JavaScript two for its first two, so the empty names are not reached.
            const std::string tool(entry->tools[i]);
            report.results.push_back(run_one(tool, language, commands[i], language == "javascript", fix));
        }
    }
    // Issues counted as fixed were already cleared by run_one, so the two totals do not overlap.
    // An unmeasured tool adds no issues but still fails the report: three flake8 findings and a
    // missing mypy give total_issues 3 and passed false.
    for (const auto& r : report.results) {
        report.total_issues += static_cast<int>(r.issues.size());
        report.total_fixed += r.auto_fixed;
        if (!r.passed) report.passed = false;
    }
    return report;
}

// The comparison is exact, so "CLAUDE.md" matches but "./CLAUDE.md" and "docs/CLAUDE.md" do not.
// It reads the same table as commands_for, which keeps the two in step.
bool Linter::prettier_skips(const std::string& relative) {
    return std::any_of(tables::FIXED_TEXT_FILES.begin(), tables::FIXED_TEXT_FILES.end(),
                       [&](const auto& f) { return f.tool == "prettier" && f.file == relative; });
}

// A given language wins over the extension and must be "python" or "javascript"; "typescript", for
// one, ends in the unknown-language result below, which runs nothing and is not passed.
LintResult Linter::format_file(const std::filesystem::path& file, const std::string& language) const {
    std::string lang = language;
    if (lang.empty()) {
        // Lower-casing lets "APP.PY" count as Python.
        const std::string ext = common::lower(extension_of(file));
        if (ext == ".py") lang = "python";
        else if (ext == ".js" || ext == ".jsx" || ext == ".ts" || ext == ".tsx") lang = "javascript";
        else lang = "unknown";
    }
    const std::string path = (file.is_absolute() ? file : project_path_ / file).string();
    // `fixing` is false here and in the prettier call although both rewrite the file: a failed run
    // then stays failed with its issues, instead of being counted as fixed.
    if (lang == "python") return run_one("black", lang, {"black", path}, false, false);
    if (lang == "javascript") return run_one("prettier", lang, {"npx", "--no-install", "prettier", "--write", path}, true, false);
    LintResult r;
    r.tool = "unknown";
    r.language = lang;
    r.output = "No formatter configured for language: " + lang;
    return r;
}

// Formats whatever it is given without asking prettier_skips, so a caller that wants the fixed
// texts left alone has to filter the list first.
LintResult Linter::format_with_prettier(const std::vector<std::filesystem::path>& files) const {
    std::vector<std::string> argv = {"npx", "--no-install", "prettier", "--write"};
    for (const auto& file : files) argv.push_back((file.is_absolute() ? file : project_path_ / file).string());
    return run_one("prettier", "javascript", argv, true, false);
}

}  // namespace pipeline::modules::quality
