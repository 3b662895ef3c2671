#include "pipeline/modules/maintain/migrator.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "common/fs.h"
#include "common/process.h"
#include "common/test_support.h"
#include "pipeline/modules/deploy/stand_in_test_support.h"
#include "common/launch_test_support.h"

namespace pipeline::modules::maintain {
namespace {

namespace fs = std::filesystem;

// Creates the parent folders first, because opening a stream does not. The stream is a temporary
// that closes at the end of the statement, so the text is on disk when the helper returns.
void put_migration_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// Each test gets a new fixture object and so its own root folder and project. The environment is
// shared by the whole process and is therefore changed through `root_`.
class MigratorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* path = std::getenv("PATH");
        // The fakes come first, so they win over installed programs of the same name, while git
        // and other real tools are still found further along. The fallback covers a process
        // started without PATH, where adding a null pointer to a string would be undefined.
        root_.set("PATH", std::string(VELK_TEST_SOURCE_DIR) + "/tests/fakes/bin:" + (path ? path : "/usr/bin:/bin"));
        root_.set("FAKE_ZUMO_LOG", (root_.path() / "zumo.log").string());
        // The stand-ins are steered by variables and log under /tmp, which the sandbox keeps from them (its own tests
        // cover it): these runs take the fallback.
        root_.set("VELK_BWRAP", "off");
        for (const char* v : {"FAKE_ZUMO_HANG", "FAKE_ZUMO_ADD_EXIT"}) root_.unset(v);
        // npm reads settings from variables that start with `npm_config_`. With audit, funding and
        // update notices off, and offline mode on below, a real npm call needs no network.
        for (const char* v : {"npm_config_audit", "npm_config_fund", "npm_config_update_notifier"}) root_.set(v, "false");
        root_.set("npm_config_offline", "true");
        root_.set("npm_config_cache", (root_.path() / "npm-cache").string());
        // Git refuses to commit without an identity, which a build machine may not have
        // configured. These variables supply one, and the last entry keeps the machine-wide
        // configuration from changing the outcome.
        for (const auto& [k, v] : std::vector<std::pair<const char*, const char*>>{
                 {"GIT_AUTHOR_NAME", "t"}, {"GIT_AUTHOR_EMAIL", "t@example.com"}, {"GIT_COMMITTER_NAME", "t"},
                 {"GIT_COMMITTER_EMAIL", "t@example.com"}, {"GIT_CONFIG_NOSYSTEM", "1"}}) {
            root_.set(k, v);
        }
        // A folder below the root, so that the log and the npm cache, which lie beside it, are not
        // part of the project being scanned.
        project_ = root_.path() / "project";
        fs::create_directories(project_);
    }
    // The empty commit matters: `git tag` needs a commit to point at, and in a repository without
    // one the safety tag would fail. A failed assertion here leaves this helper alone, not the
    // test that called it.
    void git_repo() {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"git", "init", "-q"}, {"git", "commit", "-q", "--allow-empty", "-m", "init"}}) {
            common::ProcessOptions o;
            o.cwd = project_;
            ASSERT_TRUE(common::testing::run_from_test(args, o).ok());
        }
    }
    // Puts stand-ins for pip, pytest and npm first on PATH.
    void stand_in_installers() {
        root_.set("PATH", std::string(VELK_TEST_SOURCE_DIR) + "/tests/fakes/bin/migrate:" + std::getenv("PATH"));
        root_.unset("FAKE_DEPLOY_LOG");
    }
    common::testing::TempRoot root_;
    fs::path project_;
};

TEST(MigratorVersions, CompareNumericallyPartByPart) {
    struct Case {
        std::string a, b;
        int sign;
    };
    // "3.9" against "3.12" is the case that a comparison as text gets wrong. "3.12" against
    // "3.12.0" needs the padding with zeros, and an empty version against "0" needs its own rule
    // ahead of the padding.
    for (const Case& c : std::vector<Case>{{"3.9", "3.12", -1}, {"3.12", "3.12.0", 0}, {"3.13", "3.12", 1},
                                           {"", "0", -1}, {"", "", 0}, {"10", "9.9", 1}, {"3.12.1", "3.12", 1}}) {
        // Reduced to -1, 0 or 1, because the header promises a sign and no particular value.
        const int got = compare_versions(c.a, c.b);
        EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
    }
}

