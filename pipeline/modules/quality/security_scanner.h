#pragma once
// Security scanner: runs the dependency and static-analysis scanners (bandit, safety, npm audit) and its
// own line scans for hard-coded secrets, SQL built by string interpolation and cross-site-scripting sinks
// over one project directory. It only reads the project. The scan passes when nothing critical or high
// was found and at least one of the outside scanners wanted for the project's languages measured something;
// a tool that cannot start, stalls, crashes or answers with an error object (npm's ENOLOCK without a
// lockfile) is listed as not measured with its reason, never as run. Calls may run on any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "pipeline/modules/quality/tool_report.h"

namespace pipeline::modules::quality {

struct SecurityIssue {
    std::string severity;  // critical, high, medium, low, info or what a tool reports
    std::string category;
    std::string message;
    std::optional<std::string> file;
    std::optional<int> line;
    std::optional<std::string> cve;
    std::string recommendation;

    common::Json to_dict() const;
};

struct ScanReport {
    std::vector<SecurityIssue> issues;
    std::vector<std::string> tools_run;  // only the tools that checked something, and the line scans that ran
    std::vector<UnmeasuredTool> tools_not_measured;
    int outside_tools_run = 0;  // how many of tools_run are outside programs
    bool passed = true;

    // Outside programs were wanted for the scanned languages and none of them measured anything.
    bool no_outside_tool_ran() const { return outside_tools_run == 0 && !tools_not_measured.empty(); }

    // "FAIL" with a critical or high finding; else "not measured" when no outside scanner measured; else
    // "PASS".
    std::string verdict() const;
    int critical_count() const;
    int high_count() const;
    std::string summary() const;
    common::Json to_dict() const;
};

// Findings of the three line scans over one file, each list in line order.
struct LineFindings {
    std::vector<SecurityIssue> secrets;
    std::vector<SecurityIssue> sqli;
    std::vector<SecurityIssue> xss;
};

// Runs the chosen line scans over one file's text (`file` is the name the issues carry). In a file that holds
// secrets by its name (`secrets_file`), a setting whose name says it is a secret and whose value is no
// placeholder is a finding too, quoted or not ("API_KEY=sk-live-..."); the value itself is never reported.
void scan_text_lines(std::string_view text, const std::string& file, bool secrets, bool sqli, bool xss,
                     LineFindings& out, bool secrets_file = false);

// Whether a file of this name holds secrets by its name (.env, .env.production, id_rsa, server.pem, ...).
bool holds_secrets_by_name(const std::string& file_name);
// The .gitignore lines that keep those files out of a repository, the templates excepted ("!.env.example").
std::vector<std::string> secret_file_ignore_lines();

class SecurityScanner {
  public:
    explicit SecurityScanner(std::filesystem::path project_path);

    // Without `languages` the detected ones are used; the three flags switch the line scans.
    ScanReport scan(const std::optional<std::vector<std::string>>& languages = std::nullopt,
                    bool include_secrets_check = true, bool include_sqli_check = true,
                    bool include_xss_check = true) const;

    // "python" when any file under the project ends in ".py", "javascript" when package.json stands in the
    // project directory itself; "python" when neither.
    std::vector<std::string> detect_languages() const;

  private:
    // Each answers what its program measured, adding its findings to the report.
    ToolReport run_bandit(ScanReport& report) const;
    ToolReport run_safety(ScanReport& report) const;
    ToolReport run_npm_audit(ScanReport& report) const;
    void run_line_scans(ScanReport& report, bool secrets, bool sqli, bool xss) const;

    std::filesystem::path project_path_;
};

}  // namespace pipeline::modules::quality
