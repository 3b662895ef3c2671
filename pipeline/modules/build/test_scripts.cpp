// The script tests of the test generator: each runs in the part that holds its package.json, with the
// runner that part configures.

#include <algorithm>
#include <limits>
#include <map>
#include <optional>

#include "common/fs.h"
#include "common/json.h"
#include "common/project_file.h"
#include "pipeline/modules/build/test_generator_internal.h"

namespace pipeline::modules::build::test_detail {

namespace fs = std::filesystem;

fs::path script_part(const fs::path& project, const std::string& source_path) {
    std::error_code ec;
    const auto has_manifest = [&](const fs::path& dir) {
        const fs::path manifest = project / dir / "package.json";
        return !fs::is_symlink(manifest, ec) && fs::is_regular_file(manifest, ec) && fs::file_size(manifest, ec) > 0;
    };
    const fs::path source(source_path);
    if (!source.is_absolute() && std::distance(source.begin(), source.end()) >= 2 && *source.begin() != ".." &&
        has_manifest(*source.begin()))
        return *source.begin();
    if (has_manifest("")) return ".";
    return {};
}

namespace {

const common::Json& object_field(const common::Json& j, const char* key) {
    static const common::Json none = common::Json::object();
    if (!j.is_object()) return none;
    const auto it = j.find(key);
    return it == j.end() ? none : *it;
}

// The test runner a part's package.json configures: the one its test script runs, else the one among its
// dependencies; empty when it names neither.
std::string configured_script_runner(const fs::path& manifest) {
    std::optional<common::Json> pkg;
    try {
        if (const auto text = common::read_text(manifest)) pkg = common::parse_json(*text);
    } catch (const std::exception&) {
        return "";
    }
    if (!pkg || !pkg->is_object()) return "";
    const std::string script = common::json_text(object_field(*pkg, "scripts"), "test");
    for (const char* runner : {"vitest", "jest"})
        if (script.find(runner) != std::string::npos) return runner;
    for (const char* deps : {"devDependencies", "dependencies"}) {
        const common::Json& d = object_field(*pkg, deps);
        for (const char* runner : {"vitest", "jest"})
            if (d.is_object() && d.contains(runner)) return runner;
    }
    return "";
}

// Where and with what a script test runs: its part, the runner that part configures and the test file as
// the part sees it; or why it cannot run (`error`).
struct ScriptRun {
    fs::path part;
    std::string runner;
    std::string file;
    std::string error;
};

ScriptRun script_run_of(const TestCase& tc, const fs::path& project) {
    ScriptRun run;
    run.part = script_part(project, tc.target_file.empty() ? tc.file_path : tc.target_file);
    if (run.part.empty()) {
        run.error = "no package.json holds " + tc.file_path + ", so no test runner is configured for it";
        return run;
    }
    const std::string shown =
        run.part == "." ? std::string("package.json") : (run.part / "package.json").generic_string();
    run.runner = configured_script_runner(project / run.part / "package.json");
    if (run.runner.empty()) {
        run.error = shown + " configures no test runner (jest or vitest)";
        return run;
    }
    run.file = run.part == "." ? tc.file_path
                               : fs::path(tc.file_path).lexically_relative(run.part).generic_string();
    return run;
}

// The module system a part's package.json sets ("type": "module") for a test file of `ext`.
std::string script_module_system(const fs::path& manifest, const std::string& runner, const std::string& ext) {
    std::string type;
    try {
        if (const auto text = common::read_text(manifest)) type = common::json_text(common::parse_json(*text), "type");
    } catch (const std::exception&) {
    }
    if (runner == "vitest") return "ES modules (import/export), with describe, it and expect imported from \"vitest\"";
    if (type == "module") return "ES modules (import/export)";
    if (ext == ".ts" || ext == ".tsx") return "TypeScript as the part's jest setup compiles it (import/export in the source)";
    return "CommonJS (require/module.exports)";
}

// What a runner said: its standard output, then its errors on lines of their own.
std::string runner_said(const common::ProcessResult& p) {
    return p.out + (p.out.empty() || p.out.ends_with('\n') ? "" : "\n") + p.err;
}

// Whether jest's report says the file ran and passed: its "PASS <file>" line, perhaps with the time it took.
bool jest_passed_file(const std::vector<std::string>& lines, const std::string& file) {
    const std::string mark = "PASS " + file;
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& raw) {
        const std::string line = common::strip(raw);
        return line == mark || line.starts_with(mark + " ");
    });
}

}  // namespace