TEST_F(MigratorTest, InitialDeployDryRunInANodeProject) {
    put_migration_file(project_ / "package.json", R"({"name": "app"})");
    const MigrationResult result = MigrationHelper(project_).migrate("initial_deploy");
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.steps_completed, 0);
    // The four fixed steps: tag, dependency update, install and tests. No issue is found for this
    // name, so no fix step is added.
    EXPECT_EQ(result.steps_total, 4);
    ASSERT_EQ(result.warnings.size(), 1u);
    EXPECT_EQ(result.warnings[0],
              "[DRY RUN] === Migration Plan: initial_deploy ===\n  From:  -> To: \n  Effort: trivial | Risk: low\n"
              "  Steps: 4\n  Compatibility issues: 0\n\n  [ ] Step 1: Create backup / safety git tag\n"
              "  [ ] Step 2: Update initial_deploy dependency to \n  [ ] Step 3: Install updated dependencies\n"
              "  [ ] Step 4: Run test suite to verify migration");
    // The summary shows descriptions only, so the plan is built a second time to check the
    // commands and the target file. The tag ends in a hyphen because the target version is empty.
    const MigrationPlan plan = MigrationHelper(project_).create_plan("initial_deploy", "", "", {});
    EXPECT_EQ(plan.steps[0].command, "git tag pre-migration-initial_deploy-");
    EXPECT_EQ(plan.steps[1].target_file, "package.json");
    EXPECT_EQ(plan.steps[2].command, "npm install");
    EXPECT_EQ(plan.steps[3].command, "npm test");
    // A dry run returns before the result is recorded. `value_or` treats a log that was never
    // created like an empty one.
    EXPECT_EQ(common::read_text(root_.path() / "zumo.log").value_or(""), "");
}

