#pragma once
// Dependency manager: examines the dependencies a project declares in its own directory (requirements.txt
// or pyproject.toml, package.json) and reports packages never imported, duplicated or outdated, licences
// that are restrictive or not stated, and known vulnerabilities, using pip, pip-licenses, pip-audit, npm
// and license-checker. It only reads the project. The check passes when no finding is critical or high and,
// when the project's files called for outside tools, at least one of them started.
// pip list and pip-licenses report the environment they run in, not the project. Any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "pipeline/modules/quality/tool_run.h"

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

struct DepReport {
    std::vector<DepIssue> issues;
    // A check counts when it needs no tool or at least one of its tools started.
    std::vector<std::string> checks_run;
    std::vector<quality::MissingTool> tools_missing;
    int outside_tools_run = 0;  // calls of outside tools that started
    int total_dependencies = 0;
    bool passed = true;

    // Outside tools were wanted for the project's files and none of them started.
    bool no_outside_tool_ran() const { return outside_tools_run == 0 && !tools_missing.empty(); }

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
    // "licenses", "audit".
    DepReport check(const std::optional<std::vector<std::string>>& checks = std::nullopt) const;

    std::vector<std::string> python_dependencies() const;
    std::vector<std::string> script_dependencies() const;

  private:
    void check_unused(DepReport& report, const std::vector<std::string>& python,
                      const std::vector<std::string>& script) const;
    // Each check answers whether it counts as run: it asked no tool, or at least one of them started.
    bool check_duplicates(DepReport& report) const;
    bool check_versions(DepReport& report) const;
    bool check_licenses(DepReport& report) const;
    bool check_audit(DepReport& report) const;

    // The tools one check asked for, and how many of them started.
    struct Tally {
        int asked = 0;
        int started = 0;
        bool counts() const { return asked == 0 || started > 0; }
    };
    quality::ToolRun tool_run(const std::vector<std::string>& argv, bool in_project, DepReport& report,
                              Tally& tally) const;
    std::optional<common::Json> tool_json(const std::vector<std::string>& argv, bool in_project, DepReport& report,
                                          Tally& tally) const;

    std::filesystem::path project_path_;
};

}  // namespace pipeline::modules::audit
