#pragma once
// A stand-in for the two cloud vision interfaces on loopback: POST /v1/messages answers in the Messages
// form (content[0].text) and POST /v1/chat/completions in the chat-completions form
// (choices[0].message.content). Each interface's reply text, status and delay are set by the test; every
// request is counted and the last one kept. Thread-safe; one request per connection.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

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
    std::string url() const;  // "http://127.0.0.1:<port>"
    std::size_t claude_requests() const { return claude_requests_.load(); }
    std::size_t openai_requests() const { return openai_requests_.load(); }
    Request last_request() const;

  private:
    void serve();
    void answer(int fd);
    int listen_fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> claude_requests_{0};
    std::atomic<std::size_t> openai_requests_{0};
    mutable std::mutex mu_;  // guards claude_, openai_, last_
    std::condition_variable stop_cv_;
    Reply claude_, openai_;
    Request last_;
    std::thread thread_;
};

}  // namespace tests::fakes
