#pragma once
// A stand-in release host on loopback for the updater's tests, whose replies may lie
// (a Content-Length far above the body) or stream a chunked body of any size without holding it, so a
// client's byte caps can be tested without sending megabytes it would refuse. One request per connection.
// Thread-safe: replies are set before requests arrive or under the lock.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "tests/fakes/fake_http_server.h"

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
    std::string url() const { return server_.url(); }  // "http://127.0.0.1:<port>"
    std::size_t requests() const { return server_.request_count(); }

  private:
    FakeHttpResponse answer(const FakeHttpRequest& request);
    std::mutex mu_;  // guards replies_
    std::map<std::string, Reply> replies_;
    FakeHttpServer server_;  // last: stops before the replies it reads go away
};

}  // namespace tests::fakes
