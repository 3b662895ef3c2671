#pragma once
// Read side of the operations toolkit's task tracker: projects and tasks kept as JSON Lines in the toolkit
// data folder (projects.jsonl, tasks.jsonl), summarised for the node's project routes and the dashboard.
// Reads only; safe from any thread. Lines that do not parse are skipped.

#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace pipeline::orchestrator {

std::vector<common::Json> load_projects();
std::vector<common::Json> load_tasks();

// Progress over the project's tasks, or over all tasks: {"total": 0, "progress_percent": 0} with no
// tasks, else {"total", "by_status", "progress_percent" (1 decimal), "done", "remaining", "blocked",
// "in_progress"}, a task without a status counted as "pending".
common::Json get_progress(const std::optional<std::string>& project_id = std::nullopt);

// Pending tasks whose dependencies are all done or skipped within the same selection, by priority
// (file order among equals), at most `limit`.
std::vector<common::Json> get_next_tasks(const std::optional<std::string>& project_id = std::nullopt,
                                         std::size_t limit = 5);

// The text for whoever picks the work up: per active project its progress, work in progress, blocked
// tasks and up to three next tasks; "No active projects." when none is active.
std::string get_resume_context();

}  // namespace pipeline::orchestrator
