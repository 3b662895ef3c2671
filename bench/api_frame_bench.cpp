// The HTTP frame under load: GET /rate-limit over 64 keep-alive connections on loopback, each with one
// request in flight. Reports requests per second (items_per_second) and the p50/p99 latency of a request,
// so the frame can be compared with other server stacks.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "velk/api/api.h"
#include "velk/api/server.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Starts a server in this process on a temporary data directory and drives it from a single
// thread. Each iteration is one round: a request goes out on every connection, then a poll loop
// collects the answers until none is pending. Bytes gather in each connection's own buffer, and
// `take_response` decides when an answer is complete. A new round starts only after the last
// answer, so a connection never has two requests open. The latencies of all rounds are sorted once
// at the end.
constexpr int kConnections = 64;
const std::string kRequest = "GET /rate-limit HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

struct Conn {
    int fd = -1;
    std::string buf;
    Clock::time_point sent;
    bool done = false;
};

// Returns a blocking, connected socket that the caller must close. Port and address are converted
// to network byte order.
int connect_loopback(uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        throw std::runtime_error("connect failed");
    return fd;
}

// True once `c.buf` holds one whole response (header and Content-Length body); the response is consumed.
bool take_response(Conn& c) {
    auto end = c.buf.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    auto cl = c.buf.find("Content-Length: ");
    // The length counts only if it was found before the blank line, so the same text inside a body
    // is ignored. 16 is the length of "Content-Length: ", and `stoul` stops at the carriage
    // return. Without the header the body counts as empty.
    std::size_t len = cl != std::string::npos && cl < end ? std::stoul(c.buf.substr(cl + 16)) : 0;
    // With the blank line at offset 100 and a length of 20, 124 bytes must have arrived; until
    // then the buffer is left untouched.
    if (c.buf.size() < end + 4 + len) return false;
    c.buf.erase(0, end + 4 + len);
    return true;
}

void BM_RateLimitKeepAlive(benchmark::State& state) {
    std::string tmpl = (fs::temp_directory_path() / "velk-api-bench-XXXXXX").string();
    // `mkdtemp` replaces the X characters in place, so `tmpl` holds the real directory name only
    // after this call.
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    velk::api::ApiOptions ao;
    ao.data_dir = tmpl;
    velk::api::Api api(ao);
    velk::api::ServerOptions so;
    so.host = "127.0.0.1";
    // Port 0 lets the system pick a free port, so `server->port()` is read only after `start()`.
    so.port = 0;
    auto server = velk::api::make_api_server(api, so);
    server->start();

    std::vector<Conn> conns(kConnections);
    for (auto& c : conns) c.fd = connect_loopback(server->port());
    std::vector<pollfd> fds(kConnections);
    std::vector<double> latencies_us;
    // Room for 1,048,576 samples, which is 16,384 rounds of 64, so the vector does not regrow
    // inside the timed loop before that.
    latencies_us.reserve(1 << 20);
    char tmp[16384];

    for (auto _ : state) {
        for (int i = 0; i < kConnections; ++i) {
            conns[i].done = false;
            // Taken before the send, so the latency includes the send call itself.
            conns[i].sent = Clock::now();
            // MSG_NOSIGNAL turns a broken connection into an error return instead of a signal that
            // would end the process. A partial send also counts as a failure.
            if (::send(conns[i].fd, kRequest.data(), kRequest.size(), MSG_NOSIGNAL) !=
                static_cast<ssize_t>(kRequest.size())) {
                state.SkipWithError("send failed");
                return;
            }
        }
        int pending = kConnections;
        while (pending > 0) {
            // Rebuilt before each poll: a finished connection asks for no events, so only the
            // unanswered ones are waited for.
            for (int i = 0; i < kConnections; ++i)
                fds[i] = {conns[i].fd, static_cast<short>(conns[i].done ? 0 : POLLIN), 0};
            if (::poll(fds.data(), fds.size(), 5000) <= 0) {
                state.SkipWithError("no answer within 5 s");
                return;
            }
            for (int i = 0; i < kConnections; ++i) {
                if (!(fds[i].revents & POLLIN)) continue;
                ssize_t n = ::recv(conns[i].fd, tmp, sizeof tmp, 0);
                if (n <= 0) {
                    state.SkipWithError("connection closed");
                    return;
                }
                conns[i].buf.append(tmp, static_cast<std::size_t>(n));
                // A partial answer stays in `buf` and is completed by a later pass of the poll
                // loop.
                if (take_response(conns[i])) {
                    conns[i].done = true;
                    --pending;
                    latencies_us.push_back(
                        std::chrono::duration<double, std::micro>(Clock::now() - conns[i].sent).count());
                }
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kConnections);
    if (!latencies_us.empty()) {
        std::sort(latencies_us.begin(), latencies_us.end());
        // Needs the sorted order. With 6,400 samples p50 is element 3,200 and p99 is element
        // 6,336; a single sample serves as both.
        state.counters["p50_us"] = latencies_us[latencies_us.size() / 2];
        state.counters["p99_us"] =
            latencies_us[std::min(latencies_us.size() - 1, latencies_us.size() * 99 / 100)];
    }
    for (auto& c : conns) ::close(c.fd);
    server->stop();
    std::error_code ec;
    // The error code overload keeps a failed removal from throwing after the results are in.
    fs::remove_all(tmpl, ec);
}

BENCHMARK(BM_RateLimitKeepAlive)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
