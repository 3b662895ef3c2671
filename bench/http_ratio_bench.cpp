// The node's HTTP frame beside a bare Boost.Beast server, in one run: 64 keep-alive connections driven by 4
// load threads on loopback, one request in flight per connection. Measures requests per second of
//   - a bare Beast server answering a small JSON body on one I/O thread (the node's I/O thread count),
//   - the node's GET /rate-limit (the frame: security filter, limiter lookup, answered on the I/O thread),
//   - the node's GET /health (the whole report, answered on the I/O thread; probes answered in one I/O
//     round share one report) on a fresh chain,
// then the three again taking turns round by round (on a shared machine these are the ratios to compare) beside
// a bare Beast server answering a body as long as the report and, where python3 has FastAPI, uvicorn, uvloop
// and httptools, the Python anchor (4 uvicorn workers, bench/python_http_anchor.h),
// prints the ratios at the end, and measures /health on chains of 1,000, 10,000 and 50,000 blocks, whose
// cost should not grow with the height. Without the Python anchor its ratio is estimated from the figures
// of the side-by-side run that set the goals.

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

class BareServer {
  public:
    explicit BareServer(std::string body = R"({"status":"ok"})") : body_(std::move(body)) {
        tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
        acceptor_.open(ep.protocol());
        acceptor_.set_option(asio::socket_base::reuse_address(true));
        acceptor_.bind(ep);
        acceptor_.listen();
        port_ = acceptor_.local_endpoint().port();
        accept();
        thread_ = std::thread([this] { ioc_.run(); });
    }
    ~BareServer() {
        ioc_.stop();
        thread_.join();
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
    asio::io_context ioc_{1};
    tcp::acceptor acceptor_{ioc_};
    std::thread thread_;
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

void BM_BareBeast(benchmark::State& state) {
    BareServer server;
    run_load(state, "BM_BareBeast", server.port(), "/");
}
BENCHMARK(BM_BareBeast)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_NodeRateLimit(benchmark::State& state) {
    bench_http::BenchRoot root;
    bench_http::Node node(false);
    run_load(state, "BM_NodeRateLimit", node.server->port(), "/rate-limit");
}
BENCHMARK(BM_NodeRateLimit)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_NodeHealth(benchmark::State& state) {
    bench_http::BenchRoot root;
    bench_http::Node node(false);
    run_load(state, "BM_NodeHealth", node.server->port(), "/health");
}
BENCHMARK(BM_NodeHealth)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The report alone, as the handler writes it, without the frame or the network.
void BM_HealthReportText(benchmark::State& state) {
    bench_http::BenchRoot root;
    bench_http::Node node(false);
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
    bench_http::Node node(false);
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

// The three servers again, taking turns round by round within each iteration, so a change in the load of
// a shared machine while the benchmark runs weighs on all three alike: the ratios to compare.
// A fourth server, bare Beast answering a body as long as the report, shows how much of the gap to the bare
// server is the kernel's cost of sending the longer answer rather than the frame's or the report's.
void BM_TakingTurns(benchmark::State& state) {
    BareServer bare;
    bench_http::BenchRoot root;
    bench_http::Node node(false);
    const std::size_t report_bytes = node.api->orchestrator()->health_text().size();
    BareServer bare_sized("{\"pad\":\"" + std::string(report_bytes > 10 ? report_bytes - 10 : 0, 'x') + "\"}");
    bench_http::PythonHttpAnchor python(root.dir);
    std::vector<std::unique_ptr<Load>> loads;
    std::vector<std::string> names = {"turns:bare", "turns:rate-limit", "turns:health", "turns:bare-sized"};
    loads.push_back(std::make_unique<Load>(bare.port(), "/"));
    loads.push_back(std::make_unique<Load>(node.server->port(), "/rate-limit"));
    loads.push_back(std::make_unique<Load>(node.server->port(), "/health"));
    loads.push_back(std::make_unique<Load>(bare_sized.port(), "/"));
    if (python.ready()) {
        loads.push_back(std::make_unique<Load>(python.port(), "/health"));
        names.push_back("turns:python");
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
    for (std::size_t i = 0; i < loads.size(); ++i) {
        g_rates[names[i]] = loads[i]->rate();
        state.counters[names[i].substr(6) + "_per_s"] = loads[i]->rate();
        requests += loads[i]->requests;
    }
    state.SetItemsProcessed(requests);
}
BENCHMARK(BM_TakingTurns)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(6.0);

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
    { bench_http::Node first(false); }  // genesis, accounts and the start blocks
    grow_stored_chain(state.range(0));
    bench_http::Node node(false);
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

void print_ratios() {
    std::lock_guard lock(g_results_mu);
    auto rate = [](const char* prefix) {
        for (const auto& [name, r] : g_rates)
            if (name.rfind(prefix, 0) == 0) return r;
        return 0.0;
    };
    const double bare = rate("BM_BareBeast"), health = rate("BM_NodeHealth"),
                 limit = rate("BM_NodeRateLimit");
    std::printf("\nrequests/s: bare Beast %.0f, /rate-limit %.0f, /health %.0f\n", bare, limit, health);
    if (bare > 0) {
        std::printf("/health / bare Beast = %.2f (goal >= 0.67)\n", health / bare);
        std::printf("/rate-limit / bare Beast = %.2f (goal >= 0.50)\n", limit / bare);
        // No Python server runs here; the side-by-side run that set the goals measured the best
        // FastAPI-style setup (4 workers, uvloop) at 25-32 k requests/s beside a bare Beast server at
        // 65 k on one thread, so /health over the Python setup is about its ratio to bare Beast times
        // 65/32 to 65/25.
        std::printf("/health / Python anchor ~ %.1f-%.1f (estimated from the reference run's figures; "
                    "goal >= 4)\n",
                    health / bare * 65.0 / 32.0, health / bare * 65.0 / 25.0);
    }
    const double t_bare = rate("turns:bare"), t_limit = rate("turns:rate-limit"), t_health = rate("turns:health");
    if (t_bare > 0) {
        std::printf("taking turns: bare Beast %.0f, /rate-limit %.0f, /health %.0f requests/s\n", t_bare, t_limit,
                    t_health);
        std::printf("taking turns: /health / bare Beast = %.2f (goal >= 0.67), /rate-limit / bare Beast = %.2f "
                    "(goal >= 0.50)\n",
                    t_health / t_bare, t_limit / t_bare);
        const double t_python = rate("turns:python");
        if (t_python > 0) {
            std::printf("taking turns: Python anchor (4 uvicorn workers) %.0f requests/s; /health / Python anchor "
                        "= %.2f (goal >= 4), /rate-limit / Python anchor = %.2f, bare Beast / Python anchor = "
                        "%.2f\n",
                        t_python, t_health / t_python, t_limit / t_python, t_bare / t_python);
        } else {
            std::printf("taking turns: /health / Python anchor ~ %.1f-%.1f (estimated; goal >= 4)\n",
                        t_health / t_bare * 65.0 / 32.0, t_health / t_bare * 65.0 / 25.0);
        }
        const double t_sized = rate("turns:bare-sized");
        if (t_sized > 0)
            std::printf("taking turns: bare Beast with a body as long as the report %.0f requests/s; /health / it "
                        "= %.2f\n",
                        t_sized, t_health / t_sized);
    }
    for (const auto& [name, r] : g_rates) {
        if (name.rfind("BM_HealthAtHeight", 0) == 0)
            std::printf("%s: %.0f requests/s (%.2f of /health on a fresh chain)\n", name.c_str(), r,
                        health > 0 ? r / health : 0.0);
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
