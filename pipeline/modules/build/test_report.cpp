// Reading which tests failed, where and why, from a pytest run's report (`--tb=line -rfE`).

#include <algorithm>
#include <map>

#include "common/json.h"
#include "common/regex.h"
#include "common/text.h"
#include "pipeline/modules/build/test_generator.h"

namespace pipeline::modules::build {

namespace fs = std::filesystem;

namespace {

// "<file>:<line>: <message>", as --tb=line and the collection tracebacks print a place.
const common::Regex& test_report_place() {
    // The lazy path stops at the first colon, number and colon, so it may hold spaces.
    // "/p/tests/test_a.py:12: assert 1 == 2" gives that path, "12" and "assert 1 == 2"; the
    // message may be empty.
    static const common::Regex re(R"(^(\S.*?):(\d+): ?(.*)$)");
    return re;
}

// "FAILED <id> - <message>" or "ERROR <id>" in the short summary.
const common::Regex& test_report_summary_line() {
    static const common::Regex re(R"(^(FAILED|ERROR) (\S+)(?: - (.*))?$)");
    return re;
}

// The title between two runs of "=", so "=== FAILURES ===" gives "FAILURES". Both readers of the
// text report change section on such a line.
const common::Regex& test_report_section() {
    static const common::Regex re(R"(^=+ (.*?) =+$)");
    return re;
}

// '  File "<file>", line <n>' as Python prints the place of a syntax error.
const common::Regex& test_report_python_place() {
    // The optional "E" lets the same pattern take a place that pytest quotes as part of an
    // exception as well as a plain one.
    static const common::Regex re(R"re(^E?\s+File "(.+)", line (\d+))re");
    return re;
}

// The heading of one file's block under ERRORS; the lines after it belong to that file until the
// next such heading.
const common::Regex& test_report_collecting() {
    static const common::Regex re(R"(^_+ ERROR collecting (\S+) _+$)");
    return re;
}

// The callers pass `root` with a closing slash, so the result has no leading slash and
// "/work/app2/x.py" is not taken as lying under "/work/app/". A path outside the root comes back
// unchanged.
std::string test_report_relative(const std::string& path, const std::string& root) {
    return path.starts_with(root) ? path.substr(root.size()) : path;
}

// The line stays text because it is only ever joined into "file:line". In the map of files that
// did not import, `file` stays empty, since the map's key holds it.
struct TestReportPlace {
    std::string file;
    std::string line;
    std::string message;
};

}  // namespace

// With every field set this reads "tests/test_a.py::test_x failed at tests/test_a.py:12: assert 1
// == 2 (raised at src/a.py:7)". The raising place is left out when it equals the location, and
// empty fields drop out with their punctuation.
std::string TestFailure::text() const {
    std::string t = test_id + " failed";
    if (!location.empty()) t += " at " + location;
    if (!message.empty()) t += ": " + message;
    if (!raised_at.empty() && raised_at != location) t += " (raised at " + raised_at + ")";
    return t;
}

namespace {

// Tells the plugin's lines from all else on the error stream. The JSON begins right after the
// trailing space, so the mark's length is also the offset of the text to parse.
constexpr std::string_view PLUGIN_MARK = "@@pipeline-test ";

// A path of the project's own code, relative to it: not an installed package, not the pipeline's own folder.
bool own_code(const std::string& relative) {
    // A frame of no file on disk ("<frozen os>", "<string>") is no code of the project's.
    if (relative.empty() || relative.front() == '/' || relative.front() == '<') return false;
    // Whole path parts are compared, so "venv/lib/a.py" is refused while "venv_tools/a.py" still
    // counts as the project's own.
    for (const auto& part : common::split(relative, "/")) {
        if (part == "site-packages" || part == "dist-packages" || part == ".venv" || part == "venv" ||
            part == COVERAGE_DIR)
            return false;
    }
    return true;
}

// A message of length 200 passes unchanged; one of 201 keeps its first 200 and gains three dots.
std::string cut_message(std::string message) {
    if (common::cp_length(message) > 200) message = common::cp_prefix(message, 200) + "...";
    return message;
}

}  // namespace

// Works through the lines once, pairing each opening event with its closing one. What is still
// open after the last line is what the run was doing when it ended, which results_of_events uses
// to name the file or test that held it.
PytestEvents TestGenerator::read_pytest_events(std::string_view error_output, const fs::path& project) {
    const std::string root = project.string().ends_with('/') ? project.string() : project.string() + "/";
    // '  File "<path>", line <n> in <function>' as the plugin's dump of the threads prints each frame,
    // most recent first.
    static const common::Regex frame(R"re(^\s+File "(.+)", line (\d+) in )re");
    PytestEvents events;
    std::vector<std::string> open_files, open_tests;
    // Never cleared once set: after the timeout line every later line is read only as a possible
    // stack frame, and no more plugin events are taken.
    bool in_dump = false;
    for (const auto& raw : common::split(common::sanitize_utf8(error_output), "\n")) {
        const std::string line = common::rstrip(raw);
        // The heading that Python's faulthandler prints before its timed dump, such as "Timeout
        // (0:00:30)!".
        if (line.starts_with("Timeout (") && line.ends_with(")!")) {
            events.bound_reached = in_dump = true;
            continue;
        }
        if (in_dump) {
            const auto m = frame.search(line);
            if (!m) continue;
            const std::string file = test_report_relative(m->str(1), root);
            const std::string place = file + ":" + m->str(2);
            // Frames come most recent first, so the first one in the project's code is the
            // deepest.
            if (events.stuck_at.empty() && own_code(file)) events.stuck_at = place;
            // The file of the test last started, or else the file being imported. With
            // tests/test_a.py::test_x open and the frames src/a.py:7 then tests/test_a.py:12,
            // `stuck_at` becomes src/a.py:7 and `stuck_in_file` tests/test_a.py:12.
            const std::string current = !open_tests.empty()
                                            ? open_tests.back().substr(0, open_tests.back().find("::"))
                                        : !open_files.empty() ? open_files.back()
                                                              : std::string();
            if (events.stuck_in_file.empty() && !current.empty() && file == current)
                events.stuck_in_file = place;
            continue;
        }
        if (!line.starts_with(PLUGIN_MARK)) continue;
        common::Json e;
        try {
            e = common::parse_json(line.substr(PLUGIN_MARK.size()));
        } catch (const std::exception&) {
            // A marked line that does not parse, as one cut short by a killed run would not, is
            // dropped and the reading goes on.
            continue;
        }
        if (!e.is_object()) continue;
        // Any JSON object sets this, even one with no key known below. Callers use it to choose
        // between these events and the text report.
        events.reported = true;
        const auto text_of = [&](const char* key) { return common::json_text(e, key); };
        if (e.contains("collecting"))
            open_files.push_back(text_of("collecting"));
        else if (e.contains("collected"))
            std::erase(open_files, text_of("collected"));
        else if (e.contains("start")) {
            open_tests.push_back(text_of("start"));
            const std::string file = open_tests.back().substr(0, open_tests.back().find("::"));
            // Each file is entered once, at its first test. results_of_events compares positions
            // in this list to tell which files were finished before the one that held the run.
            if (std::find(events.run_order.begin(), events.run_order.end(), file) == events.run_order.end())
                events.run_order.push_back(file);
        } else if (e.contains("passed")) {
            const std::string test = text_of("passed");
            ++events.passes[test.substr(0, test.find("::"))];
        } else if (e.contains("end"))
            std::erase(open_tests, text_of("end"));
        else if (const auto f = e.find("failure"); f != e.end() && f->is_object()) {
            TestFailure failure;
            failure.test_id = common::json_text(*f, "test");
            const std::string file = common::json_text(*f, "file");
            const int64_t at = common::json_int(*f, "line");
            // A line number of zero or less leaves the file alone as the location.
            failure.location = at > 0 ? file + ":" + std::to_string(at) : file;
            failure.message = cut_message(common::json_text(*f, "message"));
            failure.raised_at = common::json_text(*f, "raised");
            events.failures.push_back(std::move(failure));
        } else if (const auto l = e.find("left"); l != e.end() && l->is_object()) {
            const LeftProcess left{common::json_text(*l, "test"), common::json_int(*l, "pid"),
                                   common::json_text(*l, "command")};
            events.left.push_back(left);
            // A test's processes end with it: one still running after every test is that test's fault.
            const std::string file = left.test.substr(0, left.test.find("::"));
            events.failures.push_back(
                {left.test, file,
                 cut_message("left the process " + std::to_string(left.pid) + " (" + left.command +
                             ") running after the tests; it was ended")});
        } else if (const auto w = e.find("wrote"); w != e.end() && w->is_object()) {
            const std::string test = common::json_text(*w, "test");
            // The shift turns bytes into whole MiB, rounding down: 5767168 bytes, which is 5.5
            // MiB, is given as 5.
            const int64_t mib = common::json_int(*w, "bytes") >> 20;
            const std::string biggest = common::json_text(*w, "file");
            events.failures.push_back(
                {test, test.substr(0, test.find("::")),
                 "wrote " + std::to_string(mib) + " MiB into the project" +
                     (biggest.empty() ? std::string() : " (the largest file: " + biggest + ")")});
        }
    }
    // The last one opened wins. Both fields may be set; held_the_run looks at the running test
    // first.
    if (!open_files.empty()) events.collecting = open_files.back();
    if (!open_tests.empty()) events.running = open_tests.back();
    return events;
}

// Failures are made only from the summary's lines. The FAILURES and ERRORS sections come earlier
// in the output and just gather places and messages for them, so output without a summary gives an
// empty list.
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
            // Any other title, such as "warnings summary", ends the section being read, and its
            // lines are ignored.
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
                // The entry is made at the heading, so the summary finds the file even when no
                // place or message follows.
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
    // An unexpected pass counts as a pass, while skipped and expected failures do not. The file
    // ends at the first "::", so "tests/test_a.py::TestX::test_y" counts for tests/test_a.py.
    static const common::Regex passed(R"(^(?:PASSED|XPASS) (\S+?)::\S)");
    std::map<std::string, std::size_t> out;
    bool summary = false;
    for (const auto& raw : common::split(common::sanitize_utf8(output), "\n")) {
        const std::string line = common::rstrip(raw);
        if (const auto m = test_report_section().match(line)) {
            summary = m->str(1) == "short test summary info";
            continue;
        }
        // Text that a test printed itself, shown in another section, is not counted even if it
        // looks like a PASSED line.
        if (!summary) continue;
        if (const auto m = passed.match(line)) ++out[test_report_relative(m->str(1), root)];
    }
    // A file with no passing test has no entry, so callers must look it up rather than expect a
    // zero.
    return out;
}

}  // namespace pipeline::modules::build
