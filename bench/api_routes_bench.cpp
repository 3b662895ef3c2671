// The node's own routes over real loopback HTTP:
//   BM_QueryOverHttp      POST /query (the paid six-step chain query) from 4 keep-alive clients; queries per
//                         second and p50/p99 latency.
//   BM_HealthDuringSync   GET /health latency (p50/p99) on one keep-alive connection, with the background
//                         synchronisation idle (arg 0) or downloading a 3,000-block chain from a fake peer
//                         over and over (arg 1). Sync runs on the server's worker pool, so the two should
//                         stay close.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/http_bench_support.h"
#include "common/hash.h"
#include "common/json.h"
#include "velk/api/api.h"
#include "velk/api/api_startup.h"
#include "velk/api/server.h"
#include "velk/chain/block.h"
#include "velk/crypto/keys.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using common::Json;

using namespace bench_http;

void BM_QueryOverHttp(benchmark::State& state) {
    BenchRoot root;
    ::setenv("VELK_BOOTSTRAP_URL", "", 1);
    Node node(false);
    constexpr int kClients = 4, kPerClient = 10;
    std::vector<double> latencies;
    std::mutex mu;
    std::atomic<uint32_t> next_client{1};
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (int c = 0; c < kClients; ++c) {
            threads.emplace_back([&, c] {
                Client client(node.server->port());
                std::vector<double> mine;
                for (int i = 0; i < kPerClient; ++i) {
                    const std::string body =
                        Json{{"query", "benchmark query " + std::to_string(c) + "-" + std::to_string(i)}}
                            .dump();
                    auto t0 = Clock::now();
                    if (client.exchange(post_request("/query", body, next_client++)) != 200)
                        throw std::runtime_error("query");
                    mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
                }
                std::lock_guard lock(mu);
                latencies.insert(latencies.end(), mine.begin(), mine.end());
            });
        }
        for (auto& t : threads) t.join();
    }
    state.SetItemsProcessed(state.iterations() * kClients * kPerClient);
    report_latencies(state, latencies);
}

// A peer that is also the bootstrap: it lists no other peers, reports its height and serves its chain.
struct ChainPeer {
    explicit ChainPeer(int blocks) {
        auto key = velk::crypto::generate_signing_keypair();
        velk::chain::Block prev = velk::chain::Block::genesis();
        dicts.push_back(prev.to_dict());
        for (int i = 1; i <= blocks; ++i) {
            std::vector<velk::chain::Transaction> txs;
            for (int t = 0; t < 3; ++t) {
                txs.emplace_back(velk::chain::TxType::TRANSFER, "treasury", "sink" + std::to_string(t),
                                 1000 + i);
            }
            velk::chain::Block b(i, prev.block_hash, std::move(txs), "v1");
            b.add_signature("v1", common::to_hex(velk::crypto::sign(b.block_hash, key.private_key)));
            dicts.push_back(b.to_dict());
            prev = std::move(b);
        }
        velk::api::ServerOptions o;
        o.host = "127.0.0.1";
        o.port = 0;
        server = std::make_unique<velk::api::Server>(o, [this](velk::api::Request& r) { return answer(r); });
        server->start();
    }
    velk::api::Response answer(velk::api::Request& r) {
        velk::api::Response out;
        const int64_t height = static_cast<int64_t>(dicts.size()) - 1;
        if (r.path == "/health") {
            out.body = Json{{"chain", {{"chain_height", height}}}}.dump();
        } else if (r.path == "/network/bootstrap/peers") {
            out.body = R"({"peers": []})";
        } else if (r.path == "/chain/sync") {
            const int64_t from = std::stoll(r.query_param("from_height").value_or("0"));
            const int64_t limit = std::stoll(r.query_param("limit").value_or("50"));
            Json blocks = Json::array();
            for (int64_t i = std::max<int64_t>(0, from); i <= height && i < from + limit; ++i)
                blocks.push_back(dicts[i]);
            out.body = Json{{"blocks", blocks}, {"total_height", height}}.dump();
        } else {
            out.status = 404;
            out.body = "{}";
        }
        return out;
    }
    std::vector<Json> dicts;
    std::unique_ptr<velk::api::Server> server;
};

void BM_HealthDuringSync(benchmark::State& state) {
    BenchRoot root;
    const bool syncing = state.range(0) != 0;
    std::unique_ptr<ChainPeer> peer;
    if (syncing) {
        peer = std::make_unique<ChainPeer>(3000);
        ::setenv("VELK_BOOTSTRAP_URL", ("http://127.0.0.1:" + std::to_string(peer->server->port())).c_str(),
                 1);
        ::setenv("VELK_ALLOW_LOCAL_PEERS", "1", 1);
        // The first pass starts after 10 ms and the next follows 60 ms after each ends: a download runs
        // nearly all the time. (This node has blocks of its own, so each pass checks the whole remote
        // chain and then declines it.)
        ::setenv("VELK_NODE_DELAY_SCALE", "0.001", 1);
    } else {
        ::setenv("VELK_BOOTSTRAP_URL", "", 1);
        ::setenv("VELK_NODE_DELAY_SCALE", "1000", 1);
    }
    Node node(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Client client(node.server->port());
    const std::string request = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::vector<double> latencies;
    for (auto _ : state) {
        auto t0 = Clock::now();
        if (client.exchange(request) != 200) {
            state.SkipWithError("health failed");
            break;
        }
        latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    state.SetItemsProcessed(state.iterations());
    report_latencies(state, latencies);
    ::unsetenv("VELK_NODE_DELAY_SCALE");
}

BENCHMARK(BM_QueryOverHttp)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_HealthDuringSync)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(3.0);

}  // namespace
