/*
 * Runs the rollback system on a git repository in a temporary folder, with fake commands first on
 * PATH and a local HTTP server as the health endpoint. Each test builds its history with commit(),
 * calls rollback or undo_deployment on a fresh system, and then compares the report with the state
 * of the repository and with the logs of the fakes. An empty log is the evidence that no restart
 * was tried or no record was written.
 */
#include "pipeline/modules/deploy/rollback.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "common/fs.h"
#include "common/process.h"
#include "common/test_support.h"
#include "common/text.h"
#include "tests/fakes/fake_http_server.h"
#include "common/launch_test_support.h"

namespace pipeline::modules::deploy {
namespace {

namespace fs = std::filesystem;

// Tests steer the outcome through health_status_ and the FAKE_ variables, and read the effects
// from pauses_, the request count of the server and the two logs.
class RollbackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* path = std::getenv("PATH");
        const std::string fakes = std::string(VELK_TEST_SOURCE_DIR) + "/tests/fakes/bin";
        // The fake folders come first, so that sudo and pm2 resolve to the fakes, while the rest
        // of PATH stays reachable behind them.
        root_.set("PATH", fakes + "/deploy:" + fakes + ":" + (path ? path : "/usr/bin:/bin"));
        root_.set("FAKE_DEPLOY_LOG", (root_.path() / "deploy.log").string());
        root_.set("FAKE_ZUMO_LOG", (root_.path() / "zumo.log").string());
        // Values left in the environment of the test run would otherwise change how the fakes
        // exit.
        for (const char* v : {"FAKE_SUDO_EXIT", "FAKE_PM2_EXIT", "FAKE_ZUMO_ADD_EXIT", "FAKE_ZUMO_HANG"}) root_.unset(v);
        // git refuses to commit without an identity, and skipping the system configuration keeps
        // the settings of the machine out of the results.
        for (const auto& [k, v] : std::vector<std::pair<const char*, const char*>>{
                 {"GIT_AUTHOR_NAME", "t"}, {"GIT_AUTHOR_EMAIL", "t@example.com"}, {"GIT_COMMITTER_NAME", "t"},
                 {"GIT_COMMITTER_EMAIL", "t@example.com"}, {"GIT_CONFIG_NOSYSTEM", "1"}}) {
            root_.set(k, v);
        }
        repo_ = root_.path() / "repo";
        fs::create_directories(repo_);
        // The branch name is fixed because tests compare it with "main", whatever default git is
        // configured with.
        git({"init", "-q", "-b", "main"});
        // The status is read at each request, so a test can change health_status_ between two
        // calls while the server keeps running.
        server_ = std::make_unique<tests::fakes::FakeHttpServer>([this](const tests::fakes::FakeHttpRequest&) {
            tests::fakes::FakeHttpResponse r;
            r.status = health_status_;
            return r;
        });
    }
    // Uses EXPECT_TRUE because gtest's ASSERT macros cannot be used in a function that returns a
    // value. The output is stripped, so ids can be compared directly.
    std::string git(const std::vector<std::string>& args) {
        std::vector<std::string> argv{"git"};
        argv.insert(argv.end(), args.begin(), args.end());
        common::ProcessOptions o;
        o.cwd = repo_;
        const auto r = common::testing::run_from_test(argv, o);
        EXPECT_TRUE(r.ok()) << r.err;
        return common::strip(r.out);
    }
    // `name` becomes both the content and the message. It has to differ from the commit before, or
    // there is nothing to commit and git fails. The temporary stream closes at the end of its
    // statement, so the content is on disk before git add.
    void commit(const std::string& name, const std::string& tag = "") {
        std::ofstream(repo_ / "file.txt") << name;
        git({"add", "-A"});
        git({"commit", "-q", "-m", name});
        if (!tag.empty()) git({"tag", tag});
    }
    // The sleeper notes each pause and returns at once, so failing probes cost no waiting time. It
    // holds a pointer to the fixture, so the system must not outlive the test.
    RollbackSystem system() {
        return RollbackSystem(repo_, [this](double s) { pauses_.push_back(s); }, server_->port());
    }
    // A log that was never created reads as empty, which is how tests see that no command was
    // logged.
    std::string deploy_log() const { return common::read_text(root_.path() / "deploy.log").value_or(""); }
    std::string zumo_log() const { return common::read_text(root_.path() / "zumo.log").value_or(""); }

