#pragma once
// The cluster's job scheduler: typed, prioritised work items routed by type to the preferred kind of
// machine, assigned to the least-loaded machine a node provider offers (the node manager fits), then
// executed on it through an executor with retries. In memory only; nothing is persisted.
// Every method is safe from any thread: the task map and the queue are under one mutex, and the provider
// and executor are called outside it. The assignment loop is a named background thread ("job-scheduler")
// that sleeps on a condition variable and stops at once.

#include <array>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <queue>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/json.h"
#include "pipeline/orchestrator/node_manager.h"

namespace pipeline::orchestrator::cluster {

enum class TaskType {
    LLM_INFERENCE,
    CODE_GENERATION,
    CODE_REVIEW,
    RESEARCH_ANALYSIS,
    DATA_EXTRACTION,
    QUALITY_CHECK,
    SECURITY_SCAN
};
enum class TaskStatus { PENDING, QUEUED, RUNNING, COMPLETED, FAILED, RETRY };
enum class TaskPriority : int { LOW = 0, NORMAL = 1, HIGH = 2, CRITICAL = 3 };

// "llm_inference" ... "security_scan"; "pending" ... "retry".
std::string to_text(TaskType type);
std::string to_text(TaskStatus status);
// Throws std::invalid_argument for a text that names no member.
TaskType task_type_from(const std::string& text);

// The preferred machine type of each task type: inference, code generation and review on the GPU
// machines, the rest on the Mac Studios.
extern const std::array<std::pair<TaskType, NodeType>, 7> ROUTING_MAP;
NodeType routed_node_type(TaskType type);

// The scheduler's work item (unrelated to the task tracker's record).
struct Task {
    std::string task_id;
    TaskType task_type = TaskType::LLM_INFERENCE;
    TaskPriority priority = TaskPriority::NORMAL;
    common::Json payload = common::Json::object();
    std::optional<std::string> assigned_node;
    TaskStatus status = TaskStatus::PENDING;
    std::string created_at;  // local ISO times; filled on submission when empty
    std::optional<std::string> started_at;
    std::optional<std::string> completed_at;
    common::Json result;  // null until completed
    std::optional<std::string> error;
    int retries = 0;
    int max_retries = 3;
};

// The least-loaded available node of a type, or nothing.
using NodeProvider = std::function<std::optional<NodeInfo>(NodeType)>;
// Carries a task to its node and answers the node's result; throws on failure.
using TaskExecutor = std::function<common::Json(const Task& task, const std::string& node_id)>;

class JobScheduler {
  public:
    struct Timing {
        std::chrono::milliseconds queue_wait{5000};     // the loop's wait for the next entry
        std::chrono::milliseconds requeue_delay{5000};  // how long an unassignable task is held back
    };

    JobScheduler();
    explicit JobScheduler(Timing timing);
    ~JobScheduler();  // stops the loop
    JobScheduler(const JobScheduler&) = delete;
    JobScheduler& operator=(const JobScheduler&) = delete;

    void set_node_provider(NodeProvider provider);
    // Without an executor every execution fails "No task executor configured" (and is retried as any failure).
    void set_executor(TaskExecutor executor);

    // Stores and queues the task; answers its id. A task with the id of a stored one replaces it.
    std::string submit_task(Task task);
    std::vector<std::string> submit_batch(std::vector<Task> tasks);

    void start_scheduler();
    void stop_scheduler();

    // Runs the stored task on its assigned node: "completed" with the result, or the failure recorded,
    // retried (status "retry", queued again) while retries remain, else "failed"; the failure is thrown to
    // the caller in both cases (std::runtime_error). Throws std::invalid_argument for an unknown id.
    common::Json execute_task(const std::string& task_id);

    std::optional<Task> get_task(const std::string& task_id) const;
    // {"task_id", "type", "status", "assigned_node", "created_at", "started_at", "completed_at", "retries",
    // "error"}, or nothing.
    std::optional<common::Json> get_task_status(const std::string& task_id) const;
    // {"total_tasks", "completed", "failed", "running", "pending", "pending_queue_size"}; the queue size
    // counts the tasks held back for want of a node too.
    common::Json get_queue_stats() const;

  private:
    // (-priority, task id): the smallest entry is the most urgent, the smaller id among equals.
    using Entry = std::pair<int, std::string>;
    struct Held {
        std::chrono::steady_clock::time_point ready;
        Entry entry;
    };

    void loop();
    bool assign(const std::string& task_id);
    void enqueue_locked(const Task& task);

    const Timing timing_;
    mutable std::mutex mu_;  // guards everything below
    std::condition_variable cv_;
    std::vector<Task> tasks_;  // submission order
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue_;
    std::vector<Held> held_;  // unassignable tasks waiting out their delay, outside the queue
    NodeProvider provider_;
    TaskExecutor executor_;
    bool stop_ = false;
    std::thread loop_thread_;
};

}  // namespace pipeline::orchestrator::cluster
