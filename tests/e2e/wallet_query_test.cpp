// A wallet user runs a chain query on a real velk_node: the node that holds the wallet's key signs its lock
// and payout; a query naming another wallet is refused and changes no balance.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "common/hash.h"
#include "common/json.h"
#include "common/test_support.h"
#include "tests/e2e/node_process.h"
#include "velk/crypto/wallet.h"

namespace tests::e2e {
namespace {

using common::Json;

Json json_of(const HttpReply& r) { return r.body.empty() ? Json() : common::parse_json(r.body); }

TEST(WalletQueryTest, OwnWalletPaysAndAnotherWalletIsRefusedWithNothingChanged) {
    const velk::crypto::WalletKeyPair own = velk::crypto::create_wallet();
    const velk::crypto::WalletKeyPair other = velk::crypto::create_wallet();
    common::testing::TempRoot keys;
    const auto key_file = keys.path() / "wallet.key";
    std::ofstream(key_file) << common::base64_encode(own.private_key) << "\n";

    NodeOptions o;
    o.env["WALLET"] = own.address;
    o.env["VELK_WALLET_KEY_FILE"] = key_file.string();
    NodeProcess node(o);
    bool up = false;
    for (int i = 0; i < 200 && !up; ++i) {
        up = node.get("/health").status == 200;
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(up) << node.stdout_text();
    const std::map<std::string, std::string> json_headers{{"Content-Type", "application/json"}};

    struct Case {
        const char* name;
        std::string user;
        bool success;
    };
    const std::vector<Case> cases = {
        {"another wallet named by the caller", other.address, false},
        {"the wallet whose key the node holds", own.address, true},
        {"another wallet again after a paid query", other.address, false},
    };
    for (const auto& c : cases) {
        const Json before = json_of(node.get("/accounts"));
        Json q = json_of(node.post("/query", Json{{"query", "How many shards hold the matrix?"}, {"user", c.user}}.dump(),
                                   json_headers));
        EXPECT_EQ(q["success"], c.success) << c.name << ": " << q.dump();
        if (!c.success) {
            EXPECT_NE(q.value("error", "").find("Signature required for wallet sender"), std::string::npos) << q.dump();
            EXPECT_EQ(json_of(node.get("/accounts")), before) << c.name;
            EXPECT_EQ(node.get("/account/" + other.address).status, 404) << c.name;
        }
    }
    Json account = json_of(node.get("/account/" + own.address));
    // 100 Kerit welcome credit, 1 Kerit paid for the query.
    EXPECT_DOUBLE_EQ(account["balance"].get<double>(), 99.0) << account.dump();
}

}  // namespace
}  // namespace tests::e2e
