// The Python test runs of the test generator: one pytest run of a task's test files, and the coverage run,
// each bounded by what is left of the task's deadline and read from the report plugin's lines.

#include <algorithm>
#include <map>
#include <optional>

#include "common/fs.h"
#include "common/log.h"
#include "common/num.h"
#include "common/process.h"
#include "common/text.h"
#include "pipeline/modules/build/test_generator_internal.h"

namespace pipeline::modules::build::test_detail {

namespace fs = std::filesystem;

namespace {

spdlog::logger& plog() { return common::logger("pipeline.test_generator"); }

// The pytest options and environment of one run bounded by `timeout`, with the report plugin loaded.
common::ProcessOptions pytest_options(const fs::path& project, double timeout, const TestWork& work,
                                      std::vector<std::string>& argv) {
    common::ProcessOptions o = test_run_options(project, timeout);
    PytestReporting reporting = pytest_reporting(project, timeout, work.write_bound_mib);
    for (auto& a : reporting.args) argv.push_back(std::move(a));
    for (auto& [k, v] : reporting.env) o.extra_env[k] = std::move(v);
    for (auto& f : reporting.readonly) o.readonly_files.push_back(std::move(f));
    return o;
}

std::string file_of_test(const std::string& test_id) { return test_id.substr(0, test_id.find("::")); }

// The failure of the file or test that held a run when its bound ended it: named with the line it stood
// at and the frame of the project's code it was in.
TestFailure held_the_run(const PytestEvents& ev, const std::string& bound, const std::string& fallback_file) {
    TestFailure f;
    if (!ev.running.empty()) {
        f.test_id = ev.running;
        f.message = bound;
    } else if (!ev.collecting.empty()) {
        f.test_id = ev.collecting;
        f.message = bound + " while importing it";
    } else {
        f.test_id = fallback_file;
        f.message = bound + " before any test file was imported";
    }
    f.location = ev.stuck_in_file.empty() ? file_of_test(f.test_id) : ev.stuck_in_file;
    f.raised_at = ev.stuck_at;
    return f;
}

}  // namespace

// The results of the task's Python test files from one finished or ended pytest run with the plugin's
// report: a file with a failure fails; a file whose tests passed passes when the run got past it; the
// file or test that held a run its bound ended is a failure named as such, and the files the run never
// reached measured nothing.
std::vector<TestResult> results_of_events(const std::vector<const TestCase*>& cases, const PytestEvents& ev,
                                          const common::ProcessResult& p, double seconds) {
    std::vector<TestResult> results;
    // A run its bound ended, or one a signal killed (a crash, the memory bound): what it was doing is named.
    const bool ended = p.timed_out || ev.bound_reached || p.term_signal != 0;
    std::optional<TestFailure> held;
    const std::string why =
        p.timed_out || ev.bound_reached
            ? "timed out after " + common::fixed_text(seconds, 0) + " s (the task's test deadline)"
            : "the test run was ended by signal " + std::to_string(p.term_signal);
    if (ended) held = held_the_run(ev, why, cases.empty() ? "" : cases.front()->file_path);
    const std::string held_file = held ? file_of_test(held->test_id) : "";
    const auto reached = [&](const std::string& file) {
        // Every file is imported before any test runs; a file's tests ran whole when a later file's began.
        if (!ended) return true;
        if (!ev.collecting.empty() || ev.running.empty()) return false;
        const auto at = std::find(ev.run_order.begin(), ev.run_order.end(), file);
        const auto now = std::find(ev.run_order.begin(), ev.run_order.end(), held_file);
        return at < now;
    };
    for (const auto* tc : cases) {
        TestResult r = named_result(tc->name);
        const std::string& file = tc->file_path;
        r.output = p.out;
        for (const auto& f : ev.failures)
            if (file_of_test(f.test_id) == file) r.failures.push_back(f);
        if (held && held_file == file) r.failures.push_back(*held);
        const auto ran = ev.passes.find(file);
        const bool any_passed = ran != ev.passes.end() && ran->second > 0;
        if (r.failures.empty() && !reached(file)) {
            r.measured = false;
            r.error_message = "not run: the test run ended while " + held->test_id +
                              (ev.collecting.empty() ? " ran" : " was imported") + " (" + why + ")";
        } else if (r.failures.empty() && !any_passed) {
            r.measured = false;
            r.error_message = "no test of " + file + " ran";
        } else {
            r.passed = r.failures.empty();
            if (!r.passed) r.error_message = r.failures.front().text();
        }
        results.push_back(std::move(r));
    }
    return results;
}

// Runs the task's Python test files in one run of the framework (one start of the interpreter, one import of
// the project) and answers one result per file. A file passes only when tests of it ran and none failed: a
// file that does not import is an error named with its place, and (with --continue-on-collection-errors)
// the other files still run; a file none of whose tests ran measured nothing. The run is bounded by what is
// left of the task's deadline.
std::vector<TestResult> run_python_tests(const std::vector<const TestCase*>& cases, const fs::path& project,
                                         const std::string& framework, const TestWork& work) {
    std::vector<TestResult> results;
    for (const auto* tc : cases) results.push_back(named_result(tc->name));
    if (cases.empty()) return results;
    const bool pytest = framework == "pytest";
    const double timeout = work.deadline.bound(TEST_RUN_TIMEOUT * static_cast<double>(cases.size()));
    if (timeout <= 0) {
        for (auto& r : results) {
            r.measured = false;
            r.error_message = "not run: the test deadline had passed";
        }
        return results;
    }
    // One line per failure and a summary line per test: the test's id, and for a failure its place and
    // first failure line.
    std::vector<std::string> argv = {framework};
    for (const auto* tc : cases) argv.push_back(tc->file_path);
    common::ProcessOptions options = test_run_options(project, timeout);
    if (pytest) {
        argv.insert(argv.end(), {"-rA", "--tb=line", "--continue-on-collection-errors", "--no-header", "-q"});
        for (auto& a : per_test_bound_args(project)) argv.push_back(std::move(a));
        options = pytest_options(project, timeout, work, argv);
    } else
        argv.insert(argv.end(), {"-v", "--tb=line", "-rfE"});
    const auto p = common::run(common::Sandbox::project, argv, options);
    const PytestEvents events = pytest ? TestGenerator::read_pytest_events(p.err, project) : PytestEvents{};
    if (pytest && p.started && events.reported &&
        (p.timed_out || events.bound_reached || p.term_signal != 0 || (p.exit_code >= 0 && p.exit_code <= 2)))
        return results_of_events(cases, events, p, work.deadline.seconds());
    const std::string why = first_text_line(p.err.empty() ? p.out : p.err);
    std::vector<TestFailure> failures;
    std::map<std::string, std::size_t> passes;
    if (!p.timed_out && p.started && (p.exit_code == 1 || p.exit_code == 2 || (!pytest && p.exit_code != 0)))
        failures = TestGenerator::read_pytest_failures(p.out, project);
    if (pytest && p.started && !p.timed_out) passes = TestGenerator::read_pytest_passes(p.out, project);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        TestResult& r = results[i];
        const std::string& file = cases[i]->file_path;
        r.output = p.out;
        if (p.timed_out) {
            r.error_message =
                "Test timed out after " + std::to_string(static_cast<int>(timeout)) + " seconds";
            r.failures.push_back(
                {file, "", "timed out after " + std::to_string(static_cast<int>(timeout)) + " seconds"});
        } else if (p.missing || !p.started) {
            r.measured = false;
            r.error_message = "not measured: the test runner '" + framework + "' could not start" +
                              (p.missing     ? " (not installed)"
                               : why.empty() ? ""
                                             : ": " + why);
        } else if (pytest && p.exit_code >= 3) {
            // 3-5: an internal error, a refused option, nothing collected: no test ran at all.
            r.measured = false;
            r.error_message = p.exit_code == 5 ? "no tests collected"
                                               : "pytest exited with status " + std::to_string(p.exit_code) +
                                                     (why.empty() ? "" : ": " + why);
        } else if (!pytest && p.exit_code == 0) {
            r.passed = true;
        } else {
            for (const auto& f : failures) {
                if (f.test_id == file || f.test_id.starts_with(file + "::")) r.failures.push_back(f);
            }
            const auto ran = passes.find(file);
            const bool any_passed = ran != passes.end() && ran->second > 0;
            if (r.failures.empty() && !any_passed && pytest) {
                if (p.exit_code == 0 || !failures.empty()) {
                    // Nothing of this file ran (no test in it, or all skipped): neither a pass nor a failure.
                    r.measured = false;
                    r.error_message = "no test of " + file + " ran";
                    continue;
                }
                // A run that failed without naming where fails each of its files with its first line.
                r.failures.push_back({file, "", why});
            } else if (r.failures.empty() && !pytest) {
                r.failures.push_back({file, "", why});
            }
            r.passed = r.failures.empty();
            if (!r.passed) r.error_message = p.err.empty() ? r.failures.front().text() : p.err;
        }
    }
    return results;
}

