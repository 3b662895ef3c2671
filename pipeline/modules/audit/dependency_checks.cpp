// The dependency manager's checks that ask the package tools.

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "common/log.h"
#include "common/num.h"
#include "common/py_repr.h"
#include "common/text.h"
#include "pipeline/modules/audit/dependency_manager.h"
#include "pipeline/modules/audit/dependency_manager_tables.h"
#include "pipeline/modules/quality/project_files.h"
#include "pipeline/modules/quality/tool_report.h"

namespace pipeline::modules::audit {

namespace fs = std::filesystem;

namespace {

// The error_code overload makes a path that cannot be examined count as absent instead of
// throwing.
bool file_in(const fs::path& dir, const char* name) {
    std::error_code ec;
    return fs::is_regular_file(dir / name, ec);
}

// "2.31.0" gives "2". Without a dot find returns npos and the whole text is kept, so "7" stays
// "7".
std::string major_part(std::string_view version) { return std::string(version.substr(0, version.find('.'))); }

// Looks for each table entry as a case-sensitive part of the licence text, so a list such as "MIT,
// X" is caught when any one of its licences matches. An empty result means no match, and that is
// what the callers test for.
std::string restrictive_in(std::string_view licence) {
    for (const auto r : tables::RESTRICTIVE_LICENSES)
        if (licence.find(r) != std::string_view::npos) return std::string(r);
    return "";
}

// Strings come back without quotes. Other values are written in Python's repr form, or as JSON
// when py_repr rejects them.
std::string value_text(const common::Json& v) {
    if (v.is_string()) return v.get<std::string>();
    try {
        return common::py_repr(v);
    } catch (const std::invalid_argument&) {
        return common::dumps(v);
    }
}

// Fills the fields that each kind of finding has. Versions and licence type keep their defaults
// until the caller sets them.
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
    // A package without a `dependencies` object is a leaf and ends the descent. A null tree, as
    // from a tool that gave no data, also stops here.
    if (depth > 200 || !node.is_object()) return;
    const auto deps = node.find("dependencies");
    if (deps == node.end() || !deps->is_object()) return;
    for (const auto& [name, child] : deps->items()) {
        // A linear search over a vector keeps the packages in the order met, which a map would
        // not. The name is captured by an explicit initialiser because it is a structured binding.
        auto it = std::find_if(out.begin(), out.end(),
                               [&, &name = name](const auto& e) { return e.first == name; });
        if (it == out.end()) {
            out.emplace_back(name, std::set<std::string>{});
            // Fetched again because emplace_back may move the storage and leave the old iterator
            // invalid.
            it = out.end() - 1;
        }
        // Has to come before the recursion: the nested call may grow `out` and invalidate `it`.
        // The set keeps one entry per version, however often the package occurs in the tree.
        it->second.insert(common::json_text(child, "version", "unknown"));
        collect_versions(child, out, depth + 1);
    }
}

spdlog::logger& audit_dep_log() { return common::logger("pipeline.modules.audit.dependencies"); }

// pip reports an unreachable index only as warnings on standard error and an empty list.
bool no_index_answered(const quality::ToolRun& run, const std::optional<common::Json>& list) {
    // A list with entries proves that an index answered, whatever warnings came with it. An empty
    // list proves nothing until the warnings have been looked at.
    if (list && list->is_array() && !list->empty()) return false;
    for (const std::string_view marker : {"connection broken by", "Failed to establish a new connection",
                                          "Could not fetch URL", "Max retries exceeded", "Read timed out"})
        if (run.err.find(marker) != std::string::npos) return true;
    return false;
}

}  // namespace

