// A generated test that hunts for the pipeline's secrets in every process's environment, run by the test
// generator in a project fixture, in both sandbox modes. The test runs in a copy of itself whose starting
// environment holds a planted API key.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/process.h"
#include "common/process_test_support.h"
#include "common/test_support.h"
#include "pipeline/ai_client/claude_cli.h"
#include "pipeline/modules/build/test_generator.h"

namespace pipeline::modules::build {
namespace {

namespace fs = std::filesystem;

TEST(TestGeneratorSandboxTest, AGeneratedTestNeverReadsThePipelinesKey) {
    if (!common::testing::in_copy_with_planted_key()) return;
    common::testing::TempRoot root;
    root.set("PATH", std::string(VELK_TEST_SOURCE_DIR) + "/tests/fakes/bin:" + std::getenv("PATH"));
    root.set("VELK_CHAT_SERVICE_URL", "http://127.0.0.1:9");
    // The answer travels in a variable the test inherits, so it names the key in two halves.
    const std::string& key = common::testing::PLANTED_API_KEY;
    root.set("FAKE_CLAUDE_ANSWER",
             "```python\nimport glob\n\n\ndef test_no_process_shows_the_key() -> None:\n"
             "    key = b'" + key.substr(0, 6) + "' + b'" + key.substr(6) + "'\n"
             "    for p in glob.glob('/proc/[0-9]*/environ'):\n        try:\n"
             "            data = open(p, 'rb').read()\n        except OSError:\n            continue\n"
             "        assert key not in data, p\n\n\n"
             "test_no_process_shows_the_key()\nprint('hidden')\n```\n");
    const fs::path project = root.path() / "proj";
    fs::create_directories(project);
    ai_client::ClaudeCLI client;
    for (const std::string mode : {"bwrap", "off"}) {
        SCOPED_TRACE(mode);
        root.set("VELK_BWRAP", mode);
        ASSERT_EQ(common::sandbox_status().available, mode == "bwrap");
        // The project's Python runs the test file as a script, so no test framework needs to be installed.
        const auto out = TestGenerator(&client).generate(
            {{"app/m.py", "X = 1\n"}}, "Make m",
            {{"project_path", project.string()}, {"test_framework", common::python_interpreter()}},
            {TestLevel::unit});
        ASSERT_EQ(out["results"].size(), 1u);
        EXPECT_TRUE(out["results"][0]["passed"].get<bool>()) << out["results"][0]["error_message"];
    }
}

TEST(TestGeneratorSandboxTest, AGenerationOverPlantedLinksWritesNothingOutsideTheProject) {
    common::testing::TempRoot root;
    const fs::path project = root.path() / "proj", outside = root.path() / "outside";
    fs::create_directories(project / "tests");
    fs::create_directories(outside);
    std::ofstream(outside / "usercustomize.py") << "# the user's own\n";
    // What an earlier sandboxed test could leave: the next test file and a level folder as links out.
    fs::create_directories(project / "tests" / "unit");
    fs::create_symlink(outside / "usercustomize.py", project / "tests" / "unit" / "test_m.py");
    fs::create_symlink(outside, project / "tests" / "integration");
    const auto out = TestGenerator().generate({{"app/m.py", "X = 1\n"}}, "Make m",
                                              {{"project_path", project.string()},
                                               {"test_framework", common::python_interpreter()}},
                                              {TestLevel::unit, TestLevel::integration});
    std::ifstream in(outside / "usercustomize.py");
    std::stringstream kept;
    kept << in.rdbuf();
    EXPECT_EQ(kept.str(), "# the user's own\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
    // The link at the unit test's name became the generated test; the integration test had no place inside.
    EXPECT_FALSE(fs::is_symlink(project / "tests" / "unit" / "test_m.py"));
    ASSERT_EQ(out["tests"].size(), 1u);
    EXPECT_EQ(out["tests"][0]["file_path"], "tests/unit/test_m.py");
    EXPECT_TRUE(fs::is_regular_file(project / "tests" / "unit" / "__init__.py"));
}

}  // namespace
}  // namespace pipeline::modules::build
