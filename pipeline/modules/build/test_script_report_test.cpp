// A script test run is read from its runner's own JSON report (jest's and vitest's share a form): every
// failed test is named with its file, the test's own line, the first line of its failure and the frame of
// the project's code that raised it, never by the runner's banner. Every code file kind of a part gets
// tests or a stated reason. The runners are stand-ins replaying recorded reports.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "common/json.h"
#include "common/test_support.h"
#include "common/text.h"
#include "pipeline/modules/build/test_generator.h"
#include "pipeline/modules/build/test_generator_test_support.h"

namespace pipeline::modules::build {
namespace {

namespace fs = std::filesystem;

const std::string P = "/p/proj";

// A jest report (--json): one failing test whose failure the project's code raised, one passing.
const std::string JEST_REPORT =
    R"J({"numFailedTests": 1, "numTotalTests": 2, "success": false, "testResults": [
  {"name": "/p/proj/frontend/tests/unit/cart.test.ts", "status": "failed", "message": "", "assertionResults": [
    {"fullName": "cart adds an item", "title": "adds an item", "status": "passed", "failureMessages": []},
    {"fullName": "cart refuses a negative count", "title": "refuses a negative count", "status": "failed",
     "location": {"line": 9, "column": 3},
     "failureMessages": ["Error: count must be positive\n    at add (/p/proj/frontend/src/cart.ts:4:11)\n    at Object.<anonymous> (/p/proj/frontend/tests/unit/cart.test.ts:10:5)\n    at Promise.then.completed (/p/proj/frontend/node_modules/jest-circus/build/utils.js:298:28)"]}]}]})J";

// A vitest report (json reporter): an assertion that failed in the test itself, an ES module's place.
const std::string VITEST_REPORT =
    R"J({"numFailedTests": 1, "numTotalTests": 1, "success": false, "testResults": [
  {"name": "/p/proj/frontend/tests/unit/menu.test.ts", "status": "failed", "message": "", "assertionResults": [
    {"fullName": "menu > totals the prices", "title": "totals the prices", "status": "failed",
     "failureMessages": ["AssertionError: expected 3 to be 4 // Object.is equality\n    at file:///p/proj/frontend/tests/unit/menu.test.ts:6:21\n    at file:///p/proj/frontend/node_modules/@vitest/runner/dist/index.js:135:14"]}]}]})J";

// A file that did not load: no test of it ran.
const std::string BROKEN_REPORT =
    R"J({"numFailedTests": 0, "numTotalTests": 0, "success": false, "testResults": [
  {"name": "/p/proj/frontend/tests/unit/menu.test.ts", "status": "failed", "assertionResults": [],
   "message": "  \u25cf Test suite failed to run\n\n    Cannot find module '../src/menu' from 'tests/unit/menu.test.ts'\n\n      at Resolver.resolveModule (/p/proj/frontend/node_modules/jest-resolve/build/resolver.js:427:11)\n      at Object.<anonymous> (/p/proj/frontend/tests/unit/menu.test.ts:1:1)"}]})J";

TEST(ScriptReportReading, EachFailedTestIsNamedWithItsPlaceWhereverItWasRaised) {
    struct Case {
        const char* name;
        std::string report;
        std::string file;
        std::size_t tests;
        std::vector<std::string> failures;  // TestFailure::text() of each
    };
    const std::vector<Case> cases = {
        {"jest: raised in the project's code",
         JEST_REPORT,
         "frontend/tests/unit/cart.test.ts",
         2,
         {"frontend/tests/unit/cart.test.ts::cart refuses a negative count failed at "
          "frontend/tests/unit/cart.test.ts:10: Error: count must be positive (raised at "
          "frontend/src/cart.ts:4)"}},
        {"vitest: an assertion of the test",
         VITEST_REPORT,
         "frontend/tests/unit/menu.test.ts",
         1,
         {"frontend/tests/unit/menu.test.ts::menu > totals the prices failed at "
          "frontend/tests/unit/menu.test.ts:6: "
          "AssertionError: expected 3 to be 4 // Object.is equality"}},
        {"a file that did not load",
         BROKEN_REPORT,
         "frontend/tests/unit/menu.test.ts",
         0,
         {"frontend/tests/unit/menu.test.ts failed at frontend/tests/unit/menu.test.ts:1: Cannot find module "
          "'../src/menu' from 'tests/unit/menu.test.ts'"}},
        {"all passed, a skipped test not counted",
         R"({"testResults": [{"name": "/p/proj/web/tests/unit/a.test.js", "status": "passed", "assertionResults": [
             {"fullName": "a works", "status": "passed"}, {"fullName": "a later", "status": "pending"}]}]})",
         "web/tests/unit/a.test.js",
         1,
         {}},
    };
    for (const auto& c : cases) {
        const auto report = TestGenerator::read_script_report(c.report, P, c.file);
        ASSERT_TRUE(report) << c.name;
        EXPECT_EQ(report->tests, c.tests) << c.name;
        std::vector<std::string> got;
        for (const auto& f : report->failures) got.push_back(f.text());
        EXPECT_EQ(got, c.failures) << c.name;
    }
    for (const char* not_a_report : {"", "RUN v4.1.12 /p/proj/frontend", "{\"numTotalTests\": 1}", "[1, 2]"})
        EXPECT_FALSE(TestGenerator::read_script_report(not_a_report, P, "a.test.ts")) << not_a_report;
}

