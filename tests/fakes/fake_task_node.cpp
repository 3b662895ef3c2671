/*
 * Answers the two node routes from the options given at construction and reads everything about
 * past requests from the server's own log. Nothing changes options_ afterwards, so handle() reads
 * it without a lock.
 */
#include "tests/fakes/fake_task_node.h"

namespace tests::fakes {

FakeTaskNode::FakeTaskNode(Options options)
    : options_(std::move(options)), server_([this](const FakeHttpRequest& r) { return handle(r); }) {}

FakeTaskNode::~FakeTaskNode() { server_.stop(); }

uint16_t FakeTaskNode::port() const { return server_.port(); }

std::string FakeTaskNode::url() const { return server_.url(); }

// An empty path selects all requests, including those answered with 404.
std::vector<TaskNodeCall> FakeTaskNode::calls(const std::string& path) const {
    std::vector<TaskNodeCall> out;
    for (const auto& r : server_.requests()) {
        if (path.empty() || r.path == path) out.push_back({r.method, r.path, r.body});
    }
    return out;
}

// The predicate recounts the whole log, so requests that arrived before the call count towards n.
bool FakeTaskNode::wait_for(const std::string& path, std::size_t n, std::chrono::milliseconds timeout) const {
    return server_.wait_for(
        [&](const std::vector<FakeHttpRequest>& log) {
            std::size_t k = 0;
            for (const auto& r : log) k += r.path == path ? 1 : 0;
            return k >= n;
        },
        timeout);
}

FakeHttpResponse FakeTaskNode::handle(const FakeHttpRequest& r) {
    FakeHttpResponse res;
    if (r.method == "GET" && r.path == "/health") {
        res.body = options_.health_body;
    } else if (r.method == "POST" && r.path == "/tasks/submit") {
        // No lock is taken here around the callback, so one that changes shared state must guard
        // it itself.
        if (options_.submit) {
            auto [status, body] = options_.submit(r.body);
            res.status = status;
            res.body = body;
        } else {
            res.body = R"({"status": "queued"})";
        }
    } else {
        res.status = 404;
        res.body = R"({"detail": "Not Found"})";
    }
    return res;
}

}  // namespace tests::fakes
