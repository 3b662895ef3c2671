#include "common/thread.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/fs.h"
#include "common/launch_test_support.h"
#include "common/process.h"
#include "common/text.h"

namespace common {
namespace {

namespace fs = std::filesystem;

std::string own_thread_name() {
    const auto tid = static_cast<long>(::syscall(SYS_gettid));
    return strip(read_text("/proc/self/task/" + std::to_string(tid) + "/comm").value_or(""));
}

TEST(ThreadTest, EveryStartedThreadCarriesItsName) {
    struct Case {
        std::string name;
        std::string seen;  // what the kernel keeps: 15 bytes
    };
    const Case cases[] = {{"velk-test", "velk-test"}, {"a-name-of-twenty-chars", "a-name-of-twent"}};
    for (const auto& c : cases) {
        std::string seen;
        start_thread(c.name, [&] { seen = own_thread_name(); }).join();
        EXPECT_EQ(seen, c.seen);
        std::string seen_j;
        start_jthread(c.name, [&](std::stop_token) { seen_j = own_thread_name(); }).join();
        EXPECT_EQ(seen_j, c.seen);
    }
}

TEST(ThreadTest, AJoiningThreadSeesItsStopRequest) {
    std::atomic<bool> saw_stop{false};
    {
        std::jthread t = start_jthread("velk-stop", [&](std::stop_token stop) {
            while (!stop.stop_requested()) std::this_thread::yield();
            saw_stop = true;
        });
    }  // the jthread asks for the stop and joins here
    EXPECT_TRUE(saw_stop.load());
}

// The objects of the product's own targets in this build (test targets, fakes and benchmarks left out).
std::vector<fs::path> product_objects(const fs::path& build) {
    std::vector<fs::path> objects;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(build, ec); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& p = it->path();
        if (p.extension() != ".o") continue;
        const std::string rel = p.lexically_relative(build).string();
        if (rel.starts_with("tests/") || rel.starts_with("bench/") || rel.starts_with("CMakeFiles/")) continue;
        if (rel.find("_tests.dir/") != std::string::npos) continue;
        objects.push_back(p);
    }
    return objects;
}

// Starts are proven from the build, not read from the text: of the product's objects only this file's
// imports the C++ library's thread start (which std::thread, std::jthread and std::async all reach), so a
// thread started anywhere else, by whatever spelling, is caught.
TEST(ThreadTest, OnlyThisFilesObjectStartsThreads) {
    const char* dir = std::getenv("VELK_TEST_BINARY_DIR");
    if (!dir || !*dir) GTEST_SKIP() << "VELK_TEST_BINARY_DIR is not set (run through ctest)";
    if (!on_path("nm")) GTEST_SKIP() << "nm is not installed";
    const auto objects = product_objects(dir);
    ASSERT_GT(objects.size(), 50u) << "the build's product objects were not found under " << dir;
    std::set<std::string> starters;
    bool own_object_seen = false;
    for (std::size_t at = 0; at < objects.size(); at += 200) {
        std::vector<std::string> argv = {"nm", "-A", "-C", "-u"};
        for (std::size_t i = at; i < std::min(objects.size(), at + 200); ++i) argv.push_back(objects[i].string());
        ProcessOptions o;
        o.timeout_s = 120;
        o.max_output = 512u << 20;
        const auto r = testing::run_from_test(argv, o);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            if (line.find("std::thread::_M_start_thread") == std::string::npos) continue;
            const std::string object = line.substr(0, line.find(':'));
            if (object.ends_with("velk_common.dir/thread.cpp.o")) {
                own_object_seen = true;
                continue;
            }
            starters.insert(fs::path(object).lexically_relative(dir).string());
        }
    }
    EXPECT_TRUE(own_object_seen) << "common/thread.cpp's own object was not found, or starts no thread";
    for (const auto& s : starters) ADD_FAILURE() << s << " starts a thread outside common::start_thread";
}

}  // namespace
}  // namespace common
