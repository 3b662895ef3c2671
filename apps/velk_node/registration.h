#pragma once
// The headless node's background threads: bootstrap registration with its wallet announcement and
// heartbeats, brain-node registration, brain heartbeats and the start-up self test. Each runs on its own
// named thread, waits on the process-wide shutdown event (never a bare sleep) and talks to the bootstrap
// node only through the house HTTP client. The loops share nothing but read-only settings and the event.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "apps/velk_node/node_app.h"
#include "common/json.h"
#include "common/thread.h"

namespace apps::velk_node {

// A one-way event: set once, waited on by many threads. Thread-safe.
class ShutdownEvent {
  public:
    void set();
    bool is_set() const;
    // Waits up to `seconds`; true when the event is (or becomes) set.
    bool wait_for(double seconds) const;

  private:
    mutable std::mutex mu_;  // guards set_
    mutable std::condition_variable cv_;
    bool set_ = false;
};

// The process-wide shutdown event (never destroyed).
ShutdownEvent& get_shutdown();

// Parts of start-up that other modules supply; an empty hook is skipped with a log line.
struct NodeHooks {
    // The printing start-up self test; its report carries "all_passed" and "failed".
    std::function<common::Json()> self_test;
    // The machine fingerprint for brain registration (salt: the node id), in its map form.
    std::function<common::Json(const std::string& salt)> fingerprint;
};

struct BackgroundContext {
    NodeSettings settings;
    std::string node_id;
    std::string public_key_hex;  // "" without an identity
    NodeHooks hooks;
    ShutdownEvent* shutdown = nullptr;
    // Prints one "[VELK] ..." line (common::console unless a test captures them).
    std::function<void(std::string_view)> console;
};

// The loops; each returns when its work is done or the shutdown event is set.
void run_bootstrap_registration(const BackgroundContext& ctx);
void run_brain_registration(const BackgroundContext& ctx);
void run_brain_heartbeat(const BackgroundContext& ctx);
void run_self_test(const BackgroundContext& ctx);

// Starts `body` on a detached thread under the declared `name`.
void start_daemon(common::ThreadName name, std::function<void()> body);

// The own address: the IP-echo service's answer (5 s), else the local host name's address, else "unknown".
std::string own_address(const std::string& ip_echo_url);

// {"country_code", "region", "timezone", "latency_ms": 0.0} for a local zone abbreviation.
common::Json location_for_zone(std::string_view abbreviation);
// The local zone abbreviation as the system reports it ("ICT", "UTC", ...).
std::string local_zone_abbreviation();

// The brain registration body (without fingerprint and location, which the caller adds when present).
common::Json brain_registration_body(const NodeSettings& s, const std::string& node_id);

}  // namespace apps::velk_node
