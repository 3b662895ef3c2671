// Reading a script test run from its runner's own JSON report: jest's (--json) and vitest's json reporter
// share one form, a suite per test file with a result per test.

#include "common/json.h"
#include "common/regex.h"
#include "common/text.h"
#include "pipeline/modules/build/test_generator.h"

namespace pipeline::modules::build {

namespace fs = std::filesystem;

namespace {

// "<path>:<line>:<column>" as a JavaScript stack frame names its place, with or without "file://".
const common::Regex& script_frame() {
    static const common::Regex re(R"((?:file://)?([^\s():]+\.[cm]?[jt]sx?):(\d+):\d+)");
    return re;
}

struct ScriptPlace {
    std::string file;  // relative to the project, or absolute outside it
    std::string line;
};

std::vector<ScriptPlace> script_places(const std::string& text, const std::string& root) {
    std::vector<ScriptPlace> out;
    for (const auto& m : script_frame().finditer(text)) {
        std::string file = m.str(1);
        if (file.starts_with(root)) file = file.substr(root.size());
        out.push_back({file, m.str(2)});
    }
    return out;
}

// The project's own code: inside it, and no installed package.
bool own_script(const ScriptPlace& p) {
    return !p.file.starts_with("/") && p.file.find("node_modules/") == std::string::npos;
}

// The first line of a failure that says what failed (not jest's "● Test suite failed to run" heading).
std::string script_failure_line(const std::string& text) {
    for (const auto& raw : common::split(common::sanitize_utf8(text), "\n")) {
        const std::string line = common::strip(raw);
        if (line.empty() || line.starts_with("\u25cf ")) continue;
        return common::cp_length(line) > 200 ? common::cp_prefix(line, 200) + "..." : line;
    }
    return "";
}

TestFailure script_failure(const std::string& id, const std::string& test_file, const std::string& text,
                           const common::Json& location, const std::string& root) {
    TestFailure f{id, test_file, script_failure_line(text)};
    const auto places = script_places(text, root);
    // The test's own line: the deepest frame of the test file, else the line the runner gives the test.
    for (const auto& p : places) {
        if (p.file == test_file) {
            f.location = test_file + ":" + p.line;
            break;
        }
    }
    if (f.location == test_file && location.is_object() && common::json_int(location, "line") > 0)
        f.location = test_file + ":" + std::to_string(common::json_int(location, "line"));
    for (const auto& p : places) {
        if (own_script(p)) {
            f.raised_at = p.file + ":" + p.line;
            break;
        }
    }
    return f;
}

}  // namespace

std::optional<ScriptReport> TestGenerator::read_script_report(std::string_view text, const fs::path& project,
                                                              const std::string& test_file) {
    common::Json j;
    try {
        j = common::parse_json(common::sanitize_utf8(text));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (!j.is_object() || !j.contains("testResults") || !j["testResults"].is_array()) return std::nullopt;
    const std::string root = project.string().ends_with('/') ? project.string() : project.string() + "/";
    ScriptReport report;
    for (const auto& suite : j["testResults"]) {
        if (!suite.is_object()) continue;
        bool suite_failed = false;
        const auto tests = suite.find("assertionResults");
        for (const auto& t : tests != suite.end() && tests->is_array() ? *tests : common::Json::array()) {
            if (!t.is_object()) continue;
            const std::string status = common::json_text(t, "status");
            if (status == "pending" || status == "skipped" || status == "todo" || status == "disabled")
                continue;
            ++report.tests;
            if (status != "failed") continue;
            suite_failed = true;
            std::string name = common::json_text(t, "fullName");
            if (name.empty()) name = common::json_text(t, "title");
            std::string said;
            if (const auto m = t.find("failureMessages");
                m != t.end() && m->is_array() && !m->empty() && m->front().is_string())
                said = m->front().get<std::string>();
            report.failures.push_back(script_failure(test_file + "::" + name, test_file, said,
                                                     t.contains("location") ? t["location"] : common::Json(),
                                                     root));
        }
        // A file that failed without a failed test did not load (a syntax error, a missing import).
        if (!suite_failed && common::json_text(suite, "status") == "failed") {
            report.failures.push_back(script_failure(
                test_file, test_file, common::json_text(suite, "message"), common::Json(), root));
        }
    }
    return report;
}

}  // namespace pipeline::modules::build