    common::testing::TempRoot root_;
    fs::path repo_;
    int health_status_ = 200;
    // Declared after health_status_ and therefore destroyed before it, so the handler does not
    // outlive the value it reads.
    std::unique_ptr<tests::fakes::FakeHttpServer> server_;
    std::vector<double> pauses_;
};

// Without the two safety tags the order is 1.2, 1.1, 1.0, and one step takes index 1, which is
// 1.1.
TEST_F(RollbackTest, StepsBackThroughTagsPastSafetyTagsAndVerifies) {
    // Plain numeric tags sort below "pre-..." tags, so a safety tag would be the newest candidate if kept.
    commit("a", "1.0");
    commit("b", "1.1");
    commit("c", "1.2");
    git({"tag", "pre-rollback-20260101-000000"});
    git({"tag", "pre-migration-20260101-000000"});
    const RollbackReport report = system().rollback("backend", "", 1);
    ASSERT_EQ(report.results.size(), 1u);
    const RollbackResult& r = report.results[0];
    EXPECT_EQ(r.previous_version, "1.1");
    EXPECT_TRUE(r.success) << report.summary();
    EXPECT_TRUE(r.verified);
    EXPECT_EQ(git({"rev-parse", "HEAD"}), git({"rev-parse", "1.1^{commit}"}));
    EXPECT_NE(r.output.find("Safety tag created: pre-rollback-"), std::string::npos);
    // The two lines follow each other directly because the repository holds only file.txt: there
    // are no requirements to install and no migrations to apply.
    EXPECT_NE(r.output.find("Checked out version: 1.1\nService restarted"), std::string::npos);
    EXPECT_NE(deploy_log().find("sudo -n systemctl restart yarlo-api"), std::string::npos);
    EXPECT_NE(zumo_log().find("Rollback success: backend from 1.2 to 1.1 (verified: True)"), std::string::npos);
    EXPECT_NE(report.summary().find("  [OK] backend: 1.2 -> 1.1 (verified)"), std::string::npos);
}

// Three tags cannot serve three steps, since index 3 would need a fourth. The log is then read
// four commits deep and its last line is commit "a", which has no tag.
TEST_F(RollbackTest, StepsBeyondTheTagsUseTheCommitLogAndACommitVerifies) {
    commit("a");
    commit("b", "v1.0.0");
    commit("c", "v1.1.0");
    commit("d", "v1.2.0");
    const std::string first = git({"rev-parse", "--short", "HEAD~3"});
    // Makes the fake sudo fail, so that the restart falls through to pm2.
    root_.set("FAKE_SUDO_EXIT", "1");
    const RollbackReport report = system().rollback("backend", "", 3);
    const RollbackResult& r = report.results[0];
    EXPECT_EQ(r.previous_version, first);
    EXPECT_TRUE(r.verified) << report.summary();
    EXPECT_NE(r.output.find("Service restarted (pm2)"), std::string::npos);
}

// With no tags and a single commit, the default of one step finds no second entry in either list.
TEST_F(RollbackTest, NoEarlierVersionFails) {
    commit("only");
    const RollbackReport report = system().rollback();
    EXPECT_FALSE(report.success);
    EXPECT_EQ(report.results[0].previous_version, "unknown");
    EXPECT_EQ(report.results[0].errors, std::vector<std::string>{"Could not determine previous version to rollback to"});
}

TEST_F(RollbackTest, DryRunChangesNothing) {
    commit("a", "v1");
    commit("b", "v2");
    const std::string head = git({"rev-parse", "HEAD"});
    const RollbackReport report = system().rollback("backend", "", 1, true);
    EXPECT_TRUE(report.success);
    EXPECT_EQ(report.results[0].output, "[DRY RUN] Would rollback backend from v2 to v1");
    // A safety tag would show up here as a third name.
    EXPECT_EQ(git({"tag"}), "v1\nv2");
    EXPECT_EQ(git({"rev-parse", "HEAD"}), head);
    EXPECT_EQ(deploy_log(), "");
    EXPECT_EQ(zumo_log(), "");
}

