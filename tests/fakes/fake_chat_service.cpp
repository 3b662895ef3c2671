/*
 * Serves one chat route with a replaceable reply, copied under the mutex for each request so that
 * set_reply can change it while connection threads are answering.
 */
#include "tests/fakes/fake_chat_service.h"

namespace tests::fakes {

FakeChatService::FakeChatService()
    : server_([this](const FakeHttpRequest& request) {
          if (request.method != "POST" || request.path != "/v1/chat/roreze3") {
              FakeHttpResponse missing;
              missing.status = 404;
              missing.body = R"({"detail": "Not Found"})";
              return missing;
          }
          // The lock ends with the copy, so a long delay_s, waited out later by the server, does
          // not block set_reply.
          std::lock_guard lock(mu_);
          return reply_;
      }) {
    reply_.body = R"({"text": "fake chat answer"})";
}

FakeChatService::~FakeChatService() { server_.stop(); }

void FakeChatService::set_reply(int status, std::string body, double delay_s) {
    std::lock_guard lock(mu_);
    reply_.status = status;
    reply_.body = std::move(body);
    reply_.delay_s = delay_s;
}

}  // namespace tests::fakes
