// The dependency manager's checks that ask the package tools.

#include <algorithm>
#include <map>
#include <set>

#include "common/log.h"
#include "common/py_repr.h"
#include "common/text.h"
#include "pipeline/modules/audit/dependency_manager.h"
#include "pipeline/modules/audit/dependency_manager_tables.h"
#include "pipeline/modules/quality/project_files.h"
#include "pipeline/modules/quality/tool_run.h"

namespace pipeline::modules::audit {

namespace fs = std::filesystem;

namespace {

bool file_in(const fs::path& dir, const char* name) {
    std::error_code ec;
    return fs::is_regular_file(dir / name, ec);
}

std::string major_part(std::string_view version) { return std::string(version.substr(0, version.find('.'))); }

std::string restrictive_in(std::string_view licence) {
    for (const auto r : tables::RESTRICTIVE_LICENSES)
        if (licence.find(r) != std::string_view::npos) return std::string(r);
    return "";
}

std::string value_text(const common::Json& v) {
    if (v.is_string()) return v.get<std::string>();
    try {
        return common::py_repr(v);
    } catch (const std::invalid_argument&) {
        return common::dumps(v);
    }
}

DepIssue dep_issue(std::string category, std::string package, std::string severity, std::string message,
                   std::string recommendation) {
    DepIssue issue;
    issue.category = std::move(category);
    issue.package = std::move(package);
    issue.severity = std::move(severity);
    issue.message = std::move(message);
    issue.recommendation = std::move(recommendation);
    return issue;
}

// Every package of an `npm ls` tree with the versions met for it, in the order first met. The depth is
// bounded so a hostile tree cannot exhaust the stack.
void collect_versions(const common::Json& node, std::vector<std::pair<std::string, std::set<std::string>>>& out,
                      int depth) {
    if (depth > 200 || !node.is_object()) return;
    const auto deps = node.find("dependencies");
    if (deps == node.end() || !deps->is_object()) return;
    for (const auto& [name, child] : deps->items()) {
        auto it = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.first == name; });
        if (it == out.end()) {
            out.emplace_back(name, std::set<std::string>{});
            it = out.end() - 1;
        }
        it->second.insert(common::json_text(child, "version", "unknown"));
        collect_versions(child, out, depth + 1);
    }
}

spdlog::logger& audit_dep_log() { return common::logger("pipeline.modules.audit.dependencies"); }

// pip reports an unreachable index only as warnings on standard error and an empty list.
bool no_index_answered(const quality::ToolRun& run, const std::optional<common::Json>& list) {
    if (list && list->is_array() && !list->empty()) return false;
    for (const std::string_view marker : {"connection broken by", "Failed to establish a new connection",
                                          "Could not fetch URL", "Max retries exceeded", "Read timed out"})
        if (run.err.find(marker) != std::string::npos) return true;
    return false;
}

}  // namespace

quality::ToolRun DependencyManager::tool_run(const std::vector<std::string>& argv, bool in_project,
                                            DepReport& report, Tally& tally) const {
    quality::ToolCall call;
    if (in_project) call.cwd = project_path_;
    call.timeout_s = quality::tool_timeout_s();
    const bool via_npx = argv.front() == "npx";
    const std::string tool = via_npx && argv.size() > 2 ? argv[2] : argv.front();
    ++tally.asked;
    quality::ToolRun run = quality::run_tool(argv, call);
    if (!run.found || (via_npx && quality::npx_package_missing(run))) {
        quality::note_missing(report.tools_missing, tool, tool.starts_with("pip") ? "python" : "javascript");
        run.found = false;
        return run;
    }
    ++tally.started;
    ++report.outside_tools_run;
    return run;
}

std::optional<common::Json> DependencyManager::tool_json(const std::vector<std::string>& argv, bool in_project,
                                                         DepReport& report, Tally& tally) const {
    const quality::ToolRun run = tool_run(argv, in_project, report, tally);
    // These tools exit non-zero when they found something; only a missing or stalled tool gives nothing.
    if (!run.found || run.timed_out) return std::nullopt;
    return quality::parse_tool_json(run.out);
}

