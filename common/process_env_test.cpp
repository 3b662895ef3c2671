// The launcher's environment is an allowlist in every form, and the own and deploy forms never run a
// project's own command or (own) touch a project's files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/process.h"
#include "common/test_support.h"

namespace common {
namespace {

namespace fs = std::filesystem;

// Keys planted in this process's environment: secrets the docs list, secrets nobody listed, and variables
// that change what a child runs (a preload, a Node option, a Python start file, git's own parameters).
struct PlantedKey {
    // Searched for as "NAME=" in what the child's `env` prints.
    const char* name;
    // Searched for on its own as well, so a value that arrives under a different name is still
    // found.
    const char* value;
};
constexpr PlantedKey PLANTED_KEYS[] = {
    {"ANTHROPIC_API_KEY", "planted-listed-anthropic"},
    {"GITHUB_TOKEN", "planted-listed-github"},
    {"ANTHROPIC_AUTH_TOKEN", "planted-unlisted-auth"},
    {"CLAUDE_CODE_OAUTH_TOKEN", "planted-unlisted-oauth"},
    {"AWS_SECRET_ACCESS_KEY", "planted-unlisted-aws"},
    {"NPM_TOKEN", "planted-unlisted-npm"},
    {"VELK_PLANTED_NOBODY_NAMED", "planted-unlisted-velk"},
    {"SSH_AUTH_SOCK", "/tmp/planted-agent.sock"},
    {"LD_PRELOAD", "/tmp/planted-preload.so"},
    {"NODE_OPTIONS", "--require=/tmp/planted.js"},
    {"PYTHONSTARTUP", "/tmp/planted-startup.py"},
    {"GIT_CONFIG_PARAMETERS", "'core.fsmonitor'='/tmp/planted-monitor'"},
    {"BASH_ENV", "/tmp/planted-bash-env"},
};

// Must come before the run under test, because build_env and sandbox_env_options read `environ`
// anew on each call.
void plant_keys(testing::TempRoot& root) {
    for (const auto& k : PLANTED_KEYS) root.set(k.name, k.value);
}

// Each child runs `env`, so the check reads what the child really received, not what the launcher
// meant to send. Sandbox::none is absent from the loop because such a run doesn't start.
TEST(ProcessEnvTest, NoPlantedKeyReachesAChildInAnyForm) {
    testing::TempRoot root;
    plant_keys(root);
    root.set("LC_PLANTED_LOCALE", "C");  // the allowlist's own names still pass
    const fs::path work = root.path() / "work";
    fs::create_directories(work);
    for (const Sandbox form : {Sandbox::code, Sandbox::project, Sandbox::host, Sandbox::deploy, Sandbox::own}) {
        SCOPED_TRACE(form_name(form));
        ProcessOptions o;
        o.timeout_s = 30;
        // Without a folder, and with no argument after `env`, an own run has just its program for
        // outside_project_refusal to hold against the projects.
        if (form != Sandbox::own) o.cwd = work;
        const ProcessResult r = run(form, {"env"}, o);
        ASSERT_TRUE(r.ok()) << r.err;
        for (const auto& k : PLANTED_KEYS) {
            EXPECT_EQ(r.out.find(std::string(k.name) + "="), std::string::npos) << k.name << " reached the child";
            EXPECT_EQ(r.out.find(k.value), std::string::npos) << k.name << "'s value reached the child";
        }
        // Presence alone is checked here; which folders PATH keeps is the subject of
        // ADeployToolIsTheHostsInstalledCommand.
        EXPECT_NE(r.out.find("PATH="), std::string::npos);
        EXPECT_NE(r.out.find("LC_PLANTED_LOCALE=C"), std::string::npos);
        // sandbox_env_options skips this process's own TMPDIR and puts /tmp in its place. The
        // newline in the search pins the whole value: "TMPDIR=/tmp/x" would not match.
        if (r.sandboxed) {
            EXPECT_NE(r.out.find("TMPDIR=/tmp\n"), std::string::npos) << r.out;
        }
    }
}

// The names go in through `pass_env`, which passes() consults last, after the base allowlist, the
// proxy names and the operator's additions. A variable set in this process but named by none of
// them stays behind.
TEST(ProcessEnvTest, AFormGetsOnlyTheVariablesItsToolNames) {
    testing::TempRoot root;
    plant_keys(root);
    root.set("NETLIFY_AUTH_TOKEN", "netlify-own-credential");
    root.set("DOCKER_CONFIG", "/tmp/docker-own-config");
    ProcessOptions o;
    o.pass_env = deploy_tool_env("netlify");
    const ProcessResult netlify = run(Sandbox::deploy, {"env"}, o);
    ASSERT_TRUE(netlify.ok()) << netlify.err;
    EXPECT_NE(netlify.out.find("NETLIFY_AUTH_TOKEN=netlify-own-credential"), std::string::npos);
    EXPECT_EQ(netlify.out.find("DOCKER_CONFIG"), std::string::npos);  // another tool's credential
    // One search for the text the planted values share, in place of a loop over the table.
    EXPECT_EQ(netlify.out.find("planted-"), std::string::npos);

    // Assigned, not appended: the netlify names are gone from `o`, which is why NETLIFY_AUTH_TOKEN
    // must be absent from the second run although it is still set in this process.
    o.pass_env = assistant_login_names();
    const ProcessResult assistant = run(Sandbox::own, {"env"}, o);
    // The same key that NoPlantedKeyReachesAChildInAnyForm keeps out passes here, because the run
    // names it.
    EXPECT_NE(assistant.out.find("CLAUDE_CODE_OAUTH_TOKEN=planted-unlisted-oauth"), std::string::npos);
    EXPECT_EQ(assistant.out.find("GITHUB_TOKEN"), std::string::npos);
    EXPECT_EQ(assistant.out.find("NETLIFY_AUTH_TOKEN"), std::string::npos);
    // An unknown tool matches no row of the table, and the empty list adds nothing to the
    // allowlist.
    EXPECT_TRUE(deploy_tool_env("no-such-tool").empty());
}

// The operator's additions are every name and prefix of the comma-separated list, however long the list
// (its text outlives the reading of it); "*" alone adds nothing.
TEST(ProcessEnvTest, TheOperatorsAdditionsAreEveryNameOfTheList) {
    testing::TempRoot root;
    // The blanks and the last item are deliberate. Split at the commas and trimmed, the list gives
    // "VELK_TEST_FIRST_ADDITION", "npm_config_*" and "PIP_INDEX_URL"; the final "*" is dropped.
    root.set("VELK_CHILD_ENV", "VELK_TEST_FIRST_ADDITION, npm_config_* ,PIP_INDEX_URL,*");
    root.set("VELK_TEST_FIRST_ADDITION", "one");
    // Named nowhere in full: it passes because it starts with "npm_config_", the entry without its
    // star.
    root.set("npm_config_registry", "two");
    root.set("PIP_INDEX_URL", "three");
    root.set("PIP_RETRIES", "four");
    const ProcessResult r = run(Sandbox::own, {"env"});
    ASSERT_TRUE(r.ok()) << r.err;
    for (const char* line : {"VELK_TEST_FIRST_ADDITION=one\n", "npm_config_registry=two\n", "PIP_INDEX_URL=three\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
    // PIP_INDEX_URL has no star, so it stands for that one name and not for its neighbours. This
    // also shows that "*" was dropped: as a prefix it would be empty and match every name.
    EXPECT_EQ(r.out.find("PIP_RETRIES="), std::string::npos) << r.out;
}

TEST(ProcessEnvTest, EveryRunNamesAFormAndADetachedStartIsOwnOrDeploy) {
    const ProcessResult none = run(Sandbox::none, {"true"});
    EXPECT_FALSE(none.started);
    EXPECT_EQ(none.start_errno, EINVAL);
    EXPECT_NE(none.err.find("names its form"), std::string::npos);
    // Sandbox::none is in this list too, and gets the message about detached starts, not the one
    // about naming a form.
    for (const Sandbox form : {Sandbox::code, Sandbox::project, Sandbox::host, Sandbox::none}) {
        std::string error;
        EXPECT_FALSE(start_detached(form, {"true"}, &error)) << form_name(form);
        EXPECT_NE(error.find("only the own and deploy forms"), std::string::npos) << error;
    }
}

// A project folder with its own command lines (node_modules/.bin/netlify, bin/tool), a host folder with the
// installed netlify, and a link from outside into the project.
class OutsideProjectFixture : public ::testing::Test {
  protected:
    // Runs anew before each test of the fixture. The project and host-bin are siblings under one
    // temporary root, so a path in host-bin relative to the project begins with ".." and counts as
    // outside.
    void SetUp() override {
        project_ = root_.path() / "project";
        host_bin_ = root_.path() / "host-bin";
        fs::create_directories(project_ / "frontend/node_modules/.bin");
        fs::create_directories(project_ / "bin");
        fs::create_directories(host_bin_);
        write_script(project_ / "frontend/node_modules/.bin/netlify", "echo project-netlify");
        write_script(project_ / "bin/tool", "echo project-tool");
        write_script(host_bin_ / "netlify", "echo host-netlify");
        fs::create_directory_symlink(project_, root_.path() / "link-to-project");
        std::ofstream(project_ / "frontend/package.json") << "{}\n";
        // Has to exist on disk: an argument with blanks is taken for a path only when a file of
        // that name is found, otherwise for a message.
        std::ofstream(project_ / "my notes.txt") << "notes\n";
        // The registry lasts as long as the process, so folders noted by earlier tests stay in it;
        // a folder already listed is not added twice.
        note_project_folder(project_);
    }
    static void write_script(const fs::path& p, const std::string& body) {
        // The stream is a temporary, closed at the end of this statement. The script is therefore
        // complete, and no longer open for writing, before it is made executable and run.
        std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(p, fs::perms::owner_all);
    }
    testing::TempRoot root_;
    fs::path project_, host_bin_;
};

TEST_F(OutsideProjectFixture, AnOwnRunNeverTouchesAProjectFile) {
    struct Case {
        const char* what;
        std::vector<std::string> argv;
        std::optional<fs::path> cwd;
        // True when the run must fail with EPERM before its program starts.
        bool refused;
    };
    const std::string p = project_.string();
    // Paths are compared by their parts, so most files named here need not exist. "../project/x"
    // from root/home normalises to root/project/x and is refused; "project-other" is
    // "../project-other" relative to the project and is not. "--config=P/x.toml" is tried whole
    // and again as the text after "=", which is what lands in the project. "status" has no slash
    // and no leading dot, so it is skipped.
    const Case cases[] = {
        {"its folder in the project", {"true"}, project_ / "frontend", true},
        {"an absolute argument in the project", {"cat", p + "/package.json"}, std::nullopt, true},
        {"an option's value in the project", {"true", "--config=" + p + "/x.toml"}, std::nullopt, true},
        {"a relative way into the project", {"cat", "../project/x"}, root_.path() / "home", true},
        {"a link into the project", {"cat", (root_.path() / "link-to-project/x").string()}, std::nullopt, true},
        {"a project's own program", {p + "/bin/tool"}, std::nullopt, true},
        {"a project's node_modules program", {p + "/frontend/node_modules/.bin/netlify"}, std::nullopt, true},
        {"the project folder itself", {"ls", p}, std::nullopt, true},
        {"a file with a blank in its name", {"cat", p + "/my notes.txt"}, std::nullopt, true},
        {"a bare word", {"echo", "status"}, root_.path(), false},
        {"a message that starts with a project path", {"echo", p + "/app.py is broken, fix it"}, std::nullopt, false},
        {"a neighbour whose name starts alike", {"ls", p + "-other"}, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProcessOptions o;
        o.cwd = c.cwd;
        const ProcessResult r = run(Sandbox::own, c.argv, o);
        // Compared in both directions. Rows that are not refused may still fail in their own way,
        // as `ls` does on a missing neighbour, so success is not asserted.
        EXPECT_EQ(r.start_errno == EPERM, c.refused) << r.err;
        if (c.refused) {
            EXPECT_NE(r.err.find("refused"), std::string::npos) << r.err;
        }
    }
}

TEST_F(OutsideProjectFixture, ADeployToolIsTheHostsInstalledCommand) {
    // The project's own copy comes first on PATH, as `npm run` would put it.
    root_.set("PATH", (project_ / "frontend/node_modules/.bin").string() + ":" + host_bin_.string() + ":" +
                          "frontend/node_modules/.bin:/usr/bin:/bin");
    ProcessOptions o;
    // Allowed for a deploy run, whose program alone is checked; an own run would be refused for
    // this folder.
    o.cwd = project_ / "frontend";
    // installed_search_path drops the first entry (inside the project) and the third (relative),
    // leaving host-bin:/usr/bin:/bin, so the second netlify on PATH is the one found.
    const ProcessResult r = run(Sandbox::deploy, {"netlify"}, o);
    ASSERT_TRUE(r.ok()) << r.err;
    EXPECT_EQ(r.out, "host-netlify\n");
    EXPECT_EQ(find_installed_program("netlify"), (host_bin_ / "netlify").string());

    // Without a host copy the tool is missing, never the project's.
    root_.set("PATH", (project_ / "frontend/node_modules/.bin").string() + ":/usr/bin:/bin");
    // PATH shrinks to /usr/bin:/bin, so the result relies on the machine having no netlify in
    // those two folders. It is reported as missing, not refused, since no program was found to
    // refuse.
    const ProcessResult missing = run(Sandbox::deploy, {"netlify"}, o);
    EXPECT_TRUE(missing.missing) << missing.out;
    EXPECT_EQ(find_installed_program("netlify"), "");
    // Nor does any other form: the launcher's PATH holds no project or node_modules folder (a project's own
    // tool runs by its path, or through npx and npm's scripts).
    const ProcessResult own_copy = run(Sandbox::project, {"netlify"}, o);
    EXPECT_TRUE(own_copy.missing) << own_copy.out;
    ProcessOptions in_project;
    in_project.cwd = project_;
    // A path skips the PATH search, and outside_project_refusal lets forms other than own and
    // deploy through, so the project's own copy runs here.
    const ProcessResult by_path = run(Sandbox::project, {(project_ / "frontend/node_modules/.bin/netlify").string()}, in_project);
    EXPECT_EQ(by_path.out, "project-netlify\n") << by_path.err;
}

TEST(ProcessEnvTest, AFolderOfTheProjectsBaseIsAProjectBeforeAnyRunNotesIt) {
    // No run of this process has met the project: it is one because it lies in the node's projects base.
    testing::TempRoot root;
    const fs::path data = root.path() / "yarlo";
    // project_folder_of reads this setting on each call and treats its "projects" folder as a
    // base; note_project_folder is never called in this test.
    root.set("YARLO_DATA_HOME", data.string());
    const fs::path project = data / "projects" / "unmet";
    const fs::path bin = project / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "velk-probe-tool") << "#!/bin/sh\necho project-tool\n";
    fs::permissions(bin / "velk-probe-tool", fs::perms::owner_all);
    struct Case {
        fs::path path;
        // Empty when the path belongs to no project.
        std::optional<fs::path> project;
    };
    // The first part below the base decides: "unmet/bin/velk-probe-tool" gives "unmet", so the
    // project is projects/unmet. The base itself is no project, ".registry.json" and ".revisions"
    // start with a dot, and "shared" lies beside the base.
    const Case cases[] = {
        {bin / "velk-probe-tool", project},
        {project, project},
        {data / "projects", std::nullopt},
        {data / "projects" / ".registry.json", std::nullopt},
        {data / "projects" / ".revisions" / "unmet", std::nullopt},
        {data / "shared", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(project_folder_of(c.path), c.project) << c.path;
    root.set("PATH", bin.string() + ":/usr/bin:/bin");
    EXPECT_EQ(find_installed_program("velk-probe-tool"), "");
    const fs::path work = root.path() / "work";
    fs::create_directories(work);
    for (const Sandbox form : {Sandbox::code, Sandbox::project, Sandbox::host, Sandbox::deploy, Sandbox::own}) {
        SCOPED_TRACE(form_name(form));
        ProcessOptions o;
        // Outside the project on purpose: an own run is then not refused for its folder, and the
        // tool comes out as missing in each form.
        o.cwd = work;
        const ProcessResult r = run(form, {"velk-probe-tool"}, o);
        EXPECT_TRUE(r.missing) << r.out << r.err;
    }
    ProcessOptions inside;
    inside.cwd = project;
    // `true` is an installed program without arguments, so the folder is what causes the refusal.
    const ProcessResult own = run(Sandbox::own, {"true"}, inside);
    EXPECT_EQ(own.start_errno, EPERM) << own.err;
}

}  // namespace
}  // namespace common
