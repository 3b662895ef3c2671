#include "pipeline/orchestrator/orchestrate.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "pipeline/orchestrator/postmortem.h"
#include "pipeline/orchestrator/task_tracker.h"
#include "pipeline/orchestrator/toolkit_files.h"

namespace pipeline::orchestrator {

using common::Json;

Json load_state() {
    const auto path = toolkit_data_dir() / "orchestrator_state.json";
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return Json{
            {"current_task", nullptr}, {"current_step", nullptr},          {"pipeline", nullptr},
            {"started_at", nullptr},   {"steps_completed", Json::array()}, {"steps_pending", Json::array()}};
    }
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    Json state;
    try {
        state = common::parse_json(text);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("orchestrator_state.json is not valid JSON: ") + e.what());
    }
    if (!state.is_object()) throw std::runtime_error("orchestrator_state.json does not hold a JSON object");
    return state;
}

Json get_dashboard() {
    Json out = Json::object();
    out["timestamp"] = local_iso_now();
    out["state"] = load_state();
    try {
        out["progress"] = get_progress();
    } catch (const std::exception&) {
        out["progress"] = Json::object();
    }
    try {
        out["resume"] = get_resume_context();
    } catch (const std::exception&) {
        out["resume"] = "No active project";
    }
    Json activities = Json::array();
    for (auto& a : read_jsonl_tail(toolkit_data_dir() / "activity_log.jsonl", 20))
        activities.push_back(std::move(a));
    out["activities"] = std::move(activities);
    // No service manager reports to this node yet: an empty map is the documented "none available".
    out["services"] = Json::object();
    Json decisions = Json::array();
    for (auto& d : read_jsonl_tail(toolkit_data_dir() / "decisions.jsonl", 5))
        decisions.push_back(std::move(d));
    out["decisions"] = std::move(decisions);
    Json rules = Json::array();
    try {
        for (auto& r : get_prevention_rules()) rules.push_back(std::move(r));
    } catch (const std::exception&) {
        rules = Json::array();
    }
    out["postmortem_rules"] = std::move(rules);
    return out;
}

}  // namespace pipeline::orchestrator
