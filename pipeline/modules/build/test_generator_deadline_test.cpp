// One deadline bounds a task's whole test work: a module that loops at import or a test that never returns
// is ended within it and named with its file and line; a test that leaves a process running or writes too
// much into the project is named; a failure raised in the project's code keeps its reason, the test's own
// line and the frame that raised it. The runs are the real pytest's.
#include <gtest/gtest.h>

#include <fstream>

#include "common/json.h"
#include "common/launch_test_support.h"
#include "common/process.h"
#include "common/test_support.h"
#include "pipeline/ai_client/claude_cli.h"
#include "pipeline/modules/build/test_generator.h"
#include "pipeline/modules/build/test_generator_test_support.h"

namespace pipeline::modules::build {
namespace {

namespace fs = std::filesystem;

using generator_testing::have_pytest_cov;
using generator_testing::write_file;

// A pytest run of two small files takes a second or two on a loaded machine: the deadline is ten times that.
constexpr double DEADLINE_S = 20.0;

// Runs the generator against small temporary projects and checks what it reports when generated
// tests hang, leave a process behind, write too much or fail. The fixture builds the project and
// puts the fake client first on PATH; generate() then writes the module, gives the fake one rule
// per source and calls TestGenerator, which starts pytest. Results come back in the order of the
// sources, so entry 0 belongs to plus.py and entry 1 to the source of the case. The last test
// starts no process: it feeds recorded text to read_pytest_events.
class TestDeadlineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!have_pytest_cov())
            GTEST_SKIP() << "pytest or pytest-cov is not installed (scripts/install-deps installs them)";
        root_.set("VELK_CHAT_SERVICE_URL", "http://127.0.0.1:9");
        // The fakes folder goes in front, so a lookup by name finds the fake client before an
        // installed one, while the rest of PATH still leads to pytest.
        root_.set("PATH", std::string(VELK_TEST_SOURCE_DIR) + "/tests/fakes/bin:" + std::getenv("PATH"));
        project_ = root_.path() / "shop";
        // The marker in backend/tests makes it a tests package, which is why the expected paths
        // below start with backend/tests/unit and not with tests/unit.
        for (const char* f : {"backend/app/__init__.py", "backend/tests/__init__.py"})
            write_file(project_ / f, "");
        // With backend on the import path, the generated tests can import the modules as
        // app.<name>.
        write_file(project_ / "pytest.ini", "[pytest]\npythonpath = backend\n");
        write_file(project_ / "backend/app/plus.py", "def plus(a: int, b: int) -> int:\n    return a + b\n");
    }

    // Generates the tests of backend/app/plus.py (which pass) and of `source` (answered by `test`), with
    // `module` as the source's text.
    common::Json generate(const std::string& source, const std::string& module, const std::string& test,
                          const common::Json& extra = common::Json::object()) {
        // Pytest imports this copy on disk. The text "x" handed to the generator below only fills
        // the source argument, so the behaviour of a case comes from `module` alone.
        write_file(project_ / source, module);
        const fs::path rules = root_.path() / "rules";
        write_file(rules / "1.match", "--- backend/app/plus.py ---");
        write_file(rules / "1.answer",
                   "```python\nfrom app.plus import plus\n\n\ndef test_plus() -> None:\n"
                   "    assert plus(1, 1) == 2\n```\n");
        write_file(rules / "2.match", "--- " + source + " ---");
        write_file(rules / "2.answer", "```python\n" + test + "```\n");
        root_.set("FAKE_CLAUDE_RULES", rules.string());
        common::Json ctx = {
            {"project_path", project_.string()}, {"task_id", "t"}, {"test_deadline_s", DEADLINE_S}};
        // Entries of `extra` are applied last and replace the defaults: a test_deadline_s of 0
        // overrides the 20 seconds above.
        for (const auto& [k, v] : extra.items()) ctx[k] = v;
        ai_client::ClaudeCLI client;
        return TestGenerator(&client).generate({{"backend/app/plus.py", "x"}, {source, "x"}}, "Task", ctx,
                                               {TestLevel::unit});
    }

    common::testing::TempRoot root_;
    fs::path project_;
};

