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

// A fresh root for one node; the settings roots point at it while it lives.
struct BenchRoot {
    BenchRoot() {
        std::string tmpl = (fs::temp_directory_path() / "velk-routes-bench-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir = tmpl;
        fs::create_directories(dir / "home");
        ::setenv("VELK_ROOT", dir.c_str(), 1);
        ::setenv("VELK_HOME", (dir / "velk").c_str(), 1);
        ::setenv("HOME", (dir / "home").c_str(), 1);
        ::setenv("VELK_IP_ECHO_URL", "http://127.0.0.1:1/ip", 1);
        ::unsetenv("WALLET");
    }
    ~BenchRoot() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    fs::path dir;
};

// One keep-alive connection with blocking exchanges.
class Client {
  public:
    explicit Client(uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            throw std::runtime_error("connect");
    }
    ~Client() { ::close(fd_); }
    // Sends one request and reads its whole answer; answers the status.
    int exchange(const std::string& request) {
        if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size())) {
            throw std::runtime_error("send");
        }
        char tmp[65536];
        for (;;) {
            auto end = buf_.find("\r\n\r\n");
            if (end != std::string::npos) {
                auto cl = buf_.find("Content-Length: ");
                std::size_t len = cl != std::string::npos && cl < end ? std::stoul(buf_.substr(cl + 16)) : 0;
                if (buf_.size() >= end + 4 + len) {
                    int status = std::stoi(buf_.substr(9, 3));
                    buf_.erase(0, end + 4 + len);
                    return status;
                }
            }
            ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
            if (n <= 0) throw std::runtime_error("connection closed");
            buf_.append(tmp, static_cast<std::size_t>(n));
        }
    }

  private:
    int fd_ = -1;
    std::string buf_;
};

// Writes are limited to 30 a minute per client address, so each request comes relayed (loopback is a trusted
// proxy) for a client of its own in 10.0.0.0/8, which the write guard lets through as tunnelled.
std::string post_request(const std::string& path, const std::string& body, uint32_t client) {
    const std::string ip = "10." + std::to_string((client >> 16) & 255) + "." +
                           std::to_string((client >> 8) & 255) + "." + std::to_string(client & 255);
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nCF-Connecting-IP: " + ip +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

void report_latencies(benchmark::State& state, std::vector<double>& us) {
    if (us.empty()) return;
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

struct Node {
    explicit Node(bool background) {
        velk::api::ApiOptions ao;
        api = std::make_unique<velk::api::Api>(ao);
        velk::api::StartupOptions so;
        so.background = background;
        // The node keeps its own start blocks, so every background pass downloads and checks the peer's
        // whole chain again instead of finding itself up to date.
        so.sync_before_init = false;
        velk::api::install_node_api(*api, std::make_shared<velk::api::NodeState>(), so);
        velk::api::ServerOptions o;
        o.host = "127.0.0.1";
        o.port = 0;
        server = velk::api::make_api_server(*api, o);
        server->start();
    }
    ~Node() { server->stop(); }
    std::unique_ptr<velk::api::Api> api;
    std::unique_ptr<velk::api::Server> server;
};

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
