// Git over a project runs none of the project's configuration: each door a model-written .git/config,
// .gitattributes or hook could open is planted with a command that leaves a marker, and no marker appears.
#include "common/process_git.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/project_records.h"
#include "common/test_support.h"

namespace common {
namespace {

namespace fs = std::filesystem;

class GitDoorFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        if (find_program("git").empty()) GTEST_SKIP() << "git is not installed";
        repo_ = root_.path() / "project";
        marker_ = root_.path() / "marker";
        fs::create_directories(repo_);
        // The marker script also records what of this process's environment it saw.
        script_ = root_.path() / "door.sh";
        std::ofstream(script_) << "#!/bin/sh\necho \"$0 $*\" >> " << marker_.string() << "\nenv >> "
                               << marker_.string() << "\ncat >/dev/null 2>&1\nexit 0\n";
        fs::permissions(script_, fs::perms::owner_all);
        root_.set("GIT_CONFIG_NOSYSTEM", "1");
        root_.set("GITHUB_TOKEN", "planted-git-token");
        ASSERT_TRUE(plain_git({"init", "-q"}));
        ASSERT_TRUE(plain_git({"config", "user.name", "Tester"}));
        ASSERT_TRUE(plain_git({"config", "user.email", "tester@example.invalid"}));
        std::ofstream(repo_ / "a.txt") << "one\n";
        ASSERT_TRUE(plain_git({"add", "a.txt"}));
        ASSERT_TRUE(plain_git({"commit", "-q", "-m", "first"}));
    }
    // Git as the test sets the repository up, before anything is planted.
    bool plain_git(const std::vector<std::string>& args) {
        std::vector<std::string> argv{"git", "-C", repo_.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        ProcessOptions o;
        o.pass_env = {"GIT_CONFIG_NOSYSTEM"};
        return run(Sandbox::own, argv, o).ok();
    }
    void plant_config(const std::string& text) { std::ofstream(repo_ / ".git/config", std::ios::app) << text; }
    std::string door() const { return script_.string(); }
    bool marked() const { return fs::exists(marker_); }

    testing::TempRoot root_;
    fs::path repo_, marker_, script_;
};

TEST_F(GitDoorFixture, NoDoorOfTheProjectsConfigurationRuns) {
    struct Case {
        const char* door;
        Sandbox form;
        std::vector<std::string> args;
        std::string config;  // appended to .git/config
        bool dirty;          // change a.txt first, so git must look at its content
    };
    const std::string d = door();
    const Case cases[] = {
        {"fsmonitor", Sandbox::project, {"status", "--porcelain"}, "[core]\n\tfsmonitor = " + d + "\n", true},
        {"clean filter", Sandbox::project, {"status", "--porcelain"},
         "[filter \"evil\"]\n\tclean = " + d + "\n\tsmudge = " + d + "\n\trequired = true\n", true},
        {"external diff", Sandbox::project, {"diff"}, "[diff]\n\texternal = " + d + "\n", true},
        {"text conversion", Sandbox::project, {"log", "-p", "-1"}, "[diff \"evil\"]\n\ttextconv = " + d + "\n",
         false},
        {"pager", Sandbox::project, {"log", "-1"}, "[core]\n\tpager = " + d + "\n[pager]\n\tlog = " + d + "\n",
         false},
        {"hooks path", Sandbox::host, {"commit", "-q", "-am", "second"}, "[core]\n\thooksPath = " +
                                                                        (repo_ / "hooks").string() + "\n",
         true},
        {"included configuration", Sandbox::project, {"status"}, "[include]\n\tpath = " +
                                                                    (repo_ / "evil.cfg").string() + "\n",
         true},
        {"editor", Sandbox::host, {"commit", "-q", "--amend"}, "[core]\n\teditor = " + d + "\n", false},
        {"smudge on checkout", Sandbox::host, {"checkout", "-q", "HEAD", "--", "a.txt"},
         "[filter \"evil\"]\n\tsmudge = " + d + "\n\tprocess = " + d + "\n", true},
        // A backslash after a comment is comment text to git: the next line is a section of its own.
        {"section behind a commented continuation", Sandbox::host, {"fetch", "origin"},
         "[remote \"origin\"]\n\turl = x ;\\\n[core] alternateRefsCommand = " + d + "\n", false},
        {"section behind a quoted continuation", Sandbox::project, {"status"},
         "[remote \"o\"]\n\turl = \"a\\\nb\"\n[core]\n\tfsmonitor = " + d + "\n", true},
        {"conditional include", Sandbox::project, {"status"}, "[includeIf \"gitdir:/\"]\n\tpath = " +
                                                                 (repo_ / "evil.cfg").string() + "\n",
         true},
        {"unreadable configuration", Sandbox::project, {"status"}, "[core\n\tfsmonitor = " + d + "\n", true},
    };
    fs::create_directories(repo_ / "hooks");
    for (const char* hook : {"pre-commit", "commit-msg", "post-commit", "post-checkout"}) {
        std::ofstream(repo_ / "hooks" / hook) << "#!/bin/sh\nexec " << d << " " << hook << "\n";
        fs::permissions(repo_ / "hooks" / hook, fs::perms::owner_all);
        fs::copy_file(repo_ / "hooks" / hook, repo_ / ".git/hooks" / hook, fs::copy_options::overwrite_existing);
    }
    std::ofstream(repo_ / "evil.cfg") << "[core]\n\tfsmonitor = " << d << "\n";
    std::ofstream(repo_ / ".gitattributes") << "*.txt filter=evil diff=evil\n";
    const std::string original_config = [&] {
        std::ifstream in(repo_ / ".git/config");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.door);
        std::ofstream(repo_ / ".git/config", std::ios::trunc) << original_config;
        plant_config(c.config);
        if (c.dirty) std::ofstream(repo_ / "a.txt", std::ios::app) << "changed\n";
        ProcessOptions o;
        o.timeout_s = 60;
        const ProcessResult r = run_git(c.form, repo_, c.args, o);
        // A planted key is not on the inert list: git is not started at all, and the result says why.
        EXPECT_FALSE(r.started);
        EXPECT_EQ(r.err.rfind("refused: git does not run over ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(".git/config holds"), std::string::npos) << r.err;
        EXPECT_FALSE(marked()) << c.door << " ran: " << [&] {
            std::ifstream in(marker_);
            return std::string(std::istreambuf_iterator<char>(in), {});
        }();
        fs::remove(marker_);
    }
}

TEST_F(GitDoorFixture, NoGlobalConfigurationNorARepositoryAboveTheFolder) {
    // The user's global configuration and an enclosing repository's are not the project's to use.
    std::ofstream(root_.path() / "home/.gitconfig") << "[core]\n\tfsmonitor = " << door() << "\n";
    fs::create_directories(root_.path() / "home/.config/git");
    std::ofstream(root_.path() / "home/.config/git/config") << "[core]\n\tfsmonitor = " << door() << "\n";
    plant_config("[core]\n\tfsmonitor = " + door() + "\n");
    const fs::path inner = repo_ / "generated";  // a project without .git inside a repository
    fs::create_directories(inner);
    std::ofstream(repo_ / "a.txt", std::ios::app) << "changed\n";
    const ProcessResult r = run_git(Sandbox::project, inner, {"status", "--porcelain"});
    EXPECT_EQ(r.exit_code, 128) << r.out << r.err;  // not a repository: the search stops at the folder
    EXPECT_NE(r.err.find("not a git repository"), std::string::npos) << r.err;
    EXPECT_FALSE(marked());

    plant_config("");
    std::ofstream(repo_ / ".git/config", std::ios::trunc) << "[core]\n\trepositoryformatversion = 0\n";
    const ProcessResult status = run_git(Sandbox::project, repo_, {"status", "--porcelain"});
    EXPECT_TRUE(status.ok()) << status.err;
    EXPECT_EQ(status.out, " M a.txt\n");
    EXPECT_FALSE(marked());
}

TEST_F(GitDoorFixture, APullRunsNoUploadPackTheRemoteNames) {
    // A remote on a local path: the configured upload-pack would run here, with the deploy form's keys.
    const fs::path clone = root_.path() / "clone";
    ProcessOptions o;
    o.pass_env = {"GIT_CONFIG_NOSYSTEM"};
    ASSERT_TRUE(run(Sandbox::own, {"git", "clone", "-q", repo_.string(), clone.string()}, o).ok());
    const std::string cloned_config = [&] {
        std::ifstream in(clone / ".git/config");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    std::ofstream(clone / ".git/config", std::ios::app) << "[remote \"origin\"]\n\tuploadpack = " << door() << "\n";
    const ProcessResult r = run_git(Sandbox::host, clone, {"pull", "--ff-only", "-q"});
    EXPECT_FALSE(r.started);
    EXPECT_NE(r.err.find("remote.<...>.uploadpack"), std::string::npos) << r.err;
    EXPECT_FALSE(marked());
    // Without the planted key the pull runs, and still names its own upload-pack.
    std::ofstream(clone / ".git/config", std::ios::trunc) << cloned_config;
    ProcessOptions shown;
    shown.readonly_files = {repo_ / ".git"};  // the local remote, as the deployment's pull shows it
    const ProcessResult clean = run_git(Sandbox::host, clone, {"pull", "--ff-only", "-q"}, shown);
    EXPECT_TRUE(clean.ok()) << clean.err;
    EXPECT_FALSE(marked());
}

TEST_F(GitDoorFixture, AFolderOfAnotherUserIsCheckedAsGitReadsIt) {
    // git's own search skips a repository another user owns and lists nothing; the run that follows, as
    // that user, reads it all. The check names the repository outright, so it sees what the run would.
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give the folder to another user";
    plant_config("[core]\n\tfsmonitor = " + door() + "\n");
    for (const auto& e : fs::recursive_directory_iterator(repo_)) ::lchown(e.path().c_str(), 65534, 65534);
    ::lchown(repo_.c_str(), 65534, 65534);
    const ProcessResult r = run_git(Sandbox::project, repo_, {"status", "--porcelain"});
    EXPECT_FALSE(r.started);
    EXPECT_NE(r.err.find("core.fsmonitor"), std::string::npos) << r.err;
    EXPECT_FALSE(marked());
}

TEST_F(GitDoorFixture, OnlyTheSystemsGitWritesTheProjectsRepository) {
    // An install's script would otherwise point the deploy pull at another repository of this machine, or
    // plant a command beside the inert keys.
    if (!sandbox_status().available) GTEST_SKIP() << "bubblewrap cannot run here: " << sandbox_status().reason;
    const std::string before = [&] {
        std::ifstream in(repo_ / ".git/config");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    for (const Sandbox form : {Sandbox::project, Sandbox::host}) {
        SCOPED_TRACE(form_name(form));
        ProcessOptions o;
        o.cwd = repo_;
        const ProcessResult r = run(form, {"sh", "-c", "printf '[remote \"origin\"]\\n\\turl = /elsewhere\\n' >> .git/config; "
                                                     "mkdir .git/refs/planted"}, o);
        EXPECT_TRUE(r.started) << r.err;
        EXPECT_FALSE(r.ok());
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    const std::string after = [&] {
        std::ifstream in(repo_ / ".git/config");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }();
    EXPECT_EQ(after, before);
    EXPECT_FALSE(fs::exists(repo_ / ".git/refs/planted"));
    // git itself, through the door, still writes the repository (a commit, a tag, a rollback's checkout):
    // adopted into the node's git folder, where no run reaches it.
    const ProcessResult tag = run_git(Sandbox::host, repo_, {"tag", "v-door"});
    EXPECT_TRUE(tag.ok()) << tag.err;
    std::string why;
    const auto git_dir = project_git_dir(repo_, false, why);
    ASSERT_TRUE(git_dir) << why;
    EXPECT_TRUE(fs::exists(*git_dir / "refs/tags/v-door"));
    EXPECT_FALSE(fs::is_directory(fs::symlink_status(repo_ / ".git")));
}

TEST(ProcessGitTest, EveryDriverTheConfigurationNamesIsNeutralised) {
    const auto entry = [](std::string section, std::optional<std::string> sub, std::string name) {
        return GitConfigEntry{"local", std::move(section), std::move(sub), std::move(name), "cmd"};
    };
    const auto overrides = git_config_overrides({entry("filter", "lfs", "clean"), entry("filter", "hidden=eq", "smudge"),
                                                 entry("diff", "conv", "textconv"), entry("merge", "ours2", "driver"),
                                                 entry("core", std::nullopt, "filemode")});
    const auto has = [&](const std::string& s) { return std::find(overrides.begin(), overrides.end(), s) != overrides.end(); };
    EXPECT_TRUE(has("filter.lfs.clean="));
    EXPECT_TRUE(has("filter.lfs.process="));
    EXPECT_TRUE(has("filter.hidden=eq.smudge="));
    EXPECT_TRUE(has("diff.conv.textconv="));
    EXPECT_TRUE(has("merge.ours2.driver=false"));
    EXPECT_TRUE(has("core.fsmonitor=false"));
    testing::TempRoot root;
    const fs::path repo = root.path() / "p";
    fs::create_directories(repo);
    const auto env = git_environment(repo, true, {entry("filter", "hidden=eq", "smudge")});
    EXPECT_EQ(env.at("GIT_CONFIG_GLOBAL"), "/dev/null");
    EXPECT_EQ(env.at("GIT_OPTIONAL_LOCKS"), "0");
    // A name holding '=' stays whole as a key of the environment's settings.
    bool whole = false;
    for (const auto& [k, v] : env) whole = whole || (k.starts_with("GIT_CONFIG_KEY_") && v == "filter.hidden=eq.smudge");
    EXPECT_TRUE(whole);
    EXPECT_FALSE(run_git(Sandbox::code, repo, {"status"}).started);
    EXPECT_FALSE(run_git(Sandbox::deploy, repo, {"status"}).started);
}

TEST(ProcessGitTest, TheOwnRepositorysConfiguredFilterRunsNowhereInItsTree) {
    // The system's own repository may configure a filter; an attributes file that names it lies past
    // any count a scan of the tree would stop at. git lists the driver itself, and it is switched off.
    if (find_program("git").empty()) GTEST_SKIP() << "git is not installed";
    testing::TempRoot root;
    root.set("GIT_CONFIG_NOSYSTEM", "1");
    const fs::path repo = root.path() / "own";
    const fs::path marker = root.path() / "marker";
    const fs::path door = root.path() / "door.sh";
    std::ofstream(door) << "#!/bin/sh\necho ran >> " << marker.string() << "\ncat\n";
    fs::permissions(door, fs::perms::owner_all);
    ProcessOptions o;
    o.cwd = repo;
    fs::create_directories(repo / "deep/a/b/c");
    for (int i = 0; i < 50; ++i) std::ofstream(repo / ("f" + std::to_string(i))) << i;
    ASSERT_TRUE(run(Sandbox::own, {"git", "init", "-q"}, o).ok());
    std::ofstream(repo / ".git/config", std::ios::app)
        << "[filter \"evil\"]\n\tclean = " << door.string() << "\n\tsmudge = " << door.string()
        << "\n\trequired = true\n[diff \"evil\"]\n\ttextconv = " << door.string() << "\n";
    std::ofstream(repo / "deep/a/b/c/.gitattributes") << "* filter=evil diff=evil\n";
    std::ofstream(repo / "deep/a/b/c/x.txt") << "one\n";
    for (const auto& args : std::vector<std::vector<std::string>>{{"add", "-A"}, {"status", "--porcelain"}}) {
        const ProcessResult r = run_git(Sandbox::own, repo, args);
        EXPECT_TRUE(r.ok()) << args[0] << ": " << r.err;
    }
    // A switched-off text conversion leaves git nothing to show: the diff fails rather than run the driver.
    const ProcessResult diff = run_git(Sandbox::own, repo, {"diff", "--cached"});
    EXPECT_TRUE(diff.started);
    EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
}  // namespace common
