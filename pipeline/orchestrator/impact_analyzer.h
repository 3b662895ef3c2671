#pragma once
// The impact analyzer: what depends on a target (a file path or a service name), how risky a change to it
// is, how to roll it back, pre-flight checks before touching it, and a log of completed changes with their
// outcomes and lessons (data/change_log.jsonl or a given path, one record appended per line). Pre-flight
// only reports rollback steps; it never runs them. Any thread may call any function.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace pipeline::orchestrator {

// Targets that are always critical: the system prompt, and the brain engine's hub, the node's HTTP API,
// query-flow orchestrator and persistence and the companion API service, as source files (.py, .cpp, .h)
// or, ending in "/", as this tree's folders.
extern const std::array<std::string_view, 23> CORE_SERVICES;

// Name -> the names that depend on it.
using DependentsGraph = std::map<std::string, std::vector<std::string>>;

struct PreflightCheck {
    std::string check;
    bool passed = false;
    std::string detail;
    common::Json to_dict() const;
};

struct ImpactReport {
    std::string target;
    std::string change_description;
    std::vector<std::string> affected_files;
    std::vector<std::string> affected_services;
    std::string risk_level = "low";  // "low", "medium", "high" or "critical"
    std::vector<std::string> rollback_steps;
    std::vector<PreflightCheck> pre_flight_checks;
    std::string timestamp;  // UTC, ISO 8601 with microseconds and "+00:00"

    common::Json to_dict() const;
    static ImpactReport from_dict(const common::Json& d);
    std::string to_markdown() const;
};

struct ChangeRecord {
    std::string id;  // the first 12 hex digits of a random UUID
    std::string target;
    std::string description;
    std::optional<ImpactReport> impact_report;
    std::string actual_outcome = "success";  // the command line offers success, failed, partial
    std::vector<std::string> unexpected_effects;
    std::string timestamp;
    std::string lessons_learned;

    common::Json to_dict() const;
    // Keys that are not fields are ignored.
    static ChangeRecord from_dict(const common::Json& d);
};

using OptionalPath = std::optional<std::filesystem::path>;

// The graph the analyzer uses when none is given: the dependency map's service graph.
DependentsGraph default_dependents_graph();

// "critical" for a core target; otherwise by the number of dependents: 0 low, 1-3 medium, 4-10 high,
// more critical.
std::string calculate_risk(const std::string& target, const std::vector<std::string>& dependents);
std::vector<std::string> generate_rollback(const std::string& target, const std::string& change_description = "");
// Existence, writability, `git status --porcelain` (5 s) and whether a dependency graph is at hand.
std::vector<PreflightCheck> preflight_check(const std::string& target,
                                            const std::optional<DependentsGraph>& graph = std::nullopt);
// Whether `target` names something: a file or folder (as given or under the installation root), or a node of
// the dependency graph (a service or a dependent of one).
bool is_known_target(const std::string& target, const std::optional<DependentsGraph>& graph = std::nullopt);
ImpactReport analyze_impact(const std::string& target, const std::string& change_description = "",
                            const std::optional<DependentsGraph>& graph = std::nullopt);

// The change log: `path` made absolute, or data/change_log.jsonl of the toolkit data folder.
std::filesystem::path change_log_path(const OptionalPath& path = std::nullopt);
ChangeRecord record_change(const std::string& target, const std::string& description,
                           const std::optional<ImpactReport>& impact_report = std::nullopt,
                           const std::string& actual_outcome = "success",
                           const std::vector<std::string>& unexpected_effects = {},
                           const std::string& lessons_learned = "", const OptionalPath& path = std::nullopt);
// Newest first, the first `last` (0: all).
std::vector<ChangeRecord> get_history(std::size_t last = 10, const OptionalPath& path = std::nullopt);
// {"id", "target", "outcome", "lesson", "timestamp"}: every lesson in file order, then every unexpected
// effect as "[unexpected] {effect}".
std::vector<common::Json> get_lessons(const OptionalPath& path = std::nullopt);

}  // namespace pipeline::orchestrator
