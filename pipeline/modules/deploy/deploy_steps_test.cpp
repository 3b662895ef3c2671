/*
 * Checks in which sandbox form a deploy step runs, which repository the deployment's pull reaches,
 * and how a Netlify token gets from a login file to the command line. The pull tests work on real
 * git repositories in a temporary root: an upstream clone pushes to a bare origin and the project
 * pulls from it, either directly or through Deployer. Where the question is what a program can
 * see, a shell script on PATH takes the program's place and reports its findings as text for the
 * assertions. Environment variables steer the code under test, so they are set before the call
 * they are meant for. Tests that need bubblewrap skip, or drop that one case, where it cannot run.
 */
#include "pipeline/modules/deploy/deploy_steps.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/fs.h"
#include "common/process.h"
#include "common/settings.h"
#include "common/test_support.h"
#include "common/text.h"
#include "pipeline/modules/deploy/deployer.h"
#include "pipeline/modules/deploy/stand_in_test_support.h"

namespace pipeline::modules::deploy {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary and closes at the end of its statement, before the chmod. That matters
// for scripts: Linux refuses to execute a file that is still open for writing.
void put_file(const fs::path& path, const std::string& text, bool executable = false) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    if (executable) ::chmod(path.c_str(), 0755);
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(DeployStepFormTest, OnlyTheDeclaredServiceManagersRunOutsideTheSandbox) {
    struct Case {
        std::vector<std::string> argv;
        common::Sandbox form;
    };
    // The first three rows name a declared tool behind sudo and its flag, plainly, and by full
    // path, so the match goes by program name and not by argv[0]. In the last row sudo starts
    // nothing: no declared tool matches, and the step gets the host form like any undeclared one.
    const Case cases[] = {
        {{"sudo", "-n", "systemctl", "restart", "yarlo-api"}, common::Sandbox::deploy},
        {{"pm2", "restart", "yarlo-api"}, common::Sandbox::deploy},
        {{"/usr/bin/docker", "compose", "-f", "/p/docker-compose.yml", "up", "-d"}, common::Sandbox::deploy},
        // Everything else a deployment starts loads the project's files: the Netlify command line (also
        // through sudo or npx), git, an installer, a tool nobody declared.
        {{"/usr/local/bin/netlify", "deploy", "--prod"}, common::Sandbox::host},
        {{"sudo", "-n", "netlify", "deploy"}, common::Sandbox::host},
        {{"npx", "netlify", "deploy"}, common::Sandbox::host},
        {{"git", "pull", "--ff-only"}, common::Sandbox::host},
        {{"vercel", "deploy"}, common::Sandbox::host},
        {{"sudo", "-n"}, common::Sandbox::host},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(deploy_step_form(c.argv), c.form) << c.argv[0] << " " << (c.argv.size() > 1 ? c.argv[1] : "");
    }
    // The reason is part of the declaration: a tool added to the table with an empty `why` fails
    // here.
    for (const HostServiceManager& m : host_service_managers()) EXPECT_FALSE(m.why.empty()) << m.tool;
}

// A project cloned from a bare repository beside it, and a second clone that pushes what the pull brings.
class DeployPullTest : public ::testing::Test {
  public:
    // Builds origin, upstream and project in that order, since each clone needs its source. The
    // environment comes first because the git commands below already depend on the identity and
    // PATH set here.
    void SetUp() override {
        const char* path = std::getenv("PATH");
        bin_ = root_.path() / "bin";
        fs::create_directories(bin_);
        // bin_ leads the list, so a program a test puts there is found before the fakes and the
        // system's own. The old value is copied into the new string before PATH changes, because a
        // pointer from getenv may not outlive a change of that variable.
        root_.set("PATH", bin_.string() + ":" + VELK_TEST_SOURCE_DIR + "/tests/fakes/bin:" + (path ? path : "/usr/bin:/bin"));
        root_.set("FAKE_ZUMO_LOG", (root_.path() / "zumo.log").string());
        // The backend's next step fails at once: only the pull matters here.
        root_.set("VELK_PYTHON3", "/bin/false");
        // Commits need an author and a committer, which a machine without a git configuration
        // would not supply. GIT_CONFIG_NOSYSTEM keeps the machine's system-wide git settings from
        // changing the outcome.
        for (const auto& [k, v] : std::vector<std::pair<const char*, const char*>>{
                 {"GIT_AUTHOR_NAME", "t"}, {"GIT_AUTHOR_EMAIL", "t@example.com"}, {"GIT_COMMITTER_NAME", "t"},
                 {"GIT_COMMITTER_EMAIL", "t@example.com"}, {"GIT_CONFIG_NOSYSTEM", "1"}}) {
            root_.set(k, v);
        }
        origin_ = root_.path() / "origin.git";
        upstream_ = root_.path() / "upstream";
        project_ = root_.path() / "project";
        git(root_.path(), {"init", "-q", "--bare", "-b", "main", origin_.string()});
        git(root_.path(), {"clone", "-q", origin_.string(), upstream_.string()});
        // The origin is still empty, so the clone's first branch could take its name from git's
        // defaults. Pointing the unborn HEAD at main makes the first commit land on the branch
        // that push_change pushes.
        git(upstream_, {"symbolic-ref", "HEAD", "refs/heads/main"});
        // This first commit must be pushed before the project is cloned; otherwise the project
        // would start without app.txt and without a commit to move forward from.
        push_change("app.txt", "one\n");
        git(root_.path(), {"clone", "-q", origin_.string(), project_.string()});
    }
    // ASSERT_TRUE leaves this helper but not its caller: a failed git command marks the test as
    // failed while the lines after the call still run.
    void git(const fs::path& dir, const std::vector<std::string>& args) {
        const auto r = testing::run_git(dir, args);
        ASSERT_TRUE(r.ok()) << r.err;
    }
    // Returns the id of the new commit, for comparison with what a deployment reports. The text
    // must differ from what the file holds, as git refuses a commit without changes. The push goes
    // to whatever `origin` upstream_ has at that moment, which AFailedPullSaysWhy relies on.
    std::string push_change(const std::string& file, const std::string& text) {
        put_file(upstream_ / file, text);
        git(upstream_, {"add", "-A"});
        git(upstream_, {"commit", "-q", "-m", file});
        git(upstream_, {"push", "-q", "origin", "main"});
        return common::strip(testing::run_git(upstream_, {"rev-parse", "HEAD"}).out);
    }
    // The backend target's result (the pull, then the step that fails at once).
    DeployResult deploy_backend() {
        Deployer d(project_, {}, [](double) {});
        const DeployReport report = d.deploy(std::vector<std::string>{"backend"}, "production", "v1", false, true);
        // One target is asked for, so the first result is the backend's; `at` throws if the report
        // is empty instead of reading past its end.
        return report.results.at(0);
    }
    static bool sandbox_here() { return common::sandbox_status().available; }