TEST_F(RollbackTest, FailedCheckoutStopsButIsRecorded) {
    commit("a", "v1");
    // The two names are refused at different points: the first because git finds no such commit,
    // the second for its leading dash, before git sees it.
    for (const std::string version : {"no-such-version", "--orphan=x"}) {
        const RollbackReport report = system().rollback("backend", version);
        const RollbackResult& r = report.results[0];
        EXPECT_FALSE(r.success);
        ASSERT_EQ(r.errors.size(), 1u) << version;
        EXPECT_EQ(r.errors[0].rfind("Git checkout failed: ", 0), 0u);
        EXPECT_FALSE(r.verified);
        EXPECT_NE(zumo_log().find("Rollback failed: backend from "), std::string::npos);
        EXPECT_NE(zumo_log().find(" to " + version + " (verified: False)"), std::string::npos);
    }
    // A detached HEAD would print an empty name here.
    EXPECT_EQ(git({"branch", "--show-current"}), "main");
    EXPECT_EQ(deploy_log(), "");
}

// The paths in the list exist in the repository, so a plain git checkout would accept them and
// overwrite the edits made below.
TEST_F(RollbackTest, AnythingButACommitIsRefusedAndLocalEditsSurvive) {
    commit("one", "v1");
    fs::create_directories(repo_ / "docs");
    std::ofstream(repo_ / "docs" / "guide.md") << "guide";
    commit("two", "v2");
    const std::string edited = "two, edited and not committed\n";
    const std::string guide = "guide, edited\n";
    std::ofstream(repo_ / "file.txt") << edited;
    std::ofstream(repo_ / "docs" / "guide.md") << guide;
    const std::string head = git({"rev-parse", "HEAD"});
    for (const std::string version : {".", "file.txt", "docs", "docs/", "nonsense", "v9"}) {
        // A dry run has to give the same error as a real run and must not claim that the rollback
        // would work.
        for (const bool dry_run : {false, true}) {
            const RollbackReport report = system().rollback("backend", version, 1, dry_run);
            const RollbackResult& r = report.results[0];
            EXPECT_FALSE(report.success) << version;
            EXPECT_EQ(r.errors, std::vector<std::string>{"Git checkout failed: not a version: " + version}) << version;
            EXPECT_EQ(r.output, "") << version;
        }
        EXPECT_EQ(common::read_text(repo_ / "file.txt").value_or(""), edited) << version;
        EXPECT_EQ(common::read_text(repo_ / "docs" / "guide.md").value_or(""), guide) << version;
        EXPECT_EQ(git({"rev-parse", "HEAD"}), head) << version;
        EXPECT_EQ(git({"tag"}), "v1\nv2") << version;
        // The record comes from the real run of each pair, as a dry run writes none.
        EXPECT_NE(zumo_log().find("Rollback failed: backend from v2 to " + version + " (verified: False)"),
                  std::string::npos)
            << zumo_log();
    }
    EXPECT_EQ(deploy_log(), "");
    // Git itself refuses a version whose files the local edits would overwrite.
    const RollbackReport refused = system().rollback("backend", "v1");
    // Unlike the names above, v1 does resolve, so this failure comes from the checkout itself:
    // file.txt differs between the two commits and has uncommitted edits.
    EXPECT_FALSE(refused.success);
    EXPECT_EQ(refused.results[0].errors.at(0).rfind("Git checkout failed: ", 0), 0u);
    EXPECT_EQ(common::read_text(repo_ / "file.txt").value_or(""), edited);
    // Once the edits are committed, a real version still rolls back and verifies.
    git({"commit", "-q", "-am", "edits"});
    const RollbackReport back = system().rollback("backend", "v1");
    EXPECT_TRUE(back.success) << back.summary();
    EXPECT_TRUE(back.results[0].verified);
    EXPECT_NE(back.results[0].output.find("Checked out version: v1"), std::string::npos);
    EXPECT_EQ(git({"rev-parse", "HEAD"}), git({"rev-parse", "v1^{commit}"}));
}

