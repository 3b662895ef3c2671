#pragma once
// A stand-in for the two cloud vision interfaces on loopback: POST /v1/messages answers in the Messages
// form (content[0].text) and POST /v1/chat/completions in the chat-completions form
// (choices[0].message.content). Each interface's reply text, status and delay are set by the test; every
// request is counted and the last one kept. Thread-safe; one request per connection.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "tests/fakes/fake_http_server.h"

namespace tests::fakes {

class FakeVisionCloud {
  public:
    struct Reply {
        int status = 200;
        std::string text;      // the model's answer, wrapped in the interface's reply form
        std::string raw_body;  // when set, sent as the whole body instead
        double delay_s = 0.0;  // wait before answering (cut short when the fake stops)

        static Reply answer(std::string text, double delay_s = 0.0) {
            Reply r;
            r.text = std::move(text);
            r.delay_s = delay_s;
            return r;
        }
        static Reply failure(int status, std::string body) {
            Reply r;
            r.status = status;
            r.raw_body = std::move(body);
            return r;
        }
    };
    struct Request {
        std::string path;
        std::map<std::string, std::string> headers;  // lower-case names
        std::string body;
    };

    static constexpr const char* CLAUDE_PATH = "/v1/messages";
    static constexpr const char* OPENAI_PATH = "/v1/chat/completions";

    FakeVisionCloud();
    ~FakeVisionCloud();
    FakeVisionCloud(const FakeVisionCloud&) = delete;
    FakeVisionCloud& operator=(const FakeVisionCloud&) = delete;

    void set_claude(Reply reply);
    void set_openai(Reply reply);
    std::string url() const { return server_.url(); }  // "http://127.0.0.1:<port>"
    std::size_t claude_requests() const { return requests_to(CLAUDE_PATH); }
    std::size_t openai_requests() const { return requests_to(OPENAI_PATH); }
    Request last_request() const;

  private:
    FakeHttpResponse answer(const FakeHttpRequest& request);
    std::size_t requests_to(const std::string& path) const;
    mutable std::mutex mu_;  // guards claude_, openai_
    Reply claude_, openai_;
    FakeHttpServer server_;  // last: stops before the replies it reads go away
};

}  // namespace tests::fakes