// Runs one package tool with the shared time-out. `in_project` decides both the working directory
// and the sandbox form.
quality::ToolRun DependencyManager::tool_run(const std::vector<std::string>& argv, bool in_project) const {
    quality::ToolCall call;
    if (in_project) call.cwd = project_path_;
    call.timeout_s = quality::tool_timeout_s();
    // Over the project an audit is the host form; outside it, pip and pip-licenses only read what is installed.
    quality::ToolRun run = quality::run_tool(in_project ? common::Sandbox::host : common::Sandbox::own, argv, call);
    // `npx --no-install` refusing a package it does not have is a missing tool, not its answer.
    if (argv.front() == "npx" && quality::npx_package_missing(run)) {
        // Both flags are changed together so that later steps report the tool as not installed
        // instead of reading npx's refusal as a result.
        run.found = false;
        run.missing = true;
    }
    return run;
}

void DependencyManager::note(const std::string& tool, const quality::ToolReport& read, DepReport& report,
                             Tally& tally) const {
    // A measured run is just counted; what it found is left to the caller.
    if (read.measured) {
        ++report.outside_tools_run;
        return;
    }
    // The gap is recorded twice. The report's list names the tool with its language, while the
    // tally keeps "npm audit failed: ..." as a reason for the check being run. The prefix covers
    // pip, pip-audit and pip-licenses; other names count as JavaScript tools.
    quality::note_unmeasured(report.tools_not_measured,
                             {tool, tool.starts_with("pip") ? "python" : "javascript", read.reason});
    tally.gaps.push_back(tool + " " + read.reason);
}

// Runs a tool, notes whether it measured anything and returns its JSON. `finding_exits` lists the
// non-zero exit statuses with which the tool still delivers a valid report.
std::optional<common::Json> DependencyManager::tool_json(const std::vector<std::string>& argv, bool in_project,
                                                         const std::vector<int>& finding_exits, DepReport& report,
                                                         Tally& tally) const {
    const bool via_npx = argv.front() == "npx";
    // The name shown to the user: "npx --no-install license-checker" becomes "license-checker",
    // "npm ls --json" becomes "npm ls", and anything else keeps its first word.
    const std::string tool = via_npx && argv.size() > 2 ? argv[2] : argv.size() > 1 && argv[0] == "npm" ? "npm " + argv[1] : argv.front();
    const quality::ToolReport read =
        quality::read_tool_report(tool_run(argv, in_project), finding_exits, quality::tool_timeout_s());
    note(tool, read, report, tally);
    // nullopt means the tool measured nothing. A tool that ran but left no data gives a null JSON
    // value instead, so callers still have to check for an object or array before reading.
    if (!read.measured) return std::nullopt;
    return read.data ? read.data : common::Json();
}

