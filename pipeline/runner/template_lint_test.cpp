// Every text the pipeline writes into a generated project word for word (the safety modules, the
// scaffold's modules and eslint configuration, the test and code placeholders) meets the project's own
// lint configuration: the real black, isort, flake8, mypy, eslint and prettier pass each. The Python
// templates are found in the build's own sources, so a new one cannot be left out of this check.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/process.h"
#include "common/test_support.h"
#include "pipeline/modules/build/code_writer.h"
#include "pipeline/modules/build/scaffold.h"
#include "pipeline/modules/build/test_generator.h"
#include "pipeline/modules/docs/doc_support.h"
#include "pipeline/modules/quality/linter.h"
#include "pipeline/modules/quality/linter_tables.h"
#include "pipeline/runner/project_state.h"
#include "pipeline/runner/safety_modules.h"

namespace pipeline::runner {
namespace {

namespace fs = std::filesystem;
namespace build = modules::build;

struct WrittenTemplate {
    std::string name;
    std::string file;  // where it lands in a project
    std::string text;
};

std::vector<WrittenTemplate> template_lint_all() {
    std::vector<WrittenTemplate> out = {
        {"runner ai_safety.py", "ai_safety.py", std::string(AI_SAFETY_PY)},
        {"runner checkpoint.py", "checkpoint.py", std::string(CHECKPOINT_PY)},
        {"scaffold ai_safety.py", "backend/app/core/ai_safety.py", build::ai_safety_module_source()},
        {"scaffold checkpoint.py", "backend/app/core/checkpoint.py", build::checkpoint_module_source()},
        {"code stub", "backend/app/ai_pipeline.py", build::CodeWriter::stub("backend/app/ai_pipeline.py", "AI pipeline")},
        {"eslint configuration", std::string(build::ESLINT_CONFIG_FILES.front()), build::eslint_config_source()},
    };
    for (const auto level : build::ALL_TEST_LEVELS) {
        for (const char* source : {"backend/app/user_service.py", "frontend/src/api/client.js"}) {
            out.push_back({"test placeholder " + std::string(build::level_text(level)) + " " + source,
                           build::TestGenerator::test_file_path(source, level),
                           build::TestGenerator::template_test(source, level)});
        }
    }
    return out;
}

// The Python raw texts of the pipeline's non-test sources: R"PY( ... )PY" blocks.
std::vector<std::pair<std::string, std::string>> template_lint_sources() {
    std::vector<std::pair<std::string, std::string>> blocks;
    const fs::path root = fs::path(VELK_TEST_SOURCE_DIR) / "pipeline";
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || !name.ends_with(".cpp") || name.ends_with("_test.cpp")) continue;
        std::ifstream in(entry.path());
        std::stringstream ss;
        ss << in.rdbuf();
        const std::string text = ss.str();
        for (std::size_t at = text.find("R\"PY("); at != std::string::npos; at = text.find("R\"PY(", at + 1)) {
            const std::size_t end = text.find(")PY\"", at);
            if (end == std::string::npos) break;
            blocks.emplace_back(fs::relative(entry.path(), root).string(), text.substr(at + 5, end - at - 5));
        }
    }
    return blocks;
}

TEST(TemplateLintTest, EveryPythonTemplateOfTheSourcesIsChecked) {
    const auto all = template_lint_all();
    const auto blocks = template_lint_sources();
    EXPECT_GE(blocks.size(), 4u);
    // Scripts the pipeline runs itself through the interpreter (the test runs' report plugin is loaded from a
    // folder of its own, outside the project); they are never written into a project.
    const std::vector<std::string> run_only = {"modules/build/python_source_script.cpp", "ai_client/hybrid_provider.cpp",
                                               "modules/audit/dependency_undeclared.cpp",
                                               "modules/build/test_pytest_plugin.cpp"};
    for (const auto& [file, block] : blocks) {
        if (std::find(run_only.begin(), run_only.end(), file) != run_only.end()) continue;
        // A template is the text it writes up to its filled-in values: its first line names it.
        const std::string first = block.substr(0, block.find('\n'));
        const bool checked = std::any_of(all.begin(), all.end(), [&](const WrittenTemplate& t) {
            return t.text.substr(0, t.text.find('\n')) == first;
        });
        EXPECT_TRUE(checked) << file << ": a Python template not in this test's list: " << first;
    }
}

TEST(TemplateLintTest, EveryTemplateMeetsTheProjectsLintConfiguration) {
    for (const char* tool : {"black", "isort", "flake8", "mypy", "npx", "node"})
        if (!common::on_path(tool)) GTEST_SKIP() << tool << " is not installed (scripts/install-deps installs it)";
    common::testing::TempRoot root;
    const fs::path project = root.path() / "proj";
    for (const auto& t : template_lint_all()) {
        fs::create_directories((project / t.file).parent_path());
        std::ofstream(project / t.file) << t.text;
        ASSERT_TRUE(!t.text.empty() && t.text.back() == '\n') << t.name << " has no final newline";
    }
    for (const char* package : {"backend/app/__init__.py", "backend/app/core/__init__.py", "tests/__init__.py",
                                "tests/unit/__init__.py", "tests/integration/__init__.py", "tests/e2e/__init__.py"})
        std::ofstream(project / package);
    // The pipeline's own files beside them are not the project's to check.
    std::ofstream(project / STATE_FILE_NAME) << "{\"a\":1,   \"b\":[1,2]}";
    std::ofstream(project / std::string(modules::docs::DOC_DIGESTS_FILE)) << "{\"x\":\n1}";
    fs::create_directories(project / std::string(build::COVERAGE_DIR));
    std::ofstream(project / std::string(build::COVERAGE_DIR) / "task_1.json") << "{\"totals\":{}}";

    const auto report = modules::quality::Linter(project).lint();
    for (const auto& r : report.results) {
        if (r.tool_missing && r.not_measured == "not installed")
            GTEST_SKIP() << r.tool << " is not installed (scripts/install-deps installs it)";
        EXPECT_TRUE(r.not_measured.empty()) << r.tool << ": " << r.not_measured << "\n" << r.output;
        EXPECT_TRUE(r.passed) << r.tool << ":\n" << r.output;
    }
}

// The names the pipeline keeps in a project are the ones every linter, scan and file count leaves out.
TEST(TemplateLintTest, ThePipelinesOwnFilesAreTheOnesTheChecksLeaveOut) {
    const auto& own = modules::quality::tables::PIPELINE_OWN_FILES;
    for (const std::string_view name : {std::string_view(STATE_FILE_NAME), modules::docs::DOC_DIGESTS_FILE,
                                        build::COVERAGE_DIR}) {
        EXPECT_NE(std::find(own.begin(), own.end(), name), own.end()) << name;
    }
}

}  // namespace
}  // namespace pipeline::runner
