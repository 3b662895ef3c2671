/*
 * Runs the worker against a bootstrap server on loopback and checks both ends of the exchange: the
 * lines the worker prints and the state left in the server's task queue and ledger. A task is
 * submitted, polled as the registered node so that it becomes assigned, and its JSON handed to
 * process_polled_task. The fixture holds the queue and the orchestrator directly, so outcomes are
 * read from them and not over HTTP.
 */
#include "velk/api/task_worker.h"

#include <gtest/gtest.h>

#include "common/hash.h"
#include "common/test_support.h"
#include "velk/api/network_routes.h"
#include "velk/api/server.h"
#include "velk/crypto/keys.h"
#include "velk/orchestrator/orchestrator.h"

namespace velk::api {
namespace {

using common::Json;

// A bootstrap node in process: the real API with the network routes and an orchestrator, served on loopback.
struct WorkerFixture : ::testing::Test {
    // Declared first, so it is destroyed last, after the objects whose data folders lie under it.
    common::testing::TempRoot root;
    std::unique_ptr<Api> api;
    std::shared_ptr<NodeState> state;
    std::shared_ptr<NetworkServices> svc;
    std::shared_ptr<orchestrator::VELKOrchestrator> orch;
    std::unique_ptr<Server> server;
    crypto::KeyPair keys = crypto::generate_signing_keypair();
    const std::string wallet = "velk_" + std::string(40, '3');
    std::vector<std::string> lines;
    WorkerContext ctx;

    void SetUp() override {
        ApiOptions o;
        o.data_dir = root.path() / "boot";
        api = std::make_unique<Api>(o);
        NodeStateOptions so;
        so.data_dir = root.path() / "boot";
        so.config_dir = root.path() / "boot-config";
        state = std::make_shared<NodeState>(so);
        svc = bind_network_routes(*api, state);
        orch = std::make_shared<orchestrator::VELKOrchestrator>(root.path() / "boot");
        orch->initialize();
        api->set_orchestrator(orch);
        ServerOptions opts;
        opts.host = "127.0.0.1";
        // Port 0 lets the system choose a free port; server->port() gives the real one once the
        // server has started.
        opts.port = 0;
        opts.workers = 2;
        server = std::make_unique<Server>(
            opts, [this](Request& r) { return api->handle(r); },
            [this](Request& r) { return api->security_filter(r); });
        server->start();

        // The registry entry holds the public half of the fixture's key pair, which lets the
        // bootstrap node check this worker's signatures, and the wallet that is to be paid.
        Json entry = {{"node_id", "worker-node"},
                      {"host", "203.0.113.5"},
                      {"port", 8090},
                      {"version", "1.5.7"},
                      {"chain_height", 0},
                      {"wallet", wallet},
                      {"last_seen", common::now()},
                      {"registered_at", common::now()},
                      {"ed25519_pubkey", common::to_hex(keys.public_key)}};
        state->registry().put("k1", entry);

        ctx.bootstrap_url = "http://127.0.0.1:" + std::to_string(server->port());
        ctx.node_id = "worker-node";
        // Differs from the registered wallet, so the ledger check can tell which of the two was
        // paid.
        ctx.wallet = "velk_named_in_the_body";
        ctx.private_key = keys.private_key;
        ctx.orchestrator = orch;
        // Zero waits spare the refusal test the default six seconds of sleep.
        ctx.retry_waits = {0.0, 0.0};
        ctx.console = [this](std::string_view line) { lines.emplace_back(line); };
    }
    // Stops the handlers before the members they reach through `this` are destroyed.
    void TearDown() override { server->stop(); }

    Json polled(const std::string& id, const std::string& type, Json payload) {
        svc->tasks.submit({{"query_id", id},
                           {"input_vector", Json::array()},
                           {"noise_seed", 0},
                           {"query_hash", ""},
                           {"task_type", type},
                           {"payload", payload}});
        // Polling also assigns the task to worker-node; index 0 relies on the queue holding just
        // this task.
        return svc->tasks.poll("worker-node")["tasks"][0];
    }
    bool printed(const std::string& text) const {
        for (const auto& l : lines) {
            if (l.find(text) != std::string::npos) return true;
        }
        return false;
    }
};

TEST_F(WorkerFixture, SignedResultIsVerifiedAndPaidToTheRegisteredWallet) {
    process_polled_task(
        polled("task-aaaa-1", "content_analysis", {{"text", "The network pools its computing."}}), ctx);
    EXPECT_TRUE(printed("Real task: content_analysis (")) << ::testing::PrintToString(lines);
    // The printed id is cut to its first 8 characters: task-aaaa-1 becomes task-aaa.
    EXPECT_TRUE(printed("Task task-aaa (content_analysis) — earned 0.5 Kerit ✓"))
        << ::testing::PrintToString(lines);
    auto result = svc->tasks.result("task-aaaa-1");
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->verified);
    // The ledger counts in millionths: 0.5 Kerit is 500'000.
    EXPECT_EQ(orch->ledger->get_balance(wallet), 500'000);
}

TEST_F(WorkerFixture, WithoutAChallengeTheResultGoesUnsignedAndARefusalIsTriedThreeTimes) {
    ctx.node_id = "unknown-node";  // the bootstrap issues it no challenge, and the task is another node's
    process_polled_task(polled("task-bbbb-1", "keyword_extract", {{"text", "pooling computing power"}}), ctx);
    EXPECT_TRUE(printed("Challenge request failed: HTTP 403 — using legacy auth"))
        << ::testing::PrintToString(lines);
    // A 403 is retried like other failures, so a refusal also uses up the three attempts.
    EXPECT_TRUE(printed("Task task-bbb submit FAILED after 3 attempts: HTTP 403"))
        << ::testing::PrintToString(lines);
    EXPECT_EQ(svc->tasks.task("task-bbbb-1")->status, "assigned");
}

TEST_F(WorkerFixture, BrainAnswerAndTasksWithoutAnIdAreLeftAlone) {
    // brain_answer is no worker text type and polled() gives it an empty input_vector, so the
    // worker returns without a line; the second task stops at its missing id.
    process_polled_task(polled("task-cccc-1", "brain_answer", {{"question", "hello"}}), ctx);
    process_polled_task(Json{{"task_type", "text_stats"}}, ctx);
    EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
    EXPECT_EQ(svc->tasks.task("task-cccc-1")->status, "assigned");
}

TEST_F(WorkerFixture, LegacyVectorTaskIsComputedByTheBestSimulatedNode) {
    svc->tasks.submit({{"query_id", "vec-1"},
                       {"input_vector", {0.1, 0.2, 0.3}},
                       {"noise_seed", 7},
                       {"query_hash", ""},
                       {"task_type", "compute"},
                       {"payload", Json::object()}});
    process_polled_task(svc->tasks.poll("worker-node")["tasks"][0], ctx);
    // This type goes down the vector branch, whose result is an array and not an object; it is
    // still accepted and paid.
    EXPECT_TRUE(printed("Task vec-1 (compute) — earned 0.3 Kerit ✓")) << ::testing::PrintToString(lines);
    EXPECT_TRUE(svc->tasks.result("vec-1")->result.is_array());
}

}  // namespace
}  // namespace velk::api
