// Every sandbox form builds its root from nothing: a secret file is hidden because nobody showed it, not
// because somebody listed it. Each case plants a file a run must not read and reads it from every form.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/process.h"
#include "common/process_sandbox.h"
#include "common/project_records.h"
#include "common/test_support.h"

namespace common {
namespace {

namespace fs = std::filesystem;

void plant(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text << "\n";
}

TEST(ProcessRootTest, NoFormSeesAFileNobodyShowedIt) {
    if (!sandbox_status().available) GTEST_SKIP() << "bubblewrap cannot run here: " << sandbox_status().reason;
    testing::TempRoot root;
    const fs::path velk_root = root.path();
    const fs::path home = root.path() / "home";
    const fs::path projects = root.path() / "projects";
    const fs::path project = projects / "shop";
    fs::create_directories(project);
    plant(project / "app.py", "print('ok')");
    // A version manager's node: its bin folder is on PATH, its prefix keeps npm's global configuration.
    const fs::path node_prefix = home / ".nvm" / "versions" / "node" / "v20.0.0";
    fs::create_directories(node_prefix / "bin");
    fs::create_directories(node_prefix / "lib" / "node_modules");
    struct Planted {
        const char* what;
        fs::path file;
        std::string text;
    };
    std::vector<Planted> planted = {
        {"the node's repository configuration", velk_root / ".git" / "config",
         "[remote \"origin\"]\n\turl = https://planted-token-gitcfg@example.invalid/velk.git"},
        {"the node's state", velk_root / "state" / "wallet.json", "planted-state-secret"},
        {"a project's repository, kept in the node's data",
         project_repositories_dir() / "p_0123456789abcdef" / "config",
         "[remote \"origin\"]\n\turl = https://planted-token-repository@example.invalid/shop.git"},
        {"a file in the node's root no list names", velk_root / "notes" / "unlisted.txt",
         "planted-unlisted-secret"},
        {"another project's .env", projects / "other" / ".env", "API_KEY=planted-other-project-key"},
        {"a home's login", home / ".config" / "gh" / "hosts.yml", "oauth_token: planted-gh-token"},
        {"a version manager's registry token", node_prefix / "etc" / "npmrc",
         "//registry.invalid/:_authToken=planted-npm-token"},
        {"a version manager's own clone", home / ".nvm" / ".git" / "config",
         "url = https://planted-nvm-clone@x.invalid"},
        {"a pip.conf at a tool's prefix", node_prefix / "pip.conf",
         "index-url = https://planted-pip@x.invalid"},
        {"an etc folder deep in a manager", home / ".nvm" / "a" / "b" / "c" / "etc" / "npmrc",
         "_authToken=planted-deep"},
        {"a file in ~/.local/lib beside the user site", home / ".local" / "lib" / "tool" / "token",
         "planted-local-lib"},
        {"a program in ~/.local/bin, which PATH does not name", home / ".local" / "bin" / "cred-helper",
         "#!/bin/sh\necho planted-local-bin-token"},
    };
    for (const auto& p : planted) plant(p.file, p.text);
    fs::permissions(home / ".local" / "bin" / "cred-helper",
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                        fs::perms::group_read | fs::perms::others_read);
    std::string reader = "for f in";
    for (const auto& p : planted) reader += " '" + p.file.string() + "'";
    // As root the host's own keys are readable outside: inside no form may read them.
    reader += " /etc/shadow /etc/gshadow /etc/ssh/*_key /root/.bash_history; do cat \"$f\" 2>/dev/null; done; echo READ-DONE";
    std::vector<std::string> host_secrets;
    if (::geteuid() == 0) {
        for (const char* f : {"/etc/shadow", "/etc/gshadow"}) {
            std::ifstream in(f);
            std::string line;
            while (std::getline(in, line)) {
                const std::size_t colon = line.find(':');
                if (colon == std::string::npos) continue;
                const std::string hash = line.substr(colon + 1, line.find(':', colon + 1) - colon - 1);
                if (hash.size() > 8) host_secrets.push_back(hash);  // a real password hash
            }
        }
        std::error_code ec;
        for (fs::directory_iterator it("/etc/ssh", ec), end; !ec && it != end; it.increment(ec)) {
            if (!it->path().filename().string().ends_with("_key")) continue;
            std::ifstream in(it->path());
            std::string line;
            std::getline(in, line);
            std::getline(in, line);  // the first line of the key itself
            if (line.size() > 16) host_secrets.push_back(line);
        }
    }
    const std::string path = (node_prefix / "bin").string() + ":/usr/bin:/bin";
    for (const Sandbox form : {Sandbox::code, Sandbox::project, Sandbox::host}) {
        SCOPED_TRACE(form_name(form));
        ProcessOptions o;
        o.cwd = project;
        o.timeout_s = 120;
        o.extra_env = {{"PATH", path}};
        const ProcessResult r = run(form, {"sh", "-c", reader}, o);
        ASSERT_TRUE(r.sandboxed) << r.err;
        EXPECT_NE(r.out.find("READ-DONE"), std::string::npos) << r.out << r.err;
        for (const auto& p : planted) EXPECT_EQ(r.out.find("planted"), std::string::npos) << p.what << ": " << r.out;
        for (const auto& s : host_secrets) EXPECT_EQ(r.out.find(s), std::string::npos) << "a host key was read";
        // What the run was given is there: the project, and the tool folder on PATH.
        const ProcessResult shown = run(form, {"sh", "-c", "cat app.py && test -d '" + (node_prefix / "bin").string() + "' && test -d '" +
                                                        (node_prefix / "lib").string() + "' && echo TOOLS"}, o);
        // The system's programs and libraries are there, its etc folders under /usr are not.
        const ProcessResult usr = run(form, {"sh", "-c", "test -x /usr/bin/env && echo BIN; ls -d /usr/etc /usr/local/etc 2>/dev/null; echo END"}, o);
        EXPECT_EQ(usr.out, "BIN\nEND\n") << usr.err;
        // (The code form's own folder is a fresh one; as root it runs as an unprivileged user, who cannot
        // reach this test's private home, so the tool folder there is not shown to it.)
        if (form != Sandbox::code) {
            EXPECT_NE(shown.out.find("print('ok')"), std::string::npos) << shown.err;
            EXPECT_NE(shown.out.find("TOOLS"), std::string::npos) << shown.err;
        }
    }
}

TEST(ProcessRootTest, ThePackageManagersOwnConfigurationUnderUsrIsFound) {
    testing::TempRoot root;
    const fs::path usr = root.path() / "usr";
    struct Case {
        fs::path file;
        bool hidden;
    };
    const Case cases[] = {
        {usr / "lib" / "node_modules" / "npm" / "npmrc", true},
        {usr / "local" / "lib" / "node_modules" / "npm" / "npmrc", true},
        {usr / "lib" / "node_modules" / "@scope" / "tool" / ".npmrc", true},
        {usr / "lib" / "node_modules" / "yarn" / ".yarnrc.yml", true},
        {usr / "share" / "nodejs" / "npm" / "npmrc", true},
        {usr / "lib" / "node_modules" / "npm" / "index.js", false},
        {usr / "lib" / "node_modules" / "npm" / "lib" / "npmrc", false},  // npm's code, not its settings
    };
    for (const Case& c : cases) plant(c.file, "//registry.invalid/:_authToken=planted");
    const std::vector<fs::path> found = process_detail::usr_package_config_files(usr);
    for (const Case& c : cases)
        EXPECT_EQ(std::find(found.begin(), found.end(), c.file) != found.end(), c.hidden) << c.file;
    EXPECT_EQ(found.size(), 5u);
}

TEST(ProcessRootTest, PathHoldsNoRelativeProjectOrNodeModulesFolder) {
    testing::TempRoot root;
    const fs::path project = root.path() / "proj";
    fs::create_directories(project / "node_modules" / ".bin");
    fs::create_directories(project / "bin");
    note_project_folder(project);
    const std::string given = ":.:bin:" + (project / "node_modules" / ".bin").string() + ":" + (project / "bin").string() +
                              ":/usr/bin::/bin:" + (root.path() / "tools").string();
    ProcessOptions o;
    o.extra_env = {{"PATH", given}};
    for (const Sandbox form : {Sandbox::project, Sandbox::host, Sandbox::own}) {
        SCOPED_TRACE(form_name(form));
        o.cwd = form == Sandbox::own ? root.path() : project;
        const ProcessResult r = run(form, {"/bin/sh", "-c", "echo \"$PATH\""}, o);
        ASSERT_TRUE(r.ok()) << r.err;
        EXPECT_EQ(r.out, "/usr/bin:/bin:" + (root.path() / "tools").string() + "\n");
    }
}

TEST(ProcessRootTest, EveryReadableFileOfEachFormsRootIsASystemFileOrTheRunsOwn) {
    // A walk of the whole root each form builds, listing every readable file outside the program and library
    // folders: each one must be the run's own (its project, /tmp, HOME) or one of the few /etc files.
    if (!sandbox_status().available) GTEST_SKIP() << "bubblewrap cannot run here: " << sandbox_status().reason;
    testing::TempRoot root;
    const fs::path project = root.path() / "projects" / "shop";
    plant(project / "app.py", "print('ok')");
    const std::string walk =
        "find / \\( -path /proc -o -path /sys -o -path /dev -o -path /usr -o -path /bin -o -path /sbin -o -path /lib "
        "-o -path /lib32 -o -path /lib64 -o -path /libx32 \\) -prune -o \\( -type f -o -type l \\) -readable -print 2>/dev/null; "
        "ls -d /usr/etc /usr/local/etc 2>/dev/null; echo WALKED";
    const std::vector<std::string> own_prefixes = {project.string() + "/", "/tmp/", "/etc/", (root.path() / "home").string() + "/"};
    for (const Sandbox form : {Sandbox::code, Sandbox::project, Sandbox::host}) {
        SCOPED_TRACE(form_name(form));
        ProcessOptions o;
        o.cwd = project;
        o.timeout_s = 300;
        o.max_output = 64 << 20;
        o.extra_env = {{"PATH", "/usr/bin:/bin"}};  // no tool folder of this machine's PATH is asked for
        const ProcessResult r = run(form, {"sh", "-c", walk}, o);
        ASSERT_TRUE(r.sandboxed) << r.err;
        ASSERT_NE(r.out.find("WALKED"), std::string::npos) << r.err;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            if (line == "WALKED") continue;
            bool own = false;
            for (const auto& p : own_prefixes) own = own || line.starts_with(p);
            EXPECT_TRUE(own) << "readable in the root: " << line;
            // Of /etc, only the files programs need (names, certificates, users, the loader): never a key.
            for (const char* secret : {"/etc/shadow", "/etc/gshadow", "/etc/ssh/", "/etc/sudoers"})
                EXPECT_FALSE(line.starts_with(secret)) << line;
        }
    }
}

}  // namespace
}  // namespace common
