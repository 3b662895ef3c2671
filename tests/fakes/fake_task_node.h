#pragma once
// A stand-in for a node's own API on loopback, as the answer bridge sees it: GET /health with a
// configurable reply and POST /tasks/submit with a configurable reply per request body. Records every
// request. Thread-safe: the server's workers record while the test reads.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "velk/api/http_types.h"

namespace velk::api {
class Server;
}

namespace tests::fakes {

struct TaskNodeCall {
    std::string method;
    std::string path;
    std::string body;
};

class FakeTaskNode {
  public:
    struct Options {
        std::string health_body = R"({"initialized": true, "brain": {"signal_router": {"active_nodes": 8}}})";
        // The (status, body) answered to a submission; default: {"status": "queued"}.
        std::function<std::pair<int, std::string>(const std::string& body)> submit;
    };

    explicit FakeTaskNode(Options options);
    FakeTaskNode() : FakeTaskNode(Options{}) {}
    ~FakeTaskNode();

    uint16_t port() const;
    std::string url() const;  // "http://127.0.0.1:<port>"
    std::vector<TaskNodeCall> calls(const std::string& path = "") const;
    // Waits until at least `n` requests to `path` arrived; false on time-out.
    bool wait_for(const std::string& path, std::size_t n, std::chrono::milliseconds timeout) const;

  private:
    velk::api::Response handle(velk::api::Request& r);
    Options options_;
    std::unique_ptr<velk::api::Server> server_;
    mutable std::mutex mu_;  // guards calls_
    mutable std::condition_variable cv_;
    std::vector<TaskNodeCall> calls_;
};

}  // namespace tests::fakes