std::string script_runner_of(const fs::path& project, const std::string& source_path) {
    const fs::path part = script_part(project, source_path);
    return part.empty() ? "" : configured_script_runner(project / part / "package.json");
}

common::ProcessOptions script_run_options(const fs::path& dir, double timeout) {
    common::ProcessOptions o = test_run_options(dir, timeout);
    // The JS runtime reserves far more address space than it uses (WebAssembly memories, its heap cage), so
    // an address-space bound refuses it outright: what the run uses is bounded instead, by the run's memory
    // group and the runtime's own heap bound.
    o.limits.memory_bytes = std::numeric_limits<uint64_t>::max();
    o.extra_env["NODE_OPTIONS"] = "--max-old-space-size=" + std::to_string(SCRIPT_HEAP_MIB);
    // Reports are read, not shown: no colour codes in them.
    o.extra_env["NO_COLOR"] = "1";
    o.extra_env["FORCE_COLOR"] = "0";
    return o;
}

std::string script_test_setting(const fs::path& project, const std::string& source_path, const std::string& test_file) {
    TestCase tc;
    tc.file_path = test_file;
    tc.target_file = source_path;
    const ScriptRun run = script_run_of(tc, project);
    if (!run.error.empty()) return "Test runner: none is configured (" + run.error + ")\nTest file: " + test_file;
    const std::string manifest =
        run.part == "." ? std::string("package.json") : (run.part / "package.json").generic_string();
    const std::string from = run.part == "." ? std::string("the project's root") : run.part.generic_string() + "/";
    return "Test runner: " + run.runner + " (configured by " + manifest + ")\nTest file: " + test_file +
           " (run from " + from + " as " + run.file + ")\nModule system: " +
           script_module_system(project / run.part / "package.json", run.runner, fs::path(test_file).extension().string());
}

std::map<const TestCase*, TestResult> run_script_tests_together(const std::vector<const TestCase*>& cases,
                                                                const fs::path& project,
                                                                const TestDeadline& deadline) {
    std::map<fs::path, std::vector<std::pair<const TestCase*, std::string>>> by_part;
    for (const auto* tc : cases) {
        const ScriptRun run = script_run_of(*tc, project);
        if (run.error.empty() && run.runner == "jest") by_part[run.part].emplace_back(tc, run.file);
    }
    std::map<const TestCase*, TestResult> results;
    for (const auto& [part, files] : by_part) {
        if (files.size() < 2) continue;
        std::vector<std::string> argv = {"npx", "--no-install", "jest"};
        for (const auto& [tc, file] : files) argv.push_back(file);
        argv.emplace_back("--no-coverage");
        const double timeout = deadline.bound(TEST_RUN_TIMEOUT * static_cast<double>(files.size()));
        if (timeout <= 0) continue;
        const auto p = common::run(common::Sandbox::project, argv, script_run_options(project / part, timeout));
        if (!p.started || p.timed_out || p.exit_code != 0) continue;
        const std::string said = runner_said(p);
        if (said.find("Test Suites:") == std::string::npos) continue;
        const std::vector<std::string> lines = common::split(common::sanitize_utf8(said), "\n");
        const bool all = std::all_of(files.begin(), files.end(),
                                     [&](const auto& f) { return jest_passed_file(lines, f.second); });
        if (!all) continue;
        for (const auto& [tc, file] : files) {
            TestResult r = named_result(tc->name);
            r.passed = true;
            r.output = said;
            results.emplace(tc, std::move(r));
        }
    }
    return results;
}

