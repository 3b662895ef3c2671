#pragma once
// The cluster's node manager: the machines the pipeline may spread work over (GPU machines for model
// inference, Mac Studio machines for research and quality work), their health and load, and the
// least-loaded healthy machine of a type. In memory only; nothing is persisted. It has nothing to do with
// the ledger's cognitive nodes (velk/node).
// Every method is safe from any thread: the node map is under one mutex, and a node's probe runs outside it.
// The health-monitoring loop is a named background thread that sleeps on a condition variable and stops
// at once.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"

// Its own namespace: the task tracker's `Task` already lives in pipeline::orchestrator, and the scheduler
// beside this manager has a work item of that name.
namespace pipeline::orchestrator::cluster {

enum class NodeType { DGX_SPARK, MAC_STUDIO, COORDINATOR };
enum class NodeHealth { HEALTHY, DEGRADED, UNHEALTHY, OFFLINE };

// "dgx_spark", "mac_studio", "coordinator"; "healthy", "degraded", "unhealthy", "offline".
std::string to_text(NodeType type);
std::string to_text(NodeHealth health);
// Throws std::invalid_argument for a text that names no member.
NodeType node_type_from(const std::string& text);
NodeHealth node_health_from(const std::string& text);

struct NodeMetrics {
    double cpu_percent = 0.0;
    double memory_percent = 0.0;
    double disk_percent = 0.0;
    double network_latency_ms = 0.0;
    std::optional<double> gpu_utilization;
    int64_t processes_running = 0;
    std::string last_heartbeat;  // local ISO time

    // Processor below 90, memory below 85, disk below 90 and latency below 100 ms.
    bool is_healthy() const;
    common::Json to_dict() const;
};

struct NodeInfo {
    std::string node_id;
    NodeType node_type = NodeType::MAC_STUDIO;
    std::string host;
    int port = 0;
    common::Json capacity = common::Json::object();
    std::vector<std::string> tags;
    NodeMetrics metrics;
    NodeHealth health = NodeHealth::OFFLINE;
    std::string registered_at;  // local ISO times
    std::string last_seen;
    int failed_attempts = 0;

    common::Json to_dict() const;
};

// Whether a node answers. The default opens a TCP connection to its host and port within
// HEALTH_CHECK_TIMEOUT.
using NodeProbe = std::function<bool(const NodeInfo&)>;

class NodeManager {
  public:
    static constexpr std::chrono::milliseconds DEFAULT_HEARTBEAT_INTERVAL{10000};
    static constexpr int MAX_FAILED_ATTEMPTS = 3;
    static constexpr double HEALTH_CHECK_TIMEOUT = 5.0;  // seconds

    explicit NodeManager(int max_failed_attempts = MAX_FAILED_ATTEMPTS, NodeProbe probe = {});
    ~NodeManager();  // stops the monitoring thread
    NodeManager(const NodeManager&) = delete;
    NodeManager& operator=(const NodeManager&) = delete;

    // A new node starts "offline"; an id already registered keeps (and answers) the existing node.
    NodeInfo register_node(const std::string& node_id, NodeType node_type, const std::string& host, int port,
                           const common::Json& capacity = common::Json::object(),
                           const std::vector<std::string>& tags = {});
    // The type as text ("dgx_spark"); throws std::invalid_argument for an unknown one.
    NodeInfo register_node(const std::string& node_id, const std::string& node_type, const std::string& host,
                           int port, const common::Json& capacity = common::Json::object(),
                           const std::vector<std::string>& tags = {});
    bool deregister_node(const std::string& node_id);

    // Where metrics come from: whoever reads a node's load hands it over here; the next check grades it.
    bool update_metrics(const std::string& node_id, const NodeMetrics& metrics);

    // Probes the node; success stamps the times, clears the failures and grades the stored metrics
    // ("healthy" or "degraded"); the MAX-th failure in a row makes it "unhealthy". False for an unknown id.
    bool health_check(const std::string& node_id);

    // Checks every node once per interval (first after one interval) on the thread "node-health".
    // Starting again restarts the loop with the new interval.
    void start_health_monitoring(std::chrono::milliseconds interval = DEFAULT_HEARTBEAT_INTERVAL);
    void stop_health_monitoring();

    std::optional<NodeInfo> get_node(const std::string& node_id) const;
    // "healthy" or "degraded" nodes, of one type when given, in registration order.
    std::vector<NodeInfo> get_healthy_nodes(std::optional<NodeType> node_type = std::nullopt) const;
    // The one with the lowest processor load among those (the first among equals); fits the scheduler's
    // node provider.
    std::optional<NodeInfo> get_least_loaded_node(NodeType node_type) const;
    // {"status": "no_healthy_nodes"} when every node is offline; else totals and averages.
    common::Json get_metrics_summary() const;
    // Per node {"node_id", "type", "host", "health", "cpu", "memory", "latency_ms"}.
    std::vector<common::Json> list_nodes(std::optional<NodeHealth> status_filter = std::nullopt) const;

  private:
    void monitor_loop(std::chrono::milliseconds interval);

    const int max_failed_attempts_;
    const NodeProbe probe_;
    mutable std::mutex mu_;  // guards nodes_
    std::vector<NodeInfo> nodes_;  // registration order; a handful of machines

    std::mutex loop_mu_;  // guards stop_ and the thread handle
    std::condition_variable loop_cv_;
    bool stop_ = false;
    std::thread monitor_;
};

}  // namespace pipeline::orchestrator::cluster