TEST_F(TestDeadlineTest, WhatHoldsOrOutlivesTheTestsIsEndedAndNamed) {
    struct Case {
        const char* name;
        std::string source, module, test;
        std::vector<std::string> want;  // in the failure's text, in order
        bool plus_measured;             // whether the other file's passing tests count
    };
    const std::vector<Case> cases = {
        {"a module of the project that loops at import",
         "backend/app/spin.py",
         "def spin() -> None:\n    while True:\n        pass\n\n\nspin()\n",
         "from app.spin import spin\n\n\ndef test_spin() -> None:\n    spin()\n",
         {"backend/tests/unit/test_spin.py failed at backend/tests/unit/test_spin.py:1: timed out after 20 s "
          "(the "
          "task's test deadline) while importing it (raised at backend/app/spin.py:"},
         false},
        {"a test that never returns",
         "backend/app/wait.py",
         "def wait() -> None:\n    while True:\n        pass\n",
         "from app.wait import wait\n\n\ndef test_wait() -> None:\n    wait()\n",
         {"backend/tests/unit/test_wait.py::test_wait failed at backend/tests/unit/test_wait.py:5: timed out "
          "after 20 "
          "s (the task's test deadline) (raised at backend/app/wait.py:"},
         true},
        {"a test that leaves a child running",
         "backend/app/fork.py",
         "import subprocess\n\n\ndef start() -> None:\n    subprocess.Popen(['sleep', '600'])\n",
         "from app.fork import start\n\n\ndef test_start() -> None:\n    start()\n",
         {"backend/tests/unit/test_fork.py::test_start failed at backend/tests/unit/test_fork.py: left the "
          "process ",
          " (sleep 600) running after the tests; it was ended"},
         true},
        {"a test that writes more than its bound into the project",
         "backend/app/big.py",
         "def fill(path: str) -> None:\n    with open(path, 'wb') as f:\n"
         "        f.write(b'x' * (3 << 20))\n",
         "from app.big import fill\n\n\ndef test_fill() -> None:\n    fill('big.bin')\n",
         {"backend/tests/unit/test_big.py::test_fill failed at backend/tests/unit/test_big.py: wrote 3 MiB "
          "into the "
          "project (the largest file: big.bin)"},
         true},
        {"an exception at import, raised in the project's code",
         "backend/app/conf.py",
         "import os\n\nPORT = int(os.environ['NO_SUCH_SETTING'])\n",
         "from app.conf import PORT\n\n\ndef test_port() -> None:\n    assert PORT > 0\n",
         {"backend/tests/unit/test_conf.py failed at backend/tests/unit/test_conf.py:1: KeyError: "
          "'NO_SUCH_SETTING' "
          "(raised at backend/app/conf.py:3)"},
         true},
        {"a failure raised in the project's code",
         "backend/app/calc.py",
         "def half(n: int) -> int:\n    if n < 0:\n        raise ValueError('negative: ' + str(n))\n"
         "    return n // 2\n",
         "from app.calc import half\n\n\ndef test_half() -> None:\n    assert half(4) == 2\n    half(-1)\n",
         {"backend/tests/unit/test_calc.py::test_half failed at backend/tests/unit/test_calc.py:6: "
          "ValueError: "
          "negative: -1 (raised at backend/app/calc.py:3)"},
         true},
    };
    for (const auto& c : cases) {
        // The framework has already called SetUp once; this call rebuilds the project that the
        // previous round deleted, so that no test file of one case is collected in the next.
        SetUp();
        // The bound of 1 MiB holds for each case, but only big.py is written to exceed it: 3 << 20
        // bytes are 3 MiB.
        const common::Json out = generate(c.source, c.module, c.test, {{"test_write_bound_mib", 1}});
        EXPECT_EQ(out["status"], "FAIL") << c.name;
        ASSERT_EQ(out["results"].size(), 2u) << c.name << ": " << out.dump();
        std::string texts;
        for (const auto& f : out["failures"]) texts += f["text"].get<std::string>() + "\n";
        std::size_t at = 0;
        for (const auto& piece : c.want) {
            const auto found = texts.find(piece, at);
            EXPECT_NE(found, std::string::npos) << c.name << ": " << piece << "\nin: " << texts;
            // The search resumes behind the piece just found, which enforces the order. Without
            // the check, npos plus the length would wrap round to a small offset and the search
            // would start again near the beginning.
            if (found != std::string::npos) at = found + piece.size();
        }
        const common::Json& plus = out["results"][0];
        // Pytest imports the test files before it runs the first test, so a loop at import keeps
        // test_plus from running and its file is not measured. A hang inside test_wait comes after
        // test_plus has passed, so that result still counts.
        EXPECT_EQ(plus["measured"].get<bool>(), c.plus_measured) << c.name << ": " << plus.dump();
        EXPECT_EQ(plus["passed"].get<bool>(), c.plus_measured) << c.name << ": " << plus.dump();
        EXPECT_FALSE(out["results"][1]["passed"].get<bool>()) << c.name;
        fs::remove_all(project_);
    }
}

