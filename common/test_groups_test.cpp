// The listing of a test program becomes one ctest test per suite (cmake/test_groups.cmake), read by CMake
// outside any project as ctest reads it: a case named to run alone is a test of its own and its suite's test
// leaves it out, a parameter's printed value never splits a name, and every listed case is run by a test.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "common/process.h"
#include "common/test_support.h"
#include "common/fs.h"

namespace common {
namespace {

void write_file(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

TEST(TestGroupsTest, SuitesBecomeTestsAndALoneCaseLeavesItsSuitesTest) {
    testing::TempRoot root;
    const auto dir = root.path();
    // A stand-in program that lists its cases as GoogleTest does.
    write_file(dir / "listing", "Running main() from gtest_main.cc\n"
                                "MathTest.\n"
                                "  Adds\n"
                                "  Slow\n"
                                "Bootstraps/LookupTest.\n"
                                "  OneHop/Self  # GetParam() = 16-byte object <3E-A2; [01]>\n"
                                "TypedSuite/0.  # TypeParam = int\n"
                                "  Holds\n");
    write_file(dir / "prog", "#!/bin/sh\ncat '" + (dir / "listing").string() + "'\n");
    ::chmod((dir / "prog").c_str(), 0755);
    write_file(dir / "run.cmake",
               "function(add_test)\n  file(APPEND [==[" + (dir / "tests.txt").string() +
                   "]==] \"${ARGV}\\n\")\nendfunction()\n"
                   "function(set_tests_properties)\nendfunction()\n"
                   "set(VELK_GROUP_PROGRAM [==[" + (dir / "prog").string() + "]==])\n"
                   "set(VELK_GROUP_TARGET prog)\n"
                   "set(VELK_GROUP_DIR [==[" + dir.string() + "]==])\n"
                   "set(VELK_GROUP_LIST [==[" + (dir / "groups.cmake").string() + "]==])\n"
                   "set(VELK_GROUP_ENV A=1)\nset(VELK_GROUP_ENV_MODIFICATION B=set:2)\n"
                   "set(VELK_GROUP_ALONE \"MathTest.Slow;Elsewhere.Case\")\n"
                   "include([==[" VELK_TEST_SOURCE_DIR "/cmake/test_groups.cmake]==])\n");
    const auto r = run(Sandbox::own, {"cmake", "-P", (dir / "run.cmake").string()});
    ASSERT_TRUE(r.ok()) << r.out << r.err;
    EXPECT_EQ(r.err.find("Warning"), std::string::npos) << r.err;
    const std::string prog = (dir / "prog").string();
    EXPECT_EQ(read_text(dir / "tests.txt").value_or(""),
              "MathTest.Slow;" + prog + ";--gtest_filter=MathTest.Slow\n"
              "MathTest.*;" + prog + ";--gtest_filter=MathTest.*-MathTest.Slow\n"
              "Bootstraps/LookupTest.*;" + prog + ";--gtest_filter=Bootstraps/LookupTest.*\n"
              "TypedSuite/0.*;" + prog + ";--gtest_filter=TypedSuite/0.*\n");
}

}  // namespace
}  // namespace common