TEST_F(MigratorTest, PythonReleaseChangesFollowTheVersions) {
    struct Case {
        std::string from, to;
        std::vector<std::string> descriptions;
    };
    // The project has no source files, so the issues come from the release table alone. The move
    // to 3.10 stays below both rows, and an unknown start with the target 3.13 takes in both.
    const std::vector<Case> cases = {
        {"3.11", "3.12", {"distutils module removed"}},
        {"3.9", "3.10", {}},
        {"", "3.13", {"distutils module removed", "Various deprecated functions removed"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        for (const auto& issue : MigrationHelper(project_).check_compatibility("python", c.from, c.to)) {
            got.push_back(issue.description);
        }
        EXPECT_EQ(got, c.descriptions) << c.from << " -> " << c.to;
    }
}

TEST_F(MigratorTest, DistutilsFilesMakeTheEffortMedium) {
    // Makes this a Python project even though the file is empty, which is why the plan below
    // installs with pip.
    put_migration_file(project_ / "requirements.txt", "");
    put_migration_file(project_ / "a.py", "from distutils.core import setup\n");
    put_migration_file(project_ / "pkg" / "b.py", "import distutils\n");
    put_migration_file(project_ / "pkg" / "deep" / "c.py", "from distutils import log\n");
    put_migration_file(project_ / "d.py", "import distutils.util\n");
    // This file and the next lie in the two folders that the walk does not enter. If it did, there
    // would be seven issues instead of five.
    put_migration_file(project_ / ".venv" / "lib" / "e.py", "import distutils\n");
    put_migration_file(project_ / "pkg" / "__pycache__" / "f.py", "import distutils\n");
    put_migration_file(project_ / "clean.py", "import os\n");
    MigrationHelper helper(project_);
    auto issues = helper.check_compatibility("python", "3.11", "3.12");
    // One issue from the release table for 3.12, then one for each of the four files that import
    // distutils.
    ASSERT_EQ(issues.size(), 5u);
    // Index 0 is the release change, which has no file. The files follow in sorted order: a.py,
    // d.py, pkg/b.py and pkg/deep/c.py.
    EXPECT_EQ(issues[1].file, "a.py");
    EXPECT_EQ(issues[4].file, "pkg/deep/c.py");
    const MigrationPlan plan = helper.create_plan("python", "3.11", "3.12", issues);
    EXPECT_EQ(plan.estimated_effort, "medium");
    EXPECT_EQ(plan.risk_level, "medium");
    // Four fixed steps and five fixes. Five breaking issues lie in the range from 4 to 10, hence
    // the medium effort and risk above.
    ASSERT_EQ(plan.steps.size(), 9u);
    // The fixes start at index 2, after the tag and the update. The first has no file and is
    // manual; the next names a.py. The install then stands at index 7, before the tests.
    EXPECT_EQ(plan.steps[2].action, "manual");
    EXPECT_EQ(plan.steps[3].action, "modify_code");
    EXPECT_EQ(plan.steps[7].command, "pip install -r requirements.txt");
    EXPECT_NE(plan.summary().find("  BREAKING CHANGES: 5\n"), std::string::npos);
}

TEST_F(MigratorTest, FailingTagStopsAtTheFirstStep) {
    // Not a git repository, so the tag step fails.
    put_migration_file(project_ / "package.json", R"({"dependencies": {"react": "^17.0.0"}})");
    const MigrationResult result = MigrationHelper(project_).migrate("react", "17", "18", false);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.steps_completed, 0);
    ASSERT_EQ(result.errors.size(), 1u);
    // Compared as a prefix, since the rest of the line is git's own wording.
    EXPECT_EQ(result.errors[0].rfind("Step 1 failed: Create backup / safety git tag - fatal: ", 0), 0u) << result.errors[0];
    // The update is the second step, so a failed tag has to leave the file byte for byte as it
    // was.
    EXPECT_EQ(common::read_text(project_ / "package.json").value_or(""), R"({"dependencies": {"react": "^17.0.0"}})");
    // A failed migration is recorded too, with the count of steps that were finished before it
    // stopped.
    EXPECT_NE(common::read_text(root_.path() / "zumo.log").value_or("").find("Migration react: 17 -> 18 | Failed | Steps: 0/4"),
              std::string::npos);
}

TEST_F(MigratorTest, PackageJsonUpdatesOnlyTheNamedDependency) {
    git_repo();
    // Written as the migrator writes it, so an update that changes nothing leaves the very same bytes.
    const std::string original =
        "{\n  \"name\": \"app\",\n  \"version\": \"1.0.0\",\n  \"scripts\": {\n    \"test\": \"exit 0\"\n  }\n}\n";
    put_migration_file(project_ / "package.json", original);
    MigrationHelper helper(project_);
    // "npm install" and "npm test" run for real on the dependency-free package.
    MigrationResult result = helper.migrate("react", "17", "18", false);
    // The package does not list react, and that is no failure: the update step writes the same
    // data back and the run goes on to the install.
    EXPECT_TRUE(result.success) << result.summary();
    EXPECT_EQ(result.steps_completed, 4);
    // The file is listed because it was written, although the next check shows that its contents
    // did not change.
    EXPECT_EQ(result.files_modified, std::vector<std::string>{"package.json"});
    EXPECT_EQ(common::read_text(project_ / "package.json").value_or(""), original);

    // Written on one line, to show that the update also lays the file out anew. Both vue entries
    // change, whatever form they had, and vite keeps its value.
    put_migration_file(project_ / "package.json",
                       R"({"dependencies": {"vue": "^2.0.0"}, "devDependencies": {"vue": "2", "vite": "5"}})");
    stand_in_installers();
    result = helper.migrate("vue", "2", "3", false);
    EXPECT_EQ(common::read_text(project_ / "package.json").value_or(""),
              "{\n  \"dependencies\": {\n    \"vue\": \"^3\"\n  },\n  \"devDependencies\": {\n    \"vue\": \"^3\",\n"
              "    \"vite\": \"5\"\n  }\n}\n");

    // A malformed file fails the step and stays as it was.
    put_migration_file(project_ / "package.json", "{broken");
    // The new target gives the tag a new name. Git refuses a name that exists, so a second move to
    // 3 would stop at the first step and never reach the broken file.
    result = helper.migrate("vue", "3", "4", false);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.steps_completed, 1);
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_EQ(result.errors[0].rfind("Step 2 failed: Update vue dependency to 4 - cannot parse package.json: ", 0), 0u)
        << result.errors[0];
    EXPECT_EQ(common::read_text(project_ / "package.json").value_or(""), "{broken");
}

