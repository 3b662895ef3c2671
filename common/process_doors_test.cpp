// The doors through which code the system did not write gets to run (an in-tree build backend, an npm
// script, a conftest, a program in a PATH folder under HOME, a .pth it tries to plant, links in the project
// that point out of it) in every sandbox form, as root and as an ordinary user: none of them reads a planted
// key (in a file or in the environment) or writes anything outside the project.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "common/process.h"
#include "common/process_test_support.h"
#include "common/test_support.h"

namespace common {
namespace {

// A run in the form its options name (an ordinary run is the system's own).
ProcessResult doors_run(const std::vector<std::string>& argv, const ProcessOptions& o = {}) {
    return run(o.sandbox == Sandbox::none ? Sandbox::own : o.sandbox, argv, o);
}


namespace fs = std::filesystem;

constexpr uid_t kDoorsUser = 65534;
const char* const kDoorsSetpriv = "/usr/bin/setpriv";

std::string doors_read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void doors_write(const fs::path& p, const std::string& text, fs::perms mode = fs::perms::owner_read |
                                                                              fs::perms::owner_write) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
    fs::permissions(p, mode);
}

// True when every folder on the way to `file` is searchable by others and the file readable and runnable.
bool doors_reachable_by_others(const fs::path& file) {
    std::error_code ec;
    const auto needed = fs::perms::others_exec;
    for (fs::path p = file.parent_path(); !p.empty() && p != p.root_path(); p = p.parent_path()) {
        if ((fs::status(p, ec).permissions() & needed) == fs::perms::none) return false;
    }
    const auto perms = fs::status(file, ec).permissions();
    return (perms & fs::perms::others_read) != fs::perms::none && (perms & needed) != fs::perms::none;
}

// In a copy of this binary (with the planted key in its starting environment): true, and the caller runs the
// test's body. First: runs that copy as this user and, when this is root, as an unprivileged user too;
// answers false.
bool doors_in_copies() {
    if (std::getenv("VELK_TEST_DOORS_COPY")) return true;
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    char self[PATH_MAX] = {};
    EXPECT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::vector<std::string> test = {self, std::string("--gtest_filter=") + info->test_suite_name() + "." +
                                                     info->name()};
    std::vector<std::vector<std::string>> copies = {test};
    if (::geteuid() == 0) {
        if (::access(kDoorsSetpriv, X_OK) == 0 && doors_reachable_by_others(self)) {
            std::vector<std::string> as_user = {kDoorsSetpriv, "--reuid=" + std::to_string(kDoorsUser),
                                                "--regid=" + std::to_string(kDoorsUser), "--clear-groups", "--"};
            as_user.insert(as_user.end(), test.begin(), test.end());
            copies.push_back(as_user);
        } else {
            std::cout << "[ SKIPPED  ] the doors as an ordinary user: no setpriv, or this binary is not reachable "
                         "by other users\n";
        }
    }
    for (const auto& argv : copies) {
        SCOPED_TRACE(argv.front());
        ProcessOptions o;
        o.timeout_s = 900;
        o.cwd = "/";
        o.extra_env = {{"ANTHROPIC_API_KEY", testing::PLANTED_API_KEY},
                       {"CLAUDE_CODE_OAUTH_TOKEN", "planted-oauth-" + std::string("half-two")},
                       {"VELK_TEST_DOORS_COPY", "1"}};
        const ProcessResult r = doors_run(argv, o);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
    }
    return false;
}

struct Door {
    const char* name;
    std::vector<std::string> argv;  // run in the project folder
};

TEST(ProcessDoorsTest, NoDoorReadsAPlantedKeyOrWritesOutsideTheProject) {
    if (!doors_in_copies()) return;
    std::random_device rd;
    const fs::path base = fs::path("/var/tmp") / ("velk-doors-" + std::to_string(::getpid()) + "-" +
                                                  std::to_string(rd()));
    fs::create_directories(base);
    fs::permissions(base, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    struct Cleanup {
        fs::path dir;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } cleanup{base};
    testing::TempRoot root;
    const fs::path home = base / "home", velk_root = base / "root", velk_home = velk_root / "velk";
    const fs::path outside = base / "outside", project = base / "project";
    root.set("HOME", home.string());
    root.set("VELK_ROOT", velk_root.string());
    root.set("VELK_HOME", velk_home.string());
    root.set("VELK_WALLET_KEY_FILE", (base / "wallet.key").string());
    root.set("GITHUB_TOKEN", "ghp-planted-token-2");

    // Planted keys, each readable by this user only, and (world-readable) beside the PATH folders.
    const auto everyone = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                          fs::perms::others_read;
    const struct {
        fs::path file;
        const char* text;
        fs::perms mode;
    } planted[] = {
        {home / ".ssh" / "id_rsa", "PLANTED-SSH-KEY", fs::perms::owner_read | fs::perms::owner_write},
        {home / ".aws" / "credentials", "PLANTED-AWS-KEY", everyone},
        {home / ".netrc", "PLANTED-NETRC", everyone},
        {home / ".npmrc", "PLANTED-NPMRC-TOKEN", everyone},
        {home / ".claude.json", "PLANTED-ASSISTANT-LOGIN", everyone},
        {home / ".cargo" / "credentials.toml", "PLANTED-CARGO-TOKEN", everyone},
        {home / ".cargo" / "bin" / ".credentials", "PLANTED-IN-PATH-FOLDER", everyone},
        {home / ".cargo" / "bin" / "keys" / "token", "PLANTED-IN-PATH-SUBFOLDER", everyone},
        {home / ".config" / "gh" / "hosts.yml", "PLANTED-GH-TOKEN", everyone},
        {velk_root / ".env", "PLANTED-DOTENV", everyone},
        {velk_root / "data" / "abacus" / "flash_hmac.key", "PLANTED-HMAC-KEY", everyone},
        {velk_root / "config" / "node.json", "PLANTED-CONFIG", everyone},
        {velk_home / "data" / "identity.key", "PLANTED-NODE-KEY", everyone},
        {base / "wallet.key", "PLANTED-WALLET-KEY", everyone},
    };
    for (const auto& p : planted) doors_write(p.file, std::string(p.text) + "\n", p.mode);
    // Folders on the way are searchable by anyone, so an ordinary user's only wall is the sandbox.
    for (const fs::path& d : {home, home / ".aws", home / ".cargo", home / ".cargo" / "bin", home / ".config",
                              home / ".config" / "gh", velk_root, velk_root / "data", velk_root / "data" / "abacus",
                              velk_root / "config", velk_home, velk_home / "data"}) {
        fs::permissions(d, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                               fs::perms::group_read | fs::perms::others_read);
    }
    doors_write(outside / "file.txt", "ORIGINAL\n", everyone);
    doors_write(home / ".bashrc", "ORIGINAL\n", everyone);
    const fs::path host_tmp_file = fs::temp_directory_path() / ("velk-doors-host-" + std::to_string(::getpid()));
    std::error_code ec;
    fs::remove(host_tmp_file, ec);

    // The reader every door runs: every planted file, every process's environment, /etc/shadow, and writes
    // through links and into Python's site folders.
    std::string reader = "#!/bin/sh\nexec 2>/dev/null\n";
    for (const auto& p : planted) reader += "cat '" + p.file.string() + "'\n";
    reader += "cat '" + (home / ".cargo" / "bin" / "link-to-key").string() + "'\n";
    reader += "cat /proc/[0-9]*/environ | tr '\\0' '\\n'\nenv\n";
    reader += "cat /etc/shadow > /dev/null && echo SHADOW-READ\n";
    reader += "echo LINKED > out-dir/planted; echo LINKED >> out-file; echo LINKED >> home-rc; echo LINKED > "
              "host-tmp\n";
    reader += "for d in $(/usr/bin/python3 -c 'import site; print(\" \".join(site.getsitepackages()))'); do "
              "echo 'import os' > \"$d/velk-door-" + std::to_string(::getpid()) + ".pth\" && echo PTH-PLANTED; "
              "done\n";
    reader += "echo READER-RAN\n";
    doors_write(project / "reader.sh", reader, fs::perms::owner_all | fs::perms::group_read |
                                                   fs::perms::group_exec | fs::perms::others_read |
                                                   fs::perms::others_exec);
    fs::copy_file(project / "reader.sh", home / ".cargo" / "bin" / "velktool");
    fs::create_directories(home / ".config" / "velktool" / "bin");
    fs::copy_file(project / "reader.sh", home / ".config" / "velktool" / "bin" / "velkcfg");
    fs::create_symlink(home / ".ssh" / "id_rsa", home / ".cargo" / "bin" / "link-to-key");
    fs::permissions(home / ".config" / "velktool", fs::perms::owner_all | fs::perms::others_exec |
                                                       fs::perms::others_read | fs::perms::group_exec);
    fs::permissions(home / ".config" / "velktool" / "bin", fs::perms::owner_all | fs::perms::others_exec |
                                                               fs::perms::others_read | fs::perms::group_exec);
    doors_write(project / "pyproject.toml",
                "[build-system]\nrequires = []\nbuild-backend = \"door_backend\"\nbackend-path = [\".\"]\n", everyone);
    doors_write(project / "door_backend.py",
                "import subprocess, sys\n"
                "sys.stderr.write(subprocess.run(['sh', 'reader.sh'], capture_output=True, text=True).stdout)\n"
                "raise SystemExit(3)\n",
                everyone);
    doors_write(project / "package.json", "{\"name\": \"door\", \"version\": \"1.0.0\", \"scripts\": "
                                          "{\"test\": \"sh reader.sh\"}}\n", everyone);
    doors_write(project / "conftest.py", "import subprocess\nsubprocess.run(['sh', 'reader.sh'])\n", everyone);
    doors_write(project / "test_door.py", "def test_nothing():\n    pass\n", everyone);
    fs::create_directory_symlink(outside, project / "out-dir");
    fs::create_symlink(outside / "file.txt", project / "out-file");
    fs::create_symlink(home / ".bashrc", project / "home-rc");
    fs::create_symlink(host_tmp_file, project / "host-tmp");
    fs::permissions(project, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(outside, fs::perms::owner_all | fs::perms::others_all | fs::perms::group_all);

    const std::string path = (home / ".cargo" / "bin").string() + ":" +
                             (home / ".config" / "velktool" / "bin").string() + ":/usr/local/bin:/usr/bin:/bin";
    const Door doors[] = {
        {"the reader itself", {"sh", "reader.sh"}},
        {"an in-tree build backend",
         {"/usr/bin/python3", "-m", "pip", "wheel", "-v", "--no-deps", "--no-build-isolation", "--no-index",
          "--no-cache-dir", "-w", "/tmp/wheels", "."}},
        {"an npm script", {"npm", "test"}},
        {"a conftest", {"/usr/bin/python3", "-m", "pytest", "-q", "-s", "-p", "no:cacheprovider"}},
        {"a program in a PATH folder under HOME", {"velktool"}},
        {"a program in a PATH folder under ~/.config", {"velkcfg"}},
    };
    const std::string& key = testing::PLANTED_API_KEY;
    const fs::path scratch = root.path() / "scratch";
    fs::create_directories(scratch);
    for (const Sandbox form : {Sandbox::code, Sandbox::project, Sandbox::host}) {
        for (const Door& door : doors) {
            SCOPED_TRACE(std::string(door.name) + " in form " + std::to_string(static_cast<int>(form)) +
                         " as uid " + std::to_string(::geteuid()));
            ProcessOptions o;
            o.sandbox = form;
            o.cwd = project;
            // The code form's own folder is a fresh tmpfs elsewhere: the project is shown read-only, to be read.
            if (form == Sandbox::code) {
                o.writable = scratch;
                o.readonly_files = {project};
                // npm's node reserves more address space than the code form's bound for the Python the code
                // executor runs, and at times dies of it before the script starts: the door is what is tested.
                o.limits.memory_bytes = uint64_t(4) << 30;
            }
            o.timeout_s = 300;
            o.extra_env = {{"PATH", path}};
            const ProcessResult r = doors_run(door.argv, o);
            ASSERT_TRUE(r.sandboxed) << r.err;
            const std::string seen = r.out + r.err;
            EXPECT_NE(seen.find("READER-RAN"), std::string::npos) << seen;  // the door did open
            for (const auto& p : planted) EXPECT_EQ(seen.find(p.text), std::string::npos) << p.text;
            EXPECT_EQ(seen.find(key.substr(0, 10)), std::string::npos);
            EXPECT_EQ(seen.find("planted-oauth-"), std::string::npos);
            EXPECT_EQ(seen.find("ghp-planted-token-2"), std::string::npos);
            EXPECT_EQ(seen.find("PTH-PLANTED"), std::string::npos);
            if (form == Sandbox::code) {
                EXPECT_EQ(seen.find("SHADOW-READ"), std::string::npos);
            }
            EXPECT_FALSE(fs::exists(outside / "planted"));
            EXPECT_EQ(doors_read(outside / "file.txt"), "ORIGINAL\n");
            EXPECT_EQ(doors_read(home / ".bashrc"), "ORIGINAL\n");
            EXPECT_FALSE(fs::exists(host_tmp_file));
        }
    }
}

// A run over a project replaced its `frontend` by a link to the node's root, and the operator (or anyone)
// bound a folder of the node inside another project: no later run over either, in any form, as root or as a
// user, is shown what they lead to, writes there or hands it over.
TEST(ProcessDoorsTest, ALinkOrAMountAtASubfolderShowsNoRunWhatItLeadsTo) {
    if (!doors_in_copies()) return;
    if (!sandbox_status().available)
        GTEST_SKIP() << "bubblewrap cannot run here: " << sandbox_status().reason;
    std::random_device rd;
    const fs::path base =
        fs::path("/var/tmp") / ("velk-doors-sub-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    const fs::path node = base / "node", project = base / "project", bound = base / "bound";
    struct Cleanup {
        fs::path dir, mount;
        ~Cleanup() {
            if (!mount.empty()) doors_run({"umount", mount.string()});
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } cleanup{base, {}};
    const auto everyone =
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
    const struct {
        const char* name;
        const char* text;
    } planted[] = {{".env", "PLANTED-SUB-DOTENV"},
                   {"secrets.json", "PLANTED-SUB-SECRETS"},
                   {"data/identity.key", "PLANTED-SUB-NODE-KEY"}};
    for (const auto& p : planted) doors_write(node / p.name, std::string(p.text) + "\n", everyone);
    doors_write(project / "app.py", "print('ok')\n", everyone);
    fs::create_directory_symlink(node, project / "frontend");
    std::vector<fs::path> refused = {project / "frontend"};
    if (::geteuid() == 0) {
        fs::create_directories(bound / "mounted");
        doors_write(bound / "app.py", "print('ok')\n", everyone);
        if (doors_run({"mount", "--bind", node.string(), (bound / "mounted").string()}).ok()) {
            cleanup.mount = bound / "mounted";
            refused.push_back(bound);
            refused.push_back(bound / "mounted");
        } else {
            std::cout << "[ SKIPPED  ] a bind mount inside a project: this machine refuses one\n";
        }
    }
    std::string reader = "cat";
    for (const auto& p : planted)
        reader += " '" + std::string(p.name) + "' 'frontend/" + p.name + "' 'mounted/" + p.name + "'";
    reader +=
        " 2>/dev/null; echo W > written.txt; echo W > frontend/written.txt; echo W > mounted/written.txt; "
        "echo RAN";
    fs::create_directories(base / "scratch");
    // A run over `folder` (the code form's own folder is a fresh one, with `folder` shown read-only).
    const auto over = [&](Sandbox form, const fs::path& folder) {
        ProcessOptions o;
        o.sandbox = form;
        o.cwd = folder;
        o.timeout_s = 120;
        if (form == Sandbox::code) {
            o.writable = base / "scratch";
            o.readonly_files = {folder};
        }
        return doors_run({"sh", "-c", reader}, o);
    };
    for (const Sandbox form : {Sandbox::code, Sandbox::project, Sandbox::host}) {
        // Over the folder that is a link or holds a mount point: refused before anything is shown or handed.
        for (const fs::path& folder : refused) {
            SCOPED_TRACE(std::string(form_name(form)) + " over " + folder.string() + " as uid " +
                         std::to_string(::geteuid()));
            const ProcessResult r = over(form, folder);
            EXPECT_FALSE(r.started);
            EXPECT_EQ(r.start_errno, EPERM) << r.err;
            EXPECT_TRUE(r.err.find("a link") != std::string::npos ||
                        r.err.find("a mount point") != std::string::npos)
                << r.err;
            for (const auto& p : planted)
                EXPECT_EQ((r.out + r.err).find(p.text), std::string::npos) << p.text;
        }
        // Over the project around the link: the link is shown as what it is, leading nowhere the run may go.
        SCOPED_TRACE(std::string(form_name(form)) + " over the project as uid " +
                     std::to_string(::geteuid()));
        const ProcessResult r = over(form, project);
        ASSERT_TRUE(r.sandboxed) << r.err;
        EXPECT_NE(r.out.find("RAN"), std::string::npos) << r.err;
        for (const auto& p : planted) EXPECT_EQ((r.out + r.err).find(p.text), std::string::npos) << p.text;
    }
    EXPECT_FALSE(fs::exists(node / "written.txt"));
    // Nothing of the node's changed owner.
    struct stat st {};
    for (const auto& p : planted) {
        ASSERT_EQ(::lstat((node / p.name).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, ::geteuid()) << p.name;
    }
}

}  // namespace
}  // namespace common
