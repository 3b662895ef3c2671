// A continued project's package.json, written by a model, runs its install scripts: a preinstall script
// that dumps its environment and every process's environment it can find sees no planted key. The test runs
// in a copy of itself whose starting environment holds the planted key. npm reaches no network: the
// dependency list is empty and the project's .npmrc turns the audit, funding and update checks off.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/process.h"
#include "common/process_test_support.h"
#include "common/test_support.h"
#include "pipeline/modules/build/scaffold.h"

namespace pipeline::modules::build {
namespace {

namespace fs = std::filesystem;

TEST(ScaffoldInstallTest, APreinstallScriptNeverSeesThePipelinesKeys) {
    if (!common::on_path("npm")) GTEST_SKIP() << "npm is not installed";
    if (!common::testing::in_copy_with_planted_key()) return;
    common::testing::TempRoot root;
    root.set("GITHUB_TOKEN", "ghp-scaffold-planted");
    ProjectSpec spec;
    spec.name = "shop";
    spec.target_dir = (root.path() / "projects").string();
    const fs::path frontend = root.path() / "projects" / "shop" / "frontend";
    fs::create_directories(frontend);
    std::ofstream(frontend / "package.json")
        << R"({"name": "shop", "version": "1.0.0", "private": true, "dependencies": {},
              "scripts": {"preinstall": "node dump.js"}})";
    std::ofstream(frontend / ".npmrc") << "audit=false\nfund=false\nupdate-notifier=false\n";
    std::ofstream(frontend / "dump.js")
        << "const fs = require('fs');\n"
           "let out = JSON.stringify(process.env) + '\\n';\n"
           "for (const p of fs.readdirSync('/proc')) {\n"
           "  if (!/^[0-9]+$/.test(p)) continue;\n"
           "  try { out += fs.readFileSync('/proc/' + p + '/environ', 'latin1') + '\\n'; } catch (e) {}\n"
           "}\n"
           "fs.writeFileSync('dump.txt', out);\n";
    ScaffoldGenerator(spec, {"default", "monolith", {"backend", "frontend"}, ""},
                      {{"backend", {{"framework", "FastAPI"}}}, {"frontend", {{"framework", "React"}}}}, {})
        .generate();
    std::ifstream in(frontend / "dump.txt");
    std::stringstream dump;
    dump << in.rdbuf();
    ASSERT_FALSE(dump.str().empty()) << "the preinstall script did not run";
    const std::string& key = common::testing::PLANTED_API_KEY;
    EXPECT_EQ(dump.str().find(key), std::string::npos);
    EXPECT_EQ(dump.str().find("ghp-scaffold-planted"), std::string::npos);
    EXPECT_EQ(dump.str().find("ANTHROPIC_API_KEY"), std::string::npos);
}

}  // namespace
}  // namespace pipeline::modules::build
