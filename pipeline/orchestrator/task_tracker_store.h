#pragma once
// Inside the task tracker: its files and the changes without their lock, for callers that already hold
// data/.task_tracker.lock (the plan import runs many changes under one lock). Not for other modules.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/json.h"
#include "pipeline/orchestrator/task_tracker.h"

namespace pipeline::orchestrator::tracker_detail {

std::filesystem::path projects_file();
std::filesystem::path milestones_file();
std::filesystem::path tasks_file();
std::filesystem::path lock_file();

Project new_project(const std::string& title, const std::string& description, const std::vector<std::string>& tags);
Milestone new_milestone(const std::string& project_id, const std::string& title, const std::string& description,
                        int64_t order);
Task new_task(const std::string& milestone_id, const std::string& title, const std::string& description,
              int64_t priority, const std::vector<std::string>& depends_on, const std::string& assigned_to,
              const std::vector<std::string>& tags);
// Applies `change` to the first task with the id and rewrites the file (also when none matched); answers
// the changed task's project id ("" when none matched).
std::string update_task(const std::string& task_id, const std::function<void(common::Json&)>& change);
void mark_done(common::Json& task, const std::string& note, const std::vector<std::string>& files);
// Marks the project completed when it has tasks and every one is done or skipped.
void check_project_completion(const std::string& project_id);

}  // namespace pipeline::orchestrator::tracker_detail
