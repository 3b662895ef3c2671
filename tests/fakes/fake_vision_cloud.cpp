/*
 * Answers two vision routes, each from its own settable Reply, and reads request counts and the
 * last request from the server's log. answer() copies the Reply under mu_, then builds the body
 * without the lock.
 */
#include "tests/fakes/fake_vision_cloud.h"

#include "common/json.h"

namespace tests::fakes {

FakeVisionCloud::FakeVisionCloud() : server_([this](const FakeHttpRequest& r) { return answer(r); }) {}

FakeVisionCloud::~FakeVisionCloud() { server_.stop(); }

void FakeVisionCloud::set_claude(Reply reply) {
    std::lock_guard<std::mutex> lock(mu_);
    claude_ = std::move(reply);
}

void FakeVisionCloud::set_openai(Reply reply) {
    std::lock_guard<std::mutex> lock(mu_);
    openai_ = std::move(reply);
}

// Compares the whole target, so a request with a query string is not counted here and answer()
// gives it a 404.
std::size_t FakeVisionCloud::requests_to(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : server_.requests()) n += r.target == path ? 1 : 0;
    return n;
}

// Covers requests to any path; before the first one all fields are empty.
FakeVisionCloud::Request FakeVisionCloud::last_request() const {
    const auto all = server_.requests();
    if (all.empty()) return {};
    return Request{all.back().target, all.back().headers, all.back().body};
}

FakeHttpResponse FakeVisionCloud::answer(const FakeHttpRequest& request) {
    const bool claude = request.target == CLAUDE_PATH;
    const bool openai = request.target == OPENAI_PATH;
    Reply reply;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (claude) reply = claude_;
        if (openai) reply = openai_;
    }
    if (!claude && !openai) {
        reply.status = 404;
        reply.raw_body = R"({"error": "not found"})";
    }
    FakeHttpResponse out;
    out.status = reply.status;
    out.delay_s = reply.delay_s;
    out.body = reply.raw_body;
    // An empty raw_body means the text gets wrapped, so failure(500, "") still sends the
    // interface's reply form, with empty text.
    if (out.body.empty()) {
        nlohmann::json j;
        if (claude)
            j = {{"content", {{{"type", "text"}, {"text", reply.text}}}}};
        else
            j = {{"choices", {{{"message", {{"role", "assistant"}, {"content", reply.text}}}}}}};
        out.body = j.dump();
    }
    return out;
}

}  // namespace tests::fakes
