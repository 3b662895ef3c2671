// The stored forms of a multi-agent run and of one agent's session (one JSON object a line).

#include <chrono>
#include <optional>
#include <string>

#include "common/json.h"
#include "pipeline/orchestrator/multi_agent.h"
#include "pipeline/orchestrator/toolkit_files.h"

namespace pipeline::orchestrator {

namespace {

// A missing or non-numeric creation time reads as the moment of reading.
double seconds_now() {
    // The wall clock gives seconds with a fraction, so 1500 ms after the epoch reads as 1.5.
    // Unlike a steady clock, its values can be compared between processes, which stored times
    // need.
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// An empty value is written as null, so the key is always present, and num_of turns that null back
// into an empty value.
common::Json opt_num(const std::optional<double>& v) { return v ? common::Json(*v) : common::Json(nullptr); }
// Integers and fractions both count as numbers; a missing key, null or text gives an empty value
// instead of an exception.
std::optional<double> num_of(const common::Json& j, const char* k) {
    if (j.contains(k) && j[k].is_number()) return j[k].get<double>();
    return std::nullopt;
}
// A stored 0 is kept, because the fallback applies only when num_of finds no number.
double num_or_now(const common::Json& j, const char* k) { return num_of(j, k).value_or(seconds_now()); }

}  // namespace

// The keys must match those from_json looks up: one renamed on a single side would silently read
// back as its default.
common::Json MultiAgentRun::to_json() const {
    return common::Json{{"id", id},
                        {"project_id", project_id},
                        {"description", description},
                        {"agents", text_array(agents)},
                        {"status", status},
                        {"created_at", created_at},
                        {"started_at", opt_num(started_at)},
                        {"merged_at", opt_num(merged_at)},
                        {"merge_result", merge_result},
                        {"contracts_file", contracts_file}};
}

// Only the named keys are taken over, so any others in the object are lost when the run is written
// again. A record without a status counts as "planning", the same default as the struct's.
MultiAgentRun MultiAgentRun::from_json(const common::Json& j) {
    MultiAgentRun r;
    r.id = common::json_text(j, "id");
    r.project_id = common::json_text(j, "project_id");
    r.description = common::json_text(j, "description");
    r.agents = text_items(j, "agents");
    r.status = common::json_text(j, "status", "planning");
    r.created_at = num_or_now(j, "created_at");
    // Unlike created_at, these two stay empty when absent, so a run not yet started or merged
    // gains no invented time.
    r.started_at = num_of(j, "started_at");
    r.merged_at = num_of(j, "merged_at");
    r.merge_result = common::json_text(j, "merge_result");
    r.contracts_file = common::json_text(j, "contracts_file");
    return r;
}

common::Json AgentSession::to_json() const {
    return common::Json{
        {"id", id},
        {"run_id", run_id},
        {"name", name},
        {"scope", text_array(scope)},
        {"reads", text_array(reads)},
        {"branch", branch},
        {"worktree", worktree},
        {"task_ids", text_array(task_ids)},
        {"status", status},
        {"pid", pid ? common::Json(*pid) : common::Json(nullptr)},
        {"pid_start_time", pid_start_time ? common::Json(*pid_start_time) : common::Json(nullptr)},
        {"created_at", created_at},
        {"started_at", opt_num(started_at)},
        {"finished_at", opt_num(finished_at)},
        {"commits", commits},
        {"prompt", prompt}};
}

// Follows the same pattern as the run's reader, with "planned" as the fallback status.
AgentSession AgentSession::from_json(const common::Json& j) {
    AgentSession s;
    s.id = common::json_text(j, "id");
    s.run_id = common::json_text(j, "run_id");
    s.name = common::json_text(j, "name");
    s.scope = text_items(j, "scope");
    s.reads = text_items(j, "reads");
    s.branch = common::json_text(j, "branch");
    s.worktree = common::json_text(j, "worktree");
    s.task_ids = text_items(j, "task_ids");
    s.status = common::json_text(j, "status", "planned");
    // Only a whole number is accepted, so null or 12.5 leaves pid empty.
    if (j.contains("pid") && j["pid"].is_number_integer()) s.pid = j["pid"].get<int>();
    // Checked separately from pid, so a session can hold a pid without a start time; code
    // comparing the two must allow for that. A negative number is not unsigned and leaves the
    // field empty.
    if (j.contains("pid_start_time") && j["pid_start_time"].is_number_unsigned())
        s.pid_start_time = j["pid_start_time"].get<unsigned long long>();
    s.created_at = num_or_now(j, "created_at");
    s.started_at = num_of(j, "started_at");
    s.finished_at = num_of(j, "finished_at");
    s.commits = common::json_int(j, "commits", 0);
    s.prompt = common::json_text(j, "prompt");
    return s;
}

}  // namespace pipeline::orchestrator
