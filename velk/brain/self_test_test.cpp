/*
 * Exercises the self test through its two functions that return a value: run_self_test, whose
 * report is checked result by result, and format_self_test, whose console text is compared with
 * literal strings. Results are addressed by position, so the order of the thirteen tests is part
 * of what is pinned here: index 4 is the verifier and index 12 the bootstrap check. Each case that
 * performs a run first sets up a TempRoot, then chooses the bootstrap situation: a fake server, a
 * dead address or no address. The last case counts the threads of the process around repeated
 * runs.
 */
#include "velk/brain/self_test.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "common/test_support.h"
#include "tests/fakes/fake_bootstrap.h"
#include "velk/brain/system_reader.h"
#include "velk/version.h"

namespace velk::brain {
namespace {

// Linux lists one directory entry per live thread of the process under this path, so counting
// entries counts threads.
std::size_t thread_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

TEST(SelfTestTest, AllThirteenPassAgainstAReachableBootstrap) {
    common::testing::TempRoot root;
    tests::fakes::FakeBootstrap bootstrap;
    SelfTestOptions o;
    o.bootstrap_url = bootstrap.url();
    const auto r = run_self_test(o);
    EXPECT_EQ(r["passed"], 13);
    EXPECT_EQ(r["total"], 13);
    EXPECT_EQ(r["all_passed"], true);
    const auto& res = r["results"];
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"AES-256-GCM encrypt/decrypt", "OK — 55 bytes ciphertext"},
        {"Ed25519 sign/verify", "OK — sig 64 bytes"},
        {"Shamir K-of-N split/reconstruct", "OK — 5 shares, threshold 3"},
        {"Fragment Engine (encrypt + split)", "OK — 4 encrypted fragments"},
        {"Redundant Verifier (BFT consensus)", "OK — 3/3 agree, consensus=reached"},
        {"Commit-Reveal scheme", "OK — commit matches reveal"},
        {"Erasure Coding (Reed-Solomon)", "OK — 3→5, lost 2, recovered"},
    };
    // Only results with a fixed detail text are in the table; those that carry a measured or
    // machine-dependent figure are matched by prefix or pattern below.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(res[i]["name"], expected[i].first);
        EXPECT_EQ(res[i]["detail"], expected[i].second);
    }
    // rfind with start position 0 can only match at the beginning, so a result of 0 means the text
    // starts with this prefix.
    EXPECT_EQ(res[7]["detail"].get<std::string>().rfind("OK — platform=linux, ram=", 0), 0u);
    EXPECT_EQ(res[8]["detail"], "OK — 2 nodes, 1 region, route=1 targets");
    EXPECT_TRUE(std::regex_match(res[9]["detail"].get<std::string>(),
                                 std::regex("OK — 3 sigs aggregated, [0-9]+\\.[0-9]x reduction")));
    EXPECT_EQ(res[10]["detail"], "OK — backend=software, seal/unseal match");
    EXPECT_TRUE(std::regex_match(res[11]["detail"].get<std::string>(), std::regex("OK — 2/3 verified, [0-9]+ms")));
    EXPECT_EQ(res[12]["detail"], "OK — v?, 0 nodes alive");
    // One run asks the bootstrap node for its status exactly once; a retry or a second probe would
    // break this count.
    EXPECT_EQ(bootstrap.count("/network/bootstrap/status"), 1u);
    EXPECT_EQ(bootstrap.calls().back().user_agent, "VELK-SelfTest/1.0");
}

TEST(SelfTestTest, UnreachableBootstrapAndAThrowingTestFailAlone) {
    common::testing::TempRoot root;
    SelfTestOptions o;
    // Nothing normally listens on port 1 of the loopback address, so the connection fails without
    // leaving the machine.
    o.bootstrap_url = "http://127.0.0.1:1";
    o.before_each = [](std::size_t i) {
        // Position 4 is the verifier test. The exception's text must become that result's detail,
        // and position 5 must still pass, which shows that the throw is contained within one test.
        if (i == 4) throw std::runtime_error("verifier exploded");
    };
    const auto r = run_self_test(o);
    // The two failures are the forced one at 4 and the unreachable bootstrap at 12.
    EXPECT_EQ(r["failed"], 2);
    EXPECT_EQ(r["all_passed"], false);
    EXPECT_EQ(r["results"][4]["passed"], false);
    EXPECT_EQ(r["results"][4]["detail"], "verifier exploded");
    EXPECT_EQ(r["results"][5]["passed"], true);
    EXPECT_EQ(r["results"][12]["detail"].get<std::string>().rfind("UNREACHABLE — ", 0), 0u);
}

