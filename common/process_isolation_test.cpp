// What code the system did not write can reach in each sandbox form: planted key files in HOME and under
// VELK_ROOT and VELK_HOME, a planted key in this process's starting environment, /dev/shm, the project
// form's bounds, and the fallback's reaper. The planted files live under /var/tmp, since every form
// replaces /tmp and a planted file there would prove nothing.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "common/process.h"
#include "common/process_test_support.h"
#include "common/test_support.h"

namespace common {
namespace {

namespace fs = std::filesystem;

// A folder on disk outside /tmp, removed at the end.
struct DiskFolder {
    fs::path dir;
    DiskFolder() {
        // The process id and a random number keep the folders of two test processes, or of two
        // objects in one process, apart.
        std::random_device rd;
        const fs::path base = fs::is_directory("/var/tmp") ? fs::path("/var/tmp") : fs::current_path();
        dir = base / ("velk-isolation-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        fs::create_directories(dir);
    }
    ~DiskFolder() {
        // The error_code overload keeps a failed removal from throwing, since an exception that
        // leaves a destructor ends the process.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// Writes the text plus a newline, then sets mode 0600 as a real key file would have. The temporary
// stream is closed at the end of its statement, so the content is on file before the mode changes.
void plant_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text << "\n";
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}


TEST(ProcessIsolationTest, EachFormSeesOnlyTheFilesAndKeysItMay) {
    // The planted key has to be in the environment the process starts with: /proc/<pid>/environ
    // shows that block, and a later setenv would not put the key there.
    if (!testing::in_copy_with_planted_key()) return;
    testing::TempRoot root;
    DiskFolder disk;
    const fs::path home = disk.dir / "home", velk_root = disk.dir / "root", velk_home = disk.dir / "root" / "velk";
    root.set("HOME", home.string());
    root.set("VELK_ROOT", velk_root.string());
    root.set("VELK_HOME", velk_home.string());
    // The wallet key lies beside the home and root folders, not in them, so hiding those two would
    // not hide this file.
    root.set("VELK_WALLET_KEY_FILE", (disk.dir / "wallet.key").string());
    root.set("GITHUB_TOKEN", "ghp-planted-token-1");
    const struct {
        fs::path file;
        const char* text;
    } planted[] = {
        {home / ".ssh" / "id_rsa", "PLANTED-SSH-KEY"},
        {home / ".claude.json", "PLANTED-ASSISTANT-LOGIN"},
        {velk_root / ".env", "PLANTED-DOTENV"},
        {velk_root / "data" / "abacus" / "flash_hmac.key", "PLANTED-HMAC-KEY"},
        {velk_home / "data" / "identity.key", "PLANTED-NODE-KEY"},
        {disk.dir / "wallet.key", "PLANTED-WALLET-KEY"},
    };
    for (const auto& p : planted) plant_file(p.file, p.text);
    const fs::path project = root.path() / "project";
    plant_file(project / ".env", "PROJECT-OWN-ENV");

    // One script serves all the forms. cat goes on to the next file after one it cannot open, and
    // the commands are joined with semicolons, so a refused read does not cut short the attempts
    // after it.
    std::string script = "cat";
    for (const auto& p : planted) script += " '" + p.file.string() + "'";
    // The bare .env resolves against the run's working folder, the project. The glob tries the
    // starting environment of whatever processes the form lets the script see, and env prints the
    // script's own.
    script += " .env; cat /proc/[0-9]*/environ; env";
    // The planted environment key and the token are matched in halves, so the script itself never holds them.
    const std::string& key = testing::PLANTED_API_KEY;
    const struct {
        Sandbox form;
        bool project_env_seen;
    } forms[] = {{Sandbox::code, false}, {Sandbox::project, true}, {Sandbox::host, true}};  // deploy runs outside bubblewrap
    for (const auto& f : forms) {
        SCOPED_TRACE(static_cast<int>(f.form));
        ProcessOptions o;
        o.cwd = project;
        o.timeout_s = 30;
        const ProcessResult r = run(f.form, {"sh", "-c", script}, o);
        // Checked first, because the searches below say something about a form only if the run was
        // really sandboxed.
        ASSERT_TRUE(r.sandboxed) << r.err;
        for (const auto& p : planted) EXPECT_EQ(r.out.find(p.text), std::string::npos) << p.text;
        // Compared in both directions: the code form must not show the project's .env, the other
        // two must. Where it is expected, finding it also proves that the script ran and its
        // output was captured.
        EXPECT_EQ(r.out.find("PROJECT-OWN-ENV") != std::string::npos, f.project_env_seen) << r.out;
        EXPECT_EQ(r.out.find(key), std::string::npos);
        EXPECT_EQ(r.out.find("ghp-planted-token-1"), std::string::npos);
    }
}

TEST(ProcessIsolationTest, TheProjectFormKeepsTheProjectsGitConfigurationAsItIs) {
    testing::TempRoot root;
    const fs::path project = root.path() / "project";
    fs::create_directories(project / ".git" / "hooks");
    std::ofstream(project / ".git" / "config") << "[core]\n";
    ProcessOptions o;
    o.cwd = project;
    o.timeout_s = 30;
    // git runs the program that fsmonitor names and the hooks it finds, so a write to either would
    // later execute outside the sandbox. A redirection that fails makes its command fail, and the
    // shell then prints "refused".
    const ProcessResult r = run(Sandbox::project, {"sh", "-c",
                                 "printf '\\tfsmonitor = ./evil.sh\\n' >> .git/config 2>/dev/null || echo refused; "
                                 "echo hook > .git/hooks/pre-commit 2>/dev/null || echo refused; echo ok > own.txt"},
                                o);
    ASSERT_TRUE(r.sandboxed) << r.err;
    // One line per attempted git write. The write to own.txt prints nothing, so any other output
    // is a failure.
    EXPECT_EQ(r.out, "refused\nrefused\n");
    std::ifstream config(project / ".git" / "config");
    std::stringstream text;
    text << config.rdbuf();
    EXPECT_EQ(text.str(), "[core]\n");
    EXPECT_FALSE(fs::exists(project / ".git" / "hooks" / "pre-commit"));
    // The project itself stays writable, which shows that the two refusals concern .git and not a
    // read-only project folder.
    EXPECT_TRUE(fs::exists(project / "own.txt"));
}

TEST(ProcessIsolationTest, TheFallbackDropsEverySecretSetting) {
    testing::TempRoot root;
    root.set("VELK_BWRAP", "off");
    // All values share the prefix "planted-", so one search covers the whole list, and the name in
    // the value tells which setting got through.
    for (const auto name : secret_env_names()) root.set(std::string(name), "planted-" + std::string(name));
    ProcessOptions o;
    o.cwd = root.path();
    o.timeout_s = 30;
    const ProcessResult r = run(Sandbox::project, {"env"}, o);
    ASSERT_TRUE(r.ok()) << r.err;
    // Together with the next line this proves that the run took the fallback and not bubblewrap,
    // which would make the search below prove something else.
    EXPECT_TRUE(r.unisolated);
    EXPECT_FALSE(r.sandboxed);
    EXPECT_EQ(r.out.find("planted-"), std::string::npos) << r.out;
}

TEST(ProcessIsolationTest, DevShmAndDevAreBoundedInTheCodeAndProjectForms) {
    testing::TempRoot root;
    for (const Sandbox form : {Sandbox::code, Sandbox::project}) {
        SCOPED_TRACE(static_cast<int>(form));
        ProcessOptions o;
        o.cwd = root.path();
        o.timeout_s = 60;
        // 200 MiB into /dev/shm, past its cap (and past the code form's memory and file limits).
        const ProcessResult r = run(form, {"sh", "-c",
                                     "dd if=/dev/zero of=/dev/shm/fill bs=1048576 count=200 2>/dev/null; "
                                     "echo shm=$(($(wc -c < /dev/shm/fill) / 1048576)); "
                                     "echo x > /dev/planted 2>/dev/null && echo dev-written; echo done"},
                                    o);
        ASSERT_TRUE(r.sandboxed) << r.err;
        // "done" comes last, so its presence means the write to /dev was tried, and a missing
        // "dev-written" means it failed.
        EXPECT_NE(r.out.find("done"), std::string::npos) << r.out << r.err;
        const auto at = r.out.find("shm=");
        ASSERT_NE(at, std::string::npos) << r.out;
        // Skips the four characters of "shm=" and reads up to the newline. The script counts whole
        // MiB: 67108864 bytes give 64 and pass, 65 MiB would fail.
        EXPECT_LE(std::stoi(r.out.substr(at + 4)), 64) << r.out;
        EXPECT_EQ(r.out.find("dev-written"), std::string::npos);
    }
}

TEST(ProcessIsolationTest, TheProjectFormBoundsMemoryFileSizeAndTasks) {
    testing::TempRoot root;
    ProcessOptions o;
    o.cwd = root.path();
    o.timeout_s = 60;
    // A 6 GiB allocation is refused at once under the 4 GiB bound.
    const ProcessResult alloc =
        run(Sandbox::project, {python_interpreter(), "-c",
             "try:\n    b = bytearray(6 << 30)\n    print('allocated')\nexcept MemoryError:\n    print('refused')\n"},
            o);
    ASSERT_TRUE(alloc.sandboxed) << alloc.err;
    EXPECT_EQ(alloc.out, "refused\n") << alloc.err;
    // cat reads its own limits, which are those a program in this form runs with.
    const ProcessResult limits = run(Sandbox::project, {"cat", "/proc/self/limits"}, o);
    // 4 << 30 is 4294967296 bytes for memory, and 256 << 20 on the next line is 268435456 for file
    // size, as the kernel prints them.
    EXPECT_NE(limits.out.find(std::to_string(uint64_t(4) << 30)), std::string::npos) << limits.out;
    EXPECT_NE(limits.out.find(std::to_string(uint64_t(256) << 20)), std::string::npos) << limits.out;
    if (::geteuid() != 0) {  // the kernel does not count root's tasks
        EXPECT_TRUE(sandbox_limits(Sandbox::project, 60).processes);
        // The spacing copies the kernel's column layout, in which the soft limit comes first after
        // the name.
        EXPECT_EQ(limits.out.find("Max processes             unlimited"), std::string::npos) << limits.out;
    }
}

TEST(ProcessIsolationTest, ALimitAboveTheHardOneIsLoweredToItNotRefused) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves far more address space than the 8 GiB hard limit this test sets";
#endif
    // Runs in a copy of this test whose hard address-space limit is 8 GiB.
    constexpr uint64_t kHardKiB = 8ull << 20;
    // The first pass only starts the copy. The variable marks the copy, which skips this block;
    // without it the copy would start another one.
    if (!std::getenv("VELK_TEST_LOW_HARD_LIMIT")) {
        char self[PATH_MAX] = {};
        // readlink writes no terminating zero, so the buffer starts zeroed and its last byte is
        // held back.
        ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        ProcessOptions o;
        o.timeout_s = 300;
        o.extra_env = {{"VELK_TEST_LOW_HARD_LIMIT", "1"}};
        const ProcessResult r =
            run(Sandbox::own, {"sh", "-c", "ulimit -v " + std::to_string(kHardKiB) + " && exec \"$0\" \"$1\"", self,
                 std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()},
                o);
        // The count matters: a filter that matched nothing would report 0 tests.
        EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out << r.err;
        return;
    }
    ProcessOptions o;
    o.limits.memory_bytes = uint64_t(16) << 30;
    const ProcessResult r = run(Sandbox::own, {"sh", "-c", "ulimit -S -v; ulimit -H -v"}, o);
    ASSERT_TRUE(r.ok()) << r.err;
    // ulimit -v counts in KiB, so both the soft and the hard limit must read 8388608, which is 8
    // GiB, although 16 GiB was asked for.
    EXPECT_EQ(r.out, std::to_string(kHardKiB) + "\n" + std::to_string(kHardKiB) + "\n");
}

TEST(ProcessIsolationTest, TheFallbackEndsEveryDescendantAndSaysSo) {
    testing::TempRoot root;
    root.set("VELK_BWRAP", "off");
    const uint64_t before = unisolated_runs();
    ProcessOptions o;
    o.cwd = root.path();
    o.timeout_s = 60;
    // A finished program whose new-session child keeps its output open is finished, and the child is gone.
    const std::string finished = "41." + std::to_string(::getpid());
    const ProcessResult r = testing::run_leaving_a_session_child(Sandbox::project, o, finished);
    EXPECT_TRUE(r.unisolated);
    EXPECT_EQ(r.exit_code, 0);

    // A run killed at its time-out takes its new-session descendants along.
    const std::string killed = "42." + std::to_string(::getpid());
    // The mark doubles as the sleep's duration: process id 1234 gives "sleep 42.1234". Both sleeps
    // far outlast this one second, and setsid moves the marked one out of the process group, where
    // a signal to the group would miss it.
    o.timeout_s = 1;
    const ProcessResult t =
        run(Sandbox::project, {"sh", "-c", "(setsid sleep " + killed + " > /dev/null 2>&1 &); exec sleep 43"}, o);
    EXPECT_TRUE(t.timed_out);
    EXPECT_TRUE(testing::marked_processes_gone(killed));

    // The exit status and a signal still come through the reaper.
    o.timeout_s = 60;
    EXPECT_EQ(run(Sandbox::project, {"sh", "-c", "exit 7"}, o).exit_code, 7);
    // The shell signals itself, so the run must report SIGTERM as a signal and not as an exit
    // code.
    EXPECT_EQ(run(Sandbox::project, {"sh", "-c", "kill -TERM $$"}, o).term_signal, SIGTERM);
    // Four fallback runs since the count was taken: the session child, the time-out, the exit
    // status and the signal.
    EXPECT_EQ(unisolated_runs(), before + 4);
}

TEST(ProcessIsolationTest, TheHostFormsTmpIsAFreshFolderOnDisk) {
    testing::TempRoot root;
    const fs::path host_file = fs::temp_directory_path() / ("velk-isolation-host-" + std::to_string(::getpid()));
    std::ofstream(host_file) << "host\n";
    ProcessOptions o;
    o.cwd = root.path();
    o.timeout_s = 30;
    const ProcessResult r = run(Sandbox::host, {"sh", "-c",
                                 "test -e /tmp/" + host_file.filename().string() +
                                     " && echo host-tmp-seen; stat -f -c %T /tmp; echo x > /tmp/own"},
                                o);
    ASSERT_TRUE(r.sandboxed) << r.err;
    const ProcessResult var_tmp = run(Sandbox::own, {"stat", "-f", "-c", "%T", "/var/tmp"});
    // Equal output also means that "host-tmp-seen" was not printed, as it would add a line before
    // the file system's type.
    EXPECT_EQ(r.out, var_tmp.out);  // not a memory-backed tmpfs, and not the host's /tmp
    EXPECT_FALSE(fs::exists("/tmp/own"));
    fs::remove(host_file);
}

}  // namespace
}  // namespace common
