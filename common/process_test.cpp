#include "common/process.h"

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

}  // namespace
}  // namespace common