bool DependencyManager::check_duplicates(DepReport& report) const {
    Tally tally;
    if (file_in(project_path_, "package-lock.json")) {
        if (const auto tree = tool_json({"npm", "ls", "--json", "--all"}, true, report, tally)) {
            std::vector<std::pair<std::string, std::set<std::string>>> versions;
            collect_versions(*tree, versions, 0);
            for (const auto& [name, seen] : versions) {
                if (seen.size() < 2) continue;
                report.issues.push_back(dep_issue("duplicate", name, "low",
                                                  "Multiple versions installed: " +
                                                      common::join(std::vector<std::string>(seen.begin(), seen.end()), ", "),
                                                  "Resolve version conflicts for '" + name + "'."));
            }
        }
    }
    std::vector<std::string> files;
    std::error_code ec;
    for (fs::directory_iterator it(project_path_, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with("requirements") && name.ends_with(".txt") && it->is_regular_file(ec)) files.push_back(name);
    }
    if (files.size() < 2) return tally.counts();
    std::sort(files.begin(), files.end());
    std::vector<std::pair<std::string, std::vector<std::string>>> declared;
    for (const auto& file : files) {
        const auto text = quality::read_project_text(project_path_ / file);
        if (!text) continue;
        quality::for_each_line(*text, [&](std::string_view line, std::size_t) {
            std::string_view s = quality::strip_view(line);
            if (s.empty() || s.front() == '#') return;
            for (const std::string_view marker : {"==", ">=", "<=", "~="}) s = s.substr(0, s.find(marker));
            const std::string name(quality::strip_view(s));
            if (name.empty()) return;
            auto it = std::find_if(declared.begin(), declared.end(), [&](const auto& e) { return e.first == name; });
            if (it == declared.end()) declared.emplace_back(name, std::vector<std::string>{file});
            else it->second.push_back(file);
        });
    }
    for (const auto& [name, in_files] : declared) {
        if (in_files.size() < 2) continue;
        report.issues.push_back(dep_issue("duplicate", name, "info",
                                          "Declared in multiple files: " + common::join(in_files, ", "),
                                          "Consolidate dependency declarations."));
    }
    return tally.counts();
}

bool DependencyManager::check_versions(DepReport& report) const {
    Tally tally;
    bool index_answered = true;
    auto outdated = [&](const std::string& name, const std::string& current, const std::string& latest,
                        std::string severity) {
        DepIssue issue = dep_issue("outdated", name, std::move(severity), "Outdated: " + current + " -> " + latest,
                                   "Update " + name + " to " + latest + ".");
        issue.current_version = current;
        issue.latest_version = latest;
        report.issues.push_back(std::move(issue));
    };
    if (file_in(project_path_, "requirements.txt")) {
        // pip asks the package index about every installed package; offline, each question waits and
        // retries, so both are kept short and an index that never answered is not taken for "up to date".
        const quality::ToolRun run =
            tool_run({"pip", "list", "--outdated", "--format=json", "--timeout", "10", "--retries", "1"}, false,
                     report, tally);
        const auto list = run.found && !run.timed_out ? quality::parse_tool_json(run.out) : std::nullopt;
        if (run.found && (run.timed_out || no_index_answered(run, list))) {
            index_answered = false;
            audit_dep_log().warn("versions check skipped: no package index answered");
        } else if (list && list->is_array()) {
            for (const auto& e : *list) {
                const std::string current = common::json_text(e, "version");
                const std::string latest = common::json_text(e, "latest_version");
                outdated(common::json_text(e, "name"), current, latest,
                         major_part(current) != major_part(latest) ? "medium" : "info");
            }
        }
    }
    if (file_in(project_path_, "package.json")) {
        if (const auto map = tool_json({"npm", "outdated", "--json"}, true, report, tally); map && map->is_object()) {
            for (const auto& [name, e] : map->items())
                outdated(name, common::json_text(e, "current"), common::json_text(e, "latest"), "info");
        }
    }
    return index_answered && tally.counts();
}

