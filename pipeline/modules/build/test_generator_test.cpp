#include "pipeline/modules/build/test_generator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "common/process.h"
#include "common/test_support.h"
#include "common/text.h"
#include "pipeline/ai_client/claude_cli.h"
#include "pipeline/modules/quality/quality_test_support.h"
#include "common/launch_test_support.h"
#include "pipeline/modules/build/test_generator_test_support.h"

namespace pipeline::modules::build {
namespace {

namespace fs = std::filesystem;
using generator_testing::have_pytest_cov;

// Reads a whole file byte for byte. A file that cannot be opened gives an empty string and no
// error, so an absent file and an empty one look the same to the caller.
std::string gen_slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The empty subclass gives the suite its own name; root_ and project_ come from the base class.
class TestGeneratorTest : public generator_testing::NpxProjectTest {};

// Checks the naming rules on their own, as pure functions of the path and the level: no project
// and no runner are needed.
TEST(TestGeneratorNaming, TestFileByExtensionAndClassName) {
    struct Row {
        const char* source;
        TestLevel level;
        const char* test_file;
    };
    // The source's folder is dropped and the level picks the folder under tests/. A script is
    // named stem.test.ext, where .tsx shortens to .ts and .jsx to .js, while .mjs and .cjs keep
    // their kind. Other files take a test_ prefix and keep their own extension, as site.yaml does.
    for (const auto& row : std::vector<Row>{{"app/services/user_service.py", TestLevel::unit, "tests/unit/test_user_service.py"},
                                            {"src/api/client.tsx", TestLevel::unit, "tests/unit/client.test.ts"},
                                            {"src/a.ts", TestLevel::e2e, "tests/e2e/a.test.ts"},
                                            {"web/app.jsx", TestLevel::integration, "tests/integration/app.test.js"},
                                            {"web/server.mjs", TestLevel::unit, "tests/unit/server.test.mjs"},
                                            {"web/config.cjs", TestLevel::e2e, "tests/e2e/config.test.cjs"},
                                            {"conf/site.yaml", TestLevel::unit, "tests/unit/test_site.yaml"}}) {
        EXPECT_EQ(TestGenerator::test_file_path(row.source, row.level), row.test_file) << row.source;
    }
    // Underscores vanish and each word gets one capital, the rest lowered. A digit ends a word, so
    // oAuth2client is read as "oAuth2" and "client" and gives Oauth2Client.
    EXPECT_EQ(TestGenerator::class_name("user_service"), "UserService");
    EXPECT_EQ(TestGenerator::class_name("oAuth2client"), "Oauth2Client");
    EXPECT_EQ(TestGenerator::template_test("a/b.cfg", TestLevel::e2e), "# TODO: Generate e2e tests for a/b.cfg\n");
}

// Feeds hand-written reports straight to read_coverage, so the arithmetic is checked without
// running pytest.
TEST(TestGeneratorCoverage, FigureIsTheSourcesWithTheTestsLeftOut) {
    common::testing::TempRoot root;
    const fs::path f = root.path() / "cov.json";
    // The totals count the tests too, as a coverage run over the whole project gives them.
    std::ofstream(f) << R"({"totals": {"num_statements": 66, "covered_lines": 54, "percent_covered": 81.8},
        "files": {"app/a.py": {"summary": {"num_statements": 10, "covered_lines": 4, "percent_covered": 40.0}},
                  "app/b.py": {"summary": {"num_statements": 30, "covered_lines": 15, "percent_covered": 50}},
                  "c.py": {},
                  "tests/__init__.py": {"summary": {"num_statements": 0, "covered_lines": 0, "percent_covered": 100}},
                  "tests/unit/test_a.py": {"summary": {"num_statements": 12, "covered_lines": 12, "percent_covered": 100}},
                  "app/test_b.py": {"summary": {"num_statements": 6, "covered_lines": 6, "percent_covered": 100}},
                  "app/b_test.py": {"summary": {"num_statements": 4, "covered_lines": 4, "percent_covered": 100}},
                  "backend/test/helpers.py": {"summary": {"num_statements": 2, "covered_lines": 1, "percent_covered": 50}},
                  "conftest.py": {"summary": {"num_statements": 2, "covered_lines": 2, "percent_covered": 100}}}})";
    // Only app/a.py and app/b.py count: 10 + 30 = 40 statements and 4 + 15 = 19 covered lines, so
    // 19 / 40 = 47.5 percent and not the 81.8 of the totals. c.py has no summary and adds nothing.
    // The others drop out by their folder (tests, test) or by their name (test_ prefix, _test
    // suffix, conftest.py).
    const auto r = TestGenerator::read_coverage(f);
    EXPECT_TRUE(r.measured);
    EXPECT_EQ(r.total_lines, 40);
    EXPECT_EQ(r.covered_lines, 19);
    EXPECT_DOUBLE_EQ(r.coverage_percent, 47.5);
    // A file does not have to be at zero to be listed: app/a.py is named at 40 percent, while
    // app/b.py at exactly 50 is not.
    EXPECT_EQ(r.uncovered_files, std::vector<std::string>{"app/a.py"});

