/*
 * Estimates what a change to a file or service would touch, and keeps a log of changes made. An
 * analysis looks the target up in a dependents graph, rates the risk from the names found, and
 * adds rollback steps and checks of the disk, git and the graph. The rollback steps are text for a
 * person; nothing here runs them. Reports and change records turn into JSON and back, and the log
 * holds one record per line, which the history and lessons are read from. Callers may pass their
 * own graph or log path; otherwise the default service graph and the toolkit's data folder are
 * used.
 */
#include "pipeline/orchestrator/impact_analyzer.h"

#include <unistd.h>

#include <algorithm>

#include "common/clock.h"
#include "common/fs.h"
#include "common/process.h"
#include "common/process_git.h"
#include "common/settings.h"
#include "common/text.h"
#include "pipeline/orchestrator/dependency_map.h"
#include "pipeline/orchestrator/toolkit_files.h"

namespace pipeline::orchestrator {

using common::Json;

// An entry ending in "/" stands for a folder, any other for the end of a file path. The array size
// must be kept equal to the number of entries: with too few, the rest would be empty views, and
// is_core calls back() on each.
const std::array<std::string_view, 23> CORE_SERVICES = {
    "config/PLOVEX_SYSTEM_PROMPT.md",
    "pipeline/brain/v2/brain.py",
    "pipeline/brain/v2/brain.cpp",
    "pipeline/brain/v2/brain.h",
    "velk/api.py",
    "velk/api.cpp",
    "velk/api.h",
    "velk/orchestrator.py",
    "velk/orchestrator.cpp",
    "velk/orchestrator.h",
    "velk/persistence.py",
    "velk/persistence.cpp",
    "velk/persistence.h",
    "api/main.py",
    "api/main.cpp",
    "api/main.h",
    "api/v1/chat.py",
    "api/v1/chat.cpp",
    "api/v1/chat.h",
    "velk/api/",
    "velk/orchestrator/",
    "velk/persistence/",
    "pipeline/brain/v2/hub/",
};

namespace {

// The length is compared first because the subtraction is unsigned and would wrap for a string
// shorter than the tail.
bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool is_core(const std::string& target) {
    for (std::string_view core : CORE_SERVICES) {
        // File entries match by ending, so "/srv/velk/api.py" matches "velk/api.py". For the
        // folder entry "velk/api/", "velk/api" matches once a slash is added, "velk/api/x.py" by
        // its start, and "/srv/velk/api/x.py" by the "/velk/api/" inside it.
        if (core.back() != '/') {
            if (ends_with(target, core)) return true;
            continue;
        }
        // A folder: the folder itself, or anything inside it.
        if (ends_with(target + "/", core) || target.rfind(core, 0) == 0 ||
            target.find("/" + std::string(core)) != std::string::npos)
            return true;
    }
    return false;
}

// The search is case-sensitive, so the caller passes a lowered string.
bool contains_any(const std::string& s, std::initializer_list<std::string_view> words) {
    for (auto w : words)
        if (s.find(w) != std::string::npos) return true;
    return false;
}

// A name without a slash comes back whole, and one ending in a slash gives an empty string.
// Callers look for a dot in the result to tell files from services, so a dot in a parent folder's
// name does not count.
std::string last_component(const std::string& name) {
    const auto slash = name.find_last_of('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}



// Collects names from both sides of the graph: first the target's own list, then each entry whose
// list contains the target. For "API" in the default graph that gives Landing and VELK, then
// ChromaDB, whose list holds API.
std::vector<std::string> dependents_of(const std::string& target, const DependentsGraph& graph) {
    std::vector<std::string> out;
    // Keeps the order of first sight and drops repeats. A name found on both sides must count
    // once, because the length of this list sets the risk.
    auto add = [&](const std::string& name) {
        if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
    };
    if (auto it = graph.find(target); it != graph.end())
        for (const auto& d : it->second) add(d);
    for (const auto& [name, list] : graph)
        if (std::find(list.begin(), list.end(), target) != list.end()) add(name);
    return out;
}

}  // namespace

Json PreflightCheck::to_dict() const { return Json{{"check", check}, {"passed", passed}, {"detail", detail}}; }

Json ImpactReport::to_dict() const {
    // Created as an array so that a report without checks is written as [] and not as null.
    Json checks = Json::array();
    for (const auto& c : pre_flight_checks) checks.push_back(c.to_dict());
    return Json{{"target", target},
                {"change_description", change_description},
                {"affected_files", text_array(affected_files)},
                {"affected_services", text_array(affected_services)},
                {"risk_level", risk_level},
                {"rollback_steps", text_array(rollback_steps)},
                {"pre_flight_checks", checks},
                {"timestamp", timestamp}};
}

// Reads leniently: a missing risk level becomes "low", and checks that are not an array are passed
// over.
ImpactReport ImpactReport::from_dict(const Json& d) {
    ImpactReport r;
    r.target = common::json_text(d, "target");
    r.change_description = common::json_text(d, "change_description");
    r.affected_files = text_items(d, "affected_files");
    r.affected_services = text_items(d, "affected_services");
    r.risk_level = common::json_text(d, "risk_level", "low");
    r.rollback_steps = text_items(d, "rollback_steps");
    if (auto it = d.find("pre_flight_checks"); it != d.end() && it->is_array())
        for (const auto& c : *it) {
            if (!c.is_object()) continue;
            auto p = c.find("passed");
            // Only a real JSON true counts as passed. A missing value, 1 or "true" reads as
            // failed, and the type test keeps get<bool>() from throwing.
            r.pre_flight_checks.push_back({common::json_text(c, "check"), p != c.end() && p->is_boolean() && p->get<bool>(),
                                           common::json_text(c, "detail")});
        }
    r.timestamp = common::json_text(d, "timestamp");
    return r;
}

// The heading and its three items are always there; an empty section is left out together with its
// title. The "" before each title becomes the blank line Markdown needs, and the text ends without
// a newline. A check's detail is not shown here, only in the JSON.
std::string ImpactReport::to_markdown() const {
    std::vector<std::string> lines{"## Impact Report: `" + target + "`", "- **Change:** " + change_description,
                                   "- **Risk:** " + common::upper(risk_level), "- **Time:** " + timestamp};
    if (!affected_files.empty()) {
        lines.insert(lines.end(), {"", "**Affected files:**"});
        for (const auto& f : affected_files) lines.push_back("  - `" + f + "`");
    }
    if (!affected_services.empty()) {
        lines.insert(lines.end(), {"", "**Affected services:**"});
        for (const auto& s : affected_services) lines.push_back("  - " + s);
    }
    if (!rollback_steps.empty()) {
        lines.insert(lines.end(), {"", "**Rollback plan:**"});
        for (std::size_t i = 0; i < rollback_steps.size(); ++i)
            lines.push_back("  " + std::to_string(i + 1) + ". " + rollback_steps[i]);
    }
    if (!pre_flight_checks.empty()) {
        lines.insert(lines.end(), {"", "**Pre-flight checks:**"});
        for (const auto& c : pre_flight_checks) lines.push_back(std::string("  - [") + (c.passed ? "PASS" : "FAIL") + "] " + c.check);
    }
    return common::join(lines, "\n");
}

// A change without a report stores null in its place. from_dict accepts only an object there, so
// the optional comes back empty.
Json ChangeRecord::to_dict() const {
    return Json{{"id", id},
                {"target", target},
                {"description", description},
                {"impact_report", impact_report ? impact_report->to_dict() : Json(nullptr)},
                {"actual_outcome", actual_outcome},
                {"unexpected_effects", text_array(unexpected_effects)},
                {"timestamp", timestamp},
                {"lessons_learned", lessons_learned}};
}

ChangeRecord ChangeRecord::from_dict(const Json& d) {
    ChangeRecord r;
    r.id = common::json_text(d, "id");
    r.target = common::json_text(d, "target");
    r.description = common::json_text(d, "description");
    if (auto it = d.find("impact_report"); it != d.end() && it->is_object()) r.impact_report = ImpactReport::from_dict(*it);
    // A record that names no outcome is read as a success.
    r.actual_outcome = common::json_text(d, "actual_outcome", "success");
    r.unexpected_effects = text_items(d, "unexpected_effects");
    r.timestamp = common::json_text(d, "timestamp");
    r.lessons_learned = common::json_text(d, "lessons_learned");
    return r;
}

DependentsGraph default_dependents_graph() { return service_dependents_graph(); }

// A core target is critical whatever its dependents. Otherwise the count decides: 0 is low, 1 to 3
// medium, 4 to 10 high, 11 or more critical. "API" in the default graph has three names and is
// medium.
std::string calculate_risk(const std::string& target, const std::vector<std::string>& dependents) {
    if (is_core(target)) return "critical";
    const std::size_t n = dependents.size();
    if (n == 0) return "low";
    if (n <= 3) return "medium";
    if (n <= 10) return "high";
    return "critical";
}

std::vector<std::string> generate_rollback(const std::string& target, const std::string& change_description) {
    // The lowered copy serves the matching only; the steps quote the target as given, since paths
    // can be case-sensitive.
    const std::string t = common::lower(target);
    // These are substrings of the whole path, so "config/x.py" counts as configuration because of
    // its folder.
    const bool config = contains_any(t, {"config", ".env", ".yaml", ".yml", ".toml", ".json", ".ini"});
    const bool service = contains_any(t, {"api/", "velk/", "service", "server", "worker"});
    const bool file = last_component(t).find('.') != std::string::npos;
    std::vector<std::string> steps;
    // Configuration is tested before file, so "app.yaml" gets the backup steps and not the git
    // ones. "velk/api.py" is a file and a service: three git steps, then the two service steps
    // below, and one more when there is a description.
    if (config) {
        steps = {"Restore config backup: cp " + target + ".bak " + target, "Verify config syntax after restore"};
        if (service) steps.push_back("Restart affected service");
    } else if (file) {
        steps = {"git stash (if uncommitted changes exist)", "git checkout HEAD -- " + target, "Verify file restored correctly"};
    } else {
        steps = {"git checkout HEAD -- " + target};
    }
    if (service) {
        steps.push_back("Restart service: systemctl restart / launchctl unload+load for " + target);
        steps.push_back("Verify service health after restart");
    }
    if (!change_description.empty())
        steps.push_back("Verify rollback resolved the issue from: " + common::cp_prefix(change_description, 80));
    return steps;
}

// Gathers the checks in a fixed order: existence, write access, git, graph. A problem becomes a
// failed entry for the reader, and the later checks still run.
std::vector<PreflightCheck> preflight_check(const std::string& target, const std::optional<DependentsGraph>& graph) {
    namespace fs = std::filesystem;
    std::vector<PreflightCheck> checks;
    std::error_code ec;
    // The error-code form of exists() turns a file system error into "not there" instead of an
    // exception.
    const bool exists = !target.empty() && fs::exists(target, ec);
    if (exists) {
        checks.push_back({"Target exists: " + target, true, "OK"});
    } else if (const fs::path rel = common::velk_root() / target; !target.empty() && fs::exists(rel, ec)) {
        checks.push_back({"Target exists (relative): " + target, true, rel.string()});
    } else {
        checks.push_back({"Target exists: " + target, false, "Not found on disk (may be a service name)"});
    }
    // A target found only under velk_root() gets no write check, because access() would resolve
    // its relative path against the current folder.
    if (exists) {
        const bool writable = ::access(target.c_str(), W_OK) == 0;
        checks.push_back({"Target writable: " + target, writable, writable ? "OK" : "Read-only"});
    }

    // "--" keeps a target that starts with "-" from being read as an option of git, and literal pathspecs
    // keep "*" or ":(...)" in a target from widening what git looks at.
    common::ProcessOptions options;
    options.timeout_s = 5.0;
    // A target that is not found as given keeps its text, and git is asked from the current
    // folder. A found one is made absolute, so that its meaning does not depend on where git runs,
    // and the search for its tree starts at its parent folder.
    std::string path_arg = target;
    fs::path folder = fs::current_path(ec);
    if (exists) {
        const fs::path abs = fs::absolute(target, ec);
        path_arg = abs.string();
        folder = abs.parent_path();
    }
    // A project's tree (any the node's runs work on, by the node's record, wherever it lies) is a run's to
    // write: git reads it as every project read goes, sandboxed, over the node's repository of the project.
    // Only the operator's own tree (a service, a file of the system) gets git in the own form, with none of
    // the repository's drivers run.
    const std::optional<fs::path> project = common::project_folder_of(folder);
    const fs::path tree = project ? *project : common::git_work_tree_of(folder);
    const common::Sandbox form = project ? common::Sandbox::project : common::Sandbox::own;
    // --porcelain prints one line per changed path in a format meant for programs, so empty output
    // means there is nothing uncommitted.
    const auto result = common::run_git(form, tree, {"--literal-pathspecs", "status", "--porcelain", "--", path_arg}, options);
    // Git that did not start or ran out of time is a failed check with the reason. An exit code
    // other than 0, as git gives outside a repository, adds no entry, so readers of the list must
    // not count on a git line.
    if (!result.started || result.timed_out) {
        const std::string why = result.timed_out ? "timed out after 5 s" : common::strip(result.err);
        checks.push_back({"Git status clean", false, "Could not check: " + why});
    } else if (result.exit_code == 0) {
        const std::string out = common::strip(result.out);
        if (out.empty())
            checks.push_back({"Git status clean", true, "No uncommitted changes"});
        else
            checks.push_back({"Git status clean", false, "Uncommitted changes: " + common::cp_prefix(out, 100)});
    }

    // No graph means the default one, but a graph that was passed and is empty stays empty and
    // fails the check below.
    const DependentsGraph g = graph ? *graph : default_dependents_graph();
    if (!g.empty())
        checks.push_back({"Dependency graph loaded", true, std::to_string(g.size()) + " entries"});
    else
        checks.push_back({"Dependency graph loaded", false, "No dependency_map available — impact analysis may be incomplete"});
    return checks;
}

bool is_known_target(const std::string& target, const std::optional<DependentsGraph>& graph) {
    // Blank names must be refused first: velk_root() joined with an empty name is the root folder
    // itself, which would count as existing.
    if (common::strip(target).empty()) return false;
    std::error_code ec;
    if (std::filesystem::exists(target, ec) || std::filesystem::exists(common::velk_root() / target, ec)) return true;
    const DependentsGraph g = graph ? *graph : default_dependents_graph();
    // Both tests are needed: a name may have an entry with an empty list, or appear only inside
    // other entries' lists.
    return g.count(target) > 0 || !dependents_of(target, g).empty();
}

ImpactReport analyze_impact(const std::string& target, const std::string& change_description,
                            const std::optional<DependentsGraph>& graph) {
    // Chosen once and handed on to preflight_check, so the dependents and the graph check speak of
    // the same graph.
    const DependentsGraph g = graph ? *graph : default_dependents_graph();
    ImpactReport r;
    r.target = target;
    r.change_description = change_description;
    const auto dependents = dependents_of(target, g);
    // A dot in the last component makes it a file: "velk/api.py" goes to the files, "API" to the
    // services. The risk below is rated on the undivided list.
    for (const auto& d : dependents)
        (last_component(d).find('.') != std::string::npos ? r.affected_files : r.affected_services).push_back(d);
    r.risk_level = calculate_risk(target, dependents);
    r.rollback_steps = generate_rollback(target, change_description);
    r.pre_flight_checks = preflight_check(target, g);
    r.timestamp = iso_utc_micro(common::now(), "+00:00");
    return r;
}

std::filesystem::path change_log_path(const OptionalPath& path) {
    // Made absolute first because a bare "log.jsonl" has an empty parent path. The folder is
    // created for readers as well as writers, so asking for the history can create it.
    const auto p = path ? std::filesystem::absolute(*path) : toolkit_data_dir() / "change_log.jsonl";
    common::ensure_dir(p.parent_path());
    return p;
}

ChangeRecord record_change(const std::string& target, const std::string& description,
                           const std::optional<ImpactReport>& impact_report, const std::string& actual_outcome,
                           const std::vector<std::string>& unexpected_effects, const std::string& lessons_learned,
                           const OptionalPath& path) {
    ChangeRecord r;
    r.id = hex12_id();
    r.target = target;
    r.description = description;
    r.impact_report = impact_report;
    r.actual_outcome = actual_outcome;
    r.unexpected_effects = unexpected_effects;
    r.timestamp = iso_utc_micro(common::now(), "+00:00");
    r.lessons_learned = lessons_learned;
    // Appended once all fields are set, so the returned record has the same id and time as the
    // logged one.
    append_jsonl(change_log_path(path), r.to_dict());
    return r;
}

std::vector<ChangeRecord> get_history(std::size_t last, const OptionalPath& path) {
    std::vector<ChangeRecord> out;
    for (const auto& j : read_jsonl(change_log_path(path))) out.push_back(ChangeRecord::from_dict(j));
    // The log runs from oldest to newest. Reversing before the cut lets resize drop the oldest: of
    // five records, `last` = 2 leaves the fifth and then the fourth. A `last` of 0 keeps them all.
    std::reverse(out.begin(), out.end());
    if (last > 0 && out.size() > last) out.resize(last);
    return out;
}

// Two passes over the records put the written lessons first and the unexpected effects after them,
// each in log order. A record with one lesson and two effects gives three entries that share its
// id, outcome and time.
std::vector<Json> get_lessons(const OptionalPath& path) {
    std::vector<ChangeRecord> records;
    for (const auto& j : read_jsonl(change_log_path(path))) records.push_back(ChangeRecord::from_dict(j));
    std::vector<Json> out;
    auto entry = [](const ChangeRecord& r, const std::string& lesson) {
        return Json{{"id", r.id}, {"target", r.target}, {"outcome", r.actual_outcome}, {"lesson", lesson}, {"timestamp", r.timestamp}};
    };
    for (const auto& r : records)
        if (!r.lessons_learned.empty()) out.push_back(entry(r, r.lessons_learned));
    for (const auto& r : records)
        for (const auto& e : r.unexpected_effects) out.push_back(entry(r, "[unexpected] " + e));
    return out;
}

}  // namespace pipeline::orchestrator
