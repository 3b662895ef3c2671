#include "tests/fakes/fake_task_node.h"

#include "velk/api/server.h"

namespace tests::fakes {

using velk::api::Request;
using velk::api::Response;

FakeTaskNode::FakeTaskNode(Options options) : options_(std::move(options)) {
    velk::api::ServerOptions o;
    o.host = "127.0.0.1";
    o.port = 0;
    o.workers = 2;
    server_ = std::make_unique<velk::api::Server>(o, [this](Request& r) { return handle(r); });
    server_->start();
}

FakeTaskNode::~FakeTaskNode() { server_->stop(); }

uint16_t FakeTaskNode::port() const { return server_->port(); }

std::string FakeTaskNode::url() const { return "http://127.0.0.1:" + std::to_string(port()); }

std::vector<TaskNodeCall> FakeTaskNode::calls(const std::string& path) const {
    std::lock_guard lock(mu_);
    std::vector<TaskNodeCall> out;
    for (const auto& c : calls_) {
        if (path.empty() || c.path == path) out.push_back(c);
    }
    return out;
}

bool FakeTaskNode::wait_for(const std::string& path, std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] {
        std::size_t k = 0;
        for (const auto& c : calls_) k += c.path == path;
        return k >= n;
    });
}

Response FakeTaskNode::handle(Request& r) {
    {
        std::lock_guard lock(mu_);
        calls_.push_back({r.method, r.path, r.body});
    }
    cv_.notify_all();
    Response res;
    if (r.method == "GET" && r.path == "/health") {
        res.body = options_.health_body;
    } else if (r.method == "POST" && r.path == "/tasks/submit") {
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
