/*
 * Runs real system programs such as sh, cat, dd and head through the launcher and checks what
 * comes back: output, exit status, signals, and the flags that tell a failed start from a failed
 * run. A case fills a ProcessOptions, passes it to run() with a sandbox form, and reads the
 * result; the last case uses start_detached(), which hands back a pid that the caller itself waits
 * for. Where a kill must reach a grandchild, the shell prints the grandchild's pid and
 * process_gone() then watches /proc for it. The cases therefore need a Linux machine with /proc
 * and the usual command-line tools.
 */
#include "common/process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "common/test_support.h"

namespace common {
namespace {

// True once `pid` is gone (or only a zombie waiting for its new parent to collect it).
bool process_gone(pid_t pid) {
    // At most 200 looks, 10 ms apart: about two seconds for a killed process to vanish before the
    // answer is false.
    for (int i = 0; i < 200; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        // No readable stat line means the kernel has no such process any more.
        if (!std::getline(stat, line)) return true;
        // The command name stands in parentheses and may itself hold spaces or a ')', so the last
        // ')' is the one to count from. In "123 (sleep) Z 1" the state letter is two characters
        // after it.
        const auto close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(ProcessTest, CapturesOutputStatusAndInput) {
    ProcessOptions opt;
    opt.stdin_data = "hello; rm -rf /\n";
    auto r = run(Sandbox::own, {"cat"}, opt);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.out, "hello; rm -rf /\n");  // arguments and input never reach a shell

    auto e = run(Sandbox::own, {"sh", "-c", "echo oops >&2; exit 3"});
    EXPECT_EQ(e.exit_code, 3);
    EXPECT_EQ(e.err, "oops\n");
    EXPECT_FALSE(e.ok());
}

TEST(ProcessTest, MebibyteOfInputRoundTripsAndAnUnreadInputIsHarmless) {
    ProcessOptions opt;
    // 1,048,576 bytes are far more than a pipe holds by default, so run() has to feed the input
    // and collect the output at the same time. Writing everything first would hang: cat would
    // block on its full output pipe and stop reading.
    opt.stdin_data.resize(1 << 20);
    // The letters repeat every 26 bytes, which does not divide the usual block sizes: a 4096-byte
    // block put in the wrong place shifts them by 14 (4096 % 26) and the comparison fails.
    for (std::size_t i = 0; i < opt.stdin_data.size(); ++i) opt.stdin_data[i] = static_cast<char>('a' + i % 26);
    auto r = run(Sandbox::own, {"cat"}, opt);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.out, opt.stdin_data);

    // The child ends without reading: the broken pipe must not end this program.
    auto q = run(Sandbox::own, {"true"}, opt);
    EXPECT_TRUE(q.ok());
}

TEST(ProcessTest, TimeOutKillsTheWholeGroupGrandchildrenIncluded) {
    ProcessOptions opt;
    // The shell must print the grandchild's id before the limit even on a busy machine; the grandchild
    // sleeps a hundred times the limit.
    opt.timeout_s = 3.0;
    // "$!" is the pid of the background sleep, and "wait" keeps the shell alive until the limit
    // strikes. Killing the shell alone would leave the sleep running.
    auto r = run(Sandbox::own, {"sh", "-c", "sleep 300 & echo $!; wait"}, opt);
    EXPECT_TRUE(r.timed_out);
    EXPECT_FALSE(r.ok());
    const pid_t grandchild = static_cast<pid_t>(std::stol(r.out));
    EXPECT_TRUE(process_gone(grandchild));
}

TEST(ProcessTest, StopTokenKillsTheGroupAtOnce) {
    testing::TempRoot root;
    const std::filesystem::path started = root.path() / "started";
    std::stop_source source;
    ProcessOptions opt;
    // Far beyond the time the stop needs, so that an end by time-out cannot pass for a cancelled
    // run.
    opt.timeout_s = 300;
    opt.stop = source.get_token();
    // The stop comes once the shell has its sleeper and has said so, however slowly it starts on a loaded
    // machine, so the child is always there to be killed.
    std::thread stopper([&] {
        // Gives up after 6000 waits of 10 ms, about a minute, and requests the stop anyway, so the
        // join below cannot hang on a shell that never came up.
        for (int i = 0; i < 6000 && !std::filesystem::exists(started); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        source.request_stop();
    });
    const auto t0 = std::chrono::steady_clock::now();
    // The "sh" after the script becomes $0 and the path becomes $1, so the path needs no quoting
    // inside the script. The pid is echoed before the file is created: once the file exists, the
    // pid is already in the output pipe for stol to read.
    auto r = run(Sandbox::own, {"sh", "-c", "sleep 300 & echo $!; : > \"$1\"; wait", "sh", started.string()}, opt);
    stopper.join();
    // Leaves room for the stopper's minute of waiting yet stays well under the 300 seconds of both
    // the sleeper and the time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(120));
    EXPECT_TRUE(r.cancelled);
    EXPECT_FALSE(r.timed_out);
    EXPECT_FALSE(r.ok());
    EXPECT_TRUE(process_gone(static_cast<pid_t>(std::stol(r.out))));

    auto again = run(Sandbox::own, {"true"}, opt);  // a stop already requested starts nothing
    EXPECT_TRUE(again.cancelled);
    EXPECT_FALSE(again.started);
}

TEST(ProcessTest, MissingProgramTooLongArgumentAndExit127AreToldApart) {
    struct Case {
        std::vector<std::string> argv;
        bool started;
        bool missing;
        int start_errno;
        int exit_code;
    };
    // A shell also answers 127 for a command it cannot find, so the exit code alone cannot mean a
    // missing program; `missing` and `start_errno` carry that. The last two rows sit on both sides
    // of the length limit: MAX_ARG_BYTES characters are refused before anything starts, one fewer
    // is accepted.
    const Case cases[] = {
        {{"velk-no-such-program"}, false, true, ENOENT, -1},
        {{"/no/such/dir/prog"}, false, true, ENOENT, -1},
        {{"sh", "-c", "exit 127"}, true, false, 0, 127},
        {{"echo", std::string(MAX_ARG_BYTES, 'a')}, false, false, E2BIG, -1},
        {{"true", std::string(MAX_ARG_BYTES - 1, 'a')}, true, false, 0, 0},
    };
    for (const auto& c : cases) {
        auto r = run(Sandbox::own, c.argv);
        SCOPED_TRACE(c.argv[0] + " " + std::to_string(c.argv.size() > 1 ? c.argv[1].size() : 0));
        EXPECT_EQ(r.started, c.started);
        EXPECT_EQ(r.missing, c.missing);
        EXPECT_EQ(r.start_errno, c.start_errno);
        EXPECT_EQ(r.exit_code, c.exit_code);
        if (c.missing) {
            EXPECT_NE(r.err.find("program not found"), std::string::npos);
        }
    }
    EXPECT_FALSE(fits_one_argument(std::string(MAX_ARG_BYTES, 'a')));
    EXPECT_TRUE(fits_one_argument(std::string(MAX_ARG_BYTES - 1, 'a')));
    EXPECT_FALSE(on_path("velk-no-such-program"));
    EXPECT_TRUE(on_path("sh"));

    ProcessOptions opt;
    opt.cwd = "/no/such/folder";
    auto r = run(Sandbox::own, {"true"}, opt);
    EXPECT_FALSE(r.started);
    EXPECT_FALSE(r.missing);  // the program is there; its folder is not
    EXPECT_NE(r.err.find("working folder not found"), std::string::npos);
}

TEST(ProcessTest, EnvironmentIsAnAllowlistOrExactlyGiven) {
    testing::TempRoot root;
    root.set("VELK_PROC_KEEP", "kept");
    root.set("VELK_PROC_DROP", "dropped");
    root.set("ANTHROPIC_API_KEY", "sk-secret");
    root.set("ZUMO_TOKEN", "abc");

    const std::vector<std::string> show = {
        "sh", "-c", "echo \"$VELK_PROC_KEEP|$VELK_PROC_DROP|$ANTHROPIC_API_KEY|$ZUMO_TOKEN|$VELK_PROC_EXTRA\"; pwd"};
    ProcessOptions plain;
    plain.extra_env["VELK_PROC_EXTRA"] = "42";
    plain.cwd = "/";
    // Four empty fields, then the extra variable: a variable of this process that is neither in
    // the base list nor named stays out, whether secret or not. The second line is pwd's, from
    // `cwd`.
    EXPECT_EQ(run(Sandbox::own, show, plain).out, "||||42\n/\n");

    ProcessOptions named;
    named.pass_env = {"VELK_PROC_KEEP", "ZUMO_TOKEN"};
    // A secret passes when it is named outright, while the unnamed key between the bars stays
    // empty.
    EXPECT_EQ(run(Sandbox::own, show, named).out.substr(0, 10), "kept|||abc");
    named.pass_env = {"VELK_PROC_*"};
    // A trailing "*" matches by prefix, so both VELK_PROC_ variables arrive. The 14 characters end
    // at the bar after the empty API key.
    EXPECT_EQ(run(Sandbox::own, show, named).out.substr(0, 14), "kept|dropped||");

    ProcessOptions exact;
    exact.exact_env = std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}, {"ONLY", "1"}};
    auto r = run(Sandbox::own, {"env"}, exact);
    // Nothing from the base list, such as HOME or LANG, is added to an exact environment.
    EXPECT_EQ(r.out, "ONLY=1\nPATH=/usr/bin:/bin\n");