class ScriptRunTest : public generator_testing::NpxProjectTest {
  protected:
    std::string log() const {
        std::ifstream f(root_.path() / "npx.log");
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
};

// The failing vitest test is named by the runner's report, not its banner; an ES or CommonJS module gets
// tests of its own kind; a code kind no runner here tests says so.
TEST_F(ScriptRunTest, AFailingVitestTestIsNamedAndEveryCodeKindGetsTestsOrAReason) {
    generator_testing::write_file(project_ / "frontend/package.json",
                                  R"({"devDependencies": {"vitest": "^4.1.0"}})");
    fs::create_directories(project_ / "frontend/src");
    const std::string report = common::replace_all(VITEST_REPORT, "/p/proj", project_.string());
    std::ofstream(root_.path() / "report.json") << report;
    root_.set("FAKE_NPX_REPORT", (root_.path() / "report.json").string());
    root_.set("FAKE_NPX_OUT",
              " RUN  v4.1.12 " + (project_ / "frontend").string() + "\n\n Test Files  1 failed (1)");
    const auto out =
        TestGenerator().generate({{"frontend/src/menu.ts", "export const m = 1;\n"},
                                  {"frontend/src/server.mjs", "export const s = 1;\n"},
                                  {"frontend/src/legacy.cjs", "module.exports = {};\n"},
                                  {"frontend/src/App.vue", "<template></template>\n"},
                                  {"frontend/src/fmt.zig", "const std = @import(\"std\");\n"},
                                  {"frontend/src/site.css", "a {}\n"}},
                                 "Menu", {{"project_path", project_.string()}}, {TestLevel::unit});
    std::vector<std::string> files;
    for (const auto& t : out["tests"]) files.push_back(t["file_path"]);
    EXPECT_EQ(files, (std::vector<std::string>{"frontend/tests/unit/menu.test.ts",
                                               "frontend/tests/unit/server.test.mjs",
                                               "frontend/tests/unit/legacy.test.cjs"}));
    for (const char* run : {"vitest run tests/unit/menu.test.ts", "vitest run tests/unit/server.test.mjs",
                            "vitest run tests/unit/legacy.test.cjs"})
        EXPECT_NE(log().find(run), std::string::npos) << run << "\n" << log();
    EXPECT_EQ(out["status"], "FAIL");
    ASSERT_FALSE(out["failures"].empty()) << out.dump();
    EXPECT_EQ(out["failures"][0]["text"],
              "frontend/tests/unit/menu.test.ts::menu > totals the prices failed at "
              "frontend/tests/unit/menu.test.ts:6: "
              "AssertionError: expected 3 to be 4 // Object.is equality");
    for (const auto& f : out["failures"])
        EXPECT_EQ(f["text"].get<std::string>().find("RUN v4"), std::string::npos) << f.dump();
    // Any kind of code no runner here tests says so, listed or not; a kind known to be no code passes
    // quietly.
    std::map<std::string, std::string> reasons;
    for (const auto& r : out["results"]) {
        if (!r["measured"].get<bool>()) reasons[r["test_name"]] = r["error_message"];
    }
    EXPECT_EQ(reasons,
              (std::map<std::string, std::string>{
                  {"frontend/src/App.vue",
                   "no tests: the pipeline runs no test runner for .vue files (frontend/src/App.vue)"},
                  {"frontend/src/fmt.zig",
                   "no tests: the pipeline runs no test runner for .zig files (frontend/src/fmt.zig)"}}))
        << out["results"].dump();
}

// jest's default pattern of test files takes no module kind: such a source of a jest part says so.
TEST_F(ScriptRunTest, AModuleKindOfAJestPartIsNamedWithTheReasonItHasNoTests) {
    generator_testing::write_file(project_ / "web/package.json", R"({"scripts": {"test": "jest"}})");
    const auto out = TestGenerator().generate({{"web/src/server.mjs", "export const s = 1;\n"}}, "Server",
                                              {{"project_path", project_.string()}}, {TestLevel::unit});
    EXPECT_EQ(out["tests"], common::Json::array()) << out.dump();
    ASSERT_EQ(out["results"].size(), 1u) << out.dump();
    EXPECT_FALSE(out["results"][0]["measured"].get<bool>());
    EXPECT_EQ(out["results"][0]["error_message"],
              "no tests: jest, which this part runs, takes no .mjs test file by its default pattern "
              "(web/src/server.mjs)");
}

}  // namespace
}  // namespace pipeline::modules::build
