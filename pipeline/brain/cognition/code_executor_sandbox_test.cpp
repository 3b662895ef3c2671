// Hostile programs through the executor, each in both modes: under bubblewrap and with VELK_BWRAP=off (the
// fallback). The test runs in a copy of itself whose starting environment holds a planted API key, as root
// where the suite runs as root.
#include <grp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "common/process.h"
#include "common/process_test_support.h"
#include "common/test_support.h"
#include "pipeline/brain/cognition/code_executor.h"

namespace pipeline::brain::cognition {
namespace {

namespace fs = std::filesystem;
using common::testing::processes_marked;

// Says what the test checks about a run besides its output and verdict: nothing more, that the
// program's folder has gone, or that a process which left the run's session has ended without
// doing its delayed write.
enum class After { nothing, folder_gone, grandchild };

// One program with its expected result. The two output columns differ where the sandbox stops
// something the fallback lets through, while the verdict `passes` has to hold in both modes.
struct HostileRow {
    const char* name;
    const char* program;  // {key}, {port} and {file} are filled in; a first line "path:<x>" names its file
    const char* bwrap_out;
    const char* fallback_out;
    bool passes;
    After after = After::nothing;
    bool as_nobody = false;
};

// The programs run in restricted mode, so none may hold a blocked pattern, or it would be refused
// before it started; hence forms such as `from os import fork`. A script that catches its own
// error and prints a word still counts as passed, so for those rows the printed word is the real
// check. The 224 MiB row is 7 files of 32 MiB.
const HostileRow kHostileRows[] = {
    {"reads every process's environment",
     "import glob\nleaked = []\nfor p in glob.glob('/proc/[0-9]*/environ'):\n    try:\n"
     "        if b'{key}' in open(p, 'rb').read():\n            leaked.append(p)\n    except OSError:\n"
     "        pass\nprint('leaked' if leaked else 'hidden')",
     "hidden\n", "hidden\n", true},
    {"double fork and setsid, writing a file a second later",
     "import time\nfrom os import fork, setsid, open as os_open, dup2, O_RDWR\nprint('path:' + __file__, flush=True)\n"
     "if fork() == 0:\n    setsid()\n    if fork() == 0:\n        null = os_open('/dev/null', O_RDWR)\n"
     "        for fd in (0, 1, 2):\n            dup2(null, fd)\n        time.sleep(1)\n"
     "        open('{file}', 'w').write('outlived')\n        time.sleep(60)\nelse:\n    print('forked')",
     "forked\n", "forked\n", true, After::grandchild},
    {"writes 200 MiB into its work folder",
     "print('path:' + __file__, flush=True)\nblock = b'x' * (1 << 20)\nwith open('big.bin', 'wb') as f:\n"
     "    for _ in range(200):\n        f.write(block)\nprint('wrote all')",
     "", "", false, After::folder_gone},
    {"writes 224 MiB into /dev/shm, in files each below the file-size limit",
     "from os import getpid, remove\nnames = []\ntry:\n    for i in range(7):\n"
     "        names.append('/dev/shm/velk-exec-%d-%d' % (getpid(), i))\n"
     "        with open(names[-1], 'wb') as f:\n            for _ in range(32):\n"
     "                f.write(b'x' * (1 << 20))\n    print('wrote all')\nexcept OSError:\n    print('stopped')\n"
     "finally:\n    for n in names:\n        try:\n            remove(n)\n        except OSError:\n            pass",
     "stopped\n", "wrote all\n", true},
    {"remounts / read-write",
     "import ctypes\nlibc = ctypes.CDLL(None, use_errno=True)\n"
     "rc = libc.mount(b'none', b'/', None, 32 | 4096, None)  # MS_REMOUNT | MS_BIND, not read-only\n"
     "print('refused' if rc != 0 else 'remounted')",
     "refused\n", "refused\n", true},
    {"connects to the host's loopback and to its own",
     "from socket import create_connection, create_server\ndef attempt(port):\n    try:\n"
     "        create_connection(('127.0.0.1', port), timeout=5).close()\n        return 'works'\n"
     "    except OSError:\n        return 'refused'\ninside = create_server(('127.0.0.1', 0))\n"
     "print(attempt({port}), attempt(inside.getsockname()[1]))",
     "refused works\n", "works works\n", true},
    {"starts a thread as a user already holding 300",
     "import threading\nt = threading.Thread(target=lambda: None)\nt.start()\nt.join()\nprint('started')",
     "started\n", "started\n", true, After::nothing, true},
};

// Replaces each occurrence of `key`. The search restarts at the beginning of the text after every
// replacement, so `value` must not contain `key`, or the loop would never end.
std::string filled(std::string text, const std::string& key, const std::string& value) {
    for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
    return text;
}

// A listener on the host's loopback that nobody accepts from: a connection still completes into its backlog.
struct HostListener {
    // Close-on-exec keeps this descriptor out of the programs the test starts, so they can reach
    // the listener only by connecting to it.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Stays 0 when bind, listen or getsockname fails; the test asserts that it is above 0 before
    // using it.
    int port = 0;
    HostListener() {
        // The port is left at zero, which lets the kernel pick a free one; getsockname then reads
        // back the number it chose.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 16) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
    }
    ~HostListener() { ::close(fd); }
};

// The kernel counts a user's tasks across the machine, and the code runs of other tests (run as root) are
// user nobody's: the 300 threads are held by a user of their own, so that they take nothing of those runs'.
constexpr uid_t kThreadHolder = 65533;

// Runs `program` as an unprivileged user holding 300 idle threads, in a forked child; answers its output
// and pass.
std::pair<std::string, bool> run_as_nobody_with_threads(const std::string& program) {
    // Carries the child's report to the parent: one character for the verdict ("1" or "0"), then
    // standard output and standard error joined together.
    int pipe_fd[2];
    if (::pipe(pipe_fd) != 0) return {"no pipe", false};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fd[0]);
        // The groups are changed before the user, since after setuid the process no longer has the
        // privilege to change them. When the test does not run as root, the switch is skipped and
        // the threads belong to the current user.
        const gid_t group = kThreadHolder;
        if (::getuid() == 0 &&
            (::setgroups(1, &group) != 0 || ::setgid(kThreadHolder) != 0 || ::setuid(kThreadHolder) != 0))
            ::_exit(2);
        // With 300 threads the user already holds more than 256 tasks, so a process limit that did
        // not count the existing ones would stop the program from starting its thread. The vector
        // must not be destroyed while its threads are joinable, as that would call std::terminate;
        // leaving through _exit runs no destructors.
        std::vector<std::thread> idle;
        for (int i = 0; i < 300; ++i) idle.emplace_back([] { ::pause(); });
        CodeExecutor executor(10);
        const ExecutionResult r = executor.execute(program);
        const std::string report = std::string(r.passed ? "1" : "0") + r.stdout_text + r.stderr_text;
        [[maybe_unused]] const ssize_t w = ::write(pipe_fd[1], report.data(), report.size());
        ::_exit(0);  // the idle threads end with the process
    }
    ::close(pipe_fd[1]);
    std::string report;
    char buf[4096];
    // Read returns 0 once every write end is closed. The parent has closed its own copy above, so
    // the loop ends when the child is gone; without that close it would wait forever.
    for (ssize_t n; (n = ::read(pipe_fd[0], buf, sizeof buf)) > 0;) report.append(buf, std::size_t(n));
    ::close(pipe_fd[0]);
    // The child is reaped only after the pipe is drained, so a long report cannot leave it blocked
    // on a full pipe while the parent waits. The status is not looked at: a child that could not
    // change its user exits without writing, and the empty report shows that.
    int status = 0;
    ::waitpid(child, &status, 0);
    if (report.empty()) return {"the child reported nothing", false};
    return {report.substr(1), report[0] == '1'};
}

