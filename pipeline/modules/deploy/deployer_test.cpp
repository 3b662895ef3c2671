#include "pipeline/modules/deploy/deployer.h"

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "common/fs.h"
#include "common/process.h"
#include "common/project_records.h"
#include "common/test_support.h"
#include "common/text.h"
#include "pipeline/modules/deploy/stand_in_test_support.h"
#include "tests/fakes/fake_http_server.h"
#include "common/launch_test_support.h"
#include "common/process_record.h"

namespace pipeline::modules::deploy {
namespace {

namespace fs = std::filesystem;

// The parent folders come first because an output stream does not create them. An existing file is
// replaced, and the temporary stream closes at the end of the statement, so a command started next
// reads the full text.
void put_deploy_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// Gives each test its own root, project folder, server and list of pauses. Tests change the state
// through members and the environment before they call deployer().
class DeployerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* path = std::getenv("PATH");
        const std::string fakes = std::string(VELK_TEST_SOURCE_DIR) + "/tests/fakes/bin";
        root_.set("PATH", fakes + "/deploy:" + fakes + ":" + (path ? path : "/usr/bin:/bin"));
        root_.set("FAKE_DEPLOY_LOG", (root_.path() / "deploy.log").string());
        // The stand-ins are steered by variables and log under /tmp, which the sandbox keeps from them (its own tests
        // cover it): these runs take the fallback.
        root_.set("VELK_BWRAP", "off");
        root_.set("FAKE_ZUMO_LOG", (root_.path() / "zumo.log").string());
        root_.set("npm_config_cache", (root_.path() / "npm-cache").string());
        for (const char* v : {"FAKE_SUDO_EXIT", "FAKE_DOCKER_EXIT", "FAKE_NETLIFY_OUT", "FAKE_DF_OUT", "FAKE_ZUMO_HANG"}) {
            root_.unset(v);
        }
        // Git refuses to commit without an identity, and a machine-wide git configuration could
        // change how the test repositories behave.
        for (const auto& [k, v] : std::vector<std::pair<const char*, const char*>>{
                 {"GIT_AUTHOR_NAME", "t"}, {"GIT_AUTHOR_EMAIL", "t@example.com"}, {"GIT_COMMITTER_NAME", "t"},
                 {"GIT_COMMITTER_EMAIL", "t@example.com"}, {"GIT_CONFIG_NOSYSTEM", "1"}}) {
            root_.set(k, v);
        }
        project_ = root_.path() / "project";
        fs::create_directories(project_);
        // The handler reads health_status_ when a request arrives, so a test can still change the
        // answer after SetUp, as long as it does so before deploying.
        server_ = std::make_unique<tests::fakes::FakeHttpServer>([this](const tests::fakes::FakeHttpRequest&) {
            tests::fakes::FakeHttpResponse r;
            r.status = health_status_;
            return r;
        });
    }
    void TearDown() override {
        // Zero means that no tunnel was started. The guard matters because kill with pid 0 would
        // signal the test's whole process group.
        if (tunnel_pid_ > 0) ::kill(tunnel_pid_, SIGKILL);
    }
    void git_in(const fs::path& dir, const std::vector<std::string>& args) {
        // A failed ASSERT returns from this helper, not from the test that called it: the failure
        // is recorded and the test goes on.
        const auto r = testing::run_git(dir, args);
        ASSERT_TRUE(r.ok()) << r.err;
    }
    // Writes a df table with a header and one row, so df_reads(85) yields a row with "85%", which
    // the deployer reports as "85.0%". A second call overwrites the table, which lets a loop
    // change the reading.
    void df_reads(int percent) {
        put_deploy_file(root_.path() / "df.txt", "Filesystem Size Used Avail Use% Mounted on\n/dev/x 10G 1G 9G " +
                                                     std::to_string(percent) + "% /\n");
        root_.set("FAKE_DF_OUT", (root_.path() / "df.txt").string());
    }
    // Copies the built-in targets and changes just the port, so that health probes on localhost
    // reach server_. The server must exist already, since its port is read here.
    std::map<std::string, DeployTargetConfig> on_fake_port() const {
        std::map<std::string, DeployTargetConfig> targets;
        for (const auto& [name, cfg] : TARGETS()) {
            targets[name] = cfg;
            targets[name].port = server_->port();
        }
        return targets;
    }
    Deployer deployer() {
        // The callback stores the requested seconds and returns at once. The list belongs to the
        // fixture, so pauses from several deployers in one test add up in it.
        return Deployer(project_, on_fake_port(), [this](double s) { pauses_.push_back(s); });
    }
    // A log that was not created reads as an empty string, which lets a test state that no logging
    // command ran by comparing with "".
    std::string deploy_log() const { return common::read_text(root_.path() / "deploy.log").value_or(""); }
    // The host's Netlify command line (a stand-in) on PATH.
    void install_netlify() {
        const char* path = std::getenv("PATH");
        root_.set("PATH", std::string(VELK_TEST_SOURCE_DIR) + "/tests/fakes/bin/netlify-cli:" + (path ? path : ""));
    }

