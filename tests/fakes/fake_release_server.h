#pragma once
// A stand-in release host on loopback for the updater's tests: a raw HTTP/1.1 server whose replies may lie
// (a Content-Length far above the body) or stream a chunked body of any size without holding it, so a
// client's byte caps can be tested without sending megabytes it would refuse. One request per connection.
// Thread-safe: replies are set before requests arrive or under the lock.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace tests::fakes {

class FakeReleaseServer {
  public:
    struct Reply {
        int status = 200;
        std::string body;
        std::string content_type = "application/octet-stream";
        int64_t announced_length = -1;  // >= 0: sent as Content-Length instead of the body's size
        int64_t chunked_bytes = -1;     // >= 0: a chunked body of this many 'x' bytes instead of `body`
    };

    FakeReleaseServer();
    ~FakeReleaseServer();

    void set(const std::string& path, Reply reply);
    std::string url() const;  // "http://127.0.0.1:<port>"
    std::size_t requests() const { return requests_.load(); }

  private:
    void serve();
    void answer(int fd);
    int listen_fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> requests_{0};
    std::mutex mu_;  // guards replies_
    std::map<std::string, Reply> replies_;
    std::thread thread_;
};

}  // namespace tests::fakes