TEST_F(MigratorTest, RequirementsAndPyprojectRewriteOnlyTheirOwnLines) {
    git_repo();
    // The lines test the character after the name: '=' matches, '-' does not, leading blanks and
    // '[' match, and 'x' does not.
    put_migration_file(project_ / "requirements.txt",
                       "django==4.2\ndjango-cors-headers==4.0\n  django[argon2]>=4 ; python_version>'3'\ndjangox\n");
    // The same key stands in two sections. The one under [tool.other] comes first and has to stay,
    // which shows that the section is taken into account.
    put_migration_file(project_ / "pyproject.toml",
                       "[tool.other]\nrequires-python = \"keep\"\n\n[project]\nname = \"app\"\nrequires-python = \">=3.9\"\n");
    // The install and test steps run stand-ins: nothing is fetched.
    stand_in_installers();
    MigrationHelper helper(project_);
    // Shows that a framework goes to the requirements file even when a pyproject.toml lies beside
    // it.
    MigrationPlan plan = helper.create_plan("django", "4", "5.0", {});
    ASSERT_EQ(plan.steps[1].target_file, "requirements.txt");
    (void)helper.migrate("django", "4", "5.0", false);
    EXPECT_EQ(common::read_text(project_ / "requirements.txt").value_or(""),
              "django>=5.0\ndjango-cors-headers==4.0\ndjango>=5.0\ndjangox\n");

    (void)helper.migrate("python", "3.9", "3.11", false);
    EXPECT_EQ(common::read_text(project_ / "pyproject.toml").value_or(""),
              "[tool.other]\nrequires-python = \"keep\"\n\n[project]\nname = \"app\"\nrequires-python = \">=3.11\"\n");

    put_migration_file(project_ / "pyproject.toml", "[project\nrequires-python = \">=3.9\"\n");
    const MigrationResult bad = helper.migrate("python", "3.9", "3.11", false);
    EXPECT_FALSE(bad.success);
    EXPECT_EQ(common::read_text(project_ / "pyproject.toml").value_or(""), "[project\nrequires-python = \">=3.9\"\n");
}

