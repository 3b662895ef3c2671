/*
 * Runs real builds over small projects written into a temporary root and compares the reports with
 * exact texts. The fixture gives each test an empty project_ folder and an offline npm; a test
 * then adds marker files, makes a Builder on that folder and reads target, output, errors and
 * artifacts from the report. Tests of single steps replace the backend entry of BUILD_CONFIG with
 * cheap commands, so the outcome depends on how Builder treats a step and not on a real installer.
 */
#include "pipeline/modules/deploy/builder.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "common/test_support.h"

namespace pipeline::modules::deploy {
namespace {

namespace fs = std::filesystem;

// Parent folders come first because an ofstream creates none. The stream is a temporary, so the
// text is flushed and closed before the function returns.
void put_build_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// A Node package without dependencies whose test and build scripts are given; `npm ci` needs its lock file.
void node_package(const fs::path& dir, const std::string& test_script, const std::string& build_script) {
    // The scripts are pasted into the JSON unescaped, so a caller's script must hold no double
    // quote or backslash.
    put_build_file(dir / "package.json", R"({"name": "fixture", "version": "1.0.0", "scripts": {"test": ")" +
                                             test_script + R"(", "build": ")" + build_script + R"("}})");
    // The "" entry stands for the package itself and lists no dependencies, which leaves `npm ci`
    // nothing to fetch while offline.
    put_build_file(dir / "package-lock.json",
                   R"({"name": "fixture", "version": "1.0.0", "lockfileVersion": 3, "requires": true,)"
                   R"( "packages": {"": {"name": "fixture", "version": "1.0.0"}}})");
}

class BuilderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The cache sits beside the project rather than in it, so npm's own files cannot turn up
        // among the project's.
        root_.set("npm_config_cache", (root_.path() / "npm-cache").string());
        for (const char* v : {"npm_config_audit", "npm_config_fund", "npm_config_update_notifier"}) root_.set(v, "false");
        root_.set("npm_config_offline", "true");
        project_ = root_.path() / "project";
        fs::create_directories(project_);
    }
    common::testing::TempRoot root_;
    fs::path project_;
};

// The steps build on each other: an empty project falls back to backend, client/ alone replaces
// that fallback, and an empty pyproject.toml then brings backend back. Backend is listed first
// although its marker was written last.
TEST_F(BuilderTest, DetectsTargetsFromMarkers) {
    EXPECT_EQ(Builder(project_).detect_targets(), std::vector<std::string>{"backend"});
    put_build_file(project_ / "client" / "package.json", "{}");
    EXPECT_EQ(Builder(project_).detect_targets(), std::vector<std::string>{"frontend"});
    put_build_file(project_ / "pyproject.toml", "");
    EXPECT_EQ(Builder(project_).detect_targets(), (std::vector<std::string>{"backend", "frontend"}));
}

TEST_F(BuilderTest, WithoutMarkersTheBackendInstallFails) {
    const BuildReport report = Builder(project_).build();
    ASSERT_EQ(report.results.size(), 1u);
    EXPECT_EQ(report.results[0].target, "backend");
    ASSERT_EQ(report.results[0].errors.size(), 1u);
    // `rfind(text, 0) == 0` is a prefix test: the search may match at position 0 alone.
    EXPECT_EQ(report.results[0].errors[0].rfind("Install failed: ", 0), 0u);
    EXPECT_NE(report.results[0].errors[0].find("requirements.txt"), std::string::npos);
    EXPECT_FALSE(report.success);
    EXPECT_NE(report.summary().find("  [FAIL] backend ("), std::string::npos);
    EXPECT_NE(report.summary().find("  Overall: FAILED"), std::string::npos);
}

TEST_F(BuilderTest, FrontendTestsFailButTheBuildRunsWithRealNpm) {
    // The test script fails on purpose while the build script succeeds. Its file lies two folders
    // deep, so the listing must descend into dist and give paths from the project, not from
    // frontend/.
    node_package(project_ / "frontend", "echo broken >&2; exit 1", "mkdir -p dist/assets && echo x > dist/assets/app.js");
    const BuildReport report = Builder(project_).build();
    ASSERT_EQ(report.results.size(), 1u);
    const BuildResult& r = report.results[0];
    EXPECT_EQ(r.target, "frontend");
    EXPECT_FALSE(r.success);
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0].rfind("Tests failed: ", 0), 0u);
    // The failed test step leaves no line here, yet the build after it still ran.
    EXPECT_EQ(r.output, "Dependencies installed\nBuild completed");
    EXPECT_EQ(r.artifacts, std::vector<std::string>{"frontend/dist/assets/app.js"});
}

