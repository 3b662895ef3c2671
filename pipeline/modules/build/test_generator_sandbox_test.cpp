// A generated test that hunts for the pipeline's secrets in every process's environment, run by the test
// generator in a project fixture, in both sandbox modes. The test runs in a copy of itself whose starting
// environment holds a planted API key.
#include <gtest/gtest.h>

#include <filesystem>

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

}  // namespace
}  // namespace pipeline::modules::build
