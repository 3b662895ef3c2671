#include "tests/fakes/fake_brain_peer.h"

#include "velk/api/server.h"

namespace tests::fakes {

using velk::api::Request;
using velk::api::Response;

FakeBrainPeer::FakeBrainPeer(Options options) : options_(std::move(options)) {
    velk::api::ServerOptions o;
    o.host = "127.0.0.1";
    o.port = 0;
    o.workers = 2;
    server_ = std::make_unique<velk::api::Server>(o, [this](Request& r) { return handle(r); });
    server_->start();
}

FakeBrainPeer::~FakeBrainPeer() { server_->stop(); }

uint16_t FakeBrainPeer::port() const { return server_->port(); }

std::vector<BrainPeerCall> FakeBrainPeer::calls() const {
    std::lock_guard lock(mu_);
    return calls_;
}

std::vector<BrainPeerCall> FakeBrainPeer::calls_to(const std::string& path) const {
    std::lock_guard lock(mu_);
    std::vector<BrainPeerCall> out;
    for (const auto& c : calls_) {
        if (c.path == path) out.push_back(c);
    }
    return out;
}

Response FakeBrainPeer::handle(Request& r) {
    {
        std::lock_guard lock(mu_);
        calls_.push_back({r.method, r.path, r.body});
    }
    Response res;
    if (r.path == "/brain/stats") {
        res.status = options_.stats_status;
        res.body = options_.brain_layer ? R"({"queries_processed": 0, "signal_router": {"total_nodes": 0}})"
                                        : R"({"queries_processed": 0})";
    } else if (r.path == "/brain/signal/activate") {
        res.body = options_.activate ? options_.activate(r.body)
                                     : R"({"fragment_id": "", "success": true, "verification_hash": "fake"})";
    } else if (r.path == "/node/compute") {
        res.status = options_.compute_status;
        res.body = R"({"status": "computed"})";
    } else {
        res.status = 404;
        res.body = R"({"detail": "Not Found"})";
    }
    return res;
}

}  // namespace tests::fakes
