// Where the builder, the deployer and the rollback run the backend's commands, for each project layout: the
// scaffold keeps the Python backend in backend/ beside frontend/, older projects keep it in the root.

#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/launch_test_support.h"
#include "common/process.h"
#include "common/process_record.h"
#include "common/test_support.h"
#include "common/text.h"
#include "pipeline/modules/deploy/builder.h"
#include "pipeline/modules/deploy/deployer.h"
#include "pipeline/modules/deploy/rollback.h"
#include "pipeline/modules/deploy/stand_in_test_support.h"

namespace pipeline::modules::deploy {
namespace {

namespace fs = std::filesystem;

// The text defaults to empty because the layouts are told apart by which files exist, not by what
// they contain.
void put_layout_file(const fs::path& path, const std::string& text = "") {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

struct Layout {
    // Labels failures and also becomes the project's folder name in project_for, so it must differ
    // between layouts.
    const char* name;
    std::vector<std::string> files;  // created empty
    std::string backend;             // where the backend's commands must run, relative to the project
    bool migrations;                 // an alembic.ini lies there
};

// The third layout has a backend/ folder holding just app.py while its markers lie in the root, so
// the folder alone must not move the commands there. With no marker at all, the root is the
// fallback.
const std::vector<Layout>& layouts() {
    static const std::vector<Layout> all = {
        {"backend/ + frontend/", {"backend/requirements.txt", "backend/alembic.ini", "frontend/package.json"},
         "backend", true},
        {"backend/ only", {"backend/requirements.txt", "backend/alembic.ini"}, "backend", true},
        {"root markers", {"requirements.txt", "alembic.ini", "backend/app.py"}, ".", true},
        {"neither", {"README.md"}, ".", false},
    };
    return all;
}

// Only the calls that show where the backend ran.
std::vector<std::string> backend_calls(const testing::WhereStandIns& where, const fs::path& project) {
    std::vector<std::string> out;
    for (const std::string& call : where.calls(project)) {
        // A recorded call is the command's name, a space and the folder it ran in, such as "pip
        // backend". The trailing space in each prefix keeps longer command names from matching,
        // and calls such as npm or sudo are dropped.
        for (const char* name : {"git ", "pip ", "pytest ", "alembic "}) {
            if (call.rfind(name, 0) == 0) out.push_back(call);
        }
    }
    return out;
}

class LayoutTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_.set("FAKE_ZUMO_LOG", (root_.path() / "zumo.log").string());
        // The stand-ins are steered by variables and log under /tmp, which the sandbox keeps from them (its own tests
        // cover it): these runs take the fallback.
        root_.set("VELK_BWRAP", "off");
        for (const auto& [k, v] : std::vector<std::pair<const char*, const char*>>{
                 {"GIT_AUTHOR_NAME", "t"}, {"GIT_AUTHOR_EMAIL", "t@example.com"}, {"GIT_COMMITTER_NAME", "t"},
                 {"GIT_COMMITTER_EMAIL", "t@example.com"}, {"GIT_CONFIG_NOSYSTEM", "1"}}) {
            root_.set(k, v);
        }
        const char* path = std::getenv("PATH");
        root_.set("PATH", std::string(VELK_TEST_SOURCE_DIR) + "/tests/fakes/bin:" + (path ? path : "/usr/bin:/bin"));
    }
    fs::path project_for(const Layout& layout) {
        // Slashes are removed first because they would split the name into nested folders; spaces
        // then become underscores. "backend/ only" turns into "backend_only".
        const fs::path project = root_.path() / common::replace_all(common::replace_all(layout.name, "/", ""), " ", "_");
        fs::create_directories(project);
        for (const std::string& file : layout.files) put_layout_file(project / file);
        return project;
    }
    void git(const fs::path& dir, const std::vector<std::string>& args) {
        const auto r = testing::run_git(dir, args);
        // Ends just this helper on failure; the calling test carries on with the failure recorded.
        ASSERT_TRUE(r.ok()) << r.err;
    }
    common::testing::TempRoot root_;
};

TEST_F(LayoutTest, BuilderRunsTheBackendInItsFolder) {
    testing::WhereStandIns where(root_, {"pip", "pytest", "alembic", "npm"});
    for (const Layout& layout : layouts()) {
        const fs::path project = project_for(layout);
        // Nothing here builds a real wheel, so one is placed where the backend's build would leave
        // it, for the builder to find and report.
        put_layout_file(project / layout.backend / "dist" / "app-1.0-py3-none-any.whl");
        where.clear();
        const BuildReport report = Builder(project).build();
        const std::string b = layout.backend;
        // The order is part of the check: install, then migrate where there is an alembic.ini,
        // then test.
        std::vector<std::string> expected{"pip " + b};
        if (layout.migrations) expected.push_back("alembic " + b);
        expected.push_back("pytest " + b);
        EXPECT_EQ(backend_calls(where, project), expected) << layout.name;
        ASSERT_FALSE(report.results.empty());
        EXPECT_EQ(report.results[0].target, "backend") << layout.name;
        EXPECT_TRUE(report.results[0].success) << layout.name << "\n" << report.summary();
        // Artifacts are reported relative to the project. Normalising matters for root layouts,
        // where "./dist/..." has to become "dist/..."; for the others the path stays
        // "backend/dist/...".
        EXPECT_EQ(report.results[0].artifacts,
                  std::vector<std::string>{(fs::path(b) / "dist/app-1.0-py3-none-any.whl").lexically_normal().string()})
            << layout.name;
        const bool frontend = fs::exists(project / "frontend");
        // Just the first layout has a frontend folder, so it yields two results and the others
        // one.
        EXPECT_EQ(report.results.size(), frontend ? 2u : 1u) << layout.name;
    }
}

TEST_F(LayoutTest, DeployerPullsAtTheRootAndInstallsInTheBackendFolder) {
    testing::WhereStandIns where(root_, {"git", "pip", "alembic", "sudo", "curl"});
    // The tunnel as the service manager starts it: recorded in its pid file.
    const auto tunnel = common::testing::start_from_test({"sleep", "60"});
    ASSERT_TRUE(tunnel.has_value());
    // The deploy verifies the tunnel, and this record lets it find the running process. One tunnel
    // serves the four layouts and is killed and reaped after the loop.
    common::write_pid_file(common::service_pid_file(root_.path(), "Cloudflared"),
                           *common::read_started_process(*tunnel));
    for (const Layout& layout : layouts()) {
        const fs::path project = project_for(layout);
        where.clear();
        // The target map is empty and the pause callback returns at once, so the loop spends no
        // time waiting.
        const DeployReport report = Deployer(project, {}, [](double) {})
                                        .deploy(std::vector<std::string>{"backend"}, "production", "v1", false, true);
        // The commit checked out, the remote's address, the pull and the commit after it: all at the root.
        std::vector<std::string> expected{"git .", "git .", "git .", "git .", "pip " + layout.backend};
        // The migration runs after the install. The layout without markers still expects a pip
        // call in the root, unlike the rollback below.
        if (layout.migrations) expected.push_back("alembic " + layout.backend);
        EXPECT_EQ(backend_calls(where, project), expected) << layout.name;
        ASSERT_EQ(report.results.size(), 1u);
        EXPECT_TRUE(report.results[0].success) << layout.name << "\n" << report.summary();
    }
    ::kill(*tunnel, SIGKILL);
    ::waitpid(*tunnel, nullptr, 0);
}

TEST_F(LayoutTest, RollbackReinstallsAndMigratesInTheBackendFolder) {
    testing::WhereStandIns where(root_, {"pip", "alembic", "sudo", "curl"});
    for (const Layout& layout : layouts()) {
        const fs::path project = project_for(layout);
        git(project, {"init", "-q", "-b", "main"});
        git(project, {"add", "-A"});
        git(project, {"commit", "-q", "-m", "v1"});
        git(project, {"tag", "v1"});
        // Adds a second commit, so that HEAD is past the v1 tag and the rollback has somewhere to
        // go back to.
        put_layout_file(project / "CHANGES", "v2");
        git(project, {"add", "-A"});
        git(project, {"commit", "-q", "-m", "v2"});
        where.clear();
        const RollbackReport report = RollbackSystem(project, [](double) {}).rollback("backend", "v1");
        std::vector<std::string> expected;
        // Without a requirements file the rollback installs nothing, so "neither" expects an empty
        // list. The std::string makes this a comparison of text; two character pointers would
        // compare addresses.
        if (layout.name != std::string("neither")) expected.push_back("pip " + layout.backend);
        if (layout.migrations) expected.push_back("alembic " + layout.backend);
        EXPECT_EQ(backend_calls(where, project), expected) << layout.name << "\n" << report.summary();
        // Every step ran; only the health probe, which no service here answers, leaves it unverified.
        ASSERT_EQ(report.results[0].errors.size(), 1u) << layout.name << "\n" << report.summary();
        // Matches just the start of the message, up to the probed address, since the reason for
        // the failure may follow it.
        EXPECT_EQ(report.results[0].errors[0].rfind("Post-rollback verification failed: http://localhost:8080/health", 0), 0u)
            << layout.name << "\n" << report.summary();
    }
}

}  // namespace
}  // namespace pipeline::modules::deploy
