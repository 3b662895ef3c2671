/*
 * Exercises the wallet and login routes with hand-built requests, a clock the fixture controls and
 * data folders under a temporary root. make() builds the API, the login service and the routes;
 * start() then adds the orchestrator with its ledger, so a test that skips it sees the node
 * without one. send() passes a request through the security filter and then the handler. The tests
 * check the JSON answers and, where it matters, what the ledger or the login service has recorded.
 */
#include "velk/api/wallet_routes.h"

#include <gtest/gtest.h>

#include "auth/jwt.h"
#include "auth/wallet_auth.h"
#include "common/hash.h"
#include "common/test_support.h"
#include "velk/api/network_routes.h"
#include "velk/crypto/keys.h"
#include "velk/crypto/wallet.h"
#include "velk/orchestrator/orchestrator.h"

namespace velk::api {
namespace {

using common::Json;

constexpr const char* LOCAL = "127.0.0.1";
constexpr const char* REMOTE = "203.0.113.9";

struct WalletFixture : ::testing::Test {
    common::testing::TempRoot root;
    // Seconds; the API and the login service both read it through lambdas, so time stands still
    // unless a test changes it.
    double now = 2'000'000.0;
    std::unique_ptr<Api> api;
    std::shared_ptr<NodeState> state;
    std::unique_ptr<auth::WalletAuth> login;
    std::shared_ptr<orchestrator::VELKOrchestrator> orch;

