// The node's HTTP frame beside a bare Boost.Beast server, in one run: 64 keep-alive connections driven by 4
// load threads on loopback, one request in flight per connection. Measures requests per second of
//   - a bare Beast server answering a small JSON body on 1 and on 4 I/O threads,
//   - the node's GET /rate-limit (the frame: security filter, limiter lookup, answered on an I/O thread),
//   - the node's GET /health (the whole report, answered on an I/O thread from the shared snapshot) on a
//     fresh chain, each on 1 and on 4 I/O loops,
// then all of them again taking turns round by round (on a shared machine these are the ratios to compare):
// the node on 1 loop and on 4 (one acceptor handing connections out in turn, and every loop accepting for
// itself on a shared port), bare Beast with as many threads, answering a small body and the node's own report
// text and, where python3 has FastAPI, uvicorn, uvloop and httptools, the Python anchor (4 uvicorn
// workers, bench/python_http_anchor.h). It prints the ratios per thread count at the end, and measures
// /health on chains of 1,000, 10,000 and 50,000 blocks, whose cost should not grow with the height.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// Boost 1.74's Asio/Beast need <utility> first under g++ 12 in C++20.
#include <benchmark/benchmark.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/http_bench_support.h"
#include "bench/python_http_anchor.h"
#include "common/http_client.h"
#include "velk/chain/block.h"
#include "velk/chain/transaction.h"
#include "velk/config.h"
#include "velk/orchestrator/orchestrator.h"
#include "velk/persistence/persistence.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr int kLoadThreads = 4;
constexpr int kConnectionsPerThread = 16;  // 64 in all
constexpr int kRoundsPerIteration = 20;    // each connection sends this many requests per iteration

// ---- the bare server: Beast's own keep-alive loop, nothing else ----

class BareSession : public std::enable_shared_from_this<BareSession> {
  public:
    BareSession(tcp::socket s, const std::string& body) : stream_(std::move(s)), body_(body) {}
    void start() { read(); }

  private:
    void read() {
        req_ = {};
        http::async_read(stream_, buf_, req_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return;
            self->write();
        });
    }
    void write() {
        res_ = {};
        res_.version(11);
        res_.result(http::status::ok);
        res_.set(http::field::content_type, "application/json");
        res_.body() = body_;
        res_.keep_alive(req_.keep_alive());
        res_.prepare_payload();
        http::async_write(stream_, res_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec) return;
            self->read();
        });
    }
    beast::tcp_stream stream_;
    const std::string& body_;  // the server's, which outlives its sessions' I/O
    beast::flat_buffer buf_;
    http::request<http::string_body> req_;
    http::response<http::string_body> res_;
};

// Beast's own keep-alive loop on `threads` threads sharing one io_context, each connection on a strand.
class BareServer {
  public:
    explicit BareServer(std::string body = R"({"status":"ok"})", int threads = 1)
        : body_(std::move(body)), ioc_(threads) {
        tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
        acceptor_.open(ep.protocol());
        acceptor_.set_option(asio::socket_base::reuse_address(true));
        acceptor_.bind(ep);
        acceptor_.listen();
        port_ = acceptor_.local_endpoint().port();
        accept();
        for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { ioc_.run(); });
    }
    ~BareServer() {
        ioc_.stop();
        for (auto& t : threads_) t.join();
    }
    uint16_t port() const { return port_; }

  private:
    void accept() {
        acceptor_.async_accept(asio::make_strand(ioc_), [this](beast::error_code ec, tcp::socket s) {
            if (!ec) std::make_shared<BareSession>(std::move(s), body_)->start();
            accept();
        });
    }
    std::string body_;
    asio::io_context ioc_;
    tcp::acceptor acceptor_{ioc_};
    std::vector<std::thread> threads_;
    uint16_t port_ = 0;
};

// ---- the load: 4 threads, 16 connections each, one request in flight per connection ----

int connect_loopback(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
    return fd;
}

