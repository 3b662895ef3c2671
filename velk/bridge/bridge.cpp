/*
 * Hands finished answers to a background worker that submits them as tasks to a node over HTTP.
 * verify_answer copies an answer into a bounded queue; run takes items out one at a time, checks
 * that the node is up, calls send and then waits for the throttle delay. health_check sets the
 * alive flag and that delay from the node's reply. Callers and worker share this state under mu_,
 * while cv_ wakes the worker for new items and for stop. Answers are accepted only after start.
 */
#include "velk/bridge/bridge.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <optional>

#include "common/http_client.h"
#include "common/log.h"
#include "common/node_port.h"
#include "common/settings.h"
#include "common/text.h"
#include "common/thread.h"
#include "pipeline/brain/v3/adapter.h"

namespace velk::bridge {

namespace {

spdlog::logger& bridge_log() { return common::logger("velk.bridge"); }

// A depth count rather than a flag, so that an inner scope ending does not lift an outer one on
// the same thread.
thread_local int g_suppressed = 0;

// A missing key, a non-object on the way or a non-numeric end gives 0, so a health reply without
// capacity figures leads to the slowest throttle. Fractions are cut toward zero.
int64_t int_at(const common::Json& j, std::initializer_list<const char*> path) {
    const common::Json* cur = &j;
    for (const char* key : path) {
        if (!cur->is_object() || !cur->contains(key)) return 0;
        cur = &(*cur)[key];
    }
    if (cur->is_number_integer()) return cur->get<int64_t>();
    if (cur->is_number()) return static_cast<int64_t>(cur->get<double>());
    return 0;
}

bool truthy(const common::Json& j, const char* key) {
    if (!j.is_object() || !j.contains(key)) return false;
    const auto& v = j[key];
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0.0;
    if (v.is_string()) return !v.get<std::string>().empty();
    return !v.is_null() && !v.empty();
}

}  // namespace

double throttle_delay(int64_t capacity) {
    if (capacity >= 8) return 0.5;
    if (capacity >= 4) return 1.0;
    if (capacity >= 2) return 3.0;
    return 10.0;
}

std::string default_node_url() { return "http://127.0.0.1:" + std::to_string(common::listening_port()); }

common::Json task_body(const BridgeItem& item, const std::string& task_type) {
    common::Json body = common::Json::object();
    body["task_type"] = task_type;
    // Both tasks of an item share its number, so the first four letters of the type, "brai" or
    // "sent", keep their ids apart.
    body["query_id"] = "bridge-" + std::to_string(item.number) + "-" + task_type.substr(0, 4);
    if (task_type == "brain_answer") {
        body["payload"] = {{"text", item.query}, {"session_id", item.session_id}};
    } else {
        body["payload"] = {{"text", item.query + "\n" + item.answer}};
    }
    body["input_vector"] = common::Json::array();
    body["noise_seed"] = 0;
    body["query_hash"] = "";
    return body;
}

VELKBridge::VELKBridge(BridgeOptions options) : options_(std::move(options)) {
    // The default is filled in first and trailing slashes are then removed, because the request
    // paths appended later begin with one.
    if (options_.node_url.empty()) options_.node_url = default_node_url();
    while (!options_.node_url.empty() && options_.node_url.back() == '/') options_.node_url.pop_back();
    if (!options_.clock) options_.clock = common::system_clock();
}

// stop only signals; the join is needed because destroying a joinable std::thread terminates the
// process. It can last as long as a request in progress.
VELKBridge::~VELKBridge() {
    stop();
    if (worker_.joinable()) worker_.join();
}

void VELKBridge::start() {
    std::thread old;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (running_) return;
        running_ = true;
        old = std::move(worker_);
    }
    // A worker from an earlier start ends at its next wait; it was told to when it was stopped.
    if (old.joinable()) old.join();
    std::thread t = common::start_thread("velk-bridge", [this] { run(); });
    {
        std::lock_guard<std::mutex> lock(mu_);
        worker_ = std::move(t);
    }
    bridge_log().info("VELK Bridge started — async verification enabled");
}

void VELKBridge::stop() {
    {
        // Changing running_ under mu_ keeps the worker from missing the wake-up between testing
        // its wait condition and going to sleep.
        std::lock_guard<std::mutex> lock(mu_);
        running_ = false;
    }
    cv_.notify_all();
}

void VELKBridge::verify_answer(const std::string& query, const std::string& answer, const std::string& source,
                               const std::string& session_id, double confidence,
                               const common::Json& metadata) noexcept {
    try {
        if (query.empty() || answer.empty() || common::cp_length(query) < 3) return;
        BridgeItem item{common::cp_prefix(query, QUERY_CHARS),
                        common::cp_prefix(answer, ANSWER_CHARS),
                        source,
                        session_id,
                        confidence,
                        metadata.is_object() ? metadata : common::Json::object(),
                        options_.clock(),
                        0};
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (!running_) return;
            if (queue_.size() >= options_.max_queue) {
                ++dropped_;
                return;
            }
            // Numbers follow the clock in milliseconds but keep growing: after 5000, a timestamp
            // of 4.5 s gives 4500, so 5001 is used. This also separates two items queued in the
            // same millisecond. Negative times become 0 before the unsigned cast.
            const auto ms = static_cast<uint64_t>(std::max(0.0, std::floor(item.timestamp * 1000.0)));
            last_number_ = std::max(last_number_ + 1, ms);
            item.number = last_number_;
            queue_.push_back(std::move(item));
            ++queued_;
        }
        cv_.notify_one();
    } catch (...) {
        // Verification is best effort; the caller's answer is never affected.
    }
}