    // A report of nothing but tests measured no source.
    std::ofstream(f, std::ios::trunc) << R"({"totals": {"num_statements": 3, "covered_lines": 3, "percent_covered": 100},
        "files": {"tests/test_x.py": {"summary": {"num_statements": 3, "covered_lines": 3, "percent_covered": 100}}}})";
    // The one entry is a test and is left out, so the full marks in the totals must not be used as
    // a fallback here; that fallback is for a report with no files section, as in the next step.
    EXPECT_FALSE(TestGenerator::read_coverage(f).measured);
    // Without its files a report has only its totals to give.
    std::ofstream(f, std::ios::trunc) << R"({"totals": {"num_statements": 8, "covered_lines": 2, "percent_covered": 25}})";
    EXPECT_DOUBLE_EQ(TestGenerator::read_coverage(f).coverage_percent, 25.0);
    // Broken JSON, an array where an object belongs and a count given as a string must each end in
    // an empty report and not in an exception.
    for (const char* bad : {"{not json", "[]", R"({"totals": {"num_statements": "x"}})"}) {
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before read_coverage opens it.
        std::ofstream(f, std::ios::trunc) << bad;
        const auto empty = TestGenerator::read_coverage(f);
        EXPECT_EQ(empty.total_lines, 0) << bad;
        EXPECT_TRUE(empty.uncovered_files.empty()) << bad;
    }
}

TEST_F(TestGeneratorTest, TemplateTestsForPythonPassUnderPytest) {
    const std::string source = "def f() -> int:\n    return 1\n";
    fs::create_directories(project_ / "app/services");
    // The source is on disk as well as in the map given to generate(), because coverage is
    // measured on the files of the project.
    std::ofstream(project_ / "app/services/user_service.py") << source;
    const auto out = TestGenerator().generate({{"app/services/user_service.py", source}}, "Users",
                                              {{"project_path", project_.string()}});
    // No levels are passed, so the one source gets a test at each of the three, in the order unit,
    // integration, e2e. The indexes below rely on that order.
    ASSERT_EQ(out["tests"].size(), 3u);
    // Each row pairs a path with text its file must contain. The integration and e2e rows include
    // the line above the class, so the pytest marker has to sit directly on it.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"tests/unit/test_user_service.py", "class TestUnitUserService:"},
        {"tests/integration/test_user_service.py", "@pytest.mark.integration\nclass TestIntegrationUserService:"},
        {"tests/e2e/test_user_service.py", "@pytest.mark.e2e\nclass TestE2EUserService:"}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(out["tests"][i]["file_path"], expected[i].first);
        EXPECT_NE(gen_slurp(project_ / expected[i].first).find(expected[i].second), std::string::npos) << expected[i].first;
    }
    EXPECT_EQ(out["tests"][0]["name"], "test_unit_user_service");
    EXPECT_EQ(out["tests"][1]["description"], "integration tests for app/services/user_service.py");
    // The path app/services/user_service.py turns into a dotted module name, but only inside a
    // comment: the placeholder can run even if the source cannot be imported.
    EXPECT_NE(gen_slurp(project_ / expected[0].first).find("# from app.services.user_service import ..."), std::string::npos);
    ASSERT_EQ(out["results"].size(), 3u);
    for (const auto& r : out["results"]) EXPECT_TRUE(r["passed"].get<bool>()) << r.dump();
    EXPECT_EQ(out["status"], "PASS");
    // The package markers give the three files called test_user_service.py different module names.
    // Without them pytest's default import mode stops with an error at the second file of the same
    // name.
    for (const char* marker : {"tests/__init__.py", "tests/unit/__init__.py", "tests/integration/__init__.py",
                               "tests/e2e/__init__.py"})
        EXPECT_EQ(gen_slurp(project_ / marker), "") << marker;

    // The checks above have been made by now, so a machine without pytest-cov skips only the
    // coverage figures and the direct run that follow.
    if (!have_pytest_cov()) GTEST_SKIP() << "pytest or pytest-cov is not installed (scripts/install-deps installs them)";
    // The placeholders import nothing: the source's two statements are all uncovered, whatever the tests' own
    // lines.
    EXPECT_TRUE(out["coverage"]["measured"].get<bool>()) << out["coverage"].dump();
    EXPECT_EQ(out["coverage"]["total_lines"], 2) << out["coverage"].dump();
    EXPECT_EQ(out["coverage"]["covered_lines"], 0);
    EXPECT_EQ(out["coverage"]["coverage_percent"], 0.0);
    EXPECT_EQ(out["coverage"]["uncovered_files"], common::Json::array({"app/services/user_service.py"}));
    // The three files of one name at three levels are collected together.
    common::ProcessOptions options;
    options.cwd = project_;
    options.timeout_s = 120;
    // With the cache provider off, this run leaves no .pytest_cache in the project. A clash
    // between the equal file names would show up as a collection error and a non-zero exit code.
    const auto all = common::testing::run_from_test({"pytest", "tests", "-q", "-p", "no:cacheprovider"}, options);
    EXPECT_EQ(all.exit_code, 0) << all.out << all.err;
}