// The deadline is the task's, not each run's: once it has passed, nothing more is started and every file
// says it was not run.
TEST_F(TestDeadlineTest, APassedDeadlineStartsNoRun) {
    const common::Json out =
        generate("backend/app/calc.py", "def half(n: int) -> int:\n    return n // 2\n",
                 "from app.calc import half\n\n\ndef test_half() -> None:\n    assert half(4) == 2\n",
                 {{"test_deadline_s", 0}});
    EXPECT_EQ(out["status"], "FAIL") << out.dump();
    for (const auto& r : out["results"]) {
        EXPECT_FALSE(r["measured"].get<bool>()) << r.dump();
        EXPECT_EQ(r["error_message"], "not run: the test deadline had passed") << r.dump();
    }
    EXPECT_EQ(out["coverage"]["reason"], "the test deadline had passed") << out.dump();
}

// The plugin's report of a run, as a recorded error output: what it names when the run ended at its bound.
TEST(PytestEventReading, TheRunsReportNamesWhatHeldItAndWhatFailed) {
    const std::string p = "/p/proj";
    // The dump lists the most recent call first. The first frame inside the project therefore
    // gives stuck_at (spin.py:3), the frame in the test file being imported gives stuck_in_file
    // (test_spin.py:4), and the frame under /usr/lib is passed over.
    const std::string dump =
        "Timeout (0:00:18)!\nThread 0x00007f (most recent call first):\n"
        "  File \"" +
        p +
        "/backend/app/spin.py\", line 3 in spin\n"
        "  File \"" +
        p +
        "/backend/tests/unit/test_spin.py\", line 4 in <module>\n"
        "  File \"/usr/lib/python3/dist-packages/_pytest/python.py\", line 617 in _importtestmodule\n";
    const std::string m = "@@pipeline-test ";
    // test_a.py has both its "collecting" and its "collected" line, so it is closed; test_spin.py
    // has only the first and stays the file whose import did not end. The warning between them
    // lacks the prefix and is skipped.
    const std::string out = m + R"({"collecting": "backend/tests/unit/test_a.py"})" + "\n" + m +
                            R"({"collected": "backend/tests/unit/test_a.py"})" + "\nwarning: unrelated\n" +
                            m + R"({"collecting": "backend/tests/unit/test_spin.py"})" + "\n" + dump;
    const PytestEvents ev = TestGenerator::read_pytest_events(out, p);
    EXPECT_TRUE(ev.reported);
    EXPECT_TRUE(ev.bound_reached);
    EXPECT_EQ(ev.collecting, "backend/tests/unit/test_spin.py");
    EXPECT_EQ(ev.running, "");
    EXPECT_EQ(ev.stuck_at, "backend/app/spin.py:3");
    EXPECT_EQ(ev.stuck_in_file, "backend/tests/unit/test_spin.py:4");

    // Both tests start and end, so nothing is left running, and the order of the start lines gives
    // run_order. The last line has the prefix but broken JSON: it must neither throw nor add an
    // event.
    const std::string ran =
        m + R"({"start": "tests/test_a.py::test_one"})" + "\n" + m +
        R"({"passed": "tests/test_a.py::test_one"})" + "\n" + m + R"({"end": "tests/test_a.py::test_one"})" +
        "\n" + m + R"({"start": "tests/test_b.py::test_two"})" + "\n" + m +
        R"({"failure": {"test": "tests/test_b.py::test_two", "file": "tests/test_b.py", "line": 7,)"
        R"( "raised": "app/b.py:2", "message": "KeyError: 'x'"}})" +
        "\n" + m + R"({"end": "tests/test_b.py::test_two"})" + "\n" + m + "{broken\n";
    const PytestEvents done = TestGenerator::read_pytest_events(ran, p);
    EXPECT_FALSE(done.bound_reached);
    EXPECT_EQ(done.running, "");
    EXPECT_EQ(done.run_order, (std::vector<std::string>{"tests/test_a.py", "tests/test_b.py"}));
    EXPECT_EQ(done.passes.at("tests/test_a.py"), 1u);
    ASSERT_EQ(done.failures.size(), 1u);
    EXPECT_EQ(done.failures[0].text(),
              "tests/test_b.py::test_two failed at tests/test_b.py:7: KeyError: 'x' (raised at "
              "app/b.py:2)");
    // Output without a prefixed line leaves `reported` false, which tells a silent plugin from a
    // run without failures.
    EXPECT_FALSE(TestGenerator::read_pytest_events("plain output\n", p).reported);
}

}  // namespace
}  // namespace pipeline::modules::build
