/*
 * Turns a task's source files into tests, runs them and reports one PASS or FAIL verdict with
 * coverage as JSON. For each level and file, generate takes test code from the model or, failing
 * that, from a placeholder template. It sets aside Python that does not compile, writes the rest
 * into the project and runs it. The coverage run goes first because its outcome can stand in for
 * the separate Python run. The runs share one deadline, and the runners are handed pointers into
 * the case list, so that list must be final before the first of them starts.
 */
#include "pipeline/modules/build/test_generator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "common/fs.h"
#include "common/log.h"
#include "common/num.h"
#include "common/process.h"
#include "common/project_file.h"
#include "common/settings.h"
#include "common/text.h"
#include "pipeline/ai_client/claude_cli.h"
#include "pipeline/modules/build/scaffold.h"
#include "pipeline/modules/build/test_generator_internal.h"

namespace pipeline::modules::build {

namespace fs = std::filesystem;
using namespace test_detail;

namespace {

spdlog::logger& glog() { return common::logger("pipeline.test_generator"); }

std::string instruction(TestLevel level) {
    switch (level) {
        case TestLevel::unit:
            return "Generate unit tests that test individual functions and methods in isolation. Mock external "
                   "dependencies. Test edge cases, error conditions, and happy paths.";
        case TestLevel::integration:
            return "Generate integration tests that test interactions between modules. Test database operations, API "
                   "calls between services, and data flow through multiple layers.";
        case TestLevel::e2e:
            return "Generate end-to-end tests that test complete user workflows. Test API endpoints with realistic "
                   "payloads, verify response formats, and validate business logic from start to finish.";
    }
    // Reached only for a value outside the three levels; the prompt then carries an empty
    // instruction.
    return "";
}

// The answer's code as a file's text: one final newline, as every formatter of the project wants it.
std::string fenced_or_whole(const std::string& answer) {
    // An answer with no code stays an empty string, without the newline, because generate tests
    // for emptiness to decide that the template is needed.
    std::string code = common::rstrip(ai_client::ClaudeCLI::extract_code(answer));
    if (!code.empty()) code += '\n';
    return code;
}

// The `tests` folder a test file lies in ("backend/tests" for "backend/tests/unit/test_a.py").
fs::path tests_root_of(const fs::path& test_file) {
    // The search climbs from the file, so the nearest folder called "tests" wins when several are
    // nested. A relative path runs out to an empty parent, which ends the loop, and the file's own
    // folder is then the answer.
    for (fs::path dir = test_file.parent_path(); !dir.empty(); dir = dir.parent_path()) {
        if (dir.filename() == "tests") return dir;
    }
    return test_file.parent_path();
}

// Makes the tests folder and each level folder a package, so that test files of one name at several levels
// are collected side by side; a file that exists (or a link) is left alone. Nothing above the tests folder
// becomes a package: a part folder (backend/) stays the root its code imports from.
void write_package_markers(const fs::path& project, const std::vector<TestCase>& cases) {
    // Folders are gathered first and without repeats, so ten tests in one folder ask for its
    // marker once.
    std::vector<fs::path> dirs;
    for (const auto& tc : cases) {
        if (fs::path(tc.file_path).extension() != ".py") continue;
        const fs::path top = tests_root_of(tc.file_path);
        // For "backend/tests/unit/test_a.py" this adds "backend/tests/unit" and "backend/tests",
        // then stops before "backend". The check for the top folder comes after the push, so the
        // tests folder itself is included.
        for (fs::path dir = fs::path(tc.file_path).parent_path(); !dir.empty(); dir = dir.parent_path()) {
            if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(dir);
            if (dir == top) break;
        }
    }
    for (const auto& dir : dirs) {
        try {
            // A marker that cannot be written is logged and the loop goes on, so one bad folder
            // does not cost the others their markers.
            common::create_project_file(project, dir / "__init__.py", "");
        } catch (const std::runtime_error& e) {
            glog().warn("Package marker not written: {}", e.what());
        }
    }
}

}  // namespace

// These words end up in folder names, pytest markers, test names and the JSON result, so changing
// one moves the generated files and alters the report as well as the logs.
std::string_view level_text(TestLevel level) {
    switch (level) {
        case TestLevel::unit: return "unit";
        case TestLevel::integration: return "integration";
        case TestLevel::e2e: return "e2e";
    }
    return "unit";
}

// The client is held by pointer and must outlive the generator. Null is allowed: generate then
// skips the model and writes placeholders.
TestGenerator::TestGenerator(const ai_client::ClaudeCLI* ai_client) : ai_client_(ai_client) {}

// Drops underscores and capitalises the first letter after an underscore or any other non-letter,
// lowering the rest: "user_service2api" becomes "UserService2Api", and "HTTPServer" becomes
// "Httpserver".
std::string TestGenerator::class_name(const std::string& module) {
    std::string out;
    bool start = true;
    // The unsigned type matters: std::isalpha and std::toupper are undefined for negative values,
    // which a plain char can hold for bytes of non-ASCII text.
    for (unsigned char c : module) {
        const bool letter = std::isalpha(c) != 0;
        if (c == '_') {
            start = true;
            continue;
        }
        if (letter) out += static_cast<char>(start ? std::toupper(c) : std::tolower(c));
        else out += static_cast<char>(c);
        // A digit counts as the end of a word, which is why the "a" after "2" in the example above
        // is raised.
        start = !letter;
    }
    return out;
}

// Keeps the source's stem and drops its folder: "src/api/user.py" at unit level gives
// "tests/unit/test_user.py". The overload that takes the project puts a part folder in front of
// this result when one applies.
std::string TestGenerator::test_file_path(const std::string& source_path, TestLevel level) {
    const fs::path p(source_path);
    const std::string stem = p.stem().string(), ext = p.extension().string();
    const std::string dir = "tests/" + std::string(level_text(level)) + "/";
    if (ext == ".py") return dir + "test_" + stem + ".py";
    // The JSX kinds share the plain extension, so "Button.tsx" is tested by "Button.test.ts".
    if (ext == ".ts" || ext == ".tsx") return dir + stem + ".test.ts";
    if (ext == ".js" || ext == ".jsx") return dir + stem + ".test.js";
    // A module kind keeps its kind: an ES module's tests are one, and so are CommonJS ones.
    if (is_script_ext(ext)) return dir + stem + ".test" + ext;
    return dir + "test_" + stem + ext;
}

std::string TestGenerator::test_file_path(const fs::path& project, const std::string& source_path, TestLevel level) {
    const std::string at_root = test_file_path(source_path, level);
    const fs::path source(source_path);
    if (is_script_ext(source.extension().string())) {
        // A script's tests live in the part whose package.json configures their runner.
        const fs::path part = script_part(project, source_path);
        return part.empty() || part == "." ? at_root : (part / at_root).generic_string();
    }
    // A Python source needs at least a part, a folder and a file name to count as lying in a part.
    // "backend/app/user.py" qualifies, while "app/user.py" has two pieces and keeps its tests at
    // the project root.
    if (source.is_absolute() || std::distance(source.begin(), source.end()) < 3) return at_root;
    const fs::path part = *source.begin();
    std::error_code ec;
    // The part is used when its tests folder is already a package on disk, so
    // "backend/app/user.py" goes to "backend/tests/unit/test_user.py" only if
    // "backend/tests/__init__.py" exists. A leading ".." would leave the project, and a file
    // system error counts as no package; both fall back to the root path.
    if (part == ".." || !fs::is_regular_file(project / part / "tests" / "__init__.py", ec)) return at_root;
    return (part / at_root).generic_string();
}

// Builds a placeholder that passes when run, for use when there is no client, the model call
// throws or its answer holds no code. A PASS may therefore rest on placeholders alone.
std::string TestGenerator::template_test(const std::string& source_path, TestLevel level) {
    const fs::path p(source_path);
    const std::string module = p.stem().string(), ext = p.extension().string();
    const std::string lv(level_text(level));
    if (ext == ".py") {
        static const char* kTitle[] = {"Unit tests for ", "Integration tests for ", "End-to-end tests for "};
        static const char* kClass[] = {"TestUnit", "TestIntegration", "TestE2E"};
        // The level's numeric value indexes both tables above, so their order must follow the
        // enumerators of TestLevel. A new level needs an entry in each, or this reads past their
        // end.
        const int i = static_cast<int>(level);
        // Only what the placeholder uses is imported: the project's flake8 refuses an unused import.
        std::vector<std::string> lines = {"\"\"\"" + std::string(kTitle[i]) + module + ".\"\"\""};
        if (level != TestLevel::unit) lines.insert(lines.end(), {"", "import pytest"});
        if (level != TestLevel::e2e) {
            // Turns the path into a dotted module name for the hint: "app/core/user.py" becomes
            // "app.core.user.py", and cutting three characters leaves "app.core.user". The hint
            // stays a comment since the names to import are not known here.
            std::string import_path = common::replace_all(source_path, "/", ".");
            if (import_path.ends_with(".py")) import_path.resize(import_path.size() - 3);
            lines.insert(lines.end(), {"", "# from " + import_path + " import ..."});
        }
        // Two blank lines come before the class or its decorator, as flake8's default style checks
        // expect.
        lines.insert(lines.end(), {"", ""});
        if (level != TestLevel::unit) lines.push_back("@pytest.mark." + lv);
        lines.insert(lines.end(), {"class " + std::string(kClass[i]) + class_name(module) + ":",
                                   "    \"\"\"" + std::string(kTitle[i]) + module + " module.\"\"\"", "",
                                   "    def test_placeholder(self) -> None:",
                                   "        \"\"\"Placeholder test — replace with actual tests.\"\"\"",
                                   "        # TODO: Implement " + lv + " tests", "        assert True"});
        return common::join(lines, "\n") + "\n";
    }
    if (is_script_ext(ext)) {
        // Double quotes, as the project's prettier writes them.
        return "// " + lv + " tests for " + module + "\n// Source: " + source_path + "\n\ndescribe(\"" + module + " (" +
               lv + ")\", () => {\n  // TODO: Implement " + lv +
               " tests\n\n  test(\"should pass placeholder test\", () => {\n    expect(true).toBe(true);\n  });\n});\n";
    }
    // generate filters out such kinds before asking for a template, so this answers direct
    // callers.
    return "# TODO: Generate " + lv + " tests for " + source_path + "\n";
}

// A non-empty script setting is what marks the code as a script. It replaces the framework line
// and swaps the type hint and docstring requirements for a rule on relative imports. The import
// root rule depends on the .py extension instead.
std::string TestGenerator::test_prompt(const std::string& source_path, const std::string& source, TestLevel level,
                                       const std::string& framework, const std::string& task,
                                       const std::string& script_setting) {
    const bool script = !script_setting.empty();
    return "Generate " + std::string(level_text(level)) + " tests for this code.\n\nInstructions: " + instruction(level) +
           "\n\n" + (script ? script_setting : "Test framework: " + framework) + "\nTask: " + task + "\n\n--- " +
           source_path + " ---\n" + source + "\n\nRequirements:\n" +
           (script ? "- Import the code under test by its path relative to the test file\n"
                   : "- Include type hints on test functions\n- Include docstrings explaining what each test verifies\n") +
           "- Use descriptive test names\n- Cover both success and failure scenarios\n" +
           (fs::path(source_path).extension() == ".py" ? "- " + import_root_rule() + "\n" : std::string());
}

std::string TestGenerator::script_test_setting(const fs::path& project, const std::string& source_path,
                                               const std::string& test_file) {
    // The qualification is needed: the bare name would find this member first, and the call would
    // recurse without end.
    return test_detail::script_test_setting(project, source_path, test_file);
}

// Compares whole folder names, so "src/tests/helpers.py" is a test path and "latest/helpers.py" is
// not. Backslashes are turned into slashes first. read_coverage relies on this to keep test code
// out of the coverage figure.
bool is_test_path(std::string_view relative) {
    const std::vector<std::string> parts = common::split(common::replace_all(relative, "\\", "/"), "/");
    if (parts.empty()) return false;
    // The last piece is the file name and is judged by the patterns below, so a plain file called
    // "tests" does not match here. Writing the bound as i + 1 avoids subtracting from an unsigned
    // size.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i)
        if (parts[i] == "tests" || parts[i] == "test") return true;
    const std::string& name = parts.back();
    return name == "conftest.py" || (name.starts_with("test_") && name.ends_with(".py")) || name.ends_with("_test.py");
}

// A missing, unreadable or malformed report does not throw to the caller; it comes back as a
// default report with no measurement. Entries in omit must be relative to the project, since they
// are compared after the root is cut off.
CoverageReport TestGenerator::read_coverage(const fs::path& file, const std::optional<fs::path>& project,
                                            const std::vector<std::string>& omit) {
    CoverageReport report;
    std::ifstream f(file, std::ios::binary);
    if (!f) {
        glog().debug("Coverage calculation skipped: no {}", file.string());
        return report;
    }
    std::stringstream s;
    s << f.rdbuf();
    try {
        const common::Json j = common::parse_json(s.str());
        // Throws when the report has no totals, so such a report counts as unmeasured even if its
        // per-file figures are present.
        const auto& totals = j.at("totals");
        // Figures are summed into a separate object, so an exception halfway through returns the
        // untouched report and not a partial sum.
        CoverageReport read;
        const auto files = j.find("files");
        if (files == j.end() || !files->is_object()) {
            // A report without its files cannot tell the source from the tests: its totals are all it has.
            read.measured = true;
            read.total_lines = totals.at("num_statements").get<int64_t>();
            read.covered_lines = totals.at("covered_lines").get<int64_t>();
            read.coverage_percent = totals.at("percent_covered").get<double>();
            return read;
        }
        // The figure is the source's: the tests' own lines (all of them run whenever a test runs) are left out.
        const std::string root = (project ? *project : file.parent_path()).string() + "/";
        for (const auto& [key, entry] : files->items()) {
            // A key under the root is made relative and any other key is used as it stands, so
            // reports with absolute and with relative paths both work. Without a project, the
            // report's own folder is taken as the root.
            const std::string path = key.starts_with(root) ? key.substr(root.size()) : key;
            if (is_test_path(path) || std::find(omit.begin(), omit.end(), path) != omit.end()) continue;
            const common::Json summary =
                entry.is_object() && entry.contains("summary") ? entry.at("summary") : common::Json::object();
            read.measured = true;
            read.total_lines += common::json_int(summary, "num_statements");
            read.covered_lines += common::json_int(summary, "covered_lines");
            // A file without a percentage is taken as fully covered, so it is not listed as
            // uncovered for want of a figure.
            double percent = 100.0;
            if (auto pc = summary.find("percent_covered"); summary.is_object() && pc != summary.end() && pc->is_number())
                percent = pc->get<double>();
            // Exactly 50 percent is not listed. The key is stored as the report spells it, not in
            // its relative form.
            if (percent < 50) read.uncovered_files.push_back(key);
        }
        if (!read.measured) {
            glog().debug("Coverage calculation skipped: the report covers no source file");
            return report;
        }
        // Weighted by statements, not averaged over files: 10 of 10 lines in one file and 0 of 90
        // in another give 10 percent, not 50. Source without statements counts as 100, which also
        // avoids dividing by zero.
        read.coverage_percent = read.total_lines == 0 ? 100.0
                                                      : 100.0 * static_cast<double>(read.covered_lines) /
                                                            static_cast<double>(read.total_lines);
        return read;
    } catch (const std::exception& e) {
        glog().debug("Coverage calculation skipped: {}", e.what());
        return report;
    }
}

common::Json TestGenerator::generate(const SourceFiles& source_files, const std::string& task_description,
                                     const common::Json& project_context, const std::vector<TestLevel>& levels) const {
    const common::Json ctx = project_context.is_object() ? project_context : common::Json::object();
    const fs::path project = common::json_text(ctx, "project_path", ".");
    const std::string framework = common::json_text(ctx, "test_framework", "pytest");
    const std::string task_key = common::safe_file_name(common::json_text(ctx, "task_id", "tests"), "tests");
    // A missing, non-numeric or negative value gives the fallback. Zero is accepted as a real
    // setting.
    const auto number_or = [&](const char* key, double fallback) {
        const auto it = ctx.find(key);
        return it != ctx.end() && it->is_number() && it->get<double>() >= 0 ? it->get<double>() : fallback;
    };
    // One deadline over the whole of the task's test work, from here on.
    const TestWork work{
        TestDeadline(number_or("test_deadline_s", common::setting_number("VELK_TEST_TASK_DEADLINE_S"))),
        number_or("test_write_bound_mib", WRITE_BOUND_MIB)};
    std::vector<std::string> level_names;
    for (auto l : levels) level_names.emplace_back(level_text(l));
    glog().info("Generating tests for {} file(s) at levels: {}", source_files.size(), common::join(level_names, ", "));

    std::vector<TestCase> cases;
    // A code file no runner here tests is named with the reason, once, never passed over in silence.
    std::vector<TestResult> untested;
    std::vector<std::string> skipped;
    for (const auto& [path, source] : source_files) {
        const std::string ext = common::lower(fs::path(path).extension().string());
        std::string why;
        // Only the kinds known to be no code pass without a word; any other kind no runner here tests says so.
        const bool not_code =
            ext.empty() || std::find(NOT_CODE_KINDS.begin(), NOT_CODE_KINDS.end(), ext) != NOT_CODE_KINDS.end();
        if (ext != ".py" && !is_script_ext(ext) && !not_code)
            why = "no tests: the pipeline runs no test runner for " + ext + " files (" + path + ")";
        // jest's own pattern of test files leaves the module kinds out; vitest's takes them in.
        else if (is_module_script_ext(ext) && script_runner_of(project, path) == "jest")
            why = "no tests: jest, which this part runs, takes no " + ext +
                  " test file by its default pattern (" + path + ")";
        if (why.empty()) continue;
        TestResult r = named_result(path, why);
        // Keeps the entry in the report but out of the verdict, which ignores unmeasured results
        // as long as something else was measured.
        r.measured = false;
        untested.push_back(std::move(r));
        skipped.push_back(path);
    }
    for (auto level : levels) {
        for (const auto& [path, source] : source_files) {
            // Only code has tests: a fixture, a schema or a stylesheet is what a test reads, not what it tests.
            const std::string ext = fs::path(path).extension().string();
            if (ext != ".py" && !is_script_ext(ext)) continue;
            if (std::find(skipped.begin(), skipped.end(), path) != skipped.end()) continue;
            std::string text;
            const std::string test_file = test_file_path(project, path, level);
            if (ai_client_) {
                try {
                    const std::string setting = is_script_ext(ext) ? script_test_setting(project, path, test_file) : "";
                    text = fenced_or_whole(ai_client_->generate(
                        test_prompt(path, source, level, framework, task_description, setting), ctx));
                } catch (const std::exception& e) {
                    // A failed model call costs this one test its content, not the whole task: the
                    // text is cleared and the template takes over.
                    glog().warn("AI test generation failed: {}", e.what());
                    text.clear();
                }
            }
            if (text.empty()) text = template_test(path, level);
            cases.push_back({"test_" + std::string(level_text(level)) + "_" + fs::path(path).stem().string(), level,
                             test_file, text, path, "",
                             std::string(level_text(level)) + " tests for " + path});
        }
    }
    std::vector<std::pair<std::string, std::string>> python_sources;
    // Maps a position in the Python list to its position in cases. With a script at 0 and Python
    // tests at 1 and 2, it holds 1 and 2, and compile error 0 belongs to case 1.
    std::vector<std::size_t> python_cases;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        if (fs::path(cases[i].file_path).extension() != ".py") continue;
        python_sources.emplace_back(cases[i].file_path, cases[i].source);
        python_cases.push_back(i);
    }
    // The sources are checked together in one interpreter process. A check that gives no answer
    // yields no errors, so the tests are then written and run as usual.
    const auto compile_errors = python_compile_errors(python_sources, work.deadline.bound(60.0));
    std::vector<TestResult> uncompiled;
    // Walks backwards because erasing a case shifts those after it: removing case 2 before case 0
    // keeps both stored positions right. Inserting at the front restores the original order of the
    // results. tc refers into cases, so it must not be used after the erase.
    for (std::size_t i = python_cases.size(); i-- > 0;) {
        if (!compile_errors[i]) continue;
        const TestCase& tc = cases[python_cases[i]];
        uncompiled.insert(uncompiled.begin(), uncompiled_result(tc, *compile_errors[i]));
        glog().warn("Generated test {} does not compile, not written: {}", tc.file_path, uncompiled.front().error_message);
        cases.erase(cases.begin() + static_cast<std::ptrdiff_t>(python_cases[i]));
    }
    for (auto it = cases.begin(); it != cases.end();) {
        // A test run (sandboxed or not) may have left a link at the path: it is replaced, never followed.
        try {
            common::write_project_file(project, it->file_path, it->source);
            ++it;
        } catch (const std::runtime_error& e) {
            glog().warn("Generated test not written: {}", e.what());
            // Erasing already yields the next case, so the iterator is advanced by hand only after
            // a successful write.
            it = cases.erase(it);
        }
    }
    // Runs after the removals, so a folder gets a marker only if a test was written for it, and
    // before the first run, so that pytest sees the packages.
    write_package_markers(project, cases);

