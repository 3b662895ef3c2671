#pragma once
// Read side of the operations toolkit's central orchestrator: its state file and the project dashboard
// that the node's project routes serve. Reads only; safe from any thread.

#include "common/json.h"

namespace pipeline::orchestrator {

// orchestrator_state.json of the toolkit data folder as a map; the default state (every key null or
// empty) when the file is missing. Throws std::runtime_error when the file is not a JSON object.
common::Json load_state();

// {"timestamp", "state", "progress", "resume", "activities" (last 20, newest first), "services",
// "decisions" (last 5, newest first), "postmortem_rules"}. A failing tracker gives {} and "No active
// project", failing rules []; throws (as load_state) when the state file is damaged.
common::Json get_dashboard();

}  // namespace pipeline::orchestrator
