#pragma once
// The multi-agent runner: several coding-assistant agents work on one repository at once, each in its own git
// worktree ("agent-{name}" beside the installation root) and branch ("agent/{name}"), bound by a written
// contract of the files each owns and may only read. A run goes plan -> start -> status -> merge, with resume
// (a text for a new session) and clean. Runs and sessions live in data/ under the installation root.

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common/json.h"

namespace pipeline::orchestrator {

struct MultiAgentRun {
    std::string id;
    std::string project_id;
    std::string description;
    std::vector<std::string> agents;
    std::string status = "planning";
    double created_at = 0;
    std::optional<double> started_at;
    std::optional<double> merged_at;
    std::string merge_result;
    std::string contracts_file;
    common::Json to_json() const;
    static MultiAgentRun from_json(const common::Json& j);
};

struct AgentSession {
    std::string id;
    std::string run_id;
    std::string name;
    std::vector<std::string> scope;
    std::vector<std::string> reads;
    std::string branch;
    std::string worktree;
    std::vector<std::string> task_ids;
    std::string status = "planned";
    std::optional<int> pid;
    // The kernel's start time of `pid` when the agent was started: a reused id does not share it.
    std::optional<unsigned long long> pid_start_time;
    double created_at = 0;
    std::optional<double> started_at;
    std::optional<double> finished_at;
    long long commits = 0;
    std::string prompt;
    common::Json to_json() const;
    static AgentSession from_json(const common::Json& j);
};

// An agent specification: `name`, `scope`, `reads` and optional `task_ids`.
struct AgentSpec {
    std::string name;
    std::vector<std::string> scope;
    std::vector<std::string> reads;
    std::vector<std::string> task_ids;
};

common::Json plan(const std::string& description, const std::vector<AgentSpec>& agent_specs = {});
common::Json start(const std::string& run_id, bool interactive = false, std::ostream* notices = nullptr);
common::Json status(const std::optional<std::string>& run_id = std::nullopt);
common::Json merge(const std::string& run_id, bool force = false);
std::string resume(const std::optional<std::string>& run_id = std::nullopt);
common::Json clean(const std::string& run_id);
common::Json run_auto(const std::string& description, const std::vector<AgentSpec>& agent_specs = {},
                      bool interactive = true, std::ostream* notices = nullptr);
std::vector<common::Json> list_runs(bool active_only = true);

// The `multi_agent` program; `orchestrate multi` hands its words to it.
// Reads every file the runner's commands read or write (runs, the run's sessions, the tracker, postmortems,
// decisions, knowledge, messages); throws StateFileError at the first that cannot be read, so a command stops
// before it has changed anything.
void read_multi_agent_files(const std::optional<std::string>& run_id);

int multi_agent_main(int argc, const char* const* argv, std::ostream& out, std::ostream& err);
// The indented JSON text (non-ASCII kept) of the command's answers and of the contracts file.
std::string multi_agent_json_text(const common::Json& j);

}  // namespace pipeline::orchestrator
