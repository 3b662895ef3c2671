/*
 * Keeps tasks in memory, finds a machine for each by type and priority, and runs them on request.
 * submit_task stores a task and queues an entry with its id; the background loop takes the most
 * urgent entry and lets assign ask the node provider for a machine. The loop does not run tasks: a
 * caller does that with execute_task once a node is assigned, and a failed run goes back through
 * submit_task. Entries that found no node wait in a separate list until their delay is over. One
 * mutex guards all of this state and is released around calls to the provider and the executor.
 */
#include "pipeline/orchestrator/job_scheduler.h"

#include <algorithm>
#include <stdexcept>

#include "common/log.h"
#include "common/thread.h"
#include "pipeline/orchestrator/toolkit_files.h"

namespace pipeline::orchestrator::cluster {

using common::Json;

namespace {

spdlog::logger& job_scheduler_log() { return common::logger("pipeline.orchestrator.job_scheduler"); }

// task_type_from searches this list, so a new TaskType must be added here as well as to to_text,
// or its text is rejected.
constexpr std::array<TaskType, 7> ALL_TYPES = {TaskType::LLM_INFERENCE,     TaskType::CODE_GENERATION,
                                               TaskType::CODE_REVIEW,       TaskType::RESEARCH_ANALYSIS,
                                               TaskType::DATA_EXTRACTION,   TaskType::QUALITY_CHECK,
                                               TaskType::SECURITY_SCAN};

// Turns an unset value into JSON null, so the key stays present in the status.
Json optional_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

const std::array<std::pair<TaskType, NodeType>, 7> ROUTING_MAP = {{
    {TaskType::LLM_INFERENCE, NodeType::DGX_SPARK},
    {TaskType::CODE_GENERATION, NodeType::DGX_SPARK},
    {TaskType::CODE_REVIEW, NodeType::DGX_SPARK},
    {TaskType::RESEARCH_ANALYSIS, NodeType::MAC_STUDIO},
    {TaskType::DATA_EXTRACTION, NodeType::MAC_STUDIO},
    {TaskType::QUALITY_CHECK, NodeType::MAC_STUDIO},
    {TaskType::SECURITY_SCAN, NodeType::MAC_STUDIO},
}};

// A type without a row in the map falls back to the Mac Studio instead of failing.
NodeType routed_node_type(TaskType type) {
    for (const auto& [t, n] : ROUTING_MAP)
        if (t == type) return n;
    return NodeType::MAC_STUDIO;
}

std::string to_text(TaskType type) {
    switch (type) {
        case TaskType::LLM_INFERENCE: return "llm_inference";
        case TaskType::CODE_GENERATION: return "code_generation";
        case TaskType::CODE_REVIEW: return "code_review";
        case TaskType::RESEARCH_ANALYSIS: return "research_analysis";
        case TaskType::DATA_EXTRACTION: return "data_extraction";
        case TaskType::QUALITY_CHECK: return "quality_check";
        case TaskType::SECURITY_SCAN: return "security_scan";
    }
    // Reached just for a value outside the enum, as every member returns above. The switch has no
    // default, so compilers can warn when a new member is not handled.
    return "llm_inference";
}

std::string to_text(TaskStatus status) {
    switch (status) {
        case TaskStatus::PENDING: return "pending";
        case TaskStatus::QUEUED: return "queued";
        case TaskStatus::RUNNING: return "running";
        case TaskStatus::COMPLETED: return "completed";
        case TaskStatus::FAILED: return "failed";
        case TaskStatus::RETRY: return "retry";
    }
    return "pending";
}

// Compares with to_text's own output, so reading and writing cannot drift apart. The match is
// exact, including case.
TaskType task_type_from(const std::string& text) {
    for (auto t : ALL_TYPES)
        if (to_text(t) == text) return t;
    throw std::invalid_argument("'" + text + "' is not a valid TaskType");
}

JobScheduler::JobScheduler() : JobScheduler(Timing{}) {}

JobScheduler::JobScheduler(Timing timing) : timing_(timing) {}

// The loop thread uses the members, so it has to be joined before they go; destroying a
// std::thread that is still joinable would also end the program.
JobScheduler::~JobScheduler() { stop_scheduler(); }

// assign copies the provider for each call, so a new one takes effect from the next assignment and
// a call in progress finishes with the old one.
void JobScheduler::set_node_provider(NodeProvider provider) {
    std::lock_guard lock(mu_);
    provider_ = std::move(provider);
}

void JobScheduler::set_executor(TaskExecutor executor) {
    std::lock_guard lock(mu_);
    executor_ = std::move(executor);
}

// The caller must hold mu_. The priority is negated because the queue puts the smallest entry on
// top: CRITICAL becomes -3 and comes out before LOW at 0.
void JobScheduler::enqueue_locked(const Task& task) {
    queue_.push(Entry{-static_cast<int>(task.priority), task.task_id});
}

std::string JobScheduler::submit_task(Task task) {
    // A retried task arrives with its time already set, so it keeps the moment of its first
    // submission.
    if (task.created_at.empty()) task.created_at = local_iso_now();
    const std::string id = task.task_id;
    const std::string type = to_text(task.task_type);
    {
        std::lock_guard lock(mu_);
        // A replaced task keeps its place in the vector; a new id goes to the end.
        const auto it = std::find_if(tasks_.begin(), tasks_.end(), [&](const Task& t) { return t.task_id == id; });
        if (it == tasks_.end()) tasks_.push_back(task);
        else *it = task;
        enqueue_locked(task);
    }
    // Wakes the loop at once instead of leaving the entry until its wait times out. The lock is
    // already released, so the woken thread need not block on it.
    cv_.notify_all();
    job_scheduler_log().info("Submitted task {} ({})", id, type);
    return id;
}

// Tasks go in one at a time, not as a unit: the loop may already assign the first while later ones
// are still being added.
std::vector<std::string> JobScheduler::submit_batch(std::vector<Task> tasks) {
    std::vector<std::string> ids;
    for (auto& t : tasks) ids.push_back(submit_task(std::move(t)));
    job_scheduler_log().info("Submitted batch of {} tasks", ids.size());
    return ids;
}

void JobScheduler::start_scheduler() {
    std::lock_guard lock(mu_);
    // A second start while the loop runs does nothing. After a stop the thread object is empty, so
    // the scheduler can be started again, and stop_ has to be reset for that.
    if (loop_thread_.joinable()) return;
    stop_ = false;
    job_scheduler_log().info("Starting job scheduler");
    loop_thread_ = common::start_thread("job-scheduler", [this] { loop(); });
}

void JobScheduler::stop_scheduler() {
    std::thread t;
    {
        std::lock_guard lock(mu_);
        if (!loop_thread_.joinable()) return;
        stop_ = true;
        // The thread is moved out under the lock but joined without it, because the loop needs mu_
        // to see stop_ and joining with it held would deadlock. A second caller finds nothing
        // joinable and returns. Queued and held entries stay for a later start.
        t = std::move(loop_thread_);
    }
    cv_.notify_all();
    t.join();
    job_scheduler_log().info("Stopped job scheduler");
}

// True means that the loop is done with the entry, either because a node was set or because the
// task no longer exists. False means that the loop must hold it back and try again.
bool JobScheduler::assign(const std::string& task_id) {
    NodeProvider provider;
    std::optional<TaskType> type;
    {
        std::lock_guard lock(mu_);
        // Copied so that the provider runs without the lock; a slow one does not block other
        // callers, and it may call the scheduler itself.
        provider = provider_;
        for (const auto& t : tasks_)
            if (t.task_id == task_id) type = t.task_type;
    }
    if (!type) return true;  // no longer stored: nothing to assign
    if (!provider) {
        job_scheduler_log().error("Node provider not configured");
        return false;
    }
    const NodeType wanted = routed_node_type(*type);
    const std::optional<NodeInfo> node = provider(wanted);
    if (!node) {
        job_scheduler_log().warn("No available {} nodes for task {}", to_text(wanted), task_id);
        return false;
    }
    {
        std::lock_guard lock(mu_);
        // The task is searched again by id, since the vector may have changed while the provider
        // ran.
        for (auto& t : tasks_) {
            if (t.task_id != task_id) continue;
            t.assigned_node = node->node_id;
            t.status = TaskStatus::QUEUED;
        }
    }
    job_scheduler_log().info("Assigned task {} to node {}", task_id, node->node_id);
    return true;
}

// Each pass waits for an entry, takes it out and tries to assign it. Waiting and taking happen
// under the lock, assigning outside it.
void JobScheduler::loop() {
    while (true) {
        Entry entry;
        {
            std::unique_lock lock(mu_);
            const auto deadline = std::chrono::steady_clock::now() + timing_.queue_wait;
            while (true) {
                // Tested before the queue, so a stop takes effect even when entries are waiting.
                if (stop_) return;
                // Held tasks whose delay is over go back into the queue with their priority.
                const auto now = std::chrono::steady_clock::now();
                // Holds the earliest time at which a held entry becomes due; the maximum stands
                // for "none held" and leaves the deadline to bound the wait.
                auto next_ready = std::chrono::steady_clock::time_point::max();
                for (auto it = held_.begin(); it != held_.end();) {
                    if (it->ready <= now) {
                        queue_.push(it->entry);
                        it = held_.erase(it);
                    } else {
                        next_ready = std::min(next_ready, it->ready);
                        ++it;
                    }
                }
                if (!queue_.empty()) break;
                if (now >= deadline) break;  // the wait timed out: start over
                // Sleeps until the nearer of the two times. With a 5000 ms wait and a held entry
                // due in 2000 ms, the loop wakes after 2000 ms and requeues it. A spurious wake-up
                // does no harm, as all conditions are tested again.
                cv_.wait_until(lock, std::min(deadline, next_ready));
            }
            if (queue_.empty()) continue;
            // From here the entry exists just in this local variable, so a failed assignment must
            // put it into held_ or the task would never be tried again.
            entry = queue_.top();
            queue_.pop();
        }
        // Starts as false so that an exception from the provider ends in the same hold as a
        // missing node.
        bool assigned = false;
        try {
            assigned = assign(entry.second);
        } catch (const std::exception& e) {
            // The task stays with the scheduler: it is held back like any task that found no node.
            job_scheduler_log().error("Scheduler loop error: {}", e.what());
        }
        if (!assigned) {
            // Held out of the queue for the delay, without stopping the loop: the next entries go on.
            std::lock_guard lock(mu_);
            held_.push_back(Held{std::chrono::steady_clock::now() + timing_.requeue_delay, entry});
        }
    }
}

// Runs in the caller's thread in three stages: mark the task as running under the lock, call the
// executor without it, then lock again to record the outcome.
Json JobScheduler::execute_task(const std::string& task_id) {
    Task snapshot;
    TaskExecutor executor;
    {
        std::lock_guard lock(mu_);
        const auto it =
            std::find_if(tasks_.begin(), tasks_.end(), [&](const Task& t) { return t.task_id == task_id; });
        if (it == tasks_.end()) throw std::invalid_argument("Unknown task " + task_id);
        if (!it->assigned_node) throw std::runtime_error("Task " + task_id + " not assigned to any node");
        it->status = TaskStatus::RUNNING;
        it->started_at = local_iso_now();
        // Taken after the status and start time are set, so the executor sees the task as running.
        // It works on this copy, which later changes to the stored task cannot touch.
        snapshot = *it;
        executor = executor_;
    }
    std::string error;
    Json result;
    try {
        // Thrown inside the try block so that a missing executor is recorded and retried like any
        // other failure.
        if (!executor) throw std::runtime_error("No task executor configured");
        result = executor(snapshot, *snapshot.assigned_node);
    } catch (const std::exception& e) {
        error = e.what();
    }

    std::unique_lock lock(mu_);
    // Searched afresh because a submission during the run may have moved the vector's elements,
    // which would leave the earlier iterator dangling.
    const auto it = std::find_if(tasks_.begin(), tasks_.end(), [&](const Task& t) { return t.task_id == task_id; });
    if (it == tasks_.end()) {  // replaced or dropped meanwhile: only the caller learns the outcome
        if (!error.empty()) throw std::runtime_error(error);
        return result;
    }
    Task& task = *it;
    if (error.empty()) {
        task.result = result;
        task.status = TaskStatus::COMPLETED;
        task.completed_at = local_iso_now();
        lock.unlock();
        job_scheduler_log().info("Task {} completed", task_id);
        return result;
    }
    task.error = error;
    job_scheduler_log().error("Task {} failed: {}", task_id, error);
    // With max_retries at 3, failures one to three raise retries to 1, 2 and 3 and queue the task
    // again. At the fourth, 3 < 3 is false and the task ends as failed, after four runs in all.
    if (task.retries < task.max_retries) {
        ++task.retries;
        task.status = TaskStatus::RETRY;
        const int attempt = task.retries;
        // submit_task takes mu_ itself, and the mutex is not recursive, so the task is copied and
        // the lock released first. Submitting queues the task for a new node; running it again
        // takes another call of execute_task.
        Task again = task;
        lock.unlock();
        job_scheduler_log().info("Retrying task {} (attempt {})", task_id, attempt);
        submit_task(std::move(again));
    } else {
        task.status = TaskStatus::FAILED;
        // Copied while the lock is held, since `task` refers into the shared vector and must not
        // be read after the unlock.
        const int max = task.max_retries;
        lock.unlock();
        job_scheduler_log().error("Task {} failed after {} retries", task_id, max);
    }
    // The caller gets the error even when a retry has been queued, so an exception does not mean
    // that the task is finished; its status tells.
    throw std::runtime_error(error);
}

// Answers a copy, which stays valid after the lock is gone but does not follow later changes.
std::optional<Task> JobScheduler::get_task(const std::string& task_id) const {
    std::lock_guard lock(mu_);
    for (const auto& t : tasks_)
        if (t.task_id == task_id) return t;
    return std::nullopt;
}

std::optional<Json> JobScheduler::get_task_status(const std::string& task_id) const {
    const auto t = get_task(task_id);
    if (!t) return std::nullopt;
    return Json{{"task_id", t->task_id},
                {"type", to_text(t->task_type)},
                {"status", to_text(t->status)},
                {"assigned_node", optional_text(t->assigned_node)},
                {"created_at", t->created_at},
                {"started_at", optional_text(t->started_at)},
                {"completed_at", optional_text(t->completed_at)},
                {"retries", t->retries},
                {"error", optional_text(t->error)}};
}

// "pending" is what remains after the three counted states, so it covers pending, queued and
// retry. Five tasks with one completed, one failed and one running give 5 - 1 - 1 - 1 = 2.
Json JobScheduler::get_queue_stats() const {
    std::lock_guard lock(mu_);
    std::size_t completed = 0, failed = 0, running = 0;
    for (const auto& t : tasks_) {
        completed += t.status == TaskStatus::COMPLETED ? 1 : 0;
        failed += t.status == TaskStatus::FAILED ? 1 : 0;
        running += t.status == TaskStatus::RUNNING ? 1 : 0;
    }
    const std::size_t total = tasks_.size();
    return Json{{"total_tasks", total},
                {"completed", completed},
                {"failed", failed},
                {"running", running},
                {"pending", total - completed - failed - running},
                {"pending_queue_size", queue_.size() + held_.size()}};
}

}  // namespace pipeline::orchestrator::cluster
