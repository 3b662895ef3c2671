#pragma once
// Test-only: a small loopback HTTP server answering fixed bodies by path (a fake local API or bootstrap
// node). Answers may change while it runs; unknown paths get 404. Include from *_test.cpp files only.

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "velk/api/server.h"

namespace velk::tray::testing {

class FakeHttp {
  public:
    FakeHttp() {
        velk::api::ServerOptions o;
        o.host = "127.0.0.1";
        o.port = 0;
        o.workers = 2;
        server_ = std::make_unique<velk::api::Server>(o, [this](velk::api::Request& r) { return handle(r); });
        server_->start();
    }
    ~FakeHttp() { server_->stop(); }

    void answer(const std::string& path, int status, std::string body) {
        std::lock_guard lock(mu_);
        answers_[path] = {status, std::move(body)};
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(server_->port()); }
    int port() const { return server_->port(); }
    std::vector<std::pair<std::string, std::string>> requests() const {
        std::lock_guard lock(mu_);
        return requests_;
    }

  private:
    velk::api::Response handle(velk::api::Request& r) {
        std::lock_guard lock(mu_);
        requests_.emplace_back(r.method + " " + r.path, r.body);
        velk::api::Response res;
        auto it = answers_.find(r.path);
        if (it == answers_.end()) {
            res.status = 404;
            res.body = R"({"detail": "Not Found"})";
        } else {
            res.status = it->second.first;
            res.body = it->second.second;
        }
        return res;
    }

    mutable std::mutex mu_;  // guards answers_ and requests_
    std::map<std::string, std::pair<int, std::string>> answers_;
    std::vector<std::pair<std::string, std::string>> requests_;
    std::unique_ptr<velk::api::Server> server_;
};

}  // namespace velk::tray::testing
