#pragma once
// What one run of an outside checker measured. A checker that could not start, stalled, crashed, refused its
// configuration or answered with an error object measured nothing: its check is "not measured" with that
// reason, never a pass and never a list of findings. Pure functions; any thread.
//
// Setting: VELK_QUALITY_INDEX_TIMEOUT_S (default 15) is the connect and read time-out of every pip and npm
// call that asks a package index or registry (with one retry), so an index that does not answer costs
// seconds, not the whole tool time-out.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "pipeline/modules/quality/tool_run.h"

namespace pipeline::modules::quality {

// A tool a check wanted that measured nothing, the language it serves, and why ("not installed",
// "failed: <first line of its error>", "timed out after 300 s").
struct UnmeasuredTool {
    std::string tool;
    std::string language;
    std::string reason = "not installed";

    std::string text() const { return tool + " " + reason; }
    bool operator==(const UnmeasuredTool&) const = default;
};

// Adds the tool unless it is listed already, logging "Tool not found: <tool>" for a missing tool and
// "Not measured: <tool> <reason>" otherwise, once per tool however often its checks asked for it.
void note_unmeasured(std::vector<UnmeasuredTool>& list, UnmeasuredTool entry);
std::vector<std::string> tool_names(const std::vector<UnmeasuredTool>& list);
// "bandit (not installed), npm audit (failed: ENOLOCK: ...)".
std::string unmeasured_text(const std::vector<UnmeasuredTool>& list);

// The first non-blank line of a text, stripped and cut to 200 characters ("" when there is none).
std::string first_line(std::string_view text);

// The reply of a reporting tool, read by what it is.
struct ToolReport {
    bool measured = false;
    std::optional<common::Json> data;  // the parsed report, when the tool printed one
    std::string reason;                // why nothing was measured, when it was not
    bool missing = false;              // the program is not installed
};

// Reads a tool's JSON report. `finding_exits` are the exit statuses (besides 0) by which the tool says it
// found something. Not measured: a tool that did not start or timed out, a reply that is an error object
// (npm's {"error": {"code": ...}}), an exit outside 0 and `finding_exits`, and output that is no JSON report
// (an exit 0 with no output at all reports nothing found).
ToolReport read_tool_report(const ToolRun& run, const std::vector<int>& finding_exits, double timeout_s);

// The error of a reply such as npm's {"error": {"code": "ENOLOCK", "summary": "..."}}: "ENOLOCK: ...".
std::optional<std::string> reply_error(const common::Json& reply);

// Why a tool that did not start, or stalled, measured nothing; "" when it ran to its end.
std::string run_failure(const ToolRun& run, double timeout_s);

double index_timeout_s();
// pip's and npm's options for short index time-outs with one retry.
std::vector<std::string> pip_index_options();
std::vector<std::string> npm_fetch_options();

}  // namespace pipeline::modules::quality
