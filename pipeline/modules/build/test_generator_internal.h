#pragma once
// What the test generator's files share: the run options of a test run, the reading of a runner's output,
// and the script tests, which run in the part that holds their package.json.
#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/process.h"
#include "common/text.h"
#include "pipeline/modules/build/test_generator.h"

namespace pipeline::modules::build::test_detail {

// A script kind jest and vitest run: TypeScript and JavaScript, the module kinds (.mjs, .cjs, .mts, .cts)
// too.
inline bool is_script_ext(const std::string& ext) {
    for (const char* e : {".ts", ".tsx", ".js", ".jsx", ".mjs", ".cjs", ".mts", ".cts"})
        if (ext == e) return true;
    return false;
}

// The module kinds among them (.mjs, .cjs, .mts, .cts).
inline bool is_module_script_ext(const std::string& ext) {
    return ext == ".mjs" || ext == ".cjs" || ext == ".mts" || ext == ".cts";
}

// The kinds of file that are no code (data, documents, styles, images, type stubs): a test reads them, none
// tests them. A source of any other kind that no runner here tests is named with that reason.
extern const std::array<std::string_view, 28> NOT_CODE_KINDS;

inline common::ProcessOptions test_run_options(const std::filesystem::path& project, double timeout) {
    common::ProcessOptions o;
    o.cwd = project;
    o.timeout_s = timeout;
    return o;  // the tests run code a model wrote: each run is in the project form
}

// The first non-blank line of a text, stripped.
inline std::string first_text_line(const std::string& text) {
    for (const auto& line : common::split(text, "\n")) {
        if (std::string s = common::strip(line); !s.empty()) return s;
    }
    return "";
}

// A result of the named test that has not passed (yet), with its error.
inline TestResult named_result(const std::string& name, std::string error = "") {
    TestResult r;
    r.test_name = name;
    r.error_message = std::move(error);
    return r;
}

// The end of a task's test work: every run it starts is bounded by what is left of it, so the compile
// check, the coverage run and the test runs together never pass it. Any thread.
class TestDeadline {
  public:
    explicit TestDeadline(double seconds)
        : seconds_(seconds),
          end_(std::chrono::steady_clock::now() +
               std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                   std::chrono::duration<double>(seconds))) {}
    double seconds() const { return seconds_; }
    double left() const {
        return std::max(0.0, std::chrono::duration<double>(end_ - std::chrono::steady_clock::now()).count());
    }
    // A step's own bound, cut to what is left.
    double bound(double cap) const { return std::min(cap, left()); }

  private:
    double seconds_;
    std::chrono::steady_clock::time_point end_;
};

// What one test may write into the project before it is named for it.
inline constexpr double WRITE_BOUND_MIB = 100.0;

// The text of the pytest plugin that reports a run (see TestGenerator::read_pytest_events).
const std::string& pytest_plugin_source();

// What loads that plugin into a pytest run bounded by `timeout`: its options, environment and folder. The
// plugin lies outside the project; when it cannot be written, nothing (the run goes without it). The
// plugin ends the run itself shortly before `timeout`, after dumping where it stands, and names a test
// that wrote `write_bound_mib` or more into the project.
struct PytestReporting {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::vector<std::filesystem::path> readonly;  // shown to the run read-only
};
PytestReporting pytest_reporting(const std::filesystem::path& project, double timeout,
                                 double write_bound_mib = WRITE_BOUND_MIB);

// Why a test's text does not compile, and the line Python gives (0: none).
struct CompileError {
    std::string message;
    int64_t line = 0;
};

// Compiles each (name, text) with the project's Python and answers, per entry, the error or nothing. The
// text is only compiled, never run. Without an answer every entry is taken as compiling.
std::vector<std::optional<CompileError>> python_compile_errors(
    const std::vector<std::pair<std::string, std::string>>& sources, double timeout = 60.0);

