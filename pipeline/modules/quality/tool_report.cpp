/*
 * Turns the raw outcome of an outside tool into either a measured report or a reason why nothing
 * was measured. read_tool_report first rules out runs that did not start or finish, then error
 * replies, then unexpected exit statuses, and only then accepts the output. Other functions here
 * collect the unmeasured tools without repeats and build the time-out options for pip and npm.
 */
#include "pipeline/modules/quality/tool_report.h"

#include <algorithm>
#include <cmath>

#include "common/log.h"
#include "common/num.h"
#include "common/settings.h"
#include "common/text.h"

namespace pipeline::modules::quality {

namespace {

spdlog::logger& tool_report_log() { return common::logger("pipeline.modules.quality.tools"); }

// Whole numbers lose their decimals and others keep one: 15.0 becomes "15" and 2.5 becomes "2.5".
std::string seconds_text(double s) {
    return s == std::floor(s) ? common::fixed_text(s, 0) : common::fixed_text(s, 1);
}

}  // namespace

void note_unmeasured(std::vector<UnmeasuredTool>& list, UnmeasuredTool entry) {
    // The reason is left out of the comparison, so the first reason recorded for a tool stays. The
    // same tool under another language is a separate entry.
    const auto same_tool = [&](const UnmeasuredTool& u) {
        return u.tool == entry.tool && u.language == entry.language;
    };
    if (std::any_of(list.begin(), list.end(), same_tool)) return;
    if (entry.reason == "not installed")
        tool_report_log().warn("Tool not found: {}", entry.tool);
    else
        tool_report_log().warn("Not measured: {}", entry.text());
    list.push_back(std::move(entry));
}

std::vector<std::string> tool_names(const std::vector<UnmeasuredTool>& list) {
    std::vector<std::string> names;
    for (const auto& u : list) names.push_back(u.tool);
    return names;
}

std::string unmeasured_text(const std::vector<UnmeasuredTool>& list) {
    std::vector<std::string> parts;
    for (const auto& u : list) parts.push_back(u.tool + " (" + u.reason + ")");
    return common::join(parts, ", ");
}

std::string first_line(std::string_view text) {
    for (const auto& line : common::split(common::sanitize_utf8(text), "\n")) {
        std::string s = common::strip(line);
        if (s.empty()) continue;
        // Length is counted in code points, so the cut cannot split a multi-byte character. The
        // dots come on top of the 200.
        if (common::cp_length(s) > 200) s = common::cp_substr(s, 0, 200) + "...";
        return s;
    }
    return "";
}

std::optional<std::string> reply_error(const common::Json& reply) {
    if (!reply.is_object()) return std::nullopt;
    const auto it = reply.find("error");
    if (it == reply.end()) return std::nullopt;
    if (it->is_string()) return first_line(it->get<std::string>());
    // A package that happens to be named "error" in an `npm outdated` map carries versions, not a code.
    if (!it->is_object() || it->contains("current") || it->contains("latest") || it->contains("wanted"))
        return std::nullopt;
    const std::string code = common::json_text(*it, "code");
    // The message stands in when there is no summary, and only its first line is kept so the
    // reason stays on one line.
    const std::string summary =
        first_line(common::json_text(*it, "summary", common::json_text(*it, "message")));
    if (code.empty() && summary.empty()) return std::string("an error reply");
    if (code.empty()) return summary;
    return summary.empty() ? code : code + ": " + summary;
}

std::string run_failure(const ToolRun& run, double timeout_s) {
    // Tested before `found`, since a missing program has not started either and would otherwise be
    // reported as "could not start".
    if (run.missing) return "not installed";
    if (!run.found) return "could not start: " + first_line(run.start_error);
    if (run.timed_out) return "timed out after " + seconds_text(timeout_s) + " s";
    return "";
}

ToolReport read_tool_report(const ToolRun& run, const std::vector<int>& finding_exits, double timeout_s) {
    ToolReport report;
    if (std::string why = run_failure(run, timeout_s); !why.empty()) {
        report.missing = run.missing;
        report.reason = std::move(why);
        return report;
    }
    const auto data = parse_tool_json(run.out);
    if (data) {
        // An error reply outranks the exit status: with 1 among the finding exits, an exit 1 that
        // prints {"error": {"code": "ENOLOCK"}} gives "failed: ENOLOCK", not findings.
        if (const auto error = reply_error(*data)) {
            report.reason = "failed: " + *error;
            return report;
        }
    }
    const bool documented = run.exit_code == 0 || std::find(finding_exits.begin(), finding_exits.end(),
                                                            run.exit_code) != finding_exits.end();
    // Prefers the tool's own words, from standard error and then standard output, and uses the
    // fallback only when both are blank.
    const auto failed = [&](std::string fallback) {
        std::string line = first_line(run.err);
        if (line.empty()) line = first_line(run.out);
        report.reason = "failed: " + (line.empty() ? std::move(fallback) : line);
        return report;
    };
    if (!documented) return failed("exit status " + std::to_string(run.exit_code));
    if (data) {
        report.measured = true;
        report.data = data;
        return report;
    }
    // Only exit 0 may be silent; a finding exit without output falls through to "no readable
    // report". Here `data` stays empty although `measured` is true, so callers must check it
    // before reading.
    if (run.exit_code == 0 && common::strip(run.out).empty()) {
        report.measured = true;  // a clean exit with nothing to report
        return report;
    }
    return failed("no readable report");
}

double index_timeout_s() { return common::setting_number("VELK_QUALITY_INDEX_TIMEOUT_S"); }

std::vector<std::string> pip_index_options() {
    return {"--timeout", seconds_text(index_timeout_s()), "--retries", "1"};
}

std::vector<std::string> npm_fetch_options() {
    // npm takes milliseconds where pip takes seconds, so a setting of 15 becomes 15000.
    const auto ms = static_cast<long long>(std::llround(index_timeout_s() * 1000.0));
    return {"--fetch-timeout=" + std::to_string(ms), "--fetch-retries=1"};
}

}  // namespace pipeline::modules::quality
