/*
 * Runs a Python program in a child process and turns the way it ended into an ExecutionResult.
 * execute refuses blocked code in restricted mode, writes the program into a folder of its own,
 * runs it and sorts the end into time-out, failed start, pass or failure; each way out counts in
 * total_runs_ and goes through record. execute_with_tests appends numbered tests, notes the line
 * each starts on, calls execute and then reads the traceback to tell which test stopped the run.
 * The two are tied by last_program_path_, which stays empty when no program file was written and
 * must be read before the next run.
 */
#include "pipeline/brain/cognition/code_executor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cmath>
#include <filesystem>
#include <regex>

#include "common/clock.h"
#include "common/num.h"
#include "common/process.h"
#include "common/text.h"
#include "pipeline/brain/cognition/kit_text.h"

namespace pipeline::brain::cognition {

using common::Json;

namespace {

// The zero check avoids a division by zero before the first run, and the cast avoids integer
// division: 2 of 3 gives "66.7%", not "0.0%".
std::string percent(int part, int whole) {
    if (whole == 0) return "0%";
    return common::fixed_text(double(part) / whole * 100.0, 1) + "%";
}

// A fresh folder only this user can enter, holding the program in a file created exclusively (0600). The run
// works in it and it goes afterwards with whatever the program left there.
struct WorkFolder {
    std::filesystem::path dir, program;
    // Cleans up on each way out of execute, early returns included. An empty dir means the folder
    // was never made, and the error_code form keeps a failed removal from throwing out of the
    // destructor. A copy of this struct would remove the folder a second time, so it is passed by
    // reference.
    ~WorkFolder() {
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
};

// Returns false with a message in `error` when a step fails; `work` then still owns whatever was
// created so far.
bool make_work_folder(const std::string& text, WorkFolder& work, std::string& error) {
    std::string dir = (std::filesystem::temp_directory_path() / "velk_exec_XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs a writable string, and `dir`
    // holds the real name afterwards.
    if (!::mkdtemp(dir.data())) {  // mode 0700
        error = "cannot create the work folder: " + std::string(std::strerror(errno));
        return false;
    }
    // Handed to `work` before anything else can fail, so a later error still gets the folder
    // removed.
    work.dir = dir;
    // A root process runs the code as an unprivileged user, which must reach the program (only it: the folder
    // cannot be listed, and the program is the model's code, not a secret).
    ::chmod(dir.c_str(), 0711);
    work.program = work.dir / "program.py";
    const int fd = ::open(work.program.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot create the program file: " + std::string(std::strerror(errno));
        return false;
    }
    std::size_t done = 0;
    // write may take fewer bytes than asked, so the loop goes on from `done`; a signal's
    // interruption is retried. Empty text writes nothing and leaves an empty file.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // The message is built before the close, which could change errno.
            error = "cannot write the program file: " + std::string(std::strerror(errno));
            ::close(fd);
            return false;
        }
        done += std::size_t(n);
    }
    ::close(fd);
    return true;
}

}  // namespace

// A pass is decided before the error type is looked at. "memory", "import", "security", "unknown"
// and an unset type fall through to 0.0, so a refused program scores above one with a syntax error
// (-0.5).
double ExecutionResult::reward() const {
    if (passed) return 1.0;
    const std::string type = error_type.value_or("");
    if (type == "assertion") return 0.1;
    if (type == "syntax") return -0.5;
    if (type == "timeout") return -0.3;
    if (type == "runtime") return -0.1;
    return 0.0;
}

// The first match wins, so the order of the checks is part of the result: text naming both
// AssertionError and ValueError is "assertion". A nonzero exit that printed nothing, such as
// sys.exit(3), is "unknown", while an error not listed here, such as KeyError, ends as "runtime".
std::string CodeExecutor::classify_error(std::string_view err) {
    const auto has = [&](std::string_view s) { return err.find(s) != std::string_view::npos; };
    if (err.empty()) return "unknown";
    if (has("SyntaxError")) return "syntax";
    if (has("AssertionError")) return "assertion";
    // Any mention of a time-out counts, even inside another error's message (a NameError on "timeout").
    if (has("TimeoutError") || common::lower(err).find("timeout") != std::string::npos) return "timeout";
    if (has("MemoryError")) return "memory";
    if (has("NameError") || has("TypeError") || has("ValueError")) return "runtime";
    if (has("ImportError") || has("ModuleNotFoundError")) return "import";
    return "runtime";
}

CodeExecutor::CodeExecutor(double timeout, std::size_t max_output_chars, bool restricted)
    : timeout_(timeout), max_output_chars_(max_output_chars), restricted_(restricted) {}

// Keeps the length of the code in characters, not the code itself; error_type is null after a
// pass.
void CodeExecutor::record(const std::string& code, const ExecutionResult& result) {
    Json entry = Json::object();
    entry["timestamp"] = common::now();
    entry["code_length"] = common::cp_length(code);
    entry["passed"] = result.passed;
    entry["error_type"] = result.error_type ? Json(*result.error_type) : Json();
    entry["elapsed"] = common::py_round(result.elapsed_time, 3);
    audit_.push_back(std::move(entry));
    // The trail is cut in blocks: the 1001st entry reduces it to the newest 500, and it then grows
    // to 1000 again before the next cut.
    if (audit_.size() > 1000) audit_ = Json(std::vector<Json>(audit_.end() - 500, audit_.end()));
}

ExecutionResult CodeExecutor::execute(const std::string& code, const std::optional<std::string>& test_cases,
                                      std::optional<double> timeout) {
    // Counted before the outcome is known, so refused runs are part of the total the rates are
    // taken from.
    ++total_runs_;
    const auto start = std::chrono::steady_clock::now();
    const auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    ExecutionResult result;
    // Cleared first, so that after a refused run or a failed folder execute_with_tests does not
    // look for the path of an earlier program.
    last_program_path_.clear();

    if (restricted_) {
        const std::string lowered = common::lower(code);
        // Patterns are searched in lower-cased code, so a pattern must itself be lower case to
        // match. It is a plain substring search that also hits comments and string literals, and
        // only the first hit is reported.
        for (const auto pattern : blocked_patterns()) {
            if (lowered.find(pattern) == std::string::npos) continue;
            result.stderr_text = "Blocked pattern: " + std::string(pattern);
            result.exit_code = 1;
            result.error_type = "security";
            result.elapsed_time = elapsed();
            record(code, result);
            return result;
        }
    }

    const double limit = timeout && *timeout != 0 ? *timeout : timeout_;
    // The two line breaks leave one empty line after the code; execute_with_tests counts on
    // exactly this when it computes line numbers.
    const std::string program = test_cases ? code + "\n\n" + *test_cases : code;
    std::string error;
    WorkFolder work;
    if (!make_work_folder(program, work, error)) {
        ++errors_;
        result.stderr_text = error;
        // The exit code keeps its default of -1, since no process ran.
        result.error_type = "runtime";
        result.elapsed_time = elapsed();
        record(code, result);
        return result;
    }
    last_program_path_ = work.program.string();

    common::ProcessOptions options;
    options.timeout_s = limit;
    options.cwd = work.dir;
    options.readonly_files = {work.program};
    // A UTF-8 character takes at most 4 bytes, so the default 10000 characters need up to 40000
    // bytes; the cut to characters follows after the run.
    options.max_output = max_output_chars_ * 4 + 4;  // enough bytes for the characters kept
    if (restricted_) {
        // The fixed hash seed makes Python's string hashing, and with it the order of sets of
        // strings, repeat from run to run.
        options.exact_env = std::map<std::string, std::string>{{"PYTHONDONTWRITEBYTECODE", "1"},
                                                               {"PYTHONHASHSEED", "0"},
                                                               {"PATH", "/usr/bin:/usr/local/bin"},
                                                               {"HOME", "/tmp"},
                                                               {"LANG", "en_US.UTF-8"}};
        // The code form's bounds (memory, file size, tasks, CPU), never above this user's hard limits.
        options.limits = common::sandbox_limits(common::Sandbox::code, limit);
    } else {
        options.extra_env = {{"PYTHONDONTWRITEBYTECODE", "1"}};
    }
    const auto run = common::run(common::Sandbox::code, {common::python_interpreter(), work.program.string()}, options);

    result.elapsed_time = elapsed();
    // Checked first, because the exit code means something only for a run that started and ended
    // by itself.
    if (run.timed_out) {
        ++timeouts_;
        // Bytes are made valid UTF-8 before characters are counted, as the program may print
        // anything and the byte limit can split a character.
        result.stdout_text = common::cp_prefix(common::sanitize_utf8(run.out), max_output_chars_);
        // Replaces whatever the program wrote to standard error; the output printed up to then is
        // kept. With a limit of 10 the text begins "Timeout after 10s".
        result.stderr_text = "Timeout after " + kit_seconds_text(limit) + "s — possible infinite loop";
        result.exit_code = -1;
        result.error_type = "timeout";
    } else if (!run.started) {
        ++errors_;
        result.stderr_text = run.err;
        result.exit_code = -1;
        result.error_type = "runtime";
    } else {
        result.stdout_text = common::cp_prefix(common::sanitize_utf8(run.out), max_output_chars_);
        result.stderr_text = common::cp_prefix(common::sanitize_utf8(run.err), max_output_chars_);
        result.exit_code = run.exit_code;
        // The exit code alone decides a pass, so a program that only prints warnings to standard
        // error still passes.
        if (run.exit_code == 0) {
            ++passed_;
            result.passed = true;
        } else {
            ++failed_;
            result.error_type = classify_error(result.stderr_text);
        }
    }
    record(code, result);
    return result;
}

ExecutionResult CodeExecutor::execute_with_tests(const std::string& code, const std::vector<TestCase>& test_cases,
                                                 std::optional<double> timeout) {
    std::vector<std::string> lines;
    std::map<int, std::size_t> comment_line;  // test number -> its comment's line in the program
    const std::size_t code_lines = std::size_t(std::count(code.begin(), code.end(), '\n')) + 1;
    std::size_t next_line = code_lines + 2;  // the code, an empty line, then the tests
    for (std::size_t i = 0; i < test_cases.size(); ++i) {
        // A test without an assertion adds no lines but keeps its number, so the names in
        // test_results still follow positions in test_cases.
        if (test_cases[i].assertion.empty()) continue;
        comment_line[int(i + 1)] = next_line;
        lines.push_back("# Test " + std::to_string(i + 1));
        lines.push_back(test_cases[i].assertion);
        // One line for the comment plus those of the assertion: a one-line assertion moves the
        // next comment down by 2.
        next_line += 1 + std::size_t(std::count(test_cases[i].assertion.begin(), test_cases[i].assertion.end(), '\n')) + 1;
    }
    ExecutionResult result = execute(code, common::join(lines, "\n"), timeout);

    int failed_test = 0;  // 0: every test failed (the error lies outside the tests or is unknown)
    // An empty path means no program ran, so there is no traceback to read and each test is
    // reported false.
    if (!result.passed && !result.stderr_text.empty() && !last_program_path_.empty()) {
        // The first frame in the program file is the module-level line that was running.
        const std::regex frame("File \"" + std::regex_replace(last_program_path_, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                               "\", line (\\d+)");
        std::smatch m;
        if (std::regex_search(result.stderr_text, m, frame)) {
            const std::size_t line = std::stoul(m[1].str());
            for (const auto& [number, at] : comment_line)
                if (at <= line) failed_test = number;
        }
    }
    for (std::size_t i = 0; i < test_cases.size(); ++i) {
        const int number = int(i + 1);
        // With failed_test 2 of 3, test_1 is true and test_2 and test_3 are false.
        result.test_results["test_" + std::to_string(number)] =
            result.passed || (failed_test > 0 && number < failed_test);
    }
    return result;
}

// A refused run appears in total_runs alone, so the other four counters can add up to less; one
// pass and one refusal give a pass_rate of "50.0%".
Json CodeExecutor::stats() const {
    return Json{{"total_runs", total_runs_},
                {"passed", passed_},
                {"failed", failed_},
                {"timeouts", timeouts_},
                {"errors", errors_},
                {"pass_rate", percent(passed_, total_runs_)},
                {"timeout_rate", percent(timeouts_, total_runs_)}};
}

}  // namespace pipeline::brain::cognition
