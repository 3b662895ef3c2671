#pragma once
// Linter: runs the usual formatters and linters of Python and JavaScript/TypeScript projects over one
// project directory and reports, per tool, whether it passed and the lines it complained about. Only fix
// mode and single-file formatting change files (the tools do). A Linter holds only its path; calls may
// run on any thread.

#include <filesystem>
#include <optional>
#include <string>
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

    common::Json to_dict() const;
};

struct LintReport {
    std::vector<LintResult> results;
    int total_issues = 0;
    int total_fixed = 0;
    bool passed = true;

    std::string summary() const;
    common::Json to_dict() const;
};

class Linter {
  public:
    explicit Linter(std::filesystem::path project_path);

    // Runs each language's tools in table order. Without `languages` every language of the table runs;
    // names outside the table are skipped. With `fix` the formatters rewrite the files.
    LintReport lint(const std::optional<std::vector<std::string>>& languages = std::nullopt,
                    bool fix = false) const;

    // Formats one file in place: `black` for Python, `prettier --write` for JavaScript/TypeScript. The
    // language comes from the extension unless given. A relative `file` is taken from the project.
    LintResult format_file(const std::filesystem::path& file, const std::string& language = "") const;

    const std::filesystem::path& project_path() const { return project_path_; }

  private:
    LintResult run_one(const std::string& tool, const std::string& language,
                       const std::vector<std::string>& argv, bool via_npx, bool fixing) const;

    std::filesystem::path project_path_;
};

}  // namespace pipeline::modules::quality
