/*
 * Builds the set of callbacks through which a runner reaches the incident, impact, decision and
 * knowledge functions. Each lambda forwards its arguments and reduces the result to the JSON or id
 * string the hook returns. The lambdas capture nothing, so the returned hooks depend on no local
 * state.
 */
#include "pipeline/orchestrator/runner_hooks.h"

#include "pipeline/orchestrator/decision_log.h"
#include "pipeline/orchestrator/impact_analyzer.h"
#include "pipeline/orchestrator/knowledge_capture.h"
#include "pipeline/orchestrator/postmortem.h"

namespace pipeline::orchestrator {

pipeline::runner::RunnerHooks toolkit_runner_hooks() {
    pipeline::runner::RunnerHooks hooks;
    hooks.check_prevention = [](const std::string& brief) {
        // Starts as an array, so a brief with no matches yields an empty array rather than null.
        common::Json out = common::Json::array();
        for (auto& match : check_prevention(brief)) out.push_back(std::move(match));
        return out;
    };
    hooks.log_incident = [](const std::string& title, const std::string& description, const std::string& severity,
                            const std::vector<std::string>& tags, const std::vector<std::string>& related_files) {
        // Fields not set here keep their defaults.
        IncidentDetails details;
        details.description = description;
        details.severity = severity;
        details.tags = tags;
        details.related_files = related_files;
        // Only the id leaves the hook; the rest of the returned record is dropped.
        return common::json_text(log_incident(title, details), "id");
    };
    hooks.analyze_impact = [](const std::string& target, const std::string& change_description) {
        return analyze_impact(target, change_description).to_dict();
    };
    hooks.log_decision = [](const std::string& summary, const std::string& context, const std::string& reasoning,
                            const std::vector<std::string>& tags) {
        // The fourth argument has no counterpart in the hook and is passed empty, which keeps the
        // tags in fifth place.
        return decision_log::log_decision(summary, context, reasoning, {}, tags).id;
    };
    hooks.capture_entry = [](const std::string& title, const std::string& content, const std::string& category,
                             const std::vector<std::string>& tags) {
        return knowledge_capture::capture_entry(title, content, category, tags).id;
    };
    return hooks;
}

}  // namespace pipeline::orchestrator
