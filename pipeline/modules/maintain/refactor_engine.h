#pragma once
// Refactor engine: scans the source files of a project line by line for six kinds of refactor finding
// (long functions and deep nesting, duplicated blocks, complex conditions, missing type hints, hard-coded
// values, poor names) and reports each as a suggestion. Applying changes a file only for a suggestion
// that carries replacement code, which none of the detectors writes. Calls may run on any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace pipeline::modules::maintain {

struct RefactorSuggestion {
    std::string pattern;
    std::string file;  // relative to the project
    int line_start = 0;
    int line_end = 0;
    std::string description;
    std::string severity = "info";  // info, improvement or warning
    std::string code_before;
    std::string code_after;
    double confidence = 0.0;

    common::Json to_dict() const;
};

struct RefactorReport {
    std::vector<RefactorSuggestion> suggestions;
    std::vector<std::string> patterns_checked;
    int files_scanned = 0;
    int applied = 0;

    std::string summary() const;
    common::Json to_dict() const;
};

// Runs the named detectors (table order; unknown names do nothing) over one file's text. `python`
// switches on the type-hint detector, which reads Python signatures only.
std::vector<RefactorSuggestion> detect_refactors(std::string_view text, const std::string& file,
                                                 const std::vector<std::string>& patterns, bool python);

class RefactorEngine {
  public:
    explicit RefactorEngine(std::filesystem::path project_path);

    // Without `patterns` all six run; without `files` every source file of the project is read. Given
    // files are project-relative; missing ones are dropped, the rest are read whatever their kind.
    RefactorReport refactor(const std::optional<std::vector<std::string>>& patterns = std::nullopt,
                            const std::optional<std::vector<std::string>>& files = std::nullopt,
                            bool auto_apply = false) const;

    // The project's source files, relative to it, in walk order.
    std::vector<std::string> source_files() const;

  private:
    bool apply(const RefactorSuggestion& suggestion) const;

    std::filesystem::path project_path_;
};

}  // namespace pipeline::modules::maintain
