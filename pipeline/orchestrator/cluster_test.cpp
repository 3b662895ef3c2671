/*
 * Tests the job scheduler and the node manager within one process, with lambdas for providers,
 * executors and most probes. Scheduler tests submit tasks, start the loop, poll with
 * `cluster_wait_for` until the expected state appears, and stop the loop before the final checks.
 * Node tests store metrics first and then run `health_check`, since the check is what turns a
 * probe's answer and the stored metrics into a health value. One scheduler test joins both classes
 * by letting the node manager choose the machines, and the last test probes a real loopback
 * socket.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>

#include "pipeline/orchestrator/job_scheduler.h"
#include "pipeline/orchestrator/node_manager.h"

namespace pipeline::orchestrator::cluster {
namespace {

using common::Json;
using namespace std::chrono_literals;

// Polls until `done` holds or two seconds pass; the loops under test run on their own threads.
template <typename Pred>
bool cluster_wait_for(Pred done) {
    const auto end = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(2ms);
    }
    // One more look after the deadline, so a condition that came true during the last sleep still
    // counts.
    return done();
}

Task cluster_task(const std::string& id, TaskType type, TaskPriority priority = TaskPriority::NORMAL) {
    Task t;
    t.task_id = id;
    t.task_type = type;
    t.priority = priority;
    return t;
}

// Memory and disk keep their defaults. The default latency of 10 ms stays clear of the level that
// degrades a node, so cpu alone decides unless a test passes a latency.
NodeMetrics load(double cpu, double latency = 10) {
    NodeMetrics m;
    m.cpu_percent = cpu;
    m.network_latency_ms = latency;
    return m;
}

// A node manager whose probes answer from a set of machines that are down.
struct ProbedCluster {
    // `down` and `mu` stand before `nodes` because the probe uses them through `this`: they are
    // built before the manager and destroyed after it.
    std::set<std::string> down;
    std::mutex mu;
    // The 3 is the number of failed probes that makes a node unhealthy;
    // `LeastLoadedSkipsOfflineAndUnhealthyNodes` counts up to it.
    NodeManager nodes{3, [this](const NodeInfo& n) {
                          std::lock_guard lock(mu);
                          return down.count(n.node_id) == 0;
                      }};
};

// Both values are shorter than the 60 ms sleep in `WithoutAProviderNothingIsAssignedOrLost` and
// far below the two seconds of `cluster_wait_for`, so several rounds fit into either wait.
constexpr JobScheduler::Timing FAST{20ms, 30ms};

// The normal task is submitted first and its id sorts first, so only the priority can put the
// critical one ahead. Both are queued before the loop starts, which keeps the loop from taking the
// normal task while it is still alone.
TEST(JobSchedulerTest, CriticalIsAssignedBeforeNormal) {
    JobScheduler scheduler(FAST);
    std::mutex mu;
    std::vector<NodeType> asked;
    // Called from the scheduler's thread, hence the lock around `asked`. The return type is
    // spelled out because the body returns a plain `NodeInfo`.
    scheduler.set_node_provider([&](NodeType t) -> std::optional<NodeInfo> {
        std::lock_guard lock(mu);
        asked.push_back(t);
        NodeInfo n;
        n.node_id = t == NodeType::DGX_SPARK ? "dgx-1" : "mac-1";
        return n;
    });
    scheduler.submit_task(cluster_task("a_normal", TaskType::RESEARCH_ANALYSIS, TaskPriority::NORMAL));
    scheduler.submit_task(cluster_task("b_critical", TaskType::LLM_INFERENCE, TaskPriority::CRITICAL));
    scheduler.start_scheduler();
    // An empty queue alone would not show that the last task taken has its node yet, so the wait
    // also asks for the assignment of `a_normal`, which is served second.
    ASSERT_TRUE(cluster_wait_for([&] { return scheduler.get_queue_stats()["pending_queue_size"] == 0 &&
                                              scheduler.get_task("a_normal")->assigned_node.has_value(); }));
    scheduler.stop_scheduler();
    std::lock_guard lock(mu);
    EXPECT_EQ(asked, (std::vector<NodeType>{NodeType::DGX_SPARK, NodeType::MAC_STUDIO}));
    // Assignment only records the node and sets the status to queued; no executor is set here and
    // nothing runs.
    EXPECT_EQ(scheduler.get_task_status("b_critical").value()["status"], "queued");
    EXPECT_EQ(scheduler.get_task_status("b_critical").value()["assigned_node"], "dgx-1");
}

// A code review is routed to a DGX machine and none is registered, so the provider has no node for
// it. As the critical task it comes before the low one, which must still reach the Mac.
TEST(JobSchedulerTest, UnroutableReviewNeverStarvesTheMacTaskBehindIt) {
    ProbedCluster cluster;
    cluster.nodes.register_node("mac-1", NodeType::MAC_STUDIO, "10.0.0.2", 9000);
    // A newly registered node is offline and would not be offered to the scheduler, so one
    // successful check has to come first.
    ASSERT_TRUE(cluster.nodes.health_check("mac-1"));
    JobScheduler scheduler(FAST);
    // Atomic because the scheduler's thread counts while the test thread reads.
    std::atomic<int> dgx_asks{0};
    scheduler.set_node_provider([&](NodeType t) {
        if (t == NodeType::DGX_SPARK) ++dgx_asks;
        return cluster.nodes.get_least_loaded_node(t);
    });
    scheduler.submit_task(cluster_task("review", TaskType::CODE_REVIEW, TaskPriority::CRITICAL));
    scheduler.submit_task(cluster_task("research", TaskType::RESEARCH_ANALYSIS, TaskPriority::LOW));
    scheduler.start_scheduler();
    ASSERT_TRUE(cluster_wait_for([&] { return scheduler.get_task("research")->status == TaskStatus::QUEUED; }));
    ASSERT_TRUE(cluster_wait_for([&] { return dgx_asks >= 3; }));  // still re-queued after each delay
    scheduler.stop_scheduler();
    EXPECT_EQ(scheduler.get_task("research")->assigned_node, "mac-1");
    const Task review = *scheduler.get_task("review");
    EXPECT_EQ(review.status, TaskStatus::PENDING);
    EXPECT_FALSE(review.assigned_node);
    // The stop may fall anywhere within a re-queue delay, so this also shows that a task waiting
    // for its next try still counts as pending.
    EXPECT_EQ(scheduler.get_queue_stats()["pending_queue_size"], 1);
}

TEST(JobSchedulerTest, WithoutAProviderNothingIsAssignedOrLost) {
    JobScheduler scheduler(FAST);
    scheduler.submit_batch({cluster_task("x", TaskType::QUALITY_CHECK), cluster_task("y", TaskType::SECURITY_SCAN)});
    scheduler.start_scheduler();
    // There is no change to poll for when nothing should happen, so a fixed sleep gives the loop
    // time to do something wrong.
    std::this_thread::sleep_for(60ms);
    scheduler.stop_scheduler();
    EXPECT_EQ(scheduler.get_queue_stats()["pending_queue_size"], 2);
    EXPECT_FALSE(scheduler.get_task("x")->assigned_node);
}

// The tasks carry their node from the start, so `execute_task` can be called directly and the
// scheduler loop is never started.
TEST(JobSchedulerTest, ExecutionCompletesOrRetriesThenFails) {
    JobScheduler scheduler(FAST);
    for (const char* id : {"t1", "t2", "t3"}) {
        Task t = cluster_task(id, TaskType::DATA_EXTRACTION);
        t.assigned_node = "mac-1";
        t.max_retries = 2;
        scheduler.submit_task(t);
    }
    // The task id picks the outcome: `t1` returns a result, any other task throws.
    scheduler.set_executor([](const Task& t, const std::string& node) -> Json {
        if (t.task_id == "t1") return Json{{"node", node}, {"rows", 3}};
        throw std::runtime_error("node refused");
    });
    EXPECT_EQ(scheduler.execute_task("t1"), Json({{"node", "mac-1"}, {"rows", 3}}));
    const Json stats = scheduler.get_queue_stats();
    EXPECT_EQ(stats["total_tasks"], 3);
    EXPECT_EQ(stats["completed"], 1);
    // These are `t2` and `t3`; `t3` is never executed and only serves the counts.
    EXPECT_EQ(stats["pending"], 2);
    const Json done = *scheduler.get_task_status("t1");
    EXPECT_EQ(done["status"], "completed");
    EXPECT_TRUE(done["started_at"].is_string());
    EXPECT_TRUE(done["completed_at"].is_string());

    // With `max_retries` 2, attempts 1 and 2 end in RETRY with 1 and 2 retries. Attempt 3 finds
    // the retries used up, so it ends in FAILED and the count stays at 2. Each time the error is
    // stored on the task and also thrown to the caller.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        try {
            scheduler.execute_task("t2");
            ADD_FAILURE() << "a failed execution must reach the caller";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "node refused");
        }
        const Task t = *scheduler.get_task("t2");
        EXPECT_EQ(t.status, attempt <= 2 ? TaskStatus::RETRY : TaskStatus::FAILED) << attempt;
        EXPECT_EQ(t.retries, std::min(attempt, 2));
        EXPECT_EQ(t.error, "node refused");
    }
    EXPECT_EQ(scheduler.get_queue_stats()["failed"], 1);

    JobScheduler bare(FAST);
    Task t = cluster_task("z", TaskType::LLM_INFERENCE);
    bare.submit_task(t);
    // `EXPECT_THROW` checks only the type, so the inner handler compares the message and throws
    // again.
    EXPECT_THROW(
        {
            try {
                bare.execute_task("z");
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "Task z not assigned to any node");
                throw;
            }
        },
        std::runtime_error);
    // Submitting the same id again replaces the stored task: the next call gets past the node
    // check and stops at the absent executor.
    t.assigned_node = "dgx-1";
    bare.submit_task(t);
    try {
        bare.execute_task("z");
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "No task executor configured");
    }
    // An absent executor counts as a failed run and leads to a retry. An unknown id throws from
    // `execute_task` but gives an empty result from `get_task_status`.
    EXPECT_EQ(bare.get_task("z")->status, TaskStatus::RETRY);
    EXPECT_THROW(bare.execute_task("nope"), std::invalid_argument);
    EXPECT_FALSE(bare.get_task_status("nope"));
}

TEST(JobSchedulerTest, RoutingSendsModelWorkToTheGpuMachines) {
    // Each row goes through the text form of the type, so parsing and routing are checked
    // together; the text names the row when one fails.
    const std::pair<const char*, NodeType> cases[] = {
        {"llm_inference", NodeType::DGX_SPARK},     {"code_generation", NodeType::DGX_SPARK},
        {"code_review", NodeType::DGX_SPARK},       {"research_analysis", NodeType::MAC_STUDIO},
        {"data_extraction", NodeType::MAC_STUDIO},  {"quality_check", NodeType::MAC_STUDIO},
        {"security_scan", NodeType::MAC_STUDIO},
    };
    for (const auto& [text, node] : cases) EXPECT_EQ(routed_node_type(task_type_from(text)), node) << text;
    EXPECT_THROW(task_type_from("painting"), std::invalid_argument);
}

TEST(NodeManagerTest, LeastLoadedSkipsOfflineAndUnhealthyNodes) {
    ProbedCluster c;
    c.nodes.register_node("dgx-a", NodeType::DGX_SPARK, "10.0.0.1", 9000);
    c.nodes.register_node("dgx-b", "dgx_spark", "10.0.0.2", 9000);
    c.nodes.register_node("dgx-c", NodeType::DGX_SPARK, "10.0.0.3", 9000);  // never checked: offline
    c.nodes.register_node("mac-1", NodeType::MAC_STUDIO, "10.0.0.4", 9000);
    // `dgx-c` has the lowest cpu of its type but is offline, and `mac-1` at 2 is of another type,
    // so `dgx-a` at 5 wins over `dgx-b` at 50.
    c.nodes.update_metrics("dgx-a", load(5));
    c.nodes.update_metrics("dgx-b", load(50));
    c.nodes.update_metrics("dgx-c", load(1));
    c.nodes.update_metrics("mac-1", load(2));
    for (const char* id : {"dgx-a", "dgx-b", "mac-1"}) ASSERT_TRUE(c.nodes.health_check(id));
    EXPECT_EQ(c.nodes.get_least_loaded_node(NodeType::DGX_SPARK)->node_id, "dgx-a");

    c.down.insert("dgx-a");
    // Failures 1 and 2 leave the node healthy and only the third changes it. From then on `dgx-b`
    // is chosen in spite of its higher load.
    for (int failure = 1; failure <= 3; ++failure) {
        EXPECT_FALSE(c.nodes.health_check("dgx-a"));
        EXPECT_EQ(c.nodes.get_node("dgx-a")->health, failure < 3 ? NodeHealth::HEALTHY : NodeHealth::UNHEALTHY);
        EXPECT_EQ(c.nodes.get_node("dgx-a")->failed_attempts, failure);
    }
    EXPECT_EQ(c.nodes.get_least_loaded_node(NodeType::DGX_SPARK)->node_id, "dgx-b");
    EXPECT_EQ(c.nodes.get_healthy_nodes().size(), 2u);
    EXPECT_FALSE(c.nodes.get_least_loaded_node(NodeType::COORDINATOR));

    // A recovered node clears its failures.
    c.down.clear();
    EXPECT_TRUE(c.nodes.health_check("dgx-a"));
    EXPECT_EQ(c.nodes.get_node("dgx-a")->failed_attempts, 0);
    // An unknown id fails the check and does not throw.
    EXPECT_FALSE(c.nodes.health_check("ghost"));
}

// No machine is down here, so the probe succeeds each time and the metrics alone decide. The
// healthy row comes right after a degraded one, which shows that a node recovers as soon as its
// numbers do.
TEST(NodeManagerTest, StoredMetricsGradeTheNextCheck) {
    struct Case {
        NodeMetrics metrics;
        NodeHealth health;
    };
    NodeMetrics hot_disk = load(10);
    hot_disk.disk_percent = 90;
    NodeMetrics full_memory = load(10);
    full_memory.memory_percent = 85;
    const Case cases[] = {{load(10, 150), NodeHealth::DEGRADED},
                          {load(10, 99.9), NodeHealth::HEALTHY},
                          {load(90), NodeHealth::DEGRADED},
                          {hot_disk, NodeHealth::DEGRADED},
                          {full_memory, NodeHealth::DEGRADED}};
    ProbedCluster c;
    c.nodes.register_node("n", NodeType::MAC_STUDIO, "10.0.0.9", 1);
    for (const auto& k : cases) {
        c.nodes.update_metrics("n", k.metrics);
        c.nodes.health_check("n");
        EXPECT_EQ(c.nodes.get_node("n")->health, k.health) << k.metrics.network_latency_ms;
    }
}

TEST(NodeManagerTest, RegistrySummaryAndListing) {
    ProbedCluster c;
    EXPECT_EQ(c.nodes.get_metrics_summary(), Json({{"status", "no_healthy_nodes"}}));
    const NodeInfo first = c.nodes.register_node("dgx-1", NodeType::DGX_SPARK, "10.0.0.1", 8000, Json{{"gpus", 1}});
    EXPECT_EQ(first.health, NodeHealth::OFFLINE);
    // Registering a known id again changes nothing and hands back the first entry, so the host is
    // still 10.0.0.1.
    const NodeInfo again = c.nodes.register_node("dgx-1", NodeType::MAC_STUDIO, "elsewhere", 1);
    EXPECT_EQ(again.host, "10.0.0.1");
    EXPECT_THROW(c.nodes.register_node("x", "toaster", "h", 1), std::invalid_argument);
    c.nodes.register_node("mac-1", NodeType::MAC_STUDIO, "10.0.0.2", 8000);
    c.nodes.update_metrics("dgx-1", load(40, 20));
    c.nodes.update_metrics("mac-1", load(20.25, 10));
    c.nodes.health_check("dgx-1");
    c.nodes.health_check("mac-1");
    // Registered after the checks, `mac-2` stays offline: it counts in `total_nodes` (3) but not
    // in `healthy_nodes` (2) or `mac_nodes` (1).
    c.nodes.register_node("mac-2", NodeType::MAC_STUDIO, "10.0.0.3", 8000);
    const Json summary = c.nodes.get_metrics_summary();
    EXPECT_EQ(summary["total_nodes"], 3);
    EXPECT_EQ(summary["healthy_nodes"], 2);
    EXPECT_EQ(summary["dgx_nodes"], 1);
    EXPECT_EQ(summary["mac_nodes"], 1);
    // Only healthy nodes enter the averages: (40 + 20.25) / 2 = 30.125 for cpu and (20 + 10) / 2 =
    // 15 for latency.
    EXPECT_DOUBLE_EQ(summary["avg_cpu_percent"].get<double>(), 30.125);
    EXPECT_DOUBLE_EQ(summary["avg_network_latency_ms"].get<double>(), 15.0);
    // 20.25 is exact in binary and lies halfway between two one-decimal texts; it rounds to the
    // even digit, giving 20.2.
    EXPECT_EQ(c.nodes.list_nodes(NodeHealth::HEALTHY)[1],
              Json({{"node_id", "mac-1"}, {"type", "mac_studio"}, {"host", "10.0.0.2"}, {"health", "healthy"},
                    {"cpu", "20.2%"}, {"memory", "0.0%"}, {"latency_ms", "10.0"}}));
    EXPECT_EQ(c.nodes.list_nodes().size(), 3u);
    EXPECT_TRUE(c.nodes.deregister_node("mac-2"));
    EXPECT_FALSE(c.nodes.deregister_node("mac-2"));
}

// A loopback listener that stands in for a machine of the cluster.
class ClusterListener {
  public:
    // The port is left at 0, so the system picks a free one and `getsockname` reads it back.
    // Nothing calls accept: the kernel completes connections to a listening socket by itself.
    ClusterListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 4);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~ClusterListener() { ::close(fd_); }
    int port() const { return port_; }
    void close_now() {
        ::close(fd_);
        // Keeps the destructor from closing a descriptor number that the process may have reused
        // by then.
        fd_ = -1;
    }

  private:
    int fd_ = -1;
    int port_ = 0;
};

TEST(NodeManagerTest, MonitoringProbesTheNodesPortAndStopsAtOnce) {
    ClusterListener up;
    NodeManager nodes;  // the real probe: a TCP connection to host and port
    nodes.register_node("mac-1", NodeType::MAC_STUDIO, "127.0.0.1", up.port());
    nodes.start_health_monitoring(5ms);
    ASSERT_TRUE(cluster_wait_for([&] { return nodes.get_node("mac-1")->health == NodeHealth::HEALTHY; }));
    // With the listener gone, connections to the port are refused, and the failed probes add up
    // until the node is unhealthy.
    up.close_now();
    ASSERT_TRUE(cluster_wait_for([&] { return nodes.get_node("mac-1")->health == NodeHealth::UNHEALTHY; }));
    nodes.start_health_monitoring(std::chrono::hours(1));  // restarts with the long interval
    const auto t0 = std::chrono::steady_clock::now();
    nodes.stop_health_monitoring();
    // Waiting out the interval would take an hour; stopping takes far less than a minute even on a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 60s);
}

}  // namespace
}  // namespace pipeline::orchestrator::cluster
