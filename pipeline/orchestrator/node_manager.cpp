/*
 * Keeps the list of cluster nodes and grades their health from probes and reported metrics. A node
 * enters as OFFLINE, update_metrics stores its load, and health_check probes it and turns the
 * outcome into a grade that the selection and summary methods read. The optional monitoring thread
 * calls health_check for each node in rounds. The node list and the thread's control state have
 * separate mutexes that are never held together, and callers receive copies, so a returned node
 * does not follow later changes.
 */
#include "pipeline/orchestrator/node_manager.h"

#include <algorithm>
#include <stdexcept>

#include "common/log.h"
#include "common/num.h"
#include "common/thread.h"
#include "pipeline/orchestrator/resource_monitor.h"
#include "pipeline/orchestrator/toolkit_files.h"

namespace pipeline::orchestrator::cluster {

using common::Json;

namespace {

spdlog::logger& node_manager_log() { return common::logger("pipeline.orchestrator.node_manager"); }

// The default probe. check_port takes the port before the host, and the call can block the calling
// thread for up to the 5 second timeout.
bool tcp_probe(const NodeInfo& node) {
    return check_port(node.port, node.host, NodeManager::HEALTH_CHECK_TIMEOUT);
}

}  // namespace

// There is no default case, so a compiler can warn when a new enumerator lacks a text; the last
// return only serves values outside the enum.
std::string to_text(NodeType type) {
    switch (type) {
        case NodeType::DGX_SPARK: return "dgx_spark";
        case NodeType::MAC_STUDIO: return "mac_studio";
        case NodeType::COORDINATOR: return "coordinator";
    }
    return "mac_studio";
}

std::string to_text(NodeHealth health) {
    switch (health) {
        case NodeHealth::HEALTHY: return "healthy";
        case NodeHealth::DEGRADED: return "degraded";
        case NodeHealth::UNHEALTHY: return "unhealthy";
        case NodeHealth::OFFLINE: return "offline";
    }
    return "offline";
}

// Searches through to_text, so each spelling is written in one place. The match is exact:
// "dgx_spark" works and "DGX_SPARK" throws. A new enumerator must be added to this list as well,
// or its text is rejected.
NodeType node_type_from(const std::string& text) {
    for (auto t : {NodeType::DGX_SPARK, NodeType::MAC_STUDIO, NodeType::COORDINATOR})
        if (to_text(t) == text) return t;
    throw std::invalid_argument("'" + text + "' is not a valid NodeType");
}

NodeHealth node_health_from(const std::string& text) {
    for (auto h : {NodeHealth::HEALTHY, NodeHealth::DEGRADED, NodeHealth::UNHEALTHY, NodeHealth::OFFLINE})
        if (to_text(h) == text) return h;
    throw std::invalid_argument("'" + text + "' is not a valid NodeHealth");
}

// The limits are strict, so a processor load of exactly 90 already fails. Fresh metrics are all
// zero and pass, which makes a node HEALTHY on its first good probe even if nobody has reported
// its load. GPU use plays no part.
bool NodeMetrics::is_healthy() const {
    return cpu_percent < 90 && memory_percent < 85 && disk_percent < 90 && network_latency_ms < 100;
}

// A missing GPU reading becomes null, which keeps it apart from a measured 0.
Json NodeMetrics::to_dict() const {
    return Json{{"cpu_percent", cpu_percent},
                {"memory_percent", memory_percent},
                {"disk_percent", disk_percent},
                {"network_latency_ms", network_latency_ms},
                {"gpu_utilization", gpu_utilization ? Json(*gpu_utilization) : Json(nullptr)},
                {"processes_running", processes_running},
                {"last_heartbeat", last_heartbeat}};
}

Json NodeInfo::to_dict() const {
    return Json{{"node_id", node_id},         {"node_type", to_text(node_type)},
                {"host", host},               {"port", port},
                {"capacity", capacity},       {"tags", text_array(tags)},
                {"metrics", metrics.to_dict()}, {"health", to_text(health)},
                {"registered_at", registered_at}, {"last_seen", last_seen},
                {"failed_attempts", failed_attempts}};
}

// An empty probe is replaced by the TCP one, so health_check can call probe_ without testing it.
NodeManager::NodeManager(int max_failed_attempts, NodeProbe probe)
    : max_failed_attempts_(max_failed_attempts), probe_(probe ? std::move(probe) : NodeProbe(tcp_probe)) {}

// The loop thread uses this object, so it must be joined before the members go away; destroying a
// joinable std::thread would also end the program.
NodeManager::~NodeManager() { stop_health_monitoring(); }

NodeInfo NodeManager::register_node(const std::string& node_id, NodeType node_type, const std::string& host,
                                    int port, const Json& capacity, const std::vector<std::string>& tags) {
    // One lock covers both the search and the insertion, so two threads registering the same id
    // cannot both add it. For a known id the new host, port and other arguments are ignored.
    std::lock_guard lock(mu_);
    for (const auto& n : nodes_) {
        if (n.node_id != node_id) continue;
        node_manager_log().warn("Node {} already registered", node_id);
        return n;
    }
    NodeInfo node;
    node.node_id = node_id;
    node.node_type = node_type;
    node.host = host;
    node.port = port;
    // A null capacity is stored as an empty object, so to_dict shows an object in either case.
    node.capacity = capacity.is_null() ? Json::object() : capacity;
    node.tags = tags;
    // The heartbeat starts at the registration time, before any probe has succeeded.
    node.metrics.last_heartbeat = local_iso_now();
    node.registered_at = local_iso_now();
    node.last_seen = node.registered_at;
    nodes_.push_back(node);
    node_manager_log().info("Registered node {} ({}) at {}:{}", node_id, to_text(node_type), host, port);
    return node;
}

NodeInfo NodeManager::register_node(const std::string& node_id, const std::string& node_type,
                                    const std::string& host, int port, const Json& capacity,
                                    const std::vector<std::string>& tags) {
    // The text is parsed before anything is locked or stored, so an unknown type throws and leaves
    // the list unchanged.
    return register_node(node_id, node_type_from(node_type), host, port, capacity, tags);
}

bool NodeManager::deregister_node(const std::string& node_id) {
    std::lock_guard lock(mu_);
    const auto it = std::find_if(nodes_.begin(), nodes_.end(), [&](const NodeInfo& n) { return n.node_id == node_id; });
    if (it == nodes_.end()) return false;
    nodes_.erase(it);
    node_manager_log().info("Deregistered node {}", node_id);
    return true;
}

bool NodeManager::update_metrics(const std::string& node_id, const NodeMetrics& metrics) {
    std::lock_guard lock(mu_);
    for (auto& n : nodes_) {
        if (n.node_id != node_id) continue;
        // Kept aside because the next line replaces the whole struct. A caller that leaves
        // last_heartbeat empty would otherwise erase the time of the last successful probe.
        const std::string heartbeat = n.metrics.last_heartbeat;
        n.metrics = metrics;
        if (n.metrics.last_heartbeat.empty()) n.metrics.last_heartbeat = heartbeat;  // a reading is no heartbeat
        return true;
    }
    return false;
}

bool NodeManager::health_check(const std::string& node_id) {
    // The probe gets a copy, so mu_ is free while it blocks and other threads can go on using the
    // list. That is why the node is looked up a second time afterwards.
    std::optional<NodeInfo> node = get_node(node_id);
    if (!node) return false;
    bool ok = false;
    // A probe that throws counts as a failed one, since ok stays false.
    try {
        ok = probe_(*node);
    } catch (const std::exception& e) {
        node_manager_log().warn("Health check of {} failed: {}", node_id, e.what());
    }
    std::lock_guard lock(mu_);
    for (auto& n : nodes_) {
        if (n.node_id != node_id) continue;  // deregistered during the probe: nothing to grade
        if (ok) {
            const std::string now = local_iso_now();
            n.metrics.last_heartbeat = now;
            n.last_seen = now;
            n.failed_attempts = 0;
            // Grades the metrics stored at this moment, so an update that arrived during the probe
            // already counts.
            n.health = n.metrics.is_healthy() ? NodeHealth::HEALTHY : NodeHealth::DEGRADED;
        } else {
            ++n.failed_attempts;
            // Below the limit the old grade stays. With a limit of 3, a HEALTHY node remains
            // HEALTHY after failures one and two and turns UNHEALTHY on the third; a single
            // success then resets the count.
            if (n.failed_attempts >= max_failed_attempts_) n.health = NodeHealth::UNHEALTHY;
        }
        break;
    }
    return ok;
}

void NodeManager::start_health_monitoring(std::chrono::milliseconds interval) {
    // Called before the lock is taken, because it locks loop_mu_ itself and the mutex is not
    // recursive. Clearing stop_ afterwards matters too: a new loop that found it still set would
    // return at once.
    stop_health_monitoring();
    std::lock_guard lock(loop_mu_);
    stop_ = false;
    node_manager_log().info("Starting health monitoring (interval={}s)",
                            common::float_text(interval.count() / 1000.0));
    monitor_ = common::start_thread("node-health", [this, interval] { monitor_loop(interval); });
}

// Moves the thread handle out under the lock, so of two concurrent callers only one joins. The
// join happens after the lock is released, because the loop needs loop_mu_ to see stop_ and would
// otherwise deadlock. It may wait for the probe in progress. Never call it from a probe on the
// loop thread, which would be joining itself.
void NodeManager::stop_health_monitoring() {
    std::thread t;
    {
        std::lock_guard lock(loop_mu_);
        if (!monitor_.joinable()) return;
        stop_ = true;
        t = std::move(monitor_);
    }
    loop_cv_.notify_all();
    t.join();
    node_manager_log().info("Stopped health monitoring");
}

void NodeManager::monitor_loop(std::chrono::milliseconds interval) {
    while (true) {
        {
            std::unique_lock lock(loop_mu_);
            // Returns true as soon as stop_ is set and false once the interval has passed. The
            // wait begins after a round ends, so probing time adds to the interval.
            if (loop_cv_.wait_for(lock, interval, [this] { return stop_; })) return;
        }
        try {
            // Only the ids are copied under mu_, because health_check locks mu_ itself. An id
            // deregistered in the meantime just yields false.
            std::vector<std::string> ids;
            {
                std::lock_guard lock(mu_);
                for (const auto& n : nodes_) ids.push_back(n.node_id);
            }
            for (const auto& id : ids) {
                {
                    std::lock_guard lock(loop_mu_);
                    // Tested before each node, so a stop waits for one probe at most and not for
                    // the whole round.
                    if (stop_) return;
                }
                health_check(id);
            }
        } catch (const std::exception& e) {
            node_manager_log().error("Health check loop error: {}", e.what());
        }
    }
}

std::optional<NodeInfo> NodeManager::get_node(const std::string& node_id) const {
    std::lock_guard lock(mu_);
    for (const auto& n : nodes_)
        if (n.node_id == node_id) return n;
    return std::nullopt;
}

std::vector<NodeInfo> NodeManager::get_healthy_nodes(std::optional<NodeType> node_type) const {
    std::lock_guard lock(mu_);
    std::vector<NodeInfo> out;
    for (const auto& n : nodes_) {
        if (n.health != NodeHealth::HEALTHY && n.health != NodeHealth::DEGRADED) continue;
        if (node_type && n.node_type != *node_type) continue;
        out.push_back(n);
    }
    return out;
}

// Compares a snapshot, without holding the lock. Processor load alone decides, so a DEGRADED node
// at 5 percent wins over a HEALTHY one at 20.
std::optional<NodeInfo> NodeManager::get_least_loaded_node(NodeType node_type) const {
    const auto healthy = get_healthy_nodes(node_type);
    if (healthy.empty()) return std::nullopt;
    return *std::min_element(healthy.begin(), healthy.end(), [](const NodeInfo& a, const NodeInfo& b) {
        return a.metrics.cpu_percent < b.metrics.cpu_percent;
    });
}

// The "healthy_nodes" count takes in each node that is not OFFLINE, UNHEALTHY ones included, and
// the averages divide by it. Nodes at 20 and 40 percent plus one offline give a total of 3, a
// count of 2 and an average of 30. Coordinators appear in neither per-type count.
Json NodeManager::get_metrics_summary() const {
    std::lock_guard lock(mu_);
    std::size_t up = 0, dgx = 0, mac = 0;
    double cpu = 0, mem = 0, latency = 0;
    for (const auto& n : nodes_) {
        if (n.health == NodeHealth::OFFLINE) continue;
        ++up;
        dgx += n.node_type == NodeType::DGX_SPARK ? 1 : 0;
        mac += n.node_type == NodeType::MAC_STUDIO ? 1 : 0;
        cpu += n.metrics.cpu_percent;
        mem += n.metrics.memory_percent;
        latency += n.metrics.network_latency_ms;
    }
    // Also covers an empty list, and keeps the averages below from dividing by zero.
    if (up == 0) return Json{{"status", "no_healthy_nodes"}};
    const double count = static_cast<double>(up);
    return Json{{"total_nodes", nodes_.size()},      {"healthy_nodes", up},
                {"dgx_nodes", dgx},                  {"mac_nodes", mac},
                {"avg_cpu_percent", cpu / count},    {"avg_memory_percent", mem / count},
                {"avg_network_latency_ms", latency / count}};
}

// The load figures are text with one decimal, such as "12.3%" for 12.34, meant for display and not
// for further arithmetic.
std::vector<Json> NodeManager::list_nodes(std::optional<NodeHealth> status_filter) const {
    std::lock_guard lock(mu_);
    std::vector<Json> out;
    for (const auto& n : nodes_) {
        if (status_filter && n.health != *status_filter) continue;
        out.push_back(Json{{"node_id", n.node_id},
                           {"type", to_text(n.node_type)},
                           {"host", n.host},
                           {"health", to_text(n.health)},
                           {"cpu", common::fixed_text(n.metrics.cpu_percent, 1) + "%"},
                           {"memory", common::fixed_text(n.metrics.memory_percent, 1) + "%"},
                           {"latency_ms", common::fixed_text(n.metrics.network_latency_ms, 1)}});
    }
    return out;
}

}  // namespace pipeline::orchestrator::cluster
