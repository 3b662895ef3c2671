// The chain, account, transfer, token, trust and query routes through Api::handle, each test on a
// freshly initialised node in its own temporary root.

#include "velk/api/routes.h"

#include <gtest/gtest.h>


#include "common/fs.h"
#include "common/hash.h"
#include "common/json.h"
#include "common/test_support.h"
#include "velk/api/api_startup.h"
#include "velk/api/respond.h"
#include "velk/api/server.h"
#include "velk/crypto/keys.h"
#include "velk/crypto/wallet.h"
#include "velk/orchestrator/orchestrator.h"

namespace velk::api {
namespace {

using common::Json;

// The body is parsed JSON, so a test using this can only call routes that answer with JSON, errors
// included.
struct Reply {
    int status = 0;
    Json body;
};

// Each test gets an Api and a NodeState over the same temporary data directory, wired but not
// started. Tests set environment variables first and then call start(), because the orchestrator
// is absent until the start hooks have run. Requests are handed straight to the Api, with no
// socket between.
class RoutesTest : public ::testing::Test {
  protected:
    RoutesTest() {
        // Settings from the developer's own shell would leak into the node. A bootstrap address,
        // above all, would send lookups of unknown accounts out over HTTP instead of answering
        // 404.
        root.unset("WALLET");
        root.unset("VELK_BOOTSTRAP_URL");
        root.unset("VELK_DEFAULT_BOOTSTRAP_URL");
        ApiOptions ao;
        ao.data_dir = data;
        api = std::make_unique<Api>(ao);
        NodeStateOptions so;
        so.data_dir = data;
        state = std::make_shared<NodeState>(so);
        StartupOptions st;
        st.data_dir = data;
        // Keeps background work from changing the chain or the registry while a test is counting
        // blocks, balances and entries.
        st.background = false;
        install_node_api(*api, state, st);
    }

    void start() { api->run_start_hooks(); }
    // Valid only after start(): before that the pointer is null. The reference stays good because
    // the Api keeps its own hold on the orchestrator.
    velk::orchestrator::VELKOrchestrator& orch() { return *api->orchestrator(); }

    // The peer defaults to loopback, which stands for the operator. Tests pass an outside address
    // to see a guarded route refuse it.
    Reply call(const std::string& method, const std::string& target, const std::string& body = "",
               const std::string& peer = "127.0.0.1") {
        Request r;
        r.method = method;
        r.target = target;
        split_target(target, r.path, r.query);
        r.body = body;
        r.peer_ip = peer;
        // The filter runs before the handler, and the 401 answers the tests expect come from here.
        // A test that calls api->handle itself skips this step.
        if (auto refused = api->security_filter(r))
            return {refused->status, common::parse_json(refused->body)};
        Response resp = api->handle(r);
        return {resp.status, common::parse_json(resp.body)};
    }
    Reply post(const std::string& target, const Json& body, const std::string& peer = "127.0.0.1") {
        return call("POST", target, body.dump(), peer);
    }
    // A wallet funded by the operator's transfer from the treasury.
    crypto::WalletKeyPair funded_wallet(double coins) {
        crypto::WalletKeyPair w = crypto::create_wallet();
        orch().ledger->create_account(w.address);
        Reply r = post("/transfer", {{"sender", "treasury"}, {"receiver", w.address}, {"amount", coins}});
        // EXPECT and not ASSERT, because ASSERT returns without a value and can't be used in a
        // function that returns one. After a failure the caller goes on with a wallet that has no
        // funds.
        EXPECT_EQ(r.status, 200) << r.body.dump();
        return w;
    }

