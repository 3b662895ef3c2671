/*
 * Answers requests by exact path from canned options, on the connection threads of the embedded
 * server, while the test reads that server's log through calls, count and wait_for. The options
 * stay as constructed, so only the countdown of failing registrations needs the mutex. Nothing is
 * recorded here: the server logs a request before handle sees it.
 */
#include "tests/fakes/fake_bootstrap.h"

#include <chrono>

namespace tests::fakes {

namespace {

std::size_t count_prefixed(const std::vector<FakeHttpRequest>& log, const std::string& path_prefix) {
    std::size_t n = 0;
    // rfind with start 0 can match only at the front, so "/network/bootstrap" counts register and
    // deregister calls alike, and an empty prefix counts the whole log.
    for (const auto& r : log) n += r.path.rfind(path_prefix, 0) == 0 ? 1 : 0;
    return n;
}

}  // namespace

FakeBootstrap::FakeBootstrap(Options options)
    : options_(std::move(options)),
      register_failures_left_(options_.register_failures),
      server_([this](const FakeHttpRequest& r) { return handle(r); }) {}

FakeBootstrap::~FakeBootstrap() { server_.stop(); }

uint16_t FakeBootstrap::port() const { return server_.port(); }

std::string FakeBootstrap::url() const { return server_.url(); }

FakeHttpResponse FakeBootstrap::handle(const FakeHttpRequest& r) {
    bool fail_register = false;
    if (r.path == "/network/bootstrap/register") {
        std::lock_guard lock(mu_);
        // With register_failures at 2, the first two registrations get 500 and the third gets the
        // configured reply. Testing and decrementing under one lock keeps concurrent requests from
        // spending the same failure.
        if (register_failures_left_ > 0) {
            --register_failures_left_;
            fail_register = true;
        }
    }
    FakeHttpResponse res;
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
    std::vector<RecordedCall> out;
    for (const auto& r : server_.requests()) out.push_back({r.method, r.path, r.body, r.header("user-agent")});
    return out;
}

std::size_t FakeBootstrap::count(const std::string& path_prefix) const {
    return count_prefixed(server_.requests(), path_prefix);
}

bool FakeBootstrap::wait_for(const std::string& path_prefix, std::size_t n, double timeout_s) const {
    // The predicate works on the log it is handed because it runs with the server's mutex held;
    // calling count() here would lock that mutex a second time.
    return server_.wait_for([&](const auto& log) { return count_prefixed(log, path_prefix) >= n; },
                            std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::duration<double>(timeout_s)));
}

}  // namespace tests::fakes
