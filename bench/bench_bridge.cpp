// verify_answer must never wait: offers per second from several calling threads while the bridge's
// worker is stalled on a node that accepts connections and never answers.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "velk/bridge/bridge.h"

namespace {

// A loopback socket that listens but never accepts: connections queue in its backlog, requests hang.
int silent_port() {
    static const int port = [] {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 64);
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        return static_cast<int>(ntohs(a.sin_port));
    }();
    return port;
}

velk::bridge::VELKBridge& stalled_bridge() {
    static auto* b = [] {
        velk::bridge::BridgeOptions o;
        o.node_url = "http://127.0.0.1:" + std::to_string(silent_port());
        o.first_wait_s = 0.0;  // straight into a health check that hangs until its time-out
        o.http_timeout_s = 5.0;
        o.max_queue = 1u << 30;  // measure the offer, not the drop
        auto* bridge = new velk::bridge::VELKBridge(o);
        bridge->start();
        return bridge;
    }();
    return *b;
}

void BM_VerifyAnswerWhileStalled(benchmark::State& state) {
    auto& b = stalled_bridge();
    const std::string answer(400, 'a');
    for (auto _ : state) b.verify_answer("what is a volcano?", answer, "roreze3", "bench", 0.8);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VerifyAnswerWhileStalled)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

}  // namespace
