// A failing generated test is named by its id, the place it failed and its first failure line; the tests
// join the scaffold's own tests package instead of making a second one; each task keeps its own coverage.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/launch_test_support.h"
#include "common/process.h"
#include "common/test_support.h"
#include "pipeline/ai_client/claude_cli.h"
#include "pipeline/modules/build/test_generator.h"

namespace pipeline::modules::build {
namespace {

namespace fs = std::filesystem;

void failures_write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

bool failures_have_pytest() {
    return fs::exists("/usr/bin/pytest") &&
           common::testing::run_from_test({common::python_interpreter(), "-c", "import pytest_cov, coverage"}).ok();
}

TEST(TestReportReading, PytestFailuresAreNamedWithTheirPlaceAndFirstLine) {
    struct Case {
        const char* name;
        std::string output;
        std::vector<std::string> want;  // TestFailure::text() of each
    };
    const std::string p = "/p/proj";
    const std::vector<Case> cases = {
        {"one failed test of two",
         "collected 2 items\n\nbackend/tests/unit/test_calc.py F.   [100%]\n\n=== FAILURES ===\n" + p +
             "/backend/tests/unit/test_calc.py:5: assert -1 == 3\n=== short test summary info ===\n"
             "FAILED backend/tests/unit/test_calc.py::test_total - assert -1 == 3\n=== 1 failed, 1 passed in 0.02s ===\n",
         {"backend/tests/unit/test_calc.py::test_total failed at backend/tests/unit/test_calc.py:5: assert -1 == 3"}},
        {"two failures of one file keep their order",
         "=== FAILURES ===\n" + p + "/tests/unit/test_a.py:4: KeyError: 'x'\n" + p +
             "/tests/unit/test_a.py:9: AssertionError: wrong total\n=== short test summary info ===\n"
             "FAILED tests/unit/test_a.py::test_one - KeyError: 'x'\nFAILED tests/unit/test_a.py::TestA::test_two - Ass...\n",
         {"tests/unit/test_a.py::test_one failed at tests/unit/test_a.py:4: KeyError: 'x'",
          "tests/unit/test_a.py::TestA::test_two failed at tests/unit/test_a.py:9: AssertionError: wrong total"}},
        {"a test module that does not import",
         "=== ERRORS ===\n___ ERROR collecting backend/tests/unit/test_bad.py ___\nImportError while importing\n"
         "Traceback:\n/usr/lib/python3.11/importlib/__init__.py:126: in import_module\n"
         "backend/tests/unit/test_bad.py:1: in <module>\n    import nosuchmod\n"
         "E   ModuleNotFoundError: No module named 'nosuchmod'\n=== short test summary info ===\n"
         "ERROR backend/tests/unit/test_bad.py\n!!! Interrupted: 1 error during collection !!!\n",
         {"backend/tests/unit/test_bad.py failed at backend/tests/unit/test_bad.py:1: ModuleNotFoundError: No module "
          "named 'nosuchmod'"}},
        {"a summary line without its report keeps the summary's words",
         "=== short test summary info ===\nFAILED tests/unit/test_b.py::test_x - ZeroDivisionError: division by zero\n",
         {"tests/unit/test_b.py::test_x failed: ZeroDivisionError: division by zero"}},
        {"a passing run names nothing", "collected 1 item\n\ntests/unit/test_c.py .\n=== 1 passed in 0.01s ===\n", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (const auto& f : TestGenerator::read_pytest_failures(c.output, p)) got.push_back(f.text());
        EXPECT_EQ(got, c.want) << c.name;
    }
}

// The scaffold's part folders (backend/ with its tests package): generated tests join that package, no
// marker makes backend/ a package, and the real pytest names the failing test; mypy over the project finds
// one `tests` package, not two.
class TestGeneratorPlacementTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_.set("VELK_CHAT_SERVICE_URL", "http://127.0.0.1:9");
        root_.set("PATH", std::string(VELK_TEST_SOURCE_DIR) + "/tests/fakes/bin:" + std::getenv("PATH"));
        project_ = root_.path() / "shop";
        for (const char* f : {"backend/app/__init__.py", "backend/tests/__init__.py", "backend/tests/conftest.py"})
            failures_write(project_ / f, "");
        failures_write(project_ / "backend/app/calc.py",
                       "def total(a: int, b: int) -> int:\n    \"\"\"The sum.\"\"\"\n    return a - b\n");
    }
    common::testing::TempRoot root_;
    fs::path project_;
};

TEST_F(TestGeneratorPlacementTest, TestsJoinTheScaffoldsPackageAndAFailureIsNamed) {
    EXPECT_EQ(TestGenerator::test_file_path(project_, "backend/app/calc.py", TestLevel::unit),
              "backend/tests/unit/test_calc.py");
    // A source at the top, or in a folder without a tests package, is tested at the project's root.
    EXPECT_EQ(TestGenerator::test_file_path(project_, "calc.py", TestLevel::unit), "tests/unit/test_calc.py");
    EXPECT_EQ(TestGenerator::test_file_path(project_, "frontend/src/App.tsx", TestLevel::e2e), "tests/e2e/App.test.ts");
    EXPECT_EQ(TestGenerator::test_file_path(project_, "../backend/app/calc.py", TestLevel::unit),
              "tests/unit/test_calc.py");
    if (!failures_have_pytest()) GTEST_SKIP() << "pytest or pytest-cov is not installed (scripts/install-deps installs them)";

    root_.set("FAKE_CLAUDE_ANSWER",
              "```python\nfrom app.calc import total\n\n\ndef test_total() -> None:\n    assert total(1, 2) == 3\n\n\n"
              "def test_zero() -> None:\n    assert total(0, 0) == 0\n```\n");
    ai_client::ClaudeCLI client;
    const auto out = TestGenerator(&client).generate(
        {{"backend/app/calc.py", "def total(a: int, b: int) -> int:\n    return a - b\n"}}, "Sum",
        {{"project_path", project_.string()}, {"task_id", "task_1"}}, {TestLevel::unit});
    ASSERT_EQ(out["tests"].size(), 1u);
    EXPECT_EQ(out["tests"][0]["file_path"], "backend/tests/unit/test_calc.py");
    EXPECT_TRUE(fs::exists(project_ / "backend/tests/unit/__init__.py"));
    EXPECT_FALSE(fs::exists(project_ / "backend/__init__.py"));
    EXPECT_FALSE(fs::exists(project_ / "tests"));
    EXPECT_EQ(out["status"], "FAIL");
    ASSERT_EQ(out["failures"].size(), 1u) << out.dump();
    EXPECT_EQ(out["failures"][0]["text"],
              "backend/tests/unit/test_calc.py::test_total failed at backend/tests/unit/test_calc.py:5: assert -1 == 3");
    // The task's coverage is its own file, beside no other task's.
    EXPECT_TRUE(out["coverage"]["measured"].get<bool>()) << out["coverage"].dump();
    EXPECT_TRUE(fs::exists(project_ / ".pipeline_coverage/task_1.json"));
    EXPECT_FALSE(fs::exists(project_ / ".coverage.json"));
    EXPECT_FALSE(fs::exists(project_ / ".coverage"));

    if (!common::on_path("mypy")) GTEST_SKIP() << "mypy is not installed";
    common::ProcessOptions options;
    options.cwd = project_;
    options.timeout_s = 300;
    const auto mypy = common::testing::run_from_test({"mypy", "--cache-dir=/dev/null", project_.string()}, options);
    EXPECT_EQ(mypy.out.find("Duplicate module"), std::string::npos) << mypy.out;
    EXPECT_EQ(mypy.exit_code, 0) << mypy.out << mypy.err;
}

TEST_F(TestGeneratorPlacementTest, TasksTestedOneAfterAnotherKeepTheirOwnCoverage) {
    if (!failures_have_pytest()) GTEST_SKIP() << "pytest or pytest-cov is not installed (scripts/install-deps installs them)";
    failures_write(project_ / "backend/app/calc.py", "def total(a: int, b: int) -> int:\n    return a + b\n");
    failures_write(project_ / "backend/app/other.py", "def half(a: int) -> int:\n    if a > 0:\n        return a // 2\n"
                                                      "    return 0\n");
    root_.set("FAKE_CLAUDE_RULES", (root_.path() / "rules").string());
    failures_write(root_.path() / "rules/a.match", "backend/app/calc.py");
    failures_write(root_.path() / "rules/a.answer",
                   "```python\nfrom app.calc import total\n\n\ndef test_total() -> None:\n    assert total(1, 2) == 3\n```\n");
    failures_write(root_.path() / "rules/b.match", "backend/app/other.py");
    failures_write(root_.path() / "rules/b.answer",
                   "```python\nfrom app.other import half\n\n\ndef test_half() -> None:\n    assert half(4) == 2\n```\n");
    ai_client::ClaudeCLI client;
    const auto first = TestGenerator(&client).generate({{"backend/app/calc.py", "x"}}, "Sum",
                                                       {{"project_path", project_.string()}, {"task_id", "task_1"}},
                                                       {TestLevel::unit});
    const auto second = TestGenerator(&client).generate({{"backend/app/other.py", "x"}}, "Half",
                                                        {{"project_path", project_.string()}, {"task_id", "task/2"}},
                                                        {TestLevel::unit});
    EXPECT_EQ(first["status"], "PASS") << first.dump();
    EXPECT_EQ(second["status"], "PASS") << second.dump();
    EXPECT_TRUE(fs::exists(project_ / ".pipeline_coverage/task_1.json"));
    // A task id is reduced to a plain file name inside the coverage folder.
    EXPECT_TRUE(fs::exists(project_ / ".pipeline_coverage/task_2.json"));
    EXPECT_EQ(first["coverage"]["uncovered_files"], common::Json::array({"backend/app/other.py"})) << first.dump();
    EXPECT_TRUE(second["coverage"]["measured"].get<bool>()) << second["coverage"].dump();
}

}  // namespace
}  // namespace pipeline::modules::build