TEST_F(MigratorTest, EveryFailedUpdateSaysWhy) {
    struct Case {
        const char* name;
        std::string file;  // written into the project with `text`; empty for none
        std::string text;
        std::string error;
    };
    // The first case has a requirements file only to make it a Python project, so the missing file
    // is the one the update wants. The fourth has no files at all and is therefore treated as a
    // Node project.
    const std::vector<Case> cases = {
        {"python", "requirements.txt", "", "Step 2 failed: Update Python version requirement to 3.12 - cannot read pyproject.toml"},
        {"python", "pyproject.toml", "[project]\nname = \"app\"\n",
         "Step 2 failed: Update Python version requirement to 3.12 - no Python version requirement in pyproject.toml"},
        {"python", "pyproject.toml", "[project\nrequires-python = \">=3.9\"\n",
         "Step 2 failed: Update Python version requirement to 3.12 - cannot parse pyproject.toml: malformed section "
         "header on line 1"},
        {"react", "", "", "Step 2 failed: Update react dependency to 3.12 - cannot read package.json"},
        {"react", "package.json", "[1, 2]", "Step 2 failed: Update react dependency to 3.12 - cannot parse package.json: "
                                            "not a JSON object"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A folder and a repository of its own for each case: the Python cases share one tag name,
        // which git would refuse the second time, and the run would then fail at step 1 instead of
        // step 2.
        project_ = root_.path() / ("case" + std::to_string(++n));
        fs::create_directories(project_);
        git_repo();
        if (!c.file.empty()) put_migration_file(project_ / c.file, c.text);
        const MigrationResult result = MigrationHelper(project_).migrate(c.name, "3.9", "3.12", false);
        EXPECT_FALSE(result.success) << c.error;
        // The tag succeeded and the update did not, so exactly one step counts.
        EXPECT_EQ(result.steps_completed, 1) << c.error;
        EXPECT_EQ(result.errors, std::vector<std::string>{c.error});
        EXPECT_NE(result.summary().find("  Status: FAILED\n  Steps: 1/" + std::to_string(result.steps_total) +
                                        "\n  Files modified: 0\n  ERROR: " + c.error),
                  std::string::npos)
            << result.summary();
        // A refused update must not have touched the file it complains about.
        if (!c.file.empty()) {
            EXPECT_EQ(common::read_text(project_ / c.file).value_or(""), c.text);
        }
    }
}

TEST_F(MigratorTest, TheScaffoldsBackendFolderIsUpdatedInstalledAndTested) {
    struct Layout {
        const char* name;
        std::vector<std::string> files;
        std::string backend;  // relative to the project
    };
    // The third layout has a backend folder without a marker file in it, next to a marker in the
    // root; the root has to win there.
    const std::vector<Layout> layouts = {
        {"backend/ + frontend/", {"backend/requirements.txt", "frontend/package.json"}, "backend"},
        {"backend/ only", {"backend/requirements.txt"}, "backend"},
        {"root markers", {"requirements.txt", "backend/app.py"}, "."},
    };
    deploy::testing::WhereStandIns where(root_, {"git", "pip", "pytest", "npm"});
    int n = 0;
    for (const Layout& layout : layouts) {
        project_ = root_.path() / ("layout" + std::to_string(++n));
        // The same text goes into each file, package.json included. That one is never parsed here,
        // because a Python backend sends the update to the requirements file.
        for (const std::string& file : layout.files) put_migration_file(project_ / file, "django==4.2\n");
        where.clear();
        const MigrationResult result = MigrationHelper(project_).migrate("django", "4.2", "5.0", false);
        EXPECT_TRUE(result.success) << layout.name << "\n" << result.summary();
        // For the backend "." the normal form is plain "requirements.txt", the same spelling that
        // the plan uses.
        const std::string requirements = (fs::path(layout.backend) / "requirements.txt").lexically_normal().string();
        EXPECT_EQ(result.files_modified, std::vector<std::string>{requirements}) << layout.name;
        EXPECT_EQ(common::read_text(project_ / requirements).value_or(""), "django>=5.0\n") << layout.name;
        // The tag at the root; install, tests and the verification's tests and check where the backend is.
        const std::string b = layout.backend;
        EXPECT_EQ(where.calls(project_),
                  (std::vector<std::string>{"git .", "pip " + b, "pytest " + b, "pytest " + b, "pip " + b}))
            << layout.name;
    }
}

TEST_F(MigratorTest, AManifestBehindALinkOutOfTheProjectIsNeverRewritten) {
    // With git replaced, the tag step passes without a repository and the run gets as far as the
    // update, which is the step under test.
    deploy::testing::WhereStandIns where(root_, {"git", "pip", "pytest", "npm"});
    const fs::path outside = root_.path() / "outside";
    put_migration_file(outside / "requirements.txt", "django==4.2\n");
    // The backend folder linked out of the project, then the manifest itself linked out.
    fs::create_directories(project_);
    fs::create_directory_symlink(outside, project_ / "backend");
    MigrationHelper(project_).migrate("django", "4.2", "5.0", false);
    EXPECT_EQ(common::read_text(outside / "requirements.txt").value_or(""), "django==4.2\n");
    // Removes the link and not the folder it points to, so the outside file is still there for the
    // second half.
    fs::remove(project_ / "backend");
    fs::create_symlink(outside / "requirements.txt", project_ / "requirements.txt");
    MigrationHelper(project_).migrate("django", "4.2", "5.0", false);
    EXPECT_EQ(common::read_text(outside / "requirements.txt").value_or(""), "django==4.2\n");
}

TEST_F(MigratorTest, HangingInstallIsKilledAtTheLimit) {
    git_repo();
    put_migration_file(project_ / "package.json", "{}");
    stand_in_installers();
    root_.set("FAKE_NPM_HANG", "1");
    // The limit applies to each command separately. Half a second keeps the test short and also
    // shows that a fraction is printed as "0.5s" and not with trailing zeros.
    const MigrationResult result = MigrationHelper(project_, 0.5).migrate("x", "1", "2", false);
    EXPECT_FALSE(result.success);
    // The tag and the update are done; "{}" is a valid object with nothing to change, so the
    // hanging install is the third step.
    EXPECT_EQ(result.steps_completed, 2);
    EXPECT_EQ(result.errors, std::vector<std::string>{"Step 3 failed: Install updated dependencies - Timed out after 0.5s"});
}

TEST_F(MigratorTest, AFailureReportedOnlyOnStandardOutputKeepsItsReason) {
    git_repo();
    put_migration_file(project_ / "package.json", "{}");
    root_.set("PATH", std::string(VELK_TEST_SOURCE_DIR) + "/tests/fakes/bin/failing:" + std::getenv("PATH"));
    const MigrationResult result = MigrationHelper(project_).migrate("x", "1", "2", false);
    EXPECT_FALSE(result.success);
    ASSERT_EQ(result.errors.size(), 1u);
    // The whole standard output, stripped at its ends, becomes the reason. The line break within
    // it is kept.
    EXPECT_EQ(result.errors[0],
              "Step 3 failed: Install updated dependencies - npm ERR! code ERESOLVE\n"
              "npm ERR! Could not resolve dependency: peer react@18");
}

TEST_F(MigratorTest, TagWithBlanksCannotAddArguments) {
    git_repo();
    put_migration_file(project_ / "package.json", "{}");
    // The tag has to reach git as the single name "pre-migration-x-2 --force", which is refused
    // because a ref name cannot contain a space. Split at the blank, it would become a valid name
    // followed by an option.
    const MigrationResult result = MigrationHelper(project_).migrate("x", "1", "2 --force", false);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.steps_completed, 0);
    common::ProcessOptions o;
    o.cwd = project_;
    // Lists the tags directly, since a failed step alone would not show that no tag was created.
    EXPECT_EQ(common::testing::run_from_test({"git", "tag"}, o).out, "");
}

}  // namespace
}  // namespace pipeline::modules::maintain
