// The whole pipeline on a brief, through the real linters, type checker, test runner and coverage that
// scripts/install-deps installs: only the coding assistant is a stand-in, answering from the fixtures in
// tests/fixtures/anvilrun_service/. A sound small service becomes a completed project; a faulty one fails
// and names each of its faults with its file and line.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/launch_test_support.h"
#include "common/json.h"
#include "common/process.h"
#include "common/test_support.h"
#include "common/text.h"

namespace {

namespace fs = std::filesystem;
using common::Json;

std::string acceptance_slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class AnvilrunAcceptanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"black", "isort", "flake8", "mypy", "pytest", "git", "npx"}) {
            if (!common::on_path(tool)) GTEST_SKIP() << tool << " is not installed (scripts/install-deps installs it)";
        }
        // One interpreter looks for every module without importing it; it prints those it cannot find.
        const auto found = common::testing::run_from_test(
            {common::python_interpreter(), "-c",
             "import importlib.util, sys\n"
             "print(' '.join(m for m in sys.argv[1:] if importlib.util.find_spec(m) is None))",
             "fastapi", "httpx", "pytest_cov", "coverage"});
        if (!found.ok()) GTEST_SKIP() << "python does not run (scripts/install-deps installs it): " << found.err;
        if (const std::string missing = common::strip(found.out); !missing.empty())
            GTEST_SKIP() << "python modules " << missing << " are missing (scripts/install-deps installs them)";
        const char* path = std::getenv("PATH");
        // Only the coding assistant and the memory tools are stand-ins: every checker is the real one.
        root_.set("PATH", std::string(VELK_TEST_SOURCE_DIR) + "/tests/fakes/bin:" + (path ? path : "/usr/bin:/bin"));
        root_.set("YARLO_DATA_HOME", (root_.path() / "yarlo").string());
        root_.set("CHROMADB_URL", "http://127.0.0.1:9");
        root_.set("VELK_CHAT_SERVICE_URL", "http://127.0.0.1:9");
        root_.set("FAKE_ZUMO_LOG", (root_.path() / "zumo.log").string());
        root_.set("VELK_DEPLOY_PAUSE_SCALE", "0");
        // No package index is reachable from a test: its checks say so quickly instead of waiting, and an
        // install (the scaffold's, when a run finds a project whose manifests name packages) fails at once
        // instead of retrying or fetching from the public registries.
        root_.set("VELK_QUALITY_INDEX_TIMEOUT_S", "2");
        root_.set("PIP_INDEX_URL", "http://127.0.0.1:9/simple");
        root_.set("PIP_RETRIES", "0");
        root_.set("npm_config_registry", "http://127.0.0.1:9/");
        root_.set("npm_config_fetch_retries", "0");
        root_.set("FAKE_CLAUDE_ANSWER",
                  R"({"project_name": "Inventory", "project_slug": "inventory", "project_type": "api",
                      "core_features": ["items"], "confidence_score": 0.9})");
        for (const char* v : {"FAKE_CLAUDE_LOG", "FAKE_CLAUDE_EXIT", "FAKE_CLAUDE_SLEEP", "FAKE_ZUMO_HANG"}) root_.unset(v);
    }

    // Runs anvilrun over the brief with the coding assistant answering from the named fixture.
    common::ProcessResult run_brief(const std::string& fixture) {
        return run_anvilrun(fixture, {"Build an inventory service with FastAPI and SQLite that lists and adds items"});
    }
    // Runs the saved brief of the project in `slug` again.
    common::ProcessResult rerun(const std::string& fixture, const std::string& slug) {
        return run_anvilrun(fixture, {"--resume", slug});
    }
    common::ProcessResult run_anvilrun(const std::string& fixture, const std::vector<std::string>& what) {
        root_.set("FAKE_CLAUDE_RULES", std::string(VELK_TEST_SOURCE_DIR) + "/tests/fixtures/anvilrun_service/" + fixture);
        // The stand-in's settings reach it only when the runner passes them on (the launcher's allowlist), and
        // the package managers' settings above reach the installs as an operator's would.
        root_.set("VELK_CHILD_ENV", "FAKE_*,npm_config_*,PIP_*");
        common::ProcessOptions options;
        options.timeout_s = 540;
        std::vector<std::string> argv = {ANVILRUN_BINARY, "--auto-approve", "--project-dir", projects().string()};
        argv.insert(argv.end(), what.begin(), what.end());
        return common::testing::run_own_from_test(argv, options);
    }
    // The run's result, once the run ended in time with `exit_code` and `status`; null (after a failure) when not.
    static Json outcome(const common::ProcessResult& r, int exit_code, const char* status) {
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, exit_code) << tail(r.err);
        if (r.timed_out || r.exit_code != exit_code) return nullptr;
        Json result = Json::parse(r.out);
        EXPECT_EQ(result["status"], status);
        return result;
    }
    struct Fault {
        const char* what;
        const char* text;
    };
    // Each fault is among the run's errors, and the verdict printed for the user names it too.
    static void expect_named(const std::vector<Fault>& faults, const Json& result, const std::string& err) {
        const std::string errors = errors_of(result);
        for (const auto& f : faults) {
            EXPECT_NE(errors.find(f.text), std::string::npos) << f.what << "\n" << errors;
            EXPECT_NE(err.find(std::string(f.text).substr(0, 40)), std::string::npos) << f.what;
        }
    }
    // Every error of the run as one text, each on its own line.
    static std::string errors_of(const Json& result) {
        std::string all;
        for (const auto& e : result["pipeline_state"]["errors"]) all += e.get<std::string>() + "\n";
        return all;
    }
    fs::path projects() const { return root_.path() / "projects"; }
    static std::string tail(const std::string& text) { return text.substr(text.size() > 4000 ? text.size() - 4000 : 0); }

    common::testing::TempRoot root_;
};

