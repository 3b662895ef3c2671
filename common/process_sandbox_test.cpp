#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "common/process.h"
#include "common/process_test_support.h"
#include "common/test_support.h"

namespace common {
namespace {

namespace fs = std::filesystem;

TEST(ProcessSandboxTest, BubblewrapIsAvailableHere) {
    // The project installs bubblewrap; without it every other sandbox test would only see the fallback.
    const SandboxStatus status = sandbox_status();
    EXPECT_TRUE(status.available) << status.reason;
}

TEST(ProcessSandboxTest, RunEndsWithItsProgramEvenWhenADescendantHoldsItsOutput) {
    testing::TempRoot root;
    ProcessOptions o;
    o.cwd = root.path();
    o.timeout_s = 10;
    // The sleeper is in its own session and keeps standard output open: only the namespace ending with the
    // program ends it.
    // Known by its command line (its pid inside the sandbox means nothing out here), unique to this process.
    const std::string seconds = "31." + std::to_string(::getpid());
    EXPECT_TRUE(testing::run_leaving_a_session_child(Sandbox::project, o, seconds).sandboxed);
}

TEST(ProcessSandboxTest, EachFormSeesTheCleanEnvironmentAndItsOwnFolders) {
    testing::TempRoot root;
    root.set("ANTHROPIC_API_KEY", testing::PLANTED_API_KEY);
    root.set("SOME_TOOL_SETTING", "inherited");
    const fs::path project = root.path() / "project";
    fs::create_directories(project);
    // Outside /tmp, which every form replaces with its own (and outside the checkout, which may lie under /tmp).
    const fs::path outside_dir = fs::is_directory("/var/tmp") ? fs::path("/var/tmp") : fs::current_path();
    const std::string outside = (outside_dir / ("sandbox-outside-" + std::to_string(::getpid()))).string();
    const struct {
        Sandbox form;
        bool project_written, outside_written;
    } forms[] = {
        {Sandbox::project, true, false},
        {Sandbox::host, true, false},  // the host's network and caches, but the root read-only
    };
    for (const auto& f : forms) {
        fs::remove(project / "inside.txt");
        fs::remove(outside);
        ProcessOptions o;
        o.cwd = project;
        o.timeout_s = 10;
        o.extra_env = {{"RUN_OWN", "1"}};
        const ProcessResult r = run(f.form, {"sh", "-c",
                                     "env | cut -d= -f1 | grep -v '^LC_\\|^TERM$\\|^TZ$' | sort | tr '\\n' ' '; echo x > inside.txt; echo x > " +
                                         outside + " 2>/dev/null; touch /tmp/scratch && echo tmp-ok"},
                                    o);
        EXPECT_TRUE(r.sandboxed);
        EXPECT_NE(r.out.find("HOME LANG PATH PWD RUN_OWN TMPDIR tmp-ok"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("ANTHROPIC"), std::string::npos);
        EXPECT_EQ(r.out.find("SOME_TOOL_SETTING"), std::string::npos);
        EXPECT_NE(r.out.find("tmp-ok"), std::string::npos) << r.out;
        EXPECT_EQ(fs::exists(project / "inside.txt"), f.project_written);
        EXPECT_EQ(fs::exists(outside), f.outside_written);
    }
    fs::remove(outside);
    EXPECT_FALSE(fs::exists("/tmp/scratch"));  // /tmp is the run's own
}

TEST(ProcessSandboxTest, ABubblewrapThatFailsWarnsOnceAndFallsBack) {
    testing::TempRoot root;
    const fs::path fake = root.path() / "failing-bwrap";
    std::ofstream(fake) << "#!/bin/sh\necho 'bwrap: no permission to create namespaces' >&2\nexit 1\n";
    fs::permissions(fake, fs::perms::owner_all);
    root.set("VELK_BWRAP", fake.string());
    testing::LogLines log("common.process");
    ProcessOptions o;
    o.cwd = root.path() / "project";  // the sandbox program lies outside the project, as a host program does
    fs::create_directories(*o.cwd);
    o.timeout_s = 10;
    for (int i = 0; i < 2; ++i) {
        const ProcessResult r = run(Sandbox::project, {"sh", "-c", "echo fallback"}, o);
        EXPECT_FALSE(r.sandboxed);
        EXPECT_TRUE(r.ok());
        EXPECT_EQ(r.out, "fallback\n");
    }
    const auto warnings = log.with("Sandbox unavailable");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("Sandbox unavailable (" + fake.string() +
                               " exited 1: bwrap: no permission to create namespaces) — model-written code runs "
                               "as this user without isolation"),
              std::string::npos)
        << warnings[0];
    EXPECT_FALSE(sandbox_status().available);
}

TEST(ProcessSandboxTest, ProcessHeadroomCountsThisUsersTasks) {
    if (::geteuid() == 0) {
        EXPECT_EQ(process_limit_with_headroom(256), std::nullopt);  // the kernel does not limit root
        return;
    }
    const auto limit = process_limit_with_headroom(256);
    ASSERT_TRUE(limit);
    EXPECT_GT(*limit, 256u);  // at least this very thread is counted
}

}  // namespace
}  // namespace common
