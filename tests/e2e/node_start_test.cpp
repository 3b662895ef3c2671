// The real velk_node binary on loopback: start-up, registration with a fake bootstrap node, the API frame
// over real sockets, and shutdown by signal.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "common/json.h"
#include "tests/e2e/node_process.h"
#include "tests/fakes/fake_bootstrap.h"

namespace tests::e2e {
namespace {

using tests::fakes::FakeBootstrap;

TEST(NodeStartTest, RegistersWithBootstrapServesApiAndStopsOnSigterm) {
    FakeBootstrap boot;
    NodeOptions o;
    o.env["VELK_BOOTSTRAP_URL"] = boot.url();
    o.env["VELK_IP_ECHO_URL"] = boot.url() + "/ip";
    NodeProcess node(o);

    // Registration, wallet announcement and the first heartbeats reach the bootstrap node.
    ASSERT_TRUE(boot.wait_for("/network/bootstrap/register", 1, 10.0)) << node.stdout_text();
    ASSERT_TRUE(boot.wait_for("/brain/register-node", 1, 10.0));
    ASSERT_TRUE(boot.wait_for("/brain/heartbeat", 1, 10.0));
    ASSERT_TRUE(boot.wait_for("/network/bootstrap/heartbeat/key-1", 1, 10.0));
    EXPECT_EQ(boot.count("/node/wallet"), 1u);
    for (const auto& c : boot.calls()) {
        if (c.path == "/network/bootstrap/register") {
            auto body = common::parse_json(c.body);
            EXPECT_EQ(body["port"], node.port());
            EXPECT_EQ(body["host"], "198.51.100.20");
            EXPECT_EQ(body["ed25519_pubkey"].get<std::string>().size(), 64u);  // the identity was created
            EXPECT_EQ(c.user_agent, "VELK-Node/1.5.7");
        }
    }

    // The small routes answer; the chain routes answer once start-up has built the chain; pages go to
    // the web site.
    auto rl = node.get("/rate-limit");
    EXPECT_EQ(rl.status, 200);
    EXPECT_EQ(common::parse_json(rl.body)["client_ip"], "127.0.0.1");
    auto chain = node.get("/chain/blocks");
    EXPECT_EQ(chain.status, 200);
    EXPECT_EQ(common::parse_json(chain.body)["blocks"][0]["index"], 0);
    EXPECT_EQ(node.get("/index.html").status, 302);
    EXPECT_EQ(node.get("/nothing/here").status, 404);
    auto key = node.post("/admin/api-keys", R"({"name": "e2e"})");
    EXPECT_EQ(key.status, 200);
    std::string api_key = common::parse_json(key.body)["api_key"];
    auto verify = node.get("/auth/verify", {{"Authorization", "Bearer " + api_key}});
    EXPECT_EQ(common::parse_json(verify.body)["key_name"], "e2e");

    // A chunked body over the limit is refused even though it announces no length.
    std::string chunked = "POST /admin/api-keys HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    std::string chunk(65536, 'x');
    for (int i = 0; i < 32; ++i) chunked += "10000\r\n" + chunk + "\r\n";
    chunked += "0\r\n\r\n";
    auto big = node.raw(chunked);
    EXPECT_EQ(big.status, 413);
    EXPECT_EQ(big.body, R"({"detail":"Payload too large. Max 1 MB."})");

    auto status = node.stop(SIGTERM);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    std::string out = node.stdout_text();
    EXPECT_NE(out.find("   VELK Node v1.5.7\n"), std::string::npos);
    EXPECT_NE(out.find("[VELK] Registered — peers: 2\n"), std::string::npos);
    EXPECT_NE(out.find("\n\n[VELK] Graceful shutdown...\n[VELK] Shutdown complete.\n"), std::string::npos)
        << out;
    EXPECT_EQ(boot.count("/network/bootstrap/deregister"), 0u);  // no wallet, no leave notice
}

TEST(NodeStartTest, LeaveNoticeGoesToTheDefaultBootstrapWhenAWalletIsSet) {
    FakeBootstrap configured;
    FakeBootstrap default_boot;
    NodeOptions o;
    o.env["VELK_BOOTSTRAP_URL"] = configured.url();
    o.env["VELK_DEFAULT_BOOTSTRAP_URL"] = default_boot.url();
    o.env["WALLET"] = "velk_0123456789abcdef0123456789abcdef01234567";
    NodeProcess node(o);
    ASSERT_TRUE(configured.wait_for("/network/bootstrap/register", 1, 10.0));
    EXPECT_EQ(node.stop(SIGINT), std::optional<int>(0));
    ASSERT_EQ(default_boot.count("/network/bootstrap/deregister"), 1u);
    EXPECT_EQ(common::parse_json(default_boot.calls().back().body),
              common::Json::parse(R"({"wallet": "velk_0123456789abcdef0123456789abcdef01234567"})"));
    EXPECT_EQ(configured.count("/network/bootstrap/deregister"), 0u);
    EXPECT_NE(node.stdout_text().find("[VELK] Shutdown complete."), std::string::npos);
}

TEST(NodeStartTest, PortInUseEndsWithTheErrorFrameAndFailureStatus) {
    NodeProcess first;
    auto root = first.root() / "second";
    std::string out;
    int status = run_node_to_exit({{"VELK_PORT", std::to_string(first.port())}}, root, 15.0, &out);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(out.find("   VELK Node — ERROR"), std::string::npos) << out;
    EXPECT_NE(out.find("cannot listen on 127.0.0.1:" + std::to_string(first.port())), std::string::npos);
}

// Tests run side by side share one pool of ports: a node answering on the port picked for another is never
// taken for it.
TEST(NodeStartTest, AnotherNodeOnThePortIsNotTakenForTheOneStarted) {
    NodeProcess first;
    EXPECT_TRUE(process_listens_on(first.pid(), first.port()));
    EXPECT_FALSE(process_listens_on(::getpid(), first.port()));
    NodeOptions o;
    o.port = first.port();
    try {
        NodeProcess second(o);
        ADD_FAILURE() << "the first node's answers were taken for the second's";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("cannot listen on 127.0.0.1:" + std::to_string(first.port())),
                  std::string::npos)
            << e.what();
    }
    EXPECT_TRUE(first.running());
}

}  // namespace
}  // namespace tests::e2e