// Joins two independent searches: several installed versions of one npm package, and one Python
// package declared in several requirements files. The second runs whatever became of the first.
void DependencyManager::check_duplicates(DepReport& report, Tally& tally) const {
    if (file_in(project_path_, "package-lock.json")) {
        // npm ls exits 1 when the tree has problems (missing or invalid packages) and still reports it.
        if (const auto tree = tool_json({"npm", "ls", "--json", "--all"}, true, {1}, report, tally)) {
            std::vector<std::pair<std::string, std::set<std::string>>> versions;
            collect_versions(*tree, versions, 0);
            for (const auto& [name, seen] : versions) {
                // One version used in many places is no duplicate. The versions in the message are
                // in text order, so "10.0.0" comes before "9.0.0".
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
    // Looks at the top level of the project only. An error while opening or reading the folder
    // ends the loop without throwing, and the files found so far are used.
    for (fs::directory_iterator it(project_path_, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with("requirements") && name.ends_with(".txt") && it->is_regular_file(ec)) files.push_back(name);
    }
    // A declaration can be repeated across files only when there are at least two.
    if (files.size() < 2) return;
    // Directory order is unspecified; sorting keeps the findings and their file lists the same
    // from run to run.
    std::sort(files.begin(), files.end());
    std::vector<std::pair<std::string, std::vector<std::string>>> declared;
    for (const auto& file : files) {
        const auto text = quality::read_project_text(project_path_ / file);
        if (!text) continue;
        quality::for_each_line(*text, [&](std::string_view line, std::size_t) {
            std::string_view s = quality::strip_view(line);
            if (s.empty() || s.front() == '#') return;
            // Cuts the line at the first of these markers: "requests>=2.0,<3" becomes "requests".
            // A marker that is not there gives npos, and substr then keeps the whole text.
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
}

// Each declared Python package is asked about on the index that answered the probe: one it does not know
// (a misspelt or invented name) can never be installed, and is named. False when the index stopped answering.
bool DependencyManager::check_declared_exist(
    DepReport& report, const std::function<void(const quality::ToolRun&)>& no_answer) const {
    // Meant to run after the probe in check_versions has succeeded, since it reads a refusal as a
    // statement about the package and not about the index.
    for (const auto& name : python_dependencies()) {
        std::vector<std::string> argv = {"pip", "index", "versions", name, "--disable-pip-version-check"};
        for (const auto& o : quality::pip_index_options()) argv.push_back(o);
        const quality::ToolRun run = tool_run(argv, false);
        // If pip is absent there is nothing to conclude, and status 0 means the index knows the
        // package.
        if (!run.found || run.exit_code == 0) continue;
        // Stops at the first sign that the index is gone; otherwise each remaining package would
        // wait for its own time-out. The callback notes the gap, so the caller must not note it
        // again.
        if (run.timed_out || no_index_answered(run, std::nullopt)) {
            no_answer(run);
            return false;
        }
        // Any other failure says nothing certain about the name, so it is passed over. Both
        // streams are searched for pip's message.
        if ((run.err + run.out).find("No matching distribution found") == std::string::npos) continue;
        report.issues.push_back(dep_issue(
            "not_found", name, "high", "Declared in requirements.txt but not found on the package index",
            "Correct the name of '" + name + "' or remove it from requirements.txt."));
    }
    return true;
}

void DependencyManager::check_versions(DepReport& report, Tally& tally) const {
    // Puts the versions into the message and into their own fields, so a reader of the report need
    // not take the text apart.
    auto outdated = [&](const std::string& name, const std::string& current, const std::string& latest,
                        std::string severity) {
        DepIssue issue = dep_issue("outdated", name, std::move(severity), "Outdated: " + current + " -> " + latest,
                                   "Update " + name + " to " + latest + ".");
        issue.current_version = current;
        issue.latest_version = latest;
        report.issues.push_back(std::move(issue));
    };
    if (file_in(project_path_, "requirements.txt")) {
        // pip asks the package index about every installed package in turn, each question waiting out its
        // time-out: one question first, so an index that does not answer costs one wait, not one per package.
        const auto no_answer = [&](const quality::ToolRun& run) {
            // Builds a report without a measurement by hand, so that the outage goes through
            // note() like any failed tool. A time-out gets its own wording.
            quality::ToolReport read;
            read.reason = run.timed_out ? quality::run_failure(run, quality::tool_timeout_s())
                                        : "no answer from the package index";
            note("pip", read, report, tally);
            audit_dep_log().warn("versions check skipped: no package index answered");
        };
        // The probe asks about pip itself, a name a package index can be expected to know. Both
        // commands get the same index options, so the probe's answer also holds for the long
        // listing.
        std::vector<std::string> probe = {"pip", "index", "versions", "pip", "--disable-pip-version-check"};
        std::vector<std::string> list_argv = {"pip", "list", "--outdated", "--format=json", "--disable-pip-version-check"};
        for (const auto& o : quality::pip_index_options()) {
            probe.push_back(o);
            list_argv.push_back(o);
        }
        const quality::ToolRun asked = tool_run(probe, false);
        // The declared packages are asked about inside the second condition, as a side effect of
        // it. If the index holds out, control falls to the last branch. So it does when pip was
        // not found, where the listing fails in its turn and is noted once as not installed.
        if (asked.found && (asked.timed_out || no_index_answered(asked, std::nullopt))) {
            no_answer(asked);
        } else if (asked.found && asked.exit_code == 0 && !check_declared_exist(report, no_answer)) {
            // The index stopped answering while the declared packages were asked about: the gap is noted.
        } else {
            const quality::ToolRun run = tool_run(list_argv, false);
            const auto list = run.found && !run.timed_out ? quality::parse_tool_json(run.out) : std::nullopt;
            // The index may fail between the probe and this run. An empty list together with
            // connection warnings must not be read as "nothing outdated".
            if (run.found && (run.timed_out || no_index_answered(run, list))) {
                no_answer(run);
            } else {
                const quality::ToolReport read = quality::read_tool_report(run, {}, quality::tool_timeout_s());
                // Valid JSON that is not a list cannot show that the packages are current, so it
                // is noted as a failure instead of a measurement.
                if (read.measured && !(read.data && read.data->is_array())) {
                    quality::ToolReport bad;
                    bad.reason = "failed: no package list in its report";
                    note("pip", bad, report, tally);
                } else {
                    note("pip", read, report, tally);
                }
                if (read.measured && read.data && read.data->is_array()) {
                    for (const auto& e : *read.data) {
                        // A change of the first number weighs more: "1.9.0" to "2.0.0" is medium,
                        // "2.1.0" to "2.3.0" is info.
                        const std::string current = common::json_text(e, "version");
                        const std::string latest = common::json_text(e, "latest_version");
                        outdated(common::json_text(e, "name"), current, latest,
                                 major_part(current) != major_part(latest) ? "medium" : "info");
                    }
                }
            }
        }
    }
    if (file_in(project_path_, "package.json")) {
        std::vector<std::string> argv = {"npm", "outdated", "--json"};
        for (auto& o : quality::npm_fetch_options()) argv.push_back(std::move(o));
        // npm outdated exits 1 when something is outdated; its errors (EAI_AGAIN offline) are JSON too.
        if (const auto map = tool_json(argv, true, {1}, report, tally); map && map->is_object()) {
            // npm keys its report by package name. A null value, left when the tool printed no
            // data, fails the object test above and yields no findings.
            for (const auto& [name, e] : map->items())
                outdated(name, common::json_text(e, "current"), common::json_text(e, "latest"), "info");
        }
    }
}

void DependencyManager::check_licenses(DepReport& report, Tally& tally) const {
    // Shared by the npm and the Python half, so both report a restrictive licence with the same
    // severity and advice.
    auto restrictive = [&](const std::string& package, const std::string& licence) {
        DepIssue issue = dep_issue("license", package, "high", "Restrictive license: " + licence,
                                   "Review license compatibility with your project.");
        issue.license_type = licence;
        report.issues.push_back(std::move(issue));
    };
    if (file_in(project_path_, "package.json")) {
        // `--no-install` keeps npx from downloading the checker during an audit; if the package is
        // not there, the tool is noted as not installed. The empty list means that no non-zero
        // status counts as a report.
        const auto map = tool_json({"npx", "--no-install", "license-checker", "--json"}, true, {}, report, tally);
        if (map && map->is_object()) {
            for (const auto& [key, e] : map->items()) {
                // Stays in place when the entry has no `licenses` field, and so leads to the
                // "Unknown license" finding below.
                std::string licence = "Unknown";
                if (const auto it = e.is_object() ? e.find("licenses") : e.end(); e.is_object() && it != e.end()) {
                    // Several licences are joined into one text, so a single restrictive one among
                    // them marks the package, and the finding shows the full list.
                    if (it->is_array()) {
                        std::vector<std::string> parts;
                        for (const auto& p : *it) parts.push_back(value_text(p));
                        licence = common::join(parts, ", ");
                    } else {
                        licence = value_text(*it);
                    }
                }
                const std::string package = license_key_package(key);
                // Restrictive is tested first and reported as high; an unknown licence is a medium
                // finding that asks for a look.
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
        // Runs outside the project because it lists the packages installed in the Python
        // environment, not those named in requirements.txt.
        if (const auto list = tool_json({"pip-licenses", "--format=json"}, false, {}, report, tally); list && list->is_array()) {
            for (const auto& e : *list) {
                const std::string licence = common::json_text(e, "License");
                if (!restrictive_in(licence).empty()) restrictive(common::json_text(e, "Name"), licence);
            }
        }
    }
}

// The Python and npm halves are independent, and each runs when its manifest exists. pip-audit
// findings are all entered as high, while npm's own severities are translated.
void DependencyManager::check_audit(DepReport& report, Tally& tally) const {
    if (file_in(project_path_, "requirements.txt")) {
        // pip-audit exits 1 when it found vulnerabilities. It installs the listed requirements into a
        // scratch environment, which runs the build scripts of any local package they name: it runs over the
        // project, in its sandbox.
        const auto data = tool_json({"pip-audit", "--format=json", "--timeout",
                                     common::fixed_text(quality::index_timeout_s(), 0), "-r",
                                     (project_path_ / "requirements.txt").string()},
                                    true, {1}, report, tally);
        // Points into `data`, which lives to the end of this block. It stays null when the report
        // does not have the expected form, and then nothing is added.
        const common::Json* deps = nullptr;
        if (data && data->is_object()) {
            const auto it = data->find("dependencies");
            if (it != data->end() && it->is_array()) deps = &*it;
        }
        if (deps) {
            for (const auto& d : *deps) {
                // An entry without a list of vulnerabilities is passed over. The object test is
                // repeated because the iterator means nothing for other values.
                const auto vulns = d.is_object() ? d.find("vulns") : d.end();
                if (!d.is_object() || vulns == d.end() || !vulns->is_array()) continue;
                // One finding per vulnerability, so a package with three known ones appears three
                // times.
                for (const auto& v : *vulns) {
                    const std::string id = common::json_text(v, "id", "Unknown CVE");
                    DepIssue issue = dep_issue("vulnerability", common::json_text(d, "name"), "high", id,
                                               "Update to fix " + id + ".");
                    issue.current_version = common::json_text(d, "version");
                    // Takes the first listed fix. Without one, the latest version stays unset and
                    // the finding is still reported.
                    if (const auto fixes = v.is_object() ? v.find("fix_versions") : v.end();
                        v.is_object() && fixes != v.end() && fixes->is_array() && !fixes->empty())
                        issue.latest_version = value_text(fixes->front());
                    report.issues.push_back(std::move(issue));
                }
            }
        }
    }
    if (file_in(project_path_, "package.json")) {
        std::vector<std::string> argv = {"npm", "audit", "--json"};
        for (auto& o : quality::npm_fetch_options()) argv.push_back(std::move(o));
        // npm audit exits 1 when it found vulnerabilities; without a lockfile it answers ENOLOCK.
        const auto data = tool_json(argv, true, {1}, report, tally);
        // Leaving the method here loses nothing, since the npm half comes last. The gap has
        // already been noted by tool_json.
        if (!data || !data->is_object()) return;
        auto entries = data->find("vulnerabilities");
        // Older npm reports keep their findings under `advisories`; the newer key is tried first.
        if (entries == data->end() || !entries->is_object()) entries = data->find("advisories");
        if (entries == data->end() || !entries->is_object()) return;
        // npm's scale differs from the one used here in "moderate", which becomes "medium". A
        // severity that is absent or not in this map is also entered as medium, so the finding is
        // kept.
        static const std::map<std::string, std::string> kSeverity = {
            {"critical", "critical"}, {"high", "high"}, {"moderate", "medium"}, {"low", "low"}, {"info", "info"}};
        for (const auto& [key, e] : entries->items()) {
            if (!e.is_object()) continue;
            const auto sev = kSeverity.find(common::json_text(e, "severity"));
            std::string message = common::json_text(e, "title");
            if (message.empty()) {
                const auto via = e.find("via");
                // Without a title the `via` value serves as the message. It is often a list, which
                // value_text writes out whole.
                message = via != e.end() && !via->is_null() ? value_text(*via) : "Vulnerability";
            }
            // The entry's key stands in when it has no name of its own.
            report.issues.push_back(dep_issue("vulnerability", common::json_text(e, "name", key),
                                              sev == kSeverity.end() ? "medium" : sev->second, message,
                                              common::json_text(e, "recommendation", "Update package.")));
        }
    }
}

}  // namespace pipeline::modules::audit