TEST_F(AnvilrunAcceptanceTest, ASoundServiceBecomesACompletedProjectWithCleanLintAndPassingTests) {
    const auto r = run_brief("sound");
    const Json result = outcome(r, 0, "completed");
    ASSERT_FALSE(result.is_null());
    EXPECT_FALSE(result.contains("failed_stages")) << result["failed_stages"].dump();
    const Json& state = result["pipeline_state"];
    EXPECT_EQ(state["errors"], Json::array()) << state["errors"].dump(2);
    // Every linter of the project's language measured it: none is among what was not measured.
    const std::string warnings = state["warnings"].dump();
    for (const char* tool : {"lint: black", "lint: isort", "lint: flake8", "lint: mypy"})
        EXPECT_EQ(warnings.find(tool), std::string::npos) << tool << " " << warnings;
    ASSERT_FALSE(state["build_results"].empty());
    std::size_t tests_passed = 0;
    for (const auto& t : state["build_results"]) {
        EXPECT_EQ(t["status"], "pass") << t.dump();
        EXPECT_EQ(t["test_result"]["tests_failed"], 0) << t.dump();
        tests_passed += t["test_result"]["tests_passed"].get<std::size_t>();
    }
    EXPECT_GT(tests_passed, 0u);
    ASSERT_TRUE(result.contains("coverage")) << r.out.substr(0, 2000);
    for (const auto& [task, coverage] : result["coverage"].items()) {
        EXPECT_TRUE(coverage["measured"].get<bool>()) << task << " " << coverage.dump();
    }

    const fs::path project = projects() / "inventory";
    for (const char* file : {"backend/app/store.py", "backend/app/service.py", "backend/tests/unit/test_store.py",
                             "ai_safety.py", "checkpoint.py"}) {
        const std::string text = acceptance_slurp(project / file);
        ASSERT_FALSE(text.empty()) << file;
        EXPECT_EQ(text.back(), '\n') << file;
    }
    EXPECT_FALSE(fs::exists(project / "tests")) << "the generated tests shadow the scaffold's backend/tests";
    // The project's own tests pass when its owner runs them.
    common::ProcessOptions options;
    options.cwd = project;
    options.timeout_s = 300;
    const auto tests = common::testing::run_from_test({"pytest", "-q", "--no-header", "backend/tests"}, options);
    EXPECT_EQ(tests.exit_code, 0) << tests.out << tests.err;
    EXPECT_TRUE(r.err.ends_with("\n") && r.err.find("Verdict: completed: Pipeline completed successfully") !=
                                             std::string::npos)
        << tail(r.err);
}

TEST_F(AnvilrunAcceptanceTest, AFaultyServiceFailsAndNamesEachFaultWithItsFileAndLine) {
    const auto r = run_brief("faulty");
    const Json result = outcome(r, 1, "failed");
    ASSERT_FALSE(result.is_null());
    const std::string failed = result["failed_stages"].dump();
    EXPECT_NE(failed.find("\"test\""), std::string::npos) << failed;
    EXPECT_NE(failed.find("\"quality\""), std::string::npos) << failed;
    expect_named({{"the lint error", "backend/app/store.py:3:1: F401 'json' imported but unused"},
                  {"the type error",
                   "backend/app/store.py:45: error: Incompatible return value type (got \"str\", expected \"int\")"},
                  {"the failing test", "backend/tests/unit/test_store.py::test_an_added_item_is_counted failed at "
                                       "backend/tests/unit/test_store.py:30: assert '1' == 1"}},
                 result, r.err);
    EXPECT_NE(r.err.find("Verdict: failed: Pipeline finished with failed stages: test, quality"), std::string::npos)
        << tail(r.err);
}

