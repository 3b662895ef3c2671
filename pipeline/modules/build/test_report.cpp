// Reading which tests failed, where and why, from a pytest run's report (`--tb=line -rfE`).

#include <map>

#include "common/regex.h"
#include "common/text.h"
#include "pipeline/modules/build/test_generator.h"

namespace pipeline::modules::build {

namespace fs = std::filesystem;

namespace {

// "<file>:<line>: <message>", as --tb=line and the collection tracebacks print a place.
const common::Regex& test_report_place() {
    static const common::Regex re(R"(^(\S.*?):(\d+): ?(.*)$)");
    return re;
}

// "FAILED <id> - <message>" or "ERROR <id>" in the short summary.
const common::Regex& test_report_summary_line() {
    static const common::Regex re(R"(^(FAILED|ERROR) (\S+)(?: - (.*))?$)");
    return re;
}

const common::Regex& test_report_section() {
    static const common::Regex re(R"(^=+ (.*?) =+$)");
    return re;
}

// '  File "<file>", line <n>' as Python prints the place of a syntax error.
const common::Regex& test_report_python_place() {
    static const common::Regex re(R"re(^E?\s+File "(.+)", line (\d+))re");
    return re;
}

const common::Regex& test_report_collecting() {
    static const common::Regex re(R"(^_+ ERROR collecting (\S+) _+$)");
    return re;
}

std::string test_report_relative(const std::string& path, const std::string& root) {
    return path.starts_with(root) ? path.substr(root.size()) : path;
}

struct TestReportPlace {
    std::string file;
    std::string line;
    std::string message;
};

}  // namespace

std::string TestFailure::text() const {
    std::string t = test_id + " failed";
    if (!location.empty()) t += " at " + location;
    if (!message.empty()) t += ": " + message;
    return t;
}

std::vector<TestFailure> TestGenerator::read_pytest_failures(std::string_view output, const fs::path& project) {
    const std::string root = project.string().ends_with('/') ? project.string() : project.string() + "/";
    enum class Section { other, failures, errors, summary } section = Section::other;
    std::vector<TestReportPlace> places;                  // --tb=line entries, in report order
    std::map<std::string, TestReportPlace> collecting;    // a file that did not import -> where and why
    std::string collected_file;
    std::vector<TestFailure> out;
    for (const auto& raw : common::split(common::sanitize_utf8(output), "\n")) {
        const std::string line = common::rstrip(raw);
        if (const auto m = test_report_section().match(line)) {
            const std::string title = m->str(1);
            section = title == "FAILURES"                  ? Section::failures
                      : title == "ERRORS"                  ? Section::errors
                      : title == "short test summary info" ? Section::summary
                                                           : Section::other;
            continue;
        }
        if (section == Section::failures) {
            if (const auto m = test_report_place().match(line))
                places.push_back({test_report_relative(m->str(1), root), m->str(2), common::strip(m->str(3))});
        } else if (section == Section::errors) {
            if (const auto m = test_report_collecting().match(line)) {
                collected_file = test_report_relative(m->str(1), root);
                collecting[collected_file] = {};
            } else if (!collected_file.empty()) {
                auto& at = collecting[collected_file];
                // The deepest place in the file itself: where its import broke, or where its syntax did.
                const auto m = test_report_place().match(line);
                if (m && test_report_relative(m->str(1), root) == collected_file) at.line = m->str(2);
                const auto py = test_report_python_place().match(line);
                if (py && test_report_relative(py->str(1), root) == collected_file) at.line = py->str(2);
                // The exception's own line ("E   SyntaxError: ..."), not the source lines Python quotes above it.
                if (line.starts_with("E   ") && !line.starts_with("E    ")) at.message = common::strip(line.substr(1));
            }
        } else if (section == Section::summary) {
            const auto m = test_report_summary_line().match(line);
            if (!m) continue;
            TestFailure f;
            f.test_id = test_report_relative(m->str(2), root);
            f.message = common::strip(m->str(3));
            const std::string file = f.test_id.substr(0, f.test_id.find("::"));
            if (m->str(1) == "FAILED") {
                for (auto it = places.begin(); it != places.end(); ++it) {
                    if (it->file != file) continue;
                    f.location = it->file + ":" + it->line;
                    if (!it->message.empty()) f.message = it->message;
                    places.erase(it);
                    break;
                }
            } else if (const auto c = collecting.find(file); c != collecting.end()) {
                // A file that did not import is named by its place even when no line of it is known.
                f.location = c->second.line.empty() ? file : file + ":" + c->second.line;
                if (!c->second.message.empty()) f.message = c->second.message;
            }
            if (common::cp_length(f.message) > 200) f.message = common::cp_prefix(f.message, 200) + "...";
            out.push_back(std::move(f));
        }
    }
    return out;
}

std::map<std::string, std::size_t> TestGenerator::read_pytest_passes(std::string_view output, const fs::path& project) {
    const std::string root = project.string().ends_with('/') ? project.string() : project.string() + "/";
    static const common::Regex passed(R"(^(?:PASSED|XPASS) (\S+?)::\S)");
    std::map<std::string, std::size_t> out;
    bool summary = false;
    for (const auto& raw : common::split(common::sanitize_utf8(output), "\n")) {
        const std::string line = common::rstrip(raw);
        if (const auto m = test_report_section().match(line)) {
            summary = m->str(1) == "short test summary info";
            continue;
        }
        if (!summary) continue;
        if (const auto m = passed.match(line)) ++out[test_report_relative(m->str(1), root)];
    }
    return out;
}

}  // namespace pipeline::modules::build
