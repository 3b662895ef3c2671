#include "common/thread.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "common/fs.h"
#include "common/thread_table.h"
#include "common/text.h"

namespace common {
namespace {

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

TEST(ThreadTest, ARunningThreadsNameMatchesItsDeclaration) {
    const ThreadDeclaration http{"velk-http-<n>", "", "", ""}, update{"velk-tray-update", "", "", ""};
    struct Case {
        const ThreadDeclaration& d;
        const char* seen;
        bool matches;
    };
    const Case cases[] = {
        {http, "velk-http-0", true},     {http, "velk-http-12", true},      {http, "velk-http-", false},
        {http, "velk-http-x", false},    {http, "velk-http-1a", false},     {update, "velk-tray-updat", true},
        {update, "velk-tray-update", true}, {update, "velk-tray-upd", false}, {update, "velk-tray-updates", false},
    };
    for (const auto& c : cases) EXPECT_EQ(thread_name_matches(c.d, c.seen), c.matches) << c.d.name << " / " << c.seen;
}

}  // namespace
}  // namespace common
