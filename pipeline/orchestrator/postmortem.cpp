#include "pipeline/orchestrator/postmortem.h"

#include "common/settings.h"
#include "pipeline/orchestrator/toolkit_files.h"

namespace pipeline::orchestrator {

using common::Json;

std::filesystem::path postmortem_storage() {
    const std::string configured = common::env_or("POSTMORTEM_STORAGE", "");
    return configured.empty() ? toolkit_data_dir() / "postmortems.jsonl" : std::filesystem::path(configured);
}

std::vector<Json> get_prevention_rules() {
    std::vector<Json> out;
    for (const auto& incident : read_jsonl(postmortem_storage())) {
        const std::string rule = common::json_text(incident, "prevention_rule");
        if (rule.empty()) continue;
        out.push_back(Json{{"incident_id", common::json_text(incident, "id")},
                           {"title", common::json_text(incident, "title")},
                           {"severity", common::json_text(incident, "severity", "medium")},
                           {"prevention_rule", rule}});
    }
    return out;
}

}  // namespace pipeline::orchestrator
