#pragma once
// Project auditor: examines an existing project directory with the quality modules and condenses their
// findings into one score from 0 to 100, a grade from A to F and a Markdown summary. A full audit runs the
// linter, the security scanner, the dependency manager and the refactor engine (suggestions only) at the same
// time on threads it joins before returning; a quick audit runs only the linter and the scanner. Any
// module that fails is logged, contributes nothing, and makes the audit not passed. Tools that are not
// installed neither raise nor sink the score: the sections they leave unmeasured are named as such.
// A ProjectAuditor may be used from any thread; each run is independent.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "pipeline/modules/audit/dependency_manager.h"
#include "pipeline/modules/maintain/refactor_engine.h"
#include "pipeline/modules/quality/linter.h"
#include "pipeline/modules/quality/security_scanner.h"

namespace pipeline::modules::audit {

struct ProjectStats {
    int total_files = 0;
    int total_lines = 0;
    int python_files = 0;
    int javascript_files = 0;
    int typescript_files = 0;
    int other_files = 0;
    std::vector<std::string> languages;  // sorted

    common::Json to_dict() const;
};

struct AuditReport {
    std::string project_path;
    std::string project_name;
    std::string timestamp;  // ISO-8601 local time
    double duration_seconds = 0.0;
    std::optional<quality::LintReport> lint;
    std::optional<quality::ScanReport> security;
    std::optional<DepReport> dependencies;
    std::optional<maintain::RefactorReport> refactoring;
    std::optional<ProjectStats> stats;
    double score = 0.0;
    std::string grade = "?";  // "?" for a partial audit or one whose module failed
    bool passed = false;
    // The sections the score covers. A section whose outside tools for the project's languages all failed
    // to start is not measured: it adds no deduction, the audit is partial, and without its lint or its
    // scanners the audit does not pass.
    std::vector<std::string> measured_sections;
    // The tools of the project's languages that measured nothing, "black (python): failed: ...". Any of
    // them, or a section not measured, makes the audit partial: its score covers only the checks that ran
    // and it has no grade ("?").
    std::vector<std::string> not_measured;
    bool partial = false;
    std::string summary;

    bool measured(std::string_view section) const;

    common::Json to_dict() const;
};

// The sub-modules an audit runs, each given the project path. Tests hand in their own.
struct AuditModules {
    std::function<quality::LintReport(const std::filesystem::path&)> lint;
    std::function<quality::ScanReport(const std::filesystem::path&)> security;
    std::function<DepReport(const std::filesystem::path&)> dependencies;
    std::function<maintain::RefactorReport(const std::filesystem::path&)> refactoring;

    // The real modules with their defaults.
    static AuditModules standard();
};

// File counts per language and the number of lines under the project (skipped folders left out).
ProjectStats collect_stats(const std::filesystem::path& project);

// Scores the report from the sub-reports it holds: score, grade, passed and the measured sections.
// `module_failed` keeps it from passing whatever the score.
void score_audit(AuditReport& report, bool module_failed);
std::string grade_for(double score);
// The Markdown summary of a scored report.
std::string audit_summary(const AuditReport& report);

class ProjectAuditor {
  public:
    // The path is made absolute with links resolved. Throws std::invalid_argument
    // "Project path not found: {path}" when it does not exist.
    explicit ProjectAuditor(const std::filesystem::path& project_path, AuditModules modules = AuditModules::standard());

    AuditReport run_full() const;
    AuditReport run_quick() const;

    const std::filesystem::path& project_path() const { return project_path_; }

  private:
    AuditReport run(bool full) const;

    std::filesystem::path project_path_;
    AuditModules modules_;
};

}  // namespace pipeline::modules::audit
