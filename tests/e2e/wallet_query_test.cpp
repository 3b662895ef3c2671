// A wallet user runs a chain query on a real velk_node: the node that holds the wallet's key, or was sent
// it with the query, signs its lock and payout; a query naming another wallet is refused and changes no
// balance.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "common/hash.h"
#include "common/json.h"
#include "common/test_support.h"
#include "tests/e2e/node_process.h"
#include "velk/crypto/keys.h"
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
        Json q = json_of(node.post("/query", Json{{"query", "12 + 30"}, {"user", c.user}}.dump(),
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

// The dashboard's way: the asker sends its wallet's key with the query. The key pays for its own wallet's
// query only, is not kept after it, and is never written to the node's output.
TEST(WalletQueryTest, KeySentWithTheQueryPaysForItsOwnWalletOnly) {
    const velk::crypto::WalletKeyPair own = velk::crypto::create_wallet();
    const velk::crypto::WalletKeyPair other = velk::crypto::create_wallet();
    NodeProcess node;
    ASSERT_TRUE(wait_for_health(node, 60.0)) << node.stdout_text();
    const std::map<std::string, std::string> json_headers{{"Content-Type", "application/json"}};
    const std::string own_key = common::base64_encode(own.private_key);

    struct Case {
        const char* name;
        std::string key;
        int status;
        std::string refusal;  // the detail, or the query's error when the status is 200
        bool success;
    };
    const std::vector<Case> cases = {
        {"another wallet's key", common::base64_encode(other.private_key), 403,
         "Ed25519 key does not match the asking wallet", false},
        {"no key at all", "not a key", 400, "private_key is not an Ed25519 wallet key", false},
        {"the wallet's own key", own_key, 200, "", true},
        {"the key is not kept after its query", "", 200, "Signature required for wallet sender", false},
    };
    for (const auto& c : cases) {
        const Json before = json_of(node.get("/accounts"));
        // A question the node answers: one it holds no answer for is refused before anything is locked.
        Json body{{"query", "12 + 30"}, {"user", own.address}};
        if (!c.key.empty()) body["private_key"] = c.key;
        const HttpReply r = node.post("/query", body.dump(), json_headers);
        ASSERT_EQ(r.status, c.status) << c.name << ": " << r.body;
        const Json q = json_of(r);
        if (c.status != 200) {
            EXPECT_EQ(q["detail"], c.refusal) << c.name;
        } else {
            EXPECT_EQ(q["success"], c.success) << c.name << ": " << r.body;
            if (!c.success) {
                EXPECT_EQ(q["error"].get<std::string>().rfind("Step 1 failed: " + c.refusal, 0), 0u)
                    << c.name << ": " << r.body;
            }
        }
        if (!c.success) EXPECT_EQ(json_of(node.get("/accounts")), before) << c.name;
    }
    // 100 Kerit welcome credit, 1 Kerit paid for the one query that was signed.
    EXPECT_DOUBLE_EQ(json_of(node.get("/account/" + own.address))["balance"].get<double>(), 99.0);
    EXPECT_EQ(node.stdout_text().find(own_key), std::string::npos);
    EXPECT_EQ(node.stderr_text().find(own_key), std::string::npos);
}

// A node started with no JWT secret in its settings or .env logs a wallet in all the same, with a secret
// of its own kept in its data folder.
TEST(WalletQueryTest, FreshNodeLogsAWalletInWithoutASecretSetting) {
    const velk::crypto::WalletKeyPair w = velk::crypto::create_wallet();
    NodeOptions o;
    o.env["JWT_SECRET"] = "";
    o.env["AGENT_SECRET"] = "";
    NodeProcess node(o);
    bool up = false;
    for (int i = 0; i < 200 && !up; ++i) {
        up = node.get("/health").status == 200;
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(up) << node.stdout_text();
    const std::map<std::string, std::string> json_headers{{"Content-Type", "application/json"}};

    const Json reg{{"wallet_address", w.address},
                   {"pub_hash", common::sha256_hex(w.public_key)},
                   {"public_key", w.public_key_hex()}};
    const HttpReply registered = node.post("/auth/register-key", reg.dump(), json_headers);
    ASSERT_EQ(registered.status, 200) << registered.body;
    const HttpReply challenge = node.post("/auth/challenge?wallet_address=" + w.address, "");
    ASSERT_EQ(challenge.status, 200) << challenge.body;
    const std::string nonce = json_of(challenge)["nonce"];
    const std::string signature = common::to_hex(velk::crypto::sign(nonce, w.private_key));
    const HttpReply verified = node.post(
        "/auth/verify?wallet_address=" + w.address + "&nonce=" + nonce + "&signature=" + signature, "");
    ASSERT_EQ(verified.status, 200) << verified.body;
    EXPECT_EQ(json_of(verified)["status"], "verified");
    EXPECT_FALSE(json_of(verified)["token"].get<std::string>().empty());

    const auto secret_file = node.root() / "velk" / "data" / "jwt_secret.key";
    struct stat st {};
    ASSERT_EQ(::stat(secret_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(secret_file);
    std::string secret;
    std::getline(in, secret);
    EXPECT_EQ(secret.size(), 64u);
    EXPECT_EQ(node.stdout_text().find(secret), std::string::npos);  // never logged
    EXPECT_EQ(node.stderr_text().find(secret), std::string::npos);
}

}  // namespace
}  // namespace tests::e2e
