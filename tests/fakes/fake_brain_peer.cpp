/*
 * Gives canned replies by path, whatever the method, and reads its calls back from the embedded
 * server's log. The options are fixed at construction and only read by handle on the connection
 * threads, so no lock is taken here. A path outside the three routes gets 404 but is still logged.
 */
#include "tests/fakes/fake_brain_peer.h"

namespace tests::fakes {

FakeBrainPeer::FakeBrainPeer(Options options)
    : options_(std::move(options)), server_([this](const FakeHttpRequest& r) { return handle(r); }) {}

FakeBrainPeer::~FakeBrainPeer() { server_.stop(); }

uint16_t FakeBrainPeer::port() const { return server_.port(); }

// The empty path switches off the filter in calls_to; any other path must match exactly, without
// its query.
std::vector<BrainPeerCall> FakeBrainPeer::calls() const { return calls_to(""); }

std::vector<BrainPeerCall> FakeBrainPeer::calls_to(const std::string& path) const {
    std::vector<BrainPeerCall> out;
    for (const auto& r : server_.requests()) {
        if (path.empty() || r.path == path) out.push_back({r.method, r.path, r.body});
    }
    return out;
}

FakeHttpResponse FakeBrainPeer::handle(const FakeHttpRequest& r) {
    FakeHttpResponse res;
    if (r.path == "/brain/stats") {
        res.status = options_.stats_status;
        res.body = options_.brain_layer ? R"({"queries_processed": 0, "signal_router": {"total_nodes": 0}})"
                                        : R"({"queries_processed": 0})";
    } else if (r.path == "/brain/signal/activate") {
        // The callback runs on a connection thread, so one that touches test state must do its own
        // locking.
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
