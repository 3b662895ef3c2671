/*
 * Runs an outside program through the common process layer and copies its outcome into the form
 * the quality modules read. The helpers here supply the time-outs and interpret a tool's output.
 */
#include "pipeline/modules/quality/tool_run.h"

#include <stdexcept>

#include "common/process.h"
#include "common/settings.h"
#include "common/text.h"

namespace pipeline::modules::quality {

ToolRun run_tool(common::Sandbox form, const std::vector<std::string>& argv, const ToolCall& call) {
    common::ProcessOptions options;
    options.timeout_s = call.timeout_s;
    options.stdin_data = call.stdin_data;
    options.cwd = call.cwd;
    options.extra_env = call.env;
    const common::ProcessResult r = common::run(form, argv, options);
    ToolRun out;
    out.found = r.started;
    out.missing = r.missing;
    // The process layer's error text explains a failed start only in this case; for a started
    // program it goes to `err` alone.
    if (!r.started) out.start_error = r.err;
    out.timed_out = r.timed_out;
    out.exit_code = r.exit_code;
    out.out = r.out;
    out.err = r.err;
    return out;
}

double tool_timeout_s() { return common::setting_number("VELK_QUALITY_TOOL_TIMEOUT_S"); }
double probe_timeout_s() { return common::setting_number("VELK_QUALITY_PROBE_TIMEOUT_S"); }

// Invalid UTF-8 is cleaned before parsing, and a parse error becomes an empty result, so callers
// need no handler for it.
std::optional<common::Json> parse_tool_json(std::string_view out) {
    try {
        return common::parse_json(common::sanitize_utf8(out));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool npx_package_missing(const ToolRun& run) {
    constexpr std::string_view kRefusal = "canceled due to missing packages";
    // The run must have started and not succeeded, so a successful tool that merely prints this
    // phrase is not taken for missing. Both streams are searched.
    return run.found && !run.ok() &&
           (run.err.find(kRefusal) != std::string::npos || run.out.find(kRefusal) != std::string::npos);
}

}  // namespace pipeline::modules::quality
