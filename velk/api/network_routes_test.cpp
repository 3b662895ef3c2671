/*
 * Drives the network routes in process: the tests build requests by hand, pass them through the
 * Api's security filter and handler, and check the JSON answers and, where money moves, the
 * ledger. A fixture binds the routes to one Api and one NodeState over a temporary folder, with a
 * clock that a test moves by adding to a number. The registry answers as soon as the fixture is
 * set up, while /node/info gives 503 until start() has attached an orchestrator; fund() needs
 * start() too. The peer address passed with a request decides many outcomes, since loopback, the
 * bootstrap node and strangers are treated differently.
 */
#include "velk/api/network_routes.h"

#include <gtest/gtest.h>

#include "common/hash.h"
#include "common/random.h"
#include "common/test_support.h"
#include "velk/compute/tasks.h"
#include "velk/crypto/keys.h"
#include "velk/crypto/node_identity.h"
#include "velk/crypto/wallet.h"
#include "velk/orchestrator/orchestrator.h"
#include "velk/version.h"

namespace velk::api {
namespace {

using common::Json;

// The Api and the NodeState both read now through a lambda, so adding to it moves time for both at
// once and nothing has to sleep. The temporary root is declared first and so destroyed last, after
// the objects whose data folder lies in it.
struct RoutesFixture : ::testing::Test {
    common::testing::TempRoot root;
    double now = 2'000'000.0;
    std::unique_ptr<Api> api;
    std::shared_ptr<NodeState> state;
    std::shared_ptr<NetworkServices> svc;
    std::shared_ptr<orchestrator::VELKOrchestrator> orch;

