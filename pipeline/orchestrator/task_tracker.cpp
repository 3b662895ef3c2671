/*
 * Keeps projects, milestones and tasks as JSON records in three files of the toolkit's data
 * directory, and works out progress, ready tasks and a resume text from them. Functions that
 * change something take one shared file lock, then call the tracker_detail helpers, which take no
 * lock themselves: they load a file, change the records in memory and rewrite it whole. Completing
 * a task also checks whether its project is finished. Readers load the files on each call and keep
 * nothing between calls, so they see the last rewrite.
 */
#include "pipeline/orchestrator/task_tracker.h"

#include <algorithm>
#include <functional>
#include <set>
#include <stdexcept>

#include "common/clock.h"
#include "common/num.h"
#include "pipeline/orchestrator/task_tracker_store.h"
#include "pipeline/orchestrator/toolkit_files.h"

namespace pipeline::orchestrator {

using common::Json;

namespace {


// An unset time is written as null, so the key is present in each stored record.
Json time_or_null(const std::optional<double>& t) { return t ? Json(*t) : Json(nullptr); }

// A missing key, a null and a value of another type all read as "not set", which is the
// counterpart of time_or_null.
std::optional<double> time_of(const Json& d, const char* key) {
    auto it = d.find(key);
    if (it == d.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// A record without a status counts as pending, the same default Task::from_dict uses, so filters
// and converted tasks agree.
std::string status_of(const Json& task) { return common::json_text(task, "status", "pending"); }

// No value means the tasks of every project. An empty string is still a filter here, unlike in
// get_tasks, where it means "do not filter".
std::vector<Json> tasks_of(const std::optional<std::string>& project_id) {
    std::vector<Json> out;
    for (auto& t : load_tasks())
        if (!project_id || common::json_text(t, "project_id") == *project_id) out.push_back(std::move(t));
    return out;
}

}  // namespace

namespace tracker_detail {


std::filesystem::path projects_file() { return toolkit_data_dir() / "projects.jsonl"; }
std::filesystem::path milestones_file() { return toolkit_data_dir() / "milestones.jsonl"; }
std::filesystem::path tasks_file() { return toolkit_data_dir() / "tasks.jsonl"; }
// One lock covers all three files, because completing a task changes both the tasks and the
// projects and has to be a single step for other writers.
std::filesystem::path lock_file() { return toolkit_data_dir() / ".task_tracker.lock"; }

// The caller must hold the lock: the file is loaded, extended and rewritten whole, and a record
// added by someone else in between would be lost. The same holds for the other helpers here.
Project new_project(const std::string& title, const std::string& description,
                    const std::vector<std::string>& tags) {
    Project p;
    p.id = short_id("proj");
    p.title = title;
    p.description = description;
    p.created_at = common::now();
    p.tags = tags;
    auto file = load_jsonl(projects_file());
    file.records.push_back(p.to_dict());
    rewrite_jsonl(projects_file(), file.records);
    return p;
}

// The project is looked up before anything is written, so an unknown id throws and leaves the
// milestones file untouched.
Milestone new_milestone(const std::string& project_id, const std::string& title, const std::string& description,
                        int64_t order) {
    const auto projects = load_projects();
    if (std::none_of(projects.begin(), projects.end(),
                     [&](const Json& p) { return common::json_text(p, "id") == project_id; })) {
        throw std::invalid_argument("Unknown project: " + project_id);
    }
    Milestone m;
    m.id = short_id("ms");
    m.project_id = project_id;
    m.title = title;
    m.description = description;
    m.order = order;
    m.created_at = common::now();
    auto file = load_jsonl(milestones_file());
    file.records.push_back(m.to_dict());
    rewrite_jsonl(milestones_file(), file.records);
    return m;
}

// The project is not a parameter: it is copied from the milestone's record, so the two cannot
// disagree in a new task. An unknown milestone throws before the write. The ids in depends_on are
// stored as given and first looked at in get_next_tasks.
Task new_task(const std::string& milestone_id, const std::string& title, const std::string& description,
              int64_t priority, const std::vector<std::string>& depends_on, const std::string& assigned_to,
              const std::vector<std::string>& tags) {
    Task t;
    t.id = short_id("task");
    t.milestone_id = milestone_id;
    bool known = false;
    for (const auto& m : load_milestones())
        if (common::json_text(m, "id") == milestone_id) {
            t.project_id = common::json_text(m, "project_id");
            known = true;
            break;
        }
    if (!known) throw std::invalid_argument("Unknown milestone: " + milestone_id);
    t.title = title;
    t.description = description;
    t.priority = priority;
    t.depends_on = depends_on;
    t.assigned_to = assigned_to;
    t.created_at = common::now();
    t.tags = tags;
    auto file = load_jsonl(tasks_file());
    file.records.push_back(t.to_dict());
    rewrite_jsonl(tasks_file(), file.records);
    return t;
}

// Applies `change` to the first record with this id, rewrites the file and returns the task's
// project id, which complete_task needs for its next step. The change works on the stored JSON and
// not on a Task, so keys this code does not know survive.
std::string update_task(const std::string& task_id, const std::function<void(Json&)>& change) {
    auto file = load_jsonl(tasks_file());
    std::string project;
    bool found = false;
    for (auto& t : file.records) {
        if (common::json_text(t, "id") != task_id) continue;
        change(t);
        project = common::json_text(t, "project_id");
        found = true;
        break;
    }
    // Nothing is changed, or said to be, for a task that does not exist.
    if (!found) throw std::invalid_argument("Unknown task: " + task_id);
    // Reached only when a record was changed; an exception from `change` leaves the file as it
    // was.
    rewrite_jsonl(tasks_file(), file.records);
    return project;
}

// Only edits the record in memory; writing it is up to update_task. An empty file list keeps a
// files_modified value already in the record instead of clearing it.
void mark_done(Json& t, const std::string& note, const std::vector<std::string>& files) {
    t["status"] = "done";
    t["completed_at"] = common::now();
    t["completion_note"] = note;
    if (!files.empty()) t["files_modified"] = text_array(files);
}

// Marks the project completed once each of its tasks is done or skipped. Tasks that are done,
// skipped and done complete it; a single blocked or pending one ends the check without a write.
// The tasks are read from the file, so the last change must already be written.
void check_project_completion(const std::string& project_id) {
    const auto tasks = tasks_of(project_id);
    // A project without tasks would pass the loop below, so it is excluded here and not counted as
    // completed.
    if (tasks.empty()) return;
    for (const auto& t : tasks) {
        const std::string s = status_of(t);
        if (s != "done" && s != "skipped") return;
    }
    auto file = load_jsonl(projects_file());
    for (auto& p : file.records) {
        if (common::json_text(p, "id") != project_id) continue;
        p["status"] = "completed";
        p["completed_at"] = common::now();
        break;
    }
    rewrite_jsonl(projects_file(), file.records);
}

}  // namespace tracker_detail

using namespace tracker_detail;

Json Project::to_dict() const {
    return Json{{"id", id},
                {"title", title},
                {"description", description},
                {"status", status},
                {"created_at", created_at},
                {"completed_at", time_or_null(completed_at)},
                {"tags", text_array(tags)}};
}

// Tolerates incomplete records: a missing status reads as "active" and a missing creation time as
// 0. Only completed_at can stay unset.
Project Project::from_dict(const Json& d) {
    Project p;
    p.id = common::json_text(d, "id");
    p.title = common::json_text(d, "title");
    p.description = common::json_text(d, "description");
    p.status = common::json_text(d, "status", "active");
    p.created_at = time_of(d, "created_at").value_or(0.0);
    p.completed_at = time_of(d, "completed_at");
    p.tags = text_items(d, "tags");
    return p;
}

Json Milestone::to_dict() const {
    return Json{{"id", id},         {"project_id", project_id}, {"title", title},
                {"description", description}, {"order", order},           {"created_at", created_at}};
}

// Without a stored order the milestone gets 0 and sorts before those with a positive one.
Milestone Milestone::from_dict(const Json& d) {
    Milestone m;
    m.id = common::json_text(d, "id");
    m.project_id = common::json_text(d, "project_id");
    m.title = common::json_text(d, "title");
    m.description = common::json_text(d, "description");
    m.order = common::json_int(d, "order", 0);
    m.created_at = time_of(d, "created_at").value_or(0.0);
    return m;
}

// The keys must match those in from_dict and those the filters and update functions use directly
// on the JSON, since a renamed key would silently read as its default.
Json Task::to_dict() const {
    return Json{{"id", id},
                {"milestone_id", milestone_id},
                {"project_id", project_id},
                {"title", title},
                {"description", description},
                {"status", status},
                {"priority", priority},
                {"depends_on", text_array(depends_on)},
                {"assigned_to", assigned_to},
                {"created_at", created_at},
                {"started_at", time_or_null(started_at)},
                {"completed_at", time_or_null(completed_at)},
                {"blocked_reason", blocked_reason},
                {"completion_note", completion_note},
                {"files_modified", text_array(files_modified)},
                {"tags", text_array(tags)}};
}

// Missing fields get defaults: status "pending", priority 5, assignee "plovex", creation time 0.
// The start and completion times stay unset instead of becoming 0, so "never started" remains
// visible.
Task Task::from_dict(const Json& d) {
    Task t;
    t.id = common::json_text(d, "id");
    t.milestone_id = common::json_text(d, "milestone_id");
    t.project_id = common::json_text(d, "project_id");
    t.title = common::json_text(d, "title");
    t.description = common::json_text(d, "description");
    t.status = common::json_text(d, "status", "pending");
    t.priority = common::json_int(d, "priority", 5);
    t.depends_on = text_items(d, "depends_on");
    t.assigned_to = common::json_text(d, "assigned_to", "plovex");
    t.created_at = time_of(d, "created_at").value_or(0.0);
    t.started_at = time_of(d, "started_at");
    t.completed_at = time_of(d, "completed_at");
    t.blocked_reason = common::json_text(d, "blocked_reason");
    t.completion_note = common::json_text(d, "completion_note");
    t.files_modified = text_items(d, "files_modified");
    t.tags = text_items(d, "tags");
    return t;
}

// The loaders return raw records. Callers filter on the JSON first and convert only what they
// keep.
std::vector<Json> load_projects() { return read_jsonl(projects_file()); }
std::vector<Json> load_milestones() { return read_jsonl(milestones_file()); }
std::vector<Json> load_tasks() { return read_jsonl(tasks_file()); }

// The lock is held until the function returns, so it spans both the load and the rewrite. Two
// writers without it could load the same records, and the later rewrite would drop the other's
// addition.
Project create_project(const std::string& title, const std::string& description,
                       const std::vector<std::string>& tags) {
    FileLock lock(lock_file());
    return new_project(title, description, tags);
}

Milestone add_milestone(const std::string& project_id, const std::string& title, const std::string& description,
                        int64_t order) {
    FileLock lock(lock_file());
    return new_milestone(project_id, title, description, order);
}

Task add_task(const std::string& milestone_id, const std::string& title, const std::string& description,
              int64_t priority, const std::vector<std::string>& depends_on, const std::string& assigned_to,
              const std::vector<std::string>& tags) {
    FileLock lock(lock_file());
    return new_task(milestone_id, title, description, priority, depends_on, assigned_to, tags);
}

// Sets the status whatever it was before and does not look at the dependencies. An unknown id
// throws from update_task with nothing written.
void start_task(const std::string& task_id) {
    FileLock lock(lock_file());
    update_task(task_id, [](Json& t) {
        t["status"] = "in_progress";
        t["started_at"] = common::now();
    });
}

void complete_task(const std::string& task_id, const std::string& note,
                   const std::vector<std::string>& files_modified) {
    FileLock lock(lock_file());
    // The completion check rewrites the projects file after the tasks file: both must read before either
    // changes.
    load_jsonl(projects_file());
    // The id comes from the stored record, so the caller need not know the project.
    const std::string project = update_task(task_id, [&](Json& t) { mark_done(t, note, files_modified); });
    // Has to follow the update, because the check reads the tasks file again and must find this
    // task done.
    check_project_completion(project);
}

// The reason is what get_resume_context prints beside the blocked task.
void block_task(const std::string& task_id, const std::string& reason) {
    FileLock lock(lock_file());
    update_task(task_id, [&](Json& t) {
        t["status"] = "blocked";
        t["blocked_reason"] = reason;
    });
}

// A skipped task counts as finished for progress and for dependencies, so tasks waiting for it can
// become ready. The reason goes into the completion note, with "skipped" standing in for an empty
// one.
void skip_task(const std::string& task_id, const std::string& reason) {
    FileLock lock(lock_file());
    update_task(task_id, [&](Json& t) {
        t["status"] = "skipped";
        t["completion_note"] = reason.empty() ? "skipped" : reason;
    });
}

// An empty status returns all projects. A record without one counts as active, as in
// Project::from_dict.
std::vector<Project> get_projects(const std::string& status) {
    std::vector<Project> out;
    for (const auto& p : load_projects())
        if (status.empty() || common::json_text(p, "status", "active") == status) out.push_back(Project::from_dict(p));
    return out;
}

std::vector<Milestone> get_milestones(const std::string& project_id) {
    std::vector<Milestone> out;
    for (const auto& m : load_milestones())
        if (common::json_text(m, "project_id") == project_id) out.push_back(Milestone::from_dict(m));
    // The stable sort keeps milestones with the same order number in file order.
    std::stable_sort(out.begin(), out.end(), [](const Milestone& a, const Milestone& b) { return a.order < b.order; });
    return out;
}

// The filters combine: a task must match each one that is not empty. With all three empty, every
// task is returned in file order.
std::vector<Task> get_tasks(const std::string& project_id, const std::string& milestone_id,
                            const std::string& status) {
    std::vector<Task> out;
    for (const auto& t : load_tasks()) {
        if (!project_id.empty() && common::json_text(t, "project_id") != project_id) continue;
        if (!milestone_id.empty() && common::json_text(t, "milestone_id") != milestone_id) continue;
        if (!status.empty() && status_of(t) != status) continue;
        out.push_back(Task::from_dict(t));
    }
    return out;
}

std::vector<Task> get_active_tasks() { return get_tasks("", "", "in_progress"); }

std::vector<Task> get_blocked_tasks(const std::string& project_id) { return get_tasks(project_id, "", "blocked"); }

// Reads a count that may be absent, since a status no task has gets no key. The test for the key
// must come first, because indexing a const object with a missing key is not defined.
int64_t progress_count(const Json& map, const char* key) {
    return map.contains(key) && map[key].is_number() ? map[key].get<int64_t>() : 0;
}

// get_progress stores the whole number 0 when there are no tasks and a rounded fraction otherwise,
// so both number types have to be turned into text here.
std::string progress_percent_text(const Json& progress) {
    if (!progress.contains("progress_percent")) return "0";
    const Json& p = progress["progress_percent"];
    return p.is_number_float() ? common::float_text(p.get<double>()) : p.dump();
}

// Skipped tasks count as done. With one done, one skipped and one blocked task, "done" is 2,
// "remaining" is 1 and the percentage is 2 / 3 x 100, rounded to 66.7; "by_status" still lists
// done and skipped as 1 each.
Json get_progress(const std::optional<std::string>& project_id) {
    const auto tasks = tasks_of(project_id);
    // Avoids dividing by zero. This short form has no "done" or "blocked", so readers go through
    // progress_count, which answers 0 for them.
    if (tasks.empty()) return Json{{"total", 0}, {"progress_percent", 0}};
    Json by_status = Json::object();
    for (const auto& t : tasks) {
        const std::string s = status_of(t);
        by_status[s] = (by_status.contains(s) ? by_status[s].get<int64_t>() : 0) + 1;
    }
    const int64_t total = static_cast<int64_t>(tasks.size());
    const int64_t done = progress_count(by_status, "done") + progress_count(by_status, "skipped");
    return Json{{"total", total},
                {"by_status", by_status},
                {"progress_percent", common::py_round(double(done) / double(total) * 100.0, 1)},
                {"done", done},
                {"remaining", total - done},
                {"blocked", progress_count(by_status, "blocked")},
                {"in_progress", progress_count(by_status, "in_progress")}};
}

// Returns pending tasks whose dependencies are all finished, most urgent first. It takes two
// passes, because a task may depend on one that comes later in the file.
std::vector<Task> get_next_tasks(const std::optional<std::string>& project_id, std::size_t limit) {
    const auto tasks = tasks_of(project_id);
    // Built from the same selection as the candidates, so with a project given, only that
    // project's tasks can satisfy a dependency.
    std::set<std::string> finished;
    for (const auto& t : tasks) {
        const std::string s = status_of(t);
        if (s == "done" || s == "skipped") finished.insert(common::json_text(t, "id"));
    }
    std::vector<Task> ready;
    for (const auto& t : tasks) {
        if (status_of(t) != "pending") continue;
        bool ok = true;
        // No list means no dependencies, so the task is ready. An entry that is not a string, or
        // an id not in the finished set, holds the task back.
        if (t.contains("depends_on") && t["depends_on"].is_array())
            for (const auto& d : t["depends_on"])
                if (!d.is_string() || !finished.count(d.get<std::string>())) ok = false;
        if (ok) ready.push_back(Task::from_dict(t));
    }
    // A lower number is more urgent: priorities 5, 1, 5 come out as 1, 5, 5, with the two fives in
    // file order. The cut to `limit` has to come after this, or an urgent task late in the file
    // could be lost.
    std::stable_sort(ready.begin(), ready.end(), [](const Task& a, const Task& b) { return a.priority < b.priority; });
    if (ready.size() > limit) ready.resize(limit);
    return ready;
}

// Builds one block of text per active project: title with percentage, counts, then the tasks in
// progress, the blocked ones and up to three that could start next. A section without tasks is
// left out together with its heading.
std::string get_resume_context() {
    std::vector<std::string> lines;
    for (const auto& p : load_projects()) {
        if (common::json_text(p, "status", "active") != "active") continue;
        const std::string id = common::json_text(p, "id");
        const Json prog = get_progress(id);
        lines.push_back("## " + common::json_text(p, "title") + " [" + progress_percent_text(prog) + "%]");
        lines.push_back("   " + std::to_string(progress_count(prog, "done")) + "/" +
                        std::to_string(progress_count(prog, "total")) + " tasks done | " +
                        std::to_string(progress_count(prog, "blocked")) + " blocked | " +
                        std::to_string(progress_count(prog, "in_progress")) + " in progress");
        const auto tasks = tasks_of(id);
        // Collected in one pass over the tasks but printed as two groups, so the headings can
        // depend on whether anything was found.
        std::vector<std::string> working, blocked;
        for (const auto& t : tasks) {
            const std::string head = "   - [" + common::json_text(t, "id") + "] " + common::json_text(t, "title");
            if (status_of(t) == "in_progress") working.push_back(head);
            if (status_of(t) == "blocked")
                blocked.push_back(head + " — " + common::json_text(t, "blocked_reason", "?"));
        }
        if (!working.empty()) {
            lines.push_back("   IN PROGRESS:");
            lines.insert(lines.end(), working.begin(), working.end());
        }
        if (!blocked.empty()) {
            lines.push_back("   BLOCKED:");
            lines.insert(lines.end(), blocked.begin(), blocked.end());
        }
        const auto next = get_next_tasks(id, 3);
        if (!next.empty()) {
            lines.push_back("   NEXT:");
            for (const auto& t : next)
                lines.push_back("   - [" + t.id + "] " + t.title + " (P" + std::to_string(t.priority) + ")");
        }
        // The blank entry separates the projects and, after the last one, makes the joined text
        // end in a newline.
        lines.push_back("");
    }
    // Each active project adds at least its heading, so no lines means there was no active
    // project.
    if (lines.empty()) return "No active projects.";
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
    return out;
}

}  // namespace pipeline::orchestrator
