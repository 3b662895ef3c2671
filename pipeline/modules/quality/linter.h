#pragma once
// Linter: runs the usual formatters and linters of Python and JavaScript/TypeScript projects over one
// project directory and reports, per tool, whether it passed and the lines it complained about. Only fix
// mode and single-file formatting change files (the tools do). A Linter holds only its path; calls may
// run on any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace pipeline::modules::quality {

struct LintIssue {
    std::string message;
};

struct LintResult {
    std::string tool;
    std::string language;
    bool passed = false;
    std::vector<LintIssue> issues;
    std::string output;
    int auto_fixed = 0;
    bool tool_missing = false;  // the program could not be started, so nothing was checked
    // Why the tool checked nothing ("not installed", "failed: <first line of its error>", "timed out after
    // 300 s"); empty when it did. Such a result is failed, with no issues: no points taken and none given.
    std::string not_measured;

    common::Json to_dict() const;
};

// Files a tool was told to leave alone because their text is fixed word for word elsewhere.
struct LintLeftOut {
    std::string tool;
    std::string file;  // relative to the project
    std::string why;
};

struct LintReport {
    std::vector<LintResult> results;
    std::vector<LintLeftOut> left_out;
    int total_issues = 0;
    int total_fixed = 0;
    bool passed = true;

    // "not measured" when no tool measured anything, else "PASS" or "FAIL".
    std::string verdict() const;
    std::string summary() const;
    common::Json to_dict() const;
};

// One tool's reply read by that tool's own findings format (eslint's JSON, the others' finding lines):
// the findings of a run that found something, or why the run measured nothing (a crash or a refused
// configuration, told by the tool's exit status or its error output). Lines that only report progress or
// totals are no findings. `project` is the path the tool was given.
struct LintReading {
    std::vector<std::string> findings;
    std::string not_measured;  // "failed: <first line of the error>"; empty when the tool measured
};
LintReading read_lint_output(std::string_view tool, int exit_code, std::string_view out, std::string_view err,
                             const std::string& project);

class Linter {
  public:
    // `import_root` (relative to the project, e.g. "backend"): the folder every Python import of the project
    // starts from. isort is told it as its source folder, so the project's own packages sort as first-party,
    // and mypy finds the project's modules from it; black and flake8 have no such notion. Empty (or a
    // folder the project lacks): the tools' own defaults.
    explicit Linter(std::filesystem::path project_path, std::string import_root = "");

    // Runs each language's tools in table order. Without `languages` every language of the table runs;
    // names outside the table are skipped. With `fix` the formatters rewrite the files.
    LintReport lint(const std::optional<std::vector<std::string>>& languages = std::nullopt,
                    bool fix = false) const;

    // Formats one file in place: `black` for Python, `prettier --write` for JavaScript/TypeScript. The
    // language comes from the extension unless given. A relative `file` is taken from the project.
    LintResult format_file(const std::filesystem::path& file, const std::string& language = "") const;
    // Formats the files in place with one `prettier --write` run (relative ones taken from the project): it
    // passes only when every file was formatted.
    LintResult format_with_prettier(const std::vector<std::filesystem::path>& files) const;
    // True for a file (relative to the project) the lint's prettier run leaves out: a text fixed word for word.
    static bool prettier_skips(const std::string& relative);

    const std::filesystem::path& project_path() const { return project_path_; }

  private:
    LintResult run_one(const std::string& tool, const std::string& language,
                       const std::vector<std::string>& argv, bool via_npx, bool fixing) const;
    std::vector<LintLeftOut> left_out(const std::string& language) const;
    // The import root's absolute path, when the project has that folder; empty otherwise.
    std::string import_root_path() const;

    std::filesystem::path project_path_;
    std::string import_root_;
};

}  // namespace pipeline::modules::quality