    // These members are public because the lambdas in AFailedPullSaysWhy reach them through a
    // DeployPullTest&, which protected access from the derived test class would not allow.
    common::testing::TempRoot root_;
    fs::path bin_, origin_, upstream_, project_;
};

TEST_F(DeployPullTest, TheDeployPullRunsSandboxedAndBringsTheLocalRemotesCommit) {
    if (!sandbox_here()) GTEST_SKIP() << "bubblewrap cannot run here: " << common::sandbox_status().reason;
    // Pushed after the project was cloned, so the project is exactly one commit behind and the
    // pull is a plain fast-forward.
    const std::string pushed = push_change("app.txt", "two\n");
    // A hook planted in the project's repository (a host-form install can write it) stays unrun.
    const fs::path hook_ran = root_.path() / "hook-ran";
    // Git runs post-merge after a pull that merged, fast-forwards included, and ignores a hook
    // that is not executable; hence the last argument.
    put_file(project_ / ".git" / "hooks" / "post-merge", "#!/bin/sh\ntouch '" + hook_ran.string() + "'\n", true);
    // The origin is bare, so the folder itself is the git directory to show, with no .git below
    // it.
    EXPECT_EQ(local_remote_git_dir(project_), origin_);
    const DeployResult r = deploy_backend();
    EXPECT_EQ(r.commit_after, pushed);
    // The pull is the step under test, so the deployment may fail later: VELK_PYTHON3 is
    // /bin/false, which makes the pip step the first error while the output already holds the
    // pull's line.
    EXPECT_EQ(r.output.rfind("Code updated", 0), 0u) << r.output;
    ASSERT_FALSE(r.errors.empty());
    EXPECT_EQ(r.errors[0].rfind("pip install failed", 0), 0u) << r.errors[0];
    EXPECT_EQ(common::read_text(project_ / "app.txt").value_or(""), "two\n");
    EXPECT_FALSE(fs::exists(hook_ran));
    // The next pull, seen whole: it ran under bubblewrap.
    push_change("more.txt", "three\n");
    // Called directly because CommandRun carries the `sandboxed` flag checked below. more.txt was
    // pushed just before, so this pull has a commit of its own to bring.
    const CommandRun pull = pull_deployed_code(project_, 120, "timed out");
    EXPECT_TRUE(pull.ok) << pull.error;
    EXPECT_TRUE(pull.sandboxed);
    EXPECT_EQ(common::read_text(project_ / "more.txt").value_or(""), "three\n");
}

TEST_F(DeployPullTest, ARepositoryARunMakesNeverChoosesThePullsRemote) {
    if (!sandbox_here()) GTEST_SKIP() << "bubblewrap cannot run here: " << common::sandbox_status().reason;
    // The node's root as a repository, with a committed file no run may read.
    const fs::path node_root = common::velk_root();
    // The file is committed below, so a pull that took the node's root as its remote would check
    // it out into the project; the last assertion looks for exactly that.
    put_file(node_root / "planted-secret.txt", "velk-root-secret\n");
    git(node_root, {"init", "-q", "-b", "main"});
    git(node_root, {"add", "planted-secret.txt"});
    git(node_root, {"commit", "-q", "-m", "root"});
    // The project's repository, the node's since the first deployment; then a run (its .git file gone)
    // makes a repository of its own whose origin is the node's root.
    EXPECT_EQ(local_remote_git_dir(project_), origin_);
    // fs::remove deletes a file or an empty folder and throws on a full one. This line therefore
    // relies on .git being a plain file after the local_remote_git_dir call above, no longer the
    // directory that the clone made.
    fs::remove(project_ / ".git");
    common::ProcessOptions o;
    o.cwd = project_;
    // The new repository gets an origin and also a remote and merge branch for main, so that a
    // pull following it would know what to fetch. The root's path goes into the shell command
    // unquoted and so must hold no spaces.
    const common::ProcessResult made = common::run(
        common::Sandbox::project,
        {"sh", "-c",
         "git init -q -b main && git remote add origin " + node_root.string() +
             " && git config branch.main.remote origin && git config branch.main.merge refs/heads/main"},
        o);
    ASSERT_TRUE(made.ok()) << made.err;
    // Gives the true origin something new: "two" in app.txt can come from there alone, so the text
    // shows which remote the pull used.
    const std::string pushed = push_change("app.txt", "two\n");
    EXPECT_EQ(local_remote_git_dir(project_), origin_);
    const CommandRun pull = pull_deployed_code(project_, 120, "timed out");
    EXPECT_TRUE(pull.ok) << pull.error;
    EXPECT_EQ(common::read_text(project_ / "app.txt").value_or(""), "two\n");
    EXPECT_FALSE(fs::exists(project_ / "planted-secret.txt"));
}

TEST_F(DeployPullTest, ThePullsOwnProgramsSeeNoFileOutsideTheProject) {
    // The remote is reached by a remote helper (git runs git-remote-<name> from PATH for "<name>::" addresses):
    // it says whether it can see a file beside the project, which the sandbox leaves out.
    const fs::path planted = root_.path() / "planted-secret.txt";
    put_file(planted, "planted-deploy-secret\n");
    // The helper exits 1 in both branches, so the pull fails either way; what it printed on stderr
    // travels in the pull's error text, where the loop below reads it.
    put_file(bin_ / "git-remote-probe",
             "#!/bin/sh\nif [ -e '" + planted.string() + "' ]; then echo 'probe: the planted file is visible' >&2;\n"
             "else echo 'probe: the planted file is hidden' >&2; fi\nexit 1\n",
             true);
    // Git takes the part before "::" as the helper's name and so starts git-remote-probe. The same
    // form makes local_remote_path return an empty path, so no extra folder is shown to the run.
    git(project_, {"remote", "set-url", "origin", "probe::anywhere"});
    struct Case {
        const char* bwrap;
        const char* said;
    };
    // Without bubblewrap the same pull sees it: the probe itself works.
    for (const Case& c : {Case{"bwrap", "probe: the planted file is hidden"}, Case{"off", "probe: the planted file is visible"}}) {
        SCOPED_TRACE(c.bwrap);
        root_.set("VELK_BWRAP", c.bwrap);
        // Drops this one case where bubblewrap cannot run; GTEST_SKIP would also lose the case
        // that works without it.
        if (std::string(c.bwrap) != "off" && !sandbox_here()) continue;
        const DeployResult r = deploy_backend();
        ASSERT_FALSE(r.errors.empty());
        EXPECT_EQ(r.errors[0].rfind("Git pull failed: ", 0), 0u) << r.errors[0];
        EXPECT_TRUE(contains(r.errors[0], c.said)) << r.errors[0];
        // No step was completed before the failure, so the output has no line at all.
        EXPECT_EQ(r.output, "");
    }
}

TEST_F(DeployPullTest, AFailedPullSaysWhy) {
    const fs::path marker = root_.path() / "monitor-ran";
    put_file(root_.path() / "monitor.sh", "#!/bin/sh\ntouch '" + marker.string() + "'\n", true);
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas capture nothing and get the repositories
        // through the fixture they are passed.
        void (*prepare)(DeployPullTest&);
        const char* said;
    };
    const Case cases[] = {
        {"a configuration that runs a command",
         [](DeployPullTest& t) {
             // Opened for appending, so the remote and branch settings written by the clone stay
             // in force. core.fsmonitor can name a program that git starts to learn which files
             // changed; here it would be monitor.sh.
             std::ofstream(t.project_ / ".git" / "config", std::ios::app)
                 << "[core]\n\tfsmonitor = " << (t.root_.path() / "monitor.sh").string() << "\n";
         },
         "refused: git does not run over"},
        {"a remote that is gone", [](DeployPullTest& t) { fs::rename(t.origin_, t.root_.path() / "moved.git"); },
         "does not appear to be a git repository"},
        {"histories that went apart",
         [](DeployPullTest& t) {
             // Both sides gain a commit after the clone: upstream changes app.txt and the project
             // adds local.txt. Neither commit is an ancestor of the other, so --ff-only has to
             // refuse.
             t.push_change("app.txt", "upstream\n");
             put_file(t.project_ / "local.txt", "local\n");
             t.git(t.project_, {"add", "local.txt"});
             t.git(t.project_, {"commit", "-q", "-m", "local"});
         },
         "Not possible to fast-forward"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case pulls into a fresh clone of its own.
        const std::string n = std::to_string(&c - cases);
        fs::remove_all(root_.path() / "moved.git");
        origin_ = root_.path() / ("origin-" + n + ".git");
        // Cloned from the origin that SetUp made, which no row changes: the rename and the pushes
        // act on the row's own copy. Every row therefore starts with "one" in app.txt.
        git(root_.path(), {"clone", "-q", "--bare", (root_.path() / "origin.git").string(), origin_.string()});
        // push_change pushes to upstream_'s origin, so without this line the new commit would miss
        // the copy that the project pulls from.
        git(upstream_, {"remote", "set-url", "origin", origin_.string()});
        project_ = root_.path() / ("project-" + n);
        git(root_.path(), {"clone", "-q", origin_.string(), project_.string()});
        // Runs after the clones, because each preparation alters the project or its origin as they
        // then stand.
        c.prepare(*this);
        const DeployResult r = deploy_backend();
        // Exactly one error: the target stops at the failed pull, and the pip step that fails in
        // the other tests is not reached.
        ASSERT_EQ(r.errors.size(), 1u) << r.output;
        EXPECT_EQ(r.errors[0].rfind("Git pull failed: ", 0), 0u) << r.errors[0];
        EXPECT_TRUE(contains(r.errors[0], c.said)) << r.errors[0];
        EXPECT_FALSE(r.success);
        EXPECT_FALSE(fs::exists(marker));
        EXPECT_EQ(common::read_text(project_ / "app.txt").value_or(""), "one\n");  // the tree stays as it was
    }
}

TEST(LocalRemoteTest, OnlyAGitRepositoryOnThisMachineOutsideTheProjectIsShown) {
    common::testing::TempRoot root;
    root.set("GIT_CONFIG_NOSYSTEM", "1");
    const fs::path bare = root.path() / "bare.git", worktree = root.path() / "work", plain = root.path() / "plain";
    ASSERT_TRUE(testing::run_git(root.path(), {"init", "-q", "--bare", bare.string()}).ok());
    ASSERT_TRUE(testing::run_git(root.path(), {"init", "-q", worktree.string()}).ok());
    fs::create_directories(plain);
    struct Case {
        std::string url;
        std::optional<fs::path> shown;
    };
    // The third row shows the order of the places tried: bare/.git, bare and bare.git/.git do not
    // exist, so bare.git is taken. The plain folder exists but has no HEAD, objects or refs. In
    // the git@ address the colon stands before the first slash, which makes it a host and not a
    // path.
    const Case cases[] = {
        {bare.string(), bare},
        {"file://" + bare.string(), bare},
        {(root.path() / "bare").string(), bare},  // git tries "<path>.git" too
        {"../bare.git", bare},                     // relative to the project
        {worktree.string(), worktree / ".git"},    // only its repository, not its files
        {plain.string(), std::nullopt},
        {(root.path() / "missing").string(), std::nullopt},
        {"https://example.com/app.git", std::nullopt},
        {"git@example.com:team/app.git", std::nullopt},
        {"ssh://example.com/app.git", std::nullopt},
        {"probe::" + bare.string(), std::nullopt},
        {"./inside.git", std::nullopt},  // already in the project
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // A project for each row, because `remote add origin` fails in a repository that already
        // has an origin. All lie directly under the root, so "../bare.git" leads to the same
        // repository from any of them.
        const fs::path project = root.path() / ("project-" + std::to_string(&c - cases));
        ASSERT_TRUE(testing::run_git(root.path(), {"init", "-q", project.string()}).ok());
        // The repository really exists, so the "./inside.git" row gives nothing because of where
        // it lies and not because it is missing.
        ASSERT_TRUE(testing::run_git(project, {"init", "-q", "--bare", (project / "inside.git").string()}).ok());
        ASSERT_TRUE(testing::run_git(project, {"remote", "add", "origin", c.url}).ok());
        EXPECT_EQ(local_remote_git_dir(project), c.shown);
    }
}

TEST(NetlifyLoginTest, TheLoginsTokenComesFromTheFirstLoginThatHoldsOneAndNoFileChanges) {
    // Two users are logged in and userId names the first; tok-u2 would mean that the token was
    // taken without regard to userId.
    const std::string login = R"({"userId": "u1", "users": {"u1": {"auth": {"token": "tok-u1"}}, "u2": {"auth": {"token": "tok-u2"}}}})";
    struct Case {
        const char* name;
        const char* modern;  // ~/.config/netlify/config.json; nullptr: none
        const char* legacy;  // ~/.netlify/config.json
        const char* token;   // "": none
    };
    // The damaged row is cut off in mid-object: parsing fails, the token comes out empty, and the
    // search goes on to the older file. In the row before it both files hold a token, and the
    // first one found ends the search.
    const Case cases[] = {
        {"the login", login.c_str(), nullptr, "tok-u1"},
        {"the older login", nullptr, login.c_str(), "tok-u1"},
        {"the login before the older one", login.c_str(), R"({"userId": "x", "users": {"x": {"auth": {"token": "old"}}}})", "tok-u1"},
        {"a damaged login, then the older one", "{\"userId\": ", login.c_str(), "tok-u1"},
        {"logged out", R"({"userId": "u1", "users": {}})", nullptr, ""},
        {"no user", R"({"users": {"u1": {"auth": {"token": "t"}}}})", nullptr, ""},
        {"a token that is no text", R"({"userId": "u1", "users": {"u1": {"auth": {"token": 7}}}})", nullptr, ""},
        {"not an object", "[1, 2]", nullptr, ""},
        {"nothing", nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new root for each row, so the login files of one row are gone for the next.
        common::testing::TempRoot root;
        // tool_login looks below common::home_dir(), so the test relies on that being this folder
        // while the TempRoot is in place.
        const fs::path home = root.path() / "home";
        const fs::path modern = home / ".config" / "netlify" / "config.json", legacy = home / ".netlify" / "config.json";
        if (c.modern) put_file(modern, c.modern);
        if (c.legacy) put_file(legacy, c.legacy);
        const ToolLogin got = tool_login("netlify");
        if (*c.token) {
            EXPECT_EQ(got.env, (std::map<std::string, std::string>{{"NETLIFY_AUTH_TOKEN", c.token}}));
        } else {
            EXPECT_TRUE(got.env.empty());
        }
        // Each login stays exactly as it was.
        if (c.modern) {
            EXPECT_EQ(common::read_text(modern).value_or(""), c.modern);
        }
        if (c.legacy) {
            EXPECT_EQ(common::read_text(legacy).value_or(""), c.legacy);
        }
        // No login file is declared for docker, so it gets no variable even while a Netlify login
        // is present.
        EXPECT_TRUE(tool_login("docker").env.empty());
    }
}

TEST(NetlifyLoginTest, TheNetlifyCommandLineRunsSandboxedWithItsLoginsTokenAndNoHostFile) {
    if (!common::sandbox_status().available) GTEST_SKIP() << "bubblewrap cannot run here";
    common::testing::TempRoot root;
    const fs::path home = root.path() / "home", project = root.path() / "project", bin = root.path() / "bin";
    const fs::path cli = root.path() / "netlify-cli";
    const std::string login = R"({"userId": "u", "users": {"u": {"auth": {"token": "netlify-login-token"}}}})";
    put_file(home / ".config" / "netlify" / "config.json", login);
    put_file(home / ".ssh" / "id_ed25519", "planted-ssh-key\n");
    const fs::path planted = root.path() / "planted-secret.txt";
    put_file(planted, "planted\n");
    put_file(project / "frontend" / "package.json", R"({"name": "f", "version": "1.0.0"})");
    // Stands in for npm whatever its arguments: it makes the dist folder and succeeds, which is
    // enough for the "Build completed" line.
    put_file(bin / "npm", "#!/bin/sh\nmkdir -p dist\n", true);
    // The stand-in rewrites its configuration as the real one does at every start, writes what it could see
    // into the project (the one folder it may write), then prints the site's address.
    put_file(cli / "netlify",
             "#!/bin/sh\nsaw=\"$PWD/netlify-saw.txt\"\nconfig=\"${XDG_CONFIG_HOME:-$HOME/.config}/netlify\"\n"
             "if [ -e \"$config/config.json\" ]; then echo host-login-visible > \"$saw\"; else echo host-login-hidden > \"$saw\"; fi\n"
             "mkdir -p \"$config\" && echo '{}' > \"$config/config.json\" || echo config-not-writable >> \"$saw\"\n"
             "if [ -e \"$HOME/.ssh/id_ed25519\" ]; then echo ssh-key-visible >> \"$saw\"; else echo ssh-key-hidden >> \"$saw\"; fi\n"
             "if [ -e '" + planted.string() + "' ]; then echo planted-visible >> \"$saw\"; else echo planted-hidden >> \"$saw\"; fi\n"
             "echo \"token=$NETLIFY_AUTH_TOKEN\" >> \"$saw\"\necho 'Website URL: http://127.0.0.1:9/site'\n",
             true);
    const char* path = std::getenv("PATH");
    root.set("PATH", bin.string() + ":" + cli.string() + ":" + VELK_TEST_SOURCE_DIR + "/tests/fakes/bin:" +
                         (path ? path : "/usr/bin:/bin"));
    root.set("FAKE_ZUMO_LOG", (root.path() / "zumo.log").string());
    // Cleared so that in the first row the token can come from the login file alone, not from the
    // environment the tests were started in.
    root.unset("NETLIFY_AUTH_TOKEN");
    struct Case {
        const char* name;
        bool logged_in;
        const char* env_token;  // this process's NETLIFY_AUTH_TOKEN; nullptr: unset
        const char* token;      // what the command line gets
    };
    // The order matters: the second row deletes the login for good, so a row that needs it must
    // come before. It has to be deleted because a token from the file replaces the variable's
    // value.
    const Case cases[] = {
        {"the login's token", true, nullptr, "netlify-login-token"},
        {"the variable's token", false, "netlify-env-token", "netlify-env-token"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.logged_in) fs::remove(home / ".config" / "netlify" / "config.json");
        if (c.env_token) root.set("NETLIFY_AUTH_TOKEN", c.env_token);
        Deployer d(project, {}, [](double) {});
        const DeployReport report = d.deploy(std::vector<std::string>{"frontend"}, "production", "v1", false, true);
        const DeployResult& r = report.results.at(0);
        EXPECT_EQ(r.output, "Build completed\nDeployed to Netlify") << report.summary();
        EXPECT_EQ(r.url, "http://127.0.0.1:9/site");
        // The record lies in frontend/, the folder the command ran in, and survives the run
        // because the project is the writable part of the sandbox. The text is compared whole, so
        // an extra or missing line fails as well.
        EXPECT_EQ(common::read_text(project / "frontend" / "netlify-saw.txt").value_or(""),
                  "host-login-hidden\nssh-key-hidden\nplanted-hidden\ntoken=" + std::string(c.token) + "\n");
        // The host's login is as it was: the run's rewrite went to its own private HOME.
        if (c.logged_in) {
            EXPECT_EQ(common::read_text(home / ".config" / "netlify" / "config.json").value_or(""), login);
        }
    }
}

}  // namespace
}  // namespace pipeline::modules::deploy
