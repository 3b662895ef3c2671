// The orchestrator's task lifecycle: run (preflight, tracking, ready to execute), complete (gate,
// postflight) and fail (incident, block).

#include <chrono>
#include <exception>
#include <ostream>
#include <string>

#include "common/json.h"
#include "common/num.h"
#include "common/py_repr.h"
#include "pipeline/orchestrator/orchestrate.h"
#include "pipeline/orchestrator/toolkit_files.h"

namespace pipeline::orchestrator {

using common::Json;

namespace {

// Parentheses matter here: with braces the 60 would be taken as a character, giving a
// two-character string.
const std::string RULE(60, '=');

// Gives Python's list form, for example ['Critical impact: core.cpp'], for printed lines and
// summaries.
std::string list_repr(const Json& list) { return common::py_repr(list); }

}  // namespace

// Loads the state once; a damaged state file therefore throws here, before any command does work.
// The methods change this copy and save it whole, so an instance built before another one saved
// would write older values back. The stream is held by reference and must outlive the object.
Orchestrator::Orchestrator(std::ostream& out, ToolkitCalls calls)
    : out_(out), calls_(std::move(calls)), state_(load_state()) {}

// The stored current_task comes first, then the given id, then "unknown". An empty string counts
// as absent in both places. After a run with an id the stored text is that id, not the
// description.
std::string Orchestrator::current_description(const std::optional<std::string>& task_id) const {
    const auto it = state_.find("current_task");
    if (it != state_.end() && it->is_string() && !it->get<std::string>().empty()) return it->get<std::string>();
    if (task_id && !task_id->empty()) return *task_id;
    return "unknown";
}

// Ends the current task and saves. Other fields, such as steps_completed and started_at, are kept,
// so a caller puts its own changes into state_ first and one save covers both.
void Orchestrator::finish(const char* pipeline) {
    state_["current_task"] = nullptr;
    state_["current_step"] = nullptr;
    state_["pipeline"] = pipeline;
    save_state(state_);
}

Json Orchestrator::run_task(const std::optional<std::string>& task_id, const std::optional<std::string>& description,
                            const std::vector<std::string>& files, bool /*auto_mode*/) {
    // A steady clock, so a change of the system time cannot distort the elapsed value.
    const auto started = std::chrono::steady_clock::now();
    const std::string id = task_id.value_or("");
    const std::string desc = description.value_or("");
    // The name shown and logged: the description if there is one, otherwise the id.
    const std::string label = !desc.empty() ? desc : id;

    out_ << "\n" << RULE << "\n  ORCHESTRATOR: " << label << "\n" << RULE << "\n";
    out_ << "\n  [1/5] Pre-flight checks...\n";
    Json pf = preflight(desc, files, calls_);
    Json steps = Json::array();
    steps.push_back(Json{{"step", "preflight"}, {"result", pf}});

    // Returns before the tracker and the state are touched, so a blocked run leaves the previous
    // current task as it was and adds just a log line.
    if (!pf["safe"].get<bool>()) {
        const std::string blocked = list_repr(pf["blocked"]);
        out_ << "  BLOCKED: " << blocked << "\n";
        log_activity("task_blocked", label, "", "fail");
        return Json{{"status", "blocked"}, {"steps", std::move(steps)}, {"summary", "Blocked: " + blocked}};
    }

    // Refers into `pf`, and the summary below still reads it, so `pf` must not be moved from or
    // changed until then.
    const Json& warnings = pf["warnings"];
    if (!warnings.empty()) {
        out_ << "  Warnings: " << warnings.size() << "\n";
        for (const auto& w : warnings) out_ << "    - " << w.get<std::string>() << "\n";
    }
    const Json& rules = pf["postmortem_rules"];
    if (!rules.empty()) {
        out_ << "  Postmortem rules (" << rules.size() << "):\n";
        for (const auto& r : rules) out_ << "    - " << common::json_text(r, "prevention_rule") << "\n";
    }
    out_ << "  Pre-flight: PASS\n";

    out_ << "\n  [2/5] Task tracking...\n";
    if (!id.empty()) {
        // A tracker failure is printed as a warning and the run goes on; without an id the tracker
        // is not asked at all.
        try {
            calls_.start_task(id);
            out_ << "  Task started: " << id << "\n";
        } catch (const std::exception& e) {
            out_ << "  Tracker warning: " << toolkit_error_text(e) << "\n";
        }
    }
    log_activity("task_start", label, id, "start");

    out_ << "\n  [3/5] Executing...\n";
    // No work is done here. The method records that the task is ready and returns; the caller does
    // the work and later calls complete or fail.
    out_ << "  >> Task ready for execution\n";
    out_ << "  >> Files: " << (files.empty() ? std::string("TBD") : list_repr(text_array(files))) << "\n";

    // The id wins over the description, so a later complete or fail reports the id as the task's
    // name.
    state_["current_task"] = !id.empty() ? id : desc;
    state_["current_step"] = "execute";
    state_["pipeline"] = "active";
    state_["started_at"] = local_iso_now();
    save_state(state_);

    Json execute = Json::object();
    execute["status"] = "ready";
    execute["task"] = desc;
    // An absent id is written as null, which readers can tell from an empty string.
    execute["task_id"] = task_id ? Json(*task_id) : Json(nullptr);
    execute["files"] = text_array(files);
    // A copy, because `warnings` still refers into `pf`.
    execute["preflight"] = pf;
    execute["instructions"] = Json::array({"1. ทำงานตาม task description", "2. เรียก orchestrate complete เมื่อเสร็จ",
                                           "3. ถ้าเจอ error เรียก orchestrate fail"});
    steps.push_back(Json{{"step", "execute"}, {"result", std::move(execute)}});

    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    Json out = Json::object();
    out["status"] = "executing";
    out["steps"] = std::move(steps);
    out["summary"] = "Task ready. Preflight passed (" + std::to_string(warnings.size()) + " warnings).";
    out["elapsed"] = common::py_round(elapsed, 2);
    return out;
}

Json Orchestrator::complete_task(const std::optional<std::string>& task_id, const Json& result,
                                 const std::vector<std::string>& files) {
    // Must be read before finish(), which sets current_task to null.
    const std::string description = current_description(task_id);
    const std::string id = task_id.value_or("");
    // Null becomes an empty object, which the gate then refuses as an empty result.
    const Json given = result.is_null() ? Json::object() : result;

    out_ << "\n  [4/5] Quality gate...\n";
    // The step name is fixed to "task", so the changed-files check that code, build and fix steps
    // get is not applied; {"status": "ok"} is enough to pass.
    Json gate = quality_gate("task", given);
    // Leaves state_ unchanged and unsaved, so the pipeline stays active and the same task can be
    // completed again with a better result.
    if (!gate["passed"].get<bool>()) {
        out_ << "  Gate FAILED: " << gate["reason"].get<std::string>() << "\n";
        log_activity("task_gate_fail", description, id, "gate_fail");
        return Json{{"status", "gate_failed"}, {"gate", std::move(gate)}};
    }
    out_ << "  Gate: PASS (" << gate["checks"].size() << " checks)\n";

    out_ << "\n  [5/5] Post-flight (decision log + knowledge)...\n";
    postflight(description, given, files, calls_);

    // The work is already gated and logged at this point, so a tracker error is printed and does
    // not undo the completion.
    if (!id.empty()) {
        try {
            calls_.complete_task(id, "Completed via orchestrator", files);
            out_ << "  Task " << id << ": DONE\n";
        } catch (const std::exception& e) {
            out_ << "  Tracker warning: " << toolkit_error_text(e) << "\n";
        }
    }

    // Indexing an absent key creates a null, so this one test covers a state file without the list
    // as well as one with another type there. push_back then has an array to add to.
    if (!state_["steps_completed"].is_array()) state_["steps_completed"] = Json::array();
    state_["steps_completed"].push_back(Json{{"task", description},
                                             {"task_id", task_id ? Json(*task_id) : Json(nullptr)},
                                             {"completed_at", local_iso_now()},
                                             {"files", text_array(files)}});
    // Comes after the push so that the finished step and the idle pipeline reach the file in the
    // same save.
    finish("idle");
    log_activity("task_done", description, id, "done", files);
    out_ << "\n" << RULE << "\n  COMPLETED: " << description << "\n" << RULE << "\n\n";
    return Json{{"status", "completed"}, {"gate", std::move(gate)}};
}

// Does not refuse a call with no id and no current task: the incident is then filed under
// "unknown". No gate runs and nothing is added to steps_completed.
Json Orchestrator::fail_task(const std::optional<std::string>& task_id, const std::string& error,
                             const std::vector<std::string>& files) {
    const std::string description = current_description(task_id);
    const std::string id = task_id.value_or("");
    // Each record is tried on its own, so a failing incident log still lets the tracker block, the
    // activity line and the state reset go ahead.
    try {
        // The error text fills two fields, the fix is left as "pending", and the rule is built
        // from the task's name, for example "Re-check before retrying: task_9".
        calls_.log_incident("Task failed: " + description, error, error, "pending",
                            "Re-check before retrying: " + description, "medium");
        out_ << "  Postmortem logged\n";
    } catch (const std::exception& e) {
        out_ << "  Postmortem failed: " << toolkit_error_text(e) << "\n";
    }
    if (!id.empty()) {
        try {
            calls_.block_task(id, error);
        } catch (const std::exception&) {
            // The tracker's state is advisory here: the failure is already recorded as an incident.
        }
    }
    log_activity("task_fail", description + ": " + error, id, "fail", files);
    // The pipeline goes back to idle rather than to a failed state; the failure itself lives on in
    // the incident and the activity log.
    finish("idle");
    return Json{{"status", "failed"}, {"error", error}};
}

}  // namespace pipeline::orchestrator
