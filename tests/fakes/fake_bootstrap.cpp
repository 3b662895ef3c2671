#include "tests/fakes/fake_bootstrap.h"

#include <chrono>

#include "velk/api/server.h"

namespace tests::fakes {

using velk::api::Request;
using velk::api::Response;

FakeBootstrap::FakeBootstrap(Options options) : options_(std::move(options)) {
    register_failures_left_ = options_.register_failures;
    velk::api::ServerOptions o;
    o.host = "127.0.0.1";
    o.port = 0;
    o.workers = 2;
    server_ = std::make_unique<velk::api::Server>(o, [this](Request& r) { return handle(r); });
    server_->start();
}

FakeBootstrap::~FakeBootstrap() { server_->stop(); }

uint16_t FakeBootstrap::port() const { return server_->port(); }

std::string FakeBootstrap::url() const { return "http://127.0.0.1:" + std::to_string(port()); }

Response FakeBootstrap::handle(Request& r) {
    bool fail_register = false;
    {
        std::lock_guard lock(mu_);
        calls_.push_back({r.method, r.path, r.body, r.header("user-agent").value_or("")});
        if (r.path == "/network/bootstrap/register" && register_failures_left_ > 0) {
            --register_failures_left_;
            fail_register = true;
        }
    }
    cv_.notify_all();
    Response res;
    if (r.path == "/ip") {
        res.content_type = "text/plain";
        res.body = options_.ip_echo_body;
    } else if (r.path == "/network/bootstrap/register") {
        if (fail_register) {
            res.status = 500;
            res.content_type = "text/plain";
            res.body = "Internal Server Error";
        } else {
            res.status = options_.register_status;
            res.body = options_.register_body;
        }
    } else if (r.path == "/brain/register-node") {
        res.status = options_.brain_register_status;
        res.body = options_.brain_register_body;
    } else if (r.path == "/network/bootstrap/deregister") {
        // The real bootstrap node has no such route.
        res.status = 404;
        res.body = R"({"detail": "Not Found"})";
    } else {
        res.body = R"({"status": "ok"})";
    }
    return res;
}

std::vector<RecordedCall> FakeBootstrap::calls() const {
    std::lock_guard lock(mu_);
    return calls_;
}

std::size_t FakeBootstrap::count(const std::string& path_prefix) const {
    std::lock_guard lock(mu_);
    std::size_t n = 0;
    for (const auto& c : calls_) n += c.path.rfind(path_prefix, 0) == 0 ? 1 : 0;
    return n;
}

bool FakeBootstrap::wait_for(const std::string& path_prefix, std::size_t n, double timeout_s) const {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::duration<double>(timeout_s), [&] {
        std::size_t k = 0;
        for (const auto& c : calls_) k += c.path.rfind(path_prefix, 0) == 0 ? 1 : 0;
        return k >= n;
    });
}

}  // namespace tests::fakes