TEST_F(RollbackTest, AnUnverifiedRollbackIsNoSuccess) {
    commit("a", "v1");
    commit("b", "v2");
    // The checkout and the restart still succeed, so the health probe is the only cause of
    // failure.
    health_status_ = 503;
    const RollbackReport report = system().rollback();
    const RollbackResult& r = report.results[0];
    EXPECT_FALSE(r.success);
    EXPECT_FALSE(report.success);
    EXPECT_NE(report.summary().find("Overall: FAILED"), std::string::npos) << report.summary();
    EXPECT_FALSE(r.verified);
    // It says what moved and why the result is not confirmed.
    EXPECT_EQ(r.errors, std::vector<std::string>{"Post-rollback verification failed: http://localhost:" +
                                                 std::to_string(server_->port()) +
                                                 "/health did not answer healthy in 5 attempts"});
    // The tree stays at v1: rollback, unlike undo_deployment, does not return to the branch after
    // a failed verification.
    EXPECT_EQ(r.moved_to, git({"rev-parse", "v1^{commit}"}));
    EXPECT_NE(report.summary().find("Moved the working tree from "), std::string::npos) << report.summary();
    // Five probes with a pause before all but the first give four entries.
    EXPECT_EQ(pauses_, (std::vector<double>{2, 2, 2, 2}));
    EXPECT_EQ(server_->request_count(), 5u);
}

// Undoing a deployment that cannot be confirmed leaves the tree on its branch (a detached tree fails every
// later pull), and its first error says where the tree is and how to reach the commit before the deployment.
TEST_F(RollbackTest, AnUndoneDeploymentThatIsNotConfirmedLeavesTheTreeOnItsBranch) {
    commit("a");
    const std::string before = git({"rev-parse", "HEAD"});
    commit("b");
    const std::string deployed = git({"rev-parse", "HEAD"});
    health_status_ = 503;
    const RollbackReport report = system().undo_deployment("backend", deployed, before);
    const RollbackResult& r = report.results[0];
    EXPECT_FALSE(report.success);
    EXPECT_EQ(git({"symbolic-ref", "--short", "HEAD"}), "main");
    // The branch still points to the deployed commit, because the detached checkout never moved
    // it.
    EXPECT_EQ(git({"rev-parse", "HEAD"}), deployed);
    ASSERT_GE(r.errors.size(), 2u);
    // The ids are shortened to 12 characters for reading, but the command in brackets carries the
    // full id, so it can be used as it stands.
    EXPECT_EQ(r.errors[0], "Rollback not completed: the working tree is back on its branch main at " +
                               deployed.substr(0, 12) + "; the commit before the deployment is " + before.substr(0, 12) +
                               " (git checkout " + before + " returns to it)");
    EXPECT_EQ(r.errors[1].rfind("Post-rollback verification failed: ", 0), 0u) << r.errors[1];
    // The tree is back where it started, so the result reports no move.
    EXPECT_TRUE(r.moved_to.empty());

    // A confirmed one moves the tree to the commit before the deployment.
    health_status_ = 200;
    // Works only because the first call left HEAD at the deployed commit; from anywhere else
    // undo_deployment refuses to move the tree.
    const RollbackReport done = system().undo_deployment("backend", deployed, before);
    EXPECT_TRUE(done.success) << done.summary();
    EXPECT_EQ(git({"rev-parse", "HEAD"}), before);
}

// The web folder first appears in v2, so checking out v1 removes it again.
TEST_F(RollbackTest, FrontendVerifiesItsBuildFolder) {
    commit("a", "v1");
    fs::create_directories(repo_ / "web");
    std::ofstream(repo_ / "web" / "package.json") << "{}";
    commit("b", "v2");
    const RollbackReport report = system().rollback("frontend");
    // v1 has no web/ folder, so there is nothing to verify against and it passes.
    EXPECT_TRUE(report.results[0].verified) << report.summary();
    // The health endpoint belongs to the backend check, so a frontend rollback sends no request.
    EXPECT_EQ(server_->request_count(), 0u);
}

}  // namespace
}  // namespace pipeline::modules::deploy