// The first-run default: no bootstrap address anywhere. Nothing on this machine failed, so the run says so.
TEST(SelfTestTest, UnconfiguredBootstrapIsSkippedNotFailed) {
    common::testing::TempRoot root;
    // Both variables are removed so that a value set in the surrounding environment cannot turn
    // the expected skip into a real request.
    root.unset("VELK_BOOTSTRAP_URL");
    root.unset("VELK_DEFAULT_BOOTSTRAP_URL");
    const auto r = run_self_test({});
    EXPECT_EQ(r["passed"], 12);
    EXPECT_EQ(r["failed"], 0);
    EXPECT_EQ(r["skipped"], 1);
    EXPECT_EQ(r["total"], 13);
    EXPECT_EQ(r["all_passed"], true);
    const auto& boot = r["results"][12];
    EXPECT_EQ(boot["name"], "Bootstrap server reachable");
    // A skipped result still has passed set to false, so a reader of the report must look at
    // "skipped" before treating it as a failure.
    EXPECT_EQ(boot["passed"], false);
    EXPECT_EQ(boot["skipped"], true);
    EXPECT_EQ(boot["detail"].get<std::string>().rfind("not configured", 0), 0u) << boot["detail"];
    // The fingerprint's memory figure is the one the resource limiter reads, beside the class it hashes.
    const auto total = SystemReader().total_memory_bytes();
    ASSERT_TRUE(total);
    const std::string fingerprint = r["results"][7]["detail"];
    // The division is by whole integers, so the expected figure is rounded down to full megabytes.
    EXPECT_NE(fingerprint.find("class (" + std::to_string(*total / 1048576) + "MB total)"), std::string::npos)
        << fingerprint;
    const std::string text = format_self_test(r);
    EXPECT_NE(text.find("  [SKIP] Bootstrap server reachable\n         not configured"), std::string::npos)
        << text;
    EXPECT_NE(text.find("  Result: 12/13 passed, 1 skipped ("), std::string::npos) << text;
    EXPECT_NE(text.find("  All systems operational.\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("WARNING"), std::string::npos) << text;
    EXPECT_EQ(text.find("[FAIL]"), std::string::npos) << text;
}

TEST(SelfTestTest, PrintedLayout) {
    // This hand-made report has no "skipped" key, so the formatter must cope without it and leave
    // the skipped part out of the result line.
    common::Json report = {
        {"passed", 1},
        {"failed", 1},
        {"total", 2},
        {"all_passed", false},
        {"duration_ms", 12.6},
        {"results",
         {{{"name", "A"}, {"passed", true}, {"detail", "OK — fine"}, {"ms", 1.4}},
          {{"name", "B"}, {"passed", false}, {"detail", "FAIL — broken"}, {"ms", 10.5}}}}};
    const std::string rule = "  ========================================";
    const std::string text = format_self_test(report);
    // The times show the rounding to whole milliseconds: 1.4 gives 1, 12.6 gives 13, and the exact
    // half 10.5 goes to the even 10.
    const std::string expected = "\n  VELK Node v" + std::string(velk::VERSION) + " — Self Test\n" + rule +
                                 "\n  [PASS] A\n         OK — fine (1ms)\n  [FAIL] B\n         FAIL — broken (10ms)\n\n" +
                                 rule + "\n  Result: 1/2 passed (13ms)\n  WARNING: 1 test(s) failed!\n\n";
    EXPECT_EQ(text, expected);
    // Only the flag changes while "failed" stays 1, so the closing line is shown to follow
    // all_passed and not the count.
    report["all_passed"] = true;
    EXPECT_NE(format_self_test(report).find("  All systems operational.\n"), std::string::npos);
}

TEST(SelfTestTest, RunsLeaveNoThreadsBehind) {
    common::testing::TempRoot root;
    root.unset("VELK_ADAPTIVE");
    // The fake bootstrap serves each request on a thread that may still be closing when the run returns, so
    // threads are counted only once its server has stopped and joined them.
    auto runs = [](int n) {
        tests::fakes::FakeBootstrap bootstrap;
        SelfTestOptions o;
        o.bootstrap_url = bootstrap.url();
        for (int i = 0; i < n; ++i) run_self_test(o);
    };
    // The first run lets threads that live as long as the process start before the baseline is
    // taken. After that, a leak of one thread per run would show up as 20 extra.
    runs(1);
    const std::size_t before = thread_count();
    runs(20);
    EXPECT_EQ(thread_count(), before);
}

}  // namespace
}  // namespace velk::brain
