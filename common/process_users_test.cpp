// A root node never runs code it did not ship as root: each sandboxed run is a user of its own, which owns the
// project folder only while runs over it last.
#include "common/process_users.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
using process_detail::HandOver;
using process_detail::RunUser;
using process_detail::UserLease;
using process_detail::UserPool;

uid_t owner_of(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

void write_file(const fs::path& p, const std::string& text, mode_t mode = 0644) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
    ::chmod(p.c_str(), mode);
}

bool root_with_sandbox() { return ::geteuid() == 0 && sandbox_status().available; }

TEST(ProcessUsersTest, EveryFormRunsAsAUserOfItsOwnWithRootUnmappedAndTheProjectComesBack) {
    if (!root_with_sandbox()) GTEST_SKIP() << "runs as root with bubblewrap only";
    testing::TempRoot root;
    const fs::path project = root.path() / "projects" / "shop";
    write_file(project / "app.py", "print('ok')\n");
    write_file(project / "root-only.txt", "project-private\n", 0600);
    // Root's own file beside the project, readable by root alone: shown to no form, and unreadable all the same.
    const fs::path outside = root.path() / "root-secret.txt";
    write_file(outside, "planted-root-secret\n", 0600);
    for (const Sandbox form : {Sandbox::code, Sandbox::project, Sandbox::host}) {
        SCOPED_TRACE(form_name(form));
        ProcessOptions o;
        o.cwd = project;
        o.timeout_s = 60;
        if (form != Sandbox::code) o.readonly_files = {outside};
        const ProcessResult r = run(form, {"sh", "-c",
                                           "id -u; cat /proc/self/uid_map; cat " + outside.string() +
                                               " 2>/dev/null; echo made > made.txt; chmod 4755 made.txt; echo END"},
                                    o);
        ASSERT_TRUE(r.sandboxed) << r.err;
        ASSERT_NE(r.out.find("END"), std::string::npos) << r.out << r.err;
        EXPECT_NE(r.out.substr(0, r.out.find('\n')), "0") << r.out;
        // Inside a user namespace that maps uid 0, "0 0 1" (or the whole range) shows up.
        EXPECT_EQ(r.out.find("         0          0"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("planted-root-secret"), std::string::npos) << r.out;
        if (form == Sandbox::code) continue;  // its folder is a fresh tmpfs
        // The project is root's again, the file the run made too, and without its set-user bit.
        for (const fs::path& p : {project, project / "app.py", project / "root-only.txt", project / "made.txt"}) {
            EXPECT_EQ(owner_of(p), 0u) << p;
        }
        struct stat st {};
        ASSERT_EQ(::stat((project / "made.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & S_ISUID, 0u);
        fs::remove(project / "made.txt");
    }
}

TEST(ProcessUsersTest, TwoLeasesAtOnceAreTwoUsersAndLeasesOfOneFolderShareOne) {
    if (::geteuid() != 0) GTEST_SKIP() << "leases are a root process's";
    testing::TempRoot root;
    const fs::path a = root.path() / "a";
    fs::create_directories(a);
    // Leases say it without a race: two held at once differ, and two for one folder are one.
    const UserPool pool{64900, 64909};  // outside the default pool, which other tests use at once
    std::string error;
    const auto l1 = UserLease::acquire(pool, {}, {}, error);
    const auto l2 = UserLease::acquire(pool, {}, {}, error);
    ASSERT_TRUE(l1 && l2) << error;
    EXPECT_NE(l1->user().uid, l2->user().uid);
    const auto f1 = UserLease::acquire(pool, a, {}, error);
    const auto f2 = UserLease::acquire(pool, a, {}, error);
    ASSERT_TRUE(f1 && f2) << error;
    EXPECT_EQ(f1.get(), f2.get());
    EXPECT_EQ(owner_of(a), f1->user().uid);
    // A full pool refuses with its reason, and runs nothing as root.
    std::vector<std::shared_ptr<UserLease>> all;
    const UserPool small{64920, 64922};
    for (int i = 0; i < 3; ++i) all.push_back(UserLease::acquire(small, {}, {}, error));
    for (const auto& l : all) ASSERT_TRUE(l) << error;
    EXPECT_FALSE(UserLease::acquire(small, {}, {}, error));
    EXPECT_NE(error.find("64920-64922"), std::string::npos) << error;
}

TEST(ProcessUsersTest, AHandOverNeitherFollowsALinkNorTakesAFileWithAnotherNameNorAKeptOne) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing owners needs root";
    testing::TempRoot root;
    const fs::path folder = root.path() / "project";
    const fs::path elsewhere = root.path() / "elsewhere.txt";
    write_file(folder / "src" / "main.py", "x\n");
    write_file(elsewhere, "outside\n");
    write_file(folder / ".env", "KEY=1\n");
    fs::create_symlink(elsewhere, folder / "link-out");
    fs::create_hard_link(elsewhere, folder / "hard-out");
    write_file(root.path() / "secrets" / "secrets.json", "{}\n");
    fs::create_directory_symlink(root.path() / "secrets", folder / "dir-out");
    HandOver how;
    how.uid_from = [](uid_t u) { return u == 0; };
    how.gid_from = [](gid_t g) { return g == 0; };
    how.to = RunUser{64930, 64930};
    how.keep = {folder / ".env"};
    how.skip_linked = true;
    EXPECT_EQ(process_detail::hand_over_folder(folder, how), 0u);
    EXPECT_EQ(owner_of(folder), 64930u);
    EXPECT_EQ(owner_of(folder / "src" / "main.py"), 64930u);
    EXPECT_EQ(owner_of(folder / "link-out"), 64930u);  // the link itself
    EXPECT_EQ(owner_of(elsewhere), 0u);                // not what it names, nor its other name's file
    EXPECT_EQ(owner_of(folder / "hard-out"), 0u);
    EXPECT_EQ(owner_of(folder / ".env"), 0u);
    EXPECT_EQ(owner_of(root.path() / "secrets"), 0u);  // a linked folder is not entered
    EXPECT_EQ(owner_of(root.path() / "secrets" / "secrets.json"), 0u);
    // The folder itself given as a link is not followed either.
    fs::create_directory_symlink(root.path() / "secrets", root.path() / "swapped");
    EXPECT_EQ(process_detail::hand_over_folder(root.path() / "swapped", how), 0u);
    EXPECT_EQ(owner_of(root.path() / "secrets" / "secrets.json"), 0u);
}

// A child process that holds a lease over `folder` until it reads a byte from `go` (or is killed), and says
// which user it got on `said`.
pid_t lease_in_child(const UserPool& pool, const fs::path& folder, int said, int go) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    std::string error;
    auto lease = UserLease::acquire(pool, folder, {}, error);
    const uint32_t uid = lease ? lease->user().uid : 0;
    if (::write(said, &uid, sizeof uid) != sizeof uid) ::_exit(2);
    char c;
    if (::read(go, &c, 1) != 1) ::_exit(3);
    lease.reset();
    ::_exit(0);
}

uint32_t read_uid(int fd) {
    uint32_t uid = 0;
    return ::read(fd, &uid, sizeof uid) == sizeof uid ? uid : 0;
}

TEST(ProcessUsersTest, AFoldersLeaseHoldsAcrossProcessesAndAKilledHoldersFolderComesBack) {
    if (::geteuid() != 0) GTEST_SKIP() << "leases are a root process's";
    testing::TempRoot root;
    const fs::path a = root.path() / "a";
    const fs::path b = root.path() / "b";
    write_file(a / "src" / "main.py", "x\n");
    write_file(b / "main.py", "y\n");
    const UserPool pool{64940, 64949};  // outside every other test's pool
    int said[2], go[2];
    ASSERT_EQ(::pipe(said), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t first = lease_in_child(pool, a, said[1], go[0]);
    const uint32_t child_uid = read_uid(said[0]);
    ASSERT_NE(child_uid, 0u);
    EXPECT_EQ(owner_of(a / "src" / "main.py"), child_uid);
    {
        // This process's run over the same folder joins the other process's user, and its end leaves the
        // folder with that user while the other's runs go on.
        std::string error;
        auto mine = UserLease::acquire(pool, a, {}, error);
        ASSERT_TRUE(mine) << error;
        EXPECT_EQ(mine->user().uid, child_uid);
        EXPECT_EQ(owner_of(a / "src" / "main.py"), child_uid);
    }
    EXPECT_EQ(owner_of(a / "src" / "main.py"), child_uid);
    // The other process is killed while it holds the folder: the next lease of any folder mends it.
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(first, &status, 0), first);
    EXPECT_EQ(owner_of(a / "src" / "main.py"), child_uid);
    const pid_t second = lease_in_child(pool, b, said[1], go[0]);
    ASSERT_NE(read_uid(said[0]), 0u);
    EXPECT_EQ(owner_of(a / "src" / "main.py"), 0u);
    EXPECT_EQ(owner_of(a), 0u);
    ASSERT_EQ(::write(go[1], "x", 1), 1);
    ASSERT_EQ(::waitpid(second, &status, 0), second);
    EXPECT_EQ(owner_of(b / "main.py"), 0u);
    for (const int fd : {said[0], said[1], go[0], go[1]}) ::close(fd);
}

TEST(ProcessUsersTest, ADefunctProcessHoldsNoTaskOfItsUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can start a process as another user";
    constexpr uid_t UID = 64950;
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(UID) != 0 || ::setuid(UID) != 0) ::_exit(1);
        ::_exit(0);
    }
    ASSERT_GT(pid, 0);
    // Unreaped, the child stays a zombie of that user until waitpid below.
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
    EXPECT_EQ(process_detail::tasks_of_user(UID), 0u);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
}

