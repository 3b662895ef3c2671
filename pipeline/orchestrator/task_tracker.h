#pragma once
// The operations toolkit's task tracker: projects, their milestones and their tasks kept as JSON Lines in
// the toolkit data folder (projects.jsonl, milestones.jsonl, tasks.jsonl), so work on a large project can
// be picked up again later. Every change reads the whole file, changes it in memory and rewrites it under
// the advisory lock data/.task_tracker.lock, so parallel agents lose no update. Readers take no lock; a file
// that cannot be read whole (a line that does not parse among them) throws StateFileError naming it, and no
// change is written over it. Any thread may call any function.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace pipeline::orchestrator {

struct Project {
    std::string id;
    std::string title;
    std::string description;
    std::string status = "active";  // "active" or "completed"; "paused" and "archived" are shown too
    double created_at = 0;
    std::optional<double> completed_at;
    std::vector<std::string> tags;

    common::Json to_dict() const;
    static Project from_dict(const common::Json& d);
};

struct Milestone {
    std::string id;
    std::string project_id;  // not validated
    std::string title;
    std::string description;
    int64_t order = 0;
    double created_at = 0;

    common::Json to_dict() const;
    static Milestone from_dict(const common::Json& d);
};

struct Task {
    std::string id;
    std::string milestone_id;
    std::string project_id;  // copied from the milestone; empty when no milestone has that id
    std::string title;
    std::string description;
    std::string status = "pending";  // "pending", "in_progress", "done", "blocked" or "skipped"
    int64_t priority = 5;            // 1 is the most urgent
    std::vector<std::string> depends_on;
    std::string assigned_to = "plovex";
    double created_at = 0;
    std::optional<double> started_at;
    std::optional<double> completed_at;
    std::string blocked_reason;
    std::string completion_note;
    std::vector<std::string> files_modified;
    std::vector<std::string> tags;

    common::Json to_dict() const;
    static Task from_dict(const common::Json& d);
};

// Raw records of the three files, in file order (the read side of the node's routes).
std::vector<common::Json> load_projects();
std::vector<common::Json> load_milestones();
std::vector<common::Json> load_tasks();

// Changes. A milestone needs an existing project and a task an existing milestone; the four task updates
// change the first task with the id. An id that names nothing throws std::invalid_argument ("Unknown task:
// <id>", "Unknown project: <id>", "Unknown milestone: <id>") and changes nothing. No status transition is
// refused.
Project create_project(const std::string& title, const std::string& description = "",
                       const std::vector<std::string>& tags = {});
Milestone add_milestone(const std::string& project_id, const std::string& title,
                        const std::string& description = "", int64_t order = 0);
Task add_task(const std::string& milestone_id, const std::string& title, const std::string& description = "",
              int64_t priority = 5, const std::vector<std::string>& depends_on = {},
              const std::string& assigned_to = "plovex", const std::vector<std::string>& tags = {});
void start_task(const std::string& task_id);
// Done, with the note; `files_modified` replaces the task's list only when not empty. Then, when every
// task of the task's project is done or skipped, the project becomes "completed".
void complete_task(const std::string& task_id, const std::string& note = "",
                   const std::vector<std::string>& files_modified = {});
void block_task(const std::string& task_id, const std::string& reason);
// Skipped, with the reason (or "skipped") as its note. Never completes the project.
void skip_task(const std::string& task_id, const std::string& reason = "");

// Getters, in file order unless said otherwise; empty filters match everything.
std::vector<Project> get_projects(const std::string& status = "");
std::vector<Milestone> get_milestones(const std::string& project_id);  // by `order`, file order among equals
std::vector<Task> get_tasks(const std::string& project_id = "", const std::string& milestone_id = "",
                            const std::string& status = "");
std::vector<Task> get_active_tasks();
std::vector<Task> get_blocked_tasks(const std::string& project_id = "");

// Progress over the project's tasks, or over all tasks: {"total": 0, "progress_percent": 0} with no
// tasks, else {"total", "by_status", "progress_percent" (1 decimal), "done", "remaining", "blocked",
// "in_progress"}, a task without a status counted as "pending".
common::Json get_progress(const std::optional<std::string>& project_id = std::nullopt);

// Pending tasks whose dependencies are all done or skipped within the same selection, by priority
// (file order among equals), at most `limit`.
std::vector<Task> get_next_tasks(const std::optional<std::string>& project_id = std::nullopt,
                                 std::size_t limit = 5);

// The text for whoever picks the work up: per active project its progress, work in progress, blocked
// tasks and up to three next tasks; "No active projects." when none is active.
std::string get_resume_context();

// The status tree of every project (or of the one with the id); "No projects found." when empty.
std::string get_full_status(const std::optional<std::string>& project_id = std::nullopt);

// Imports a markdown plan (phase and section headings become milestones, numbered table rows and
// checklist items become tasks, ticked items are completed); answers the one-line result text, or
// "File not found: {plan_file}". The project's completion check runs once, after the whole import.
std::string import_plan(const std::string& plan_file, const std::string& project_title = "");

// `progress_percent` of a progress map as Python prints it: "50.0", or "0" for the empty tracker.
std::string progress_percent_text(const common::Json& progress);
// A count of a progress map, 0 when the map lacks it.
int64_t progress_count(const common::Json& progress, const char* key);

}  // namespace pipeline::orchestrator
