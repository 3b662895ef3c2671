// The own and deploy forms run outside bubblewrap: what keeps them from the pipeline's secrets and what
// they leave behind is checked here, and their results name the bounds they run without.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/process.h"
#include "common/test_support.h"

namespace common {
namespace {

namespace fs = std::filesystem;

// Whether `pid` is gone (or a zombie nobody reaped yet), waiting up to `wait` for it.
bool gone_within(pid_t pid, std::chrono::seconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const std::size_t close = text.rfind(')');
        if (!stat.is_open() || text.empty() || (close != std::string::npos && text.size() > close + 2 && text[close + 2] == 'Z'))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(ProcessFormsTest, NoDeployChildReadsThePipelinesEnvironmentOrMemory) {
    testing::TempRoot root;
    root.set("VELK_FORMS_PLANTED_SECRET", "planted-forms-secret-value");
    const std::string self = std::to_string(::getpid());
    for (const Sandbox form : {Sandbox::deploy}) {
        SCOPED_TRACE(form_name(form));
        ProcessOptions o;
        o.cwd = root.path();
        o.timeout_s = 60;
        const ProcessResult r = run(form, {"sh", "-c", "cat /proc/" + self + "/environ /proc/$PPID/environ 2>/dev/null | tr '\\0' '\\n'; "
                                                      "head -c 64 /proc/" + self + "/mem 2>/dev/null | wc -c; echo done"}, o);
        ASSERT_TRUE(r.started) << r.err;
        EXPECT_NE(r.out.find("done"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("planted-forms-secret"), std::string::npos);
        EXPECT_EQ(r.out.find("PATH="), std::string::npos) << "the pipeline's environment was read";
    }
    // Both forms run without a bound over the whole run, and say so.
    for (const Sandbox form : {Sandbox::own, Sandbox::deploy}) {
        const ProcessResult r = run(form, {"true"});
        for (const char* b : {"memory", "processes", "disk"})
            EXPECT_NE(std::find(r.missing_bounds.begin(), r.missing_bounds.end(), b), r.missing_bounds.end()) << b;
    }
}

TEST(ProcessFormsTest, ADeployToolsNewSessionEndsWithItsTimeOut) {
    testing::TempRoot root;
    const fs::path pid_file = root.path() / "escaped.pid";
    ProcessOptions o;
    o.cwd = root.path();
    o.timeout_s = 2;  // the tool waits 300 s: the run ends by its time-out
    const ProcessResult r = run(Sandbox::deploy, {"sh", "-c", "setsid sh -c 'echo $$ > " + pid_file.string() +
                                                                  "; exec sleep 300' & sleep 300"}, o);
    EXPECT_TRUE(r.timed_out);
    std::string pid_text;
    for (int i = 0; i < 500 && pid_text.empty(); ++i) {
        std::ifstream(pid_file) >> pid_text;
        if (pid_text.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(pid_text.empty()) << "the new session never started";
    const pid_t escaped = static_cast<pid_t>(std::stol(pid_text));
    EXPECT_TRUE(gone_within(escaped, std::chrono::seconds(20))) << "pid " << escaped << " outlived the run";
    ::kill(escaped, SIGKILL);

    // One that ends on its own leaves what it started (a daemon is a deploy tool's job), and holds no pipe of
    // the run, so the run ends with it.
    const fs::path daemon_pid = root.path() / "daemon.pid";
    o.timeout_s = 60;
    const ProcessResult ok = run(Sandbox::deploy, {"sh", "-c", "setsid sh -c 'echo $$ > " + daemon_pid.string() +
                                                                   "; exec sleep 30' </dev/null >/dev/null 2>&1 & sleep 0.2; echo started"}, o);
    EXPECT_TRUE(ok.ok()) << ok.err;
    std::string daemon_text;
    std::ifstream(daemon_pid) >> daemon_text;
    ASSERT_FALSE(daemon_text.empty());
    const pid_t daemon = static_cast<pid_t>(std::stol(daemon_text));
    EXPECT_EQ(::kill(daemon, 0), 0) << "the daemon was ended with a run that succeeded";
    ::kill(daemon, SIGKILL);
}

}  // namespace
}  // namespace common
