#pragma once
// The migration helper plans, and on request carries out, moving a generated project to a new version of its
// language, a framework or a platform: it checks compatibility, builds an ordered list of steps (a safety tag,
// the dependency update, one step per breaking change, the installation and the test run), estimates effort
// and risk, runs the steps until one fails, verifies the result and records it with the memory program. A dry
// run only plans. It changes only the project folder; project files are rewritten atomically. `migrate` blocks.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace pipeline::modules::maintain {

struct MigrationStep {
    int order = 0;
    std::string description;
    std::string action;  // "run_command", "update_dependency", "modify_code" or "manual"
    std::string target_file;
    std::string command;
    std::map<std::string, std::string> code_changes;  // old text -> new text
    bool completed = false;
    std::string notes;
};

struct CompatibilityIssue {
    std::string severity;  // "breaking" or "warning"
    std::string category;
    std::string description;
    std::string file;  // project-relative
    int line = 0;
    std::string migration_path;
};

struct MigrationPlan {
    std::string name;
    std::string from_version;
    std::string to_version;
    std::vector<MigrationStep> steps;
    std::vector<CompatibilityIssue> compatibility_issues;
    std::string estimated_effort;
    std::string risk_level = "medium";
    std::string summary() const;
};

struct MigrationResult {
    std::string plan_name;
    bool success = false;
    int steps_completed = 0;
    int steps_total = 0;
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    std::vector<std::string> files_modified;
    std::string summary() const;
};

// Negative, zero or positive as `a` is below, equal to or above `b`, comparing the dot-separated integer parts
// numerically (missing parts are 0; an empty version is below every version).
int compare_versions(const std::string& a, const std::string& b);

inline constexpr double MIGRATION_COMMAND_TIMEOUT = 120.0;

class MigrationHelper {
  public:
    explicit MigrationHelper(std::filesystem::path project_path,
                             double command_timeout_s = MIGRATION_COMMAND_TIMEOUT);

    MigrationResult migrate(const std::string& name, const std::string& from_version = "",
                            const std::string& to_version = "", bool dry_run = true) const;

    std::vector<CompatibilityIssue> check_compatibility(const std::string& name, const std::string& from_version,
                                                        const std::string& to_version) const;
    MigrationPlan create_plan(const std::string& name, const std::string& from_version, const std::string& to_version,
                              std::vector<CompatibilityIssue> issues) const;

  private:
    struct CommandOutcome {
        bool success = false;
        std::string stdout_text;
        std::string stderr_text;
        int returncode = -1;
    };
    CommandOutcome run_command(const std::string& command, const std::filesystem::path& cwd) const;
    // A Python project has a marker file in its root or, in the scaffold's layout, in backend/.
    bool is_python_project() const;
    // Where installs, tests and verification run: the backend folder of a Python project, else the root.
    std::filesystem::path work_dir() const;
    std::vector<std::filesystem::path> source_files() const;
    void execute(MigrationPlan& plan, MigrationResult& result) const;
    // Empty on success, else why the file was not updated.
    std::string update_dependency(const MigrationPlan& plan, const MigrationStep& step) const;
    bool verify() const;

    std::filesystem::path project_;
    double timeout_s_;
};

}  // namespace pipeline::modules::maintain
