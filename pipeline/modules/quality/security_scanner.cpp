#include "pipeline/modules/quality/security_scanner.h"

#include <fnmatch.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>

#include "common/log.h"
#include "common/py_repr.h"
#include "common/regex.h"
#include "common/text.h"
#include "pipeline/modules/quality/project_files.h"
#include "pipeline/modules/quality/security_scanner_tables.h"
#include "pipeline/modules/quality/tool_run.h"

namespace pipeline::modules::quality {

namespace {

constexpr std::array<std::string_view, 5> kSummarySeverities = {"critical", "high", "medium", "low", "info"};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

struct CompiledPatterns {
    std::vector<common::Regex> secrets;
    // A setting line of an environment or login file: its name (group 1) and its value (group 2).
    common::Regex setting{R"re(^\s*(?:export\s+)?([A-Za-z0-9_.:/@-]+)\s*[=:]\s*(.*?)\s*$)re"};
    // An address that carries its login ("https://user:token@host"): the password is group 1.
    common::Regex url_login{R"re([A-Za-z][A-Za-z0-9+.-]*://[^\s:/@]+:([^\s@]+)@)re"};
    std::vector<common::Regex> sqli;
    std::vector<common::Regex> xss;
    std::vector<std::string> xss_messages;
    CompiledPatterns() {
        for (const auto& p : tables::SECRET_PATTERNS) secrets.emplace_back(p.pattern);
        for (const auto p : tables::SQLI_PATTERNS) sqli.emplace_back(p, common::RE_IGNORECASE);
        for (const auto p : tables::XSS_PATTERNS) {
            xss.emplace_back(p);
            const auto paren = p.find('(');
            xss_messages.push_back("Potential XSS vulnerability: " +
                                   std::string(paren == std::string_view::npos ? p : p.substr(0, paren)));
        }
    }
};

const CompiledPatterns& patterns() {
    static const CompiledPatterns* compiled = new CompiledPatterns();
    return *compiled;
}

// A line that drives a pattern past its match limit is treated as not matching it.
bool matches(const common::Regex& re, std::string_view line) {
    try {
        return re.test(line);
    } catch (const std::runtime_error&) {
        return false;
    }
}

SecurityIssue line_issue(std::string severity, std::string category, std::string message, const std::string& file,
                         std::size_t line, std::string recommendation) {
    SecurityIssue issue;
    issue.severity = std::move(severity);
    issue.category = std::move(category);
    issue.message = std::move(message);
    issue.file = file;
    issue.line = static_cast<int>(line);
    issue.recommendation = std::move(recommendation);
    return issue;
}

std::optional<std::string> optional_text(const common::Json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The value of a setting line as the program reading it takes it: the text between its quotes, or up to an
// inline comment.
std::string setting_value(std::string_view raw) {
    std::string v(raw);
    if (!v.empty() && (v[0] == '"' || v[0] == '\'')) {
        const auto close = v.find(v[0], 1);
        return close == std::string::npos ? v.substr(1) : v.substr(1, close - 1);
    }
    if (const auto hash = v.find(" #"); hash != std::string::npos) v.resize(hash);
    return common::strip(v);
}

// A value that looks like a live secret: long enough, with a letter in it, and no placeholder, path or
// reference to another variable.
bool live_secret_value(const std::string& value) {
    if (common::cp_length(value) < 8) return false;
    if (std::none_of(value.begin(), value.end(),
                     [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }))
        return false;
    if (value[0] == '/' || value[0] == '.' || value[0] == '~' || value[0] == '$') return false;
    const std::string lowered = common::lower(value);
    return std::none_of(tables::PLACEHOLDER_MARKS.begin(), tables::PLACEHOLDER_MARKS.end(),
                        [&](std::string_view mark) { return lowered.find(mark) != std::string::npos; });
}

std::optional<common::Match> search_within_limits(const common::Regex& re, std::string_view line) {
    try {
        return re.search(line);
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

// What a line of a secrets file gives a live secret to: the name of its secret setting, "an address's login"
// for an address with its password, or empty.
std::string secret_setting(const CompiledPatterns& p, std::string_view line) {
    if (const auto url = search_within_limits(p.url_login, line); url && live_secret_value(url->str(1)))
        return "an address's login";
    const auto m = search_within_limits(p.setting, line);
    if (!m) return "";
    const std::string name = m->str(1);
    const std::string lowered = common::lower(name);
    const bool secret_name =
        std::any_of(tables::SECRET_SETTING_WORDS.begin(), tables::SECRET_SETTING_WORDS.end(),
                    [&](std::string_view w) { return lowered.find(w) != std::string::npos; });
    return secret_name && live_secret_value(setting_value(m->str(2))) ? name : "";
}

std::string scan_pass_fail(bool passed) { return passed ? "PASS" : "FAIL"; }

common::Json unmeasured_list(const std::vector<UnmeasuredTool>& list) {
    common::Json out = common::Json::array();
    for (const auto& u : list) out.push_back({{"tool", u.tool}, {"language", u.language}, {"reason", u.reason}});
    return out;
}

}  // namespace

common::Json SecurityIssue::to_dict() const {
    common::Json j = {{"severity", severity}, {"category", category}, {"message", message}};
    j["file"] = file ? common::Json(*file) : common::Json(nullptr);
    j["line"] = line ? common::Json(*line) : common::Json(nullptr);
    j["cve"] = cve ? common::Json(*cve) : common::Json(nullptr);
    j["recommendation"] = recommendation;
    return j;
}

int ScanReport::critical_count() const {
    return static_cast<int>(std::count_if(issues.begin(), issues.end(), [](const auto& i) { return i.severity == "critical"; }));
}

int ScanReport::high_count() const {
    return static_cast<int>(std::count_if(issues.begin(), issues.end(), [](const auto& i) { return i.severity == "high"; }));
}

// Nothing found by scanners that never measured is no verdict; a finding of the line scans still is.
std::string ScanReport::verdict() const {
    if (critical_count() > 0 || high_count() > 0) return "FAIL";
    if (no_outside_tool_ran()) return "not measured";
    return scan_pass_fail(passed);
}

std::string ScanReport::summary() const {
    std::vector<std::string> lines = {"=== Security Scan Report ===", "  Tools run: " + common::join(tools_run, ", ")};
    if (!tools_not_measured.empty()) lines.push_back("  Not measured: " + unmeasured_text(tools_not_measured));
    for (const auto severity : kSummarySeverities) {
        const auto n = std::count_if(issues.begin(), issues.end(), [&](const auto& i) { return i.severity == severity; });
        if (n > 0) lines.push_back("  " + common::upper(severity) + ": " + std::to_string(n));
    }
    lines.push_back("  Total issues: " + std::to_string(issues.size()));
    lines.push_back("  Overall: " + verdict());
    return common::join(lines, "\n");
}

common::Json ScanReport::to_dict() const {
    common::Json list = common::Json::array();
    for (const auto& i : issues) list.push_back(i.to_dict());
    return {{"issues", list}, {"tools_run", tools_run}, {"tools_not_measured", unmeasured_list(tools_not_measured)}, {"passed", passed}};
}

void scan_text_lines(std::string_view text, const std::string& file, bool secrets, bool sqli, bool xss,
                     LineFindings& out, bool secrets_file) {
    const CompiledPatterns& p = patterns();
    for_each_line(text, [&](std::string_view line, std::size_t n) {
        if (secrets) {
            bool found = false;
            for (std::size_t i = 0; i < p.secrets.size(); ++i) {
                if (!matches(p.secrets[i], line)) continue;
                found = true;
                const auto& entry = tables::SECRET_PATTERNS[i];
                out.secrets.push_back(line_issue(std::string(entry.severity), "hardcoded_secret",
                                                 "Potential " + std::string(entry.name) + " detected", file, n,
                                                 "Move secrets to environment variables or a secrets manager."));
            }
            if (const std::string name = secrets_file && !found ? secret_setting(p, line) : "";
                !name.empty()) {
                out.secrets.push_back(line_issue(
                    "high", "hardcoded_secret", "Potential secret value detected (" + name + ")", file, n,
                    "Keep live secrets out of the project's files: set them in the "
                    "environment of the running service, and rotate this one."));
            }
        }
        if (sqli) {
            for (const auto& re : p.sqli) {
                if (!matches(re, line)) continue;
                out.sqli.push_back(line_issue("high", "sql_injection",
                                              "Potential SQL injection: string interpolation in SQL query", file, n,
                                              "Use parameterized queries instead of string interpolation."));
                break;
            }
        }
        if (xss) {
            for (std::size_t i = 0; i < p.xss.size(); ++i) {
                if (!matches(p.xss[i], line)) continue;
                out.xss.push_back(line_issue("medium", "xss", p.xss_messages[i], file, n,
                                             "Sanitize user input before rendering in the DOM."));
                break;
            }
        }
    });
}

bool holds_secrets_by_name(const std::string& file_name) {
    return std::any_of(tables::SECRET_FILE_NAMES.begin(), tables::SECRET_FILE_NAMES.end(),
                       [&](std::string_view glob) {
                           return ::fnmatch(std::string(glob).c_str(), file_name.c_str(), 0) == 0;
                       });
}

std::vector<std::string> secret_file_ignore_lines() {
    std::vector<std::string> lines(tables::SECRET_FILE_NAMES.begin(), tables::SECRET_FILE_NAMES.end());
    for (const auto t : tables::SECRET_FILE_TEMPLATES) lines.push_back("!" + std::string(t));
    return lines;
}

SecurityScanner::SecurityScanner(std::filesystem::path project_path) : project_path_(std::move(project_path)) {}

std::vector<std::string> SecurityScanner::detect_languages() const {
    std::vector<std::string> languages;
    const auto files = project_files(project_path_);
    if (std::any_of(files.begin(), files.end(), [](const fs::path& f) { return f.filename().string().ends_with(".py"); }))
        languages.emplace_back("python");
    std::error_code ec;
    if (fs::is_regular_file(project_path_ / "package.json", ec)) languages.emplace_back("javascript");
    if (languages.empty()) languages.emplace_back("python");
    return languages;
}

ScanReport SecurityScanner::scan(const std::optional<std::vector<std::string>>& languages, bool include_secrets_check,
                                 bool include_sqli_check, bool include_xss_check) const {
    ScanReport report;
    const std::vector<std::string> wanted = languages ? *languages : detect_languages();
    const auto outside = [&](const ToolReport& run, const char* tool, const std::string& language) {
        if (!run.measured) return note_unmeasured(report.tools_not_measured, {tool, language, run.reason});
        report.tools_run.emplace_back(tool);
        ++report.outside_tools_run;
    };
    for (const auto& language : wanted) {
        if (language == "python") {
            outside(run_bandit(report), "bandit", language);
            outside(run_safety(report), "safety", language);
        } else if (language == "javascript") {
            std::error_code ec;
            if (fs::is_regular_file(project_path_ / "package.json", ec))
                outside(run_npm_audit(report), "npm audit", language);
        }
    }
    run_line_scans(report, include_secrets_check, include_sqli_check, include_xss_check);
    // The line scans alone cannot vouch for a project whose scanners all failed to start.
    report.passed = report.critical_count() == 0 && report.high_count() == 0 && !report.no_outside_tool_ran();
    return report;
}

ToolReport SecurityScanner::run_bandit(ScanReport& report) const {
    ToolCall call;
    call.cwd = project_path_;
    call.timeout_s = tool_timeout_s();
    // bandit exits 1 when it found something and 2 when it could not run.
    ToolReport read = read_tool_report(run_tool(common::Sandbox::host, {"bandit", "-r", "-f", "json", project_path_.string()}, call), {1},
                                       call.timeout_s);
    if (!read.measured || !read.data) return read;
    const common::Json& data = *read.data;
    const auto results = data.is_object() ? data.find("results") : data.end();
    if (!data.is_object() || results == data.end() || !results->is_array()) {
        read.measured = false;
        read.reason = "failed: no results in its report";
        return read;
    }
    for (const auto& r : *results) {
        if (!r.is_object()) continue;
        const std::string level = common::json_text(r, "issue_severity");
        SecurityIssue issue;
        issue.severity = level == "HIGH" ? "high" : level == "LOW" ? "low" : "medium";
        issue.category = "bandit";
        issue.message = common::json_text(r, "issue_text", "Unknown issue");
        issue.file = optional_text(r, "filename");
        if (const auto it = r.find("line_number"); it != r.end() && it->is_number_integer())
            issue.line = it->get<int>();
        issue.recommendation = "See bandit " + common::json_text(r, "test_id");
        report.issues.push_back(std::move(issue));
    }
    return read;
}

ToolReport SecurityScanner::run_safety(ScanReport& report) const {
    ToolCall call;
    call.cwd = project_path_;
    call.timeout_s = tool_timeout_s();
    // safety exits 64 when it found vulnerable packages.
    ToolReport read = read_tool_report(run_tool(common::Sandbox::host, {"safety", "check", "--json"}, call), {64}, call.timeout_s);
    if (!read.measured || !read.data) return read;
    const auto& data = read.data;
    const common::Json* entries = nullptr;
    if (data->is_array()) {
        entries = &*data;
    } else if (data->is_object()) {
        const auto it = data->find("vulnerabilities");
        if (it != data->end() && it->is_array()) entries = &*it;
    }
    if (!entries) {
        read.measured = false;
        read.reason = "failed: no vulnerability list in its report";
        return read;
    }
    for (const auto& entry : *entries) {
        SecurityIssue issue;
        issue.severity = "high";
        issue.category = "cve";
        try {
            issue.message = "Vulnerable dependency: " + common::py_repr(entry);
        } catch (const std::invalid_argument&) {
            issue.message = "Vulnerable dependency: " + common::dumps(entry);
        }
        issue.recommendation = "Update the affected package to a patched version.";
        report.issues.push_back(std::move(issue));
    }
    return read;
}

ToolReport SecurityScanner::run_npm_audit(ScanReport& report) const {
    ToolCall call;
    call.cwd = project_path_;
    call.timeout_s = tool_timeout_s();
    std::vector<std::string> argv = {"npm", "audit", "--json"};
    for (auto& o : npm_fetch_options()) argv.push_back(std::move(o));
    // npm audit exits 1 when it found vulnerabilities; its errors (no lockfile, no registry) are JSON too.
    ToolReport read = read_tool_report(run_tool(common::Sandbox::host, argv, call), {1}, call.timeout_s);
    if (!read.measured || !read.data) return read;
    const auto& data = read.data;
    auto entries = data->is_object() ? data->find("advisories") : data->end();
    if (data->is_object() && (entries == data->end() || !entries->is_object())) entries = data->find("vulnerabilities");
    if (!data->is_object() || entries == data->end() || !entries->is_object()) {
        read.measured = false;
        read.reason = "failed: no vulnerability map in its report";
        return read;
    }
    for (const auto& [key, entry] : entries->items()) {
        if (!entry.is_object()) continue;
        SecurityIssue issue;
        issue.severity = common::json_text(entry, "severity", "medium");
        issue.category = "cve";
        issue.message = "npm audit: " + common::json_text(entry, "title", common::json_text(entry, "name", "Unknown"));
        if (const auto cves = entry.find("cves"); cves != entry.end() && cves->is_array() && !cves->empty() &&
                                                  cves->front().is_string())
            issue.cve = cves->front().get<std::string>();
        issue.recommendation = common::json_text(entry, "recommendation", "Update the package.");
        report.issues.push_back(std::move(issue));
    }
    return read;
}

void SecurityScanner::run_line_scans(ScanReport& report, bool secrets, bool sqli, bool xss) const {
    if (!secrets && !sqli && !xss) return;
    LineFindings found;
    for (const auto& rel : project_files(project_path_, tables::SCAN_SKIP_DIRS)) {
        const std::string ext = extension_of(rel);
        const bool secrets_file = holds_secrets_by_name(rel.filename().string());
        const bool want_secrets = secrets && (secrets_file || listed(tables::SECRET_EXTENSIONS, ext));
        const bool want_sqli = sqli && listed(tables::SQLI_EXTENSIONS, ext);
        const bool want_xss = xss && listed(tables::XSS_EXTENSIONS, ext);
        if (!want_secrets && !want_sqli && !want_xss) continue;
        const auto text = read_project_text(project_path_ / rel);
        if (!text) continue;
        scan_text_lines(*text, relative_text(rel), want_secrets, want_sqli, want_xss, found, secrets_file);
    }
    // Each scan reports as a whole, in this order, as though the tree were walked once per scan.
    if (secrets) report.tools_run.emplace_back("secrets_check");
    if (sqli) report.tools_run.emplace_back("sqli_check");
    if (xss) report.tools_run.emplace_back("xss_check");
    for (auto* list : {&found.secrets, &found.sqli, &found.xss})
        for (auto& issue : *list) report.issues.push_back(std::move(issue));
}

}  // namespace pipeline::modules::quality
