// The node's port as the operator sets it, against the real program: a port the kernel picks is the one
// the banner and both bootstrap registrations state, and a port no socket can have stops the node before
// it listens or tells anyone anything. And the first run's self test on a node with no bootstrap node.

#include <gtest/gtest.h>

#include <string>

#include "common/json.h"
#include "common/test_support.h"
#include "tests/e2e/node_process.h"
#include "tests/fakes/fake_bootstrap.h"

namespace tests::e2e {
namespace {

using tests::fakes::FakeBootstrap;

TEST(NodePortTest, KernelChosenPortIsTheOneTheBannerAndBothRegistrationsState) {
    FakeBootstrap boot;
    NodeOptions o;
    o.kernel_port = true;
    o.env["VELK_BOOTSTRAP_URL"] = boot.url();
    o.env["VELK_IP_ECHO_URL"] = boot.url() + "/ip";
    NodeProcess node(o);
    ASSERT_NE(node.port(), 0);
    EXPECT_TRUE(process_listens_on(node.pid(), node.port()));
    const std::string out = node.stdout_text();
    EXPECT_EQ(out.find("localhost:0"), std::string::npos) << out;
    EXPECT_NE(out.find("   API:       http://localhost:" + std::to_string(node.port()) + "\n"),
              std::string::npos)
        << out;
    EXPECT_NE(
        out.find("   Self-test: http://localhost:" + std::to_string(node.port()) + "/brain/self-test\n"),
        std::string::npos)
        << out;

    // The program's registration and the API's own discovery task both register.
    ASSERT_TRUE(boot.wait_for("/network/bootstrap/register", 2, 60.0)) << node.stdout_text();
    std::size_t registrations = 0;
    for (const auto& c : boot.calls()) {
        if (c.path != "/network/bootstrap/register") continue;
        ++registrations;
        EXPECT_EQ(common::parse_json(c.body)["port"], node.port()) << c.body;
    }
    EXPECT_GE(registrations, 2u);
}

TEST(NodePortTest, PortsNoSocketCanHaveStopTheNodeBeforeItListens) {
    struct Case {
        const char* value;
        const char* shown;
    };
    const Case cases[] = {
        {"70000", "not \"70000\""},
        {"-5", "not \"-5\""},
        {"99999999999999999999", "not \"99999999999999999999\""},
        {"80x", "not \"80x\""},
    };
    for (const auto& c : cases) {
        FakeBootstrap boot;
        common::testing::TempRoot root;
        std::string out;
        const int status = run_node_to_exit({{"VELK_PORT", c.value}, {"VELK_BOOTSTRAP_URL", boot.url()}},
                                            root.path(), 60.0, &out);
        EXPECT_EQ(status, 2) << c.value << ":\n" << out;
        EXPECT_NE(
            out.find("[VELK] Cannot start: VELK_PORT must be a whole number from 0 to 65535, " + std::string(c.shown) +
                     " (0: a free port the system chooses)\n"),
            std::string::npos)
            << c.value << ":\n"
            << out;
        EXPECT_EQ(out.find("API:"), std::string::npos)
            << "a banner states a port the node never takes: " << out;
        EXPECT_EQ(boot.count("/network/bootstrap/register"), 0u) << c.value;
    }
}

// The README's first run has no bootstrap node: the self test says that this test had nothing to reach,
// and that nothing failed.
TEST(NodeFirstRunTest, SelfTestWithoutBootstrapSkipsThatTestAndWarnsOfNothing) {
    NodeProcess node;
    ASSERT_TRUE(eventually([&] { return node.stdout_text().find("  Result: ") != std::string::npos; }, 60.0))
        << node.stdout_text();
    const std::string out = node.stdout_text();
    EXPECT_NE(out.find("  [SKIP] Bootstrap server reachable\n         not configured"), std::string::npos)
        << out;
    EXPECT_NE(out.find("  Result: 12/13 passed, 1 skipped ("), std::string::npos) << out;
    EXPECT_NE(out.find("  All systems operational.\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("[FAIL]"), std::string::npos) << out;
    EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;

    // The self test starts work, so it answers only a caller that names itself (the dashboard sends this).
    const HttpReply report = node.get("/brain/self-test", {{"X-Velk-Page", "dashboard"}});
    ASSERT_EQ(report.status, 200) << report.body;
    const common::Json r = common::parse_json(report.body);
    EXPECT_EQ(r["failed"], 0);
    EXPECT_EQ(r["skipped"], 1);
    EXPECT_EQ(r["all_passed"], true);
}

}  // namespace
}  // namespace tests::e2e