    common::testing::TempRoot root_;
    fs::path project_;
    int health_status_ = 200;
    int tunnel_pid_ = 0;
    // Declared after root_ and health_status_, so it is destroyed before them; its handler reads
    // health_status_ through the fixture.
    std::unique_ptr<tests::fakes::FakeHttpServer> server_;
    std::vector<double> pauses_;
};

// Deploys the three targets in one run and follows how each ends: the backend fails at its pull,
// the frontend deploys but fails its probe, and docker deploys and answers.
TEST_F(DeployerTest, FailedGitPullLeavesTheOtherTargetsToGoOn) {
    // A fresh repository with no commit and no remote gives the pull nothing to fetch from, which
    // is what makes the backend fail.
    git_in(project_, {"init", "-q"});
    put_deploy_file(project_ / "docker-compose.yml", "services: {}\n");
    put_deploy_file(project_ / "frontend" / "package.json",
                    R"({"name": "f", "version": "1.0.0", "scripts": {"build": "mkdir -p dist"}})");
    install_netlify();
    put_deploy_file(root_.path() / "netlify.txt", "Deploying...\nWebsite URL: https://127.0.0.1:9/site\nDone\n");
    root_.set("FAKE_NETLIFY_OUT", (root_.path() / "netlify.txt").string());
    Deployer d = deployer();
    // No target list means every configured target, reported in the order backend, frontend,
    // docker. The last two arguments are dry run and force; force keeps the disk and git
    // pre-checks out of this test.
    const DeployReport report = d.deploy(std::nullopt, "staging", "1.4.0", false, true);
    ASSERT_EQ(report.results.size(), 3u);
    EXPECT_EQ(report.results[0].errors.size(), 1u);
    // rfind with position 0 can match just at the start, so comparing with 0 tests for a prefix.
    // The rest of the message is git's own wording and is left open.
    EXPECT_EQ(report.results[0].errors[0].rfind("Git pull failed: ", 0), 0u);
    const DeployResult& front = report.results[1];
    EXPECT_TRUE(front.success);
    EXPECT_EQ(front.url, "https://127.0.0.1:9/site");
    EXPECT_EQ(front.output, "Build completed\nDeployed to Netlify");
    EXPECT_FALSE(front.health_check_passed);  // the probe asked the address Netlify gave, which answers nothing
    const DeployResult& docker = report.results[2];
    EXPECT_TRUE(docker.success);
    EXPECT_TRUE(docker.health_check_passed);
    EXPECT_EQ(docker.output, "Images built\nContainers started");
    // The three targets together ask for a single pause, of 5 seconds.
    EXPECT_EQ(pauses_, std::vector<double>{5});
    const std::string compose = (project_ / "docker-compose.yml").string();
    // The whole log is compared, which also fixes the order: Netlify before docker, and the image
    // build before the start. No sudo line appears, so the backend's service was not restarted
    // after its failed pull.
    EXPECT_EQ(deploy_log(), "netlify deploy --prod --dir dist\ndocker compose -f " + compose +
                                " build\ndocker compose -f " + compose + " up -d\n");
    ASSERT_EQ(d.history().size(), 3u);
    EXPECT_EQ(d.history()[0].version, "1.4.0");
    const std::string zumo = common::read_text(root_.path() / "zumo.log").value_or("");
    // The failed target is announced as well as the successful ones. Both searches stop early in
    // the text after "at ", so they do not depend on the rest of it.
    EXPECT_NE(zumo.find("Deployed backend v1.4.0 to staging (failed) at 20"), std::string::npos);
    EXPECT_NE(zumo.find("Deployed docker v1.4.0 to staging (success) at "), std::string::npos);
    // The server's port differs from run to run, so the match ends right before it.
    EXPECT_NE(report.summary().find("  [OK] docker (healthy)\n         URL: http://localhost:"), std::string::npos);
}

