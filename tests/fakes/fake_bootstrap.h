#pragma once
// A stand-in bootstrap node on loopback for tests: answers the registration, wallet, heartbeat, brain and
// leave routes a node calls at start-up, serves an IP-echo page at "/ip", and records every request.
// Thread-safe: the server's workers record while the test reads.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "velk/api/http_types.h"

namespace velk::api {
class Server;
}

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
    velk::api::Response handle(velk::api::Request& r);
    Options options_;
    std::unique_ptr<velk::api::Server> server_;
    mutable std::mutex mu_;  // guards calls_ and register_failures_left_
    mutable std::condition_variable cv_;
    std::vector<RecordedCall> calls_;
    int register_failures_left_ = 0;
};

}  // namespace tests::fakes