    // Leaves orch null, so a test can ask the routes before there is a chain. A test that touches
    // the ledger must call start() first.
    void SetUp() override {
        ApiOptions o;
        o.clock = [this] { return now; };
        o.data_dir = root.path() / "data";
        o.public_host = "node.example.org";  // requests name no Host unless a test says so
        api = std::make_unique<Api>(o);
        NodeStateOptions so;
        so.data_dir = root.path() / "data";
        so.config_dir = root.path() / "config";
        so.clock = [this] { return now; };
        state = std::make_shared<NodeState>(so);
        svc = bind_network_routes(*api, state);
    }
    // Opens the orchestrator on the data folder the Api and the NodeState also use, then hands it
    // to the Api. Settings that shape the ledger belong before this call, as the chain sync test
    // does with its window.
    void start() {
        orch = std::make_shared<orchestrator::VELKOrchestrator>(root.path() / "data");
        orch->initialize();
        api->set_orchestrator(orch);
    }
    // Takes a request through the filter and then, if the filter gave no answer, the handler. A
    // refusal by the filter comes back as an ordinary response, so a test sees a status either
    // way. A null body leaves out both the text and the content type. The peer is the address the
    // connection comes from, not one named in a header.
    Response send(const std::string& method, const std::string& target, const std::string& peer,
                  const Json& body = nullptr) {
        Request r;
        r.method = method;
        r.target = target;
        split_target(target, r.path, r.query);
        r.peer_ip = peer;
        r.headers["user-agent"] = "VELK-Node/1.5.7";  // peers' calls carry the node's user agent
        if (!body.is_null()) {
            r.body = body.dump();
            r.headers["content-type"] = "application/json";
        }
        // The filter works on the request itself and fills in fields such as client_ip, so the
        // handler must get the same object afterwards.
        if (auto refused = api->security_filter(r)) return *refused;
        return api->handle(r);
    }
    // A body sent as written, for the NaN and Infinity a JSON text may spell but a Json value cannot dump.
    Response send_text(const std::string& method, const std::string& target, const std::string& peer,
                       const std::string& body) {
        Request r;
        r.method = method;
        r.target = target;
        split_target(target, r.path, r.query);
        r.peer_ip = peer;
        r.headers["user-agent"] = "VELK-Node/1.5.7";  // peers' calls carry the node's user agent
        r.body = body;
        r.headers["content-type"] = "application/json";
        if (auto refused = api->security_filter(r)) return *refused;
        return api->handle(r);
    }
    static Json json(const Response& r) { return common::parse_json(r.body); }
    // An empty pubkey registers a node without a signing key. The task result test passes a real
    // one, and that node's results are then refused unless signed.
    Json registration(const std::string& node_id, const std::string& host, const std::string& wallet,
                      const std::string& pubkey = "") {
        return {{"node_id", node_id},      {"host", host},      {"port", 8090},
                {"version", "1.5.7"},      {"chain_height", 3}, {"wallet", wallet},
                {"ed25519_pubkey", pubkey}};
    }
    // Pays from the treasury directly on the ledger, past the routes, and runs a consensus round
    // to settle the transfer. The last check compares the whole balance with the amount, so the
    // receiver must have held nothing before: a second call for the same name would fail. A failed
    // ASSERT ends only this helper, and the calling test goes on.
    void fund(const std::string& who, int64_t amount) {
        ASSERT_TRUE(
            orch->ledger->submit_tx(chain::Transaction(chain::TxType::TRANSFER, "treasury", who, amount)).ok);
        run_consensus_round(*orch);
        ASSERT_EQ(orch->ledger->get_balance(who), amount);
    }
};

// Expected blocks are copied while they are new: those present after start(), then the latest one
// after each payment. Six payments add six blocks and only two stay in memory, so at least four of
// those compared must be served from outside the window, equal to their first form.
TEST_F(RoutesFixture, ChainSyncServesBlocksOutOfTheLedgerWindowAsMade) {
    root.set("VELK_CHAIN_WINDOW_BLOCKS", "2");
    start();
    std::vector<Json> made;
    for (const chain::Block& b : orch->ledger->get_blocks(0, 1000)) made.push_back(b.to_dict());
    for (int i = 0; i < 6; ++i) {
        fund("peer" + std::to_string(i), 10 + i);
        made.push_back(orch->ledger->get_latest_block().to_dict());
    }
    ASSERT_EQ(orch->ledger->blocks_in_memory(), 2u);
    // A syncing peer asks from its own height: from the start, across the window's edge, the newest only.
    for (std::size_t from : {std::size_t{0}, made.size() - 3, made.size() - 1}) {
        Json out = json(send("GET", "/chain/sync?from_height=" + std::to_string(from), "198.51.100.7"));
        // Heights count from 0. If seven blocks were made, the newest is at height 6, a request
        // from 4 brings back blocks 4, 5 and 6, and total_height is 6.
        Json want(std::vector<Json>(made.begin() + static_cast<std::ptrdiff_t>(from), made.end()));
        EXPECT_EQ(out["blocks"], want) << from;
        EXPECT_EQ(out["returned"], want.size());
        EXPECT_EQ(out["total_height"], made.size() - 1);
    }
}

// The first node registers at 2,000,000 and the second at 2,003,000. The lists are read at
// 2,003,700, when the two were last seen 3700 s and 700 s ago, which is late enough for the first
// to leave the default list.
TEST_F(RoutesFixture, RegistryRoutesWorkBeforeStartUp) {
    Response r = send("POST", "/network/bootstrap/register", "203.0.113.5",
                      registration("velk-0123456789abcdef", "203.0.113.5", "velk_w1"));
    ASSERT_EQ(r.status, 200) << r.body;
    Json out = json(r);
    EXPECT_EQ(out["status"], "registered");
    // The heartbeat path below names the node by this key, not by its node_id.
    EXPECT_EQ(out["node_key"], "a8b6e748e88951e9");
    EXPECT_EQ(out["your_ip"], "203.0.113.5");
    EXPECT_EQ(out["peers"], Json::array());
    // Without an orchestrator this node reports height 0; the 3 in the registration is the peer's
    // own height.
    EXPECT_EQ(out["bootstrap_node"]["chain_height"], 0);

    now += 3000;
    send("POST", "/network/bootstrap/register", "198.51.100.7",
         registration("velk-second-node", "198.51.100.7", "w2"));
    now += 700;  // the first is no longer alive
    Json alive = json(send("GET", "/network/bootstrap/peers", "198.51.100.7"));
    EXPECT_EQ(alive["total"], 1);
    // The flag is accepted in upper case too, and the node seen most recently comes first.
    Json all = json(send("GET", "/network/bootstrap/peers?all=TRUE", "198.51.100.7"));
    ASSERT_EQ(all["total"], 2);
    EXPECT_EQ(all["peers"][0]["node_id"], "velk-second-node");
    EXPECT_EQ(all["peers"][0]["last_seen_ago"], 700);
    EXPECT_EQ(all["peers"][1]["last_seen_ago"], 3700);
    EXPECT_FALSE(all["peers"][0].contains("source_ip"));

    Response hb = send("POST", "/network/bootstrap/heartbeat/0000000000000000", "203.0.113.5");
    EXPECT_EQ(hb.status, 404);
    EXPECT_EQ(json(hb)["detail"], "Node not registered. Call /network/bootstrap/register first.");
    // This heartbeat ends the first node's silence, which is why the status below counts both
    // nodes as alive.
    EXPECT_EQ(json(send("POST", "/network/bootstrap/heartbeat/a8b6e748e88951e9", "203.0.113.5"))["status"],
              "ok");

    Json status = json(send("GET", "/network/bootstrap/status", "203.0.113.5"));
    EXPECT_EQ(status["registered_nodes"], 2);
    EXPECT_EQ(status["alive_nodes"], 2);
    EXPECT_EQ(status["version"], std::string(VERSION));
    EXPECT_EQ(status["min_version"], "1.1.0");
    EXPECT_EQ(status["downloads"], Json::object());

    // Node info needs the orchestrator and answers 503 without it, while the earnings map can
    // answer as empty.
    EXPECT_EQ(send("GET", "/node/info", "203.0.113.5").status, 503);
    EXPECT_EQ(json(send("GET", "/node/earnings", "203.0.113.5"))["total_nodes"], 0);
}

// Votes and sync are judged against the chain as it stands, so the expected indexes come from the
// ledger instead of assuming how many blocks start() leaves.
TEST_F(RoutesFixture, InfoVoteAndSyncAnswerForTheChain) {
    start();
    now += 42;
    Json info = json(send("GET", "/node/info", "203.0.113.5"));
    EXPECT_EQ(info["version"], std::string(VERSION));
    // Real time spent in start() does not count: the fixture's clock went from 2,000,000 straight
    // to 2,000,042.
    EXPECT_DOUBLE_EQ(info["uptime"].get<double>(), 42.0);
    EXPECT_EQ(info["shards"], 3);
    EXPECT_EQ(info["active_nodes"], 5);

    const chain::Block last = orch->ledger->get_latest_block();
    // The proposal follows the newest block, with an index one above it and its hash as prev_hash,
    // and so is approved. The empty validator_id is answered as bootstrap, and that name goes into
    // the signature.
    Json vote = {{"block_index", last.index + 1},
                 {"block_hash", "abc"},
                 {"prev_hash", last.block_hash},
                 {"validator_id", ""}};
    Json v = json(send("POST", "/node/vote", "203.0.113.5", vote));
    EXPECT_EQ(v["vote"], "approve");
    EXPECT_EQ(v["validator_id"], "bootstrap");
    // The first 32 of the 64 hex digits of SHA-256 over the validator's name, a colon and the
    // proposed block's hash.
    EXPECT_EQ(v["signature"], common::sha256_hex("bootstrap:abc").substr(0, 32));
    // Only the index changes, so the refusal must come from the index check. With the newest block
    // at 4, the vote would now offer 9 where 5 is expected.
    vote["block_index"] = last.index + 5;
    EXPECT_EQ(json(send("POST", "/node/vote", "203.0.113.5", vote))["reason"],
              "wrong index (expected " + std::to_string(last.index + 1) + ")");

    // The limit cuts the list of blocks but not total_height, from which a peer can tell that more
    // remain.
    Json sync = json(send("GET", "/chain/sync?from_height=1&limit=1", "203.0.113.5"));
    EXPECT_EQ(sync["returned"], 1);
    EXPECT_EQ(sync["from_height"], 1);
    EXPECT_EQ(sync["blocks"][0]["index"], 1);
    EXPECT_EQ(sync["total_height"], orch->ledger->chain_height());
}

// Follows one signed transfer and its altered copies through the route. A hash may count as seen
// only after a copy has passed the checks; otherwise a forged copy arriving first would keep the
// genuine one out.
TEST_F(RoutesFixture, BroadcastTransactionsAreRecomputedAndSignedBeforeTheLedgerSeesThem) {
    start();
    crypto::WalletKeyPair alice = crypto::create_wallet();
    fund(alice.address, 5'000'000);
    chain::Transaction tx(chain::TxType::TRANSFER, alice.address, "velk_bob", 1'000'000, Json::object(), 1,
                          alice.public_key);
    tx.sign(alice.private_key);

    Json forged = tx.to_dict();
    // Alice holds 5,000,000, so the raised amount is still within her balance and lack of funds
    // cannot explain the refusal.
    forged["amount"] = 4'000'000;  // same hash, other content
    Json f = json(send("POST", "/node/broadcast-tx", "203.0.113.5", forged));
    EXPECT_EQ(f["status"], "rejected");
    EXPECT_EQ(f["message"], "Transaction hash mismatch");

    // The forged copy did not mark the hash as seen.
    EXPECT_EQ(json(send("POST", "/node/broadcast-tx", "203.0.113.5", tx.to_dict()))["status"], "accepted");
    EXPECT_EQ(json(send("POST", "/node/broadcast-tx", "203.0.113.5", tx.to_dict()))["status"],
              "already_seen");
    EXPECT_EQ(orch->ledger->pending_count(), 1u);

    // A transfer out of the treasury is what fund() submits directly on the ledger. Coming from a
    // peer it is refused for its sender, and the pending count stays at the one transfer accepted
    // above.
    chain::Transaction theft(chain::TxType::TRANSFER, "treasury", "velk_mallory", 1'000'000);
    Json t = json(send("POST", "/node/broadcast-tx", "203.0.113.5", theft.to_dict()));
    EXPECT_EQ(t["status"], "rejected");
    EXPECT_EQ(t["message"], "Sender treasury can only be debited by this node");
    EXPECT_EQ(orch->ledger->pending_count(), 1u);

    // An unknown type gives the status error, apart from the rejected of a transaction that was
    // read but refused.
    Json bad = tx.to_dict();
    bad["type"] = "teleport";
    EXPECT_EQ(json(send("POST", "/node/broadcast-tx", "203.0.113.5", bad))["status"], "error");
}

// The steps depend on each other: register, queue, poll, ask for a challenge, send the result. The
// signature covers the task id, the hash of the result and the nonce, under the key given at
// registration. Payment follows the registration as well, whatever wallet the body names.
TEST_F(RoutesFixture, SignedTaskResultIsRecomputedAndPaidToTheRegisteredWallet) {
    start();
    crypto::KeyPair kp = crypto::generate_signing_keypair();
    const std::string wallet = "velk_" + std::string(40, '1');
    ASSERT_EQ(send("POST", "/network/bootstrap/register", "203.0.113.5",
                   registration("worker-1", "203.0.113.5", wallet, common::to_hex(kp.public_key)))
                  .status,
              200);

    Json task = {
        {"query_id", "task-0001"}, {"task_type", "text_stats"}, {"payload", {{"text", "hello world"}}}};
    EXPECT_EQ(json(send("POST", "/tasks/submit", "203.0.113.9", task))["detail"],
              "Task submission restricted to orchestrator");
    EXPECT_EQ(json(send("POST", "/tasks/submit", "127.0.0.1", task))["status"], "queued");

    EXPECT_EQ(json(send("GET", "/tasks/poll?node_id=worker-1", "203.0.113.5"))["detail"],
              "node_id and wallet required");
    EXPECT_EQ(send("GET", "/tasks/poll?node_id=nobody&wallet=nothing", "203.0.113.5").status, 403);
    Json polled = json(send("GET", "/tasks/poll?node_id=worker-1&wallet=" + wallet, "203.0.113.5"));
    ASSERT_EQ(polled["count"], 1);

    // Computes from the polled payload, as a worker would, so that the node's own recomputation
    // can agree with it.
    Json result = compute::process_task("text_stats", polled["tasks"][0]["payload"]);
    Json body = {{"task_id", "task-0001"},
                 {"node_id", "worker-1"},
                 {"wallet", "velk_somebody_else"},
                 {"result", result},
                 {"compute_ms", 1.5}};
    // Refused because the node registered a key and the body carries no signature. The task stays
    // open, since the signed attempt below still succeeds.
    EXPECT_EQ(json(send("POST", "/tasks/task-0001/result", "203.0.113.5", body))["detail"],
              "Ed25519 signature required for this node. Request a challenge.");
    EXPECT_EQ(send("GET", "/tasks/challenge?node_id=stranger", "203.0.113.5").status, 403);
    const std::string nonce = json(send("GET", "/tasks/challenge?node_id=worker-1", "203.0.113.5"))["nonce"];
    body["nonce"] = nonce;
    body["signature"] =
        crypto::sign_task_result(kp.private_key, "task-0001", crypto::hash_result(result), nonce);

    Response r = send("POST", "/tasks/task-0001/result", "203.0.113.5", body);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json(r)["verified"], true);
    // Answers give amounts in whole units and the ledger in millionths, so 0.4 here is 400,000 in
    // the balance below.
    EXPECT_DOUBLE_EQ(json(r)["earned"].get<double>(), 0.4);
    EXPECT_EQ(orch->ledger->get_balance(wallet), 400'000);
    EXPECT_EQ(orch->ledger->get_balance("velk_somebody_else"), 0);

    Json earned = json(send("GET", "/node/earnings/" + wallet, "203.0.113.5"));
    EXPECT_DOUBLE_EQ(earned["total_earned"].get<double>(), 0.4);
    EXPECT_EQ(earned["queries_processed"], 1);
    EXPECT_DOUBLE_EQ(earned["balance"].get<double>(), 0.4);
    // The second name decodes to ab between two spaces, and the third is 257 characters long.
    for (const std::string& bad : std::vector<std::string>{"abc", "%20ab%20", std::string(257, 'w')}) {
        Response refused = send("GET", "/node/earnings/" + bad, "203.0.113.5");
        EXPECT_EQ(refused.status, 400) << bad;
        EXPECT_EQ(json(refused)["detail"], "Invalid wallet address") << bad;
    }

    Json st = json(send("GET", "/tasks/task-0001/status", "203.0.113.5"));
    EXPECT_EQ(st["status"], "completed");
    EXPECT_EQ(st["verified"], true);
    EXPECT_EQ(st["result"], result);
    EXPECT_EQ(json(send("GET", "/tasks/stats", "203.0.113.5"))["verified_results"], 1);
    EXPECT_EQ(json(send("GET", "/tasks/nope/status", "203.0.113.5"))["detail"], "Task not found");
}

// Ten calls are paid 0.3 each, which makes 10 x 300,000 = 3,000,000 on the ledger. The eleventh,
// with i at 10, still answers 200 but earns 0.0.
TEST_F(RoutesFixture, BlindComputePaysUnderTheWalletLimits) {
    start();
    const std::string wallet = "velk_" + std::string(40, '2');
    Json body = {
        {"query_id", "q"}, {"input_vector", Json::array({0.1, 0.2, 0.3})}, {"wallet_address", wallet}};
    for (int i = 0; i < 11; ++i) {
        Response r = send("POST", "/node/compute", "127.0.0.1", body);
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_DOUBLE_EQ(json(r)["earned"].get<double>(), i < 10 ? 0.3 : 0.0) << i;
    }
    EXPECT_EQ(orch->ledger->get_balance(wallet), 3'000'000);
    // The same body from an outside address gets 401; from loopback, an element that is not a
    // number gets 400.
    EXPECT_EQ(send("POST", "/node/compute", "203.0.113.5", body).status, 401);
    body["input_vector"] = Json::array({"x"});
    EXPECT_EQ(send("POST", "/node/compute", "127.0.0.1", body).status, 400);
}

// The payee is a plain name without the velk_ prefix, and both the list of top earners and the
// single lookup must find it.
TEST_F(RoutesFixture, EarningsOfAPaidNodeIdAreShownLikeAWallets) {
    start();
    Json body = {
        {"query_id", "q"}, {"input_vector", Json::array({0.5, 0.25})}, {"wallet_address", "probe_wallet"}};
    Response paid = send("POST", "/node/compute", "127.0.0.1", body);
    ASSERT_EQ(paid.status, 200) << paid.body;
    EXPECT_DOUBLE_EQ(json(paid)["earned"].get<double>(), 0.3);

    Json top = json(send("GET", "/node/earnings", "203.0.113.5"));
    ASSERT_EQ(top["total_nodes"], 1);
    EXPECT_EQ(top["top_earners"][0]["wallet"], "probe_wallet");
    // Each %20 decodes to a space, and the answer shows the name without them, so the lookup
    // matches the name that was paid.
    Response r = send("GET", "/node/earnings/%20probe_wallet%20", "203.0.113.5");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(json(r)["wallet"], "probe_wallet");
    EXPECT_DOUBLE_EQ(json(r)["total_earned"].get<double>(), 0.3);
    EXPECT_EQ(json(r)["queries_processed"], 1);
    EXPECT_DOUBLE_EQ(json(r)["balance"].get<double>(), 0.3);
    // A name nothing has paid yet has earned nothing.
    Json none = json(send("GET", "/node/earnings/worker-1", "203.0.113.5"));
    EXPECT_EQ(none["queries_processed"], 0);
    EXPECT_DOUBLE_EQ(none["total_earned"].get<double>(), 0.0);
}

// The texts place the non-finite number last, alone and in the middle. The treasury's balance is
// noted first, because the refusal has to come before any payment.
TEST_F(RoutesFixture, BlindComputeRefusesNumbersThatAreNotFinite) {
    start();
    const int64_t treasury = orch->ledger->get_balance("treasury");
    for (const char* vec : {"[0.5, NaN]", "[Infinity]", "[1, -Infinity, 2]"}) {
        // The raw string stops after the input_vector key; vec and the closing brace complete the
        // object.
        Response r =
            send_text("POST", "/node/compute", "127.0.0.1",
                      std::string(R"({"query_id": "q", "wallet_address": "probe_wallet", "input_vector": )") +
                          vec + "}");
        ASSERT_EQ(r.status, 422) << vec << " " << r.body;
        const Json detail = json(r)["detail"];
        ASSERT_EQ(detail.size(), 1u);
        EXPECT_EQ(detail[0]["loc"], Json::array({"body", "input_vector"}));
        EXPECT_EQ(detail[0]["msg"], "Input should be a finite number");
    }
    EXPECT_EQ(orch->ledger->get_balance("treasury"), treasury);  // nothing was paid for them
    EXPECT_EQ(json(send("GET", "/node/earnings", "203.0.113.5"))["total_nodes"], 0);
}

// Pushes a block that pays out of the treasury from four sides: a stranger, a client that only
// claims the bootstrap's address, that address itself, and a direct loopback connection. The last
// two are accepted.
TEST_F(RoutesFixture, PushedRewardBlocksAreTakenFromTheBootstrapNodeOnly) {
    start();
    // Built anew for each push, since the index and previous hash must follow the newest block.
    // Refused pushes leave the chain where it was, while the last push builds on the block
    // accepted just before it.
    auto reward_block = [&] {
        const chain::Block last = orch->ledger->get_latest_block();
        chain::Block b(last.index + 1, last.block_hash,
                       {chain::Transaction(chain::TxType::TRANSFER, "treasury", "velk_worker", 800'000)},
                       "node_000");
        b.add_signature("node_000", common::random_hex(64));
        return b.to_dict();
    };
    Json refused = json(send("POST", "/node/block", "198.51.100.7", reward_block()));
    EXPECT_EQ(refused["status"], "rejected");
    EXPECT_EQ(refused["reason"], "Invalid TX: Sender treasury can only be debited by this node");

    root.set("VELK_BOOTSTRAP_URL", "http://198.51.100.7:8090");
    // A client of the node's public name whose believed proxy names the bootstrap's address is still no
    // bootstrap node: an address from a forwarding field is the client's word.
    Request relayed;
    relayed.method = "POST";
    relayed.target = relayed.path = "/node/block";
    relayed.peer_ip = "127.0.0.1";
    relayed.authority = "node.example.org";
    relayed.headers = {{"host", "node.example.org"},
                       {"x-forwarded-for", "198.51.100.7"},
                       {"content-type", "application/json"}};
    relayed.body = reward_block().dump();
    // The request has to pass the filter, so that the refusal below comes from the block route.
    ASSERT_FALSE(api->security_filter(relayed));
    EXPECT_EQ(relayed.client_ip, "198.51.100.7");
    EXPECT_EQ(json(api->handle(relayed))["reason"], "Invalid TX: Sender treasury can only be debited by this node");
    Json accepted = json(send("POST", "/node/block", "198.51.100.7", reward_block()));
    EXPECT_EQ(accepted["status"], "accepted") << accepted.dump();
    // Checked before the loopback push, whose block pays the same worker another 800,000.
    EXPECT_EQ(orch->ledger->get_balance("velk_worker"), 800'000);
    EXPECT_EQ(json(send("POST", "/node/block", "127.0.0.1", reward_block()))["status"], "accepted");
}

// Only p1 is added: p2 gives a loopback host, which on another machine would mean that machine
// itself. The total of 1 at the end shows that the malformed body added nothing either.
TEST_F(RoutesFixture, PeerExchangeAddsDialablePeersAndRefusesBadBodies) {
    start();
    Json body = {{"peers", Json::array({Json{{"node_id", "p1"}, {"host", "203.0.113.20"}, {"port", 8091}},
                                        Json{{"node_id", "p2"}, {"host", "127.0.0.1"}}})}};
    Json out = json(send("POST", "/node/exchange-peers", "203.0.113.5", body));
    EXPECT_EQ(out["added"], 1);
    EXPECT_EQ(out["peers"][0]["host"], "203.0.113.20");
    EXPECT_EQ(send("POST", "/node/exchange-peers", "203.0.113.5", Json{{"peers", "nope"}}).status, 400);
    EXPECT_EQ(json(send("GET", "/node/peers", "203.0.113.5"))["total"], 1);
}

}  // namespace
}  // namespace velk::api
