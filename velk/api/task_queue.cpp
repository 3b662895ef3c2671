/*
 * Tasks enter by submit, wait in an insertion-ordered queue, are lent to a node by poll and leave
 * the open state when accept_result records an answer. The intake authenticates the sender, finds
 * the task, recomputes verifiable types through the hooks, marks the task completed and then pays.
 * The queue, results, nonces and limit tables share one mutex, which is not recursive, so
 * functions ending in _locked expect it held and the public members must not be called while
 * holding it. A signed result needs a nonce from challenge first.
 */
#include "velk/api/task_queue.h"

#include <cxxabi.h>

#include <algorithm>
#include <array>
#include <memory>
#include <typeinfo>

#include "common/hash.h"
#include "common/log.h"
#include "common/random.h"
#include "velk/api/earnings.h"
#include "velk/api/http_types.h"
#include "velk/crypto/node_identity.h"

namespace velk::api {

using common::Json;

namespace {

// The amount is in micro-kerit, so 500'000 is reported to the node as 0.5 kerit.
struct Reward {
    std::string_view type;
    int64_t ukerit;
};
// Besides setting prices, this table decides which results are recomputed: a type added here also
// becomes verifiable, so the recompute hook must be able to handle it. The array size has to grow
// with the list.
constexpr std::array<Reward, 10> REWARDS = {{
    {"content_analysis", 500'000},
    {"text_stats", 400'000},
    {"keyword_extract", 400'000},
    {"similarity_score", 300'000},
    {"sentiment_analysis", 400'000},
    {"summarize", 500'000},
    {"text_classify", 400'000},
    {"language_detect", 300'000},
    {"data_validate", 400'000},
    {"brain_answer", 800'000},
}};

// Sixteen random bytes get the version and variant bits of a random UUID before being written as
// 32 hex digits in groups of 8-4-4-4-12. With both bytes at 0xff, byte 6 becomes 0x4f and byte 8
// becomes 0xbf.
std::string uuid4() {
    std::string b = common::random_bytes(16);
    b[6] = static_cast<char>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<char>((b[8] & 0x3f) | 0x80);
    std::string h = common::to_hex(b);
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" +
           h.substr(20);
}

// Emptiness here follows truthiness rather than presence: null, [], {}, an empty string, false and
// 0 all count as no result, while [0] or {"score": 0} passes because only the outer container is
// looked at.
bool is_empty_result(const Json& r) {
    if (r.is_null()) return true;
    if (r.is_array() || r.is_object()) return r.empty();
    if (r.is_string()) return r.get_ref<const std::string&>().empty();
    if (r.is_boolean()) return !r.get<bool>();
    if (r.is_number()) return r.get<double>() == 0.0;
    return false;
}

// A hash that is present but not a string is treated like a missing one, so callers need only test
// for an empty return.
std::string hash_field(const Json& m) {
    auto it = m.find("verification_hash");
    return it != m.end() && it->is_string() ? it->get<std::string>() : "";
}

std::string type_name(const std::exception& e) {
    int status = 0;
    // The demangler allocates its buffer with malloc, so it has to be released with free and not
    // delete. The return value is a std::string, copied before the buffer goes.
    std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), &std::free);
    return status == 0 && name ? name.get() : typeid(e).name();
}

// Strings shorter than n come back whole, so short ids and hashes need no length check before
// being cut for logs and notes.
std::string head(const std::string& s, std::size_t n) { return s.substr(0, n); }

// Two results of one deterministic computation, timing aside.
bool same_content(Json a, Json b) {
    // Both arguments are taken by value, so removing the timing leaves the stored submission and
    // the local result untouched.
    a.erase("compute_ms");
    b.erase("compute_ms");
    return a == b;
}

}  // namespace

// The scan is an exact, case-sensitive match. A type outside the table still earns NODE_REWARD, so
// an unknown name is not an error.
int64_t task_reward(std::string_view task_type) {
    for (const Reward& r : REWARDS) {
        if (r.type == task_type) return r.ukerit;
    }
    return NODE_REWARD;
}

bool is_verifiable_type(std::string_view task_type) {
    return std::any_of(REWARDS.begin(), REWARDS.end(), [&](const Reward& r) { return r.type == task_type; });
}

// "brain_answer" is the one table entry left out, which turns the ten verifiable types into nine
// text types.
bool is_worker_text_type(std::string_view task_type) {
    return task_type != "brain_answer" && is_verifiable_type(task_type);
}

TaskQueue::TaskQueue(common::Clock clock) : clock_(std::move(clock)) {}

Json TaskQueue::submit(const Json& body) {
    const Json& vec = body["input_vector"];
    const Json& payload = body["payload"];
    // One usable input is enough: a non-empty array or a non-empty object. A value of the wrong
    // kind counts as absent here and is replaced by an empty container below.
    if ((!vec.is_array() || vec.empty()) && (!payload.is_object() || payload.empty())) {
        throw HttpError(400, "input_vector or payload required");
    }
    Task t;
    t.task_id = body.value("query_id", "");
    if (t.task_id.empty()) t.task_id = uuid4();
    t.task_type = body.value("task_type", "compute");
    t.input_vector = vec.is_array() ? vec : Json::array();
    // Anything but an integer, such as 1.5 or "7", falls back to seed 0 instead of refusing the
    // task.
    t.noise_seed = body["noise_seed"].is_number_integer() ? body["noise_seed"].get<int64_t>() : 0;
    t.query_hash = body.value("query_hash", "");
    t.payload = payload.is_object() ? payload : Json::object();
    t.created_at = clock_();
    std::lock_guard lock(mu_);
    queue_[t.task_id] = t;  // an existing id keeps its place and is reset to pending
    // Trimmed here too, so producers alone cannot grow the queue without bound.
    trim_locked();
    Json out = Json::object();
    out["status"] = "queued";
    out["task_id"] = t.task_id;
    out["task_type"] = t.task_type;
    // Read after the trim, so the producer sees the size that remains: the submission that makes
    // 1,201 entries is answered with 1,001.
    out["queue_size"] = queue_.size();
    return out;
}

// Tasks are offered in queue order, and taking one is a change of state under the same lock, so
// two nodes polling at once cannot receive the same live assignment.
Json TaskQueue::poll(const std::string& node_id) {
    const double now = clock_();
    Json tasks = Json::array();
    std::lock_guard lock(mu_);
    for (auto it = queue_.begin(); it != queue_.end() && tasks.size() < POLL_BATCH; ++it) {
        // Iterators of the ordered map expose the mapped value as const; value() is the way to a
        // reference that can be changed.
        Task& t = it.value();
        if (t.status == "completed" || now - t.created_at > TASK_MAX_AGE) continue;
        // An abandoned assignment becomes free again without any timer, simply by being looked at.
        // Assigned at 1000, a task is still held at 1300 and can be handed out again from just
        // after that.
        const bool free =
            t.status == "pending" || (t.status == "assigned" && now - t.assigned_at > TASK_TIMEOUT);
        if (!free) continue;
        t.status = "assigned";
        t.assigned_to = node_id;
        t.assigned_at = now;
        Json item = Json::object();
        item["task_id"] = t.task_id;
        item["task_type"] = t.task_type;
        item["input_vector"] = t.input_vector;
        item["noise_seed"] = t.noise_seed;
        if (!t.payload.empty()) item["payload"] = t.payload;
        tasks.push_back(std::move(item));
    }
    Json out = Json::object();
    // The count is taken before the move, because the array must not be relied on for its size
    // afterwards.
    const std::size_t count = tasks.size();
    out["tasks"] = std::move(tasks);
    out["count"] = count;
    return out;
}

Json TaskQueue::challenge(const std::string& node_id, const std::string& client_ip) {
    const double now = clock_();
    Nonce n{common::random_hex(32), now + NONCE_TTL, client_ip};
    {
        std::lock_guard lock(mu_);
        auto& list = nonces_[node_id];
        // Expired nonces go, and so does the one this client held before, so each client has at
        // most one live nonce per node and cannot displace another client's by asking again.
        std::erase_if(list, [&](const Nonce& x) { return x.expires < now || x.client_ip == client_ip; });
        // New nonces are appended, so the front is the oldest. Dropping it before the push keeps
        // the list at MAX_NONCES_PER_NODE or fewer.
        if (list.size() >= MAX_NONCES_PER_NODE) list.erase(list.begin());
        list.push_back(n);
    }
    Json out = Json::object();
    out["nonce"] = n.value;
    out["ttl"] = static_cast<int>(NONCE_TTL);
    out["node_id"] = node_id;
    return out;
}

// The caller must hold mu_. The keys are handled in two passes, first testing and then recording,
// so a refusal on one key does not use up a slot on the others.
bool TaskQueue::rate_check_locked(const std::vector<std::string>& keys, double now) {
    // The day is a window of 86,400 seconds opened by the first check after the previous one ran
    // out, not a calendar day. One reset clears the totals of all wallets and nodes together.
    if (now - daily_earn_reset_ > 86400.0) {
        daily_earn_.clear();
        daily_earn_reset_ = now;
    }
    for (const std::string& k : keys) {
        auto& times = task_rate_[k];
        // The minute slides: a check made exactly 60 seconds ago no longer counts. Ten checks at
        // 100 block an eleventh at 159, and at 160 they have all dropped out.
        std::erase_if(times, [&](double t) { return now - t >= 60.0; });
        if (daily_earn_[k] >= MAX_DAILY_EARN || times.size() >= MAX_TASKS_PER_MIN) return false;
    }
    for (const std::string& k : keys) task_rate_[k].push_back(now);
    return true;
}

bool TaskQueue::rate_check(const std::string& wallet, const std::string& node_id) {
    // The prefixes keep a wallet and a node with the same text apart in the shared tables. They
    // must match those used by add_daily and accept_result, or the limits would look at different
    // totals.
    std::vector<std::string> keys{"wallet:" + wallet};
    if (!node_id.empty()) keys.push_back("node:" + node_id);
    std::lock_guard lock(mu_);
    return rate_check_locked(keys, clock_());
}

void TaskQueue::add_daily(const std::string& wallet, const std::string& node_id, int64_t amount) {
    std::lock_guard lock(mu_);
    daily_earn_["wallet:" + wallet] += amount;
    if (!node_id.empty()) daily_earn_["node:" + node_id] += amount;
}

// The order of the steps matters. Identity is settled before the task is looked up, the slow
// recomputation runs between two separate lock scopes, and the task is marked completed before
// payment, so of two concurrent answers only one gets as far as being paid.
Json TaskQueue::accept_result(const ResultSubmission& s, const TaskHooks& hooks) {
    // 1. Authentication. A node that registered a key signs every result; nobody else may speak for it.
    const std::string pubkey = s.node_id.empty() ? "" : hooks.node_pubkey(s.node_id);
    const std::string result_hash = s.result.is_object() ? crypto::hash_result(s.result) : "";
    // All three parts are needed to take the signed path. A node with a registered key that leaves
    // one out falls into the next branch and is refused.
    if (!s.signature.empty() && !s.nonce.empty() && !s.node_id.empty()) {
        if (pubkey.empty()) throw HttpError(401, "Node not registered or missing Ed25519 public key");
        const double now = clock_();
        bool valid = false;
        {
            std::lock_guard lock(mu_);
            auto it = nonces_.find(s.node_id);
            if (it != nonces_.end()) {
                auto& list = it->second;
                auto n = std::find_if(list.begin(), list.end(), [&](const Nonce& x) {
                    return common::secure_equals(x.value, s.nonce);
                });
                // The nonce is removed before the signature is checked, so it serves one attempt
                // only, and a failed signature requires a new challenge.
                if (n != list.end()) {
                    valid = n->expires >= now;
                    list.erase(n);  // consumed, or expired
                }
                // This comes last because it destroys the vector that list refers to. It also
                // keeps nodes without outstanding nonces out of the map.
                if (list.empty()) nonces_.erase(it);
            }
        }
        if (!valid) throw HttpError(401, "Invalid or expired nonce. Request a new challenge.");
        if (!crypto::verify_task_result(pubkey, s.task_id, result_hash, s.nonce, s.signature)) {
            throw HttpError(401, "Ed25519 signature verification failed");
        }
    } else if (!pubkey.empty()) {
        throw HttpError(401, "Ed25519 signature required for this node. Request a challenge.");
    } else if (!s.local_or_tunnelled && !hooks.is_registered(s.node_id, s.wallet)) {
        throw HttpError(401, "Authentication required. Update to VELK Node v1.3.4+ for Ed25519 auth.");
    }

    // The reward goes where the node registered it to go; the body's wallet counts only without one.
    std::string wallet = s.node_id.empty() ? "" : hooks.registered_wallet(s.node_id);
    if (wallet.empty()) wallet = s.wallet;

    std::string task_type;
    Json payload;
    {
        // Type and payload are copied out here so the recomputation can run without the lock and
        // without a reference into a queue that may change meanwhile.
        std::lock_guard lock(mu_);
        const double now = clock_();
        auto it = queue_.find(s.task_id);
        if (it == queue_.end()) throw HttpError(404, "Task not found");
        const Task& t = it->second;
        // Tested before the rate check, so repeating an answer to a finished task does not use up
        // one of the ten slots.
        if (t.status == "completed") throw HttpError(409, "Task already completed");
        if (!rate_check_locked({"wallet:" + wallet, "node:" + s.node_id}, now)) {
            throw HttpError(429, "Rate limit exceeded (max 10/min or 100 Kerit/day)");
        }
        // Only a live assignment to someone else blocks. A pending task that was never polled may
        // be answered directly, and so may one whose assignment is TASK_TIMEOUT old.
        if (t.assigned_to && *t.assigned_to != s.node_id && now - t.assigned_at < TASK_TIMEOUT) {
            throw HttpError(403, "Task assigned to another node");
        }
        task_type = t.task_type;
        payload = t.payload;
    }
    if (is_empty_result(s.result)) throw HttpError(400, "result required");

    // 7. Verification. A result that cannot be checked is not paid as verified.
    bool verified = true;
    std::string note;
    bool failed = false;
    if (is_verifiable_type(task_type)) {
        if (!s.result.is_object()) {
            verified = false;
            note = "no_hash";
        } else {
            try {
                const Json local = hooks.recompute(task_type, payload);
                const std::string node_hash = hash_field(s.result);
                const std::string local_hash = hash_field(local);
                if (node_hash.empty()) {
                    // Without a hash (text_stats carries none) the whole result is compared instead.
                    verified = same_content(s.result, local);
                    note = "no_hash";
                } else if (local_hash.empty()) {
                    verified = false;
                } else if (local_hash != node_hash && task_type == "brain_answer") {
                    // An answer depends on the node's knowledge files as well as on the payload, so a
                    // differing one is not proof of dishonest work: unpaid, but not held against the node.
                    verified = false;
                    note = "unverified: answer differs (knowledge files may differ) node=" + head(node_hash, 8) +
                           " local=" + head(local_hash, 8);
                } else if (local_hash != node_hash) {
                    // This is the only branch that sets failed, and so the only one that puts the
                    // node on the task's failed_nodes list.
                    verified = false;
                    failed = true;
                    note = "hash mismatch node=" + head(node_hash, 8) + " local=" + head(local_hash, 8);
                    common::logger("velk.api")
                        .warn("Task {} verification failed: {}", head(s.task_id, 8), note);
                }
            } catch (const std::exception& e) {
                // A failing local computation says nothing about the node's work, so the result
                // goes unpaid but failed stays false.
                verified = false;
                note = "verify_error:" + type_name(e);
                common::logger("velk.api")
                    .debug("Task {} local verify error: {}", head(s.task_id, 8), e.what());
            }
        }
    }

    // 8. Completed, unless another result finished it while this one was recomputed.
    {
        std::lock_guard lock(mu_);
        // The entry is looked up again because the lock was released: the task may have been
        // trimmed or completed by another node in between.
        auto it = queue_.find(s.task_id);
        if (it == queue_.end()) throw HttpError(404, "Task not found");
        Task& t = it.value();
        if (t.status == "completed") throw HttpError(409, "Task already completed");
        t.status = "completed";
        if (failed) {
            if (!t.failed_nodes) t.failed_nodes.emplace();
            if (std::find(t.failed_nodes->begin(), t.failed_nodes->end(), s.node_id) ==
                t.failed_nodes->end()) {
                t.failed_nodes->push_back(s.node_id);
            }
        }
        TaskResult r;
        r.node_id = s.node_id;
        r.wallet = wallet;
        r.result = s.result;
        r.compute_ms = s.compute_ms;
        r.completed_at = clock_();
        r.task_type = task_type;
        r.verified = verified;
        results_[s.task_id] = std::move(r);
    }

    // 9-10. The reward.
    const int64_t reward = verified ? task_reward(task_type) : 0;
    int64_t earned = 0;
    // An unverified result has reward 0 and never reaches the hook. An unset pay hook is
    // tolerated, and earned then stays 0.
    if (reward > 0 && wallet.size() >= 4 && hooks.pay) {
        Json data = Json::object();
        data["task_id"] = head(s.task_id, 16);
        data["task_type"] = task_type;
        data["node_id"] = head(s.node_id, 16);
        data["verified"] = verified;
        earned = hooks.pay(wallet, reward, data);
        // The daily total grows by what the hook says it paid, not by the table reward, so a
        // refused payment does not count towards the cap.
        if (earned > 0) add_daily(wallet, s.node_id, earned);
    }

    {
        std::lock_guard lock(mu_);
        trim_locked();
    }
    Json out = Json::object();
    out["status"] = "ok";
    out["task_id"] = s.task_id;
    out["earned"] = kerit_of(earned);
    out["verified"] = verified;
    if (!note.empty()) out["verify_note"] = note;
    return out;
}

// The caller must hold mu_. Age alone decides, so pending and assigned tasks can be dropped as
// well as completed ones.
void TaskQueue::trim_locked() {
    if (queue_.size() <= TASK_QUEUE_TRIM_ABOVE) return;
    std::vector<std::pair<double, std::string>> by_age;
    by_age.reserve(queue_.size());
    // Ages are collected and sorted because queue order is not age order: a resubmitted id keeps
    // its old place but gets a new created_at. Ids are copied so that erasing does not disturb the
    // list being walked.
    for (const auto& [id, t] : queue_) by_age.emplace_back(t.created_at, id);
    std::stable_sort(by_age.begin(), by_age.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < TASK_QUEUE_TRIM_COUNT && i < by_age.size(); ++i) {
        queue_.erase(by_age[i].second);
        // The result goes with its task, so results_ does not keep entries for tasks trimmed from
        // the queue.
        results_.erase(by_age[i].second);
    }
}

// The numbers describe stored states, not availability: a timed-out assignment still counts as
// assigned until a poll or a result changes it, and tasks past TASK_MAX_AGE are still included.
Json TaskQueue::stats() const {
    std::lock_guard lock(mu_);
    int64_t pending = 0, assigned = 0, completed = 0, verified = 0;
    Json by_type = Json::object();
    for (const auto& [id, t] : queue_) {
        if (t.status == "pending") ++pending;
        if (t.status == "assigned") ++assigned;
        if (t.status == "completed") ++completed;
        by_type[t.task_type] = by_type.value(t.task_type, 0) + 1;
    }
    for (const auto& [id, r] : results_) verified += r.verified ? 1 : 0;
    Json out = Json::object();
    out["queue_size"] = queue_.size();
    out["pending"] = pending;
    out["assigned"] = assigned;
    out["completed"] = completed;
    out["results"] = results_.size();
    out["verified_results"] = verified;
    out["by_type"] = by_type;
    out["timestamp"] = clock_();
    return out;
}

Json TaskQueue::status(const std::string& task_id) const {
    std::lock_guard lock(mu_);
    auto it = queue_.find(task_id);
    if (it == queue_.end()) throw HttpError(404, "Task not found");
    Json out = Json::object();
    out["task_id"] = task_id;
    out["status"] = it->second.status;
    out["task_type"] = it->second.task_type;
    // A task that was resubmitted is pending again, so this test keeps an earlier result from
    // being shown as the answer to the new run.
    if (it->second.status == "completed") {
        auto r = results_.find(task_id);
        if (r != results_.end()) {
            out["result"] = r->second.result;
            out["verified"] = r->second.verified;
            out["compute_ms"] = r->second.compute_ms;
        }
    }
    return out;
}

// The task is returned as a copy, so the caller can read it after the lock is released, but
// changes to it do not reach the queue.
std::optional<Task> TaskQueue::task(const std::string& task_id) const {
    std::lock_guard lock(mu_);
    auto it = queue_.find(task_id);
    if (it == queue_.end()) return std::nullopt;
    return it->second;
}

std::optional<TaskResult> TaskQueue::result(const std::string& task_id) const {
    std::lock_guard lock(mu_);
    auto it = results_.find(task_id);
    if (it == results_.end()) return std::nullopt;
    return it->second;
}

std::size_t TaskQueue::size() const {
    std::lock_guard lock(mu_);
    return queue_.size();
}

}  // namespace velk::api
