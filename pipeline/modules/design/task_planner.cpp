/*
 * Turns a project's feature list into a task plan. plan gets tasks from template_tasks, has
 * validate_tasks check their ids and fill in the reverse links, and then derives the dependency
 * graph, the critical path and the phase groups from the same list. The order matters:
 * critical_path and the graph count on ids being unique and dependencies being known. Days are
 * taken from the longest chain of dependent tasks, hours from the sum of all tasks.
 */
#include "pipeline/modules/design/task_planner.h"

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <stdexcept>

#include "common/num.h"
#include "pipeline/modules/intake/project_spec.h"

namespace pipeline::modules::design {

using intake::field;
using intake::list_json;
using intake::number_of;
using intake::text_list;
using intake::value_text;

namespace {

// Gives null for an unset value, so the key is present in the JSON either way.
common::Json text_or_null(const std::optional<std::string>& v) {
    return v ? common::Json(*v) : common::Json();
}

}  // namespace

std::string to_text(TaskStatus v) {
    // Indexed by the enumerator's number, so the names have to follow the order of TaskStatus. An
    // enumerator added without a name would read past the array.
    static constexpr const char* names[] = {"todo", "in_progress", "review", "testing", "done", "blocked"};
    return names[static_cast<int>(v)];
}

std::string to_text(TaskPriority v) {
    // Bound to the order of TaskPriority in the same way.
    static constexpr const char* names[] = {"critical", "high", "medium", "low"};
    return names[static_cast<int>(v)];
}

common::Json Task::to_dict() const {
    common::Json d = common::Json::object();
    d["task_id"] = task_id;
    d["title"] = title;
    d["description"] = description;
    d["category"] = category;
    d["agent"] = agent;
    d["priority"] = to_text(priority);
    d["depends_on"] = list_json(depends_on);
    d["blocks"] = list_json(blocks);
    d["files_to_create"] = list_json(files_to_create);
    d["files_to_modify"] = list_json(files_to_modify);
    d["files_readonly"] = list_json(files_readonly);
    d["acceptance"] = list_json(acceptance);
    d["status"] = to_text(status);
    d["estimated_minutes"] = estimated_minutes;
    d["actual_minutes"] = actual_minutes;
    d["started_at"] = text_or_null(started_at);
    d["completed_at"] = text_or_null(completed_at);
    d["code_generated"] = text_or_null(code_generated);
    d["review_result"] = text_or_null(review_result);
    d["test_result"] = text_or_null(test_result);
    return d;
}

common::Json TaskPlan::to_dict() const {
    common::Json d = common::Json::object();
    d["project_name"] = project_name;
    d["total_tasks"] = total_tasks;
    d["phases"] = phases;
    d["tasks"] = common::Json::array();
    for (const auto& t : tasks) d["tasks"].push_back(t.to_dict());
    d["dependency_graph"] = dependency_graph;
    d["critical_path"] = list_json(critical_path);
    d["estimated_total_days"] = estimated_total_days;
    d["estimated_total_hours"] = estimated_total_hours;
    return d;
}

// Both checks run over the whole list before anything is written, so a throw leaves the tasks as
// they were. After that each dependency is mirrored: if B depends on A, then A's blocks gains B.
// Entries already there are kept and not doubled, so a second call changes nothing. Cycles are not
// looked for.
void validate_tasks(std::vector<Task>& tasks) {
    std::map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        if (!index.emplace(tasks[i].task_id, i).second) {
            throw std::invalid_argument("Duplicate task_id: " + tasks[i].task_id);
        }
    }
    for (const auto& t : tasks) {
        for (const auto& dep : t.depends_on) {
            if (!index.count(dep))
                throw std::invalid_argument("Task " + t.task_id + " depends on unknown task " + dep);
        }
    }
    for (const auto& t : tasks) {
        for (const auto& dep : t.depends_on) {
            // The lookup with [] is sound only because the pass above found every dependency; for
            // an unknown id it would insert index 0 and link the first task.
            auto& blocks = tasks[index[dep]].blocks;
            if (std::find(blocks.begin(), blocks.end(), t.task_id) == blocks.end())
                blocks.push_back(t.task_id);
        }
    }
}