// Mixes a test that already lies in the project with generated placeholders, to show which lines
// end up in the figure.
TEST_F(TestGeneratorTest, CoverageIsOfTheCodeUnderTestNotOfTheTests) {
    if (!have_pytest_cov()) GTEST_SKIP() << "pytest or pytest-cov is not installed (scripts/install-deps installs them)";
    // Two source files in a folder that is no package: one half exercised by a passing test, one untested.
    fs::create_directories(project_ / "app/services");
    // Six statements: the two def lines, the return of f, and the if and two returns of g.
    // Importing the module runs both def lines, calling f adds its return, and the body of g stays
    // unrun.
    const std::string users = "def f() -> int:\n    return 1\n\n\ndef g(x: int) -> int:\n    if x > 0:\n"
                              "        return x\n    return -x\n";
    const std::string report = "def h() -> int:\n    return 2\n";
    std::ofstream(project_ / "app/services/users.py") << users;
    std::ofstream(project_ / "app/services/report.py") << report;
    fs::create_directories(project_ / "tests/unit");
    std::ofstream(project_ / "tests/unit/test_calls.py")
        << "from app.services.users import f\n\n\ndef test_f() -> None:\n    assert f() == 1\n";
    // generate() adds placeholders for both sources, but these import nothing. The covered lines
    // expected below can only come from test_calls.py, so the coverage run has to take in tests
    // the project already had.
    const auto out = TestGenerator().generate({{"app/services/users.py", users}, {"app/services/report.py", report}},
                                              "Users", {{"project_path", project_.string()}},
                                              {TestLevel::unit});
    for (const auto& r : out["results"]) EXPECT_TRUE(r["passed"].get<bool>()) << r.dump();
    const auto& cov = out["coverage"];
    ASSERT_TRUE(cov["measured"].get<bool>()) << cov.dump();
    // users.py: the two definitions and f's return of six statements; report.py: none of two.
    EXPECT_EQ(cov["total_lines"], 8) << cov.dump();
    // 3 of 8 is 37.5 percent. users.py on its own stands at 3 of 6, which is 50 percent, and is
    // not listed; report.py at 0 of 2 is listed and counted although no test imports it.
    EXPECT_EQ(cov["covered_lines"], 3) << cov.dump();
    EXPECT_EQ(cov["coverage_percent"], 37.5);
    EXPECT_EQ(cov["uncovered_files"], common::Json::array({"app/services/report.py"}));
}

// A failed coverage run must cost the figure only, not the verdict on the tests.
TEST_F(TestGeneratorTest, CoverageThatPytestRefusesIsNotMeasuredAndSaysSo) {
    if (!have_pytest_cov()) GTEST_SKIP() << "pytest or pytest-cov is not installed (scripts/install-deps installs them)";
    // A pytest that runs tests but refuses coverage options, as an older pytest-cov refuses a report kind.
    const fs::path bin = root_.path() / "refusing";
    fs::create_directories(bin);
    // The wrapper looks for --cov anywhere in its arguments and then leaves with 4, pytest's code
    // for a usage error. Other calls go to pytest by its absolute path; a bare name would find
    // this wrapper again through PATH and start it without end.
    std::ofstream(bin / "pytest") << "#!/bin/sh\ncase \"$*\" in *--cov*) echo 'error: unrecognized arguments' >&2; "
                                     "exit 4 ;; esac\nexec /usr/bin/pytest \"$@\"\n";
    fs::permissions(bin / "pytest", fs::perms::owner_all);
    root_.set("PATH", bin.string() + ":/usr/bin:/bin");
    // A leftover report that claims 9 of 9 lines. Reading it would turn the refused run into 100
    // percent, and the time set an hour back marks it as older than this run.
    std::ofstream(project_ / ".coverage.json") << R"({"totals": {"num_statements": 9, "covered_lines": 9, "percent_covered": 100}})";
    fs::last_write_time(project_ / ".coverage.json", fs::file_time_type::clock::now() - std::chrono::hours(1));
    // The capture has to be in place before generate() logs, and it is opened at info level so
    // that it takes more than warnings.
    testing::LogLines logged("pipeline.test_generator", spdlog::level::info);
    const auto out = TestGenerator().generate({{"m.py", "X = 1\n"}}, "t", {{"project_path", project_.string()}},
                                              {TestLevel::unit});
    // The test still passes because it is run again without coverage options, which the wrapper
    // lets through.
    EXPECT_EQ(out["status"], "PASS");
    EXPECT_FALSE(out["coverage"]["measured"].get<bool>());
    EXPECT_EQ(out["coverage"]["total_lines"], 0);  // the stale report of an earlier run is not read
    bool warned = false, completion_says_so = false;
    for (const auto& line : logged.lines()) {
        // Matched by its beginning, as more text may follow the status; the completion line below
        // has to match as a whole, counts included.
        warned = warned || line.starts_with("Coverage not measured: pytest exited with status 4");
        completion_says_so = completion_says_so || line == "Test generation complete — PASS (1/1 passed, coverage not measured)";
    }
    EXPECT_TRUE(warned);
    EXPECT_TRUE(completion_says_so);
}