// The result of a generated test that does not compile: a failure named with its file and line. It was
// asked for and cannot run, so it is no pass; it is not written into the project.
TestResult uncompiled_result(const TestCase& tc, const CompileError& error);

// The pytest options that bound each test by TEST_CASE_TIMEOUT (a test past it is a named failure), when
// the installed pytest has its timeout plugin; none otherwise (the run's own bound still holds). Asks
// pytest once per process. Any thread.
std::vector<std::string> per_test_bound_args(const std::filesystem::path& project);

// The folder, relative to the project, whose package.json configures the tests of the script at
// `source_path`: its top folder's, else the project's own ("."); empty when neither holds one with content.
std::filesystem::path script_part(const std::filesystem::path& project, const std::string& source_path);

// The test runner ("jest", "vitest") the part of the script at `source_path` configures; empty for none.
std::string script_runner_of(const std::filesystem::path& project, const std::string& source_path);

// The heap bound (MiB) of the JS runtime a script test runs in.
inline constexpr int SCRIPT_HEAP_MIB = 2048;

// The options of a script test run in `dir`: the project form with no address-space bound (the JS runtime
// reserves far more than it uses), the runtime's heap bounded instead, and no colour codes in the report.
common::ProcessOptions script_run_options(const std::filesystem::path& dir, double timeout);

// See TestGenerator::script_test_setting.
std::string script_test_setting(const std::filesystem::path& project, const std::string& source_path,
                                const std::string& test_file);

// Runs a script test in its part with the runner that part's package.json configures (jest or vitest).
// Bounded by `timeout` (the runner's own bound cut to what is left of the task's deadline; <= 0: not run).
TestResult run_script_test(const TestCase& tc, const std::filesystem::path& project,
                           double timeout = TEST_RUN_TIMEOUT);

// Runs the script tests of each part whose runner is jest in one start of it, and answers the results of
// the cases of each such run that passed with jest's report naming every file as passed. The other cases
// (a failure, a part of one test, vitest, whose report is coloured even into a pipe) are not in the answer:
// each of them runs on its own, which names what failed in it.
std::map<const TestCase*, TestResult> run_script_tests_together(const std::vector<const TestCase*>& cases,
                                                                const std::filesystem::path& project,
                                                                const TestDeadline& deadline);

// How the task's tests run: what is left of its deadline, and what one test may write into the project.
struct TestWork {
    TestDeadline deadline;
    double write_bound_mib = WRITE_BOUND_MIB;
};

// A run its bound ended goes to `ended` with the plugin's report: the tests are judged from it, not run
// again.
struct EndedRun {
    common::ProcessResult process;
    PytestEvents events;
};

// The results of the task's Python test files from one finished or ended pytest run with the plugin's
// report (see results_of_events in test_python_runs.cpp).
std::vector<TestResult> results_of_events(const std::vector<const TestCase*>& cases, const PytestEvents& ev,
                                          const common::ProcessResult& p, double seconds);
// Runs the task's Python test files in one run of the framework, bounded by what is left of the deadline.
std::vector<TestResult> run_python_tests(const std::vector<const TestCase*>& cases,
                                         const std::filesystem::path& project, const std::string& framework,
                                         const TestWork& work);
// The results from the coverage run's report when every file passed there; empty otherwise.
std::vector<TestResult> passes_of_coverage_run(const std::vector<const TestCase*>& cases,
                                               const std::string& output, const PytestEvents& events,
                                               const std::filesystem::path& project);
// Runs the tests under pytest-cov and reads this run's own coverage report (see test_python_runs.cpp).
CoverageReport measure_coverage(const std::filesystem::path& project, const SourceFiles& sources,
                                const std::string& task_key, const std::vector<std::string>& test_dirs,
                                const std::vector<std::string>& omit, const TestWork& work,
                                std::optional<EndedRun>& finished, std::optional<EndedRun>& ended);

}  // namespace pipeline::modules::build::test_detail
