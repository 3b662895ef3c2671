// The bootstrap node's result intake under load: signed task results posted over HTTP on loopback, each
// recomputed, compared by verification hash and paid from the treasury in a consensus round (one block per
// result, stored in SQLite). Reports results per second (items_per_second). A second case posts results whose
// hash does not match, which are recomputed but neither paid nor put in a block.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/hash.h"
#include "common/http_client.h"
#include "common/json.h"
#include "velk/api/network_routes.h"
#include "velk/api/server.h"
#include "velk/compute/tasks.h"
#include "velk/crypto/keys.h"
#include "velk/crypto/node_identity.h"
#include "velk/orchestrator/orchestrator.h"

namespace {

using common::Json;
using namespace velk::api;

// Nodes take turns, so with 7 s per result one node comes up every 128 * 7 = 896 s of the moved
// clock, about 96 times a day.
constexpr int kNodes = 128;
const Json kPayload = {
    {"text", "The network pools its computing into a shared brain, and every node keeps the ledger."}};

// One bootstrap node in process, its clock moved on by 7 s per result so no node or wallet reaches the
// per-minute or daily limits.
struct Bootstrap {
    std::filesystem::path dir;
    // Atomic because server-side code reads the clock while handling a request, on another thread
    // than post_one, which moves it.
    std::atomic<double> now{1'000'000.0};
    std::unique_ptr<Api> api;
    std::shared_ptr<NodeState> state;
    std::shared_ptr<NetworkServices> svc;
    std::shared_ptr<velk::orchestrator::VELKOrchestrator> orch;
    std::unique_ptr<Server> server;
    // keys[n] belongs to bench-node-n; the registry gets its public half and post_one signs with
    // the private one.
    std::vector<velk::crypto::KeyPair> keys;
    std::string url;
    // Computed once from the type and payload that every task uses, so the node's own computing is
    // not in the measured time.
    Json result = velk::compute::process_task("content_analysis", kPayload);
    // Shared by both cases through bootstrap(), so task ids do not repeat between them.
    int64_t counter = 0;

    Bootstrap() {
        // mkdtemp writes the chosen name over the X's, so the template has to be a writable array.
        char tmpl[] = "/tmp/velk-bench-results-XXXXXX";
        dir = ::mkdtemp(tmpl);
        ::setenv("VELK_ROOT", dir.c_str(), 1);
        ::setenv("VELK_HOME", (dir / "velk").c_str(), 1);
        ::setenv("HOME", dir.c_str(), 1);
        ApiOptions o;
        // The clock refers to this object, which therefore must stay at its address; the atomic
        // member already rules out copying and moving.
        o.clock = [this] { return now.load(); };
        o.data_dir = dir / "data";
        api = std::make_unique<Api>(o);
        NodeStateOptions so;
        so.data_dir = dir / "data";
        so.config_dir = dir / "config";
        // One clock for both, so that the API and the node state agree on the time.
        so.clock = o.clock;
        state = std::make_shared<NodeState>(so);
        svc = bind_network_routes(*api, state);
        orch = std::make_shared<velk::orchestrator::VELKOrchestrator>(dir / "data");
        orch->initialize();
        api->set_orchestrator(orch);
        for (int i = 0; i < kNodes; ++i) {
            keys.push_back(velk::crypto::generate_signing_keypair());
            const std::string id = "bench-node-" + std::to_string(i);
            state->registry().put(id, {{"node_id", id},
                                       {"host", "203.0.113." + std::to_string(i + 1)},
                                       {"port", 8090},
                                       {"wallet", "velk_" + common::sha256_hex(id).substr(0, 40)},
                                       {"last_seen", now.load()},
                                       {"ed25519_pubkey", common::to_hex(keys.back().public_key)}});
        }
        ServerOptions so2;
        so2.host = "127.0.0.1";
        // Port 0 lets the system choose a free one, so the URL below is built only after start().
        so2.port = 0;
        server = std::make_unique<Server>(
            so2, [this](Request& r) { return api->handle(r); },
            [this](Request& r) { return api->security_filter(r); });
        server->start();
        url = "http://127.0.0.1:" + std::to_string(server->port());
    }
    ~Bootstrap() {
        // The handlers capture this, so the server stops before the members they use are
        // destroyed.
        server->stop();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // Queues one task, hands it to the next node and posts that node's signed result; answers the reply.
    Json post_one(bool honest) {
        // Taken before counter moves on: result 130 goes to node 130 % 128 = 2.
        const int n = static_cast<int>(counter % kNodes);
        const std::string node = "bench-node-" + std::to_string(n);
        const std::string id = "bench-task-" + std::to_string(counter++);
        now = now.load() + 7.0;
        svc->tasks.submit({{"query_id", id},
                           {"input_vector", Json::array()},
                           {"noise_seed", 0},
                           {"query_hash", ""},
                           {"task_type", "content_analysis"},
                           {"payload", kPayload}});
        svc->tasks.poll(node);
        Json r = result;
        // Changed before signing, so the signature still covers the result as sent and the hash
        // comparison is what fails.
        if (!honest) r["verification_hash"] = "0000000000000000";
        // The nonce goes into both the body and the signature, so a new one is fetched for each
        // result.
        const std::string nonce = svc->tasks.challenge(node, "127.0.0.1")["nonce"];
        Json body = {{"task_id", id},
                     {"node_id", node},
                     {"wallet", "ignored"},
                     {"result", r},
                     {"compute_ms", 1.0},
                     {"nonce", nonce},
                     {"signature", velk::crypto::sign_task_result(keys[n].private_key, id,
                                                                  velk::crypto::hash_result(r), nonce)}};
        common::HttpResponse reply =
            common::http_post_json(url + "/tasks/" + id + "/result", body.dump(), 30.0);
        // A failed post comes back without "verified"; the benchmarks' defaults, false for honest
        // results and true for mismatched ones, turn that into an error in both.
        if (!reply.ok()) return Json{{"error", reply.error.empty() ? reply.body : reply.error}};
        return common::parse_json(reply.body);
    }
};

Bootstrap& bootstrap() {
    static Bootstrap* b = new Bootstrap();
    return *b;
}

void BM_VerifiedAndPaidResults(benchmark::State& state) {
    Bootstrap& b = bootstrap();
    // Queueing, polling, the challenge and the signing are timed along with the HTTP post.
    for (auto _ : state) {
        Json reply = b.post_one(true);
        if (reply.value("verified", false) != true || reply.value("earned", 0.0) <= 0.0) {
            state.SkipWithError(("result not paid: " + reply.dump()).c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
// Wall time, since the server handles the request on another thread and this thread's CPU time
// would miss that work.
BENCHMARK(BM_VerifiedAndPaidResults)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_MismatchedResults(benchmark::State& state) {
    Bootstrap& b = bootstrap();
    for (auto _ : state) {
        Json reply = b.post_one(false);
        if (reply.value("verified", true) != false) {
            state.SkipWithError(("mismatch accepted: " + reply.dump()).c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MismatchedResults)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
