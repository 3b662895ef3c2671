#pragma once
// The answer bridge: turns confident answers of the compact answer engine into verification work for
// the node network without ever delaying the answer. verify_answer only queues (bounded, never waits);
// the "velk-bridge" thread posts a "brain_answer" and a "sentiment_analysis" task per answer to this
// node's own POST /tasks/submit on loopback, spaced by a delay set from the capacity GET /health reports.
// When the node is down work is dropped and counted; callers never see a failure.
//
// Threads: every public method may be called from any thread. The queue, the counters and the node
// state the worker learns from /health are guarded by one lock, held only for short copies (never across
// a network call).

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "common/clock.h"
#include "common/json.h"

namespace velk::bridge {

inline constexpr std::size_t QUERY_CHARS = 2000;
inline constexpr std::size_t ANSWER_CHARS = 5000;

struct BridgeOptions {
    // Empty: this node's own API on loopback, http://127.0.0.1:<the port the node listens on>.
    std::string node_url;
    std::size_t max_queue = 200;
    double first_wait_s = 10.0;    // before the first health check
    double poll_wait_s = 2.0;      // longest wait for an item
    double health_every_s = 60.0;  // health re-check while idle
    double http_timeout_s = 5.0;
    double throttle_scale = 1.0;  // multiplies the throttle delays (tests shorten them)
    common::Clock clock = common::system_clock();
};

// Seconds between two answers' submissions for a network capacity (brain nodes + alive peers).
double throttle_delay(int64_t capacity);
// The node's own API address on loopback.
std::string default_node_url();

struct BridgeItem {
    std::string query;
    std::string answer;
    std::string source;
    std::string session_id;
    double confidence = 0.0;
    common::Json metadata = common::Json::object();
    double timestamp = 0.0;
    uint64_t number = 0;  // unique on this node: the task ids' number
};

// The /tasks/submit body for one task type ("brain_answer" or "sentiment_analysis"), keys in order.
common::Json task_body(const BridgeItem& item, const std::string& task_type);

class VELKBridge {
  public:
    explicit VELKBridge(BridgeOptions options = {});
    ~VELKBridge();  // stops and joins the worker
    VELKBridge(const VELKBridge&) = delete;
    VELKBridge& operator=(const VELKBridge&) = delete;

    // Starts the "velk-bridge" worker unless it runs.
    void start();
    // Stops the worker at its next wait (it is woken at once).
    void stop();
    // Queues without waiting; never throws. Ignored when stopped, for an empty answer, or for a query
    // shorter than 3 characters. A full queue drops the item (counted).
    void verify_answer(const std::string& query, const std::string& answer,
                       const std::string& source = "roreze3", const std::string& session_id = "",
                       double confidence = 0.0,
                       const common::Json& metadata = common::Json::object()) noexcept;
    // {running, velk_alive, queue_size, active_brain_nodes, alive_peers, throttle_delay, queued, sent,
    //  verified, failed, dropped, velk_down}
    common::Json stats() const;
    const std::string& node_url() const { return options_.node_url; }

  private:
    void run();
    void health_check();
    void send(const BridgeItem& item);
    // Waits up to `seconds` or until stopped; false when stopped.
    bool pause(double seconds);

    BridgeOptions options_;
    mutable std::mutex mu_;  // guards everything below except the atomics
    std::condition_variable cv_;
    std::deque<BridgeItem> queue_;
    std::thread worker_;
    bool running_ = false;
    uint64_t last_number_ = 0;
    // Counters.
    int64_t queued_ = 0, sent_ = 0, verified_ = 0, failed_ = 0, dropped_ = 0, velk_down_ = 0;
    // Node state from the last health check (written by the worker).
    bool alive_ = false;
    double last_check_ = 0.0;
    int64_t brain_nodes_ = 0, alive_peers_ = 0;
    double throttle_ = 1.0;
};

// The process-wide bridge, created and started on the first call, never destroyed.
VELKBridge& get_velk_bridge();

// While one lives on a thread, answers computed on that thread are not bridged: an answer recomputed to
// check a returned task result must not make new work.
class NoBridgeScope {
  public:
    NoBridgeScope();
    ~NoBridgeScope();
    NoBridgeScope(const NoBridgeScope&) = delete;
    NoBridgeScope& operator=(const NoBridgeScope&) = delete;
};
bool bridging_suppressed();

// Installs the answer adapter's sink (once, at node start): every confident answer not computed under a
// NoBridgeScope goes to get_velk_bridge().verify_answer.
void install_answer_bridge();

}  // namespace velk::bridge
