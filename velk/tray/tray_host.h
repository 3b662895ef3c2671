#pragma once
// What the tray module needs of the node program that loads it. The entry point implements this (the
// node API, the updater, the node's identity); the module only draws, asks and polls. Both sides are built
// together, so the interface is plain C++; the module's entry is the C symbol below.
//
// Threads: set_wallet is called once on the main thread before any node thread starts; serve runs on the
// tray's server thread; the others may be called from any thread.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/json.h"

namespace velk::tray {

inline constexpr int TRAY_ABI_VERSION = 1;

// One run of the server: stop() may come before, while or after it serves.
class ServeControl {
  public:
    void stop() {
        std::function<void()> s;
        {
            std::lock_guard lock(mu_);
            stopped_ = true;
            s = stopper_;
        }
        if (s) s();
    }
    // Called by the server side once it listens: registers how to stop it; false when already stopped.
    bool attach(std::function<void()> stopper) {
        std::lock_guard lock(mu_);
        settled_ = true;
        settled_cv_.notify_all();
        if (stopped_) return false;
        stopper_ = std::move(stopper);
        return true;
    }
    // Called by the server side when it could not start (it cannot listen, say): the reason. Ignored once
    // the server has listened.
    void fail(std::string why) {
        std::lock_guard lock(mu_);
        if (settled_) return;
        failure_ = std::move(why);
        settled_ = true;
        settled_cv_.notify_all();
    }
    // Blocks until the server listens or has failed; the reason when it failed.
    std::optional<std::string> wait_started() {
        std::unique_lock lock(mu_);
        settled_cv_.wait(lock, [this] { return settled_; });
        return failure_;
    }
    void detach() {
        std::lock_guard lock(mu_);
        stopper_ = nullptr;
    }

  private:
    std::mutex mu_;  // guards stopped_, stopper_, settled_ and failure_
    std::condition_variable settled_cv_;
    bool stopped_ = false;
    bool settled_ = false;  // the server listens or has failed
    std::optional<std::string> failure_;
    std::function<void()> stopper_;
};

struct UpdateCheck {
    bool available = false;
    std::string latest;
};

class TrayHost {
  public:
    virtual ~TrayHost() = default;
    virtual std::string version() const = 0;
    // Makes the wallet the node's: WALLET in the environment, the API's node wallet, the leave notice.
    virtual void set_wallet(const std::string& wallet) = 0;
    // Serves the node API on 0.0.0.0:port until `control` is stopped; routes and the orchestrator are set
    // up on the first call only, so a later call serves the same node again. Throws when it cannot serve.
    virtual void serve(int port, ServeControl& control) = 0;
    // The headless node with the wallet set before; returns when its server stops.
    virtual void run_headless() = 0;
    // The body the node registers under with the bootstrap node: {"node_id": the persistent node id,
    // "host", "port", "version", "chain_height", "wallet", "ed25519_pubkey"}.
    virtual common::Json registration_body(int port, long long chain_height, const std::string& wallet) = 0;
    virtual void cleanup_old_files() = 0;
    virtual UpdateCheck check_update() = 0;
    // {"success", "message", "version", "needs_restart"}.
    virtual common::Json perform_update() = 0;
    virtual void restart_node() = 0;
};

// Answers of the module's entry besides an exit status: no display, so the caller runs headless (the
// wallet was set through the host); and the module is absent, cannot be loaded or was built for another
// interface, so the caller runs headless as well.
inline constexpr int TRAY_RUN_HEADLESS = -1;
inline constexpr int TRAY_NOT_AVAILABLE = -2;

}  // namespace velk::tray

// The tray module's entry: the process's desktop mode.
extern "C" int velk_tray_main(velk::tray::TrayHost* host, int abi_version);
