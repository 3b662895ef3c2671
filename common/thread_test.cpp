#include "common/thread.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <tuple>

#include "common/fs.h"
#include "common/process.h"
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
        ThreadName name;
        std::string seen;  // what the kernel keeps: 15 bytes
    };
    const Case cases[] = {{"velk-test", "velk-test"},
                          {ThreadFamily("velk-test-<n>").numbered(1234567), "velk-test-12345"}};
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
    const ThreadDeclaration http{"velk-http-<n>", "", "", ""}, bridge{"velk-bridge", "", "", ""};
    const std::tuple<const ThreadDeclaration&, const char*, bool> cases[] = {  // declared; seen; matches
        {http, "velk-http-0", true},   {http, "velk-http-12345", true}, {http, "velk-http-", false},
        {http, "velk-http-x", false},  {http, "velk-http-1a", false},   {http, "velk-https-1", false},
        {bridge, "velk-bridge", true}, {bridge, "velk-bridg", false},   {bridge, "velk-bridges", false},
    };
    for (const auto& [d, seen, matches] : cases)
        EXPECT_EQ(thread_name_matches(d, seen), matches) << d.name << " / " << seen;
}

// The compiler holds every start to the declarations: an undeclared name, one given at run time, a family
// without its number or one without `<n>`, a start outside the module its "started by" names do not
// compile, nor does a name the kernel would cut, in tests too. Product code that defines the macro test
// programs are given is still product code.
TEST(ThreadTest, AStartUnderAnUndeclaredNameDoesNotCompile) {
    const char* const bridge = "velk/bridge/bridge.cpp";
    const char* const server = "velk/api/server.cpp";
    const std::tuple<const char*, const char*, bool, bool> cases[] = {  // name; file; in test code; compiles
        {"\"velk-bridge\"", bridge, false, true},
        {"ThreadFamily(\"velk-http-<n>\").numbered(7)", server, false, true},
        {"\"velk-bridge\"", server, false, false},
        {"ThreadFamily(\"velk-http-<n>\").numbered(7)", bridge, false, false},
        {"\"velk-undeclared\"", bridge, false, false}, {"std::string(\"velk-bridge\")", bridge, false, false},
        {"\"velk-http-<n>\"", server, false, false}, {"\"a-name-of-twenty-chars\"", bridge, true, false},
        {"ThreadFamily(\"velk-long-family-<n>\").numbered(1)", bridge, true, false},
        {"ThreadFamily(\"ab\").numbered(1)", bridge, true, false}};
    for (const auto& [name, file, test_code, compiles] : cases) {
        // The snippet is the file `file` to the compiler (__builtin_FILE follows #line).
        const std::string src = "#line 1 \"" + std::string(file) + "\"\n#include \"common/thread.h\"\n" +
                                "using namespace common;\nvoid f() {\n" +
                                ("start_thread(" + std::string(name) + ", [] {}).join(); }\n");
        const auto r = run(Sandbox::own, {"g++", "-std=c++20", "-fsyntax-only", "-x", "c++", "-", "-I",
                                          VELK_TEST_SOURCE_DIR,
                                          test_code ? "-I" VELK_TEST_SOURCE_DIR "/cmake/test_mode" : "-DVELK_TEST_SOURCE_DIR"},
                           {.timeout_s = 300, .stdin_data = src});
        EXPECT_EQ(r.ok(), compiles) << name << " in " << file << (test_code ? " (test code): " : ": ")
                                    << r.err.substr(0, 999);
    }
}

}  // namespace
}  // namespace common