    // The order of these members matters. data is computed from root, so root comes first;
    // destruction runs backwards, so the state and the Api are gone before the temporary directory
    // is.
    common::testing::TempRoot root;
    std::filesystem::path data = root.path() / "data";
    std::unique_ptr<Api> api;
    std::shared_ptr<NodeState> state;
};

TEST_F(RoutesTest, EveryRouteWaitsForStartUp) {
    // The body is an empty object, which lacks fields that several of these POST routes need.
    // Getting 503 and not 422 shows that start-up is checked before the body is.
    for (const auto& [method, target] :
         std::vector<std::pair<std::string, std::string>>{{"GET", "/health"},
                                                          {"POST", "/query"},
                                                          {"GET", "/chain/blocks"},
                                                          {"GET", "/account/x"},
                                                          {"POST", "/node/transfer"},
                                                          {"GET", "/trust/score/n"},
                                                          {"POST", "/token/stake"}}) {
        Reply r = call(method, target, "{}");
        EXPECT_EQ(r.status, 503) << target;
        EXPECT_EQ(r.body, Json({{"detail", "Not initialized"}})) << target;
    }
    start();
    EXPECT_EQ(call("GET", "/health").status, 200);
}

TEST_F(RoutesTest, BlockListIsCappedAtAHundredAndEchoesTheLimit) {
    start();
    orch().ledger->create_account("sink");
    // One transfer and one round make one block, so 101 turns on top of the first block give more
    // than the cap of 100.
    for (int i = 0; i < 101; ++i) {
        ASSERT_TRUE(
            orch().ledger->submit_tx(chain::Transaction(chain::TxType::TRANSFER, "treasury", "sink", 1)).ok);
        ASSERT_TRUE(orch().consensus->run_round().has_value());
    }
    Reply r = call("GET", "/chain/blocks?limit=500");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.body["blocks"].size(), 100u);
    // The answer repeats the limit that was asked for, 500, although only 100 blocks came back. A
    // caller has to count the blocks to know what it got.
    EXPECT_EQ(r.body["limit"], 500);
    EXPECT_EQ(r.body["start"], 0);
    // Height is the index of the last block and indexes start at 0, so the number of blocks is one
    // more.
    EXPECT_EQ(r.body["total"], orch().ledger->chain_height() + 1);
    Reply tail = call("GET", "/chain/blocks?start=100&limit=5");
    EXPECT_EQ(tail.body["blocks"][0]["index"], 100);