// A sound service of another shape: a module the scaffold's package of the same name would have shadowed
// (backend/app/models.py), a relation between two tables, tests importing from the one import root, and a
// JavaScript helper whose test lives and runs in the part that holds its package.json. It completes, and a
// run of the completed project again completes too: everything the first run wrote passes its own checks.
TEST_F(AnvilrunAcceptanceTest, AServiceWithARelationAndAScriptHelperCompletesAndCompletesAgain) {
    const Json result = outcome(run_brief("relation"), 0, "completed");
    ASSERT_FALSE(result.is_null());
    EXPECT_EQ(result["pipeline_state"]["errors"], Json::array()) << result["pipeline_state"]["errors"].dump(2);
    const fs::path project = projects() / "inventory";
    EXPECT_TRUE(fs::is_regular_file(project / "backend/app/models.py"));
    EXPECT_FALSE(fs::exists(project / "backend/app/models")) << "the placeholder package shadows models.py";
    EXPECT_TRUE(fs::is_regular_file(project / "frontend/tests/unit/total.test.js"));
    EXPECT_FALSE(fs::exists(project / "tests")) << "a test was written outside its part";
    // Every test file ran and passed, the script's among them; none went unmeasured.
    std::size_t files = 0;
    for (const auto& t : result["pipeline_state"]["build_results"]) {
        EXPECT_EQ(t["status"], "pass") << t.dump();
        EXPECT_EQ(t["test_result"]["tests_failed"], 0) << t.dump();
        EXPECT_EQ(t["test_result"]["not_measured"], Json::array()) << t.dump();
        files += t["test_result"]["tests_passed"].get<std::size_t>();
    }
    EXPECT_GE(files, 4u);
    // Coverage is the project's own code: the pipeline's safety modules are not in it.
    for (const auto& [task, coverage] : result["coverage"].items()) {
        EXPECT_TRUE(coverage["measured"].get<bool>()) << task << " " << coverage.dump();
        EXPECT_EQ(coverage["uncovered_files"].dump().find("ai_safety"), std::string::npos) << coverage.dump();
    }
    for (const char* file : {"docs/openapi.json", "README.md"}) {
        const std::string text = acceptance_slurp(project / file);
        if (!text.empty()) {
            EXPECT_EQ(text.back(), '\n') << file;
        }
    }

    const Json second = outcome(rerun("relation", "inventory"), 0, "completed");
    ASSERT_FALSE(second.is_null());
    EXPECT_EQ(second["pipeline_state"]["errors"], Json::array()) << second["pipeline_state"]["errors"].dump(2);
    EXPECT_FALSE(fs::exists(projects() / "inventory-2")) << "the re-run made a second project";
}

// A faulty service of another shape: a test that imports by another root than the one the prompts state, a
// failing test in another file, a shell command built from input, and code importing fastapi with an empty
// requirements.txt. The run fails and names each fault with its file and line; the test that does not
// import hides neither the other file's failure nor the type checker's findings.
TEST_F(AnvilrunAcceptanceTest, AServiceImportingByAnotherRootFailsAndNamesEveryFault) {
    const auto r = run_brief("roots");
    const Json result = outcome(r, 1, "failed");
    ASSERT_FALSE(result.is_null());
    const std::vector<Fault> faults = {
        {"the test that does not import",
         "backend/tests/unit/test_store.py failed at backend/tests/unit/test_store.py:5: ModuleNotFoundError: No "
         "module named 'backend'"},
        {"the failing test of the other file",
         "backend/tests/unit/test_service.py::test_a_negative_quantity_is_refused failed at "
         "backend/tests/unit/test_service.py:13: "},
        {"the type checker's finding at the import",
         "backend/tests/unit/test_store.py:5: error: Cannot find implementation or library stub for module named "
         "\"backend.app\""},
        {"the scanner's finding", "backend/app/service.py:14: high "},
    };
    expect_named(faults, result, r.err);
    // The framework the stack imports is declared by the scaffold: its import is no fault of the answer.
    EXPECT_EQ(errors_of(result).find("'fastapi' is imported but no requirement"), std::string::npos)
        << errors_of(result);
    EXPECT_EQ(errors_of(result).find("Source file found twice"), std::string::npos) << errors_of(result);
}

}  // namespace
