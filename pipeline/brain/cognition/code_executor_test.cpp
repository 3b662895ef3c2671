/*
 * Runs small Python programs through the executor and checks verdicts, error types, rewards,
 * counters and the audit trail. Each test builds its own executors, since counters and trail build
 * up from run to run and the expected totals depend on exactly which calls came before. Apart from
 * code refused by pattern, the programs really run, so the tests need a working Python and take
 * real time. The timeout test goes through both sandbox modes.
 */
#include "pipeline/brain/cognition/code_executor.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <fstream>
#include <string>

#include "common/json.h"
#include "common/process_test_support.h"
#include "common/test_support.h"

namespace pipeline::brain::cognition {
namespace {

using common::Json;

TEST(CodeExecutorTest, BlockedCodeNeverStartsAProcess) {
    CodeExecutor executor(10);
    // The capitals show that matching ignores case, while the message quotes the pattern as it
    // stands in the list.
    const ExecutionResult r = executor.execute("Import OS\nprint(1)");
    EXPECT_EQ(r.stderr_text, "Blocked pattern: import os");
    EXPECT_EQ(r.error_type, "security");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_DOUBLE_EQ(r.reward(), 0.0);
    // The caller's own test text is not searched.
    EXPECT_TRUE(executor.execute("x = 1", std::string("import os\nassert x == 1")).passed);
    const Json stats = executor.stats();
    // The refused run counts towards the total but neither as failed nor as passed, so passed and
    // failed need not add up to the total.
    EXPECT_EQ(stats["total_runs"], 2);
    EXPECT_EQ(stats["failed"], 0);
    EXPECT_EQ(stats["passed"], 1);
}

TEST(CodeExecutorTest, ClassifiesFailuresAndRewardsThem) {
    CodeExecutor executor(10);
    // The type comes from the text of standard error, not from the exception's class: a NameError
    // whose message says "timeout reached" is a timeout, while an undefined name is a runtime
    // error. The last row asks for 2^40 list slots, 8 TiB at 8 bytes each, so the allocation
    // itself fails.
    const struct {
        const char* code;
        const char* tests;
        const char* type;
        double reward;
    } cases[] = {
        {"def f(x):\n    return x + 1", "assert f(1) == 3", "assertion", 0.1},
        {"def f(x) return x", "", "syntax", -0.5},
        {"print(undefined_name)", "", "runtime", -0.1},
        {"raise NameError('timeout reached')", "", "timeout", -0.3},
        {"import json\njson.loads('{')", "", "runtime", -0.1},
        {"import missing_module_xyz", "", "import", 0.0},
        {"x = [0] * (1 << 40)", "", "memory", 0.0},
    };
    for (const auto& c : cases) {
        // An empty string in the table means no test text at all, passed on as nullopt.
        const ExecutionResult r =
            executor.execute(c.code, *c.tests ? std::optional<std::string>(c.tests) : std::nullopt);
        EXPECT_FALSE(r.passed) << c.code;
        EXPECT_EQ(r.error_type.value_or("-"), c.type) << c.code << "\n" << r.stderr_text;
        EXPECT_DOUBLE_EQ(r.reward(), c.reward) << c.code;
    }
    EXPECT_EQ(CodeExecutor::classify_error(""), "unknown");
}

TEST(CodeExecutorTest, EndlessLoopTimesOutAndTakesItsChildrenAlong) {
    common::testing::TempRoot root;
    for (const std::string mode : {"bwrap", "off"}) {
        root.set("VELK_BWRAP", mode);
        SCOPED_TRACE(mode);
        // Only the side that must time out has a short limit: the loop never ends. The sleeper is known by its
        // command line, since under the sandbox its own pid means nothing out here.
        CodeExecutor open_executor(3, 10000, false);
        // Adding this process's id gives a duration that sleep accepts and that also marks the
        // process, so sleepers of other test processes running at the same time are not mistaken
        // for this one.
        const std::string seconds = "300." + std::to_string(::getpid());
        const ExecutionResult r = open_executor.execute(
            "from subprocess import Popen\np = Popen(['sleep', '" + seconds + "'])\nwhile True:\n    pass");
        EXPECT_EQ(r.error_type, "timeout");
        EXPECT_EQ(r.stderr_text, "Timeout after 3s — possible infinite loop");
        EXPECT_EQ(r.exit_code, -1);
        EXPECT_DOUBLE_EQ(r.reward(), -0.3);
        // Gone with the run: killed with its process group, or with the sandbox's namespace.
        bool gone = false;
        // Waits up to 500 times 20 ms, about 10 seconds, because the sleeper may still show in the
        // process list shortly after execute returns. The assignment inside the condition stops
        // the loop as soon as it has gone.
        for (int i = 0; i < 500 && !(gone = common::testing::processes_marked(seconds).empty()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(gone);

        // The same limit has to work in restricted mode. This executor is new, so its one run
        // makes the rate 100.0%.
        CodeExecutor restricted(1);
        EXPECT_EQ(restricted.execute("while True:\n    pass").error_type, "timeout");
        EXPECT_EQ(restricted.stats()["timeout_rate"], "100.0%");
    }
}

TEST(CodeExecutorTest, OutputIsCutAndTheEnvironmentIsExact) {
    CodeExecutor executor(10);
    // Prints one character more than the default limit of 10000, with no newline to blur the
    // count; cutting the output does not turn a pass into a failure.
    const ExecutionResult big = executor.execute("print('x' * 10001, end='')");
    EXPECT_TRUE(big.passed);
    EXPECT_EQ(big.stdout_text.size(), 10000u);
    // Python itself may add LC_CTYPE when the named locale is missing; nothing else may leak in.
    const ExecutionResult env = executor.execute(
        "from os import environ\nprint(sorted(k for k in environ if k != 'LC_CTYPE'))", std::nullopt,
        0.0);  // 0: the default limit
    EXPECT_EQ(env.stdout_text, "['HOME', 'LANG', 'PATH', 'PYTHONDONTWRITEBYTECODE', 'PYTHONHASHSEED']\n");
}

TEST(CodeExecutorTest, StatsAndTheAuditTrailWindow) {
    CodeExecutor executor(10);
    executor.execute("pass");
    executor.execute("pass");
    executor.execute("assert False");
    const Json stats = executor.stats();
    // Two passes in three runs.
    EXPECT_EQ(stats["pass_rate"], "66.7%");
    EXPECT_EQ(stats["timeout_rate"], "0.0%");
    EXPECT_EQ(CodeExecutor().stats()["pass_rate"], "0%");
    // Makes 1001 runs in all. Refused code is recorded in the trail like any other run but starts
    // no process, which keeps this loop quick.
    for (int i = 0; i < 998; ++i) executor.execute("eval('1')");
    EXPECT_EQ(executor.audit_trail().size(), 500u);
    // "eval('1')" has 9 characters and "pass" has 4, so the oldest entry left is from the loop and
    // the first three runs have dropped out.
    EXPECT_EQ(executor.audit_trail()[0]["code_length"], 9);
    EXPECT_EQ(executor.audit_trail()[499]["error_type"], "security");
}

TEST(CodeExecutorTest, AttributesAFailureToItsTestBlock) {
    CodeExecutor executor(10);
    const std::string code = "def double(x):\n    if x == 3:\n        raise ValueError('three')\n    return 2 * x";
    // The fourth case has no assertion yet still takes a number and a result, so the numbering
    // follows the position in this list.
    const std::vector<TestCase> tests = {
        {1, 2, "assert double(1) == 2"},
        {2, 4, "assert double(2) == 4"},
        {3, 6, "assert double(3) == 6"},
        {4, 8, ""},
        {5, 10, "assert double(5) == 10"},
    };
    const ExecutionResult r = executor.execute_with_tests(code, tests);
    EXPECT_EQ(r.error_type, "runtime");
    // double(3) raises inside the function, but the failure is charged to the block that called
    // it. Blocks 4 and 5 were never reached, so they are false too.
    EXPECT_EQ(r.test_results, (std::map<std::string, bool>{
                                  {"test_1", true}, {"test_2", true}, {"test_3", false}, {"test_4", false},
                                  {"test_5", false}}));
    const ExecutionResult ok = executor.execute_with_tests("def double(x):\n    return 2 * x", tests);
    EXPECT_TRUE(ok.passed);
    EXPECT_EQ(ok.test_results.size(), 5u);
    EXPECT_TRUE(ok.test_results.at("test_4"));
    // A syntax error stops Python before any statement runs, so not even the first block can count
    // as passed.
    const ExecutionResult broken = executor.execute_with_tests("def double(x) return", tests);
    EXPECT_FALSE(broken.test_results.at("test_1"));
}

}  // namespace
}  // namespace pipeline::brain::cognition