// The coverage run reports each test: a task whose tests all pass there starts pytest once, and a task with a
// failing test gets a run of its own files, which names the failure.
TEST_F(TestGeneratorTest, PassingTestsStartPytestOnceAndAFailureGetsARunOfItsOwn) {
    if (!have_pytest_cov()) GTEST_SKIP() << "pytest or pytest-cov is not installed (scripts/install-deps installs them)";
    const fs::path bin = root_.path() / "counting";
    const fs::path log = root_.path() / "pytest.log";
    fs::create_directories(bin);
    // Each start appends its arguments as one line, so the number of lines is the number of
    // starts. The real pytest then takes over the process, and its exit code and output reach the
    // generator unchanged.
    std::ofstream(bin / "pytest") << "#!/bin/sh\necho \"$*\" >> '" << log.string() << "'\nexec /usr/bin/pytest \"$@\"\n";
    fs::permissions(bin / "pytest", fs::perms::owner_all);
    root_.set("PATH", bin.string() + ":/usr/bin:/bin");
    // pytest's one question about its timeout plugin is no start of the tests.
    const auto starts = [&] {
        std::vector<std::string> out;
        for (auto& l : common::split(common::rstrip(gen_slurp(log)), "\n"))
            if (!l.ends_with("--version")) out.push_back(l);
        return out;
    };

    std::ofstream(project_ / "m.py") << "X = 1\n";
    // This generation also creates the tests folder, which the conftest.py written further down
    // needs: a file stream creates no folders.
    const auto passing = TestGenerator().generate({{"m.py", "X = 1\n"}}, "t",
                                                  {{"project_path", project_.string()}, {"task_id", "task_1"}},
                                                  {TestLevel::unit});
    EXPECT_EQ(passing["status"], "PASS") << passing.dump();
    ASSERT_EQ(passing["results"].size(), 1u);
    EXPECT_TRUE(passing["results"][0]["passed"].get<bool>());
    EXPECT_TRUE(passing["coverage"]["measured"].get<bool>()) << passing["coverage"].dump();
    ASSERT_EQ(starts().size(), 1u) << gen_slurp(log);
    // The single start is the coverage run, so the passing result above was taken from its report
    // and not from a second run.
    EXPECT_NE(starts()[0].find("--cov="), std::string::npos);

    // The project's own hook fails the second task's test when it is called.
    std::ofstream(project_ / "tests/conftest.py")
        << "def pytest_runtest_call(item):\n    if 'test_n.py' in item.nodeid:\n        raise AssertionError('planted')\n";
    // Starts the count over for the second task. The first task's test_m.py is still in the
    // project, but the hook looks for test_n.py only and leaves it alone.
    fs::remove(log);
    std::ofstream(project_ / "n.py") << "Y = 2\n";
    const auto failing = TestGenerator().generate({{"n.py", "Y = 2\n"}}, "t",
                                                  {{"project_path", project_.string()}, {"task_id", "task_2"}},
                                                  {TestLevel::unit});
    EXPECT_EQ(failing["status"], "FAIL") << failing.dump();
    ASSERT_EQ(failing["failures"].size(), 1u) << failing.dump();
    // The failure is named by its full pytest id. The class name TestUnitN is built from the level
    // and the stem of n.py, as for the placeholders above.
    EXPECT_NE(failing["failures"][0]["text"].get<std::string>().find(
                  "tests/unit/test_n.py::TestUnitN::test_placeholder failed"),
              std::string::npos)
        << failing["failures"].dump();
    EXPECT_NE(failing["failures"][0]["text"].get<std::string>().find("AssertionError"), std::string::npos)
        << failing["failures"].dump();
    const auto runs = starts();
    // passes_of_coverage_run gives results only when every file passed. Here one failed, so the
    // task's file is run once more, and the log holds the coverage run first and the task's own
    // run second.
    ASSERT_EQ(runs.size(), 2u) << gen_slurp(log);
    EXPECT_NE(runs[0].find("--cov="), std::string::npos);
    EXPECT_EQ(runs[1].find("--cov"), std::string::npos) << "the task's own run measures no coverage";
    EXPECT_NE(runs[1].find("tests/unit/test_n.py"), std::string::npos);
}

