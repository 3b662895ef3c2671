#pragma once
// The network's task queue as the bootstrap node keeps it: tasks put in by local producers, handed to polling
// worker nodes, and their results taken in, recomputed, compared by verification hash and paid per task type.
// Also the challenge nonces of signed results and the per-wallet and per-node result limits.
//
// What a result intake needs from outside (the registry's keys and wallets, the local recomputation, the
// payment) comes in through TaskHooks, so the queue is tested with a fake clock and fakes of those.
//
// Threads: every member may be called from any thread. One mutex guards the queue, results, nonces and limit
// tables; it is never held while a result is recomputed or paid.

#include <tsl/ordered_map.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/json.h"

namespace velk::api {

inline constexpr double TASK_TIMEOUT = 300.0;   // an assignment expires
inline constexpr double TASK_MAX_AGE = 3600.0;  // older tasks are no longer handed out
inline constexpr std::size_t TASK_QUEUE_TRIM_ABOVE = 1200;
inline constexpr std::size_t TASK_QUEUE_TRIM_COUNT = 200;
inline constexpr double NONCE_TTL = 120.0;
inline constexpr std::size_t MAX_NONCES_PER_NODE = 16;
inline constexpr std::size_t MAX_TASKS_PER_MIN = 10;
inline constexpr int64_t MAX_DAILY_EARN = 100'000'000;  // micro-kerit (100 coins)
inline constexpr int64_t NODE_REWARD = 300'000;         // any type not in the reward table
inline constexpr std::size_t POLL_BATCH = 5;

// The reward of a task type in micro-kerit (NODE_REWARD for a type not listed).
int64_t task_reward(std::string_view task_type);
// The ten types whose results the bootstrap recomputes.
bool is_verifiable_type(std::string_view task_type);
// The nine text types that worker nodes compute.
bool is_worker_text_type(std::string_view task_type);

struct Task {
    std::string task_id;
    std::string task_type = "compute";
    common::Json input_vector = common::Json::array();
    int64_t noise_seed = 0;
    std::string query_hash;
    common::Json payload = common::Json::object();
    double created_at = 0.0;
    std::optional<std::string> assigned_to;
    double assigned_at = 0.0;
    std::string status = "pending";
    std::optional<std::vector<std::string>> failed_nodes;
};

struct TaskResult {
    std::string node_id;
    std::string wallet;
    common::Json result;
    common::Json compute_ms = 0;
    double completed_at = 0.0;
    std::string task_type;
    bool verified = true;
};

// A result as the route received it; `task_id` is the path's.
struct ResultSubmission {
    std::string task_id;
    std::string node_id;
    std::string wallet;
    common::Json result = common::Json::array();
    common::Json compute_ms = 0;
    std::string signature;
    std::string nonce;
    bool local_or_tunnelled = false;
};

struct TaskHooks {
    // The Ed25519 public key (hex) the node registered, "" when none.
    std::function<std::string(const std::string& node_id)> node_pubkey;
    // True when some registry entry carries the node id or the wallet.
    std::function<bool(const std::string& node_id, const std::string& wallet)> is_registered;
    // The wallet registered for the node, "" when none.
    std::function<std::string(const std::string& node_id)> registered_wallet;
    // The local computation of a task (process_task); may throw.
    std::function<common::Json(const std::string& task_type, const common::Json& payload)> recompute;
    // Pays `amount` micro-kerit to the wallet for the task and updates the earnings; answers what was paid
    // (0 when the ledger refused). Not called for an unverified result or a wallet under 4 characters.
    std::function<int64_t(const std::string& wallet, int64_t amount, const common::Json& data)> pay;
};

class TaskQueue {
  public:
    explicit TaskQueue(common::Clock clock = common::system_clock());

    // POST /tasks/submit with the parsed model body. Throws HttpError 400 "input_vector or payload required".
    common::Json submit(const common::Json& body);
    // Hands out up to POLL_BATCH tasks to the node; answers {"tasks", "count"}.
    common::Json poll(const std::string& node_id);
    // A fresh nonce for the node for this client (`client`: its decision's key; it replaces only the nonce
    // this client was given before); answers {"nonce", "ttl": 120, "node_id"}.
    common::Json challenge(const std::string& node_id, const std::string& client);
    // POST /tasks/{id}/result. Throws HttpError with the refusals of the intake.
    common::Json accept_result(const ResultSubmission& submission, const TaskHooks& hooks);
    common::Json stats() const;
    // Throws HttpError 404 "Task not found".
    common::Json status(const std::string& task_id) const;

    // The result limits of a wallet (and of a node, when `node_id` is given): false when the wallet or node
    // has been paid MAX_DAILY_EARN since the daily reset or has MAX_TASKS_PER_MIN checks in the last 60 s;
    // otherwise the check is recorded and true.
    bool rate_check(const std::string& wallet, const std::string& node_id = {});
    // Adds to the wallet's (and node's) total paid today.
    void add_daily(const std::string& wallet, const std::string& node_id, int64_t amount);

    std::optional<Task> task(const std::string& task_id) const;
    std::optional<TaskResult> result(const std::string& task_id) const;
    std::size_t size() const;

  private:
    struct Nonce {
        std::string value;
        double expires = 0.0;
        std::string client_ip;
    };
    bool rate_check_locked(const std::vector<std::string>& keys, double now);
    void trim_locked();

    common::Clock clock_;
    // Guards every table below.
    mutable std::mutex mu_;
    tsl::ordered_map<std::string, Task> queue_;  // insertion order
    std::map<std::string, TaskResult> results_;
    std::map<std::string, std::vector<Nonce>> nonces_;      // node id -> outstanding nonces
    std::map<std::string, std::vector<double>> task_rate_;  // "wallet:" / "node:" key -> check times
    std::map<std::string, int64_t> daily_earn_;             // same keys -> micro-kerit paid
    double daily_earn_reset_ = 0.0;
};

}  // namespace velk::api