    void make(const std::string& jwt_secret = "route-test-secret-0123456789abcdef") {
        ApiOptions o;
        o.clock = [this] { return now; };
        o.data_dir = root.path() / "data";
        api = std::make_unique<Api>(o);
        NodeStateOptions so;
        so.data_dir = root.path() / "data";
        so.config_dir = root.path() / "config";
        state = std::make_shared<NodeState>(so);
        auth::AuthConfig c;
        c.root = root.path();
        c.jwt_secret = jwt_secret;
        login = std::make_unique<auth::WalletAuth>(c, [this] { return now; });
        bind_wallet_routes(*api, state, login.get());
    }
    void start() {
        orch = std::make_shared<orchestrator::VELKOrchestrator>(root.path() / "data");
        orch->initialize();
        api->set_orchestrator(orch);
    }
    Response send(const std::string& method, const std::string& target, const std::string& peer,
                  const Json& body = nullptr) {
        Request r;
        r.method = method;
        r.target = target;
        split_target(target, r.path, r.query);
        r.peer_ip = peer;
        if (!body.is_null()) {
            r.body = body.dump();
            r.headers["content-type"] = "application/json";
        }
        if (auto refused = api->security_filter(r)) return *refused;
        return api->handle(r);
    }
    static Json json(const Response& r) { return common::parse_json(r.body); }
};

TEST_F(WalletFixture, BroughtAddresses) {
    make();
    // make() alone sets no orchestrator, so there is no ledger to create the wallet in and the
    // route answers 503.
    EXPECT_EQ(send("POST", "/node/wallet", LOCAL, Json{{"wallet_address", "abcd"}}).status, 503);
    start();
    // The length decides here: 3 characters are too few, the 4 of abcd pass, and 65 are too many.
    Response bad = send("POST", "/node/wallet", LOCAL, Json{{"wallet_address", "abc"}});
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(json(bad)["detail"], "Invalid wallet address");
    EXPECT_EQ(send("POST", "/node/wallet", LOCAL, Json{{"wallet_address", std::string(65, 'w')}}).status, 400);

    // Surrounding blanks are removed before the address is used: " abcd " becomes abcd.
    Response created = send("POST", "/node/wallet", LOCAL, Json{{"wallet_address", " abcd "}});
    ASSERT_EQ(created.status, 200) << created.body;
    EXPECT_EQ(json(created), (Json{{"status", "created"}, {"wallet_address", "abcd"}, {"balance", 100.0}, {"bonus", 100}}));
    EXPECT_EQ(orch->ledger->get_balance("abcd"), chain::WELCOME_BONUS_UKERIT);

    // A second request for the same address pays nothing: the answer has no bonus field and the
    // ledger balance stays.
    Response again = send("POST", "/node/wallet", LOCAL, Json{{"wallet_address", "abcd"}});
    EXPECT_EQ(json(again), (Json{{"status", "exists"}, {"wallet_address", "abcd"}, {"balance", 100.0}}));
    EXPECT_EQ(orch->ledger->get_balance("abcd"), chain::WELCOME_BONUS_UKERIT);
    // Write authorisation: a remote caller without a key is refused.
    EXPECT_EQ(send("POST", "/node/wallet", REMOTE, Json{{"wallet_address", "remote1"}}).status, 401);
}

TEST_F(WalletFixture, BonusesStopAtTheWelcomeLimit) {
    // Set before make(), so the limit is in place however early the routes read it.
    root.set("VELK_WELCOME_MAX_TOTAL", "2");
    make();
    start();
    const int64_t treasury = orch->ledger->get_balance("treasury");
    for (const std::string w : {"wallet-1", "wallet-2"}) {
        EXPECT_EQ(json(send("POST", "/node/wallet", LOCAL, Json{{"wallet_address", w}}))["bonus"], 100) << w;
    }
    // Past the limit the wallet is still created, only without a bonus, so the treasury has paid
    // exactly two.
    Json third = json(send("POST", "/node/wallet", LOCAL, Json{{"wallet_address", "wallet-3"}}));
    EXPECT_EQ(third["status"], "created");
    EXPECT_EQ(third["bonus"], 0);
    EXPECT_EQ(third["balance"], 0.0);
    EXPECT_EQ(orch->ledger->get_balance("treasury"), treasury - 2 * chain::WELCOME_BONUS_UKERIT);
}

TEST_F(WalletFixture, GeneratedWalletIsShownOnceAndLimitedPerAddress) {
    make();
    start();
    Response r = send("POST", "/node/wallet", LOCAL, Json{{"generate", true}});
    ASSERT_EQ(r.status, 200) << r.body;
    Json out = json(r);
    EXPECT_EQ(out["status"], "created");
    EXPECT_EQ(out["key_type"], "ed25519");
    EXPECT_EQ(out["bonus"], 100);
    EXPECT_EQ(out["balance"], 100.0);
    // The returned private key is the base64 of the seed; the public key, address and hash are
    // recomputed from it, which proves that the returned fields belong together.
    const std::string seed = common::base64_decode(out["private_key"].get<std::string>());
    const std::string pub = crypto::signing_public_key(seed);
    EXPECT_EQ(out["public_key"], common::to_hex(pub));
    EXPECT_EQ(out["wallet_address"], crypto::address_from_public_key(pub));
    EXPECT_EQ(out["public_key_hash"], common::sha256_hex(pub));
    bool no_store = false;
    // The response carries a private key, so its headers must forbid caches to keep it.
    for (const auto& [k, v] : r.headers) no_store |= k == "Cache-Control" && v == "no-store, no-cache, must-revalidate";
    EXPECT_TRUE(no_store);
    // Generating a wallet also makes its public key known to the login service, with no separate
    // call to /auth/register-key.
    EXPECT_EQ(login->get_wallet_public_key(out["wallet_address"]), common::to_hex(pub));

    Response second = send("POST", "/node/wallet", LOCAL, Json{{"generate", true}});
    EXPECT_EQ(second.status, 429);
    EXPECT_EQ(json(second)["detail"], "Wallet creation limit: 1 per IP per 24 hours");
    // Bringing an own address is not limited.
    EXPECT_EQ(send("POST", "/node/wallet", LOCAL, Json{{"wallet_address", "own-address"}}).status, 200);
}

TEST_F(WalletFixture, LoginOverTheRoutes) {
    make();
    crypto::WalletKeyPair w = crypto::create_wallet();
    const std::string hash = common::sha256_hex(w.public_key);
    Response reg = send("POST", "/auth/register-key", REMOTE,
                        Json{{"wallet_address", w.address}, {"pub_hash", hash}, {"public_key", w.public_key_hex()}});
    ASSERT_EQ(reg.status, 200) << reg.body;
    EXPECT_EQ(json(reg), (Json{{"status", "registered"}, {"wallet", w.address}}));

    Response ch = send("POST", "/auth/challenge?wallet_address=" + w.address, REMOTE);
    ASSERT_EQ(ch.status, 200) << ch.body;
    const std::string nonce = json(ch)["nonce"];
    // The signature is made over the nonce text as received and travels as hex, so it fits in a
    // query string.
    const std::string sig = common::to_hex(crypto::sign(nonce, w.private_key));
    Response ok = send("POST", "/auth/verify?wallet_address=" + w.address + "&nonce=" + nonce + "&signature=" + sig, REMOTE);
    ASSERT_EQ(ok.status, 200) << ok.body;
    Json v = json(ok);
    EXPECT_EQ(v["status"], "verified");
    EXPECT_EQ(v["role"], "user");
    // The token is decoded with the same secret and at the fixture's time, because it was issued
    // by that clock and not the real one.
    auth::JwtCheck t = auth::jwt_decode_hs256(v["token"].get<std::string>(), "route-test-secret-0123456789abcdef", now);
    ASSERT_TRUE(t.valid) << t.error;
    EXPECT_EQ(t.payload["role"], "user");
    EXPECT_EQ(t.payload["user_id"], "");

    struct Case {
        std::string target;
        int status;
        std::string detail;
    };
    // The first case repeats the verify call that just succeeded: the nonce was used up by it, so
    // the same signature now gets 401.
    const std::vector<Case> cases = {
        {"/auth/verify?wallet_address=" + w.address + "&nonce=" + nonce + "&signature=" + sig, 401,
         "Invalid or expired challenge"},
        {"/auth/verify?wallet_address=" + w.address + "&nonce=" + nonce, 400, "wallet_address, nonce, and signature required"},
        {"/auth/challenge?wallet_address=short", 400, "Valid wallet_address required"},
    };
    for (const auto& c : cases) {
        Response r = send("POST", c.target, REMOTE);
        EXPECT_EQ(r.status, c.status) << c.target;
        EXPECT_EQ(json(r)["detail"], c.detail) << c.target;
    }
    // This address comes with a hash but no public key, and the route refuses to register it.
    Response plain = send("POST", "/auth/register-key", REMOTE,
                          Json{{"wallet_address", "plain_wallet_x"}, {"pub_hash", std::string(64, 'a')}});
    EXPECT_EQ(plain.status, 403);
}

TEST_F(WalletFixture, NoSecretMeansNoLogin) {
    make("");
    crypto::WalletKeyPair w = crypto::create_wallet();
    // The missing secret is reported ahead of bad arguments: even a made-up nonce and signature
    // give 503, not 400 or 401.
    for (const std::string& target : std::vector<std::string>{"/auth/register-key", "/auth/challenge?wallet_address=" + w.address,
                                     "/auth/verify?wallet_address=" + w.address + "&nonce=a&signature=b"}) {
        Response r = send("POST", target, LOCAL,
                          Json{{"wallet_address", w.address}, {"pub_hash", common::sha256_hex(w.public_key)}});
        EXPECT_EQ(r.status, 503) << target;
        EXPECT_EQ(json(r)["detail"], "Wallet login is not configured on this node (no JWT secret)");
    }
}

TEST_F(WalletFixture, MyWallet) {
    root.set("WALLET", "velk_configured_wallet");
    make();
    // Runs without start(): the configured wallet is answered without a ledger, also to a remote
    // caller.
    EXPECT_EQ(json(send("GET", "/node/my-wallet", REMOTE)), (Json{{"wallet", "velk_configured_wallet"}}));
}

}  // namespace
}  // namespace velk::api
