// The orchestrator's three checks around a task: preflight, quality gate and postflight.

#include <exception>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/num.h"
#include "common/text.h"
#include "pipeline/orchestrator/orchestrate.h"
#include "pipeline/orchestrator/toolkit_files.h"

namespace pipeline::orchestrator {

using common::Json;

namespace {

// A number as Python prints it in an f-string (91.0, 3), any other value as its JSON text.
std::string number_text(const Json& v) {
    if (v.is_number_integer() || v.is_number_unsigned()) return v.dump();
    if (v.is_number_float()) return common::float_text(v.get<double>());
    // A string comes back bare here, since dump() would wrap it in quotes.
    if (v.is_string()) return v.get<std::string>();
    return v.dump();
}

// Anything that isn't a number counts as 0, so a missing-type or text reading never exceeds a
// limit tested with >.
double number_of(const Json& v) { return v.is_number() ? v.get<double>() : 0.0; }

// Strings stay unquoted for use in messages; an error given as a map appears as its JSON text.
std::string value_text(const Json& v) { return v.is_string() ? v.get<std::string>() : common::dumps(v); }

// Python's truth of a value: null, false, 0, "" and empty containers are false.
bool truthy(const Json& v) {
    if (v.is_null()) return false;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0.0;
    if (v.is_string()) return !v.get<std::string>().empty();
    return !v.empty();
}

// Answers nullptr both for a missing key and for a value that is not an object, so lookups can be
// chained without a type check. A key holding null still gives a pointer. The pointer refers into
// obj and is good only while obj is alive and unchanged.
const Json* member(const Json& obj, const char* key) {
    if (!obj.is_object()) return nullptr;
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

}  // namespace

// Only entries in `blocked` make the task unsafe. A check that throws adds a warning and nothing
// else, so a toolkit failure by itself does not stop a task.
Json preflight(const std::string& task_description, const std::vector<std::string>& files,
               const ToolkitCalls& calls) {
    Json warnings = Json::array();
    Json blocked = Json::array();
    Json rules = Json::array();
    Json impact = Json::object();
    Json resources = Json::object();

    try {
        for (auto& r : calls.check_prevention(task_description, 0.2)) rules.push_back(std::move(r));
        if (!rules.empty())
            warnings.push_back("Postmortem: " + std::to_string(rules.size()) + " prevention rule(s) match this task");
    } catch (const std::exception& e) {
        warnings.push_back(std::string("Postmortem check failed: ") + toolkit_error_text(e));
    }

    if (!files.empty()) {
        // One try covers the whole loop: a throw on the second file skips the remaining ones but
        // keeps the first file's report and messages.
        try {
            for (std::size_t i = 0; i < files.size() && i < 5; ++i) {
                const std::string& file = files[i];
                Json report = calls.analyze_impact(file);
                const std::string level = common::json_text(report, "risk_level");
                if (level == "high" || level == "critical")
                    warnings.push_back("Impact " + common::upper(level) + " for " + file);
                // A critical file lands in both lists, a high one only in the warnings.
                if (level == "critical") blocked.push_back("Critical impact: " + file);
                impact[file] = std::move(report);
            }
        } catch (const std::exception& e) {
            warnings.push_back(std::string("Impact analysis failed: ") + toolkit_error_text(e));
        }
    }

    try {
        resources = calls.resource_snapshot();
        // info points into resources, which must therefore stay in place until the limits have
        // been tested.
        const Json* info = member(resources, "resources");
        if (info) {
            // Both limits are strict: RAM at exactly 90 passes and 90.5 warns, while disk at 95
            // passes and 96 blocks.
            if (const Json* ram = member(*info, "ram_used_percent"); ram && number_of(*ram) > 90)
                warnings.push_back("RAM usage high: " + number_text(*ram) + "%");
            if (const Json* disk = member(*info, "disk_used_percent"); disk && number_of(*disk) > 95)
                blocked.push_back("Disk almost full: " + number_text(*disk) + "%");
        }
    } catch (const std::exception& e) {
        warnings.push_back(std::string("Resource check failed: ") + toolkit_error_text(e));
    }

    // Taken before blocked is moved into the result, because the log call below still needs the
    // answer.
    const bool safe = blocked.empty();
    Json out = Json::object();
    out["safe"] = safe;
    out["warnings"] = std::move(warnings);
    out["blocked"] = std::move(blocked);
    out["postmortem_rules"] = std::move(rules);
    out["impact"] = std::move(impact);
    out["resources"] = std::move(resources);
    log_activity("preflight", task_description, "", safe ? "gate_pass" : "gate_fail", files);
    return out;
}

// Checks run in order, and the first failure among the result, errors and tests returns at once,
// so later checks are absent from the list. The changed-files check comes last and falls through
// to the common ending, which logs "gate_check" even on failure.
Json quality_gate(const std::string& step_name, const Json& result) {
    Json checks = Json::array();
    auto check = [&](const char* name, bool passed) {
        checks.push_back(Json{{"name", name}, {"passed", passed}});
        // The pointer is valid only until the next push_back, which may move the array's elements;
        // callers use it immediately.
        return &checks.back();
    };
    auto fail_now = [&](const std::string& reason, const std::string& detail) {
        log_activity("gate_fail", step_name + ": " + detail, "", "gate_fail");
        // Copies checks as they stand, so the failing check has to be recorded before this is
        // called.
        return Json{{"passed", false}, {"reason", reason}, {"checks", checks}};
    };

    if (!truthy(result)) {
        check("non_empty", false);
        return fail_now("Empty result", "empty result");
    }
    check("non_empty", true);

    const Json* errors = member(result, "errors");
    // An absent, empty or non-array value counts as no errors.
    if (errors && errors->is_array() && !errors->empty()) {
        Json first_three = Json::array();
        // Five errors starting with "x" give the reason "5 error(s): x" and the first three as
        // detail.
        for (std::size_t i = 0; i < errors->size() && i < 3; ++i) first_three.push_back((*errors)[i]);
        (*check("no_errors", false))["detail"] = std::move(first_three);
        const std::string first = value_text((*errors)[0]);
        return fail_now(std::to_string(errors->size()) + " error(s): " + first, first);
    }
    check("no_errors", true);

    const Json* tests = member(result, "test_results");
    // Without test results the check is left out of the list rather than recorded as passed.
    if (tests && tests->is_object() && !tests->empty()) {
        const Json* failures = member(*tests, "failures");
        if (failures && number_of(*failures) > 0) {
            check("tests_pass", false);
            const std::string n = number_text(*failures);
            return fail_now(n + " test failure(s)", n + " test failures");
        }
        check("tests_pass", true);
    }

    std::string reason;
    if (step_name == "code" || step_name == "build" || step_name == "fix") {
        const Json* changed = member(result, "files_modified");
        // files_created is consulted only when the files_modified key is absent altogether; a
        // value that is not an array counts as zero files.
        if (!changed) changed = member(result, "files_created");
        const std::size_t count = changed && changed->is_array() ? changed->size() : 0;
        if (count == 0) {
            check("files_changed", false);
            reason = "No files modified";
        } else {
            (*check("files_changed", true))["count"] = count;
        }
    }
    // An empty reason is what marks a pass, so any new failure added above must set one.
    const bool passed = reason.empty();
    log_activity("gate_check", step_name + (passed ? ": PASS" : ": FAIL"), "", passed ? "gate_pass" : "gate_fail");
    return Json{{"passed", passed}, {"reason", reason}, {"checks", std::move(checks)}};
}

void postflight(const std::string& task_description, const Json& result, const std::vector<std::string>& files,
                const ToolkitCalls& calls) {
    // The two records have separate try blocks so that a failed decision log does not cost the
    // knowledge entry.
    try {
        const Json* summary = member(result, "summary");
        const std::string reasoning =
            summary && truthy(*summary) ? value_text(*summary) : std::string("Completed via pipeline");
        std::vector<std::string> alternatives;
        if (const Json* alts = member(result, "alternatives"); alts && alts->is_array())
            for (const auto& a : *alts) alternatives.push_back(value_text(a));
        calls.log_decision(task_description, "Orchestrator pipeline execution", reasoning, alternatives);
    } catch (const std::exception& e) {
        log_activity("postflight_warn", std::string("Decision log failed: ") + e.what(), "", "fail");
    }
    try {
        common::DumpOptions options;
        // Escaped, a single Thai letter would take six characters of the 2000 kept below. The cut
        // can fall anywhere, so a long result's content may not parse as JSON.
        options.ensure_ascii = false;
        const std::string content = common::cp_prefix(common::dumps(result, options), 2000);
        calls.capture_entry(task_description, content, {"pipeline", "auto"}, "orchestrator");
    } catch (const std::exception& e) {
        log_activity("postflight_warn", std::string("Knowledge capture failed: ") + e.what(), "", "fail");
    }
    // Logged as "done" even when either record failed; those failures show only in their own
    // "postflight_warn" lines.
    log_activity("postflight", task_description, "", "done", files);
}

}  // namespace pipeline::orchestrator
