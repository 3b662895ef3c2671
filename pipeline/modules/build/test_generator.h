#pragma once
// The test generator: tests for a task's source files at three levels (unit, integration, end-to-end), each
// from the coding-assistant client or, without one or when it fails, from a placeholder template; the tests
// are written into the project, run with the project's test runners and line coverage is measured. A Python
// test that does not compile is not written and fails, named with its file and line; a source that is no
// Python or script file (a .sql fixture, a stylesheet) gets no tests. Tests and coverage run code a model wrote, so their environment
// never carries the pipeline's secrets. Coverage that could not be measured is reported as such, never as 0%.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "pipeline/modules/build/code_reviewer.h"

namespace pipeline::ai_client {
class ClaudeCLI;
}

namespace pipeline::modules::build {

enum class TestLevel { unit, integration, e2e };
std::string_view level_text(TestLevel level);
inline const std::vector<TestLevel> ALL_TEST_LEVELS = {TestLevel::unit, TestLevel::integration, TestLevel::e2e};

inline constexpr double TEST_RUN_TIMEOUT = 60.0;
// Each test's own bound, where the installed pytest can hold it (its timeout plugin).
inline constexpr double TEST_CASE_TIMEOUT = 30.0;
inline constexpr double COVERAGE_TIMEOUT = 120.0;
// The folder of the project that holds the pipeline's coverage data, one data and one report file per task.
inline constexpr std::string_view COVERAGE_DIR = ".pipeline_coverage";

struct TestCase {
    std::string name;
    TestLevel level = TestLevel::unit;
    std::string file_path;  // relative to the project
    std::string source;
    std::string target_file;
    std::string target_function;
    std::string description;
};

// One failed test as pytest names it: its id ("backend/tests/unit/test_a.py::test_total"), where it failed
// ("backend/tests/unit/test_a.py:12", relative to the project; empty when the report names no line) and the
// first line of its failure ("assert -1 == 3").
struct TestFailure {
    std::string test_id;
    std::string location;
    std::string message;
    // The frame of the project's own code that raised it ("backend/app/calc.py:7"), when that is not the
    // test's own line.
    std::string raised_at = {};

    // "backend/tests/unit/test_a.py::test_total failed at backend/tests/unit/test_a.py:12: assert -1 == 3",
    // then " (raised at backend/app/calc.py:7)" when the project's code raised it.
    std::string text() const;
};

// A process a test started that was still running when the tests had ended: it was ended.
struct LeftProcess {
    std::string test;  // the test during which it appeared; empty when unknown
    int64_t pid = 0;
    std::string command;
};

// What the pipeline's pytest plugin reported of one run on its error output: the failures with the test's
// own line and the raising frame, the file being imported or the test running when the run ended, the
// processes left running, and, when the plugin ended the run at its bound, where the run stood (the
// deepest frame of the project's own code, and the line of the file or test that was running).
struct PytestEvents {
    bool reported = false;  // the plugin spoke: the run's failures are the ones below
    std::vector<TestFailure> failures;
    std::string collecting;  // a test file whose import began and did not end
    std::string running;     // a test that began and did not end
    bool bound_reached = false;
    std::string stuck_at;       // "backend/app/loop.py:3"
    std::string stuck_in_file;  // "backend/tests/unit/test_loop.py:2"
    std::vector<LeftProcess> left;
    // Passed tests per test file, and the test files in the order their first test started.
    std::map<std::string, std::size_t> passes;
    std::vector<std::string> run_order;
};

// A script test file's run as its runner's JSON report tells it: the tests that ran (not skipped) and
// each failure, named "<test file>::<full test name>" (or the file, when it did not load) with the test's
// own line, the first line of its failure and the frame of the project's own code that raised it.
struct ScriptReport {
    std::size_t tests = 0;
    std::vector<TestFailure> failures;
};

struct TestResult {
    std::string test_name;
    bool passed = false;
    double duration_ms = 0.0;  // not measured
    std::string error_message;
    std::string output;
    // False when the runner could not run the file at all (not installed, a refused option, no test in
    // it): such a result is neither a pass nor a failure.
    bool measured = true;
    std::vector<TestFailure> failures;
};

struct CoverageReport {
    bool measured = false;  // a coverage file of this run was read
    int64_t total_lines = 0;
    int64_t covered_lines = 0;
    double coverage_percent = 0.0;
    std::vector<std::string> uncovered_files;
    std::string not_measured;  // why, when not measured
};

// A test file or a file of a test folder, by its path relative to the project: a folder "tests" or "test"
// on the way, or a name test_*.py, *_test.py or conftest.py.
bool is_test_path(std::string_view relative);

class TestGenerator {
  public:
    // The client is optional and must outlive the generator.
    explicit TestGenerator(const ai_client::ClaudeCLI* ai_client = nullptr);