    EXPECT_EQ(call("GET", "/chain/block/3").body["index"], 3);
    EXPECT_EQ(call("GET", "/chain/block/9999").body, Json({{"detail", "Block not found"}}));
    // An index that isn't a number is a field error, 422 with its location, while a well-formed
    // index past the end answers "Block not found".
    Reply bad = call("GET", "/chain/block/three");
    EXPECT_EQ(bad.status, 422);
    EXPECT_EQ(bad.body["detail"][0]["loc"], Json::array({"path", "index"}));
    EXPECT_EQ(call("GET", "/chain/latest").body["index"], orch().ledger->chain_height());
}

TEST_F(RoutesTest, BlocksOutOfTheLedgerWindowAnswerTheChainRoutesAlike) {
    // Set before start() so that the ledger is created with a window of two blocks.
    root.set("VELK_CHAIN_WINDOW_BLOCKS", "2");
    start();
    // Every block as it stood in memory when it was made; most leave the window before they are asked for.
    std::vector<Json> made;
    // Picks up the blocks start-up itself made, so that positions in the list equal block indexes.
    for (const chain::Block& b : orch().ledger->get_blocks(0, 1000)) made.push_back(b.to_dict());
    orch().ledger->create_account("sink");
    for (int i = 0; i < 7; ++i) {
        for (const char* to : {"sink", "other"}) {
            // The amount, 1 to 7, and the round number in the data differ from turn to turn, so a
            // block or transaction returned in the wrong place can't compare equal by chance.
            ASSERT_TRUE(orch().ledger->submit_tx(chain::Transaction(chain::TxType::TRANSFER, "treasury", to, 1 + i,
                                                                    {{"round", i}}))
                            .ok);
        }
        ASSERT_TRUE(orch().consensus->run_round().has_value());
        made.push_back(orch().ledger->get_latest_block().to_dict());
    }
    // Proves the premise of the test: with only two blocks in memory, the answers for the older
    // ones below can't come from there.
    ASSERT_EQ(orch().ledger->blocks_in_memory(), 2u);

    EXPECT_EQ(call("GET", "/chain/blocks?start=0&limit=100").body["blocks"], Json(made));
    for (std::size_t i = 0; i < made.size(); ++i) {
        EXPECT_EQ(call("GET", "/chain/block/" + std::to_string(i)).body, made[i]) << i;
    }
    Json sink = Json::array();
    // Builds the expected history by hand: newest block first, transactions within a block in
    // their own order. Each gains the block's index and a direction seen from the account, the two
    // fields the route adds.
    for (auto b = made.rbegin(); b != made.rend(); ++b) {
        for (Json tx : (*b)["transactions"]) {
            if (tx["receiver"] != "sink" && tx["sender"] != "sink") continue;
            tx["block_index"] = (*b)["index"];
            tx["direction"] = tx["sender"] == "sink" ? "out" : "in";
            sink.push_back(tx);
        }
    }
    Reply txs = call("GET", "/account/sink/transactions?limit=100");
    // Fourteen transfers were made, but only the seven to this account count; those to "other" are
    // filtered out.
    EXPECT_EQ(txs.body["count"], 7);
    EXPECT_EQ(txs.body["transactions"], sink);
}

TEST_F(RoutesTest, TransferAmountsAreCutToMicroKeritFromTheirDecimalText) {
    start();
    struct Case {
        Json amount;
        int status;
        int64_t moved;
        std::string detail;
    };
    // Amounts are cut, not rounded: 0.0000015 is 1.5 micro-kerit and moves 1. By the same rule
    // 0.0000009 becomes 0 and is refused as not positive. 1e30 Kerit would be 1e36 micro-kerit,
    // far past the 9.2e18 a signed 64-bit integer can hold.
    const std::vector<Case> cases = {
        {0.0000015, 200, 1, ""},
        {0.000249, 200, 249, ""},  // the binary product is 248.99999999999997
        {1.1, 200, 1'100'000, ""},
        {2, 200, 2'000'000, ""},
        {0.0000009, 400, 0, "Amount must be positive"},
        {0, 400, 0, "Amount must be positive"},
        {-1.5, 400, 0, "Amount must not be negative"},
        {1e30, 400, 0, "Amount out of range"},
    };
    orch().ledger->create_account("bob");
    for (const auto& c : cases) {
        // Compares the change and not the balance, so each case stands alone whatever the earlier
        // ones moved. Refused amounts must leave the difference at 0.
        const int64_t before = orch().ledger->get_balance("bob");
        Reply r = post("/transfer", {{"sender", "treasury"}, {"receiver", "bob"}, {"amount", c.amount}});
        EXPECT_EQ(r.status, c.status) << c.amount << " " << r.body.dump();
        EXPECT_EQ(orch().ledger->get_balance("bob") - before, c.moved) << c.amount;
        if (c.status == 200) {
            EXPECT_EQ(r.body["ok"], true);
            EXPECT_TRUE(r.body["block"].is_number_integer());
        } else {
            EXPECT_EQ(r.body["detail"], c.detail);
        }
    }
    // Text in place of a number fails the field check with 422, before the amount rules and their
    // 400 apply.
    EXPECT_EQ(post("/transfer", {{"sender", "treasury"}, {"receiver", "bob"}, {"amount", "lots"}}).status,
              422);
}

TEST_F(RoutesTest, OperatorTransferIsGuardedAndCannotSpendAWallet) {
    start();
    // The same request that loopback may make is refused with 401 from an outside address, before
    // any transfer is tried.
    Reply remote =
        post("/transfer", {{"sender", "treasury"}, {"receiver", "x"}, {"amount", 1}}, "203.0.113.9");
    EXPECT_EQ(remote.status, 401);
    crypto::WalletKeyPair w = funded_wallet(5);
    // Being the operator isn't enough to spend from a wallet address: this route takes no
    // signature, so it refuses such a sender. The 5,000,000 micro-kerit must still be there
    // afterwards.
    Reply r = post("/transfer", {{"sender", w.address}, {"receiver", "treasury"}, {"amount", 1}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body["detail"], "Signature required for wallet sender");
    EXPECT_EQ(orch().ledger->get_balance(w.address), 5'000'000);
}

TEST_F(RoutesTest, SignedTransferMovesCoinOnlyWithTheSendersKey) {
    start();
    crypto::WalletKeyPair w = funded_wallet(10);
    // The key is 32 raw bytes, and base64 turns each group of three, the last one padded, into
    // four characters: 11 groups make 44.
    const std::string seed = common::base64_encode(w.private_key);
    ASSERT_EQ(seed.size(), 44u);

    Reply ok = post("/node/transfer", {{"sender", w.address},
                                       {"receiver", "carol"},
                                       {"amount", 2.5},
                                       {"private_key", seed},
                                       {"data", {{"memo", "rent"}}}});
    ASSERT_EQ(ok.status, 200) << ok.body.dump();
    EXPECT_EQ(ok.body["status"], "ok");
    EXPECT_EQ(ok.body["key_type"], "ed25519");
    EXPECT_EQ(ok.body["from"], w.address);
    EXPECT_EQ(ok.body["amount"], 2.5);
    const std::string tx_hash = ok.body["tx_hash"];
    // The signature covers the hash as text, in the form the answer gives it, and comes back in
    // base64. Anyone with the public key can check it from the reply alone.
    EXPECT_TRUE(crypto::verify(tx_hash, common::base64_decode(ok.body["signature"].get<std::string>()),
                               w.public_key));
    EXPECT_EQ(orch().ledger->get_balance("carol"), 2'500'000);
    EXPECT_TRUE(orch().ledger->has_transaction(tx_hash));

    // The same signed transaction offered again moves nothing.
    chain::Block latest = orch().ledger->get_latest_block();
    // The route has already put the transfer into a block, as its newest transaction. The next
    // step needs exactly that signed transaction.
    ASSERT_EQ(latest.transactions.back().tx_hash, tx_hash);
    // Offered as if it came from a peer. The refusal must name the reason, since a failure for
    // some other cause would prove nothing about replays.
    common::Outcome replay = orch().ledger->submit_tx(latest.transactions.back(), chain::Origin::kRemote);
    EXPECT_FALSE(replay.ok);
    EXPECT_NE(replay.message.find("already in chain"), std::string::npos);

    // A well-formed key of another wallet, so the refusal is about whose key it is and not about
    // its form.
    const std::string other = common::base64_encode(crypto::create_wallet().private_key);
    struct Case {
        std::string sender, key;
        int status;
        std::string detail;
    };
    const std::string hex_secret(64, 'a');  // 64 hex characters decode to 48 bytes: a legacy secret
    // A legacy address is "velk_" and the first 40 hex digits of the SHA-256 of the secret's text.
    // Here key and address match, so the last case passes the key check and fails later, at the
    // ledger, with 400 and not 403.
    const std::string legacy_address = "velk_" + common::sha256_hex(hex_secret).substr(0, 40);
    const std::vector<Case> cases = {
        {w.address, other, 403, "Ed25519 key does not match sender wallet"},
        {"treasury", seed, 403,
         "Ed25519 key does not match sender wallet"},  // no key spends a system account
        {"treasury", hex_secret, 403, "Private key does not match sender wallet"},
        {w.address, hex_secret, 403, "Private key does not match sender wallet"},
        {legacy_address, hex_secret, 400, "Sender " + legacy_address + " not found"},
    };
    // Taken before the refused transfers and compared after them: none may change a balance or
    // open an account, such as one for the unknown legacy sender.
    const Json accounts = orch().ledger->get_all_accounts();
    for (const auto& c : cases) {
        Reply r = post("/node/transfer",
                       {{"sender", c.sender}, {"receiver", "carol"}, {"amount", 1}, {"private_key", c.key}});
        EXPECT_EQ(r.status, c.status) << c.sender;
        EXPECT_EQ(r.body["detail"], c.detail) << c.sender;
    }
    EXPECT_EQ(orch().ledger->get_all_accounts(), accounts);
}

TEST_F(RoutesTest, PrivateKeyFormDecidesTheSigningPath) {
    // Only text that decodes to exactly 32 bytes yields a seed. The other forms give nothing back,
    // which is how a legacy secret is told apart from an Ed25519 key.
    const std::string raw(32, '\x07');
    EXPECT_EQ(ed25519_seed_of(common::base64_encode(raw)), raw);
    EXPECT_EQ(ed25519_seed_of(" " + common::base64_encode(raw) + "\n"),
              raw);                                                   // outside the alphabet: skipped
    EXPECT_FALSE(ed25519_seed_of(std::string(64, 'f')).has_value());  // 48 bytes
    EXPECT_FALSE(ed25519_seed_of(common::base64_encode(raw).substr(0, 43)).has_value());  // bad padding
    EXPECT_FALSE(ed25519_seed_of("").has_value());
}

TEST_F(RoutesTest, QueryTextLengthIsCheckedAsSentThenTrimmed) {
    start();
    // One character over the limit. The refusal has the same shape as other field errors, with a
    // location and a message.
    Reply too_long = post("/query", {{"query", std::string(2001, 'q')}});
    EXPECT_EQ(too_long.status, 422);
    EXPECT_EQ(too_long.body["detail"][0]["msg"], "Query too long (max 2000 chars)");
    EXPECT_EQ(too_long.body["detail"][0]["loc"], Json::array({"body", "query"}));
    // Thai characters count one each, not three bytes.
    EXPECT_EQ(post("/query", {{"query", "ก" + std::string(1999, 'q')}}).status, 200);
    // The user name has its own limit of 100 and its own message, so 101 characters fail although
    // the query is fine.
    Reply user = post("/query", {{"query", "hi"}, {"user", std::string(101, 'u')}});
    EXPECT_EQ(user.status, 422);
    EXPECT_EQ(user.body["detail"][0]["msg"], "User too long (max 100 chars)");

    // A query the node answers, padded with blanks to 2,000 characters: trimmed, not refused.
    Reply padded = post("/query", {{"query", "  12 + 30" + std::string(1991, ' ')}});
    // The text is 9 characters and 1,991 blanks, exactly 2,000. It passes because the length is
    // checked as sent, with the limit itself allowed.
    ASSERT_EQ(padded.status, 200) << padded.body.dump();
    EXPECT_EQ(padded.body["success"], true) << padded.body.dump();
    const std::string answer = padded.body["answer"];
    EXPECT_NE(answer.find("42"), std::string::npos) << answer;
    const std::string id = padded.body["query_id"];
    // Verified against the trimmed text, which shows that the record was made from the query after
    // trimming. The padded text isn't what a later check has to supply.
    EXPECT_TRUE(orch().verify_provenance(id, "12 + 30", answer));

    Reply prov = call("GET", "/provenance/" + id);
    EXPECT_EQ(prov.body["query_id"], id);
    // No user was sent with this query, so this is the name the route fills in.
    EXPECT_EQ(prov.body["user"], "test_user");
    EXPECT_EQ(call("GET", "/provenance/nope").body, Json({{"detail", "Provenance not found"}}));
    Reply listed = call("GET", "/chain/provenance?limit=1");
    EXPECT_EQ(listed.body["entries"].size(), 1u);
    EXPECT_EQ(listed.body["entries"][0]["query_id"], id);  // newest first
    // The long Thai query holds no answer: nothing of it was recorded.
    EXPECT_EQ(listed.body["total"], 1);
    EXPECT_EQ(call("GET", "/chain/provenance?user=test_user").body["entries"].size(), 1u);
    // Asking a query is guarded like the operator's transfer: an outside address gets 401.
    EXPECT_EQ(post("/query", {{"query", "x"}}, "203.0.113.9").status, 401);
}

TEST_F(RoutesTest, AccountDetailTransactionsAndOnlineState) {
    start();
    crypto::WalletKeyPair w = funded_wallet(3);
    // Sender and receiver are the same wallet. The balance must stay at 3 Kerit, and the history
    // below must show the transfer once and not from both sides.
    Reply self = post("/node/transfer", {{"sender", w.address},
                                         {"receiver", w.address},
                                         {"amount", 1},
                                         {"private_key", common::base64_encode(w.private_key)}});
    ASSERT_EQ(self.status, 200) << self.body.dump();

    Reply a = call("GET", "/account/" + w.address);
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.body["balance"], 3.0);
    EXPECT_EQ(a.body["balance_ukerit"], 3'000'000);
    EXPECT_EQ(a.body["available"], 3.0);
    // Money received by transfer isn't earnings: 3 Kerit came in and this stays 0.
    EXPECT_EQ(a.body["total_earned"], 0);
    EXPECT_EQ(a.body["node_online"], false);
    // The registry entry has a key of its own, "k1", so the account can be matched only through
    // the wallet field. Last seen 10 before the state's clock is recent enough to count as online.
    state->registry().put("k1",
                          Json{{"node_id", "n1"}, {"wallet", w.address}, {"last_seen", state->now() - 10}});
    EXPECT_EQ(call("GET", "/account/" + w.address).body["node_online"], true);

    Reply txs = call("GET", "/account/" + w.address + "/transactions");
    ASSERT_EQ(txs.status, 200);
    ASSERT_EQ(txs.body["count"], 2);  // the self-transfer once, as "out"; the funding "in"
    EXPECT_EQ(txs.body["transactions"][0]["direction"], "out");
    EXPECT_EQ(txs.body["transactions"][0]["tx_hash"], self.body["tx_hash"]);
    EXPECT_EQ(txs.body["transactions"][1]["direction"], "in");
    EXPECT_EQ(call("GET", "/account/" + w.address + "/transactions?limit=1").body["count"], 1);
    EXPECT_EQ(call("GET", "/account/nobody").body, Json({{"detail", "Account not found: nobody"}}));
    EXPECT_EQ(call("GET", "/account/nobody/transactions").status, 404);
}

TEST_F(RoutesTest, UnknownAccountIsAskedOfTheBootstrapWithItsAddressEncoded) {
    std::vector<std::string> targets;
    std::mutex mu;
    ServerOptions so;
    so.host = "127.0.0.1";
    // Port 0 lets the system choose a free one, so tests can run side by side. The real number is
    // known only after boot.start().
    so.port = 0;
    // The handler may run on the server's own thread, so the list is read and written under the
    // mutex. Both are declared before the server and therefore outlive it.
    Server boot(so, [&](Request& r) {
        std::lock_guard lock(mu);
        targets.push_back(r.target);
        Response resp;
        resp.body = R"({"address": "far", "balance": 7.0})";
        return resp;
    });
    boot.start();
    root.set("VELK_BOOTSTRAP_URL", "http://127.0.0.1:" + std::to_string(boot.port()));
    start();
    // The name decodes to "far away?x". Forwarded without encoding, its question mark would start
    // a query string and the bootstrap would be asked for a different account.
    Reply r = call("GET", "/account/far%20away%3Fx");
    ASSERT_EQ(r.status, 200) << r.body.dump();
    EXPECT_EQ(r.body["source"], "master");
    EXPECT_EQ(r.body["balance"], 7.0);
    std::lock_guard lock(mu);
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0], "/account/far%20away%3Fx");
}

