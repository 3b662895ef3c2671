#include "common/process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(ProcessTest, CapturesOutputStatusAndInput) {
    ProcessOptions opt;
    opt.stdin_data = "hello; rm -rf /\n";
    auto r = run({"cat"}, opt);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.out, "hello; rm -rf /\n");  // arguments and input never reach a shell

    auto e = run({"sh", "-c", "echo oops >&2; exit 3"});
    EXPECT_EQ(e.exit_code, 3);
    EXPECT_EQ(e.err, "oops\n");
    EXPECT_FALSE(e.ok());
}

TEST(ProcessTest, TimeOutKillsTheProgram) {
    ProcessOptions opt;
    opt.timeout_s = 0.3;
    auto r = run({"sleep", "5"}, opt);
    EXPECT_TRUE(r.timed_out);
    EXPECT_FALSE(r.ok());
}

TEST(ProcessTest, MissingProgramIsAClearError) {
    auto r = run({"velk-no-such-program"});
    EXPECT_FALSE(r.started);
    EXPECT_NE(r.err.find("program not found"), std::string::npos);
    EXPECT_FALSE(on_path("velk-no-such-program"));
    EXPECT_TRUE(on_path("sh"));
}

TEST(ProcessTest, ExtraEnvironmentAndWorkingFolder) {
    ProcessOptions opt;
    opt.extra_env["VELK_PROCESS_TEST"] = "42";
    opt.cwd = "/";
    auto r = run({"sh", "-c", "echo $VELK_PROCESS_TEST; pwd"}, opt);
    EXPECT_EQ(r.out, "42\n/\n");
}

TEST(ProcessTest, DetachedStartLeadsItsOwnSession) {
    const std::string out = (std::filesystem::temp_directory_path() /
                             ("velk-detached-" + std::to_string(::getpid()) + ".txt"))
                                .string();
    // Field 6 of /proc/<pid>/stat is the session id: a session leader's equals its own pid.
    auto pid = start_detached(
        {"sh", "-c", "read -r p c s pp g sid rest < /proc/$$/stat; cat > /dev/null; echo \"$sid $$\" > " + out});
    ASSERT_TRUE(pid);
    int status = 0;
    ASSERT_EQ(::waitpid(*pid, &status, 0), *pid);
    std::ifstream in(out);
    std::string sid, self;
    in >> sid >> self;
    EXPECT_EQ(sid, std::to_string(*pid));
    EXPECT_EQ(self, std::to_string(*pid));
    std::filesystem::remove(out);

    std::string error;
    EXPECT_FALSE(start_detached({"velk-no-such-program"}, &error));
    EXPECT_NE(error.find("not found"), std::string::npos);
}

}  // namespace
}  // namespace common