// A runner that is not configured, missing or could not run the file measured nothing; a file that ran
// passes only when its runner says so.
TestResult run_script_test(const TestCase& tc, const fs::path& project, double timeout) {
    TestResult r = named_result(tc.name);
    r.measured = false;
    if (timeout <= 0) {
        r.error_message = "not run: the test deadline had passed";
        return r;
    }
    const ScriptRun run = script_run_of(tc, project);
    if (!run.error.empty()) {
        r.error_message = run.error;
        return r;
    }
    const fs::path& part = run.part;
    const std::string& runner = run.runner;
    const std::string& file = run.file;
    std::vector<std::string> argv = {"npx", "--no-install", runner};
    if (runner == "vitest") argv.emplace_back("run");
    argv.insert(argv.end(), {file, "--no-coverage"});
    // The runner's own JSON report names every failed test with its place; it goes to the pipeline's folder.
    const fs::path report_dir = project / std::string(COVERAGE_DIR);
    const fs::path report =
        report_dir /
        (common::safe_file_name(common::replace_all(tc.file_path, "/", "_"), "script") + ".report.json");
    std::error_code ec;
    const bool can_report = !fs::is_symlink(report_dir, ec) && (fs::create_directories(report_dir, ec), !ec);
    if (can_report) {
        fs::remove(report, ec);
        if (runner == "vitest")
            argv.insert(argv.end(), {"--reporter=default", "--reporter=json"});
        else
            argv.emplace_back("--json");
        argv.push_back("--outputFile=" + report.string());
    }
    // The runners come installed with the project's tooling; nothing is fetched while the tests run.
    const auto p = common::run(common::Sandbox::project, argv, script_run_options(project / part, timeout));
    const std::string said = runner_said(p);
    std::optional<ScriptReport> read;
    // A link the tests left there is not this run's report, and is never read through.
    if (can_report && !p.timed_out && p.started && !fs::is_symlink(report, ec)) {
        if (const auto text = common::read_text(report))
            read = TestGenerator::read_script_report(*text, project, tc.file_path);
    }
    if (p.missing || !p.started) {
        r.error_message = "not measured: " + runner + " could not start" + (p.missing ? " (npx is not installed)" : "");
        return r;
    }
    if (p.timed_out) {
        r.measured = true;
        r.error_message = "Test timed out after " + std::to_string(static_cast<int>(timeout)) + " seconds";
        r.failures.push_back({tc.file_path, "", "timed out"});
        return r;
    }
    if (read) {
        r.output = said;
        r.failures = read->failures;
        if (r.failures.empty() && p.exit_code != 0)
            r.failures.push_back({tc.file_path, "",
                                  first_text_line(said).empty()
                                      ? "the runner exited with status " + std::to_string(p.exit_code)
                                      : first_text_line(said)});
        if (r.failures.empty() && read->tests == 0) {
            r.error_message = "no test of " + tc.file_path + " ran";
            return r;
        }
        r.measured = true;
        r.passed = r.failures.empty();
        if (!r.passed) r.error_message = r.failures.front().text();
        return r;
    }
    // Both runners end a run that ran with a summary of its files; without one, the runner never got to the
    // tests (not installed, a refused configuration).
    if (said.find("Test Suites:") == std::string::npos && said.find("Test Files") == std::string::npos) {
        const std::string line = first_text_line(said);
        r.error_message = "not measured: " + runner + " could not run " + tc.file_path + ": " +
                          (line.empty() ? "it printed no report" : line);
        return r;
    }
    r.measured = true;
    r.output = said;
    r.passed = p.exit_code == 0;
    if (r.passed) return r;
    // Each failed test ("● name"), with the first line of its failure and its place in the test file.
    const std::vector<std::string> lines = common::split(common::sanitize_utf8(said), "\n");
    const std::string needle = file + ":";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string line = common::strip(lines[i]);
        if (!line.starts_with("\u25cf ") || line.find("Console") != std::string::npos) continue;
        TestFailure f{tc.file_path + "::" + line.substr(4), "", ""};
        for (std::size_t j = i + 1; j < lines.size(); ++j) {
            const std::string next = common::strip(lines[j]);
            if (next.starts_with("\u25cf ")) break;
            if (f.message.empty() && !next.empty()) f.message = next;
            if (const auto at = next.find(needle); at != std::string::npos && f.location.empty()) {
                std::size_t k = at + needle.size(), e = k;
                while (e < next.size() && std::isdigit(static_cast<unsigned char>(next[e]))) ++e;
                if (e > k) f.location = tc.file_path + ":" + next.substr(k, e - k);
            }
        }
        r.failures.push_back(std::move(f));
    }
    if (r.failures.empty()) r.failures.push_back({tc.file_path, "", first_text_line(said)});
    r.error_message = r.failures.front().text();
    return r;
}

}  // namespace pipeline::modules::build::test_detail