// Takes the backend through a complete deploy whose service keeps answering 503. The deploy steps
// decide success; the failed probe adds an error and clears health_check_passed, but does not turn
// the result into a failure.
TEST_F(DeployerTest, BackendThatStaysUnhealthyKeepsItsSuccess) {
    const fs::path origin = root_.path() / "origin.git";
    git_in(root_.path(), {"init", "-q", "--bare", origin.string()});
    fs::remove_all(project_);
    git_in(root_.path(), {"clone", "-q", origin.string(), project_.string()});
    put_deploy_file(project_ / "requirements.txt", "");
    // Naming the branch here makes the test independent of git's configured default branch. The
    // push with -u below records the upstream that a plain pull needs.
    git_in(project_, {"checkout", "-q", "-b", "trunk"});
    git_in(project_, {"add", "-A"});
    git_in(project_, {"commit", "-q", "-m", "init"});
    git_in(project_, {"push", "-q", "-u", "origin", "HEAD:refs/heads/trunk"});
    // The tunnel as the service manager starts it: recorded in its pid file.
    const auto pid = common::testing::start_from_test({"sleep", "60"});
    ASSERT_TRUE(pid);
    // Stored before any further check, so that TearDown ends the process even when a later
    // assertion leaves the test early.
    tunnel_pid_ = *pid;
    common::write_pid_file(common::service_pid_file(root_.path(), "Cloudflared"),
                           *common::read_started_process(*pid));
    health_status_ = 503;
    // pip is a stand-in too: the machine's own pip would install into its python.
    root_.set("PATH", std::string(VELK_TEST_SOURCE_DIR) + "/tests/fakes/bin/migrate:" + std::getenv("PATH"));
    const DeployReport report = deployer().deploy(std::vector<std::string>{"backend"}, "production", "", false, true);
    ASSERT_EQ(report.results.size(), 1u);
    const DeployResult& r = report.results[0];
    EXPECT_TRUE(r.success) << report.summary();
    EXPECT_FALSE(r.health_check_passed);
    // The pull brought nothing new, and the result says so and where the tree stands.
    const std::string head = common::strip(common::testing::run_from_test({"git", "-C", project_.string(), "rev-parse", "HEAD"}).out);
    EXPECT_EQ(r.commit_before, head);
    EXPECT_EQ(r.commit_after, head);
    // The message carries the first 12 characters of the commit hash.
    EXPECT_EQ(r.output, "Code already up to date at " + head.substr(0, 12) +
                            "\nDependencies updated\nService restarted\nCloudflare Tunnel verified");
    EXPECT_EQ(r.errors, std::vector<std::string>{"Post-deploy health check failed"});
    // Five probes and four pauses: the deployer waits 2 seconds between attempts but not after the
    // last, so a service that stays down costs 8 seconds of waiting.
    EXPECT_EQ(server_->request_count(), 5u);
    EXPECT_EQ(pauses_, (std::vector<double>{2, 2, 2, 2}));
    // The requirements go into the backend's own virtual environment (its interpreter's pip), never the
    // system's Python, which Debian refuses to install into.
    EXPECT_TRUE(fs::exists(backend_dir(project_) / BACKEND_VENV_DIR / "bin" / "python"));
    // With -n, sudo fails instead of asking for a password, so a deploy with nobody at the
    // terminal cannot hang there.
    EXPECT_EQ(deploy_log(), "sudo -n systemctl restart yarlo-api\n");
    EXPECT_NE(report.summary().find("  [OK] backend (unhealthy)"), std::string::npos);
}

// The target name "nothing" is unknown on purpose. Its error can appear just when the pre-checks
// let the deploy through to the target lookup, so the error text shows how far each run got, and
// no real target is touched.
TEST_F(DeployerTest, DiskPreChecksStopOnlyAboveNinetyAndForceSkipsThem) {
    struct Case {
        int percent;
        bool force;
        bool blocked;
    };
    for (const Case& c : std::vector<Case>{{85, false, false}, {95, false, true}, {95, true, false}}) {
        df_reads(c.percent);
        const DeployReport report =
            deployer().deploy(std::vector<std::string>{"nothing"}, "production", "v1", false, c.force);
        ASSERT_EQ(report.results.size(), 1u);
        EXPECT_FALSE(report.success);
        if (c.blocked) {
            // A blocked deploy reports one result under the name "pre-deploy" in place of the
            // requested targets.
            EXPECT_EQ(report.results[0].target, "pre-deploy");
            EXPECT_EQ(report.results[0].errors, std::vector<std::string>{"ERROR: Disk usage at 95.0% (>90%)"});
        } else {
            // Reached at 85 percent, which is below the limit of 90, and at 95 percent with force,
            // which skips the check.
            EXPECT_EQ(report.results[0].errors, std::vector<std::string>{"Unknown target: nothing"}) << c.percent;
        }
    }
}

