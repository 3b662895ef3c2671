// The deploy stage's rollback over real git: only what this run's own deployment moved is ever moved back.

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>

#include "common/launch_test_support.h"
#include "common/fs.h"
#include "common/process.h"
#include "common/process_record.h"
#include "common/text.h"
#include "pipeline/modules/deploy/rollback.h"
#include "pipeline/runner/pipeline_stages_test_support.h"

namespace pipeline::runner {
namespace {

namespace fs = std::filesystem;
using common::Json;
using testing::StagesFixture;

class DeployRollbackTest : public StagesFixture {
protected:
    void SetUp() override {
        StagesFixture::SetUp();
        for (const auto& [k, v] : std::vector<std::pair<const char*, const char*>>{
                 {"GIT_AUTHOR_NAME", "t"}, {"GIT_AUTHOR_EMAIL", "t@example.com"}, {"GIT_COMMITTER_NAME", "t"},
                 {"GIT_COMMITTER_EMAIL", "t@example.com"}, {"GIT_CONFIG_NOSYSTEM", "1"}}) {
            root_.set(k, v);
        }
        const std::string fakes = std::string(VELK_TEST_SOURCE_DIR) + "/tests/fakes/bin";
        // sudo, pm2 and pip are stand-ins: nothing on the machine is restarted or installed.
        root_.set("PATH", fakes + "/deploy:" + fakes + "/migrate:" + std::getenv("PATH"));
        root_.set("FAKE_DEPLOY_LOG", (root_.path() / "deploy.log").string());
        root_.set("VELK_DEPLOY_PAUSE_SCALE", "0");
        // The pull and the stand-ins reach folders under /tmp, which the sandbox keeps from the project's code
        // (its own tests cover it): these runs take the fallback.
        root_.set("VELK_BWRAP", "off");
        // The tunnel as the service manager starts it: recorded in its pid file.
        const auto pid = common::testing::start_from_test({"sleep", "120"});
        ASSERT_TRUE(pid);
        tunnel_pid_ = *pid;
        common::write_pid_file(common::service_pid_file(root_.path(), "Cloudflared"),
                               *common::read_started_process(*pid));
        origin_ = root_.path() / "origin.git";
        upstream_ = root_.path() / "upstream";
        git_in(root_.path(), {"init", "-q", "--bare", "-b", "main", origin_.string()});
        git_in(root_.path(), {"clone", "-q", origin_.string(), upstream_.string()});
        git_in(upstream_, {"symbolic-ref", "HEAD", "refs/heads/main"});
        // The machine has the backend's service unit (the user's, under this test's HOME): the deployer acts on
        // the backend, the one target configured.
        const fs::path unit = root_.path() / "home/.config/systemd/user/yarlo-api.service";
        fs::create_directories(unit.parent_path());
        std::ofstream(unit) << "[Service]\nExecStart=/bin/true\n";
        modules_.build = [](const fs::path&) { return Json{{"success", true}, {"results", Json::array()}}; };
        modules_.migrate = [](const fs::path&) { return Json{{"success", true}}; };
        modules_.monitor = [](const fs::path&) {
            return Json{{"passed", false}, {"checks_total", 1}, {"checks_passed", 0}, {"errors", {"health: 503"}}};
        };
    }
    void TearDown() override {
        if (tunnel_pid_ > 0) ::kill(tunnel_pid_, SIGKILL);
        StagesFixture::TearDown();
    }
    static std::string git_in(const fs::path& dir, const std::vector<std::string>& args) {
        std::vector<std::string> argv{"git"};
        argv.insert(argv.end(), args.begin(), args.end());
        common::ProcessOptions o;
        o.cwd = dir;
        const auto r = common::testing::run_from_test(argv, o);
        EXPECT_TRUE(r.ok()) << common::join(args, " ") << ": " << r.err;
        return common::strip(r.out);
    }
    // A commit upstream that adds the file `name`, pushed to origin; its id.
    std::string push_commit(const std::string& name) {
        std::ofstream(upstream_ / name) << name << "\n";
        if (!fs::exists(upstream_ / "backend/requirements.txt")) {
            fs::create_directories(upstream_ / "backend");
            std::ofstream(upstream_ / "backend/requirements.txt") << "";
        }
        git_in(upstream_, {"add", "-A"});
        git_in(upstream_, {"commit", "-q", "-m", name});
        git_in(upstream_, {"push", "-q", "origin", "HEAD:refs/heads/main"});
        return git_in(upstream_, {"rev-parse", "HEAD"});
    }
    // The user's working tree: a clone of origin, checked out at `at`, each in a folder of its own: the repository of a folder the node has worked on is the node's, and a
    // clone made again at its path would not be the one git reads.
    void clone_project_at(const std::string& at) {
        project_ = base() / ("proj-" + std::to_string(++clones_));
        git_in(root_.path(), {"clone", "-q", "-b", "main", origin_.string(), project_.string()});
        git_in(project_, {"reset", "-q", "--hard", at});
    }
    std::string head() const { return git_in(project_, {"rev-parse", "HEAD"}); }
    std::string branch() const { return git_in(project_, {"rev-parse", "--abbrev-ref", "HEAD"}); }
    Json deploy() {
        runner_ = make_stage_runner();
        give_persistent_state(*runner_, project_);
        return stages_impl_->_stage_deploy(*runner_, {{"project_name", "Proj"}},
                                           {{"project_path", project_.string()}, {"task_results", Json::array()}});
    }
    std::string said() {
        std::lock_guard lock(runner_->state_mutex());
        const auto& s = runner_->pipeline_state();
        return common::join(s.errors, "\n") + "\n" + common::join(s.warnings, "\n");
    }

