#pragma once
// The task planner: a fixed task template (set-up, configuration, models, API, frontend shell, tests,
// deployment) widened by two tasks per feature, validated, turned into a dependency graph and measured
// along its critical path in working days, grouped by phase. No AI, no outside programs. Immutable once
// built; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace pipeline::modules::design {

enum class TaskStatus { todo, in_progress, review, testing, done, blocked };
enum class TaskPriority { critical, high, medium, low };
std::string to_text(TaskStatus v);
std::string to_text(TaskPriority v);

// phase key -> name, description, categories, order; in table order.
extern const common::Json STANDARD_PHASES;

struct Task {
    std::string task_id;
    std::string title;
    std::string description;
    std::string category;
    std::string agent;
    TaskPriority priority = TaskPriority::medium;
    std::vector<std::string> depends_on;
    std::vector<std::string> blocks;
    std::vector<std::string> files_to_create;
    std::vector<std::string> files_to_modify;
    std::vector<std::string> files_readonly;
    std::vector<std::string> acceptance;
    TaskStatus status = TaskStatus::todo;
    int64_t estimated_minutes = 0;
    int64_t actual_minutes = 0;
    std::optional<std::string> started_at;
    std::optional<std::string> completed_at;
    std::optional<std::string> code_generated;
    std::optional<std::string> review_result;
    std::optional<std::string> test_result;

    common::Json to_dict() const;
};

struct TaskPlan {
    std::string project_name;
    int64_t total_tasks = 0;
    common::Json phases = common::Json::object();  // phase key -> task ids
    std::vector<Task> tasks;
    common::Json dependency_graph = common::Json::object();  // task id -> ids it depends on
    std::vector<std::string> critical_path;
    double estimated_total_days = 0.0;
    double estimated_total_hours = 0.0;

    common::Json to_dict() const;
};

// The template tasks for the features, in plan order.
std::vector<Task> template_tasks(const std::vector<std::string>& features);

// Checks ids and dependencies and fills each dependency's `blocks`. Throws std::invalid_argument
// "Duplicate task_id: {id}" or "Task {id} depends on unknown task {dependency}".
void validate_tasks(std::vector<Task>& tasks);

// The longest chain of tasks by minutes, from its first task to its last.
std::vector<std::string> critical_path(const std::vector<Task>& tasks);

class TaskPlanner {
  public:
    // An empty or null table means STANDARD_PHASES.
    explicit TaskPlanner(common::Json phases = common::Json());

    // Reads name (else project_name) and features (else core_features); the architecture map is optional
    // and not consulted.
    TaskPlan plan(const common::Json& project_spec, const common::Json& arch_doc = common::Json()) const;

    // Phase key -> ids of the tasks whose category is one of its categories, phases in their order and
    // without empty ones, then "phase_unassigned" for the rest.
    common::Json group_phases(const std::vector<Task>& tasks) const;

  private:
    common::Json phases_;
};

}  // namespace pipeline::modules::design
