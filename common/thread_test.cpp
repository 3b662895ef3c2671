#include "common/thread.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/build_export.h"
#include "common/fs.h"
#include "common/launcher_imports.h"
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

// Starts are proven from the build, not read from the text: of the objects holding the product's own files
// (the build's export says which files those are, build.ninja which object holds each), only this file's
// imports the C++ library's thread start (which std::thread, std::jthread and std::async all reach), so a
// thread started anywhere else, by whatever spelling, is caught.
TEST(ThreadTest, OnlyThisFilesObjectStartsThreads) {
    const char* dir = std::getenv("VELK_TEST_BINARY_DIR");
    if (!dir || !*dir) GTEST_SKIP() << "VELK_TEST_BINARY_DIR is not set (run through ctest)";
    if (!on_path("nm")) GTEST_SKIP() << "nm is not installed";
    const std::vector<std::string> files = build_export::read(dir).product_files();
    const std::set<std::string> product(files.begin(), files.end());
    std::map<std::string, std::vector<std::string>> objects;  // built product object -> its sources
    for (auto& b : launcher_imports::build_objects(dir, VELK_TEST_SOURCE_DIR)) {
        std::error_code ec;
        const bool ours = std::any_of(b.sources.begin(), b.sources.end(), [&](const auto& f) { return product.count(f); });
        if (ours && fs::exists(b.object, ec)) objects[b.object.string()] = std::move(b.sources);
    }
    ASSERT_FALSE(objects.empty()) << "no product object is built under " << dir;
    std::set<std::string> starters;
    bool own_object_seen = false;
    std::vector<std::string> all;
    for (const auto& [object, sources] : objects) all.push_back(object);
    for (std::size_t at = 0; at < all.size(); at += 200) {
        std::vector<std::string> argv = {"nm", "-A", "-C", "-u"};
        for (std::size_t i = at; i < std::min(all.size(), at + 200); ++i) argv.push_back(all[i]);
        ProcessOptions o;
        o.timeout_s = 120;
        o.max_output = 512u << 20;
        const auto r = testing::run_from_test(argv, o);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            if (line.find("std::thread::_M_start_thread") == std::string::npos) continue;
            const std::string object = line.substr(0, line.find(':'));
            const auto& sources = objects[object];
            if (sources == std::vector<std::string>{"common/thread.cpp"}) {
                own_object_seen = true;
                continue;
            }
            std::string held;
            for (const auto& f : sources) held += (held.empty() ? "" : ", ") + f;
            starters.insert(object + " (" + held + ")");
        }
    }
    EXPECT_TRUE(own_object_seen) << "common/thread.cpp's own object was not found, or starts no thread";
    for (const auto& s : starters) ADD_FAILURE() << s << " starts a thread outside common::start_thread";
}

}  // namespace
}  // namespace common
