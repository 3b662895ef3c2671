#pragma once
// Test-only: a small HTTP server on 127.0.0.1 that stands in for another node. Each request is answered by
// the handler given at construction and recorded. One thread accepts; each connection gets its own thread, so
// slow answers do not hold the others up. Stops (and joins everything) in its destructor.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velk::network::testing {

struct FakeRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::string path;    // without the query
    std::map<std::string, std::string> query;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
};

struct FakeResponse {
    int status = 200;
    std::string body = "{}";
    std::string content_type = "application/json";
    double delay_s = 0.0;  // wait before answering (time-out tests)
};

class TestPeerServer {
  public:
    using Handler = std::function<FakeResponse(const FakeRequest&)>;
    explicit TestPeerServer(Handler handler);
    ~TestPeerServer();
    TestPeerServer(const TestPeerServer&) = delete;
    TestPeerServer& operator=(const TestPeerServer&) = delete;

    int port() const;
    std::vector<FakeRequest> requests() const;
    // Requests whose path equals `path`.
    std::vector<FakeRequest> requests_to(const std::string& path) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velk::network::testing