    fs::path origin_, upstream_;
    int clones_ = 0;
    long tunnel_pid_ = 0;
    std::unique_ptr<Anvilrun> runner_;
};

TEST_F(DeployRollbackTest, OnlyWhatThisRunsDeploymentMovedIsMovedBack) {
    push_commit("c1");
    const std::string c2 = push_commit("c2");
    const std::string c3 = push_commit("c3");
    struct Case {
        const char* name;
        std::string clone_at;      // where the user's tree stands before the run
        bool build_ok;
        bool healthy;
        bool rolled_back;          // a rollback was tried (the service here never answers, so it is not confirmed)
        std::string ends_at;
        bool tunnel = true;        // the tunnel process runs
    };
    const std::vector<Case> cases = {
        // A re-run whose pull brought nothing new: the user's tree (and c3's file) stays where it is.
        {"re-run with nothing new pulled", c3, true, false, false, c3},
        // This run's pull moved c2 to c3 and the health check failed: back to c2, and since the rollback cannot
        // be confirmed, the tree goes back on its branch (a detached tree fails every later pull), the way to c2
        // in the run's errors.
        {"unhealthy after this run's pull", c2, true, false, true, c3},
        // A healthy deployment keeps what it pulled.
        {"healthy after this run's pull", c2, true, true, false, c3},
        // Nothing that failed to build is deployed: no pull, no restart, nothing moved.
        {"failed build", c2, false, false, false, c2},
        // The pull moved c2 to c3 and restarted the service, then the tunnel check failed: the deployment
        // failed after the tree moved, so it goes back as an unhealthy one does (last: the tunnel stays down).
        {"the tunnel check fails after this run's pull", c2, true, true, true, c3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A tunnel nobody recorded is not verified (the last case: the pid file is gone).
        if (!c.tunnel) std::filesystem::remove(common::service_pid_file(root_.path(), "Cloudflared"));
        clone_project_at(c.clone_at);
        fs::remove(root_.path() / "deploy.log");
        modules_.build = [&c](const fs::path&) {
            return c.build_ok ? Json{{"success", true}, {"results", Json::array()}}
                              : Json{{"success", false},
                                     {"results", Json::array({{{"target", "backend"}, {"success", false},
                                                               {"errors", {"SyntaxError in main.py"}}}})}};
        };
        const bool healthy = c.healthy;
        modules_.monitor = [healthy](const fs::path&) {
            return Json{{"passed", healthy}, {"checks_total", 1}, {"checks_passed", healthy ? 1 : 0}};
        };
        const Json result = deploy();
        EXPECT_EQ(head(), c.ends_at) << result.dump();
        EXPECT_EQ(fs::exists(project_ / "c3"), c.ends_at == c3);
        EXPECT_EQ(branch(), "main");
        const bool triggered = result.contains("rollback") && result["rollback"].value("triggered", false);
        EXPECT_EQ(triggered, c.rolled_back) << result.dump();
        const std::string text = said();
        if (c.rolled_back) {
            // Whether the restarted service then answers or not, the run says what moved, from where to where.
            EXPECT_NE(text.find("backend from " + c3.substr(0, 12) + " to " + c2.substr(0, 12)), std::string::npos)
                << text;
            EXPECT_NE(text.find("the working tree is back on its branch main at " + c3.substr(0, 12) +
                                "; the commit before the deployment is " + c2.substr(0, 12) + " (git checkout " + c2 +
                                " returns to it)"),
                      std::string::npos)
                << text;
            if (triggered) EXPECT_EQ(result["rollback"].value("moved_to", std::string("(none)")), "");
        }
        if (c.name == std::string("re-run with nothing new pulled")) {
            EXPECT_NE(text.find("Deploy: no rollback of backend: the deployment changed no commit (the working tree "
                                "stays at " + c3.substr(0, 12) + ")"),
                      std::string::npos)
                << text;
        }
        if (!c.build_ok) {
            EXPECT_EQ(result["deploy"]["skipped"], "the build failed: nothing was deployed");
            EXPECT_EQ(common::read_text(root_.path() / "deploy.log").value_or(""), "");
            EXPECT_EQ(deploy_verdict(result).outcome, StageVerdict::Outcome::failed);
            EXPECT_EQ(text.find("Deploy: deploy failed"), std::string::npos) << text;
        }
    }
}

TEST_F(DeployRollbackTest, AnUndoNeverMovesATreeItDidNotDeploy) {
    push_commit("c1");
    const std::string c2 = push_commit("c2");
    const std::string c3 = push_commit("c3");
    const std::string c4 = push_commit("c4");
    struct Case {
        const char* name;
        std::string at;        // where the tree stands when the undo is asked
        std::string deployed;  // what the deployment left checked out
        std::string previous;  // what it found
        bool moves;            // the tree is moved (and, since nothing confirms it here, put back on its branch)
        const char* error;     // the start of the first error, when it does not move
    };
    const std::vector<Case> cases = {
        {"the deployed commit is still checked out", c3, c3, c2, true, ""},
        {"the tree was moved on since the deployment", c4, c3, c2, false, "The working tree is at "},
        {"the deployment changed no commit", c3, c3, c3, false, "Nothing to roll back: the deployment changed no commit"},
        {"git could not tell what was deployed", c3, "", c2, false, "Nothing to roll back"},
        {"the commit before is no commit", c3, c3, "0123456789abcdef0123456789abcdef01234567", false,
         "Git checkout failed: not a version: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clone_project_at(c.at);
        const auto report =
            modules::deploy::RollbackSystem(project_, [](double) {}, 9, 30).undo_deployment("backend", c.deployed, c.previous);
        ASSERT_EQ(report.results.size(), 1u);
        const auto& r = report.results[0];
        EXPECT_EQ(head(), c.at);
        EXPECT_EQ(branch(), "main");
        EXPECT_TRUE(r.moved_from.empty());
        if (c.moves) {
            EXPECT_NE(r.output.find("Moved the working tree from " + c.deployed.substr(0, 12) + " to " +
                                    c.previous.substr(0, 12)),
                      std::string::npos)
                << r.output;
            EXPECT_NE(r.output.find("Returned the working tree to its branch main at " + c.deployed.substr(0, 12)),
                      std::string::npos)
                << r.output;
            // Nothing answers on port 9: the move is reported, and so is why it is not confirmed and the way back.
            ASSERT_GE(r.errors.size(), 2u);
            EXPECT_EQ(r.errors[0].rfind("Rollback not completed: the working tree is back on its branch main", 0), 0u)
                << r.errors[0];
            EXPECT_EQ(r.errors.back(), "Post-rollback verification failed: http://localhost:9/health did not answer "
                                       "healthy in 5 attempts");
            EXPECT_FALSE(report.success);
        } else {
            ASSERT_FALSE(r.errors.empty());
            EXPECT_EQ(r.errors[0].rfind(c.error, 0), 0u) << r.errors[0];
            EXPECT_FALSE(report.success);
        }
    }
}

// Only the parts a configured target deploys are built: with only the backend's service on the machine, a
// frontend without a lock file (its `npm ci` would fail) neither builds nor blocks the backend.
TEST_F(DeployRollbackTest, OnlyTheConfiguredPartsAreBuilt) {
    fs::create_directories(project_ / "frontend");
    std::ofstream(project_ / "requirements.txt") << "fastapi\n";
    std::ofstream(project_ / "frontend/package.json") << R"({"name": "web", "scripts": {"build": "vite build"}})";
    const Json built = StageModules::standard().build(project_);
    ASSERT_EQ(built["results"].size(), 1u) << built.dump();
    EXPECT_EQ(built["results"][0]["target"], "backend") << built.dump();
}

}  // namespace
}  // namespace pipeline::runner
