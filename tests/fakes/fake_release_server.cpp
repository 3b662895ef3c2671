/*
 * Looks up the Reply stored for a request's path and turns it into an HTTP response, or a 404 if
 * the path has none. answer() copies the Reply under mu_ and builds the response after releasing
 * it, so a later set() does not touch a response already being built.
 */
#include "tests/fakes/fake_release_server.h"

#include <algorithm>

namespace tests::fakes {

FakeReleaseServer::FakeReleaseServer() : server_([this](const FakeHttpRequest& r) { return answer(r); }) {}

FakeReleaseServer::~FakeReleaseServer() { server_.stop(); }

void FakeReleaseServer::set(const std::string& path, Reply reply) {
    std::lock_guard<std::mutex> lock(mu_);
    replies_[path] = std::move(reply);
}

FakeHttpResponse FakeReleaseServer::answer(const FakeHttpRequest& request) {
    Reply r;
    {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = replies_.find(request.path);
        if (it == replies_.end()) {
            r.status = 404;
            r.body = "not found";
        } else {
            r = it->second;
        }
    }
    FakeHttpResponse out;
    out.status = r.status;
    out.content_type = r.content_type;
    if (r.chunked_bytes >= 0) {
        // Streamed in pieces, so a body of any size is never held whole.
        out.chunks = [left = r.chunked_bytes]() mutable {
            // 100000 bytes come out as pieces of 65536 and 34464; calls after that return an empty
            // string.
            const auto n = static_cast<std::size_t>(std::min<int64_t>(left, 65536));
            left -= static_cast<int64_t>(n);
            return std::string(n, 'x');
        };
        return out;
    }
    out.body = std::move(r.body);
    out.announced_length = r.announced_length;
    return out;
}

}  // namespace tests::fakes
