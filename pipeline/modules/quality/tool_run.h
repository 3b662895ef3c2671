#pragma once
// Outside programs of the quality modules: run without a shell through common/process, output captured,
// every wait bounded by a setting. Linters and package tools load the project's own configuration code, so
// they run sandboxed and never inherit the node's secret settings; a caller hands over the few values a tool
// needs in `env`.
// Any thread.
//
// Settings: VELK_QUALITY_TOOL_TIMEOUT_S (default 300) bounds each linter, scanner and package tool;
// VELK_QUALITY_PROBE_TIMEOUT_S (default 30) bounds each endpoint probe.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/process.h"

namespace pipeline::modules::quality {

struct ToolRun {
    bool found = false;      // the program could be started
    bool missing = false;    // the program does not exist
    std::string start_error;  // why it could not start, when it did not
    bool timed_out = false;  // killed after its time-out
    int exit_code = -1;
    std::string out;
    std::string err;
    bool ok() const { return found && !timed_out && exit_code == 0; }
};

struct ToolCall {
    std::optional<std::filesystem::path> cwd;
    double timeout_s = 300.0;
    std::string stdin_data;
    std::map<std::string, std::string> env;  // added to the allowlisted environment
};

// Runs a tool in `form`: `project` for tools that load the project's own code (linters, type checkers),
// `host` for audits over a project, `own` for a fixed program over no project file (curl, psql).
ToolRun run_tool(common::Sandbox form, const std::vector<std::string>& argv, const ToolCall& call);

double tool_timeout_s();
double probe_timeout_s();

// The tool's standard output as JSON; nothing when it is not JSON.
std::optional<common::Json> parse_tool_json(std::string_view out);

// `npx --no-install` refuses instead of fetching a package that is not installed; that refusal means the
// tool is missing, not that it found problems.
bool npx_package_missing(const ToolRun& run);

}  // namespace pipeline::modules::quality
