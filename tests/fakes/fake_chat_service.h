#pragma once
// Stand-in on loopback for the companion chat service: POST /v1/chat/roreze3 answers with the reply set last
// (by default {"text": "fake chat answer"}); every request is logged. Thread-safe.

#include <mutex>
#include <string>
#include <vector>

#include "tests/fakes/fake_http_server.h"

namespace tests::fakes {

class FakeChatService {
  public:
    FakeChatService();
    ~FakeChatService();
    FakeChatService(const FakeChatService&) = delete;
    FakeChatService& operator=(const FakeChatService&) = delete;

    std::string url() const { return server_.url(); }
    // The next replies: `body` as it stands (JSON or not) with `status`; `delay_s` > 0 makes the service hang
    // that long before answering (cut short when the fake ends).
    void set_reply(int status, std::string body, double delay_s = 0.0);
    std::vector<FakeHttpRequest> requests() const { return server_.requests(); }
    std::size_t request_count() const { return server_.request_count(); }
    void stop() { server_.stop(); }

  private:
    mutable std::mutex mu_;  // guards reply_
    FakeHttpResponse reply_;
    FakeHttpServer server_;
};

}  // namespace tests::fakes
