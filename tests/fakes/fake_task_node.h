#pragma once
// A stand-in for a node's own API on loopback, as the answer bridge sees it: GET /health with a
// configurable reply and POST /tasks/submit with a configurable reply per request body. Records every
// request. Thread-safe: the server's workers record while the test reads.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/fakes/fake_http_server.h"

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
    FakeHttpResponse handle(const FakeHttpRequest& r);
    Options options_;
    FakeHttpServer server_;  // last: stops before the options its handler reads go away
};

}  // namespace tests::fakes