// A bootstrap address that leads back to this node (or two nodes naming each other) must not bounce a
// lookup of an unknown account between them: each lookup goes one hop at most.
TEST_F(RoutesTest, ForwardedAccountLookupIsNeverForwardedAgain) {
    std::vector<std::string> marks;
    std::mutex mu;
    ServerOptions so;
    so.host = "127.0.0.1";
    so.port = 0;
    Server boot(so, [&](Request& r) {
        std::lock_guard lock(mu);
        marks.push_back(r.header("x-velk-forwarded").value_or(""));
        return json_response(Json{{"address", "far"}, {"balance", 7.0}});
    });
    boot.start();
    const std::string boot_url = "http://127.0.0.1:" + std::to_string(boot.port());
    root.set("VELK_BOOTSTRAP_URL", boot_url);
    start();
    // Calls handle directly because the requests carry an outside peer address and headers, and
    // the security filter isn't what is tested here.
    auto lookup = [&](const std::map<std::string, std::string>& headers) {
        Request r;
        r.method = "GET";
        r.target = r.path = "/account/far";
        r.peer_ip = "203.0.113.9";
        r.headers = headers;
        return api->handle(r).status;
    };
    auto calls = [&] {
        std::lock_guard lock(mu);
        return marks.size();
    };

    // A loopback bootstrap address on this node's own port is this node: nothing goes out.
    root.set("VELK_PORT", std::to_string(boot.port()));
    // The unknown account ends in a plain 404, and the count of 0 below shows that the bootstrap
    // server wasn't contacted.
    EXPECT_EQ(lookup({}), 404);
    EXPECT_EQ(calls(), 0u);
    // With the node's port no longer equal to the bootstrap's, the same address counts as another
    // node and the next lookup goes out. Both ports are set after start(), so the setting is read
    // at lookup time.
    root.set("VELK_PORT", "1");

    ASSERT_EQ(lookup({}), 200);
    ASSERT_EQ(calls(), 1u);
    std::string own_mark;
    {
        std::lock_guard lock(mu);
        own_mark = marks[0];
    }
    EXPECT_EQ(own_mark.size(), 32u);  // the forward is marked

    // Another node's forwarded lookup is answered from the local ledger only.
    EXPECT_EQ(lookup({{"x-velk-forwarded", "0123456789abcdef0123456789abcdef"}}), 404);
    EXPECT_EQ(calls(), 1u);

    // Our own mark coming back shows the bootstrap address leads here: it is not asked again.
    EXPECT_EQ(lookup({{"x-velk-forwarded", own_mark}}), 404);
    // Even a lookup without a mark stays local now: the node remembers, from its own mark coming
    // back, that this address leads to itself. The call count must still be 1.
    EXPECT_EQ(lookup({}), 404);
    EXPECT_EQ(calls(), 1u);
}