// A script's tests live in the part whose package.json configures their runner and run there with it; a
// runner that is not configured, or that never got to the tests, measured nothing.
TEST_F(TestGeneratorTest, ScriptTestsRunInTheirPartWithTheRunnerItConfigures) {
    struct Case {
        const char* name;
        const char* manifest;  // frontend/package.json; nullptr: none
        const char* runner_out;
        const char* want_path;
        const char* want_call;  // the npx call; empty: none
        // When measured is false the runner was missing or gave no report, and want is compared
        // with the result's error message. When it is true and passed is false there is a real
        // failure, and want is compared with the text in the failures list.
        bool measured, passed;
        const char* want;  // the error message (not measured) or the failure's text
    };
    // The rows go from no manifest to a runner that reports a failing test. In the vitest row the
    // output speaks of a passed file, yet the run must count as failed: FAKE_NPX_EXIT is not set
    // here, and those words alone make no pass. In the last row jest prints a path relative to
    // frontend/, and the expected failure gives it from the project root. @R@ stands for the
    // report path, which is known only once the project folder is.
    const Case cases[] = {
        {"no package.json anywhere", nullptr, "", "tests/unit/client.test.ts", "", false, false,
         "no package.json holds tests/unit/client.test.ts, so no test runner is configured for it"},
        {"a package.json that names no runner", R"({"name": "web"})", "", "frontend/tests/unit/client.test.ts", "",
         false, false, "frontend/package.json configures no test runner (jest or vitest)"},
        {"jest that never reached the tests", R"({"scripts": {"test": "jest"}})", "",
         "frontend/tests/unit/client.test.ts", "--no-install jest tests/unit/client.test.ts --no-coverage --json --outputFile=@R@\n", false,
         false, "not measured: jest could not run frontend/tests/unit/client.test.ts: it printed no report"},
        {"vitest named among the dependencies", R"({"devDependencies": {"vitest": "^1.0.0"}})",
         "Test Files  1 passed (1)", "frontend/tests/unit/client.test.ts",
         "--no-install vitest run tests/unit/client.test.ts --no-coverage --reporter=default --reporter=json "
         "--outputFile=@R@\n", true, false,
         "frontend/tests/unit/client.test.ts failed: Test Files  1 passed (1)"},
        {"a failing jest test is named with its place", R"({"scripts": {"test": "jest --ci"}})",
         "  \u25cf client \u203a adds\n\n    expect(received).toBe(expected)\n\n      at Object.toBe "
         "(tests/unit/client.test.ts:4:5)\n\nTest Suites: 1 failed, 1 total",
         "frontend/tests/unit/client.test.ts", "--no-install jest tests/unit/client.test.ts --no-coverage --json --outputFile=@R@\n", true,
         false,
         "frontend/tests/unit/client.test.ts::client \u203a adds failed at frontend/tests/unit/client.test.ts:4: "
         "expect(received).toBe(expected)"},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty project, since a package.json left by the case before
        // would configure a runner where none is expected.
        fs::remove_all(project_);
        fs::create_directories(project_ / "frontend/src/api");
        // A case that expects no call compares an empty want_call with this log. Removing the log
        // makes it read as empty; otherwise the call of the case before would still be there.
        fs::remove(root_.path() / "npx.log");
        if (c.manifest) std::ofstream(project_ / "frontend/package.json") << c.manifest;
        // Set for each case, also when it is empty, so that no output carries over from the case
        // before.
        root_.set("FAKE_NPX_OUT", c.runner_out);
        const auto out = TestGenerator().generate({{"frontend/src/api/client.tsx", "export const c = 1;\n"}}, "Client",
                                                  {{"project_path", project_.string()}}, {TestLevel::unit});
        ASSERT_EQ(out["tests"].size(), 1u) << c.name;
        EXPECT_EQ(out["tests"][0]["file_path"], c.want_path) << c.name;
        // The test is written even where no runner is configured: a test that cannot be measured
        // still stays in the project.
        EXPECT_TRUE(fs::exists(project_ / c.want_path)) << c.name;
        // The runner's JSON report goes to the pipeline's own folder of the project.
        const std::string report = (project_ / ".pipeline_coverage/frontend_tests_unit_client.test.ts.report.json").string();
        // The report's name is the test's path in the project with each slash turned into an
        // underscore, so tests of the same name in different folders get different reports.
        // Comparing the whole log also shows that npx was started once at most.
        EXPECT_EQ(gen_slurp(root_.path() / "npx.log"), common::replace_all(c.want_call, "@R@", report)) << c.name;
        ASSERT_EQ(out["results"].size(), 1u) << c.name;
        const auto& r = out["results"][0];
        EXPECT_EQ(r["measured"].get<bool>(), c.measured) << c.name;
        EXPECT_EQ(r["passed"].get<bool>(), c.passed) << c.name;
        if (c.measured) {
            ASSERT_EQ(out["failures"].size(), 1u) << c.name << out.dump();
            EXPECT_EQ(out["failures"][0]["text"], c.want) << c.name;
            EXPECT_EQ(out["status"], "FAIL") << c.name;
        } else {
            EXPECT_EQ(r["error_message"], c.want) << c.name;
        }
    }
}

// The jest tests of one part run in one start when jest's report names each of them as passed; a report that
// leaves one out gives each file a run of its own.
TEST_F(TestGeneratorTest, JestTestsOfOnePartRunInOneStart) {
    struct Case {
        const char* name;
        const char* report;
        // The npx starts expected: 1 when the shared run settles all three files, and 4 when it
        // does not, that is the shared run plus one run for each level's file.
        std::size_t calls;
    };
    // The integration line of the first report carries a duration, as jest adds to slow files, and
    // must still be recognised. The second report leaves that file out although the exit code is
    // 0, so the code alone does not settle a shared run.
    const Case cases[] = {
        {"every file passed",
         "PASS tests/unit/total.test.js\nPASS tests/integration/total.test.js (1.2 s)\nPASS tests/e2e/total.test.js\n"
         "Test Suites: 3 passed, 3 total",
         1},
        {"a file the report does not name",
         "PASS tests/unit/total.test.js\nPASS tests/e2e/total.test.js\nTest Suites: 2 passed, 2 total", 4},
    };
    for (const auto& c : cases) {
        fs::remove_all(project_);
        fs::create_directories(project_ / "frontend/src");
        fs::remove(root_.path() / "npx.log");
        std::ofstream(project_ / "frontend/package.json") << R"({"scripts": {"test": "jest"}})";
        root_.set("FAKE_NPX_OUT", c.report);
        root_.set("FAKE_NPX_EXIT", "0");
        const auto out = TestGenerator().generate({{"frontend/src/total.js", "export const t = 1;\n"}}, "Total",
                                                  {{"project_path", project_.string()}});
        const auto calls = common::split(common::rstrip(gen_slurp(root_.path() / "npx.log")), "\n");
        ASSERT_EQ(calls.size(), c.calls) << c.name << "\n" << gen_slurp(root_.path() / "npx.log");
        // The shared start names the files relative to frontend/ and asks for no JSON report; it
        // is judged by the printed PASS lines. A run of a single file does ask for one, as the
        // test above shows.
        EXPECT_EQ(calls[0], "--no-install jest tests/unit/total.test.js tests/integration/total.test.js "
                            "tests/e2e/total.test.js --no-coverage")
            << c.name;
        ASSERT_EQ(out["results"].size(), 3u) << c.name;
        for (const auto& r : out["results"]) {
            EXPECT_TRUE(r["measured"].get<bool>()) << c.name << r.dump();
            EXPECT_TRUE(r["passed"].get<bool>()) << c.name << r.dump();
        }
    }
}