common::Json VELKBridge::stats() const {
    std::lock_guard<std::mutex> lock(mu_);
    common::Json j = common::Json::object();
    j["running"] = running_;
    j["velk_alive"] = alive_;
    j["queue_size"] = queue_.size();
    j["active_brain_nodes"] = brain_nodes_;
    j["alive_peers"] = alive_peers_;
    j["throttle_delay"] = throttle_;
    j["queued"] = queued_;
    j["sent"] = sent_;
    j["verified"] = verified_;
    j["failed"] = failed_;
    j["dropped"] = dropped_;
    j["velk_down"] = velk_down_;
    return j;
}

bool VELKBridge::pause(double seconds) {
    std::unique_lock<std::mutex> lock(mu_);
    // New items notify the same condition variable, but the predicate looks only at running_, so
    // they cannot shorten a throttle wait.
    cv_.wait_for(lock, std::chrono::duration<double>(std::max(0.0, seconds)), [this] { return !running_; });
    return running_;
}

void VELKBridge::health_check() {
    std::optional<common::Json> reply;
    try {
        const auto res = common::http_get(options_.node_url + "/health", options_.http_timeout_s);
        if (res.error.empty()) reply = common::parse_json(res.body);
    } catch (const std::exception&) {
        reply.reset();  // unreadable: down
    }
    std::lock_guard<std::mutex> lock(mu_);
    // Set after a failed check too, so an idle worker waits the full interval before trying again.
    last_check_ = options_.clock();
    alive_ = reply && truthy(*reply, "initialized");
    // Without a reply the last known counts and delay stay in force.
    if (!reply) return;
    brain_nodes_ = int_at(*reply, {"brain", "signal_router", "active_nodes"});
    alive_peers_ = int_at(*reply, {"nodes", "transport", "alive_peers"});
    throttle_ = throttle_delay(brain_nodes_ + alive_peers_);
    bridge_log().debug("VELK health: brain_nodes={} peers={} throttle={}s", brain_nodes_, alive_peers_,
                       throttle_);
}

void VELKBridge::send(const BridgeItem& item) {
    int submitted = 0;
    for (const char* type : {"brain_answer", "sentiment_analysis"}) {
        try {
            const auto res = common::http_post_json(
                options_.node_url + "/tasks/submit",
                common::dumps(task_body(item, type), {.ensure_ascii = false}), options_.http_timeout_s);
            if (!res.error.empty()) throw std::runtime_error(res.error);
            const common::Json reply = common::parse_json(res.body);
            if (common::json_text(reply, "status") == "queued") {
                ++submitted;
            } else {
                throw std::runtime_error("HTTP " + std::to_string(res.status) + ": " +
                                         common::cp_prefix(res.body, 200));
            }
        } catch (const std::exception& e) {
            bridge_log().debug("VELK task submit failed ({}): {}", type, e.what());
        }
    }
    std::lock_guard<std::mutex> lock(mu_);
    // sent_ counts items and verified_ counts accepted tasks: an item with both tasks accepted
    // adds 1 and 2. No task outcome is read here.
    if (submitted > 0) {
        ++sent_;
        verified_ += submitted;
    } else {
        ++failed_;
    }
}

void VELKBridge::run() {
    if (!pause(options_.first_wait_s)) return;
    health_check();
    while (true) {
        std::optional<BridgeItem> item;
        double last_check = 0.0;
        bool alive = false;
        {
            std::unique_lock<std::mutex> lock(mu_);
            cv_.wait_for(lock, std::chrono::duration<double>(options_.poll_wait_s),
                         [this] { return !running_ || !queue_.empty(); });
            if (!running_) return;
            if (!queue_.empty()) {
                // The item leaves the queue before it is sent and is not put back, so a failed
                // send is not retried.
                item = std::move(queue_.front());
                queue_.pop_front();
            }
            last_check = last_check_;
            alive = alive_;
        }
        if (!item) {
            if (options_.clock() - last_check > options_.health_every_s) health_check();
            continue;
        }
        // Checks again at once instead of waiting for the idle interval, so a recovered node still
        // gets this item; otherwise the item is dropped. The lock below ends with this block,
        // which send relies on because it locks mu_ itself.
        if (!alive) {
            health_check();
            std::lock_guard<std::mutex> lock(mu_);
            if (!alive_) {
                ++velk_down_;
                continue;
            }
        }
        send(*item);
        double delay;
        {
            std::lock_guard<std::mutex> lock(mu_);
            delay = throttle_;
        }
        if (!pause(delay * options_.throttle_scale)) return;
    }
}

VELKBridge& get_velk_bridge() {
    // Initialised once even when threads race to the first call. The object stays on the heap, so
    // no destructor joins the worker at exit.
    static VELKBridge* bridge = [] {
        auto* b = new VELKBridge();
        b->start();
        return b;
    }();
    return *bridge;
}

NoBridgeScope::NoBridgeScope() { ++g_suppressed; }
NoBridgeScope::~NoBridgeScope() { --g_suppressed; }
bool bridging_suppressed() { return g_suppressed > 0; }

void install_answer_bridge() {
    pipeline::brain::v3::get_roreze3_adapter().set_answer_sink(
        [](const pipeline::brain::v3::AnswerHandoff& h) {
            // Tested before get_velk_bridge, so a suppressed answer does not create or start the
            // bridge. The count is per thread, so it takes effect only if the sink runs on the
            // thread that holds the scope.
            if (bridging_suppressed()) return;
            get_velk_bridge().verify_answer(h.query, h.answer, h.source, h.session_id, h.confidence);
        });
}

}  // namespace velk::bridge
