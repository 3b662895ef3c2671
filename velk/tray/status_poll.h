#pragma once
// The tray's handle on the local node: starts and stops the API server through the host, polls the local
// API for status every 10 s, and re-registers with the bootstrap node every sixth cycle.
//
// Threads: start/stop from the main thread; status() from any thread (the poll thread writes under mu_).

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/json.h"
#include "velk/tray/tray_host.h"
#include "velk/tray/tray_model.h"

namespace velk::tray {

// A GET on the local API: the parsed JSON answer, or nothing on any failure.
using LocalGet = std::function<std::optional<common::Json>(const std::string& path)>;
LocalGet local_api(int port, double timeout_s = 5.0);

// The figures of one /health answer merged into `f`; missing values count as 0.
void merge_health(StatusFields& f, const common::Json& health);
// One poll cycle on the local API: /health (a failure keeps the fields), the registry's peers when no
// peers were counted, the wallet's balance, and the network balance when the local one is 0.
void poll_once(StatusFields& f, const std::string& wallet, const LocalGet& get);

struct PollTiming {
    double ready_wait_s = 3.0;
    int ready_tries = 20;
    double interval_s = 10.0;
    int register_every = 6;
};

class TrayNode {
  public:
    TrayNode(TrayHost& host, std::string wallet, int port, PollTiming timing = {});
    ~TrayNode();

    void start();
    // After start(): blocks until the server listens; the reason when it could not start.
    std::optional<std::string> wait_started();
    void stop();
    bool running() const { return running_.load(); }
    StatusFields status() const;
    int port() const { return port_; }
    const std::string& wallet() const { return wallet_; }

  private:
    struct Shared;
    void serve(std::shared_ptr<ServeControl> control);
    static void poll(std::shared_ptr<Shared> shared, long generation);
    void register_with_bootstrap(long long blocks);

    TrayHost& host_;
    const std::string wallet_;
    const int port_;
    std::atomic<bool> running_{false};
    std::shared_ptr<Shared> shared_;
    std::shared_ptr<ServeControl> control_;  // main thread only
    std::thread serve_thread_;               // main thread only
};

// The tray's registration with the bootstrap node (posted under the node's own id, so it refreshes the
// one entry the API's registration keeps); prints the outcome line.
void bootstrap_heartbeat(const std::string& bootstrap_url, const common::Json& body);

}  // namespace velk::tray