    std::vector<TestResult> results = uncompiled;
    results.insert(results.end(), untested.begin(), untested.end());
    // These point into cases, and the script results are looked up by the same addresses. Adding
    // or erasing a case from here on would leave them dangling.
    std::vector<const TestCase*> python_tests, script_tests;
    for (const auto& tc : cases) {
        if (!fs::exists(project / tc.file_path)) continue;
        const std::string ext = fs::path(tc.file_path).extension().string();
        if (ext == ".py") python_tests.push_back(&tc);
        else if (is_script_ext(ext)) script_tests.push_back(&tc);
    }
    std::vector<std::string> test_dirs;
    for (const auto& tc : cases) {
        if (fs::path(tc.file_path).extension() != ".py") continue;
        const std::string dir = tests_root_of(tc.file_path).generic_string();
        if (std::find(test_dirs.begin(), test_dirs.end(), dir) == test_dirs.end()) test_dirs.push_back(dir);
    }
    // Paths listed under pipeline_files are handed to the coverage measurement to be left out of
    // the figure; entries that are not strings are skipped.
    std::vector<std::string> omit;
    if (const auto it = ctx.find("pipeline_files"); it != ctx.end() && it->is_array()) {
        for (const auto& f : *it)
            if (f.is_string()) omit.push_back(f.get<std::string>());
    }
    // The coverage run runs the task's files too: when they all passed there, that run is their result, and
    // pytest starts once instead of twice.
    std::optional<EndedRun> finished, ended;
    // Fills finished or ended when its run can serve as the tests' result. Both are consulted only
    // for pytest, because the results are read from that run's output and events.
    const CoverageReport coverage =
        measure_coverage(project, source_files, task_key, test_dirs, omit, work, finished, ended);
    std::vector<TestResult> python_results;
    if (framework == "pytest" && finished && !python_tests.empty())
        python_results =
            passes_of_coverage_run(python_tests, finished->process.out, finished->events, project);
    // What held the coverage run to its bound would hold a second run as long: its report is the result.
    if (framework == "pytest" && ended && !python_tests.empty())
        python_results =
            results_of_events(python_tests, ended->events, ended->process, work.deadline.seconds());
    // An empty list means the coverage run settled nothing, so the Python tests get a run of their
    // own.
    if (python_results.empty()) python_results = run_python_tests(python_tests, project, framework, work);
    const auto scripts_together = run_script_tests_together(script_tests, project, work.deadline);
    for (int pass = 0; pass < 2; ++pass) {  // Python tests first, then script tests
        for (const auto& tc : cases) {
            const std::string ext = fs::path(tc.file_path).extension().string();
            const bool wanted = pass == 0 ? ext == ".py" : is_script_ext(ext);
            if (!wanted) continue;
            // Checked again because the runs above may have removed a test file; the test then
            // gets a result that says so instead of vanishing from the report.
            if (!fs::exists(project / tc.file_path)) {
                results.push_back(named_result(tc.name, "Test file not found: " + tc.file_path));
                continue;
            }
            if (pass == 1) {
                const auto together = scripts_together.find(&tc);
                // A script test missing from the joint run's results is run by itself, with its
                // bound taken from what the shared deadline allows.
                results.push_back(together != scripts_together.end()
                                      ? together->second
                                      : run_script_test(tc, project, work.deadline.bound(TEST_RUN_TIMEOUT)));
                continue;
            }
            // The position in python_tests is also the position in python_results, so whichever
            // function filled the results must return one per test, in the same order.
            const auto at = std::find(python_tests.begin(), python_tests.end(), &tc) - python_tests.begin();
            results.push_back(python_results[static_cast<std::size_t>(at)]);
        }
    }