    // Blocking. Answers {"status", "tests", "results", "failures", "coverage"}. Reads "project_path"
    // (default "."), "test_framework" (default "pytest") and "task_id" (names the task's own coverage files
    // under COVERAGE_DIR, so tasks tested at once never share one) and "pipeline_files" (files the pipeline
    // itself wrote, relative to the project, which coverage does not count) of the context. Throws the file-system error when a test cannot be
    // written; nothing else raises.
    common::Json generate(const SourceFiles& source_files, const std::string& task_description,
                          const common::Json& project_context = common::Json::object(),
                          const std::vector<TestLevel>& levels = ALL_TEST_LEVELS) const;

    // tests/<level>/test_<name>.py (or <name>.test.ts / .test.js) at the project's root.
    static std::string test_file_path(const std::string& source_path, TestLevel level);
    // The same inside the project: when the source's top folder already holds a tests package (the
    // scaffold's backend/tests/), the tests join it, so no second package named `tests` shadows it.
    static std::string test_file_path(const std::filesystem::path& project, const std::string& source_path,
                                      TestLevel level);
    static std::string template_test(const std::string& source_path, TestLevel level);
    // `script_setting` (script sources): the part's runner, the test file's folder and the module system,
    // as script_test_setting gives them; it stands in the prompt in place of the framework.
    static std::string test_prompt(const std::string& source_path, const std::string& source, TestLevel level,
                                   const std::string& framework, const std::string& task,
                                   const std::string& script_setting = "");
    // The setting a script test is written for: "Test runner: vitest (configured by frontend/package.json)",
    // its file and the folder it runs from, and the module system of that part.
    static std::string script_test_setting(const std::filesystem::path& project, const std::string& source_path,
                                           const std::string& test_file);
    // user_service -> UserService
    static std::string class_name(const std::string& module);
    // The report of a coverage JSON file over the project's source: the files of its report that are no
    // tests (see is_test_path), their statements summed; the empty report when it is missing, malformed or
    // covers no source file. Paths are taken relative to the file's folder (the project).
    // `project` defaults to the file's folder.
    // Files named in `omit` (relative to the project: the modules the pipeline itself put there) are not
    // the project's own code and are left out as well.
    static CoverageReport read_coverage(const std::filesystem::path& file,
                                        const std::optional<std::filesystem::path>& project = std::nullopt,
                                        const std::vector<std::string>& omit = {});
    // The failures a pytest run reports (run with `--tb=line -rfE`): each FAILED or ERROR line of its short
    // summary, with the place and first line of the failure from the report above it.
    static std::vector<TestFailure> read_pytest_failures(std::string_view output,
                                                         const std::filesystem::path& project);
    // The tests a pytest run (with `-rA`) reports as passed, counted per test file (relative to the
    // project), from the PASSED lines of its short summary.
    static std::map<std::string, std::size_t> read_pytest_passes(std::string_view output,
                                                                 const std::filesystem::path& project);
    // A jest (--json) or vitest (json reporter) report of the test file `test_file` (relative to the
    // project); nothing when the text is no such report.
    static std::optional<ScriptReport> read_script_report(std::string_view json,
                                                          const std::filesystem::path& project,
                                                          const std::string& test_file);
    // The plugin's report lines of a run's error output (other lines are skipped).
    static PytestEvents read_pytest_events(std::string_view error_output,
                                           const std::filesystem::path& project);

  private:
    const ai_client::ClaudeCLI* ai_client_;
};

}  // namespace pipeline::modules::build