// True once `buf` holds one whole answer (header and Content-Length body), which is then consumed.
bool take_response(std::string& buf, bool& ok) {
    auto end = buf.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    auto cl = buf.find("Content-Length: ");
    if (cl == std::string::npos || cl > end) cl = buf.find("content-length: ");
    std::size_t len = cl != std::string::npos && cl < end ? std::stoul(buf.substr(cl + 16)) : 0;
    if (buf.size() < end + 4 + len) return false;
    ok = buf.compare(9, 3, "200") == 0;
    buf.erase(0, end + 4 + len);
    return true;
}

struct LoadThreadResult {
    std::vector<double> latencies_us;
    bool failed = false;
};

// Sends `rounds` requests on each connection, one at a time per connection, all connections at once.
void drive(const std::vector<int>& fds, const std::string& request, int rounds, LoadThreadResult& out) {
    const std::size_t n = fds.size();
    std::vector<std::string> bufs(n);
    std::vector<int> left(n, rounds);
    std::vector<Clock::time_point> sent(n);
    std::vector<pollfd> p(n);
    char tmp[16384];
    auto send_one = [&](std::size_t i) {
        sent[i] = Clock::now();
        return ::send(fds[i], request.data(), request.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(request.size());
    };
    std::size_t active = n;
    for (std::size_t i = 0; i < n; ++i)
        if (!send_one(i)) out.failed = true;
    while (active > 0 && !out.failed) {
        for (std::size_t i = 0; i < n; ++i) p[i] = {left[i] > 0 ? fds[i] : -1, POLLIN, 0};
        if (::poll(p.data(), n, 10000) <= 0) {
            out.failed = true;
            return;
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t got = ::recv(fds[i], tmp, sizeof tmp, 0);
            if (got <= 0) {
                out.failed = true;
                return;
            }
            bufs[i].append(tmp, static_cast<std::size_t>(got));
            bool ok = false;
            while (left[i] > 0 && take_response(bufs[i], ok)) {
                if (!ok) out.failed = true;
                out.latencies_us.push_back(
                    std::chrono::duration<double, std::micro>(Clock::now() - sent[i]).count());
                if (--left[i] == 0) {
                    --active;
                } else if (!send_one(i)) {
                    out.failed = true;
                }
            }
        }
    }
}

std::mutex g_results_mu;
std::map<std::string, double> g_rates;  // benchmark name -> requests per second (guarded by g_results_mu)

// The 64 connections to one server and what they have measured so far.
struct Load {
    Load(uint16_t port, const std::string& path)
        : request("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), conns(kLoadThreads) {
        for (auto& c : conns)
            for (int i = 0; i < kConnectionsPerThread; ++i) c.push_back(connect_loopback(port));
    }
    ~Load() {
        for (auto& c : conns)
            for (int fd : c) ::close(fd);
    }
    // One round: every connection sends kRoundsPerIteration requests. False when one failed.
    bool round() {
        std::vector<LoadThreadResult> results(kLoadThreads);
        const auto t0 = Clock::now();
        std::vector<std::thread> threads;
        for (int t = 0; t < kLoadThreads; ++t)
            threads.emplace_back([&, t] { drive(conns[t], request, kRoundsPerIteration, results[t]); });
        for (auto& th : threads) th.join();
        seconds += std::chrono::duration<double>(Clock::now() - t0).count();
        for (auto& r : results) {
            if (r.failed) return false;
            requests += static_cast<int64_t>(r.latencies_us.size());
            all_us.insert(all_us.end(), r.latencies_us.begin(), r.latencies_us.end());
        }
        return true;
    }
    double rate() const { return seconds > 0 ? static_cast<double>(requests) / seconds : 0.0; }
    double p99_us() {
        if (all_us.empty()) return 0.0;
        std::sort(all_us.begin(), all_us.end());
        return all_us[std::min(all_us.size() - 1, all_us.size() * 99 / 100)];
    }

    std::string request;
    std::vector<std::vector<int>> conns;
    std::vector<double> all_us;
    double seconds = 0;
    int64_t requests = 0;
};

void run_load(benchmark::State& state, const std::string& name, uint16_t port, const std::string& path) {
    Load load(port, path);
    for (auto _ : state) {
        if (!load.round()) {
            state.SkipWithError("a request failed or went unanswered");
            break;
        }
    }
    state.SetItemsProcessed(load.requests);
    bench_http::report_latencies(state, load.all_us);
    if (load.seconds > 0) {
        std::lock_guard lock(g_results_mu);
        g_rates[name] = load.rate();
    }
}

// ---- the cases ----

// A second server on the node's API (its handler, filter and inline check; the node's start hooks and
// periodic tasks belong to its first server), so one node is measured on several loop counts.
std::unique_ptr<velk::api::Server> extra_server(velk::api::Api& api, int io_threads, bool accept_on_every_loop) {
    velk::api::ServerOptions o;
    o.host = "127.0.0.1";
    o.port = 0;
    o.io_threads = io_threads;
    o.accept_on_every_loop = accept_on_every_loop;
    o.body_limit = velk::api::Api::MAX_BODY_SIZE;
    auto server = std::make_unique<velk::api::Server>(
        o, [&api](velk::api::Request& r) { return api.handle(r); },
        [&api](velk::api::Request& r) { return api.security_filter(r); },
        [&api](const velk::api::Request& r) { return api.runs_inline(r); });
    server->start();
    return server;
}

void BM_BareBeast(benchmark::State& state) {
    BareServer server(R"({"status":"ok"})", static_cast<int>(state.range(0)));
    run_load(state, "BM_BareBeast/" + std::to_string(state.range(0)), server.port(), "/");
}
BENCHMARK(BM_BareBeast)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_NodeRateLimit(benchmark::State& state) {
    bench_http::BenchRoot root;
    bench_http::Node node(false, static_cast<int>(state.range(0)));
    run_load(state, "BM_NodeRateLimit/" + std::to_string(state.range(0)), node.server->port(), "/rate-limit");
}
BENCHMARK(BM_NodeRateLimit)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_NodeHealth(benchmark::State& state) {
    bench_http::BenchRoot root;
    bench_http::Node node(false, static_cast<int>(state.range(0)));
    run_load(state, "BM_NodeHealth/" + std::to_string(state.range(0)), node.server->port(), "/health");
}
BENCHMARK(BM_NodeHealth)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The report alone, as the handler writes it, without the frame or the network.
void BM_HealthReportText(benchmark::State& state) {
    bench_http::BenchRoot root;
    bench_http::Node node(false, 1);
    auto orchestrator = node.api->orchestrator();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = orchestrator->health_text();
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_HealthReportText)->Unit(benchmark::kMicrosecond);

// The same report assembled as a tree and written by the JSON writer (how each component's figures were
// reported before they were written as text), for comparison.
void BM_HealthReportTree(benchmark::State& state) {
    bench_http::BenchRoot root;
    bench_http::Node node(false, 1);
    auto orchestrator = node.api->orchestrator();
    common::DumpOptions o;
    o.ensure_ascii = false;
    o.compact = true;
    for (auto _ : state) {
        std::string text = common::dumps(orchestrator->health(), o);
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_HealthReportTree)->Unit(benchmark::kMicrosecond);

// Every server again, taking turns round by round within each iteration, so a change in the load of a
// shared machine while the benchmark runs weighs on all alike: the ratios to compare. Bare Beast answers
// both a small body and the node's own report text (on as many threads as the node has loops), so /health
// is compared with a server that sends the same bytes. "rr" is one acceptor handing connections to the
// loops in turn, "rp" every loop accepting on the shared port.
void BM_TakingTurns(benchmark::State& state) {
    BareServer bare1(R"({"status":"ok"})", 1);
    BareServer bare4(R"({"status":"ok"})", 4);
    bench_http::BenchRoot root;
    bench_http::Node node(false, 1);
    auto rr4 = extra_server(*node.api, 4, false);
    auto rp4 = extra_server(*node.api, 4, true);
    // The node's own answer, byte for byte.
    const std::string report =
        common::http_get("http://127.0.0.1:" + std::to_string(node.server->port()) + "/health", 30.0).body;
    BareServer bare_sized1(report, 1);
    BareServer bare_sized4(report, 4);
    bench_http::PythonHttpAnchor python(root.dir);
    std::vector<std::unique_ptr<Load>> loads;
    std::vector<std::string> names;
    auto add = [&](std::string name, uint16_t port, const std::string& path) {
        names.push_back(std::move(name));
        loads.push_back(std::make_unique<Load>(port, path));
    };
    add("turns:bare/1", bare1.port(), "/");
    add("turns:rate-limit/1", node.server->port(), "/rate-limit");
    add("turns:bare-sized/1", bare_sized1.port(), "/");
    add("turns:health/1", node.server->port(), "/health");
    add("turns:bare/4", bare4.port(), "/");
    add("turns:rate-limit/4", rr4->port(), "/rate-limit");
    add("turns:bare-sized/4", bare_sized4.port(), "/");
    add("turns:health/4", rr4->port(), "/health");
    add("turns:rate-limit/4rp", rp4->port(), "/rate-limit");
    add("turns:health/4rp", rp4->port(), "/health");
    if (python.ready()) {
        add("turns:python", python.port(), "/health");
    } else {
        std::printf("Python anchor not run: %s\n", python.note().c_str());
    }
    int64_t requests = 0;
    for (auto _ : state) {
        for (auto& l : loads) {
            if (!l->round()) {
                state.SkipWithError("a request failed or went unanswered");
                return;
            }
        }
    }
    std::lock_guard lock(g_results_mu);
    g_rates["report_bytes"] = static_cast<double>(report.size());
    for (std::size_t i = 0; i < loads.size(); ++i) {
        g_rates[names[i]] = loads[i]->rate();
        g_rates["p99:" + names[i]] = loads[i]->p99_us();
        state.counters[names[i].substr(6) + "_per_s"] = loads[i]->rate();
        requests += loads[i]->requests;
    }
    state.SetItemsProcessed(requests);
}
BENCHMARK(BM_TakingTurns)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(8.0);

// A chain store of `height` blocks (one small transfer each) after the node's own start blocks, written in
// one transaction, so the node restores it at start.
void grow_stored_chain(int64_t height) {
    velk::persistence::VELKPersistence store(velk::persistence::VELKPersistence::default_db_path());
    common::Json blocks = store.load_blocks();
    velk::chain::Block last = velk::chain::Block::from_dict(blocks.back());
    for (int64_t i = last.index + 1; i <= height; ++i) {
        velk::chain::Transaction tx(velk::chain::TxType::TRANSFER, "treasury", "bench_sink", 1, {{"n", i}});
        velk::chain::Block b(i, last.block_hash, {tx}, "bench");
        blocks.push_back(b.to_dict());
        last = std::move(b);
    }
    store.replace_chain(blocks, store.load_accounts());
}

void BM_HealthAtHeight(benchmark::State& state) {
    bench_http::BenchRoot root;
    { bench_http::Node first(false, 1); }  // genesis, accounts and the start blocks
    grow_stored_chain(state.range(0));
    bench_http::Node node(false, 1);
    run_load(state, "BM_HealthAtHeight/" + std::to_string(state.range(0)), node.server->port(), "/health");
    state.counters["height"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_HealthAtHeight)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

// The node's resident memory, in MB.
double rss_mb() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Refused writes from 300,000 rotating client addresses (relayed through loopback, a trusted proxy): each
// is a new client of the write limiter, whose table stops at its capacity. Reports the growth of the
// node's resident memory (goal: under 20 MB).
void BM_RotatingAddressFlood(benchmark::State& state) {
    constexpr uint32_t kAddresses = 300000;
    constexpr int kThreads = 4, kConnections = 4;  // per thread
    bench_http::BenchRoot root;
    bench_http::Node node(false, 4);
    double growth = 0;
    std::atomic<int64_t> refused{0};
    for (auto _ : state) {
        const double before = rss_mb();
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                std::vector<std::unique_ptr<bench_http::Client>> conns;
                for (int c = 0; c < kConnections; ++c)
                    conns.push_back(std::make_unique<bench_http::Client>(node.server->port()));
                for (uint32_t i = static_cast<uint32_t>(t); i < kAddresses; i += kThreads) {
                    auto& conn = conns[i % kConnections];
                    try {
                        const int status = conn->exchange(bench_http::post_request("/transfer", "{}", i + 1));
                        if (status >= 400) refused.fetch_add(1);
                    } catch (const std::exception&) {
                        // A refusal sent before the body was read ends its connection: the flood dials again.
                        refused.fetch_add(1);
                        conn = std::make_unique<bench_http::Client>(node.server->port());
                    }
                }
            });
        }
        for (auto& th : threads) th.join();
        growth = rss_mb() - before;
    }
    state.counters["addresses"] = kAddresses;
    state.counters["refused"] = static_cast<double>(refused.load());
    state.counters["rss_growth_mb"] = growth;
    state.counters["write_clients_held"] = static_cast<double>(node.api->write_limiter().tracked_clients());
    std::lock_guard lock(g_results_mu);
    g_rates["flood:rss_growth_mb"] = growth;
}
BENCHMARK(BM_RotatingAddressFlood)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void print_ratios() {
    std::lock_guard lock(g_results_mu);
    auto rate = [](const std::string& name) {
        auto it = g_rates.find(name);
        return it == g_rates.end() ? 0.0 : it->second;
    };
    for (const char* n : {"1", "4"}) {
        const std::string t(n);
        const double bare = rate("BM_BareBeast/" + t), health = rate("BM_NodeHealth/" + t),
                     limit = rate("BM_NodeRateLimit/" + t);
        if (bare <= 0) continue;
        std::printf("\n%s thread(s), alone: bare Beast %.0f, /rate-limit %.0f, /health %.0f requests/s; /health / "
                    "bare Beast = %.2f, /rate-limit / bare Beast = %.2f\n",
                    n, bare, limit, health, health / bare, limit / bare);
    }
    const double python = rate("turns:python");
    std::printf("\n");
    for (const char* n : {"1", "4", "4rp"}) {
        const std::string t(n), threads = t == "4rp" ? "4" : t;
        const double bare = rate("turns:bare/" + threads), sized = rate("turns:bare-sized/" + threads);
        const double limit = rate("turns:rate-limit/" + t), health = rate("turns:health/" + t);
        if (bare <= 0 || sized <= 0) continue;
        std::printf("taking turns, %s loop(s)%s: bare Beast %.0f, /rate-limit %.0f (p99 %.2f ms); bare Beast with "
                    "the %.0f-byte report %.0f (p99 %.2f ms), /health %.0f (p99 %.2f ms) requests/s\n",
                    threads.c_str(), t == "4rp" ? " (every loop accepting)" : "", bare, limit,
                    rate("p99:turns:rate-limit/" + t) / 1000.0, rate("report_bytes"), sized,
                    rate("p99:turns:bare-sized/" + threads) / 1000.0, health, rate("p99:turns:health/" + t) / 1000.0);
        const double sized_p99 = rate("p99:turns:bare-sized/" + threads), health_p99 = rate("p99:turns:health/" + t);
        std::printf("  /health / bare Beast with the same body = %.2f (goal >= 0.80 on 4), p99 %.2f ms beside %.2f ms "
                    "= %.2f (goal <= 1.00), /rate-limit / bare Beast = %.2f (goal >= 0.80)",
                    health / sized, health_p99 / 1000.0, sized_p99 / 1000.0,
                    sized_p99 > 0 ? health_p99 / sized_p99 : 0.0, limit / bare);
        if (python > 0) std::printf(", /health / Python anchor = %.2f", health / python);
        std::printf("\n");
    }
    if (python > 0) std::printf("taking turns: Python anchor (4 uvicorn workers) %.0f requests/s\n", python);
    const double h1 = rate("turns:health/1"), h4 = rate("turns:health/4");
    if (h1 > 0) std::printf("taking turns: /health on 4 loops / on 1 loop = %.2f\n", h4 / h1);
    if (g_rates.count("flood:rss_growth_mb"))
        std::printf("rotating-address flood (300,000 addresses): resident memory grew %.1f MB (goal < 20)\n",
                    rate("flood:rss_growth_mb"));
    const double fresh = rate("BM_NodeHealth/1");
    for (const auto& [name, r] : g_rates) {
        if (name.rfind("BM_HealthAtHeight", 0) == 0)
            std::printf("%s: %.0f requests/s (%.2f of /health on a fresh chain, 1 loop)\n", name.c_str(), r,
                        fresh > 0 ? r / fresh : 0.0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    print_ratios();
    return 0;
}
