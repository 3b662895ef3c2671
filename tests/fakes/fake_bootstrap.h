#pragma once
// A stand-in bootstrap node on loopback for tests: answers the registration, wallet, heartbeat, brain and
// leave routes a node calls at start-up, serves an IP-echo page at "/ip", and records every request.
// Thread-safe: the server's workers record while the test reads.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tests/fakes/fake_http_server.h"

namespace tests::fakes {

struct RecordedCall {
    std::string method;
    std::string path;
    std::string body;
    std::string user_agent;
};

class FakeBootstrap {
  public:
    // Replies to POST /network/bootstrap/register; the default carries a node key and two peers.
    struct Options {
        int register_status = 200;
        std::string register_body = R"({"status": "registered", "node_key": "key-1", "peers": [{}, {}]})";
        // Registration attempts answered with 500 and a non-JSON body before the reply above is given.
        int register_failures = 0;
        std::string brain_register_body = R"({"status": "registered", "role": "thinking"})";
        int brain_register_status = 200;
        std::string ip_echo_body = "198.51.100.20\n";
    };

    explicit FakeBootstrap(Options options);
    FakeBootstrap() : FakeBootstrap(Options{}) {}
    ~FakeBootstrap();

    uint16_t port() const;
    std::string url() const;  // "http://127.0.0.1:<port>"

    std::vector<RecordedCall> calls() const;
    std::size_t count(const std::string& path_prefix) const;
    // Waits until at least `n` calls whose path begins with `path_prefix` arrived; false on time-out.
    bool wait_for(const std::string& path_prefix, std::size_t n, double timeout_s) const;

  private:
    FakeHttpResponse handle(const FakeHttpRequest& r);
    Options options_;
    std::mutex mu_;  // guards register_failures_left_
    int register_failures_left_ = 0;
    FakeHttpServer server_;  // last: stops before the state its handler reads goes away
};

}  // namespace tests::fakes
