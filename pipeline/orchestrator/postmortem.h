#pragma once
// The operations toolkit's postmortem log: incidents with their root cause, fix and prevention rule, one
// JSON object per line of the file named by POSTMORTEM_STORAGE (by default postmortems.jsonl in the
// toolkit data folder; its folder is created before every read and write). An incident is recurring when
// it resembles earlier ones; before a change, check_prevention says which recorded rules apply to it.
// Incidents are appended one line at a time; a log that cannot be read whole (a line that does not parse
// among them) throws StateFileError naming it, and is not appended to. Any thread may call any function.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/json.h"

namespace pipeline::orchestrator {

inline constexpr const char* SEVERITIES[] = {"low", "medium", "high", "critical"};

std::filesystem::path postmortem_storage();

// Everything of an incident but its title; all optional.
struct IncidentDetails {
    std::string description{};
    std::string severity = "medium";  // anything but low, medium, high, critical is stored as "medium"
    std::string root_cause{};
    std::string fix_applied{};
    std::string prevention_rule{};
    std::vector<std::string> tags{};
    std::vector<std::string> related_files{};
    std::vector<std::string> related_services{};
    int64_t resolution_time_minutes = 0;
};

// Records an incident and answers it as written: {"id", "timestamp", "title", "description", "severity",
// "root_cause", "fix_applied", "prevention_rule", "tags", "related_files", "related_services",
// "resolution_time_minutes", "is_recurring", "similar_incident_ids"}. Every stored incident with a
// similarity of 0.5 or more to the new one is listed as similar and makes it recurring.
common::Json log_incident(const std::string& title, const IncidentDetails& details = {});

// Incidents whose prevention rule applies to the action: {"incident_id", "title", "prevention_rule",
// "severity", "relevance" (3 decimals)} at relevance `threshold` or more, most relevant first.
std::vector<common::Json> check_prevention(const std::string& action_description, double threshold = 0.3);

// Incidents similar to a keyword, tags and files: copies with "_similarity" (3 decimals) added, at
// `threshold` or more, most similar first, at most `limit`.
std::vector<common::Json> find_similar(const std::string& keyword, const std::vector<std::string>& tags = {},
                                       const std::vector<std::string>& related_files = {},
                                       double threshold = 0.3, std::size_t limit = 20);

// Every incident with a non-empty prevention rule, in file order: {"incident_id", "title", "severity",
// "prevention_rule"}.
std::vector<common::Json> get_prevention_rules();

// {"total", "by_severity", "recurring_count", "top_tags", "top_root_causes", "avg_resolution_minutes"}.
common::Json get_stats();

// Every stored incident, in file order.
std::vector<common::Json> load_incidents();

}  // namespace pipeline::orchestrator
