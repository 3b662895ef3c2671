// The bounds over a whole sandboxed run: its processes together in memory and number, nested user
// namespaces, the disk it may fill, and the result that names every bound this machine cannot set.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include <gtest/gtest.h>

#include "common/process.h"
#include "common/process_sandbox.h"
#include "common/test_support.h"

namespace common {
namespace {

// A run in the form its options name (an ordinary run is the system's own).
ProcessResult bounds_run(const std::vector<std::string>& argv, const ProcessOptions& o = {}) {
    return run(o.sandbox == Sandbox::none ? Sandbox::own : o.sandbox, argv, o);
}


namespace fs = std::filesystem;

bool bounds_test_lacks(const ProcessResult& r, const std::string& bound) {
    return std::find(r.missing_bounds.begin(), r.missing_bounds.end(), bound) != r.missing_bounds.end();
}

// The number after `tag=` in `out`, or -1.
long bounds_test_number(const std::string& out, const std::string& tag) {
    const auto at = out.find(tag + "=");
    return at == std::string::npos ? -1 : std::stol(out.substr(at + tag.size() + 1));
}

ProcessOptions bounds_test_options(Sandbox form, const fs::path& dir) {
    ProcessOptions o;
    o.sandbox = form;
    o.cwd = dir;
    o.timeout_s = 300;
    return o;
}

TEST(ProcessBoundsTest, FiveProcessesOfOneCodeRunDoNotTogetherPassItsMemoryBound) {
    testing::TempRoot root;
    // Five processes, each holding 300 MiB (under the 1 GiB each may have) at once: 1.5 GiB together.
    const std::string program =
        "import os, time\n"
        "kids = []\n"
        "for i in range(5):\n"
        "    pid = os.fork()\n"
        "    if pid == 0:\n"
        "        b = bytearray(300 << 20)\n"
        "        for j in range(0, len(b), 4096): b[j] = 1\n"
        "        print('held', flush=True)\n"
        "        time.sleep(5)\n"
        "        os._exit(0)\n"
        "    kids.append(pid)\n"
        "ok = sum(1 for k in kids if os.waitpid(k, 0)[1] == 0)\n"
        "print('whole=%d' % ok)\n";
    const ProcessResult r =
        bounds_run({python_interpreter(), "-c", program}, bounds_test_options(Sandbox::code, root.path()));
    ASSERT_TRUE(r.sandboxed) << r.err;
    if (bounds_test_lacks(r, "memory")) {
        // No cgroup can be made here: the result says so, and each process is still bounded on its own.
        std::cout << "[ SKIPPED  ] the memory of a whole run: no cgroup v2 group can be made here (the result "
                     "says \"memory\")\n";
        return;
    }
    EXPECT_LT(bounds_test_number(r.out, "whole"), 5) << r.out << r.err;
}

TEST(ProcessBoundsTest, AForkBombIsBoundedOrTheResultSaysItIsNot) {
    testing::TempRoot root;
    // The kernel counts a user's tasks across the machine: the bomb's code runs as a user of its own, so
    // that it takes nothing of the task bound of the other tests' code runs (user nobody's), nor they of its.
    root.set("VELK_SANDBOX_UID", "65532");
    // Forks (or starts threads) until refused, then reports how many it got; the children only wait.
    const struct {
        const char* what;
        const char* program;
    } bombs[] = {
        {"processes",
         "import os, time\nn = 0\nfor i in range(600):\n    try:\n        pid = os.fork()\n"
         "    except OSError:\n        break\n    if pid == 0:\n        os.closerange(0, 3)\n        time.sleep(60)\n"
         "        os._exit(0)\n"
         "    n += 1\nprint('started=%d' % n, flush=True)\nos._exit(0)\n"},
        {"threads",
         "import threading, time, os\nn = 0\nfor i in range(600):\n    try:\n"
         "        threading.Thread(target=time.sleep, args=(60,), daemon=True).start()\n"
         "    except RuntimeError:\n        break\n    n += 1\nprint('started=%d' % n, flush=True)\nos._exit(0)\n"},
    };
    for (const Sandbox form : {Sandbox::code, Sandbox::project, Sandbox::host}) {
        for (const auto& bomb : bombs) {
            SCOPED_TRACE(std::string(bomb.what) + " in form " + std::to_string(static_cast<int>(form)));
            // The previous bomb's waiting children end with its sandbox, but the kernel may still be taking
            // them down when its run has returned; a run started meanwhile counts them among the tasks its
            // user has now, and its headroom comes on top of them.
            for (int i = 0; i < 6000 && process_detail::tasks_of_user(65532) > 0; ++i) ::usleep(10000);
            ProcessOptions o = bounds_test_options(form, root.path());
            o.timeout_s = 300;
            const ProcessResult r = bounds_run({python_interpreter(), "-c", bomb.program}, o);
            ASSERT_TRUE(r.sandboxed) << r.err;
            const long started = bounds_test_number(r.out, "started");
            ASSERT_GE(started, 0) << r.out << r.err;
            if (bounds_test_lacks(r, "processes")) {
                std::cout << "[ SKIPPED  ] the task bound of form " << static_cast<int>(form)
                          << ": the result says \"processes\" (started " << started << ")\n";
                continue;
            }
            // The code form starts 256 more tasks at most, the project form 512; the bomb tries 600.
            EXPECT_LE(started, form == Sandbox::code ? 256 : 512) << r.out;
        }
    }
}

TEST(ProcessBoundsTest, ANestedUserNamespaceIsRefusedInEveryForm) {
    testing::TempRoot root;
    for (const Sandbox form : {Sandbox::code, Sandbox::project, Sandbox::host}) {
        SCOPED_TRACE(static_cast<int>(form));
        // Three ways in: the unshare tool, the system call from Python, and a mount of a big tmpfs inside one.
        const ProcessResult r = bounds_run(
            {"sh", "-c",
             "unshare -U true 2>/dev/null && echo NESTED-TOOL; "
             "/usr/bin/python3 -c 'import os; os.unshare(os.CLONE_NEWUSER); print(\"NESTED-CALL\")' 2>/dev/null; "
             "unshare -Urm sh -c 'mount -t tmpfs -o size=8g none /mnt && echo NESTED-TMPFS' 2>/dev/null; "
             "echo done"},
            bounds_test_options(form, root.path()));
        ASSERT_TRUE(r.sandboxed) << r.err;
        ASSERT_NE(r.out.find("done"), std::string::npos) << r.err;
        if (bounds_test_lacks(r, "user namespaces")) {
            std::cout << "[ SKIPPED  ] nested user namespaces: this bubblewrap or kernel cannot refuse them (the "
                         "result says \"user namespaces\")\n";
            continue;
        }
        EXPECT_EQ(r.out, "done\n");
    }
}

TEST(ProcessBoundsTest, AWritePastTheDiskBoundEndsTheRun) {
    testing::TempRoot root;
    root.set("VELK_SANDBOX_DISK_MB", "16");
    const fs::path project = root.path() / "project";
    fs::create_directories(project);
    // Into the project folder, into the host form's own /tmp, and through many small files (each under the
    // per-file limit): 1 MiB at a time, up to 400 MiB, slowly enough for the watcher to look in between.
    // Then what no walk of the folders sees: a file removed but held open, a folder the run made unreadable,
    // and a package manager's cache under the host form's HOME.
    const std::string fill = "i=0; while [ $i -lt 400 ]; do head -c 1048576 /dev/zero ";
    const std::string next = "|| exit 9; i=$((i+1)); sleep 0.02; done; echo filled";
    const struct {
        const char* name;
        Sandbox form;
        std::string script;
    } cases[] = {
        {"many files in the project", Sandbox::project, "mkdir -p fill && " + fill + "> fill/$i " + next},
        {"many files in the host form's project", Sandbox::host, "mkdir -p fill && " + fill + "> fill/$i " + next},
        {"many files in the host form's /tmp", Sandbox::host, "mkdir -p /tmp/fill && " + fill + "> /tmp/fill/$i " + next},
        {"a removed file held open", Sandbox::project, "exec 3> held && rm held && " + fill + ">&3 " + next},
        {"a removed file held open in /tmp", Sandbox::host, "exec 3> /tmp/held && rm /tmp/held && " + fill + ">&3 " + next},
        {"an unreadable folder", Sandbox::project, "mkdir hid && chmod 0300 hid && " + fill + "> hid/$i " + next},
        {"a package cache", Sandbox::host, "mkdir -p \"$HOME/.cache/pip\" && " + fill + "> \"$HOME/.cache/pip/$i\" " + next},
        {"a removed file written through a mapping whose descriptor is closed", Sandbox::project,
         // (Python's own mmap keeps a copy of the descriptor: libc's is called, so none is left.)
         "/usr/bin/python3 -c \"import ctypes, os, time\n"
         "libc = ctypes.CDLL(None)\n"
         "libc.mmap.restype = ctypes.c_void_p\n"
         "libc.mmap.argtypes = [ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_long]\n"
         "for n in range(100):\n"
         "    fd = os.open('m', os.O_RDWR | os.O_CREAT | os.O_TRUNC, 0o600); os.ftruncate(fd, 4 << 20)\n"
         "    p = libc.mmap(None, 4 << 20, 3, 1, fd, 0); os.close(fd); os.remove('m')\n"
         "    for i in range(4):\n        ctypes.memset(p + (i << 20), 120, 1 << 20); time.sleep(0.02)\n"
         "print('filled')\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        fs::permissions(project / "hid", fs::perms::owner_all, ec);
        fs::remove_all(project, ec);
        fs::create_directories(project);
        const ProcessResult r = bounds_run({"sh", "-c", c.script}, bounds_test_options(c.form, project));
        ASSERT_TRUE(r.sandboxed) << r.err;
        EXPECT_EQ(r.ended_by_bound, "disk") << r.out << r.err;
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(r.out.find("filled"), std::string::npos);
    }
    // The host form's cache was this run's own: nothing of it is left in the real HOME.
    EXPECT_FALSE(fs::exists(root.path() / "home" / ".cache" / "pip" / "0"));
    // Under the bound a run ends on its own, and a sparse file's holes take no disk.
    const ProcessResult under = bounds_run({"sh", "-c", "head -c 4194304 /dev/zero > small && truncate -s 200M sparse && "
                                                 "sleep 1 && echo fine"},
                                    bounds_test_options(Sandbox::project, project));
    EXPECT_TRUE(under.ok()) << under.err;
    EXPECT_EQ(under.ended_by_bound, "");
    EXPECT_EQ(under.out, "fine\n");
}

TEST(ProcessBoundsTest, AWriterFasterThanTheChecksFailsAtItsEndAndIsNamed) {
    testing::TempRoot root;
    root.set("VELK_SANDBOX_DISK_MB", "64");
    const fs::path project = root.path() / "project";
    // Eight 60 MiB files at once and out: done before any check during the run looks.
    const std::string burst = "for i in 1 2 3 4 5 6 7 8; do fallocate -l 60M ";
    const struct {
        const char* name;
        Sandbox form;
        std::string script;
    } cases[] = {
        {"into the project", Sandbox::project, burst + "f$i || exit 9; done; echo filled"},
        {"into the host form's project", Sandbox::host, burst + "f$i || exit 9; done; echo filled"},
        {"into the host form's /tmp", Sandbox::host, burst + "/tmp/f$i || exit 9; done; echo filled"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        fs::remove_all(project, ec);
        fs::create_directories(project);
        const ProcessResult r = bounds_run({"sh", "-c", c.script}, bounds_test_options(c.form, project));
        ASSERT_TRUE(r.sandboxed) << r.err;
        EXPECT_EQ(r.ended_by_bound, "disk") << r.out << r.err;
        EXPECT_FALSE(r.ok());
        EXPECT_NE(r.err.find("past its disk bound of 64 MiB"), std::string::npos) << r.err;
    }
    // Under the bound the same burst is a run like any other.
    fs::remove_all(project);
    fs::create_directories(project);
    const ProcessResult under = bounds_run({"sh", "-c", "fallocate -l 40M f && echo fine"},
                                           bounds_test_options(Sandbox::project, project));
    EXPECT_TRUE(under.ok()) << under.err;
    EXPECT_EQ(under.ended_by_bound, "");
}

TEST(ProcessBoundsTest, TheResultNamesEveryBoundTheFallbackLacks) {
    testing::TempRoot root;
    root.set("VELK_BWRAP", "off");
    const ProcessResult r = bounds_run({"true"}, bounds_test_options(Sandbox::project, root.path()));
    ASSERT_TRUE(r.ok()) << r.err;
    EXPECT_TRUE(r.unisolated);
    for (const char* bound : {"memory", "user namespaces", "disk"}) EXPECT_TRUE(bounds_test_lacks(r, bound)) << bound;
    const auto seen = missing_bounds_seen();
    EXPECT_NE(std::find(seen.begin(), seen.end(), "user namespaces"), seen.end());
    // An own run is bounded by nothing over the whole run, and says so.
    const ProcessResult own = run(Sandbox::own, {"true"});
    for (const char* bound : {"memory", "processes", "disk"}) EXPECT_TRUE(bounds_test_lacks(own, bound)) << bound;
}

TEST(ProcessBoundsTest, RootsCodeRunsAsAnUnprivilegedUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "only a root process drops the code form to another user";
    testing::TempRoot root;
    const ProcessResult r = bounds_run({"sh", "-c", "id -u; cat /etc/shadow > /dev/null 2>&1 && echo SHADOW-READ; "
                                             "head -c 1 /root/.bashrc 2>/dev/null && echo ROOT-HOME-READ; echo done"},
                                bounds_test_options(Sandbox::code, root.path()));
    ASSERT_TRUE(r.sandboxed) << r.err;
    EXPECT_NE(r.out.substr(0, 2), "0\n") << r.out;
    EXPECT_EQ(r.out.find("SHADOW-READ"), std::string::npos);
    EXPECT_EQ(r.out.find("ROOT-HOME-READ"), std::string::npos);
    EXPECT_FALSE(std::find(r.missing_bounds.begin(), r.missing_bounds.end(), "processes") != r.missing_bounds.end());
}

TEST(ProcessBoundsTest, ATaskBoundSharedByEveryRunOfOneUserIsNamed) {
    // One uid for every run: the kernel's count of its tasks is every run's together, so it bounds no one run.
    if (::geteuid() != 0) GTEST_SKIP() << "a non-root node's runs share its own user (named the same way)";
    testing::TempRoot root;
    root.set("VELK_SANDBOX_UID", "64961");
    for (const Sandbox form : {Sandbox::code, Sandbox::project}) {
        SCOPED_TRACE(form_name(form));
        const ProcessResult r = bounds_run({"true"}, bounds_test_options(form, root.path()));
        ASSERT_TRUE(r.ok()) << r.err;
        // A run with a group of its own is bounded there, whoever it runs as.
        if (!bounds_test_lacks(r, "memory")) continue;
        EXPECT_TRUE(bounds_test_lacks(r, "processes"));
    }
}

}  // namespace
}  // namespace common
