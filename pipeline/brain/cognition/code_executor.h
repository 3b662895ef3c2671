#pragma once
// Runs Python code written by a language model, optionally followed by test assertions, in a separate process
// of the project's Python (common::python_interpreter) with a time limit, and reports whether it passed, what
// it printed and what kind of error it hit. Running generated code is the job; restricted mode (the default)
// refuses code holding any blocked pattern, runs the rest with a minimal exact environment and limits the
// child's CPU time, memory, file size and processes (this user's tasks now + 256; root is not limited).
//
// In both modes each run works in a fresh folder of its own holding the program file (created exclusively,
// 0600), and the folder goes afterwards with all the program left in it. The run is in the code sandbox of
// common/process: under bubblewrap the program sees no other process, no network but its own loopback, has
// no capability, and can write only its folder and /tmp, each a fresh 128 MiB tmpfs (the program file shown
// read-only); nothing it started outlives it. Without bubblewrap (after one warning) it runs as this user, and
// only the caller's environment is kept from it. Counters and the audit trail
// belong to one caller at a time and are not guarded.

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace pipeline::brain::cognition {

struct ExecutionResult {
    std::string stdout_text;
    std::string stderr_text;
    int exit_code = -1;
    double elapsed_time = 0.0;
    bool passed = false;
    // "security", "syntax", "assertion", "timeout", "memory", "runtime", "import" or "unknown".
    std::optional<std::string> error_type;
    std::map<std::string, bool> test_results;  // "test_1", ... (ordered by text: "test_10" before "test_2")

    // 1.0 when passed; otherwise assertion 0.1, syntax -0.5, timeout -0.3, runtime -0.1, anything else 0.0.
    double reward() const;
};

struct TestCase {
    common::Json input_data;
    common::Json expected;
    std::string assertion;  // one line of test code
};

class CodeExecutor {
  public:
    static std::span<const std::string_view> blocked_patterns();
    // Error type of a failed run from its standard error.
    static std::string classify_error(std::string_view stderr_text);

    explicit CodeExecutor(double timeout = 10, std::size_t max_output_chars = 10000, bool restricted = true);

    // `test_cases` is assertion text appended after the code; a `timeout` of 0 (or none) is the default.
    ExecutionResult execute(const std::string& code, const std::optional<std::string>& test_cases = std::nullopt,
                            std::optional<double> timeout = std::nullopt);
    // Fills `test_results`: all true on a pass; on a failure the "# Test n" block the error points at failed,
    // earlier ones passed, it and later ones are false (all false when the error lies outside the tests).
    ExecutionResult execute_with_tests(const std::string& code, const std::vector<TestCase>& test_cases,
                                       std::optional<double> timeout = std::nullopt);

    static double reward(const ExecutionResult& result) { return result.reward(); }
    // The five counters and `pass_rate`, `timeout_rate` ("66.7%"; "0%" before the first run).
    common::Json stats() const;
    common::Json audit_trail() const { return audit_; }

  private:
    void record(const std::string& code, const ExecutionResult& result);

    double timeout_;
    std::size_t max_output_chars_;
    bool restricted_;
    int total_runs_ = 0, passed_ = 0, failed_ = 0, timeouts_ = 0, errors_ = 0;
    common::Json audit_ = common::Json::array();
    std::string last_program_path_;  // where the latest run's program lay, to read its traceback
};

}  // namespace pipeline::brain::cognition
