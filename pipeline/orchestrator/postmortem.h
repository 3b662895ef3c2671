#pragma once
// Read side of the operations toolkit's postmortem log: the prevention rules of recorded incidents.
// The log is the file named by POSTMORTEM_STORAGE, by default postmortems.jsonl in the toolkit data
// folder. Reads only; safe from any thread.

#include <filesystem>
#include <vector>

#include "common/json.h"

namespace pipeline::orchestrator {

std::filesystem::path postmortem_storage();

// Every incident with a non-empty prevention rule, in file order: {"incident_id", "title", "severity",
// "prevention_rule"}.
std::vector<common::Json> get_prevention_rules();

}  // namespace pipeline::orchestrator