bool DependencyManager::check_licenses(DepReport& report) const {
    Tally tally;
    auto restrictive = [&](const std::string& package, const std::string& licence) {
        DepIssue issue = dep_issue("license", package, "high", "Restrictive license: " + licence,
                                   "Review license compatibility with your project.");
        issue.license_type = licence;
        report.issues.push_back(std::move(issue));
    };
    if (file_in(project_path_, "package.json")) {
        const auto map = tool_json({"npx", "--no-install", "license-checker", "--json"}, true, report, tally);
        if (map && map->is_object()) {
            for (const auto& [key, e] : map->items()) {
                std::string licence = "Unknown";
                if (const auto it = e.is_object() ? e.find("licenses") : e.end(); e.is_object() && it != e.end()) {
                    if (it->is_array()) {
                        std::vector<std::string> parts;
                        for (const auto& p : *it) parts.push_back(value_text(p));
                        licence = common::join(parts, ", ");
                    } else {
                        licence = value_text(*it);
                    }
                }
                const std::string package = license_key_package(key);
                if (!restrictive_in(licence).empty()) {
                    restrictive(package, licence);
                } else if (licence == "Unknown" || licence == "UNKNOWN") {
                    DepIssue issue = dep_issue("license", package, "medium", "Unknown license",
                                               "Determine the license for this package.");
                    issue.license_type = licence;
                    report.issues.push_back(std::move(issue));
                }
            }
        }
    }
    if (file_in(project_path_, "requirements.txt")) {
        if (const auto list = tool_json({"pip-licenses", "--format=json"}, false, report, tally); list && list->is_array()) {
            for (const auto& e : *list) {
                const std::string licence = common::json_text(e, "License");
                if (!restrictive_in(licence).empty()) restrictive(common::json_text(e, "Name"), licence);
            }
        }
    }
    return tally.counts();
}

bool DependencyManager::check_audit(DepReport& report) const {
    Tally tally;
    if (file_in(project_path_, "requirements.txt")) {
        const auto data = tool_json({"pip-audit", "--format=json", "-r", (project_path_ / "requirements.txt").string()},
                                    false, report, tally);
        const common::Json* deps = nullptr;
        if (data && data->is_object()) {
            const auto it = data->find("dependencies");
            if (it != data->end() && it->is_array()) deps = &*it;
        }
        if (deps) {
            for (const auto& d : *deps) {
                const auto vulns = d.is_object() ? d.find("vulns") : d.end();
                if (!d.is_object() || vulns == d.end() || !vulns->is_array()) continue;
                for (const auto& v : *vulns) {
                    const std::string id = common::json_text(v, "id", "Unknown CVE");
                    DepIssue issue = dep_issue("vulnerability", common::json_text(d, "name"), "high", id,
                                               "Update to fix " + id + ".");
                    issue.current_version = common::json_text(d, "version");
                    if (const auto fixes = v.is_object() ? v.find("fix_versions") : v.end();
                        v.is_object() && fixes != v.end() && fixes->is_array() && !fixes->empty())
                        issue.latest_version = value_text(fixes->front());
                    report.issues.push_back(std::move(issue));
                }
            }
        }
    }
    if (file_in(project_path_, "package.json")) {
        const auto data = tool_json({"npm", "audit", "--json"}, true, report, tally);
        if (!data || !data->is_object()) return tally.counts();
        auto entries = data->find("vulnerabilities");
        if (entries == data->end() || !entries->is_object()) entries = data->find("advisories");
        if (entries == data->end() || !entries->is_object()) return tally.counts();
        static const std::map<std::string, std::string> kSeverity = {
            {"critical", "critical"}, {"high", "high"}, {"moderate", "medium"}, {"low", "low"}, {"info", "info"}};
        for (const auto& [key, e] : entries->items()) {
            if (!e.is_object()) continue;
            const auto sev = kSeverity.find(common::json_text(e, "severity"));
            std::string message = common::json_text(e, "title");
            if (message.empty()) {
                const auto via = e.find("via");
                message = via != e.end() && !via->is_null() ? value_text(*via) : "Vulnerability";
            }
            report.issues.push_back(dep_issue("vulnerability", common::json_text(e, "name", key),
                                              sev == kSeverity.end() ? "medium" : sev->second, message,
                                              common::json_text(e, "recommendation", "Update package.")));
        }
    }
    return tally.counts();
}

}  // namespace pipeline::modules::audit
