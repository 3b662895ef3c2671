/*
 * Adapts the shared fake HTTP server to the plain request and response types of the network tests.
 * Each incoming request is converted to a FakeRequest and handed to the test's handler, whose
 * answer is copied back field by field. The wrapped server keeps the record of requests, and they
 * are converted afresh each time a test asks for them.
 */
#include "velk/network/test_peer_server.h"

#include "tests/fakes/fake_http_server.h"

namespace velk::network::testing {

using tests::fakes::FakeHttpRequest;
using tests::fakes::FakeHttpResponse;
using tests::fakes::FakeHttpServer;

namespace {

// Splits at '&', then at the first '=' of each part, without percent-decoding. "a=1&b&a=2" gives a
// = "2" and b = "": the last duplicate wins, and a key without '=' gets an empty value.
std::map<std::string, std::string> parse_query(const std::string& q) {
    std::map<std::string, std::string> out;
    std::size_t start = 0;
    while (start <= q.size() && !q.empty()) {
        auto amp = q.find('&', start);
        std::string part = q.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        auto eq = part.find('=');
        if (!part.empty()) out[part.substr(0, eq)] = eq == std::string::npos ? "" : part.substr(eq + 1);
        if (amp == std::string::npos) break;
        start = amp + 1;
    }
    return out;
}

FakeRequest to_fake(const FakeHttpRequest& r) {
    FakeRequest fr;
    fr.method = r.method;
    fr.target = r.target;
    fr.path = r.path;
    if (auto q = r.target.find('?'); q != std::string::npos) fr.query = parse_query(r.target.substr(q + 1));
    fr.headers = r.headers;
    fr.body = r.body;
    return fr;
}

}  // namespace

struct TestPeerServer::Impl {
    explicit Impl(Handler h)
        : handler(std::move(h)), server([this](const FakeHttpRequest& r) {
              const FakeResponse answer = handler(to_fake(r));
              FakeHttpResponse out;
              out.status = answer.status;
              out.body = answer.body;
              out.content_type = answer.content_type;
              out.delay_s = answer.delay_s;
              return out;
          }) {}
    // Declared before the server, whose callback uses it: members are built in this order and
    // destroyed in reverse, so the handler outlives the server.
    Handler handler;
    FakeHttpServer server;
};

TestPeerServer::TestPeerServer(Handler handler) : impl_(std::make_unique<Impl>(std::move(handler))) {}

TestPeerServer::~TestPeerServer() { impl_->server.stop(); }

int TestPeerServer::port() const { return impl_->server.port(); }

std::vector<FakeRequest> TestPeerServer::requests() const {
    std::vector<FakeRequest> out;
    for (const auto& r : impl_->server.requests()) out.push_back(to_fake(r));
    return out;
}

std::vector<FakeRequest> TestPeerServer::requests_to(const std::string& path) const {
    std::vector<FakeRequest> out;
    for (auto& r : requests()) {
        if (r.path == path) out.push_back(r);
    }
    return out;
}

}  // namespace velk::network::testing
