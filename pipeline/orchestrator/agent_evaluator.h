#pragma once
// The agent evaluator: profiles of agents (a role and capabilities) and a record of how each performed on
// each task, kept as JSON Lines (agent_profiles.jsonl, agent_performance.jsonl) in the toolkit data folder
// or another data folder; from the records it scores agents out of 10, ranks them, recommends one for a
// task type and lists those below the improvement threshold. Records are appended; re-registering an agent
// rewrites the profiles file. A file that cannot be read whole (a line that does not parse among them) throws
// StateFileError naming it, and nothing is written over it. Any thread may call any function.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/json.h"

namespace pipeline::orchestrator {

inline constexpr double IMPROVEMENT_THRESHOLD = 6.0;
inline constexpr const char* PROFILES_FILE = "agent_profiles.jsonl";
inline constexpr const char* PERFORMANCE_FILE = "agent_performance.jsonl";

struct AgentProfile {
    std::string id;
    std::string name;
    std::string role;
    std::vector<std::string> capabilities;
    std::string created_at;  // UTC, ISO 8601 with "+00:00"

    common::Json to_dict() const;
    static AgentProfile from_dict(const common::Json& d);
};

struct AgentPerformance {
    std::string agent_id;
    std::string task_id;
    std::string task_type = "general";
    bool success = true;
    double quality_score = 5.0;  // 0..10
    double time_seconds = 0.0;
    int64_t tokens_used = 0;
    std::string timestamp;  // UTC, ISO 8601 with "+00:00"
    std::optional<std::string> notes;

    common::Json to_dict() const;
};

struct AgentEvaluation {
    std::string agent_id;
    int64_t total_tasks = 0;
    double success_rate = 0;  // 0..1, 4 decimals
    double avg_quality = 0;   // 2 decimals
    double avg_time = 0;      // seconds, 2 decimals
    double avg_tokens = 0;    // 2 decimals
    double overall_score = 0; // 0..10, 2 decimals
    bool needs_improvement = false;
    std::vector<std::string> improvement_areas;

    common::Json to_dict() const;
    // The evaluation as the command line prints it, one line per entry, each ended by a newline.
    std::string text() const;
};

using OptionalDir = std::optional<std::filesystem::path>;

// An existing id gets the new role, capabilities and name and keeps its creation time; else appended.
// An empty name is the id.
AgentProfile register_agent(const std::string& agent_id, const std::string& role,
                            const std::vector<std::string>& capabilities = {}, const std::string& name = "",
                            const OptionalDir& data_dir = std::nullopt);
// Whether `agent_id` has a profile (register_agent made it).
bool agent_registered(const std::string& agent_id, const OptionalDir& data_dir = std::nullopt);
// The quality is clamped to 0..10.
AgentPerformance record_performance(const std::string& agent_id, const std::string& task_id,
                                    const std::string& task_type = "general", bool success = true,
                                    double quality_score = 5.0, double time_seconds = 0.0, int64_t tokens_used = 0,
                                    const std::optional<std::string>& notes = std::nullopt,
                                    const OptionalDir& data_dir = std::nullopt);
// Nothing when the agent has no records.
std::optional<AgentEvaluation> evaluate_agent(const std::string& agent_id,
                                              double threshold = IMPROVEMENT_THRESHOLD,
                                              const OptionalDir& data_dir = std::nullopt);
// Every agent with records, best first (equal scores in id order).
std::vector<AgentEvaluation> rank_agents(double threshold = IMPROVEMENT_THRESHOLD,
                                         const OptionalDir& data_dir = std::nullopt);
// The best-ranked agent that did this task type or lists a capability holding it (any case); without
// such an agent the best overall; nothing without records.
std::optional<AgentEvaluation> recommend_agent(const std::string& task_type, const OptionalDir& data_dir = std::nullopt);
std::vector<AgentEvaluation> get_improvements(double threshold = IMPROVEMENT_THRESHOLD,
                                              const OptionalDir& data_dir = std::nullopt);

// The `agent_evaluator` program.
int agent_evaluator_main(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace pipeline::orchestrator
