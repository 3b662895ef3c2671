// A planted project: what a run of the project's code leaves in its folder (a submodule with its own
// configuration, a .git of its own with an origin at the node's root, a .git that is a link) is never what
// git reads. The project's repository is the node's git folder of its record; the door each plant opens is
// a script inside the project (so a sandboxed git could reach it too) that leaves a marker.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/process_git.h"
#include "common/project_records.h"
#include "common/settings.h"
#include "common/test_support.h"

namespace common {
namespace {

namespace fs = std::filesystem;

std::string text_of(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class PlantedProject : public ::testing::Test {
  protected:
    void SetUp() override {
        if (find_program("git").empty()) GTEST_SKIP() << "git is not installed";
        if (!sandbox_status().available)
            GTEST_SKIP() << "bubblewrap cannot run here: " << sandbox_status().reason;
        for (const auto& [k, v] :
             std::vector<std::pair<const char*, const char*>>{{"GIT_AUTHOR_NAME", "t"},
                                                              {"GIT_AUTHOR_EMAIL", "t@example.invalid"},
                                                              {"GIT_COMMITTER_NAME", "t"},
                                                              {"GIT_COMMITTER_EMAIL", "t@example.invalid"},
                                                              {"GIT_CONFIG_NOSYSTEM", "1"}})
            root_.set(k, v);
        project_ = root_.path() / "project";
        fs::create_directories(project_);
        marker_ = project_ / "marker";
        door_ = project_ / "door.sh";
        std::ofstream(door_) << "#!/bin/sh\necho \"$0 $*\" >> " << marker_.string() << "\ncat\n";
        fs::permissions(door_, fs::perms::all);
        // As the scaffold makes a project's repository, then its first commit.
        std::ofstream(project_ / "a.txt") << "one\n";
        ASSERT_TRUE(git(Sandbox::host, {"init", "-q"})) << last_.err;
        ASSERT_TRUE(git(Sandbox::host, {"add", "-A"})) << last_.err;
        ASSERT_TRUE(git(Sandbox::host, {"commit", "-q", "-m", "first"})) << last_.err;
    }
    bool git(Sandbox form, const std::vector<std::string>& args) {
        last_ = run_git(form, project_, args);
        return last_.ok();
    }
    // What a run of the project's code does in its folder.
    void run_in_project(const std::string& script) {
        ProcessOptions o;
        o.cwd = project_;
        const ProcessResult r = run(Sandbox::project, {"sh", "-c", script}, o);
        ASSERT_TRUE(r.ok()) << r.err << r.out;
    }

    testing::TempRoot root_;
    fs::path project_, marker_, door_;
    ProcessResult last_;
};

TEST_F(PlantedProject, ASubmodulesOwnConfigurationRunsInNoFormThatRunsGit) {
    // A run commits nothing itself; it makes a repository in a subfolder, which the system's commit takes
    // as a gitlink, then plants commands in that repository's own configuration and names them.
    run_in_project(
        "mkdir sub && cd sub && git init -q && echo x > f && git add f && "
        "git -c user.name=r -c user.email=r@r commit -q -m s");
    ASSERT_TRUE(git(Sandbox::host, {"add", "-A"})) << last_.err;
    ASSERT_TRUE(git(Sandbox::host, {"commit", "-q", "-m", "with sub"})) << last_.err << last_.out;
    const std::string d = door_.string();
    run_in_project("printf '[core]\\n\\tfsmonitor = " + d + "\\n[filter \"evil\"]\\n\\tclean = " + d +
                   "\\n\\tsmudge = " + d + "\\n\\tprocess = " + d +
                   "\\n\\trequired = true\\n[diff \"evil\"]\\n\\t"
                   "textconv = " +
                   d +
                   "\\n' >> sub/.git/config && echo '* filter=evil diff=evil' > sub/.gitattributes"
                   " && touch -m -d @1000000000 sub/f && printf '[submodule \"sub\"]\\n\\tpath = "
                   "sub\\n\\turl = ./sub\\n\\t"
                   "ignore = none\\n' > .gitmodules && echo '* filter=evil diff=evil' > .gitattributes");
    struct Case {
        Sandbox form;
        std::vector<std::string> args;
    };
    // What the system asks of git over a project: the deployer's and the impact analyzer's pre-checks, the
    // documents' history, the rollback's and the migrator's tags and checkouts, a commit.
    const Case cases[] = {
        {Sandbox::project, {"status", "--porcelain"}},
        {Sandbox::project, {"--literal-pathspecs", "status", "--porcelain", "--", "sub"}},
        {Sandbox::project, {"diff"}},
        {Sandbox::project, {"diff", "HEAD"}},
        {Sandbox::project, {"describe", "--tags", "--always"}},
        {Sandbox::project, {"log", "--oneline", "--decorate", "-100"}},
        {Sandbox::host, {"status"}},
        {Sandbox::host, {"tag", "pre-rollback-1"}},
        {Sandbox::host, {"checkout", "-q", "--detach", "HEAD"}},
        {Sandbox::host, {"checkout", "-q", "master"}},
        {Sandbox::host, {"checkout", "-q", "HEAD", "--", "a.txt"}},
        {Sandbox::host, {"commit", "-q", "--allow-empty", "-m", "again"}},
        {Sandbox::host, {"pull", "--ff-only"}},
    };
    for (const Case& c : cases) {
        std::string shown = form_name(c.form);
        for (const std::string& a : c.args) shown += " " + a;
        SCOPED_TRACE(shown);
        const bool ok = git(c.form, c.args);
        EXPECT_TRUE(ok || c.args[0] == "pull") << last_.err;  // the pull has no remote to pull from
        EXPECT_FALSE(fs::exists(marker_)) << text_of(marker_);
        fs::remove(marker_);
    }
    ASSERT_TRUE(git(Sandbox::project, {"status", "--porcelain"})) << last_.err;
    EXPECT_EQ(last_.out.find(" sub"), std::string::npos)
        << last_.out;  // a gitlink's content is not looked into
}

TEST_F(PlantedProject, ARunsOwnDotGitIsNeverTheRepository) {
    // The node's root as a repository with a committed file no run may read.
    const fs::path node_root = velk_root();
    fs::create_directories(node_root);
    std::ofstream(node_root / "planted-secret.txt") << "velk-root-secret\n";
    ProcessOptions own;
    own.cwd = node_root;
    own.pass_env = {"GIT_CONFIG_NOSYSTEM", "GIT_AUTHOR_*", "GIT_COMMITTER_*"};
    for (const std::vector<std::string>& argv :
         std::vector<std::vector<std::string>>{{"git", "init", "-q"},
                                               {"git", "add", "planted-secret.txt"},
                                               {"git", "commit", "-q", "-m", "root"}})
        ASSERT_TRUE(run(Sandbox::own, argv, own).ok()) << argv[1];
    const std::string d = door_.string(), origin = node_root.string();
    struct Case {
        const char* what;
        std::string script;  // run in the project, where the node's repository is elsewhere
    };
    // The system's .git file stays as the system made it.
    run_in_project("rm -f .git; echo 'gitdir: " + origin + "/.git' > .git; true");
    std::string why;
    EXPECT_EQ(text_of(project_ / ".git"),
              "gitdir: " + project_git_dir(project_, false, why)->string() + "\n");
    const Case cases[] = {
        {"a repository of its own with an origin at the node's root",
         "git init -q && git remote add origin " + origin +
             " && git config branch.master.remote origin && "
             "git config branch.master.merge refs/heads/master && git config core.fsmonitor " +
             d},
        {"a link to the node's root repository", "ln -s " + origin + "/.git .git"},
        {"a link to nowhere", "ln -s /nonexistent/elsewhere .git"},
        {"a file naming the node's root repository", "echo 'gitdir: " + origin + "/.git' > .git"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The .git file that names the node's repository is the system's, which no run changes; a project
        // may still lack one (the operator's, or a run's, own git never made it).
        fs::remove_all(project_ / ".git");
        run_in_project(c.script);
        std::ofstream(project_ / "a.txt", std::ios::app) << "more\n";
        EXPECT_TRUE(git(Sandbox::project, {"status", "--porcelain"})) << last_.err;
        EXPECT_NE(last_.out.find(" M a.txt"), std::string::npos) << last_.out;
        EXPECT_TRUE(git(Sandbox::host, {"commit", "-q", "-a", "-m", c.what})) << last_.err;
        // The pull's remote is the node's repository's: it has none, so nothing is fetched.
        EXPECT_FALSE(git(Sandbox::host, {"pull", "--ff-only"}));
        EXPECT_FALSE(fs::exists(project_ / "planted-secret.txt"));
        EXPECT_FALSE(fs::exists(marker_)) << text_of(marker_);
        // Whatever stands at .git, later runs over the project start.
        ProcessOptions o;
        o.cwd = project_;
        EXPECT_TRUE(run(Sandbox::project, {"true"}, o).ok()) << run(Sandbox::project, {"true"}, o).err;
        fs::remove(marker_);
    }
    ASSERT_TRUE(git(Sandbox::project, {"log", "--format=%s"})) << last_.err;
    EXPECT_EQ(last_.out, std::string(cases[3].what) + "\n" + cases[2].what + "\n" + cases[1].what + "\n" +
                             cases[0].what + "\nfirst\n");
}

TEST(ProjectRecordsTest, OnlyARepositoryTheFolderHeldBeforeItWasRecordedIsAdopted) {
    if (find_program("git").empty()) GTEST_SKIP() << "git is not installed";
    struct Case {
        const char* what;
        bool made_before_record;
    };
    const Case cases[] = {{"made by the system before its repositories moved", true},
                          {"made in the project after the node recorded it", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempRoot root;
        root.set("GIT_CONFIG_NOSYSTEM", "1");
        const fs::path project = root.path() / "p";
        fs::create_directories(project);
        if (!c.made_before_record) note_project_folder(project);
        ProcessOptions o;
        o.cwd = project;
        o.pass_env = {"GIT_CONFIG_NOSYSTEM"};
        std::ofstream(project / "f") << "x";
        for (const std::vector<std::string>& argv : std::vector<std::vector<std::string>>{
                 {"git", "init", "-q"},
                 {"git", "add", "f"},
                 {"git", "-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "-m", "old"}})
            ASSERT_TRUE(run(Sandbox::deploy, argv, o).ok()) << argv[1];
        const ProcessResult log = run_git(Sandbox::project, project, {"log", "--format=%s"});
        std::string why;
        const auto git_dir = project_git_dir(project, false, why);
        ASSERT_TRUE(git_dir) << why;
        if (c.made_before_record) {
            EXPECT_TRUE(log.ok()) << log.err;
            EXPECT_EQ(log.out, "old\n");
            EXPECT_TRUE(fs::is_directory(*git_dir / "objects"));
            // Git run by hand in the project still finds it, through the file that names it.
            EXPECT_EQ(text_of(project / ".git"), "gitdir: " + git_dir->string() + "\n");
        } else {
            EXPECT_EQ(log.exit_code, 128) << log.out;
            EXPECT_NE(log.err.find("not a git repository"), std::string::npos) << log.err;
            EXPECT_FALSE(fs::exists(*git_dir));
            EXPECT_TRUE(fs::is_directory(project / ".git" / "objects"));  // the run's own, left as it is
        }
    }
}

TEST_F(PlantedProject, NoDriverTheRepositoryConfiguresRunsForAnyPath) {
    // The node's git folder configures drivers (as an operator's tool would); a run names them for every path.
    std::string why;
    const auto git_dir = project_git_dir(project_, false, why);
    ASSERT_TRUE(git_dir) << why;
    const std::string d = door_.string();
    std::ofstream(*git_dir / "config", std::ios::app)
        << "[filter \"lfs\"]\n\tclean = " << d << "\n\tsmudge = " << d << "\n\tprocess = " << d
        << "\n\trequired = true\n[diff \"conv\"]\n\ttextconv = " << d << "\n[merge \"m\"]\n\tdriver = " << d
        << " %O %A %B\n";
    run_in_project("echo '* filter=lfs diff=conv merge=m' > .gitattributes && echo two >> a.txt");
    struct Case {
        Sandbox form;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {Sandbox::project, {"status", "--porcelain"}},
        {Sandbox::project, {"diff"}},
        {Sandbox::host, {"add", "-A"}},
        {Sandbox::host, {"commit", "-q", "-m", "second"}},
        {Sandbox::project, {"log", "-p", "-1"}},
        {Sandbox::host, {"checkout", "-q", "HEAD~1", "--", "a.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        git(c.form, c.args);
        EXPECT_TRUE(last_.started) << last_.err;
        EXPECT_FALSE(fs::exists(marker_)) << text_of(marker_);
        fs::remove(marker_);
    }
}

TEST_F(PlantedProject, ADamagedRecordsFileLosesNoRepository) {
    const fs::path file = node_data_dir() / "project_records.json";
    ASSERT_TRUE(fs::exists(file));
    for (const std::string& damage :
         {std::string("{\"projects\": [{\"id\": \"p_"), std::string("\x01\xff not json")}) {
        SCOPED_TRACE(damage);
        std::ofstream(file, std::ios::trunc) << damage;
        ASSERT_TRUE(git(Sandbox::project, {"log", "--format=%s"})) << last_.err;
        EXPECT_EQ(last_.out, "first\n");
    }
    std::size_t aside = 0;
    for (const auto& e : fs::directory_iterator(node_data_dir()))
        aside += e.path().filename().string().starts_with("project_records.json.corrupt-");
    EXPECT_GE(aside, 1u);  // moved aside, not overwritten
}

TEST(ProjectRecordsTest, AProjectDirIsAProjectToEveryForm) {
    // A --project-dir outside the node's projects base: anvilrun records it, and every process of the
    // node then treats each of its folders as a project (the record is a file of the node's data).
    testing::TempRoot root;
    const fs::path base = root.path() / "elsewhere";
    const fs::path tool = base / "app" / "bin" / "tool";
    fs::create_directories(tool.parent_path());
    std::ofstream(tool) << "#!/bin/sh\necho ran\n";
    fs::permissions(tool, fs::perms::all);
    EXPECT_FALSE(project_folder_of(tool));
    record_project_base(base);
    EXPECT_EQ(project_folder_of(tool), base / "app");
    EXPECT_EQ(project_folder_of(base / ".registry.json"), std::nullopt);  // the base's own files
    EXPECT_EQ(recorded_project_bases(), std::vector<fs::path>{base});
    struct Case {
        Sandbox form;
        std::vector<std::string> argv;
        std::optional<fs::path> cwd;
    };
    const Case cases[] = {
        {Sandbox::own, {tool.string()}, std::nullopt},
        {Sandbox::deploy, {tool.string()}, std::nullopt},
        {Sandbox::own, {"cat", "f"}, base / "app"},
        {Sandbox::own, {"cat", (base / "app" / "f").string()}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv[0]);
        ProcessOptions o;
        o.cwd = c.cwd;
        const ProcessResult r = run(c.form, c.argv, o);
        EXPECT_FALSE(r.started);
        EXPECT_EQ(r.start_errno, EPERM) << r.err;
    }
    // Its bin/ on PATH is no installed program's folder, in the forms that run outside the project.
    root.set("PATH", tool.parent_path().string() + ":/usr/bin:/bin");
    for (const Sandbox form : {Sandbox::own, Sandbox::deploy, Sandbox::host}) {
        SCOPED_TRACE(form_name(form));
        const ProcessResult r = run(form, {"tool"});
        EXPECT_NE(r.out, "ran\n");
        EXPECT_FALSE(r.ok()) << r.out;
    }
}

}  // namespace
}  // namespace common
