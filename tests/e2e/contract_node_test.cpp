// The real velk_node serves the contract machine: an example deploys and runs, a remote caller without a
// key is refused, and after a restart the contract comes back from the chain store with its last storage.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/json.h"
#include "common/test_support.h"
#include "tests/e2e/node_process.h"

namespace tests::e2e {
namespace {

using common::Json;

TEST(ContractNodeTest, DeployedContractKeepsItsStorageAcrossARestart) {
    common::testing::TempRoot dir;
    NodeOptions o;
    o.env["VELK_ROOT"] = dir.path().string();
    o.env["VELK_HOME"] = (dir.path() / "velk").string();
    o.env["HOME"] = (dir.path() / "home").string();
    o.env["VELK_BOOTSTRAP_URL"] = "";
    o.env["WALLET"] = "";
    const std::map<std::string, std::string> json_header{{"Content-Type", "application/json"}};

    std::string address;
    {
        NodeProcess node(o);
        ASSERT_TRUE(wait_for_health(node, 20));
        HttpReply made = node.post("/contract/deploy-example/counter", "");
        ASSERT_EQ(made.status, 200) << made.body;
        address = common::parse_json(made.body)["contract_address"];
        const std::string run = Json{{"contract_address", address}, {"caller", "e2e"}}.dump();
        for (int i = 0; i < 2; ++i) {
            HttpReply r = node.post("/contract/execute", run, json_header);
            ASSERT_EQ(r.status, 200) << r.body;
            EXPECT_EQ(common::parse_json(r.body)["success"], true) << r.body;
        }
        // A caller that is not local and carries no API key may not deploy.
        HttpReply remote =
            node.post("/contract/deploy-example/counter", "", {{"X-Forwarded-For", "203.0.113.9"}});
        EXPECT_EQ(remote.status, 401) << remote.body;
        EXPECT_EQ(common::parse_json(node.get("/project/status").body)["progress"]["total"], 0);
        node.stop();
    }
    NodeProcess again(o);
    ASSERT_TRUE(wait_for_health(again, 20));
    HttpReply storage = again.get("/contract/" + address + "/storage");
    ASSERT_EQ(storage.status, 200) << storage.body;
    EXPECT_EQ(common::parse_json(storage.body)["storage"], (Json{{"counter", 2}}));
    EXPECT_NE(again.stdout_text().find("[VELK] Restored: 1 contracts"), std::string::npos);
}

}  // namespace
}  // namespace tests::e2e
