#pragma once
// The small HTTP/1.1 server every loopback stand-in is built on: listens on 127.0.0.1 at a port the system
// picks, serves each connection on its own thread (one request, then "Connection: close"), hands each request
// to the owner's handler and sends back what it returns, and keeps a log of every request. Stopping (or
// destroying) it wakes every wait, drops open connections and joins all threads; no wait is unbounded.
// Thread-safe: the handler runs on connection threads while the test reads the log.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tests::fakes {

struct FakeHttpRequest {
    std::string method;
    std::string target;                          // path and query as sent
    std::string path;                            // the target without the query, not decoded
    std::map<std::string, std::string> headers;  // lower-case names, trimmed values; repeats joined by ", "
    std::string body;
    std::string head;         // the request line and header lines exactly as received
    uint16_t local_port = 0;  // the listening port the request came in on

    // The header's value, or "" when absent. `name` must be lower case.
    std::string header(std::string_view name) const;
};

struct FakeHttpResponse {
    int status = 200;
    std::string content_type = "application/json";           // empty: no Content-Type line
    std::vector<std::pair<std::string, std::string>> headers;  // further header lines, in order
    std::string body;
    int64_t announced_length = -1;  // >= 0: sent as Content-Length instead of the body's size (a lying server)
    // When set, the body is sent chunked instead: each call gives the next chunk, "" ends it. Lets a test send
    // more than it would ever hold.
    std::function<std::string()> chunks;
    std::string raw;       // when set, these bytes are sent as they stand instead of everything above
    double delay_s = 0.0;  // wait before answering; cut short (and nothing sent) when the server stops
    bool drop = false;     // close the connection without answering
};

class FakeHttpServer {
  public:
    using Handler = std::function<FakeHttpResponse(const FakeHttpRequest&)>;

    explicit FakeHttpServer(Handler handler);
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    uint16_t port() const { return port_; }
    std::string url() const;  // "http://127.0.0.1:<port>"

    // Idempotent. A handler still running must return by itself (one blocking on its owner's state must be
    // released by the owner first); a pending delay or chunked reply ends at once.
    void stop();
    bool stopping() const;

    // Every request read whole, in order of arrival; logged before the handler runs.
    std::vector<FakeHttpRequest> requests() const;
    std::size_t request_count() const;
    // Waits until `ready(log)` holds; false when `timeout` passes or the server stops first.
    bool wait_for(const std::function<bool(const std::vector<FakeHttpRequest>&)>& ready,
                  std::chrono::milliseconds timeout) const;

  private:
    struct Connection;
    void accept_loop();
    void serve(int fd);
    bool read_request(int fd, FakeHttpRequest& out);
    void answer(int fd, const FakeHttpResponse& response);
    bool wait_readable(int fd) const;
    void reap_finished();

    Handler handler_;
    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};  // a byte written at stop keeps wake_[0] readable for every poll
    uint16_t port_ = 0;

    mutable std::mutex mu_;  // guards everything below
    mutable std::condition_variable cv_;
    bool stopping_ = false;
    std::vector<FakeHttpRequest> log_;
    std::vector<std::unique_ptr<Connection>> connections_;
    std::thread acceptor_;
};

}  // namespace tests::fakes