TEST_F(RoutesTest, TokenTrustAndNetworkFigures) {
    start();
    EXPECT_EQ(call("GET", "/token/info").status, 200);
    // An unknown staker is refused with 400, and the balance asked for next must still be all
    // zeros.
    Reply stake = post("/token/stake", {{"staker", "nobody"}, {"amount", 5}});
    EXPECT_EQ(stake.status, 400);
    Reply bal = call("GET", "/token/balance/nobody");
    EXPECT_EQ(bal.body,
              Json({{"address", "nobody"}, {"balance", 0}, {"staked", 0}, {"total", 0}, {"unit", "PLOVEX"}}));
    // Tokens move in whole units, so 1.5 fails as a field error with 422, unlike Kerit amounts,
    // which may have decimals.
    EXPECT_EQ(post("/token/transfer", {{"sender", "a"}, {"receiver", "b"}, {"amount", 1.5}}).status, 422);

    Reply ranks = call("GET", "/trust/rankings?top_n=2");
    ASSERT_EQ(ranks.status, 200);
    EXPECT_LE(ranks.body["rankings"].size(), 2u);
    EXPECT_EQ(call("GET", "/trust/score/ghost").body, Json({{"detail", "Node not found in trust system"}}));
    // The ranking may be empty, since only its upper size is checked above. When it isn't, the
    // score route must agree with the list on the same node.
    if (!ranks.body["rankings"].empty()) {
        const std::string id = ranks.body["rankings"][0]["node_id"];
        Reply score = call("GET", "/trust/score/" + id);
        EXPECT_EQ(score.body["score"], ranks.body["rankings"][0]["score"]);
    }
    Reply net = call("GET", "/network/stats");
    // A freshly initialised node already has five nodes of its own, before anyone registers.
    EXPECT_EQ(net.body["total_nodes"], 5);
    for (const char* k : {"active_nodes", "encrypted_channels", "active_sessions", "p2p_peers",
                          "p2p_active_peers", "p2p_seen_messages"}) {
        EXPECT_TRUE(net.body[k].is_number_integer()) << k;
    }
    for (const char* path : {"/chain/stats", "/accounts", "/nodes", "/consensus", "/encryption/stats",
                             "/token/stats", "/trust/stats"}) {
        EXPECT_EQ(call("GET", path).status, 200) << path;
    }
    // Asked after the refused stake and token transfer, so the ledger's supply must still add up.
    EXPECT_EQ(call("GET", "/chain/stats").body["supply_check"], true);
    EXPECT_EQ(post("/nodes/cognitive-test", Json::object()).status, 200);
}

}  // namespace
}  // namespace velk::api