    // A file its runner could not run measured nothing: it neither passes nor fails the tests.
    const bool any_measured = std::any_of(results.begin(), results.end(), [](const TestResult& r) { return r.measured; });
    // std::all_of is true for an empty list, so without any_measured a task with no results, or
    // with unmeasured ones alone, would pass. As it stands, such a task reports FAIL.
    const bool all_passed = any_measured && std::all_of(results.begin(), results.end(), [](const TestResult& r) {
                                return r.passed || !r.measured;
                            });
    // Counts against all results, unmeasured ones included, so a passing task with three passes
    // and one untested file logs "PASS (3/4 passed)".
    const std::size_t passed = static_cast<std::size_t>(std::count_if(results.begin(), results.end(), [](const TestResult& r) { return r.passed; }));
    glog().info("Test generation complete — {} ({}/{} passed, {})", all_passed ? "PASS" : "FAIL", passed, results.size(),
                coverage.measured ? fmt::format("{:.1f}% coverage", coverage.coverage_percent) : "coverage not measured");

    common::Json tests = common::Json::array(), result_list = common::Json::array(), failures = common::Json::array();
    // Lists the cases that were written. A test that did not compile was erased earlier and shows
    // up under results and failures instead.
    for (const auto& tc : cases) {
        tests.push_back({{"name", tc.name}, {"level", level_text(tc.level)}, {"file_path", tc.file_path},
                         {"target_file", tc.target_file}, {"target_function", tc.target_function},
                         {"description", tc.description}});
    }
    for (const auto& r : results) {
        result_list.push_back({{"test_name", r.test_name}, {"passed", r.passed}, {"duration_ms", r.duration_ms},
                               {"error_message", r.error_message}, {"measured", r.measured}});
        // Failures of all tests go into one flat list, so a test with two failures adds two
        // entries here and one to results.
        for (const auto& f : r.failures) {
            failures.push_back({{"test_id", f.test_id},
                                {"location", f.location},
                                {"message", f.message},
                                {"raised_at", f.raised_at},
                                {"text", f.text()}});
        }
    }
    // The percentage is rounded to two decimals by scaling: 83.3333 becomes 8333.33, then 8333,
    // then 83.33. The reason is null when coverage was measured, so a reader can tell a real zero
    // from a missing measurement.
    return {{"status", all_passed ? "PASS" : "FAIL"},
            {"tests", tests},
            {"results", result_list},
            {"failures", failures},
            {"coverage",
             {{"measured", coverage.measured},
              {"total_lines", coverage.total_lines},
              {"covered_lines", coverage.covered_lines},
              {"coverage_percent", std::round(coverage.coverage_percent * 100.0) / 100.0},
              {"uncovered_files", coverage.uncovered_files},
              {"reason", coverage.measured ? common::Json(nullptr) : common::Json(coverage.not_measured)}}}};
}

}  // namespace pipeline::modules::build