// The results of the task's Python test files from the coverage run's report of each test, when every one
// of them had tests that passed there and none that failed; empty otherwise, and then the files get a run of
// their own, which judges and names what failed.
std::vector<TestResult> passes_of_coverage_run(const std::vector<const TestCase*>& cases,
                                               const std::string& output, const PytestEvents& events,
                                               const fs::path& project) {
    const auto passes = events.reported ? events.passes : TestGenerator::read_pytest_passes(output, project);
    const auto failures =
        events.reported ? events.failures : TestGenerator::read_pytest_failures(output, project);
    std::vector<TestResult> results;
    for (const auto* tc : cases) {
        const std::string& file = tc->file_path;
        const auto ran = passes.find(file);
        if (ran == passes.end() || ran->second == 0) return {};
        const bool failed = std::any_of(failures.begin(), failures.end(), [&](const TestFailure& f) {
            return f.test_id == file || f.test_id.starts_with(file + "::");
        });
        if (failed) return {};
        TestResult r = named_result(tc->name);
        r.passed = true;
        r.output = output;
        results.push_back(std::move(r));
    }
    return results;
}

namespace {

// The coverage sources: the project, and the folder of each given Python source, since coverage looks for
// files no test imported only in its sources' own folders and in the packages below them.
std::vector<std::string> coverage_sources(const fs::path& project, const SourceFiles& sources) {
    std::vector<std::string> args = {"--cov=" + project.string()};
    for (const auto& [path, text] : sources) {
        const fs::path rel(path);
        if (rel.extension() != ".py" || rel.is_absolute() || rel.parent_path().empty()) continue;
        if (is_test_path(rel.generic_string())) continue;
        std::error_code ec;
        if (!fs::is_regular_file(project / rel, ec)) continue;
        std::string arg = "--cov=" + (project / rel.parent_path()).string();
        if (std::find(args.begin(), args.end(), arg) == args.end()) args.push_back(std::move(arg));
    }
    return args;
}

}  // namespace