// A lease over `folder` held by a child process, which ends it on `end` (or is killed).
struct ChildLease {
    pid_t pid = -1;
    uint32_t uid = 0;
    int said[2] = {-1, -1}, go[2] = {-1, -1};
    ChildLease(const UserPool& pool, const fs::path& folder) {
        if (::pipe(said) != 0 || ::pipe(go) != 0) return;
        pid = lease_in_child(pool, folder, said[1], go[0]);
        uid = read_uid(said[0]);
    }
    void end() {
        if (pid <= 0) return;
        int status = 0;
        if (::write(go[1], "x", 1) == 1) ::waitpid(pid, &status, 0);
        pid = -1;
    }
    ~ChildLease() {
        end();
        for (const int fd : {said[0], said[1], go[0], go[1]})
            if (fd >= 0) ::close(fd);
    }
};

TEST(ProcessUsersTest, LeasesOverAFolderAndOneInsideOrAroundItShareOneUserInOneProcessOrTwo) {
    if (::geteuid() != 0) GTEST_SKIP() << "leases are a root process's";
    const UserPool pool{64960, 64969};  // outside every other test's pool
    struct Case {
        const char* name;
        const char* first;   // the folder leased first, relative to the tree
        const char* second;  // then this one, in this process
        bool first_in_child;
        bool first_ends_first;
    };
    const Case cases[] = {
        {"the project, then its frontend, one process", ".", "frontend", false, true},
        {"the frontend, then its project, one process", "frontend", ".", false, true},
        {"the project, then its frontend, two processes", ".", "frontend", true, true},
        {"the frontend, then its project, two processes", "frontend", ".", true, true},
        {"the project, then its frontend, which ends first", ".", "frontend", true, false},
        {"the frontend, then its project, which ends first", "frontend", ".", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempRoot root;
        const fs::path project = root.path() / "project";
        write_file(project / "app.py", "x\n");
        write_file(project / "frontend" / "index.js", "y\n");
        const std::vector<fs::path> files = {project / "app.py", project / "frontend" / "index.js",
                                             project / "frontend"};
        std::optional<ChildLease> child;
        std::shared_ptr<UserLease> first, second;
        std::string error;
        uint32_t first_uid = 0;
        if (c.first_in_child) {
            child.emplace(pool, project / c.first);
            first_uid = child->uid;
        } else {
            first = UserLease::acquire(pool, project / c.first, {}, error);
            ASSERT_TRUE(first) << error;
            first_uid = first->user().uid;
        }
        ASSERT_NE(first_uid, 0u);
        second = UserLease::acquire(pool, project / c.second, {}, error);
        ASSERT_TRUE(second) << error;
        EXPECT_EQ(second->user().uid, first_uid) << "the second lease took the tree from the first";
        // What the lease left holds stays the one user's, whichever ends first.
        const auto release_first = [&] {
            if (child) child->end();
            first.reset();
        };
        if (c.first_ends_first)
            release_first();
        else
            second.reset();
        // A lease inside a leased tree joined that tree and holds it whole; one around a leased folder holds
        // its own tree, and the one inside keeps only its own.
        const bool joined_tree = std::string(c.first) == ".";
        const fs::path left = joined_tree || std::string(c.first_ends_first ? c.second : c.first) == "."
                                  ? project
                                  : project / "frontend";
        for (const fs::path& f : files) {
            const bool held = f == left || f.string().starts_with(left.string() + "/");
            EXPECT_EQ(owner_of(f), held ? first_uid : 0u)
                << f << (held ? " was handed back while a run wrote it" : "");
        }
        if (c.first_ends_first)
            second.reset();
        else
            release_first();
        for (const fs::path& f : files) EXPECT_EQ(owner_of(f), 0u) << f;
    }
    // Two sibling folders leased to two users: a lease around both cannot join one of them, and says why.
    testing::TempRoot root;
    write_file(root.path() / "project" / "a" / "x", "x\n");
    write_file(root.path() / "project" / "b" / "y", "y\n");
    std::string error;
    const auto a = UserLease::acquire(pool, root.path() / "project" / "a", {}, error);
    ChildLease b(pool, root.path() / "project" / "b");
    ASSERT_TRUE(a) << error;
    ASSERT_NE(b.uid, 0u);
    ASSERT_NE(a->user().uid, b.uid);
    EXPECT_FALSE(UserLease::acquire(pool, root.path() / "project", {}, error));
    EXPECT_NE(error.find("run as different users"), std::string::npos) << error;
}

TEST(ProcessUsersTest, AKilledHoldersFolderIsMendedByItsHandleWhenItsNameLeadsNoLongerThere) {
    if (::geteuid() != 0) GTEST_SKIP() << "leases are a root process's";
    testing::TempRoot root;
    const fs::path a = root.path() / "a", moved = root.path() / "moved", other = root.path() / "other";
    write_file(a / "src" / "main.py", "x\n");
    write_file(other / "main.py", "y\n");
    const UserPool pool{64970, 64979};  // outside every other test's pool
    ChildLease holder(pool, a);
    ASSERT_NE(holder.uid, 0u);
    // Checked while the holder lives: once it is killed, any lease of another test running beside this one
    // may mend its record first, which is what this test asks of its own lease below.
    ASSERT_EQ(owner_of(a / "src" / "main.py"), holder.uid);
    ASSERT_EQ(::kill(holder.pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(holder.pid, &status, 0), holder.pid);
    holder.pid = -1;
    // Its name now leads elsewhere: a fresh folder stands there, and the real one was moved.
    fs::rename(a, moved);
    write_file(a / "decoy.txt", "d\n");
    std::string error;
    EXPECT_TRUE(UserLease::acquire(pool, other, {}, error)) << error;
    EXPECT_EQ(owner_of(moved / "src" / "main.py"), 0u);
    EXPECT_EQ(owner_of(moved), 0u);
}

TEST(ProcessUsersTest, AHandOverStopsAtABindMountInsideTheFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
    testing::TempRoot root;
    const fs::path project = root.path() / "project", outside = root.path() / "outside";
    write_file(project / "app.py", "x\n");
    write_file(outside / "secret.txt", "planted\n");
    fs::create_directories(project / "mounted");
    if (run(Sandbox::own, {"mount", "--bind", outside.string(), (project / "mounted").string()}).exit_code !=
        0)
        GTEST_SKIP() << "this machine refuses a bind mount";
    struct Unmount {
        fs::path at;
        ~Unmount() { run(Sandbox::own, {"umount", at.string()}); }
    } unmount{project / "mounted"};
    HandOver how;
    how.uid_from = [](uid_t u) { return u == 0; };
    how.gid_from = [](gid_t g) { return g == 0; };
    how.to = RunUser{64980, 64980};
    process_detail::hand_over_folder(project, how);
    EXPECT_EQ(owner_of(project / "app.py"), 64980u);
    EXPECT_EQ(owner_of(outside / "secret.txt"), 0u);
    EXPECT_EQ(owner_of(outside), 0u);
    how.to = RunUser{0, 0};
    how.uid_from = [](uid_t u) { return u == 64980; };
    how.gid_from = [](gid_t g) { return g == 64980; };
    process_detail::hand_over_folder(project, how);
}

}  // namespace
}  // namespace common
