// POST /brain/query over keep-alive loopback HTTP on a real node server: p50/p99 latency of the
// local-first mode (arg 0, "smart": the answer engine, plus two local verification tasks) and of the
// distributed mode (arg 1: fragment, route over the simulated brain nodes, vote, reward, assemble).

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
#include "common/json.h"
#include "velk/api/api.h"
#include "velk/api/api_startup.h"
#include "velk/api/server.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using common::Json;

using namespace bench_http;

void BM_BrainQuery(benchmark::State& state) {
    BenchRoot root;
    ::setenv("VELK_BOOTSTRAP_URL", "", 1);
    ::setenv("VELK_ADAPTIVE", "0", 1);
    Node node(false);
    const bool distributed = state.range(0) == 1;
    Client client(node.server->port());
    std::vector<double> latencies;
    uint32_t next_client = 1;
    int i = 0;
    for (auto _ : state) {
        Json body = {{"query", "explain how clouds make rain " + std::to_string(i++)}};
        if (distributed) body["mode"] = "distributed";
        const auto t0 = Clock::now();
        if (client.exchange(post_request("/brain/query", body.dump(), next_client++)) != 200)
            throw std::runtime_error("brain query");
        latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    state.SetItemsProcessed(state.iterations());
    report_latencies(state, latencies);
}
BENCHMARK(BM_BrainQuery)->Arg(0)->Arg(1)->Iterations(200)->UseRealTime();

}  // namespace
