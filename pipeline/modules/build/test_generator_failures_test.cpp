// A failing generated test is named by its id, the place it failed and its first failure line; the tests
// join the scaffold's own tests package instead of making a second one; each task keeps its own coverage.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/fs.h"
#include "common/json.h"
#include "common/launch_test_support.h"
#include "common/process.h"
#include "common/test_support.h"
#include "pipeline/ai_client/claude_cli.h"
#include "pipeline/modules/build/project_path.h"
#include "pipeline/modules/build/test_generator.h"
#include "pipeline/modules/build/test_generator_test_support.h"

namespace pipeline::modules::build {
namespace {

namespace fs = std::filesystem;

using generator_testing::have_pytest_cov;
using generator_testing::write_file;

// Checks how failures are named, where generated tests are placed and how coverage is kept per
// task. The first test feeds recorded pytest output to read_pytest_failures and starts nothing.
// The placement fixture builds a project with a backend/tests package, and its tests let the fake
// client answer with fixed test code, which the generator writes and runs with the real pytest.
// The ShadowingPackage test works on files alone and calls clear_shadowing_package, which may
// delete a folder, so each of its cases gets a project of its own.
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
        {"a test module with a syntax error is named by the line Python gives",
         "=== ERRORS ===\n___ ERROR collecting tests/test_syn.py ___\n"
         "/usr/lib/python3/dist-packages/_pytest/python.py:618: in _importtestmodule\n"
         "    mod = import_path(self.path, mode=importmode, root=self.config.rootpath)\n"
         "E     File \"" + p + "/tests/test_syn.py\", line 3\nE       def test_a(:\nE                  ^\n"
         "E   SyntaxError: invalid syntax\n=== short test summary info ===\nERROR tests/test_syn.py\n",
         {"tests/test_syn.py failed at tests/test_syn.py:3: SyntaxError: invalid syntax"}},
        {"a module-level error with no line still names its file",
         "=== ERRORS ===\n___ ERROR collecting tests/test_name.py ___\nE   NameError: name 'x' is not defined\n"
         "=== short test summary info ===\nERROR tests/test_name.py - NameError: name 'x' is not defined\n",
         {"tests/test_name.py failed at tests/test_name.py: NameError: name 'x' is not defined"}},
        {"a summary line without its report keeps the summary's words",
         "=== short test summary info ===\nFAILED tests/unit/test_b.py::test_x - ZeroDivisionError: division by zero\n",
         {"tests/unit/test_b.py::test_x failed: ZeroDivisionError: division by zero"}},
        {"a passing run names nothing", "collected 1 item\n\ntests/unit/test_c.py .\n=== 1 passed in 0.01s ===\n", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        for (const auto& f : TestGenerator::read_pytest_failures(c.output, p)) got.push_back(f.text());
        // Comparing whole lists also checks number and order: an invented failure breaks the
        // passing case, and a swapped pair breaks the case with two failures.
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
            write_file(project_ / f, "");
        // The function subtracts, so total(1, 2) gives -1 and total(0, 0) gives 0: of the two
        // tests generated below, one fails and one passes.
        write_file(project_ / "backend/app/calc.py",
                       "def total(a: int, b: int) -> int:\n    \"\"\"The sum.\"\"\"\n    return a - b\n");
    }
    common::testing::TempRoot root_;
    fs::path project_;
};

TEST_F(TestGeneratorPlacementTest, TestsJoinTheScaffoldsPackageAndAFailureIsNamed) {
    // The path checks need no pytest and stand before the skip, so they run on a machine without
    // it too.
    EXPECT_EQ(TestGenerator::test_file_path(project_, "backend/app/calc.py", TestLevel::unit),
              "backend/tests/unit/test_calc.py");
    // A source at the top, or in a folder without a tests package, is tested at the project's root.
    EXPECT_EQ(TestGenerator::test_file_path(project_, "calc.py", TestLevel::unit), "tests/unit/test_calc.py");
    // The frontend folder has no tests package, so the path falls back to the project's root, and
    // the .tsx source gets a test file ending in .test.ts.
    EXPECT_EQ(TestGenerator::test_file_path(project_, "frontend/src/App.tsx", TestLevel::e2e), "tests/e2e/App.test.ts");
    // A path that starts with ".." does not count as lying in backend, although it names that
    // folder further on, and gets the layout at the root.
    EXPECT_EQ(TestGenerator::test_file_path(project_, "../backend/app/calc.py", TestLevel::unit),
              "tests/unit/test_calc.py");
    if (!have_pytest_cov()) GTEST_SKIP() << "pytest or pytest-cov is not installed (scripts/install-deps installs them)";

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
    // In its default import mode pytest puts the first folder above the test file that has no
    // __init__.py on the import path. Here that is backend, which lets "from app.calc import
    // total" work without a pytest.ini. A marker in backend would move this up to the project's
    // root, and app would no longer be found.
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
    // This is the default data file of coverage at the project's root. If the run wrote there,
    // tasks tested in the same project would share it.
    EXPECT_FALSE(fs::exists(project_ / ".coverage"));

    // The checks above have already run by now; skipping here leaves out only the mypy part.
    if (!common::on_path("mypy")) GTEST_SKIP() << "mypy is not installed";
    common::ProcessOptions options;
    options.cwd = project_;
    options.timeout_s = 300;
    // Naming /dev/null as the cache folder keeps mypy from writing a cache into the project.
    const auto mypy = common::testing::run_from_test({"mypy", "--cache-dir=/dev/null", project_.string()}, options);
    // Checked apart from the exit code, so that a second `tests` package shows up as such and not
    // just as some mypy error.
    EXPECT_EQ(mypy.out.find("Duplicate module"), std::string::npos) << mypy.out;
    EXPECT_EQ(mypy.exit_code, 0) << mypy.out << mypy.err;
}

// A test file that does not import is named with its place and hides no other file: the others still run,
// their failures are named, a file whose tests passed passes, and a file none of whose tests ran measured
// nothing. The pipeline's own modules are not counted in the coverage.
TEST_F(TestGeneratorPlacementTest, ACollectionErrorHidesNoOtherFileAndEachFileIsJudgedByWhatRan) {
    if (!have_pytest_cov()) GTEST_SKIP() << "pytest or pytest-cov is not installed (scripts/install-deps installs them)";
    // This makes the modules importable as app.<name>. The answer for calc.py imports
    // backend.app.calc instead, and that import is the one expected to fail.
    write_file(project_ / "pytest.ini", "[pytest]\npythonpath = backend\n");
    const fs::path rules = root_.path() / "rules";
    struct Rule {
        const char* source;
        const char* answer;
    };
    // Each answer leads to another outcome: calc.py's test file does not import, minus.py's test
    // fails because 3 - 1 is 2 and not 3, plus.py's test passes, and empty.py's file imports well,
    // since VALUE is 1, but defines no test function.
    const Rule answers[] = {
        {"backend/app/calc.py", "```python\nfrom backend.app.calc import total\n\n\ndef test_total() -> None:\n"
                                "    assert total(1, 2) == -1\n```\n"},
        {"backend/app/minus.py", "```python\nfrom app.minus import minus\n\n\ndef test_minus() -> None:\n"
                                 "    assert minus(3, 1) == 3\n```\n"},
        {"backend/app/plus.py", "```python\nfrom app.plus import plus\n\n\ndef test_plus() -> None:\n"
                                "    assert plus(1, 1) == 2\n```\n"},
        {"backend/app/empty.py", "```python\nfrom app.empty import VALUE\n\nassert VALUE == 1\n```\n"},
    };
    int n = 0;
    for (const auto& a : answers) {
        // The counter gives each rule a file pair of its own, 1.match with 1.answer up to 4.match
        // with 4.answer.
        const std::string name = std::to_string(++n);
        write_file(rules / (name + ".match"), std::string("--- ") + a.source + " ---");
        write_file(rules / (name + ".answer"), a.answer);
    }
    root_.set("FAKE_CLAUDE_RULES", rules.string());
    write_file(project_ / "backend/app/minus.py", "def minus(a: int, b: int) -> int:\n    return a - b\n");
    write_file(project_ / "backend/app/plus.py", "def plus(a: int, b: int) -> int:\n    return a + b\n");
    write_file(project_ / "backend/app/empty.py", "VALUE = 1\n");
    // No generated test imports this module. It is listed in pipeline_files below, so it must stay
    // out of the coverage figures although it lies in the project.
    write_file(project_ / "ai_safety.py", "def unused() -> int:\n    return 1\n");
    ai_client::ClaudeCLI client;
    // The order of the sources fixes the order of the results, which the table of wanted values
    // follows: calc, minus, plus, empty.
    const auto out = TestGenerator(&client).generate(
        {{"backend/app/calc.py", "x"}, {"backend/app/minus.py", "x"}, {"backend/app/plus.py", "x"},
         {"backend/app/empty.py", "x"}},
        "Sums", {{"project_path", project_.string()}, {"task_id", "t"}, {"pipeline_files", common::Json::array({"ai_safety.py"})}},
        {TestLevel::unit});
    ASSERT_EQ(out["results"].size(), 4u) << out.dump();
    struct Want {
        bool passed, measured;
    };
    // A file that does not import counts as measured and failed, since its error is a finding. The
    // file without a test is neither passed nor measured, so it can't be taken for a success or a
    // failure.
    const Want want[] = {{false, true}, {false, true}, {true, true}, {false, false}};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(out["results"][i]["passed"].get<bool>(), want[i].passed) << out["results"][i].dump();
        EXPECT_EQ(out["results"][i]["measured"].get<bool>(), want[i].measured) << out["results"][i].dump();
    }
    EXPECT_EQ(out["results"][3]["error_message"], "no test of backend/tests/unit/test_empty.py ran");
    std::vector<std::string> texts;
    for (const auto& f : out["failures"]) texts.push_back(f["text"].get<std::string>());
    // The list has two entries: empty.py adds none, because a file in which no test ran is told by
    // its error message and not as a failure.
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "backend/tests/unit/test_calc.py failed at backend/tests/unit/test_calc.py:1: "
                         "ModuleNotFoundError: No module named 'backend'",
                         "backend/tests/unit/test_minus.py::test_minus failed at backend/tests/unit/test_minus.py:5: "
                         "assert 2 == 3"}));
    // The test stops here without a measured report, because the next step dereferences the text
    // read from the coverage file.
    ASSERT_TRUE(out["coverage"]["measured"].get<bool>()) << out["coverage"].dump();
    const common::Json report = common::parse_json(*common::read_text(project_ / ".pipeline_coverage/t.json"));
    // coverage saw the pipeline's module (it lies in a measured folder) and the figure left it out.
    bool safety_in_report = false;
    // The expected total is summed afresh from the raw report, so the generator's figure is
    // compared with a count made outside it.
    int64_t own_statements = 0;
    // The report may name files by absolute or by relative path. The closing slash is cut off
    // together with the root, so both forms end up as "ai_safety.py".
    const std::string root = project_.string() + "/";
    for (const auto& [file, entry] : report["files"].items()) {
        const std::string rel = file.starts_with(root) ? file.substr(root.size()) : file;
        if (rel == "ai_safety.py") {
            safety_in_report = true;
            continue;
        }
        if (!is_test_path(rel)) own_statements += entry["summary"]["num_statements"].get<int64_t>();
    }
    // Without this check the equality below would also hold if coverage had never seen the module,
    // and would prove nothing about leaving it out.
    EXPECT_TRUE(safety_in_report) << report["files"].dump();
    EXPECT_EQ(out["coverage"]["total_lines"].get<int64_t>(), own_statements);
    EXPECT_EQ(out["coverage"]["uncovered_files"].dump().find("ai_safety"), std::string::npos);
}