TEST_F(TestGeneratorTest, NoRunnerAtAllAndNoFiles) {
    // PATH points at one folder into which this test puts nothing, so a runner looked up by name
    // cannot be found. The answer must still name the missing package.json, not a program that
    // failed to start.
    root_.set("PATH", (root_.path() / "empty").string());
    const auto out = TestGenerator().generate({{"a.js", "x"}}, "t", {{"project_path", project_.string()}}, {TestLevel::unit});
    EXPECT_EQ(out["results"][0]["error_message"], "no package.json holds tests/unit/a.test.js, so no test runner is configured for it");
    EXPECT_FALSE(out["results"][0]["measured"].get<bool>());
    EXPECT_EQ(out["coverage"]["total_lines"], 0);
    EXPECT_EQ(out["coverage"]["reason"], "no Python test was written");
    // With no sources there is nothing that could pass, and an empty set of results counts as
    // FAIL.
    const auto none = TestGenerator().generate({}, "t", {{"project_path", project_.string()}});
    EXPECT_EQ(none["status"], "FAIL");
    EXPECT_TRUE(none["results"].empty());
}

TEST_F(TestGeneratorTest, TestsRunWithoutThePipelineSecretsInTheProject) {
    // Two planted values with text that is easy to search for; neither may turn up in what the
    // framework process sees.
    root_.set("ANTHROPIC_API_KEY", "sk-leak");
    root_.set("ZUMO_TOKEN", "zt-leak");
    // A framework that records the environment and arguments it ran with.
    const fs::path runner = root_.path() / "probe-runner";
    // The first command overwrites the file and the second appends, so it holds the environment of
    // the latest run followed by one line with its folder and arguments.
    std::ofstream(runner) << "#!/bin/sh\nenv > \"$FAKE_PROBE_OUT\"\necho \"$(pwd) $*\" >> \"$FAKE_PROBE_OUT\"\n";
    fs::permissions(runner, fs::perms::owner_all);
    // This variable has to reach the runner while the two above must not, so the environment is
    // filtered and not emptied.
    root_.set("FAKE_PROBE_OUT", (root_.path() / "probe.txt").string());
    const auto out = TestGenerator().generate({{"m.py", "x = 1\n"}}, "t",
                                              {{"project_path", project_.string()}, {"test_framework", runner.string()}},
                                              {TestLevel::unit});
    // The probe ends with a successful echo and so exits with 0, which is enough for a pass under
    // a framework given by its path.
    EXPECT_TRUE(out["results"][0]["passed"].get<bool>());
    const std::string seen = gen_slurp(root_.path() / "probe.txt");
    EXPECT_EQ(seen.find("sk-leak"), std::string::npos);
    EXPECT_EQ(seen.find("zt-leak"), std::string::npos);
    // One line shows that the run starts in the project, gets the test by its relative path and is
    // given pytest's options. It also proves that the probe wrote its file, without which the two
    // searches above would say nothing.
    EXPECT_NE(seen.find(project_.string() + " tests/unit/test_m.py -v --tb=line -rfE\n"), std::string::npos) << seen;
}