TEST_F(BuilderTest, BackendListsWheelAndSourceArchive) {
    put_build_file(project_ / "requirements.txt", "");
    for (const char* name : {"pkg-1.0-py3-none-any.whl", "pkg-1.0.tar.gz", "notes.txt"}) {
        put_build_file(project_ / "dist" / name, "x");
    }
    // Both flags are true, so tests and install are skipped and the files already in dist/ are
    // what gets listed; notes.txt is neither wheel nor source archive and must stay out.
    const BuildReport report = Builder(project_).build(std::vector<std::string>{"backend"}, true, true);
    ASSERT_EQ(report.results.size(), 1u);
    EXPECT_TRUE(report.results[0].success);
    EXPECT_EQ(report.results[0].artifacts,
              (std::vector<std::string>{"dist/pkg-1.0-py3-none-any.whl", "dist/pkg-1.0.tar.gz"}));
    EXPECT_NE(report.summary().find("         -> dist/pkg-1.0.tar.gz"), std::string::npos);
}

TEST_F(BuilderTest, StepFailuresReadAsTheirTexts) {
    struct Case {
        std::string install;
        std::string expected;
    };
    // The commands start without a shell, so the third row names sh itself. It writes to both
    // streams and exits 3, and the error is expected to carry the stderr text alone.
    const std::vector<Case> cases = {
        {"sleep 30", "Install failed: Command timed out after 0.5s"},
        {"no-such-installer-xyz", "Install failed: Command not found: no-such-installer-xyz"},
        {"sh -c 'echo out; echo bad >&2; exit 3'", "Install failed: bad"},
    };
    for (const Case& c : cases) {
        // An override replaces the whole entry, so the default is copied and one field changed; a
        // fresh BuildTargetConfig would lose the other commands.
        BuildTargetConfig cfg = BUILD_CONFIG().at("backend");
        cfg.install_cmd = c.install;
        const BuildReport report = Builder(project_, {{"backend", cfg}}, 0.5).build(std::vector<std::string>{"backend"});
        ASSERT_EQ(report.results[0].errors.size(), 1u) << c.install;
        EXPECT_EQ(report.results[0].errors[0], c.expected);
    }
    // An unknown name is reported as a result with an error, not thrown.
    const BuildReport unknown = Builder(project_).build(std::vector<std::string>{"mobile"});
    EXPECT_EQ(unknown.results[0].errors, std::vector<std::string>{"Unknown build target: mobile"});
}

TEST_F(BuilderTest, ProjectCommandsRunWithoutSecretsAndDjangoStepsReport) {
    root_.set("ANTHROPIC_API_KEY", "sk-secret");
    // This manage.py exits 0 whatever its arguments, so the migration and static file steps both
    // succeed without Django.
    put_build_file(project_ / "manage.py", "import sys\nsys.exit(0)\n");
    BuildTargetConfig cfg = BUILD_CONFIG().at("backend");
    cfg.install_cmd = "true";
    // `test -z` succeeds when the variable is empty or unset, so "Tests passed" below shows that
    // the key set above did not reach the command. No outer shell expands the `$`; the inner sh
    // does.
    cfg.test_cmd = "sh -c 'test -z \"$ANTHROPIC_API_KEY\"'";
    const BuildReport report = Builder(project_, {{"backend", cfg}}).build();
    ASSERT_EQ(report.results.size(), 1u);
    EXPECT_TRUE(report.results[0].success) << report.summary();
    EXPECT_EQ(report.results[0].output,
              "Virtual environment created\nDependencies installed\nDjango migrations applied\nStatic files collected\n"
              "Tests passed");
    // Installs, migrations and tests ran in the project's own environment, which the next build reuses.
    EXPECT_TRUE(fs::exists(project_ / ".venv/bin/python"));
    // The output now begins with the install line: no environment is created again, because .venv
    // is still there.
    const BuildReport again = Builder(project_, {{"backend", cfg}}).build();
    EXPECT_EQ(again.results[0].output.rfind("Dependencies installed", 0), 0u) << again.results[0].output;
}

}  // namespace
}  // namespace pipeline::modules::deploy