// A written module beside a package of its name would never be imported: the scaffold's empty placeholder
// package makes way for it, a package with code of its own refuses it with the reason.
TEST(ShadowingPackage, APlaceholderMakesWayAndAPackageWithCodeRefuses) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;  // under the project
        const char* write;
        bool refused;
        const char* folder;  // a folder that must still stand after (empty: the one beside is gone)
    };
    // A folder makes way only if it is a package without code: empty markers, also in subpackages,
    // and caches do not count as code. One line in the marker or one further module is enough for
    // a refusal, and then the folder must still be there. A folder without __init__.py is no
    // package and stays, since Python prefers the module static.py to it. In the last case the
    // file to write is the package's own marker, so the package must not be removed on its behalf.
    const Case cases[] = {
        {"the scaffold's placeholder", {{"backend/app/models/__init__.py", ""}}, "backend/app/models.py", false, ""},
        {"a placeholder with a cache and an empty subpackage",
         {{"backend/app/db/__init__.py", ""}, {"backend/app/db/__pycache__/x.pyc", "b"}, {"backend/app/db/sub/__init__.py", ""}},
         "backend/app/db.py", false, ""},
        {"a package with code", {{"backend/app/models/__init__.py", ""}, {"backend/app/models/item.py", "X = 1\n"}},
         "backend/app/models.py", true, "backend/app/models"},
        {"a package whose marker has code", {{"backend/app/api/__init__.py", "from x import y\n"}}, "backend/app/api.py",
         true, "backend/app/api"},
        {"a plain folder is no package", {{"backend/app/static/site.css", "a {}\n"}}, "backend/app/static.py", false,
         "backend/app/static"},
        {"no package beside it", {{"backend/app/__init__.py", ""}}, "backend/app/store.py", false, "backend/app"},
        {"the package's own marker", {{"backend/app/models/__init__.py", ""}}, "backend/app/models/__init__.py", false,
         "backend/app/models"},
    };
    for (const auto& c : cases) {
        common::testing::TempRoot root;
        const fs::path project = root.path() / "p";
        for (const auto& [f, text] : c.files) write_file(project / f, text);
        // A non-empty answer is the reason for a refusal; an empty one means the file may be
        // written.
        const std::string why = clear_shadowing_package(project, c.write);
        EXPECT_EQ(!why.empty(), c.refused) << c.name << ": " << why;
        // For backend/app/models.py this is backend/app/models, the folder with the module's name
        // next to it.
        const fs::path beside = project / fs::path(c.write).parent_path() / fs::path(c.write).stem();
        // An empty folder name has the terminating zero as its first character, so the test is
        // false and the else branch checks that the package is gone.
        if (*c.folder) {
            EXPECT_TRUE(fs::is_directory(project / c.folder)) << c.name;
        }
        else EXPECT_FALSE(fs::exists(beside)) << c.name;
        if (c.refused) {
            EXPECT_NE(why.find("Refused " + std::string(c.write)), std::string::npos) << why;
            EXPECT_NE(why.find("would be imported instead of it"), std::string::npos) << why;
        }
    }
}