// A test that was asked for and cannot compile is no pass and no silence: it fails, named by its file and
// the line Python gives, and it is not written into the project.
TEST_F(TestGeneratorTest, AiTestsThatDoNotCompileAreNotWrittenAndFailNamingTheirLine) {
    root_.set("PATH", std::string(VELK_TEST_SOURCE_DIR) + "/tests/fakes/bin:" + std::getenv("PATH"));
    root_.set("VELK_CHAT_SERVICE_URL", "http://127.0.0.1:9");
    root_.set("FAKE_CLAUDE_LOG", (root_.path() / "calls").string());
    fs::create_directories(root_.path() / "calls");
    // Built after the variables above are set, so it sees them whether it reads them now or at the
    // call.
    ai_client::ClaudeCLI client;
    // The second parses but does not compile: a return outside any function.
    for (const char* answer : {"```python\ndef test_one(:\n    pass\n```\n", "```python\nreturn 1\n```\n"}) {
        root_.set("FAKE_CLAUDE_ANSWER", answer);
        // A new capture for each answer, so that front() below belongs to this answer and not to
        // the one before.
        testing::LogLines warnings("pipeline.test_generator");
        const auto out = TestGenerator(&client).generate({{"app/m.py", "X = 1"}}, "Make m",
                                                         {{"project_path", project_.string()}}, {TestLevel::unit});
        // The list of written tests stays empty while the results hold one entry. That entry is
        // measured and not passed, which makes the status FAIL and not an empty success.
        EXPECT_TRUE(out["tests"].empty()) << answer;
        EXPECT_EQ(out["status"], "FAIL") << answer;
        ASSERT_EQ(out["results"].size(), 1u) << answer;
        EXPECT_FALSE(out["results"][0]["passed"].get<bool>());
        EXPECT_TRUE(out["results"][0]["measured"].get<bool>());
        ASSERT_EQ(out["failures"].size(), 1u) << answer;
        EXPECT_EQ(out["failures"][0]["location"], "tests/unit/test_m.py:1") << out["failures"].dump();
        // rfind from position 0 is a test for a prefix. The words after it come from Python and
        // differ between its versions.
        EXPECT_EQ(out["failures"][0]["message"].get<std::string>().rfind("does not compile: SyntaxError: ", 0), 0u)
            << out["failures"].dump();
        EXPECT_FALSE(fs::exists(project_ / "tests/unit/test_m.py")) << answer;
        // front() on an empty list is undefined, so this check has to stop the test first.
        ASSERT_FALSE(warnings.lines().empty());
        EXPECT_EQ(warnings.lines().front().rfind("Generated test tests/unit/test_m.py does not compile, not written: ", 0), 0u)
            << warnings.lines().front();
    }
}

TEST_F(TestGeneratorTest, AiAnswerFencesBecomeTheTestAndThePromptNamesTheLevel) {
    root_.set("PATH", std::string(VELK_TEST_SOURCE_DIR) + "/tests/fakes/bin:" + std::getenv("PATH"));
    root_.set("VELK_CHAT_SERVICE_URL", "http://127.0.0.1:9");
    const fs::path calls = root_.path() / "calls";
    fs::create_directories(calls);
    root_.set("FAKE_CLAUDE_LOG", calls.string());
    // The greeting before the fence and the fence lines themselves must be gone from the file,
    // which is compared as a whole below.
    root_.set("FAKE_CLAUDE_ANSWER", "Sure:\n```python\ndef test_one() -> None:\n    assert 1 == 1\n```\n");
    ai_client::ClaudeCLI client;
    const auto out = TestGenerator(&client).generate({{"app/m.py", "X = 1"}}, "Make m",
                                                     {{"project_path", project_.string()}}, {TestLevel::integration});
    EXPECT_EQ(gen_slurp(project_ / "tests/integration/test_m.py"), "def test_one() -> None:\n    assert 1 == 1\n");
    EXPECT_EQ(out["status"], "PASS");
    const auto dir = *fs::directory_iterator(calls);
    std::string prompt;
    for (int i = 1; fs::exists(dir.path() / ("arg" + std::to_string(i))); ++i) prompt = gen_slurp(dir.path() / ("arg" + std::to_string(i)));
    // The logged prompt only has to begin with the text of test_prompt; more may follow. The
    // options name no test framework, so the one expected in it is pytest.
    EXPECT_EQ(prompt.rfind(TestGenerator::test_prompt("app/m.py", "X = 1", TestLevel::integration, "pytest", "Make m"), 0), 0u);
    EXPECT_NE(prompt.find("Instructions: Generate integration tests that test interactions between modules."), std::string::npos);
}

// Only code gets tests: a fixture or a stylesheet among a task's files is read by tests, never tested.
TEST_F(TestGeneratorTest, AFixtureOrStylesheetIsNoGeneratedTest) {
    // Both extensions, .sql and .css, are in NOT_CODE_KINDS.
    const auto out = TestGenerator().generate({{"db/seed.sql", "INSERT INTO t VALUES (1);\n"},
                                               {"static/site.css", "body { margin: 0; }\n"}},
                                              "Seed the shop", {{"project_path", project_.string()}});
    EXPECT_TRUE(out["tests"].empty()) << out.dump();
    EXPECT_TRUE(out["results"].empty()) << out.dump();
    // Not even the tests folder and its package markers are created when there is no test to
    // write.
    EXPECT_FALSE(fs::exists(project_ / "tests"));
}

