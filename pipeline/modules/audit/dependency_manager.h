#pragma once
// Dependency manager: examines the dependencies a project declares in its own directory (requirements.txt
// or pyproject.toml, package.json) and reports packages never imported, duplicated or outdated, licences
// that are restrictive or not stated, and known vulnerabilities, using pip, pip-licenses, pip-audit, npm
// and license-checker. It only reads the project. A check whose tool could not start, stalled, crashed or
// answered with an error (npm's ENOLOCK or EAI_AGAIN, a package index that never answered) did not run: it
// is listed with its reason, and nothing it did not measure counts as a pass. The report passes when every
// check ran and no finding is critical or high.
// pip list and pip-licenses report the environment they run in, not the project. Any thread.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "pipeline/modules/quality/tool_report.h"

namespace pipeline::modules::audit {

struct DepIssue {
    std::string category;  // unused, duplicate, outdated, license, vulnerability
    std::string package;
    std::string severity = "medium";
    std::string message;
    std::string current_version;
    std::string latest_version;
    std::string license_type;
    std::string recommendation;

    common::Json to_dict() const;
};

// A check that did not run, and why ("pip-audit not installed; npm audit failed: ENOLOCK: ...").
struct CheckNotRun {
    std::string check;
    std::string reason;
};

struct DepReport {
    std::vector<DepIssue> issues;
    // A check ran when every tool it asked measured something (or it needed none); the findings of the
    // tools that did measure are kept in `issues` either way.
    std::vector<std::string> checks_run;
    std::vector<CheckNotRun> checks_not_run;
    std::vector<quality::UnmeasuredTool> tools_not_measured;
    int outside_tools_run = 0;  // calls of outside tools that measured something
    // The manifests read, relative to the project ("requirements.txt", "backend/requirements.txt",
    // "frontend/package.json"); empty when the project declares no dependency anywhere.
    std::vector<std::string> manifests;
    int total_dependencies = 0;
    bool passed = true;

    // Outside tools were wanted for the project's files and none of them measured anything.
    bool no_outside_tool_ran() const { return outside_tools_run == 0 && !tools_not_measured.empty(); }
    bool has_severe_issue() const;
    // "FAIL" with a critical or high finding; else "not measured" when a check did not run; else "PASS".
    std::string verdict() const;

    int unused_count() const;
    int outdated_count() const;
    int vulnerability_count() const;
    std::string summary() const;
    common::Json to_dict() const;
};

// One requirements.txt line's package name, or "" for lines that declare none (comments, options).
std::string requirement_name(std::string_view line);
// Package names of a pyproject.toml's dependency lists.
std::vector<std::string> pyproject_names(std::string_view text);
// The package a script module belongs to ("@scope/name/sub" -> "@scope/name"); "" for local modules.
std::string script_package(std::string_view module);
// The package of a license-checker key ("name@version", "@scope/name@version").
std::string license_key_package(std::string_view key);

class DependencyManager {
  public:
    explicit DependencyManager(std::filesystem::path project_path);

    // Runs the named checks (default all five) in the order "unused", "duplicates", "versions",
    // "licenses", "audit", over every manifest folder (see manifest_folders), joined into one report: a check
    // ran when it ran in every folder.
    DepReport check(const std::optional<std::vector<std::string>>& checks = std::nullopt) const;
    // The folders whose manifests declare the project's dependencies, relative to the project: the project
    // itself ("") and each folder just below it, by name, that holds a requirements.txt, pyproject.toml or
    // package.json (hidden, linked and skipped folders left out).
    std::vector<std::filesystem::path> manifest_folders() const;

    std::vector<std::string> python_dependencies() const;
    std::vector<std::string> script_dependencies() const;

  private:
    DepReport check_folder(const std::optional<std::vector<std::string>>& checks) const;
    void check_unused(DepReport& report, const std::vector<std::string>& python,
                      const std::vector<std::string>& script) const;
    // A folder with a Python manifest: each third-party module its code (tests left out) imports that no
    // declared requirement provides is a high finding named "<file>:<line>: ..."; `gaps` gets why the
    // comparison could not be made.
    void check_undeclared(DepReport& report, const std::vector<std::string>& python,
                          std::vector<std::string>& gaps) const;
    // What kept one check from running: "<tool> <reason>" per tool that measured nothing.
    struct Tally {
        std::vector<std::string> gaps;
    };
    void check_duplicates(DepReport& report, Tally& tally) const;
    void check_versions(DepReport& report, Tally& tally) const;
    bool check_declared_exist(DepReport& report,
                              const std::function<void(const quality::ToolRun&)>& no_answer) const;
    void check_licenses(DepReport& report, Tally& tally) const;
    void check_audit(DepReport& report, Tally& tally) const;

    quality::ToolRun tool_run(const std::vector<std::string>& argv, bool in_project) const;
    // Notes a tool that measured nothing (in the report and the check's tally) or one that measured.
    void note(const std::string& tool, const quality::ToolReport& read, DepReport& report, Tally& tally) const;
    // Runs a JSON-reporting tool; answers its report when it measured something.
    std::optional<common::Json> tool_json(const std::vector<std::string>& argv, bool in_project,
                                          const std::vector<int>& finding_exits, DepReport& report,
                                          Tally& tally) const;

    std::filesystem::path project_path_;
};

}  // namespace pipeline::modules::audit
