#pragma once
// A stand-in brain peer on loopback for tests: answers GET /brain/stats (with or without the brain layer's
// "signal_router"), POST /brain/signal/activate and POST /node/compute with configurable replies, and
// records every request. Thread-safe: the server's workers record while the test reads.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tests/fakes/fake_http_server.h"

namespace tests::fakes {

struct BrainPeerCall {
    std::string method;
    std::string path;
    std::string body;
};

class FakeBrainPeer {
  public:
    struct Options {
        int stats_status = 200;
        bool brain_layer = true;  // whether /brain/stats carries "signal_router"
        // The reply to an activation; given the request body. Default: a successful empty result.
        std::function<std::string(const std::string& body)> activate;
        int compute_status = 200;
    };

    explicit FakeBrainPeer(Options options);
    FakeBrainPeer() : FakeBrainPeer(Options{}) {}
    ~FakeBrainPeer();

    uint16_t port() const;
    std::vector<BrainPeerCall> calls() const;
    std::vector<BrainPeerCall> calls_to(const std::string& path) const;

  private:
    FakeHttpResponse handle(const FakeHttpRequest& r);
    Options options_;
    FakeHttpServer server_;  // last: stops before the options its handler reads go away
};

}  // namespace tests::fakes