// A test that hangs is bounded on its own: it fails by name when its time is up, and the file's other
// tests still run and pass.
TEST_F(TestGeneratorTest, AHangingTestIsANamedFailureOfItsOwnBound) {
    if (!have_pytest_cov()) GTEST_SKIP() << "pytest or pytest-cov is not installed (scripts/install-deps installs them)";
    // The option belongs to the timeout plugin, so a pytest without it rejects the command and the
    // test is skipped.
    if (!common::testing::run_from_test({"/usr/bin/pytest", "--timeout=1", "--version"}).ok())
        GTEST_SKIP() << "pytest's timeout plugin is not installed (scripts/install-deps installs it)";
    root_.set("PATH", std::string(VELK_TEST_SOURCE_DIR) + "/tests/fakes/bin:" + std::getenv("PATH"));
    root_.set("VELK_CHAT_SERVICE_URL", "http://127.0.0.1:9");
    // test_waits would sleep for an hour, so it is the bound that has to end it. It comes first in
    // the file, so test_quick gets its turn only if the session outlives the timeout.
    root_.set("FAKE_CLAUDE_ANSWER",
              "```python\nimport time\n\n\ndef test_waits() -> None:\n    time.sleep(3600)\n\n\n"
              "def test_quick() -> None:\n    assert 1 == 1\n```\n");
    std::ofstream(project_ / "m.py") << "X = 1\n";
    ai_client::ClaudeCLI client;
    const auto out = TestGenerator(&client).generate({{"m.py", "X = 1\n"}}, "Make m",
                                                     {{"project_path", project_.string()}, {"task_id", "task_1"}},
                                                     {TestLevel::unit});
    EXPECT_EQ(out["status"], "FAIL") << out.dump();
    // Exactly one failure: the test that ran out of time does not take test_quick down with it.
    ASSERT_EQ(out["failures"].size(), 1u) << out.dump();
    EXPECT_EQ(out["failures"][0]["test_id"], "tests/unit/test_m.py::test_waits") << out["failures"].dump();
    // The word comes from the timeout plugin's message and tells this failure apart from some
    // other error in the test.
    EXPECT_NE(out["failures"][0]["message"].get<std::string>().find("Timeout"), std::string::npos)
        << out["failures"].dump();
}

// A script test runs where the JS runtime can live: no address-space bound (it reserves far more than it
// uses), its heap bounded instead, and no colour codes in the report it is read by; its prompt names the
// part's runner, the folder it runs from and the module system, never pytest or type hints.
TEST_F(TestGeneratorTest, ScriptTestsRunUnderAHeapBoundWithoutColourFromAPromptOfTheirPart) {
    const fs::path seen = root_.path() / "npx.env";
    root_.set("FAKE_NPX_ENV", seen.string());
    root_.set("FAKE_NPX_OUT", "Test Files  1 passed (1)");
    // The output is the same as in the vitest row of the earlier test, which counts as failed;
    // here exit code 0 makes it a pass.
    root_.set("FAKE_NPX_EXIT", "0");
    root_.set("PATH", std::string(VELK_TEST_SOURCE_DIR) + "/tests/fakes/npx-bin:" + std::string(VELK_TEST_SOURCE_DIR) +
                          "/tests/fakes/bin:/usr/bin:/bin");
    root_.set("VELK_CHAT_SERVICE_URL", "http://127.0.0.1:9");
    const fs::path calls = root_.path() / "calls";
    fs::create_directories(calls);
    root_.set("FAKE_CLAUDE_LOG", calls.string());
    root_.set("FAKE_CLAUDE_ANSWER", "```ts\nimport { it, expect } from \"vitest\";\nit(\"adds\", () => expect(1).toBe(1));\n```\n");
    fs::create_directories(project_ / "frontend/src/api");
    // The dependency makes vitest the runner, and "type": "module" is what puts ES modules into
    // the prompt for a plain .ts file.
    std::ofstream(project_ / "frontend/package.json") << R"({"type": "module", "devDependencies": {"vitest": "^1.0.0"}})";
    ai_client::ClaudeCLI client;
    const auto out = TestGenerator(&client).generate({{"frontend/src/api/client.ts", "export const c = 1;\n"}}, "Client",
                                                     {{"project_path", project_.string()}}, {TestLevel::unit});
    ASSERT_EQ(out["results"].size(), 1u) << out.dump();
    EXPECT_TRUE(out["results"][0]["passed"].get<bool>()) << out.dump();
    const std::string env = gen_slurp(seen);
    // The 2048 is SCRIPT_HEAP_MIB. Each entry ends with its line break, so a longer value that
    // merely starts the same way does not match.
    for (const char* want : {"NO_COLOR=1\n", "FORCE_COLOR=0\n", "NODE_OPTIONS=--max-old-space-size=2048\n", "ulimit-v=unlimited\n"})
        EXPECT_NE(env.find(want), std::string::npos) << want << "\n" << env;
    std::string prompt;
    // Goes through the folders of all logged calls and keeps the last argument of the one visited
    // last.
    for (const auto& call : fs::directory_iterator(calls)) {
        for (int i = 1; fs::exists(call.path() / ("arg" + std::to_string(i))); ++i)
            prompt = gen_slurp(call.path() / ("arg" + std::to_string(i)));
    }
    // The prompt must give the test's path twice, from the project root and from frontend/,
    // because relative imports and the runner depend on where the file lies and where it is run.
    for (const char* want : {"Test runner: vitest (configured by frontend/package.json)\n",
                             "Test file: frontend/tests/unit/client.test.ts (run from frontend/ as tests/unit/client.test.ts)\n",
                             "Module system: ES modules (import/export), with describe, it and expect imported from \"vitest\"\n"})
        EXPECT_NE(prompt.find(want), std::string::npos) << want << "\n" << prompt;
    EXPECT_EQ(prompt.find("pytest"), std::string::npos) << prompt;
    EXPECT_EQ(prompt.find("type hints"), std::string::npos) << prompt;
}

}  // namespace
}  // namespace pipeline::modules::build