    bool api_key_listed = false;
    for (const auto name : secret_env_names()) api_key_listed |= name == "ANTHROPIC_API_KEY";
    EXPECT_TRUE(api_key_listed);
}

TEST(ProcessTest, OutputCapKeepsTheStartAndDrainsTheRest) {
    ProcessOptions opt;
    opt.max_output = 1000;
    // Of the 3,000,000 bytes, 2,999,000 have to be read and thrown away. If reading stopped at the
    // cap, head would block on a full pipe or die of a broken one, and ok() would be false.
    auto r = run(Sandbox::own, {"head", "-c", "3000000", "/dev/zero"}, opt);
    EXPECT_TRUE(r.ok());  // the writer was never blocked by the cap
    EXPECT_EQ(r.out.size(), 1000u);
    EXPECT_TRUE(r.out_truncated);
    EXPECT_FALSE(r.err_truncated);
}

TEST(ProcessTest, ResourceLimitsReachTheChild) {
    testing::TempRoot root;
    ProcessOptions opt;
    opt.limits.cpu_seconds = 7;
    opt.limits.memory_bytes = 1ull << 30;
    opt.limits.file_size_bytes = 1000;
    opt.limits.processes = 4000;
    auto r = run(Sandbox::own, {"cat", "/proc/self/limits"}, opt);
    ASSERT_TRUE(r.ok()) << r.err;
    // A row of /proc/self/limits is the limit's name, then the soft value, the hard value and the
    // unit, so the first word after the name is the soft limit. A name with no row gives "", which
    // matches no expected value.
    auto limit_of = [&](const std::string& name) {
        std::istringstream in(r.out);
        std::string line;
        while (std::getline(in, line)) {
            if (line.starts_with(name)) {
                std::istringstream fields(line.substr(name.size()));
                std::string soft;
                fields >> soft;
                return soft;
            }
        }
        return std::string();
    };
    EXPECT_EQ(limit_of("Max cpu time"), "7");
    EXPECT_EQ(limit_of("Max address space"), std::to_string(1ull << 30));
    EXPECT_EQ(limit_of("Max file size"), "1000");
    EXPECT_EQ(limit_of("Max processes"), "4000");

    // A writer past the file-size limit is stopped by the signal, even when this program ignores it.
    ::signal(SIGXFSZ, SIG_IGN);
    const auto big = (root.path() / "big").string();
    // An ignored signal stays ignored across exec, so the launcher has to restore its default
    // action in the child; otherwise dd would only see a write error and exit with a status. The
    // kernel cuts the 5000-byte write at 1000, and the attempt to write the rest raises the
    // signal.
    auto w = run(Sandbox::own, {"dd", "if=/dev/zero", "of=" + big, "bs=5000", "count=1"}, opt);
    ::signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(w.term_signal, SIGXFSZ);
    EXPECT_LE(std::filesystem::file_size(big), 1000u);

    // `opt` still carries the limits, so a missing program and a working folder are checked on the
    // limited start as well.
    auto missing = run(Sandbox::own, {"velk-no-such-program"}, opt);
    EXPECT_TRUE(missing.missing);
    opt.cwd = "/";
    auto pwd = run(Sandbox::own, {"pwd"}, opt);
    EXPECT_EQ(pwd.out, "/\n");
}

// Each way a child starts: by posix_spawn, in a child that shares this process's memory until its exec (a
// run with limits), and under a reaper of its own (the deploy form).
TEST(ProcessTest, ManyThreadsRunAtOnceWithoutMixingStreams) {
    const struct {
        const char* name;
        Sandbox form;
        bool limited;
    } starts[] = {{"plain", Sandbox::own, false}, {"limited", Sandbox::own, true}, {"reaped", Sandbox::deploy, false}};
    for (const auto& start : starts) {
        SCOPED_TRACE(start.name);
        std::vector<std::thread> threads;
        std::atomic<int> wrong{0};
        for (int t = 0; t < 8; ++t) {
            // `t` is copied because the loop goes on changing it; `wrong` and `start` are
            // references, so the joins must come before either goes out of scope.
            threads.emplace_back([t, &wrong, &start] {
                for (int i = 0; i < 10; ++i) {
                    // Unique within a round, as in "3-7", so output that reached the wrong run
                    // shows up as a mismatch. Since cat ends only at end of input, a write end
                    // leaked into a sibling child could also hold a run up.
                    const std::string word = std::to_string(t) + "-" + std::to_string(i);
                    ProcessOptions opt;
                    opt.stdin_data = word;
                    // Far above what cat writes; it is set only to select the start with limits.
                    if (start.limited) opt.limits.file_size_bytes = 1 << 20;
                    auto r = run(start.form, {"cat"}, opt);
                    if (!r.ok() || r.out != word) ++wrong;
                }
            });
        }
        for (auto& th : threads) th.join();
        EXPECT_EQ(wrong.load(), 0);
    }
}

TEST(ProcessTest, DetachedStartLeadsItsOwnSession) {
    const std::string out = (std::filesystem::temp_directory_path() /
                             ("velk-detached-" + std::to_string(::getpid()) + ".txt"))
                                .string();
    // Field 6 of /proc/<pid>/stat is the session id: a session leader's equals its own pid.
    auto pid = start_detached(Sandbox::own, 
        {"sh", "-c", "read -r p c s pp g sid rest < /proc/$$/stat; cat > /dev/null; echo \"$sid $$\" > " + out});
    ASSERT_TRUE(pid);
    int status = 0;
    // The detached child is still this process's own child, so it can be waited for here. Its
    // "cat" reads until end of input, so this wait returns only if the child's standard input
    // comes to an end.
    ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
    std::ifstream in(out);
    std::string sid, self;
    in >> sid >> self;
    EXPECT_EQ(sid, std::to_string(*pid));
    EXPECT_EQ(self, std::to_string(*pid));
    std::filesystem::remove(out);

    std::string error;
    EXPECT_FALSE(start_detached(Sandbox::own, {"velk-no-such-program"}, &error));
    EXPECT_NE(error.find("not found"), std::string::npos);
}

}  // namespace
}  // namespace common