// Longest path by estimated minutes, found by visiting tasks in dependency order. Take A 60, B 30
// and C 120 both after A, and D 30 after B and C. B and C can start at 60, D first gets 90 through
// B and then 180 through C, and ends at 210. Walking back from D gives D, C, A, which is reversed
// to A, C, D.
std::vector<std::string> critical_path(const std::vector<Task>& tasks) {
    if (tasks.empty()) return {};
    std::map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < tasks.size(); ++i) index.emplace(tasks[i].task_id, i);
    const std::size_t n = tasks.size();
    std::vector<std::size_t> in_degree(n, 0);
    std::vector<std::vector<std::size_t>> children(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Counts every listed dependency, even an id not in the list. Such a task would never
        // reach zero and never enter the queue, which is why validate_tasks has to come first.
        in_degree[i] = tasks[i].depends_on.size();
        for (const auto& dep : tasks[i].depends_on) {
            auto it = index.find(dep);
            if (it != index.end()) children[it->second].push_back(i);
        }
    }
    std::deque<std::size_t> queue;
    for (std::size_t i = 0; i < n; ++i)
        if (in_degree[i] == 0) queue.push_back(i);
    std::vector<int64_t> dist(n, 0);
    std::vector<std::optional<std::size_t>> pred(n);
    while (!queue.empty()) {
        const std::size_t t = queue.front();
        queue.pop_front();
        for (std::size_t c : children[t]) {
            // While a task waits, dist is its earliest start, the latest finish among the parents
            // visited so far. The strict comparison keeps the first parent on a tie.
            if (dist[t] + tasks[t].estimated_minutes > dist[c]) {
                dist[c] = dist[t] + tasks[t].estimated_minutes;
                pred[c] = t;
            }
            // A task is queued only when its last parent is done, so its start is final by the
            // time its own children read it.
            if (--in_degree[c] == 0) queue.push_back(c);
        }
        // Turns the start into a finish. It has to follow the loop over the children, which adds
        // the same minutes itself and would otherwise count them twice.
        dist[t] += tasks[t].estimated_minutes;
    }
    // The path ends at the task that finishes last; on a tie the one listed first is taken.
    std::size_t end = 0;
    for (std::size_t i = 1; i < n; ++i)
        if (dist[i] > dist[end]) end = i;
    std::vector<std::string> path;
    std::set<std::size_t> seen;
    // Follows the predecessors back to a task that has none; seen ends the walk should an index
    // ever come up again.
    for (std::optional<std::size_t> cur = end; cur && seen.insert(*cur).second; cur = pred[*cur]) {
        path.push_back(tasks[*cur].task_id);
    }
    std::reverse(path.begin(), path.end());
    return path;
}

// A table that is null, empty or not an object is replaced by STANDARD_PHASES.
TaskPlanner::TaskPlanner(common::Json phases)
    : phases_(phases.is_object() && !phases.empty() ? std::move(phases) : STANDARD_PHASES) {}

// Phases are written by rising order number, and one without a number counts as 0. A task is
// listed under every phase that names its category, so it can appear twice. Phases without tasks
// are left out, and tasks that match no phase are gathered at the end under phase_unassigned, so
// none is lost.
common::Json TaskPlanner::group_phases(const std::vector<Task>& tasks) const {
    std::vector<std::pair<double, std::string>> order;
    for (const auto& [key, phase] : phases_.items()) {
        order.emplace_back(number_of(field(phase, "order")).value_or(0.0), key);
    }
    // Stable, and comparing only the number, so phases with equal numbers keep their table order
    // and are not sorted by key.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    common::Json out = common::Json::object();
    std::set<std::string> placed;
    for (const auto& [rank, key] : order) {
        const std::vector<std::string> categories = text_list(field(phases_[key], "categories"));
        common::Json ids = common::Json::array();
        for (const auto& t : tasks) {
            if (std::find(categories.begin(), categories.end(), t.category) != categories.end()) {
                ids.push_back(t.task_id);
                placed.insert(t.task_id);
            }
        }
        if (!ids.empty()) out[key] = std::move(ids);
    }
    common::Json rest = common::Json::array();
    for (const auto& t : tasks)
        if (!placed.count(t.task_id)) rest.push_back(t.task_id);
    if (!rest.empty()) out["phase_unassigned"] = std::move(rest);
    return out;
}

TaskPlan TaskPlanner::plan(const common::Json& spec, const common::Json& /*arch_doc*/) const {
    TaskPlan plan;
    const common::Json& name = field(spec, "name");
    const common::Json& project_name = field(spec, "project_name");
    plan.project_name = !name.is_null()           ? value_text(name)
                        : !project_name.is_null() ? value_text(project_name)
                                                  : "unnamed-project";
    const common::Json& features = field(spec, "features");
    // core_features is read only when features is null or absent; an empty features list is taken
    // as it stands.
    plan.tasks = template_tasks(text_list(features.is_null() ? field(spec, "core_features") : features));
    validate_tasks(plan.tasks);
    for (const auto& t : plan.tasks) plan.dependency_graph[t.task_id] = list_json(t.depends_on);
    plan.critical_path = critical_path(plan.tasks);
    plan.phases = group_phases(plan.tasks);

    std::map<std::string, int64_t> minutes;
    int64_t total = 0;
    for (const auto& t : plan.tasks) {
        minutes[t.task_id] = t.estimated_minutes;
        total += t.estimated_minutes;
    }
    // The path holds ids only, so their minutes are looked up in the map filled above.
    int64_t path_minutes = 0;
    for (const auto& id : plan.critical_path) path_minutes += minutes[id];
    // A day counts as 480 minutes, and only the critical path is used, as if independent tasks ran
    // side by side. A path of 210 minutes gives 0.4375 and so 0.4 days, while the hours below add
    // up every task: 240 minutes in all give 4.0.
    plan.estimated_total_days =
        path_minutes == 0 ? 0.0 : common::py_round(static_cast<double>(path_minutes) / 480, 1);
    plan.estimated_total_hours = static_cast<double>(total) / 60;
    plan.total_tasks = static_cast<int64_t>(plan.tasks.size());
    return plan;
}

}  // namespace pipeline::modules::design
