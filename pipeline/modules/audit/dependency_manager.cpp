/*
 * Reads the dependencies a project declares in its Python and npm manifests, runs a table of
 * checks over them and gathers findings and gaps into one report. The outer check walks the
 * project root and the folders just below it that hold a manifest, builds a temporary manager for
 * each, and merges the per-folder reports. Within a folder, the declared names are read first and
 * then handed to the unused check, which compares them with names scanned from the source files. A
 * check that leaves a gap is listed as not run, and the verdict, summary and passed flag all
 * depend on that list as well as on the severity of the findings.
 */
#include "pipeline/modules/audit/dependency_manager.h"

#include <algorithm>
#include <array>
#include <set>

#include "common/fs.h"
#include "common/regex.h"
#include "common/text.h"
#include "pipeline/modules/audit/dependency_manager_tables.h"
#include "pipeline/modules/quality/project_files.h"

namespace pipeline::modules::audit {

namespace fs = std::filesystem;
using quality::strip_view;

namespace {

// Returns a view into the caller's buffer, not a copy, so the result is valid only as long as that
// text lives. Without the marker the whole text comes back.
std::string_view cut_at(std::string_view text, std::string_view marker) {
    const auto at = text.find(marker);
    return at == std::string_view::npos ? text : text.substr(0, at);
}

std::string pass_fail(bool passed) { return passed ? "PASS" : "FAIL"; }

int count_category(const std::vector<DepIssue>& issues, std::string_view category) {
    return static_cast<int>(std::count_if(issues.begin(), issues.end(), [&](const auto& i) { return i.category == category; }));
}

// Brings declared and imported names to one spelling: "Typing-Extensions" becomes
// "typing_extensions", the form an import statement uses.
std::string normalized(std::string_view name) { return common::replace_all(common::lower(name), "-", "_"); }

// Module names imported by Python sources: "import a.b" gives "a", "from a.b import c" gives "a"; relative
// imports name no package.
std::set<std::string> python_imports(const fs::path& root) {
    std::set<std::string> names;
    for (const auto& rel : quality::project_files(root, tables::PYTHON_SKIP_DIRS)) {
        if (quality::extension_of(rel) != ".py") continue;
        const auto text = quality::read_project_text(root / rel);
        // A file whose text can't be read is passed over and the scan goes on with the rest.
        if (!text) continue;
        quality::for_each_line(*text, [&](std::string_view line, std::size_t) {
            // Stripping first lets indented imports count too, such as those inside a function or
            // a try block.
            const std::string_view s = strip_view(line);
            const bool plain = s.starts_with("import ");
            if (!plain && !s.starts_with("from ")) return;
            const auto words = common::split(s);
            if (words.size() < 2) return;
            if (!plain && words[1].starts_with(".")) return;
            names.insert(normalized(cut_at(words[1], ".")));
        });
    }
    return names;
}

// Scans script files line by line for "from" imports and require calls and reduces each module
// path to its package name, so the result can be compared directly with the keys of package.json.
std::set<std::string> script_imports(const fs::path& root) {
    // Built on the first call and kept for the rest of the process, so the pattern is compiled
    // once and not for each scan.
    static const common::Regex* require_call = new common::Regex(R"re(require\(\s*['"]([^'"]+)['"]\s*\))re");
    std::set<std::string> packages;
    for (const auto& rel : quality::project_files(root, tables::SCRIPT_SKIP_DIRS)) {
        const std::string ext = quality::extension_of(rel);
        if (std::find(tables::SCRIPT_EXTENSIONS.begin(), tables::SCRIPT_EXTENSIONS.end(), ext) ==
            tables::SCRIPT_EXTENSIONS.end())
            continue;
        const auto text = quality::read_project_text(root / rel);
        if (!text) continue;
        quality::for_each_line(*text, [&](std::string_view line, std::size_t) {
            std::string module;
            if (line.find("from ") != std::string_view::npos &&
                (line.find("import") != std::string_view::npos || line.find("require") != std::string_view::npos)) {
                // Takes what follows the last "from" and strips quotes, blanks and semicolons at
                // both ends: import fp from 'lodash/fp'; leaves lodash/fp, which script_package
                // then cuts to lodash.
                module = common::strip(line.substr(line.rfind("from") + 4), " \t\r\n'\"`;");
            } else if (line.find("require(") != std::string_view::npos) {
                // If the search throws a runtime_error, module stays empty and the line counts as
                // having no import; the scan is not aborted.
                try {
                    if (const auto m = require_call->search(line)) module = m->str(1);
                } catch (const std::runtime_error&) {
                }
            }
            // Relative and absolute paths, and lines where no module was found, come back empty
            // here and are not recorded.
            const std::string package = script_package(module);
            if (!package.empty()) packages.insert(package);
        });
    }
    return packages;
}

}  // namespace

common::Json DepIssue::to_dict() const {
    return {{"category", category},           {"package", package},           {"severity", severity},
            {"message", message},             {"current_version", current_version},
            {"latest_version", latest_version}, {"license_type", license_type}, {"recommendation", recommendation}};
}

int DepReport::unused_count() const { return count_category(issues, "unused"); }
int DepReport::outdated_count() const { return count_category(issues, "outdated"); }
int DepReport::vulnerability_count() const { return count_category(issues, "vulnerability"); }

bool DepReport::has_severe_issue() const {
    return std::any_of(issues.begin(), issues.end(),
                       [](const auto& i) { return i.severity == "critical" || i.severity == "high"; });
}

// Findings say FAIL whatever else happened; without them, a check that did not run leaves no verdict.
std::string DepReport::verdict() const {
    if (has_severe_issue()) return "FAIL";
    if (!checks_not_run.empty()) return "not measured";
    // Reached only without severe findings or gaps. Reports built by check and check_folder have
    // passed set to true in exactly that case, so they give PASS here.
    return pass_fail(passed);
}

std::string DepReport::summary() const {
    std::vector<std::string> lines = {"=== Dependency Report ===",
                                      "  Total dependencies: " + std::to_string(total_dependencies),
                                      "  Checks run: " + common::join(checks_run, ", ")};
    if (!checks_not_run.empty()) {
        std::vector<std::string> parts;
        for (const auto& c : checks_not_run) parts.push_back(c.check + " (" + c.reason + ")");
        lines.push_back("  Not run: " + common::join(parts, ", "));
    }
    const std::string overall = verdict();
    // A count whose check did not run is no count of nothing.
    const auto figure = [&](std::string_view check, int n) {
        // The lookup goes by check name, which differs from the issue category for two rows:
        // "versions" yields "outdated" issues and "audit" yields "vulnerability" issues. A check
        // left out by the caller's selection also reads "not measured".
        const bool ran = std::find(checks_run.begin(), checks_run.end(), check) != checks_run.end();
        return ran ? std::to_string(n) : std::string("not measured");
    };
    // Elements of an initializer list are const, so each line is copied into the loop variable,
    // which can then be moved.
    for (std::string line : {"  Unused: " + figure("unused", unused_count()),
                             "  Outdated: " + figure("versions", outdated_count()),
                             "  Vulnerabilities: " + figure("audit", vulnerability_count()),
                             "  Total issues: " + std::to_string(issues.size()), "  Overall: " + overall})
        lines.push_back(std::move(line));
    return common::join(lines, "\n");
}

// The passed flag written here is false both for severe findings and for gaps; a reader tells the
// two apart by looking at checks_not_run and the issue severities.
common::Json DepReport::to_dict() const {
    common::Json list = common::Json::array();
    for (const auto& i : issues) list.push_back(i.to_dict());
    common::Json not_run = common::Json::array();
    for (const auto& c : checks_not_run) not_run.push_back({{"check", c.check}, {"reason", c.reason}});
    common::Json unmeasured = common::Json::array();
    for (const auto& u : tools_not_measured)
        unmeasured.push_back({{"tool", u.tool}, {"language", u.language}, {"reason", u.reason}});
    return {{"issues", list},
            {"checks_run", checks_run},
            {"checks_not_run", not_run},
            {"tools_not_measured", unmeasured},
            {"total_dependencies", total_dependencies},
            {"passed", passed}};
}

// Gives the bare package name of one requirements line, or an empty string for blank lines,
// comments and option lines such as "-r base.txt". For "requests[socks]>=2.0" the cut at ">="
// leaves "requests[socks]" and the cut at "[" leaves "requests".
std::string requirement_name(std::string_view line) {
    std::string_view s = strip_view(line);
    if (s.empty() || s.front() == '#' || s.front() == '-') return "";
    for (const std::string_view marker : {"==", ">=", "<=", "~=", "["}) s = cut_at(s, marker);
    return std::string(strip_view(s));
}

// Works as a line scanner with one state flag, not as a TOML parser: a line holding both
// "dependencies" and "=" opens a list, and a line starting with "]" closes it.
std::vector<std::string> pyproject_names(std::string_view text) {
    std::vector<std::string> names;
    bool inside = false;
    quality::for_each_line(text, [&](std::string_view line, std::size_t) {
        // The opening line is not read as an entry itself; names are taken from the lines after
        // it.
        if (line.find("dependencies") != std::string_view::npos && line.find('=') != std::string_view::npos) {
            inside = true;
            return;
        }
        if (!inside) return;
        if (strip_view(line).starts_with("]")) {
            inside = false;
            return;
        }
        // Quotes and the separating comma may come in either order at the end ("pkg", or "pkg",): strip
        // them together so an unpinned name keeps no stray quote.
        std::string entry = common::strip(common::strip(line), "\"',");
        // An entry "httpx>=0.24", has already lost its quotes and comma, so the cut at ">=" leaves
        // httpx.
        std::string_view name = cut_at(cut_at(entry, ">="), "==");
        name = strip_view(name);
        if (!name.empty()) names.emplace_back(name);
    });
    return names;
}

// Maps an import path to the package that provides it: "lodash/fp" gives "lodash" and
// "@scope/pkg/sub" gives "@scope/pkg", because a scoped name spans two segments. Relative and
// absolute paths give an empty string.
std::string script_package(std::string_view module) {
    // The empty test has to come first, since front() on an empty view is undefined.
    if (module.empty() || module.front() == '.' || module.front() == '/') return "";
    const auto parts = common::split(module, "/");
    if (module.front() == '@' && parts.size() >= 2) return parts[0] + "/" + parts[1];
    return parts[0];
}

std::string license_key_package(std::string_view key) {
    const auto at = key.rfind('@');
    if (at == std::string_view::npos || at == 0) return std::string(key);
    return std::string(key.substr(0, at));
}

DependencyManager::DependencyManager(fs::path project_path) : project_path_(std::move(project_path)) {}

std::vector<std::string> DependencyManager::python_dependencies() const {
    std::vector<std::string> names;
    if (const auto text = quality::read_project_text(project_path_ / "requirements.txt")) {
        quality::for_each_line(*text, [&](std::string_view line, std::size_t) {
            std::string name = requirement_name(line);
            if (!name.empty()) names.push_back(std::move(name));
        });
    }
    // pyproject.toml is a fallback, not an addition: it is read only when requirements.txt is
    // missing or yields no name, and the two lists are never merged.
    if (names.empty()) {
        if (const auto text = quality::read_project_text(project_path_ / "pyproject.toml")) names = pyproject_names(*text);
    }
    return names;
}

std::vector<std::string> DependencyManager::script_dependencies() const {
    std::vector<std::string> names;
    const auto text = quality::read_project_text(project_path_ / "package.json");
    if (!text) return names;
    common::Json data;
    // A package.json that does not parse gives the same empty list as a missing one, as does one
    // whose top level is not an object.
    try {
        data = common::parse_json(*text);
    } catch (const std::exception&) {
        return names;
    }
    if (!data.is_object()) return names;
    for (const char* section : {"dependencies", "devDependencies"}) {
        const auto it = data.find(section);
        if (it == data.end() || !it->is_object()) continue;
        // Only the keys matter here. A package listed in both sections appears twice, and so
        // counts twice in the total.
        for (const auto& [name, version] : it->items()) names.push_back(name);
    }
    return names;
}

// Adds one "unused" issue per declared name without a matching import. The severity is low, so
// these findings alone never make has_severe_issue true. An empty list skips the walk over the
// source tree for that language.
void DependencyManager::check_unused(DepReport& report, const std::vector<std::string>& python,
                                     const std::vector<std::string>& script) const {
    if (!python.empty()) {
        const auto imported = python_imports(project_path_);
        for (const auto& package : python) {
            const std::string lowered = common::lower(package);
            // The imported set holds normalized names, so a declared "Typing-Extensions" is found
            // through its normalized form "typing_extensions".
            if (imported.count(lowered) || imported.count(normalized(package))) continue;
            DepIssue issue;
            issue.category = "unused";
            issue.package = package;
            issue.severity = "low";
            issue.message = "Package '" + package + "' is declared but not imported in source code";
            issue.recommendation = "Remove '" + package + "' from dependencies if it is truly unused.";
            report.issues.push_back(std::move(issue));
        }
    }
    if (!script.empty()) {
        const auto used = script_imports(project_path_);
        for (const auto& package : script) {
            // Script names are compared exactly, with no change of case or hyphens.
            if (used.count(package)) continue;
            DepIssue issue;
            issue.category = "unused";
            issue.package = package;
            issue.severity = "low";
            issue.message = "Package '" + package + "' is in package.json but not imported";
            issue.recommendation = "Remove '" + package + "' from dependencies if it is truly unused.";
            report.issues.push_back(std::move(issue));
        }
    }
}

// Returns paths relative to the project, the root first as an empty path and then the subfolders
// in sorted order. The search goes one level deep.
std::vector<fs::path> DependencyManager::manifest_folders() const {
    static constexpr std::array<std::string_view, 3> MANIFESTS = {"requirements.txt", "pyproject.toml", "package.json"};
    const auto holds_manifest = [](const fs::path& dir) {
        // With an error code, a path that can't be examined counts as holding no manifest instead
        // of throwing.
        std::error_code ec;
        return std::any_of(MANIFESTS.begin(), MANIFESTS.end(),
                           [&](std::string_view m) { return fs::is_regular_file(dir / std::string(m), ec); });
    };
    std::vector<fs::path> folders;
    if (holds_manifest(project_path_)) folders.emplace_back();
    // The scaffold puts each part's manifest in its own folder (backend/requirements.txt,
    // frontend/package.json): every folder just below the project that holds one is read too.
    std::vector<fs::path> parts;
    std::error_code ec;
    // The error code forms end the walk on a failure without throwing, keeping the folders found
    // so far.
    for (fs::directory_iterator it(project_path_, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Separate from the loop's own error code, so trouble with one entry does not stop the
        // walk. Symbolic links are skipped, so a linked folder is not read.
        std::error_code dec;
        if (name.starts_with(".") || it->is_symlink(dec) || !it->is_directory(dec)) continue;
        if (std::find(tables::PYTHON_SKIP_DIRS.begin(), tables::PYTHON_SKIP_DIRS.end(), name) !=
            tables::PYTHON_SKIP_DIRS.end())
            continue;
        if (holds_manifest(it->path())) parts.emplace_back(name);
    }
    // Directory iteration has no defined order; sorting keeps the order of findings and reasons
    // the same from run to run.
    std::sort(parts.begin(), parts.end());
    folders.insert(folders.end(), parts.begin(), parts.end());
    return folders;
}

DepReport DependencyManager::check(const std::optional<std::vector<std::string>>& checks) const {
    DepReport report;
    // A vector of pairs rather than a map, so checks stay in the order in which their first gap
    // was met.
    std::vector<std::pair<std::string, std::vector<std::string>>> gaps;  // check -> "<folder>: <gap>"
    for (const auto& folder : manifest_folders()) {
        const std::string where = folder.empty() ? "" : folder.generic_string();
        const DepReport one = DependencyManager(project_path_ / folder).check_folder(checks);
        for (const auto name : {"requirements.txt", "pyproject.toml", "package.json"}) {
            std::error_code ec;
            if (fs::is_regular_file(project_path_ / folder / name, ec))
                report.manifests.push_back((folder / name).generic_string());
        }
        for (DepIssue issue : one.issues) {
            // A finding with a place names it from the project, not from its manifest's folder.
            if (issue.category == "undeclared" && !where.empty()) issue.message = where + "/" + issue.message;
            report.issues.push_back(std::move(issue));
        }
        // Totals are summed without removing duplicates: a package declared in two folders counts
        // twice.
        report.total_dependencies += one.total_dependencies;
        report.outside_tools_run += one.outside_tools_run;
        for (const auto& t : one.tools_not_measured) {
            if (std::find(report.tools_not_measured.begin(), report.tools_not_measured.end(), t) ==
                report.tools_not_measured.end())
                report.tools_not_measured.push_back(t);
        }
        // This builds the union of checks that ran in at least one folder; those with a gap
        // elsewhere are taken out again after the loop.
        for (const auto& c : one.checks_run) {
            if (std::find(report.checks_run.begin(), report.checks_run.end(), c) == report.checks_run.end())
                report.checks_run.push_back(c);
        }
        for (const auto& c : one.checks_not_run) {
            auto it = std::find_if(gaps.begin(), gaps.end(), [&](const auto& g) { return g.first == c.check; });
            if (it == gaps.end()) it = gaps.insert(gaps.end(), {c.check, {}});
            // Reasons from subfolders carry the folder name, so a joined text reads like "backend:
            // reason; frontend: reason". The root's reasons stand without a prefix.
            it->second.push_back(where.empty() ? c.reason : where + ": " + c.reason);
        }
    }
    // With no manifest found, the checks run once on the project root itself, so the caller still
    // gets a report of what ran and what did not.
    if (report.manifests.empty()) return check_folder(checks);
    // A check ran only where it ran in every folder.
    for (const auto& [check, why] : gaps) {
        // If "versions" ran in backend but left a gap in frontend, the union above contains it.
        // Erasing it here keeps a check from being listed as both run and not run.
        report.checks_run.erase(std::remove(report.checks_run.begin(), report.checks_run.end(), check),
                                report.checks_run.end());
        report.checks_not_run.push_back({check, common::join(why, "; ")});
    }
    report.passed = report.checks_not_run.empty() && !report.has_severe_issue();
    return report;
}

// Runs the selected checks on this manager's own folder, without looking for manifests below it.
// No selection means every check in the table, whereas an empty selection runs none.
DepReport DependencyManager::check_folder(const std::optional<std::vector<std::string>>& checks) const {
    DepReport report;
    const auto python = python_dependencies();
    const auto script = script_dependencies();
    report.total_dependencies = static_cast<int>(python.size() + script.size());
    for (const auto name : tables::DEPENDENCY_CHECKS) {
        // The table sets the order and the valid names; a requested name that is not in the table
        // has no effect.
        if (checks && std::find(checks->begin(), checks->end(), name) == checks->end()) continue;
        // Each check starts with a fresh tally, so a gap in one can't mark the next as not run.
        Tally tally;
        if (name == "unused") {
            check_unused(report, python, script);
            // Undeclared imports are part of the "unused" check and share its tally, so a gap
            // reported here marks the whole check as not run.
            check_undeclared(report, python, tally.gaps);
        }
        else if (name == "duplicates") check_duplicates(report, tally);
        else if (name == "versions") check_versions(report, tally);
        else if (name == "licenses") check_licenses(report, tally);
        else check_audit(report, tally);
        // An empty gap list is what counts as having run. Issues added before a gap arose stay in
        // the report, so a severe one still leads to FAIL.
        if (tally.gaps.empty()) report.checks_run.emplace_back(name);
        else report.checks_not_run.push_back({std::string(name), common::join(tally.gaps, "; ")});
    }
    // Nothing found by a check that did not run says nothing good about the dependencies.
    report.passed = report.checks_not_run.empty() && !report.has_severe_issue();
    return report;
}

}  // namespace pipeline::modules::audit