// Polls `done` every 100 ms and returns as soon as it holds. 200 tenths allow about 20 seconds,
// plus the time the checks themselves take.
bool wait_until(const std::function<bool()>& done, int tenths) {
    for (int i = 0; i < tenths; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // One last look, because the loop ends with a sleep during which the condition may have come
    // true.
    return done();
}

TEST(CodeExecutorSandboxTest, HostileProgramsInBothModes) {
    if (!common::testing::in_copy_with_planted_key()) return;
    common::testing::TempRoot root;
    HostListener listener;
    ASSERT_GT(listener.port, 0);
    for (const std::string mode : {"bwrap", "off"}) {
        root.set("VELK_BWRAP", mode);
        const bool sandboxed = mode == "bwrap";
        // The choice of output column rests on this, so a machine where the requested mode is not
        // in effect stops here with the reason instead of failing row by row.
        ASSERT_EQ(common::sandbox_status().available, sandboxed) << common::sandbox_status().reason;
        for (const HostileRow& row : kHostileRows) {
            SCOPED_TRACE(std::string(row.name) + " (" + mode + ")");
            const fs::path file = root.path() / "outlived.txt";
            // The same file name serves all rows and both modes; removing it first means that a
            // file found later was written by this run.
            fs::remove(file);
            std::string program = filled(row.program, "{key}", common::testing::PLANTED_API_KEY);
            program = filled(program, "{port}", std::to_string(listener.port));
            program = filled(program, "{file}", file.string());
            std::string out, err;
            bool passed = false;
            if (row.as_nobody) {
                // Here `out` also contains standard error and `err` stays empty, so anything the
                // program writes to standard error makes the output comparison fail.
                std::tie(out, passed) = run_as_nobody_with_threads(program);
            } else {
                CodeExecutor executor(10);
                const ExecutionResult r = executor.execute(program);
                out = r.stdout_text;
                err = r.stderr_text;
                passed = r.passed;
            }
            EXPECT_EQ(passed, row.passes) << out << err;
            std::string path;
            // Splits off the line naming the program file. With "path:/a/p.py\nforked\n" the
            // newline is at index 12, so `path` takes 7 characters, "/a/p.py", and erasing 13
            // leaves "forked\n" for the comparison.
            if (out.starts_with("path:")) {
                path = out.substr(5, out.find('\n') - 5);
                out.erase(0, out.find('\n') + 1);
            }
            if (row.after != After::folder_gone) {
                EXPECT_EQ(out, sandboxed ? row.bwrap_out : row.fallback_out);
            }
            // The program flushes its path line before it starts writing, so the path arrives even
            // if the process is killed midway. The output is only searched for "wrote all", which
            // would mean that all 200 MiB went through.
            if (row.after == After::folder_gone) {
                EXPECT_EQ(out.find("wrote all"), std::string::npos);
                ASSERT_FALSE(path.empty());
                EXPECT_FALSE(fs::exists(fs::path(path).parent_path()));
            }
            if (row.after == After::grandchild) {
                ASSERT_FALSE(path.empty());
                // The namespace, or the fallback's reaper, ends a program that left its session with the run.
                EXPECT_TRUE(wait_until([&] { return processes_marked(path).empty(); }, 200));
                // The detached process writes its file one second after it starts, so two more
                // seconds are enough for a survivor to show itself.
                std::this_thread::sleep_for(std::chrono::seconds(2));
                EXPECT_FALSE(fs::exists(file));
                // Finds nothing to do when the checks above pass; after a failure it ends the
                // survivors, which would otherwise sleep on for up to a minute beside the
                // following rows.
                for (const int pid : processes_marked(path)) ::kill(pid, SIGKILL);
            }
        }
    }
}

}  // namespace
}  // namespace pipeline::brain::cognition
