#pragma once
// Benchmark-only helpers for programs that drive a real node server over loopback HTTP: a fresh settings
// root, a blocking keep-alive client, relayed write requests and latency percentiles. Header-only.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "velk/api/api.h"
#include "velk/api/api_startup.h"
#include "velk/api/server.h"

namespace bench_http {

namespace fs = std::filesystem;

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
    // `io_threads` 0: the server's default; `accept_on_every_loop` as in ServerOptions.
    explicit Node(bool background, int io_threads = 0, bool accept_on_every_loop = false) {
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
        o.io_threads = io_threads;
        o.accept_on_every_loop = accept_on_every_loop;
        server = velk::api::make_api_server(*api, o);
        server->start();
    }
    ~Node() { server->stop(); }
    std::unique_ptr<velk::api::Api> api;
    std::unique_ptr<velk::api::Server> server;
};

}  // namespace bench_http