// Runs the tests under pytest-cov, then has coverage write its JSON report, and reads the report only when
// both steps worked and the file is this run's own. Each task has its own data and report file, so tasks
// tested at the same time never write one file. The run reports each test as the test run does (-rA): when
// it ran to its end (all passed or some failed), its output and report go to `finished`.
CoverageReport measure_coverage(const fs::path& project, const SourceFiles& sources,
                                const std::string& task_key, const std::vector<std::string>& test_dirs,
                                const std::vector<std::string>& omit, const TestWork& work,
                                std::optional<EndedRun>& finished, std::optional<EndedRun>& ended) {
    if (test_dirs.empty()) {
        CoverageReport none;
        none.not_measured = "no Python test was written";
        return none;
    }
    const fs::path dir = project / std::string(COVERAGE_DIR);
    const fs::path cov_file = dir / (task_key + ".json");
    const auto started = fs::file_time_type::clock::now();
    const auto why_not = [&]() -> std::string {
        std::error_code ec;
        if (fs::is_symlink(dir, ec)) return "its coverage folder is a link";
        fs::create_directories(dir, ec);
        if (ec) return "its coverage folder cannot be made: " + ec.message();
        std::vector<std::string> argv = {"pytest"};
        for (auto& a : coverage_sources(project, sources)) argv.push_back(std::move(a));
        argv.emplace_back("--cov-report=");
        for (const auto& d : test_dirs) argv.push_back((project / d).string());
        // A test file that does not import is the test stage's finding; the other files still measure.
        for (const char* a : {"-rA", "--tb=line", "-q", "--no-header", "--continue-on-collection-errors"})
            argv.emplace_back(a);
        for (auto& a : per_test_bound_args(project)) argv.push_back(std::move(a));
        const double timeout = work.deadline.bound(COVERAGE_TIMEOUT);
        if (timeout <= 0) return "the test deadline had passed";
        common::ProcessOptions options = pytest_options(project, timeout, work, argv);
        options.extra_env["COVERAGE_FILE"] = (dir / (task_key + ".coverage")).string();
        const auto run = common::run(common::Sandbox::project, argv, options);
        if (run.missing || !run.started) return "pytest not found";
        PytestEvents events = TestGenerator::read_pytest_events(run.err, project);
        if (run.timed_out || events.bound_reached) {
            const bool reported = events.reported;
            ended = EndedRun{run, std::move(events)};
            if (!reported) ended.reset();
            return "the test run was ended after " + common::fixed_text(timeout, 0) + " s";
        }
        if (run.cancelled) return "the test run was stopped";
        // 0: all passed, 1: some failed; anything else means pytest (or pytest-cov) refused the run.
        if (run.exit_code != 0 && run.exit_code != 1)
            return "pytest exited with status " + std::to_string(run.exit_code) + ": " +
                   common::strip(run.err);
        finished = EndedRun{run, std::move(events)};
        const auto json = common::run(
            common::Sandbox::project,
            {common::python_interpreter(), "-m", "coverage", "json", "-o", cov_file.string()}, options);
        if (!json.ok())
            return "coverage json failed" +
                   (json.started ? ": " + common::strip(json.err + json.out) : std::string());
        const auto written = fs::last_write_time(cov_file, ec);
        // A link the tests left there is not this run's report, and is never read through.
        if (ec || written < started || fs::is_symlink(cov_file, ec)) return "coverage wrote no report";
        return "";
    }();
    if (!why_not.empty()) {
        plog().warn("Coverage not measured: {}", why_not);
        CoverageReport none;
        none.not_measured = why_not;
        return none;
    }
    CoverageReport report = TestGenerator::read_coverage(cov_file, project, omit);
    if (!report.measured) {
        report.not_measured = "the report holds no coverage of the project's own source";
        plog().warn("Coverage not measured: {} holds no coverage of the project's source", cov_file.string());
    }
    return report;
}

}  // namespace pipeline::modules::build::test_detail
