#pragma once
// The operations toolkit's central orchestrator: one task at a time goes through a preflight (prevention
// rules, impact of the files it touches, machine resources), the task tracker, a quality gate and a
// postflight (a decision record and a knowledge entry), or is recorded as an incident when it fails.
// Every step is appended to data/activity_log.jsonl; the current task lives in
// data/orchestrator_state.json (rewritten whole, atomically; last writer wins). The same module builds
// the project dashboard that the node's project routes serve.
// The free functions are safe from any thread; an Orchestrator belongs to the thread that uses it.

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/json.h"

namespace pipeline::orchestrator {

// The calls the orchestrator makes into the rest of the toolkit. Each defaults to the toolkit's own
// function; tests replace the ones they need (a snapshot, an impact report, a failing tracker).
struct ToolkitCalls {
    std::function<std::vector<common::Json>(const std::string& action, double threshold)> check_prevention;
    std::function<common::Json(const std::string& file)> analyze_impact;  // the report as a map
    std::function<common::Json()> resource_snapshot;
    std::function<void(const std::string& summary, const std::string& context, const std::string& reasoning,
                       const std::vector<std::string>& alternatives)>
        log_decision;
    std::function<void(const std::string& title, const std::string& content, const std::vector<std::string>& tags,
                       const std::string& source)>
        capture_entry;
    // An incident: title, description, root cause, fix applied, prevention rule, severity.
    std::function<void(const std::string& title, const std::string& description, const std::string& root_cause,
                       const std::string& fix_applied, const std::string& prevention_rule,
                       const std::string& severity)>
        log_incident;
    std::function<void(const std::string& task_id)> start_task;
    std::function<void(const std::string& task_id, const std::string& note, const std::vector<std::string>& files)>
        complete_task;
    std::function<void(const std::string& task_id, const std::string& reason)> block_task;

    ToolkitCalls();  // every call set to the toolkit's function
};

// The orchestrator's state file, in the toolkit data folder.
std::filesystem::path state_path();
// orchestrator_state.json of the toolkit data folder as a map; the default state (every key null or
// empty) when the file is missing. Throws std::runtime_error when the file is not a JSON object.
common::Json load_state();
// Rewrites the state file whole (indented by 2, non-ASCII as it is), atomically.
void save_state(const common::Json& state);

// Appends one line to the activity log and answers it: {"timestamp", "action", "detail", "task_id",
// "status", "files"}.
common::Json log_activity(const std::string& action, const std::string& detail, const std::string& task_id = "",
                          const std::string& status = "info", const std::vector<std::string>& files = {});

// {"safe", "warnings", "blocked", "postmortem_rules", "impact" (file -> report, the first 5 files),
// "resources"}; each check is contained on its own, a failing one becomes a warning. Logs "preflight".
common::Json preflight(const std::string& task_description, const std::vector<std::string>& files = {},
                       const ToolkitCalls& calls = {});

// {"passed", "reason", "checks"}: a non-empty result, no errors, no test failures and, for the steps
// "code", "build" and "fix", changed files. Logs "gate_fail" or "gate_check".
common::Json quality_gate(const std::string& step_name, const common::Json& result);

// A decision record and a knowledge entry for the finished task (each failure logged as
// "postflight_warn"), then the "postflight" activity.
void postflight(const std::string& task_description, const common::Json& result,
                const std::vector<std::string>& files = {}, const ToolkitCalls& calls = {});

// One task at a time around the toolkit. The constructor loads the state (and throws as load_state
// does); progress lines go to `out`. Each method answers its result map.
class Orchestrator {
  public:
    explicit Orchestrator(std::ostream& out, ToolkitCalls calls = {});

    // Preflight, tracker start and the state set to the running task; "blocked" leaves the state as it
    // was. `auto_mode` is accepted and changes nothing.
    common::Json run_task(const std::optional<std::string>& task_id = std::nullopt,
                          const std::optional<std::string>& description = std::nullopt,
                          const std::vector<std::string>& files = {}, bool auto_mode = true);
    // Quality gate at step "task", postflight, tracker completion; a failed gate leaves the state.
    common::Json complete_task(const std::optional<std::string>& task_id = std::nullopt,
                               const common::Json& result = common::Json(),
                               const std::vector<std::string>& files = {});
    // Incident, tracker block, the state back to idle.
    common::Json fail_task(const std::optional<std::string>& task_id, const std::string& error,
                           const std::vector<std::string>& files = {});

    const common::Json& state() const { return state_; }

  private:
    std::string current_description(const std::optional<std::string>& task_id) const;
    void finish(const char* pipeline);

    std::ostream& out_;
    ToolkitCalls calls_;
    common::Json state_;
};

// The managed services' status for the dashboard: name -> {"port", "healthy", "detail", "pid",
// "ram_mb"} from the service manager, only when the services file exists (it is never created here);
// probed at most once per `interval` seconds, the last answer served in between and while a probe
// runs; {} on any failure. Safe from any thread; the probe runs outside the lock.
class ServiceStatusCache {
  public:
    explicit ServiceStatusCache(double interval = 30.0, common::Clock clock = common::system_clock());
    common::Json get(const std::filesystem::path& services_file);

  private:
    double interval_;
    common::Clock clock_;
    std::mutex mu_;  // guards everything below
    std::filesystem::path file_;
    common::Json cached_ = common::Json::object();
    std::optional<double> probed_at_;
    bool probing_ = false;
};

// {"timestamp", "state", "progress", "resume", "activities" (last 20, newest first), "services",
// "decisions" (last 5, newest first), "postmortem_rules"}. A failing tracker gives {} and "No active
// project", failing rules []; throws (as load_state) when the state file is damaged. The two logs are
// read backwards from their end, so the cost does not grow with their size.
common::Json get_dashboard();

// The `orchestrate` program.
int orchestrate_main(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                     const ToolkitCalls& calls = {});

}  // namespace pipeline::orchestrator