TEST_F(TestGeneratorPlacementTest, TasksTestedOneAfterAnotherKeepTheirOwnCoverage) {
    if (!have_pytest_cov()) GTEST_SKIP() << "pytest or pytest-cov is not installed (scripts/install-deps installs them)";
    // Replaces the fixture's subtracting version, so that total(1, 2) is 3 and the first task
    // passes.
    write_file(project_ / "backend/app/calc.py", "def total(a: int, b: int) -> int:\n    return a + b\n");
    // half(4) takes the first return and gives 2, so the final "return 0" is not run; the module
    // is partly covered and the test still passes.
    write_file(project_ / "backend/app/other.py", "def half(a: int) -> int:\n    if a > 0:\n        return a // 2\n"
                                                      "    return 0\n");
    root_.set("FAKE_CLAUDE_RULES", (root_.path() / "rules").string());
    // The two rules tell the tasks apart by source path, so each task gets the test of its own
    // module.
    write_file(root_.path() / "rules/a.match", "backend/app/calc.py");
    write_file(root_.path() / "rules/a.answer",
                   "```python\nfrom app.calc import total\n\n\ndef test_total() -> None:\n    assert total(1, 2) == 3\n```\n");
    write_file(root_.path() / "rules/b.match", "backend/app/other.py");
    write_file(root_.path() / "rules/b.answer",
                   "```python\nfrom app.other import half\n\n\ndef test_half() -> None:\n    assert half(4) == 2\n```\n");
    ai_client::ClaudeCLI client;
    const auto first = TestGenerator(&client).generate({{"backend/app/calc.py", "x"}}, "Sum",
                                                       {{"project_path", project_.string()}, {"task_id", "task_1"}},
                                                       {TestLevel::unit});
    // The slash in this id would name a subfolder if it were used as it stands; it becomes an
    // underscore, as the file name checked below shows.
    const auto second = TestGenerator(&client).generate({{"backend/app/other.py", "x"}}, "Half",
                                                        {{"project_path", project_.string()}, {"task_id", "task/2"}},
                                                        {TestLevel::unit});
    EXPECT_EQ(first["status"], "PASS") << first.dump();
    EXPECT_EQ(second["status"], "PASS") << second.dump();
    EXPECT_TRUE(fs::exists(project_ / ".pipeline_coverage/task_1.json"));
    // A task id is reduced to a plain file name inside the coverage folder.
    EXPECT_TRUE(fs::exists(project_ / ".pipeline_coverage/task_2.json"));
    // other.py already lies on disk during the first run, but no test imports it yet, so it is
    // listed as uncovered while calc.py is not.
    EXPECT_EQ(first["coverage"]["uncovered_files"], common::Json::array({"backend/app/other.py"})) << first.dump();
    EXPECT_TRUE(second["coverage"]["measured"].get<bool>()) << second["coverage"].dump();
}

}  // namespace
}  // namespace pipeline::modules::build