TEST(NetlifyOutputTest, TheSiteAddressComesFromTheWebsiteUrlLine) {
    struct Case {
        const char* output;
        const char* url;
    };
    for (const Case& c : std::vector<Case>{
             {"Deploying...\nWebsite URL: https://shop.netlify.app\n", "https://shop.netlify.app"},
             {"Website URL:   http://127.0.0.1:1/site  \n", "http://127.0.0.1:1/site"},
             {"Website URL: shop.netlify.app\n", "https://shop.netlify.app"},
             {"Logs: https://app.netlify.com/sites/shop/deploys/1\nUnique deploy URL: https://1--shop.netlify.app\n"
              "Website URL: https://shop.netlify.app (live)\n",
              "https://shop.netlify.app"},
             {"Deploy is live!\nUnique deploy URL: https://1--shop.netlify.app\n", "https://1--shop.netlify.app"},
             {"Website URL:       \x1b[36mhttps://shop.netlify.app\x1b[39m\n", "https://shop.netlify.app"},
             {"Deploy is live!\nWebsite URL:\nDone\n", ""},
         }) {
        EXPECT_EQ(netlify_site_url(c.output), c.url) << c.output;
    }
}

TEST_F(DeployerTest, FrontendProbesTheHttpAddressNetlifyGave) {
    put_deploy_file(project_ / "package.json", R"({"name": "f", "version": "1.0.0", "scripts": {"build": "true"}})");
    // Without its CLI installed the frontend fails at once, with the reason, and npx is never asked.
    const DeployReport missing = deployer().deploy(std::vector<std::string>{"frontend"}, "production", "v1", false, true);
    EXPECT_EQ(missing.results.at(0).errors, std::vector<std::string>{"Netlify deploy failed: netlify CLI not installed"});
    EXPECT_EQ(deploy_log(), "");
    // Nor is the project's own copy (left by a project-form npm install) ever run with the deploy credential.
    const fs::path marker = root_.path() / "project-netlify-ran";
    put_deploy_file(project_ / "node_modules/.bin/netlify", "#!/bin/sh\ntouch " + marker.string() + "\n");
    // Without the execute bit a PATH lookup would pass over the script, and the missing marker
    // would prove nothing.
    fs::permissions(project_ / "node_modules/.bin/netlify", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    // Puts the project's copy first on PATH, where a plain lookup would find it. The deployer must
    // still report the command as not installed.
    root_.set("PATH", (project_ / "node_modules/.bin").string() + ":" + (path ? path : ""));
    const DeployReport own_copy = deployer().deploy(std::vector<std::string>{"frontend"}, "production", "v1", false, true);
    EXPECT_EQ(own_copy.results.at(0).errors, std::vector<std::string>{"Netlify deploy failed: netlify CLI not installed"});
    EXPECT_FALSE(fs::exists(marker));
    install_netlify();
    // The output holds an earlier http address as a decoy and wraps the site address in colour
    // codes, so the right address is found by its label and cleaned before use.
    put_deploy_file(root_.path() / "netlify.txt",
                    "Logs: http://127.0.0.1:1/logs\nWebsite URL: \x1b[36m" + server_->url() + "/site\x1b[39m\n");
    root_.set("FAKE_NETLIFY_OUT", (root_.path() / "netlify.txt").string());
    const DeployReport report = deployer().deploy(std::vector<std::string>{"frontend"}, "production", "v1", false, true);
    ASSERT_EQ(report.results.size(), 1u);
    EXPECT_EQ(report.results[0].url, server_->url() + "/site");
    EXPECT_TRUE(report.results[0].health_check_passed) << report.summary();
    // One request to /site shows that the probe went to the address in Netlify's output. The
    // ASSERT also protects the index on the next line.
    ASSERT_EQ(server_->request_count(), 1u);
    EXPECT_EQ(server_->requests()[0].path, "/site");
    // A missing Netlify command line is not fetched mid-deploy.
    EXPECT_EQ(deploy_log(), "netlify deploy --prod --dir dist\n");
}

TEST_F(DeployerTest, PreCheckWarningsReachTheReportAlsoWhenItIsBlocked) {
    git_in(project_, {"init", "-q"});
    // An untracked file is enough for the working directory to count as having uncommitted
    // changes.
    put_deploy_file(project_ / "notes.txt", "uncommitted");
    // At 85 percent the disk reading is a second warning and the deploy goes on. At 95 it becomes
    // the blocking error, so it leaves the warning list, while the git warning is still reported.
    // Force stays off because it would skip these checks.
    for (const int percent : {85, 95}) {
        df_reads(percent);
        const DeployReport report =
            deployer().deploy(std::vector<std::string>{"nothing"}, "production", "v1", false, false);
        std::vector<std::string> warnings{"WARNING: Git working directory has uncommitted changes"};
        if (percent == 85) warnings.push_back("WARNING: Disk usage at 85.0%");
        EXPECT_EQ(report.warnings, warnings) << percent;
        EXPECT_EQ(report.summary().rfind("=== Deploy Report ===\n  WARNING: Git working directory has uncommitted "
                                         "changes\n",
                                         0),
                  0u)
            << report.summary();
        EXPECT_EQ(report.results.at(0).target, percent == 85 ? "nothing" : "pre-deploy");
    }
}

// Plants a post-merge hook in the project's clone and then deploys a commit that the clone lacks,
// so the pull has a merge after which git would normally run the hook.
TEST_F(DeployerTest, APullRunsNoneOfTheProjectsHooks) {
    const fs::path origin = root_.path() / "origin.git";
    const fs::path other = root_.path() / "other";
    git_in(root_.path(), {"init", "-q", "--bare", "-b", "main", origin.string()});
    git_in(root_.path(), {"clone", "-q", origin.string(), other.string()});
    // Points the clone's HEAD at main before its first commit, whatever default branch the
    // installed git would pick.
    git_in(other, {"symbolic-ref", "HEAD", "refs/heads/main"});
    git_in(other, {"commit", "-q", "--allow-empty", "-m", "one"});
    git_in(other, {"push", "-q", "origin", "main"});
    fs::remove_all(project_);
    git_in(root_.path(), {"clone", "-q", origin.string(), project_.string()});
    // Made after the project was cloned. Without a new commit the pull would merge nothing and the
    // hook would stay silent for the wrong reason.
    git_in(other, {"commit", "-q", "--allow-empty", "-m", "two"});
    git_in(other, {"push", "-q", "origin", "main"});
    const fs::path seen = root_.path() / "hook-env.txt";
    // The hook would write its environment to a file, so a failure shows both that it ran and,
    // through the key set below, what it could read.
    put_deploy_file(project_ / ".git" / "hooks" / "post-merge", "#!/bin/sh\nenv > '" + seen.string() + "'\n");
    // Git ignores a hook that is not executable, so the bit is needed for the test to mean
    // anything.
    fs::permissions(project_ / ".git" / "hooks" / "post-merge", fs::perms::owner_all, fs::perm_options::add);
    root_.set("ANTHROPIC_API_KEY", "sk-not-for-hooks");
    // pip is a stand-in: only the pull matters here.
    root_.set("PATH", std::string(VELK_TEST_SOURCE_DIR) + "/tests/fakes/bin/migrate:" + std::getenv("PATH"));
    const DeployReport report = deployer().deploy(std::vector<std::string>{"backend"}, "production", "v1", false, true);
    // The pull went through; the hook a project's code could have planted did not run at all.
    EXPECT_EQ(report.results.at(0).output.rfind("Code updated", 0), 0u) << report.summary();
    EXPECT_FALSE(fs::exists(seen)) << common::read_text(seen).value_or("");
}

TEST_F(DeployerTest, APullObeysNoDoorOfTheProjectsGitConfiguration) {
    // Each door plants a command that leaves a marker; a door in the repository's configuration stops the pull
    // before git starts (and says why), a door git would only meet in what it pulls opens nothing.
    const fs::path marker = root_.path() / "door-marker";
    const fs::path door = root_.path() / "door.sh";
    // The script records its name and arguments, then copies its input to its output, so it would
    // also work as a content filter and would not betray itself by breaking the checkout.
    put_deploy_file(door, "#!/bin/sh\necho \"$0 $*\" >> '" + marker.string() + "'\ncat\n");
    fs::permissions(door, fs::perms::owner_all);
    const fs::path elsewhere = root_.path() / "elsewhere";
    const std::string d = door.string();
    struct Case {
        const char* door;
        std::string config;           // appended to the project's .git/config
        std::string pulled_attributes;  // .gitattributes of the pulled commit
        bool pulled;                  // the pull itself goes through
        // The configuration key as the refusal prints it: in lower case, with a subsection such as
        // "evil" shown as <...>.
        const char* said;             // in the refusal
    };
    // The second case is the one that must pull: its attributes name a filter that no
    // configuration defines, and git then leaves the content as it is.
    const Case cases[] = {
        {"a smudge filter the pulled attributes name", "[filter \"evil\"]\n\tsmudge = " + d + "\n\tprocess = " + d + "\n",
         "*.txt filter=evil\n", false, "filter.<...>.smudge"},
        {"a smudge filter defined nowhere", "", "*.txt filter=evil diff=evil merge=evil\n", true, ""},
        {"an alternate refs command", "[core]\n\talternateRefsCommand = " + d + "\n", "", false, "core.alternaterefscommand"},
        {"a signature check's program", "[gpg \"x509\"]\n\tprogram = " + d + "\n[merge]\n\tverifySignatures = true\n"
         "[gpg]\n\tformat = x509\n", "", false, "gpg.<...>.program"},
        {"a work tree elsewhere", "[core]\n\tworktree = " + elsewhere.string() + "\n", "", false, "core.worktree"},
        {"a file-system monitor", "[core]\n\tfsmonitor = " + d + "\n", "", false, "core.fsmonitor"},
        {"an included file", "[includeIf \"gitdir:/\"]\n\tpath = " + (root_.path() / "inc.cfg").string() + "\n", "",
         false, "includeif"},
    };
    // The included file sets a file-system monitor of its own, yet the refusal is expected to name
    // the include.
    put_deploy_file(root_.path() / "inc.cfg", "[core]\n\tfsmonitor = " + d + "\n");
    root_.set("PATH", std::string(VELK_TEST_SOURCE_DIR) + "/tests/fakes/bin/migrate:" + std::getenv("PATH"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.door);
        // A folder the launcher has seen as a project is never the own form's again: each case has its own.
        const std::string n = std::to_string(&c - cases);
        project_ = root_.path() / ("project-" + n);
        const fs::path origin = root_.path() / ("origin-" + n + ".git"), other = root_.path() / ("other-" + n);
        // The folder elsewhere is shared by the cases, so it is emptied and made again each time.
        // It must exist for the is_empty check after the deploy.
        for (const fs::path& p : {origin, other, project_, elsewhere}) fs::remove_all(p);
        fs::remove(marker);
        fs::create_directories(elsewhere);
        git_in(root_.path(), {"init", "-q", "--bare", "-b", "main", origin.string()});
        git_in(root_.path(), {"clone", "-q", origin.string(), other.string()});
        git_in(other, {"symbolic-ref", "HEAD", "refs/heads/main"});
        put_deploy_file(other / "a.txt", "one\n");
        git_in(other, {"add", "a.txt"});
        git_in(other, {"commit", "-q", "-m", "one"});
        git_in(other, {"push", "-q", "origin", "main"});
        git_in(root_.path(), {"clone", "-q", origin.string(), project_.string()});
        put_deploy_file(other / "a.txt", "two\n");
        if (!c.pulled_attributes.empty()) put_deploy_file(other / ".gitattributes", c.pulled_attributes);
        git_in(other, {"add", "-A"});
        git_in(other, {"commit", "-q", "-m", "two"});
        git_in(other, {"push", "-q", "origin", "main"});
        // Appended after the clone, the last git command the test itself runs on the project, so
        // just the deployer's git can meet the planted setting.
        std::ofstream(project_ / ".git" / "config", std::ios::app) << c.config;
        const DeployReport report = deployer().deploy(std::vector<std::string>{"backend"}, "production", "v1", false, true);
        const DeployResult& r = report.results.at(0);
        EXPECT_FALSE(fs::exists(marker)) << common::read_text(marker).value_or("");
        EXPECT_TRUE(fs::is_empty(elsewhere));  // nothing written outside the project
        if (c.pulled) {
            EXPECT_EQ(r.output.rfind("Code updated", 0), 0u) << report.summary();
            EXPECT_EQ(common::read_text(project_ / "a.txt").value_or(""), "two\n");
            continue;
        }
        // Guards the index below. Being an ASSERT, it ends the whole test, including the cases
        // still to come.
        ASSERT_FALSE(r.errors.empty()) << report.summary();
        EXPECT_NE(r.errors[0].find("Git pull failed: refused: git does not run over"), std::string::npos) << r.errors[0];
        EXPECT_NE(r.errors[0].find(c.said), std::string::npos) << r.errors[0];
        // The file still has the text of the first commit, so a refused pull left the work tree as
        // it was.
        EXPECT_EQ(common::read_text(project_ / "a.txt").value_or(""), "one\n");
    }
}

TEST_F(DeployerTest, APullNeverFollowsAGitFileOfTheProjects) {
    // A .git file would send git to a repository (and a configuration) outside the project: the project's
    // repository is the node's git folder of its record, which this project never had.
    const fs::path real = root_.path() / "real.git";
    git_in(root_.path(), {"init", "-q", "--bare", real.string()});
    put_deploy_file(project_ / ".git", "gitdir: " + real.string() + "\n");
    const DeployReport report = deployer().deploy(std::vector<std::string>{"backend"}, "production", "v1", false, true);
    const DeployResult& r = report.results.at(0);
    ASSERT_FALSE(r.errors.empty()) << report.summary();
    // The error names a folder below the project repositories directory, which shows that git was
    // pointed there and not at the target of the .git file.
    EXPECT_NE(r.errors[0].find("Git pull failed: fatal: not a git repository: '" +
                               common::project_repositories_dir().string()),
              std::string::npos)
        << r.errors[0];
    // A fetch writes FETCH_HEAD into the repository it runs in, so its absence shows that none ran
    // in the outside one.
    EXPECT_FALSE(fs::exists(real / "FETCH_HEAD"));
}

// In an empty project the dry run still announces the backend and the frontend, but docker fails
// for want of its compose file, which makes the whole report unsuccessful. History, command log
// and announcements must stay empty.
TEST_F(DeployerTest, DryRunNeedsTheComposeFileAndRunsNothing) {
    Deployer d = deployer();
    const DeployReport report = d.deploy(std::nullopt, "production", "2.0", true);
    ASSERT_EQ(report.results.size(), 3u);
    EXPECT_EQ(report.results[0].output, "[DRY RUN] Would deploy backend v2.0 to production");
    EXPECT_EQ(report.results[1].output, "[DRY RUN] Would deploy frontend v2.0 to Netlify (production)");
    EXPECT_EQ(report.results[2].errors,
              std::vector<std::string>{"Compose file not found: " + (project_ / "docker-compose.yml").string()});
    EXPECT_FALSE(report.success);
    EXPECT_TRUE(d.history().empty());
    EXPECT_EQ(deploy_log(), "");
    EXPECT_EQ(common::read_text(root_.path() / "zumo.log").value_or(""), "");
}

TEST(DeployPauseScaleTest, OnlyAReadableNonNegativeScaleChangesTheWaits) {
    struct Case {
        const char* value;  // nullptr: unset
        double scale;
    };
    // Zero is a valid scale and removes the waits. Negative, unreadable and non-finite values fall
    // back to 1.0; "nan" and "inf" have their own cases because common number parsers accept them.
    const Case cases[] = {{nullptr, 1.0}, {"0", 0.0}, {"0.25", 0.25}, {"3", 3.0},
                          {"-1", 1.0}, {"soon", 1.0}, {"nan", 1.0}, {"inf", 1.0}};
    for (const Case& c : cases) {
        common::testing::TempRoot root;
        // Unsetting is explicit because the variable may be inherited from the shell that runs the
        // tests.
        if (c.value) root.set("VELK_DEPLOY_PAUSE_SCALE", c.value);
        else root.unset("VELK_DEPLOY_PAUSE_SCALE");
        // Exact comparison of doubles works here because the expected values, such as 0.25, have
        // exact binary forms.
        EXPECT_EQ(pause_scale(), c.scale) << (c.value ? c.value : "(unset)");
    }
}

}  // namespace
}  // namespace pipeline::modules::deploy
