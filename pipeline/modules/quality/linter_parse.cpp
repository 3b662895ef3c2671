// How the linter reads each tool's reply: findings from the tool's own findings format, and a crash or a
// refused configuration as a tool that measured nothing.

#include <algorithm>
#include <map>

#include "common/regex.h"
#include "common/text.h"
#include "pipeline/modules/quality/linter.h"
#include "pipeline/modules/quality/linter_tables.h"
#include "pipeline/modules/quality/tool_report.h"

namespace pipeline::modules::quality {

namespace {

// The patterns are compiled once, on the first call, and the initialisation of a static local is
// safe across threads. The map is never freed, so the returned pointers stay valid for the life of
// the program. std::less<> allows the lookup by string_view. The result is null for a tool without
// a pattern, such as eslint.
const common::Regex* finding_line_of(std::string_view tool) {
    static const auto* compiled = [] {
        auto* m = new std::map<std::string, common::Regex, std::less<>>();
        for (const auto& e : tables::LINT_FINDING_LINES)
            m->emplace(std::string(e.tool), common::Regex(e.pattern));
        return m;
    }();
    const auto it = compiled->find(tool);
    return it == compiled->end() ? nullptr : &it->second;
}

// Unused slots hold 0, which would match a clean run, so the caller tests for a non-zero status
// first. For black 123 counts as a finding status, while for mypy 2 does not. A tool outside the
// table is judged by status 1.
bool finding_exit(std::string_view tool, int exit_code) {
    for (const auto& e : tables::LINT_FINDING_EXITS)
        if (e.tool == tool) return std::find(e.exits.begin(), e.exits.end(), exit_code) != e.exits.end();
    return exit_code == 1;
}

bool nothing_to_check(std::string_view tool, std::string_view text) {
    return std::any_of(tables::NOTHING_TO_CHECK.begin(), tables::NOTHING_TO_CHECK.end(), [&](const auto& e) {
        return e.tool == tool && text.find(e.pattern) != std::string_view::npos;
    });
}

// A pattern that fails while matching makes the line no finding instead of ending the whole lint
// run.
bool matches_line(const common::Regex& re, std::string_view line) {
    try {
        return re.test(line);
    } catch (const std::runtime_error&) {
        return false;
    }
}

// The first line that says why the tool stopped, past the banner lines eslint prints above it.
std::string failure_line(std::string_view tool, std::string_view err, std::string_view out) {
    // The error output is searched first; standard output counts only when that holds no usable
    // line.
    for (const std::string_view text : {err, out}) {
        for (const auto& line : common::split(common::sanitize_utf8(text), "\n")) {
            const std::string s = common::strip(line);
            if (s.empty()) continue;
            if (tool == "eslint" &&
                std::any_of(tables::ESLINT_BANNER_LINES.begin(), tables::ESLINT_BANNER_LINES.end(),
                            [&](std::string_view b) { return s.starts_with(b); }))
                continue;
            return first_line(s);
        }
    }
    return "";
}

// The added slash makes the match end at a folder boundary: with project "/p", "/p/src/a.js"
// becomes "src/a.js" while "/p2/a.js" stays whole.
std::string relative_to(const std::string& path, const std::string& project) {
    const std::string prefix = project.ends_with('/') ? project : project + "/";
    return path.starts_with(prefix) ? path.substr(prefix.size()) : path;
}

// eslint's JSON report: one entry per file with its messages; severity 2 is an error (exit status 1).
std::optional<std::vector<std::string>> eslint_findings(std::string_view out, const std::string& project) {
    const auto data = parse_tool_json(out);
    // nullopt means the report could not be read, an empty list that it names no errors;
    // read_lint_output treats the two differently.
    if (!data || !data->is_array()) return std::nullopt;
    std::vector<std::string> findings;
    for (const auto& file : *data) {
        if (!file.is_object()) continue;
        const std::string path = relative_to(common::json_text(file, "filePath"), project);
        const auto messages = file.find("messages");
        if (messages == file.end() || !messages->is_array()) continue;
        for (const auto& m : *messages) {
            // Warnings are dropped here, as they do not count as findings.
            if (!m.is_object() || common::json_int(m, "severity") != 2) continue;
            std::string text = path + ":" + std::to_string(common::json_int(m, "line")) + ":" +
                               std::to_string(common::json_int(m, "column")) + ": " +
                               common::json_text(m, "message");
            // A finding reads like "src/a.js:3:7: message (no-undef)"; one without a rule ends
            // after the message.
            if (const std::string rule = common::json_text(m, "ruleId"); !rule.empty())
                text += " (" + rule + ")";
            findings.push_back(std::move(text));
        }
    }
    return findings;
}

}  // namespace

// The exit status is judged first, and only a clean or finding status lets the output be read for
// findings. An empty reading means the tool checked and found nothing.
LintReading read_lint_output(std::string_view tool, int exit_code, std::string_view out, std::string_view err,
                             const std::string& project) {
    LintReading reading;
    const std::string text = common::sanitize_utf8(std::string(out) + "\n" + std::string(err));
    if (exit_code != 0 && !finding_exit(tool, exit_code)) {
        if (nothing_to_check(tool, text)) return reading;
        std::string why = failure_line(tool, err, out);
        reading.not_measured = "failed: " + (why.empty() ? "exit status " + std::to_string(exit_code) : why);
        return reading;
    }
    if (tool == "eslint") {
        const auto findings = eslint_findings(out, project);
        if (!findings) {
            // Silence after a clean exit is a clean run, whereas other unreadable output means
            // nothing was measured.
            if (exit_code == 0 && common::strip(out).empty()) return reading;
            const std::string why = failure_line(tool, err, out);
            reading.not_measured = "failed: " + (why.empty() ? std::string("no readable report") : why);
            return reading;
        }
        if (exit_code != 0) reading.findings = *findings;
        // finding_exit lets only status 1 through for eslint, so the text can name it outright.
        if (exit_code != 0 && reading.findings.empty())
            reading.not_measured = "failed: exit status 1 without a finding";
        return reading;
    }
    if (exit_code == 0) return reading;  // a passed run has no findings
    const common::Regex* finding = finding_line_of(tool);
    for (const auto& line : common::split(text, "\n")) {
        std::string s = common::strip(line);
        if (s.empty()) continue;
        // Without a pattern for the tool, each line that is not blank counts as a finding.
        if (!finding || matches_line(*finding, s)) reading.findings.push_back(std::move(s));
    }
    // A tool that says it found something but names nothing stopped on something else (a traceback, a
    // refused option).
    if (reading.findings.empty()) {
        const std::string why = failure_line(tool, err, out);
        reading.not_measured = "failed: " + (why.empty() ? "exit status " + std::to_string(exit_code) : why);
    }
    return reading;
}

}  // namespace pipeline::modules::quality
