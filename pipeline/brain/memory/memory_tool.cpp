/*
 * Runs an outside program as a child process and folds its outcome into a bool, an optional text
 * or a list of lines. Storing needs just the exit status, so addsrc starts the program itself;
 * both reading methods share output_of, which turns a failed run or blank output into nullopt. No
 * call changes the object once its constructor has settled the time-out and the program name.
 */
#include "pipeline/brain/memory/memory_tool.h"

#include "common/log.h"
#include "common/process.h"
#include "common/settings.h"
#include "common/text.h"

namespace pipeline::brain::memory {
namespace {

spdlog::logger& memory_tool_log() { return common::logger("pipeline.brain.memory_tool"); }

// Causes are tried in order: a time-out, then a failed start, and last the exit status with a
// shortened stderr, which means something only for a program that ran.
std::string why(const common::ProcessResult& r) {
    if (r.timed_out) return "timed out";
    if (!r.started) return r.err;
    return "exit status " + std::to_string(r.exit_code) + (r.err.empty() ? "" : ": " + common::cp_prefix(common::strip(r.err), 200));
}

}  // namespace

double zumo_timeout() {
    return common::setting_number("VELK_ZUMO_TIMEOUT");
}

// The setting is read once, here, so changing it later leaves existing tools as they were.
MemoryTool::MemoryTool(double timeout_s, std::string program)
    : timeout_s_(timeout_s > 0 ? timeout_s : zumo_timeout()), program_(std::move(program)) {}

bool MemoryTool::addsrc(const std::string& source, const std::string& text) const {
    common::ProcessOptions options;
    options.timeout_s = timeout_s_;
    options.pass_env = common::system_setting_names();  // the memory tool is the system's own
    const common::ProcessResult r = common::run(common::Sandbox::own, {program_, "addsrc", source, text}, options);
    if (r.ok()) return true;
    memory_tool_log().warn("zumo addsrc {} failed: {}", source, why(r));
    return false;
}

std::optional<std::string> MemoryTool::output_of(const std::vector<std::string>& args) const {
    common::ProcessOptions options;
    options.timeout_s = timeout_s_;
    options.pass_env = common::system_setting_names();
    const common::ProcessResult r = common::run(common::Sandbox::own, args, options);
    if (!r.ok()) {
        // args holds the program first and the subcommand second; at(1) would throw on a shorter
        // list.
        memory_tool_log().debug("zumo {} gave nothing: {}", args.at(1), why(r));
        return std::nullopt;
    }
    std::string out = common::strip(common::sanitize_utf8(r.out));
    if (out.empty()) return std::nullopt;
    return out;
}

std::vector<std::string> MemoryTool::get(const std::string& query) const {
    std::vector<std::string> lines;
    if (auto out = output_of({program_, "get", query})) {
        for (auto& line : common::split(*out, "\n")) {
            // Splitting at \n leaves the \r of a CRLF ending on the line.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!common::strip(line).empty()) lines.push_back(std::move(line));
        }
    }
    return lines;
}

std::optional<std::string> MemoryTool::prompt(const std::string& query) const {
    return output_of({program_, "prompt", query});
}

}  // namespace pipeline::brain::memory
