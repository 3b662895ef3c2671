/*
 * Decides whether a pipeline stage may pass, and checks what a stage hands over. check_gate sends
 * a result to a person (human_check) or to rules (auto_check), writes the verdict into that result
 * and records a copy. Moving on is a separate step: advance_stage does not ask whether the gate
 * passed, so the caller has to check first. Both checks may change the result's data, by adding
 * the chosen option or the names of injected files. validate_stage_output stands apart from the
 * gate and keeps no state.
 */
#include "pipeline/runner/stage_gate.h"

#include <iostream>
#include <string_view>

#include <spdlog/spdlog.h>

#include "common/log.h"
#include "common/num.h"
#include "common/py_repr.h"
#include "common/text.h"
#include "pipeline/runner/safety_modules.h"

namespace pipeline::runner {

using common::Json;

namespace {

spdlog::logger& gate_log() { return common::logger("pipeline.stage_gate"); }

// False also for a missing key, a value of another kind or data that is no object, so callers need
// no test of their own first.
bool non_empty_list(const Json& data, const char* key) {
    return data.is_object() && data.contains(key) && data[key].is_array() && !data[key].empty();
}

// Zero and false are values, not gaps: only "", [], {} and null count as empty.
bool is_empty_value(const Json& v) {
    return (v.is_string() && v.get_ref<const std::string&>().empty()) || (v.is_array() && v.empty()) ||
           (v.is_object() && v.empty()) || v.is_null();
}

// Signs and spaces are refused as well, so text that passes can be given to std::stoll with
// overflow as the only possible error.
bool all_digits(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// The required keys of each stage's output.
const std::vector<std::pair<std::string, std::vector<std::string>>>& output_schema() {
    // A stage without an entry, such as "monitor", has no required keys and is checked only for
    // having produced something.
    static const std::vector<std::pair<std::string, std::vector<std::string>>> schema = {
        {"intake", {"summary", "spec"}},
        {"design", {"summary", "options", "architecture"}},
        {"planning", {"summary", "plan"}},
        {"build", {"scaffold", "task_results"}},
        {"deploy", {"project", "path"}},
    };
    return schema;
}

// Uses Python's names for the kinds, matching the "not a dict" wording of the warning it is put
// into.
std::string type_name(const Json& v) {
    if (v.is_string()) return "str";
    if (v.is_boolean()) return "bool";
    if (v.is_number_integer()) return "int";
    if (v.is_number_float()) return "float";
    if (v.is_array()) return "list";
    if (v.is_null()) return "NoneType";
    return "dict";
}

}  // namespace

std::string to_text(GateType type) { return type == GateType::HUMAN_APPROVAL ? "human_approval" : "auto"; }

std::string to_text(StageStatus status) {
    switch (status) {
        case StageStatus::PASS: return "pass";
        case StageStatus::FAIL: return "fail";
        case StageStatus::PENDING: break;
    }
    return "pending";
}

Json StageResult::to_dict() const {
    return {{"stage_name", stage_name}, {"status", to_text(status)}, {"gate_type", to_text(gate_type)},
            {"data", data},             {"message", message},        {"retries", retries},
            {"max_retries", max_retries}};
}

// The order is the order of the run, and the names are keys as well: output_schema and the "build"
// branch of auto_check look stages up by them, so a rename has to be made in those places too.
const std::vector<StageInfo> PIPELINE_STAGES = {
    {"intake", GateType::HUMAN_APPROVAL, "Brief Parser -> ProjectSpec"},
    {"design", GateType::HUMAN_APPROVAL, "Arch Designer -> 3 Options"},
    {"planning", GateType::HUMAN_APPROVAL, "Task Planner + Stack Selector"},
    {"build", GateType::AUTO, "Scaffold -> Code -> Review -> Test"},
    {"deploy", GateType::AUTO, "Build -> Ship -> Health Check"},
    {"monitor", GateType::AUTO, "Watching + Knowledge Save"},
};

// An empty stage list means the standard six, and null streams mean the console. The streams are
// only pointed to, so a caller passing its own must keep them alive as long as the gate.
StageGate::StageGate(std::vector<StageInfo> stages, std::map<std::string, AutoCriterion> auto_criteria,
                     bool auto_approve, std::istream* in, std::ostream* out)
    : stages_(stages.empty() ? PIPELINE_STAGES : std::move(stages)),
      criteria_(std::move(auto_criteria)),
      auto_approve_(auto_approve),
      in_(in ? in : &std::cin),
      out_(out ? out : &std::cout) {}

// Past the last stage it answers a made-up "completed" entry, so callers can ask for the name at
// any time without first calling is_complete.
StageInfo StageGate::current_stage() const {
    if (index_ < stages_.size()) return stages_[index_];
    return {"completed", GateType::AUTO, "Pipeline completed"};
}

bool StageGate::is_complete() const { return index_ >= stages_.size(); }

// Counts finished stages, rounded to one decimal: with 2 of 6 behind, 33.3.
double StageGate::progress_pct() const {
    if (stages_.empty()) return 100.0;
    return common::py_round(static_cast<double>(index_) / static_cast<double>(stages_.size()) * 100.0, 1);
}

// Changes the caller's result in place. A message already set, such as "Rejected by user", is
// kept; the general text only fills an empty one.
bool StageGate::check_gate(StageResult& result) {
    gate_log().info("Checking gate for stage '{}' (type={})", result.stage_name, to_text(result.gate_type));
    const bool ok = result.gate_type == GateType::HUMAN_APPROVAL ? human_check(result) : auto_check(result);
    if (ok) {
        result.status = StageStatus::PASS;
        if (result.message.empty()) result.message = "Stage '" + result.stage_name + "' passed";
        gate_log().info("Gate PASSED: {}", result.stage_name);
    } else {
        result.status = StageStatus::FAIL;
        if (result.message.empty()) result.message = "Stage '" + result.stage_name + "' failed";
        gate_log().warn("Gate FAILED: {} — {}", result.stage_name, result.message);
    }
    // Copied once status and message are final. A stage that is checked again adds another entry,
    // so the list is a record of attempts, not one line per stage.
    results_.push_back(result);
    return ok;
}

// Asks on the output stream and reads one line. Only "n" or "no" rejects; a number approves and is
// stored as the choice.
bool StageGate::human_check(StageResult& result) {
    // The choice is stored in this data, so it has to be an object; data of another kind is
    // replaced by an empty one.
    if (!result.data.is_object()) result.data = Json::object();
    Json& data = result.data;
    if (auto_approve_) {
        gate_log().info("Auto-approve enabled — approving gate '{}' automatically", result.stage_name);
        // Without a person the first option is taken, and only if there are options: a later step
        // finds selected_option set as if 1 had been typed.
        if (non_empty_list(data, "options")) data["selected_option"] = 1;
        return true;
    }
    std::ostream& out = *out_;
    const std::string bar(60, '=');
    out << "\n" << bar << "\n";
    out << "  GATE: " << common::upper(result.stage_name) << " — Human Approval Required\n";
    out << bar << "\n";
    if (data.contains("summary") && !is_empty_value(data["summary"])) {
        const Json& summary = data["summary"];
        // A summary that is no text is shown as its JSON, because reading it as a string would
        // fail.
        out << "\n" << (summary.is_string() ? summary.get<std::string>() : summary.dump()) << "\n\n";
    }
    if (non_empty_list(data, "options")) {
        std::size_t i = 0;
        for (const auto& option : data["options"]) {
            ++i;
            std::string name = common::json_text(option, "name");
            // Options are numbered from 1 as shown, so a nameless second one appears as "[2]
            // Option 2".
            if (name.empty()) name = "Option " + std::to_string(i);
            out << "  [" << i << "] " << name << ": " << common::json_text(option, "description") << "\n";
        }
        out << "\n";
    }
    // Flushed because the next step waits for input; a buffered prompt might otherwise not be
    // visible yet.
    out << "Approve? (y/n/select option number): " << std::flush;

    std::string line;
    if (!std::getline(*in_, line)) {
        // End of input, or a read cut short by a signal: nobody is there to answer.
        gate_log().info("Non-interactive environment — auto-approving gate");
        // Unlike the auto-approve setting, this leaves selected_option unset.
        return true;
    }
    const std::string answer = common::lower(common::strip(line));
    if (answer == "y" || answer == "yes") return true;
    if (answer == "n" || answer == "no") {
        result.message = "Rejected by user";
        return false;
    }
    if (all_digits(answer)) {
        try {
            data["selected_option"] = std::stoll(answer);
        } catch (const std::out_of_range&) {
            // A number no option could have: approved without a selection, the recommendation stands.
        }
    }
    return true;
}

// The tests run from the most specific to the most general and the first that fails gives the
// message. The build stage's guard check comes last and can only warn.
bool StageGate::auto_check(StageResult& result) {
    const Json& data = result.data;
    const auto criterion = criteria_.find(result.stage_name);
    // A criterion given for the stage replaces all the built-in tests below, the guard check of
    // "build" included. An entry holding an empty function counts as none.
    if (criterion != criteria_.end() && criterion->second) {
        try {
            if (criterion->second(data)) return true;
            result.message = "Auto criteria failed for '" + result.stage_name + "'";
        } catch (const std::exception& e) {
            // An exception from the criterion means a failed gate with its text as the message; it
            // does not end the run.
            gate_log().error("Auto criteria raised exception: {}", e.what());
            result.message = std::string("Auto criteria error: ") + e.what();
        }
        return false;
    }
    if (!data.is_object() || data.empty()) {
        result.message = "No data produced by stage";
        return false;
    }
    if (non_empty_list(data, "errors")) {
        Json first = Json::array();
        // Only the first three errors are quoted, but the message gives the full count: with seven
        // errors it says 7 and shows three.
        for (std::size_t i = 0; i < data["errors"].size() && i < 3; ++i) first.push_back(data["errors"][i]);
        result.message = "Stage produced " + std::to_string(data["errors"].size()) +
                         " error(s): " + common::py_repr(first);
        return false;
    }
    if (data.contains("test_results") && data["test_results"].is_object() && !data["test_results"].empty()) {
        // When the key is absent the expression yields a temporary null, which the const reference
        // keeps alive to the end of the block; null is no number, so the stage is not failed for
        // it.
        const Json& failures = data["test_results"].contains("failures") ? data["test_results"]["failures"] : Json();
        if (failures.is_number() && failures.get<double>() > 0) {
            result.message = "Tests failed: " + (failures.is_number_integer() ? std::to_string(failures.get<int64_t>())
                                                                               : common::float_text(failures.get<double>())) +
                             " failure(s)";
            return false;
        }
    }
    if (result.stage_name == "build") {
        auto warnings = check_safety_guards(data);
        for (const auto& w : warnings) gate_log().warn("Safety check: {}", w);
        const Json scaffold = data.contains("scaffold") ? data["scaffold"] : Json();
        const std::string path = common::json_text(scaffold, "path");
        if (!warnings.empty() && !path.empty()) {
            try {
                // Modules go in only when the scaffold's list lacks one and its folder is known.
                // An empty answer means that nothing was created, so the list and the warnings
                // stay as they are.
                const auto added = inject_safety_files(path);
                if (!added.empty()) {
                    gate_log().info("Safety auto-recovery: injected {}", common::join(added, ", "));
                    // Written through result.data because data is a const view of the same object.
                    // A missing files_created entry is created here and one of another kind is
                    // replaced by a list.
                    Json& files = result.data["scaffold"]["files_created"];
                    if (!files.is_array()) files = Json::array();
                    for (const auto& f : added) files.push_back(f);
                }
                // Checked again so that warnings settled by the injected files do not reach the
                // message.
                warnings = check_safety_guards(result.data);
            } catch (const std::exception& e) {
                // Only logged: the earlier warnings stand and the build still passes.
                gate_log().error("Safety auto-inject failed: {}", e.what());
            }
        }
        // Set on a passing stage, so check_gate keeps this text in place of its usual "passed"
        // message.
        if (!warnings.empty()) result.message = "Safety warnings (non-blocking): " + common::join(warnings, "; ");
    }
    return true;
}

// Starting at "intake" of the standard six it answers "design" and 16.7. At the end the index
// stays where it is, so a further call answers "completed" for both names and 100.
Json StageGate::advance_stage() {
    const std::string previous = current_stage().name;
    if (index_ < stages_.size()) ++index_;
    const std::string current = current_stage().name;
    gate_log().info("Advanced from '{}' to '{}' ({}% complete)", previous, current,
                    common::fixed_text(progress_pct(), 1));
    return {{"previous", previous}, {"current", current}, {"progress", progress_pct()}, {"is_complete", is_complete()}};
}

Json StageGate::get_summary() const {
    Json results = Json::array();
    for (const auto& r : results_) results.push_back(r.to_dict());
    return {{"current_stage", current_stage().name}, {"stage_index", index_},       {"total_stages", stages_.size()},
            {"progress_pct", progress_pct()},        {"is_complete", is_complete()}, {"results", results}};
}

// Only position and results go back; the stages, the criteria and the auto-approve setting remain.
void StageGate::reset() {
    index_ = 0;
    results_.clear();
    gate_log().info("Pipeline reset to initial state");
}

// Reads the scaffold's own file list and not the disk, which is why auto_check must add injected
// files to that list before asking again. No scaffold or no list gives both warnings.
std::vector<std::string> check_safety_guards(const Json& data) {
    bool has_safety = false;
    bool has_checkpoint = false;
    if (data.is_object() && data.contains("scaffold") && data["scaffold"].is_object()) {
        const Json& files = data["scaffold"].contains("files_created") ? data["scaffold"]["files_created"] : Json();
        if (files.is_array()) {
            for (const auto& f : files) {
                if (!f.is_string()) continue;
                const auto& s = f.get_ref<const std::string&>();
                // Matches part of the path, so "src/ai_safety.py" and "ai_safety.py" both count,
                // wherever the module was placed.
                has_safety = has_safety || s.find("ai_safety") != std::string::npos;
                has_checkpoint = has_checkpoint || s.find("checkpoint") != std::string::npos;
            }
        }
    }
    std::vector<std::string> warnings;
    if (!has_safety) warnings.emplace_back("Missing token limit guards: ai_safety.py not found in scaffold");
    if (!has_checkpoint) warnings.emplace_back("Missing checkpoint/resume: checkpoint.py not found in scaffold");
    return warnings;
}

// Collects all the problems before deciding, so the list is complete. By default it is only logged
// and returned; with strict any warning at all becomes an OutputGuardrailError.
std::vector<std::string> validate_stage_output(const std::string& stage, const Json& data, bool strict) {
    std::vector<std::string> warnings;
    if (!data.is_object() || data.empty()) {
        warnings.push_back("Stage '" + stage + "' produced empty output");
    } else {
        for (const auto& [name, keys] : output_schema()) {
            if (name != stage) continue;
            for (const auto& key : keys) {
                if (!data.contains(key)) {
                    warnings.push_back("Missing required field '" + key + "' in " + stage + " output");
                } else if (is_empty_value(data[key]) && !data[key].is_null()) {
                    // A key that is present but null draws no warning here, while "", [] and {}
                    // do.
                    warnings.push_back("Empty value for '" + key + "' in " + stage + " output");
                }
            }
        }
        if (stage == "build" && data.contains("task_results") && data["task_results"].is_array()) {
            for (const auto& entry : data["task_results"]) {
                if (!entry.is_object()) {
                    warnings.push_back("Invalid task_result entry (not a dict): " + type_name(entry));
                } else if (!entry.contains("status")) {
                    const Json& id = entry.contains("task_id") ? entry["task_id"] : Json();
                    // The id is shown as it comes: text without quotes, a number such as 7 as
                    // "Task 7", and "?" when it is absent or null.
                    warnings.push_back("Task " + (id.is_string() ? id.get<std::string>() : id.is_null() ? "?" : id.dump()) +
                                       " missing 'status' field");
                }
            }
        }
    }
    if (!warnings.empty()) {
        // The log line quotes at most three warnings beside the full count; the bound by size()
        // keeps the range inside a shorter list.
        std::vector<std::string> first(warnings.begin(), warnings.begin() + std::min<std::size_t>(3, warnings.size()));
        gate_log().warn("Output guardrails for '{}': {} warning(s): {}", stage, warnings.size(), common::join(first, "; "));
        if (strict) {
            throw OutputGuardrailError("Stage '" + stage + "' failed " + std::to_string(warnings.size()) + " guardrail(s)");
        }
    }
    return warnings;
}

}  // namespace pipeline::runner
